// The WAV player proper, in a module of its own: the audio stack it needs is loaded with it,
// when the first file plays, not at start.
#pragma once

#include "platform/Seams.h"

#include <QAudioFormat>

#include <memory>
#include <optional>

class QByteArray;
class QSoundEffect;

// The sample format of a RIFF/WAVE file from its first bytes; none when the bytes are not a
// WAV file or hold samples the audio stack has no format for (compressed, 24-bit, ...).
std::optional<QAudioFormat> WavAudioFormat(const QByteArray &head);

class ModuleWavPlayer : public WavPlayer {
public:
    ModuleWavPlayer();
    ~ModuleWavPlayer() override;
    ModuleWavPlayer(const ModuleWavPlayer &) = delete;
    ModuleWavPlayer &operator=(const ModuleWavPlayer &) = delete;

    bool play(const QString &fileName, bool loop) override;
    void stop() override;

    // How much of a file is read to find its format: the header chunks come first.
    static constexpr qint64 HeadBytes = 64 * 1024;

private:
    std::unique_ptr<QSoundEffect> m_effect;
};

// The module's one entry point, looked up by name; the caller owns the player.
extern "C" WavPlayer *zelvopop_create_wav_player();
