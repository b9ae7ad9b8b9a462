/*
 * Combines two sources into one do-not-disturb answer: the notification service's Inhibited
 * property over D-Bus and, on a GNOME desktop, the banner switch from the GNOME module. The
 * property is read asynchronously at start, updated from PropertiesChanged, read again when
 * invalidated, and reset when the service changes owner. m_news counts the changes heard, so a
 * late answer to an older Get cannot undo them. Every change goes through report(), which emits
 * doNotDisturbChanged only when the combined value differs from m_last.
 */
#include "DoNotDisturb.h"
#include "DisplayPlatform.h"
#include "GnomeBanners.h"
#include "Modules.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDebug>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kInhibited = QStringLiteral("Inhibited");
} // namespace

GnomeBannerSetting::GnomeBannerSetting(QObject *parent) : BannerSetting(parent)
{
    // The entry point is looked up by name in the module; it is null when the module or the name
    // is missing, and the loader's reason lands in m_loadError.
    auto create =
        reinterpret_cast<CreateGnomeBanners>(ModuleEntry(kGnomeModule, kCreateGnomeBanners, &m_loadError));
    // m_banners stays empty both when the module did not load and when the entry point hands back
    // none, and available() then answers false.
    if (create) m_banners.reset(create([this] { emit changed(); }));
}

GnomeBannerSetting::~GnomeBannerSetting() = default;

bool GnomeBannerSetting::bannersHidden() const
{
    // Without the switch this reads false, so the service's property alone decides.
    return m_banners && m_banners->hidden();
}

bool NamesGnomeDesktop(const QString &currentDesktops)
{
    return DesktopNamesOneOf(currentDesktops.toUtf8(), {"gnome"});
}

std::unique_ptr<BannerSetting> CreateBannerSetting(const QString &currentDesktops)
{
    // Other desktops never build a GnomeBannerSetting, so the module is never loaded there.
    if (!NamesGnomeDesktop(currentDesktops)) return nullptr;
    auto gnome = std::make_unique<GnomeBannerSetting>();
    if (gnome->available()) return gnome;
    // A loaded module whose entry point made nothing leaves loadError empty, so that case passes
    // silently.
    if (!gnome->loadError().isEmpty())
        qWarning().noquote() << "GNOME module:" << gnome->loadError()
                             << "- do-not-disturb follows the notification service alone";
    return nullptr;
}

DoNotDisturb::DoNotDisturb(const QDBusConnection &bus, std::unique_ptr<BannerSetting> gnome, QObject *parent)
    : DesktopState(parent), m_bus(bus), m_gnome(std::move(gnome))
{
    if (m_gnome)
        connect(m_gnome.get(), &BannerSetting::changed, this, &DoNotDisturb::report);
    // Without a connection m_inhibited stays false and only the GNOME switch counts.
    if (m_bus.isConnected()) {
        auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DoNotDisturb::onOwnerChanged);
        m_bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        readInhibited();
    }
    // Seeded from the state at construction, so report() only emits on a real change; the Get
    // answer arriving later goes through setInhibited() and emits if it says true.
    m_last = doNotDisturb();
}

DoNotDisturb::~DoNotDisturb() = default;

bool DoNotDisturb::doNotDisturb() const
{
    return m_inhibited || (m_gnome && m_gnome->bannersHidden());
}

void DoNotDisturb::readInhibited()
{
    // A service without the property answers with an error: it never inhibits.
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
    msg << kInterface << kInhibited;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg, CallTimeoutMs), this);
    // Example: Get is sent with m_news at 0; a PropertiesChanged saying true raises it to 1; the
    // older answer saying false then arrives, 0 differs from 1, and it is dropped.
    const quint64 asked = m_news;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // A change heard since the question is newer than the answer.
        if (!reply.isError() && asked == m_news)
            setInhibited(reply.value().variant().toBool());
    });
}

void DoNotDisturb::onPropertiesChanged(const QString &iface, const QVariantMap &changed,
                                       const QStringList &invalidated)
{
    // Signals for other interfaces on the same object are passed over.
    if (iface != kInterface)
        return;
    if (changed.contains(kInhibited)) {
        ++m_news;
        setInhibited(changed.value(kInhibited).toBool());
    } else if (invalidated.contains(kInhibited)) {
        ++m_news;
        readInhibited();
    }
}

void DoNotDisturb::onOwnerChanged(const QString &, const QString &, const QString &newOwner)
{
    // The inhibition belongs to the service that set it.
    ++m_news;
    // Cleared at once, before the new owner (if any) has answered; an empty newOwner means the
    // service left the bus.
    setInhibited(false);
    if (!newOwner.isEmpty())
        readInhibited();
}

void DoNotDisturb::setInhibited(bool on)
{
    m_inhibited = on;
    report();
}

void DoNotDisturb::report()
{
    const bool now = doNotDisturb();
    // Both the property and the GNOME switch funnel here, so a change in one that the other
    // already masks emits nothing.
    if (now == m_last)
        return;
    m_last = now;
    emit doNotDisturbChanged(now);
}
