#include "WavPlayer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLibrary>

namespace {
constexpr char kModule[] = "zelvopop-audio";
}

QtWavPlayer::QtWavPlayer() = default;
QtWavPlayer::~QtWavPlayer() = default;

QStringList QtWavPlayer::moduleCandidates()
{
    const QString file = QStringLiteral("lib%1.so").arg(QLatin1String(kModule));
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir + QLatin1Char('/') + file, dir + QStringLiteral("/../lib/zelvopop/") + file,
            QLatin1String(kModule)};
}

QFunctionPointer AudioModuleEntry(const char *name)
{
    for (const QString &candidate : QtWavPlayer::moduleCandidates()) {
        if (candidate.contains(QLatin1Char('/')) && !QFileInfo::exists(candidate)) continue;
        // Never unloaded: what its entry points make lives until the end.
        QLibrary library(candidate);
        if (QFunctionPointer entry = library.resolve(name)) return entry;
        qWarning().noquote() << "Audio module:" << library.errorString();
    }
    return nullptr;
}

WavPlayer *QtWavPlayer::player()
{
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
