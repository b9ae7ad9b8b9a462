// WAV files through the default audio output.
#pragma once

#include "Seams.h"

#include <QAudioFormat>

#include <memory>
#include <optional>

class QByteArray;
class QSoundEffect;

// The sample format of a RIFF/WAVE file from its first bytes; none when the bytes are not a
// WAV file or hold samples the audio stack has no format for (compressed, 24-bit, ...).
std::optional<QAudioFormat> WavAudioFormat(const QByteArray &head);

class QtWavPlayer : public WavPlayer {
public:
    QtWavPlayer();
    ~QtWavPlayer() override;
    QtWavPlayer(const QtWavPlayer &) = delete;
    QtWavPlayer &operator=(const QtWavPlayer &) = delete;

    bool play(const QString &fileName, bool loop) override;
    void stop() override;

    // How much of a file is read to find its format: the header chunks come first.
    static constexpr qint64 HeadBytes = 64 * 1024;

private:
    // Made on first use: the audio stack is not loaded before anything is played.
    std::unique_ptr<QSoundEffect> m_effect;
};
