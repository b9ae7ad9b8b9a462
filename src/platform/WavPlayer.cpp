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

WavPlayer *QtWavPlayer::player()
{
    if (m_player || m_loadTried) return m_player.get();
    m_loadTried = true;
    using Create = WavPlayer *(*)();
    for (const QString &candidate : moduleCandidates()) {
        if (candidate.contains(QLatin1Char('/')) && !QFileInfo::exists(candidate)) continue;
        // Never unloaded: the player it makes lives until the end.
        QLibrary library(candidate);
        if (auto create = reinterpret_cast<Create>(library.resolve("zelvopop_create_wav_player"))) {
            m_player.reset(create());
            break;
        }
        qWarning().noquote() << "WAV player module:" << library.errorString();
    }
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
