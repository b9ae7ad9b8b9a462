// The beeper's square waves, in the audio module: Qt Multimedia and its backend come with
// the first note, not at start.
#pragma once

#include "platform/ToneService.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

// Square waves through the default audio output. Without a usable output every note
// still takes its length, in silence.
class AudioToneService : public ToneService {
public:
    AudioToneService();
    ~AudioToneService() override;
    AudioToneService(const AudioToneService &) = delete;
    AudioToneService &operator=(const AudioToneService &) = delete;

    void playTone(int frequencyHz, int durationMs) override;
    void idle() override;

    // Peak level of the square wave, as a fraction of full scale.
    static constexpr double Amplitude = 0.2;

private:
    struct Stream;
    Stream *openStream();
    void closeStream();

    std::mutex m_mutex;
    std::unique_ptr<Stream> m_stream;
    std::optional<std::chrono::steady_clock::time_point> m_lastClose;
};

// The module's entry point for the beeper, looked up by name; the caller owns the service.
extern "C" ToneService *zelvopop_create_tone_service();
