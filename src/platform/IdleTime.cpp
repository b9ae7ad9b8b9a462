/*
 * Turns a session service's idle time into an activity mark whose x counts the inputs detected, so
 * a caller comparing two marks sees a difference when the user acted. Built either from a D-Bus
 * method or from an injected reader and clock. probe() seeds the last idle time and answer moment
 * that mark() compares against. CreateActivitySource takes the pointer off Wayland, else the first
 * idle service that answers a probe, else NoActivity.
 */
#include "IdleTime.h"

#include <QDBusMessage>
#include <QElapsedTimer>

namespace {
SessionIdleActivity::Monotonic SteadyMs()
{
    // Shared so every copy of the lambda reads one timer started here: milliseconds since
    // creation.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}
} // namespace

SessionIdleActivity::SessionIdleActivity(const QDBusConnection &bus, const QString &service,
                                         const QString &path, const QString &interface, const QString &method)
    : m_now(SteadyMs())
{
    m_read = [bus, service, path, interface, method]() -> std::optional<quint64> {
        if (!bus.isConnected()) return std::nullopt;
        const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
        // A blocking call; the copy gives a non-const handle, as the captured bus is const inside
        // the lambda.
        const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, CallTimeoutMs);
        // An error, a timeout or an empty reply all count as no answer.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        bool ok = false;
        const quint64 idle = reply.arguments().first().toULongLong(&ok);
        if (!ok) return std::nullopt;
        return idle;
    };
}

SessionIdleActivity::SessionIdleActivity(Reader read, Monotonic now)
    : m_read(std::move(read)), m_now(std::move(now))
{
}

bool SessionIdleActivity::look(quint64 &idleMs, qint64 &asked, qint64 &answered)
{
    // Taken before and after the call, so mark() can bound the moment of the answer.
    asked = m_now();
    const std::optional<quint64> idle = m_read();
    answered = m_now();
    if (!idle) return false;
    idleMs = *idle;
    return true;
}

bool SessionIdleActivity::probe()
{
    qint64 asked = 0;
    // The moment of asking is not kept; only the idle time and answer moment seed mark().
    m_available = look(m_lastIdle, asked, m_lastAnswered);
    return m_available;
}

QPoint SessionIdleActivity::mark()
{
    quint64 idle = 0;
    qint64 asked = 0, answered = 0;
    // A service that stopped answering counts as no input; the next answer still covers
    // the time since the last one.
    if (look(idle, asked, answered)) {
        // Counted from the last answer to this question, the shortest the interval can have
        // been: an idle time below it began after the last look, whatever the call's delays.
        const qint64 since = asked - m_lastAnswered;
        // Example: the last answer came at 10000 ms with idle 4000; asked at 12000, since is 2000.
        // Idle 1500 is below 2000, so input came; idle 3000 is below 4000, so input came; idle
        // 6000 fails both and counts nothing. since must be positive before its unsigned cast.
        if (idle < m_lastIdle || (since > 0 && idle < quint64(since))) ++m_moves;
        m_lastIdle = idle;
        m_lastAnswered = answered;
    }
    // y is always 0; the mark moves only when m_moves grows.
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
    // A service that does not answer the probe is passed over for the next one.
    if (mutter->probe()) return mutter;
    auto saver = std::make_unique<SessionIdleActivity>(
        sessionBus, QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("org.freedesktop.ScreenSaver"),
        QStringLiteral("GetSessionIdleTime"));
    if (saver->probe()) return saver;
    return std::make_unique<NoActivity>();
}
