#include "NetworkWatch.h"

#include <QNetworkInformation>

void QtNetworkWatch::watch()
{
    if (m_started) return;
    m_started = true;
    // Loading the backend brings in its plugin and a D-Bus connection; only a pending retry
    // is worth that.
    if (!QNetworkInformation::loadDefaultBackend() &&
        !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return;
    QNetworkInformation *info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability)) return;
    m_last = int(info->reachability());
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability now) {
                const int before = m_last;
                m_last = int(now);
                // A portal on the company network counts: "site" is enough, the internet is
                // not needed.
                if (int(now) > before && now >= QNetworkInformation::Reachability::Site) emit online();
            });
}
