#include "IdleTime.h"

#include <QDBusMessage>

SessionIdleActivity::SessionIdleActivity(const QDBusConnection &bus, const QString &service,
                                         const QString &path, const QString &interface, const QString &method)
    : m_bus(bus), m_service(service), m_path(path), m_interface(interface), m_method(method)
{
}

bool SessionIdleActivity::query(quint64 &idleMs)
{
    if (!m_bus.isConnected()) return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(m_service, m_path, m_interface, m_method);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    bool ok = false;
    idleMs = reply.arguments().first().toULongLong(&ok);
    return ok;
}

bool SessionIdleActivity::probe()
{
    m_available = query(m_last);
    return m_available;
}

QPoint SessionIdleActivity::mark()
{
    quint64 idle = 0;
    // A service that stopped answering counts as no input.
    if (query(idle)) {
        if (idle < m_last) ++m_moves;
        m_last = idle;
    }
    return {m_moves, 0};
}

std::unique_ptr<ActivitySource>
CreateActivitySource(const QString &platformName, const QDBusConnection &sessionBus, const SystemInfo *system)
{
    if (!platformName.startsWith(QLatin1String("wayland"))) return std::make_unique<PointerActivity>(system);
    auto mutter = std::make_unique<SessionIdleActivity>(
        sessionBus, QStringLiteral("org.gnome.Mutter.IdleMonitor"),
        QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core"), QStringLiteral("org.gnome.Mutter.IdleMonitor"),
        QStringLiteral("GetIdletime"));
    if (mutter->probe()) return mutter;
    auto saver = std::make_unique<SessionIdleActivity>(
        sessionBus, QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("GetSessionIdleTime"));
    if (saver->probe()) return saver;
    return std::make_unique<NoActivity>();
}
