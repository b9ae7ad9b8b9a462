// WAV files through the default audio output. The player proper and the audio stack behind
// it are a module loaded when the first file plays; an agent that never plays one never
// carries them.
#pragma once

#include "Seams.h"

#include <QStringList>

#include <memory>

// An entry point of the audio module, found in moduleCandidates() order and loaded for good;
// none when the module or the name is missing. What an entry point makes belongs to the
// caller (directly or as a child of an object it passes).
QFunctionPointer AudioModuleEntry(const char *name);

class QtWavPlayer : public WavPlayer {
public:
    QtWavPlayer();
    ~QtWavPlayer() override;
    QtWavPlayer(const QtWavPlayer &) = delete;
    QtWavPlayer &operator=(const QtWavPlayer &) = delete;

    // Without the module every file counts as unplayable, so the alarm falls back to its
    // pattern.
    bool play(const QString &fileName, bool loop) override;
    void stop() override;

    // Where the module is looked for, in this order: beside the executable (the build
    // tree), the installed library folder, then the loader's own search path.
    static QStringList moduleCandidates();

private:
    WavPlayer *player();

    std::unique_ptr<WavPlayer> m_player;
    bool m_loadTried = false;
};
