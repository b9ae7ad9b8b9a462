/*
 * Loads the audio module lazily: player() looks up the module's WAV-player entry point once and
 * keeps whatever it gets, so a missing module is searched for only once and every later play fails
 * at once. AudioModuleEntry is also used by the tone service and logs why a lookup failed.
 */
#include "WavPlayer.h"
#include "Modules.h"

#include <QDebug>

namespace {
constexpr char kModule[] = "zelvopop-audio";
}

QtWavPlayer::QtWavPlayer() = default;
QtWavPlayer::~QtWavPlayer() = default;

QStringList QtWavPlayer::moduleCandidates()
{
    return ModuleCandidates(kModule);
}

QFunctionPointer AudioModuleEntry(const char *name)
{
    QString error;
    QFunctionPointer entry = ModuleEntry(kModule, name, &error);
    if (!entry) qWarning().noquote() << "Audio module:" << error;
    return entry;
}

WavPlayer *QtWavPlayer::player()
{
    // m_loadTried stops a failed load from being tried again on every play.
    if (m_player || m_loadTried) return m_player.get();
    m_loadTried = true;
    using Create = WavPlayer *(*)();
    if (auto create = reinterpret_cast<Create>(AudioModuleEntry("zelvopop_create_wav_player")))
        m_player.reset(create());
    return m_player.get();
}

bool QtWavPlayer::play(const QString &fileName, bool loop)
{
    WavPlayer *p = player();
    return p && p->play(fileName, loop);
}

void QtWavPlayer::stop()
{
    // Nothing can be playing before the first file: stopping does not load the module.
    if (m_player) m_player->stop();
}
