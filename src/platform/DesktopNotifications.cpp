#include "DesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// Our buttons' keys go out with this in front, so that no key of a caller can be taken for
// the body click ("default") or for a key the service gives a meaning of its own.
const QString kButtonPrefix = QStringLiteral("zelvo-");

// Urgency levels of the notification protocol.
constexpr uchar kNormal = 1;
constexpr uchar kCritical = 2;

QVariantMap hintsFor(int iconKind, const QString &category)
{
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), DesktopNotifications::desktopEntry());
    // Only errors are critical: services keep those up until they are dismissed, which a
    // warning that may come with every poll (the server is unreachable) must not do.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(iconKind == bitError ? kCritical : kNormal));
    // The agent's errors are what the portal answered or failed to answer.
    QString filed = category;
    if (filed.isEmpty() && iconKind == bitError)
        filed = QStringLiteral("network.error");
    if (!filed.isEmpty())
        hints.insert(QStringLiteral("category"), filed);
    return hints;
}
} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : Notifier(parent), m_bus(bus)
{
    if (!m_bus.isConnected())
        return;
    auto *watcher = new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifications::onOwnerChanged);
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
    // The bus daemon answers these itself, at once. A service that is only activatable
    // (started on the first call) counts as there.
    if (QDBusConnectionInterface *daemon = m_bus.interface()) {
        m_registered = daemon->isServiceRegistered(kService).value();
        const QDBusReply<QStringList> names = daemon->activatableServiceNames();
        m_activatable = names.isValid() && names.value().contains(kService);
    }
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::isAvailable() const
{
    return m_bus.isConnected() && (m_registered || m_activatable) && !m_broken;
}

QString DesktopNotifications::iconName(int iconKind)
{
    switch (iconKind) {
    case bitInfo: return QStringLiteral("dialog-information");
    case bitWarning: return QStringLiteral("dialog-warning");
    case bitError: return QStringLiteral("dialog-error");
    default: return QString();
    }
}

QString DesktopNotifications::escapeMarkup(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default: out += c;
        }
    }
    return out;
}

void DesktopNotifications::show(const QString &title, const QString &text, int iconKind, int timeoutMs)
{
    showInCategory(QString(), title, text, iconKind, timeoutMs, {});
}

void DesktopNotifications::showInCategory(const QString &category, const QString &title, const QString &text,
                                          int iconKind, int timeoutMs, const QList<BalloonAction> &actions)
{
    // Only the newest balloon matters: one that waits is simply replaced.
    m_queued = Request{title, text, iconKind, timeoutMs, category, actions};
    m_closeQueued = false;
    next();
}

void DesktopNotifications::close()
{
    m_queued.reset();
    if (m_busy)
        m_closeQueued = true; // the id is still on its way
    else if (m_id)
        sendClose(m_id);
}

void DesktopNotifications::next()
{
    if (m_busy)
        return;
    if (m_queued) {
        if (m_broken) {
            const Request r = *m_queued;
            m_queued.reset();
            emit undelivered(r.title, r.text, r.iconKind, r.timeoutMs);
        } else if (!m_capabilities) {
            askCapabilities();
        } else {
            const Request r = *m_queued;
            m_queued.reset();
            sendNotify(r);
        }
        return;
    }
    if (m_closeQueued) {
        m_closeQueued = false;
        if (m_id)
            sendClose(m_id);
    }
}

void DesktopNotifications::askCapabilities()
{
    m_busy = true;
    const QDBusMessage msg =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        m_busy = false;
        if (reply.isError())
            m_broken = true;
        else
            m_capabilities = reply.value();
        next();
    });
}

void DesktopNotifications::sendNotify(const Request &request)
{
    m_busy = true;
    const bool markup = m_capabilities && m_capabilities->contains(QStringLiteral("body-markup"));
    // The body click is asked for always; a service without buttons still reports it.
    QStringList actions{kDefaultAction, QStringLiteral("確認")};
    m_actionKeys.clear();
    if (m_capabilities && m_capabilities->contains(QStringLiteral("actions"))) {
        for (const BalloonAction &a : request.actions) {
            const QString key = kButtonPrefix + a.key;
            if (m_actionKeys.contains(key))
                continue;
            m_actionKeys << key;
            actions << key << a.label;
        }
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    msg << QStringLiteral("ZelvoPop") << m_id << iconName(request.iconKind) << request.title
        << (markup ? escapeMarkup(request.text) : request.text) << actions
        << hintsFor(request.iconKind, request.category) << qint32(request.timeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(msg, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, request](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        m_busy = false;
        if (reply.isError()) {
            m_id = 0;
            m_actionKeys.clear();
            m_broken = true;
            emit undelivered(request.title, request.text, request.iconKind, request.timeoutMs);
        } else {
            m_id = reply.value();
        }
        next();
    });
}

void DesktopNotifications::sendClose(uint id)
{
    // Nothing to learn from the answer; the balloon is ours to forget now.
    m_id = 0;
    m_actionKeys.clear();
    QDBusMessage msg =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    msg << id;
    m_bus.asyncCall(msg, CallTimeoutMs);
}

void DesktopNotifications::onActionInvoked(uint id, const QString &actionKey)
{
    // A replacement keeps its id: only the buttons of what is shown now count.
    if (id == 0 || id != m_id)
        return;
    if (actionKey == kDefaultAction)
        emit clicked();
    else if (m_actionKeys.contains(actionKey))
        emit actionInvoked(actionKey.mid(kButtonPrefix.size()));
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    if (id != 0 && id == m_id) {
        m_id = 0;
        m_actionKeys.clear();
    }
}

void DesktopNotifications::onOwnerChanged(const QString &name, const QString &oldOwner,
                                          const QString &newOwner)
{
    Q_UNUSED(name);
    Q_UNUSED(oldOwner);
    // Ids and capabilities belong to one run of the service.
    m_registered = !newOwner.isEmpty();
    m_id = 0;
    m_actionKeys.clear();
    m_capabilities.reset();
    m_broken = false;
}
