#include "DoNotDisturb.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kInhibited = QStringLiteral("Inhibited");
constexpr char kSchema[] = "org.gnome.desktop.notifications";
constexpr char kKey[] = "show-banners";
} // namespace

GnomeBannerSetting::GnomeBannerSetting(QObject *parent) : BannerSetting(parent)
{
    // g_settings_new() aborts the program for a schema that is not installed.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return;
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema)
        return;
    if (g_settings_schema_has_key(schema, kKey)) {
        GSettings *settings = g_settings_new_full(schema, nullptr, nullptr);
        m_settings = settings;
        g_signal_connect(settings, "changed::show-banners", G_CALLBACK(&GnomeBannerSetting::onChanged), this);
    }
    g_settings_schema_unref(schema);
}

GnomeBannerSetting::~GnomeBannerSetting()
{
    if (!m_settings)
        return;
    g_signal_handlers_disconnect_by_data(m_settings, this);
    g_object_unref(m_settings);
}

bool GnomeBannerSetting::bannersHidden() const
{
    // Read each time: cheap, and right even where the change signal never comes.
    return m_settings && !g_settings_get_boolean(static_cast<GSettings *>(m_settings), kKey);
}

void GnomeBannerSetting::onChanged(void *, const char *, void *self)
{
    emit static_cast<GnomeBannerSetting *>(self)->changed();
}

DoNotDisturb::DoNotDisturb(const QDBusConnection &bus, std::unique_ptr<BannerSetting> gnome, QObject *parent)
    : DesktopState(parent), m_bus(bus), m_gnome(std::move(gnome))
{
    if (m_gnome)
        connect(m_gnome.get(), &BannerSetting::changed, this, &DoNotDisturb::report);
    if (m_bus.isConnected()) {
        auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DoNotDisturb::onOwnerChanged);
        m_bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                      SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        readInhibited();
    }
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
    if (now == m_last)
        return;
    m_last = now;
    emit doNotDisturbChanged(now);
}
