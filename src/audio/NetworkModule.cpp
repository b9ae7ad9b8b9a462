/*
 * Watches the desktop's network reachability through Qt's network information backend. It calls a
 * plain C callback each time reachability rises to at least the site level.
 */
#include "NetworkModule.h"

#include <QNetworkInformation>
#include <QObject>

extern "C" bool zelvopop_watch_network(QObject *receiver, void (*online)(QObject *receiver))
{
    if (!receiver || !online) return false;
    if (!QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return false;
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability)) return false;
    auto *listener = new QObject(receiver);
    QObject::connect(
        info, &QNetworkInformation::reachabilityChanged, listener,
        [receiver, online, last = info->reachability()](QNetworkInformation::Reachability now) mutable {
            const auto before = last;
            last = now;
            // A portal on the company network counts: "site" is enough, the
            // internet is not needed.
            if (now > before && now >= QNetworkInformation::Reachability::Site) online(receiver);
        });
    return true;
}
