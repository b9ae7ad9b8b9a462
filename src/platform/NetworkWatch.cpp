#include "NetworkWatch.h"

#include "WavPlayer.h"

void QtNetworkWatch::watch()
{
    if (m_started) return;
    m_started = true;
    // The backend brings in Qt Network, its plugin and a D-Bus connection: they live in the
    // module loaded on first use, as only a pending retry is worth them.
    using Watch = bool (*)(QObject *, void (*)(QObject *));
    auto start = reinterpret_cast<Watch>(AudioModuleEntry("zelvopop_watch_network"));
    if (!start) return;
    start(this, [](QObject *receiver) { emit static_cast<QtNetworkWatch *>(receiver)->online(); });
}
