// The beeper's way to the loudspeaker: one square-wave note at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class ToneService {
public:
    virtual ~ToneService() = default;
    // Sounds frequencyHz for durationMs and returns when the note is over. A frequency of 0
    // is a rest: silence of the same length. Safe to call from any thread.
    virtual void playTone(int frequencyHz, int durationMs) = 0;
    // No note follows for now: lets the output device go. Called on the thread that played.
    virtual void idle() {}
};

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
