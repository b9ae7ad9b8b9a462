// The desktop's word on whether the user is at the machine: the pointer where the display
// server gives it out, the session's idle time on Wayland desktops that offer one.
#pragma once

#include "Seams.h"

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The pointer's position on the screen.
class PointerActivity : public ActivitySource {
public:
    explicit PointerActivity(const SystemInfo *system) : m_system(system) {}
    bool available() const override { return true; }
    QPoint mark() override { return m_system->cursorPos(); }

private:
    const SystemInfo *m_system;
};

// The session's idle time: milliseconds since the last input, as a session service tells
// it; input happened since the last look when the idle time is now shorter than the time
// that has passed since that look (or when it went down).
class SessionIdleActivity : public ActivitySource {
public:
    // The idle time in milliseconds; nothing when the service did not answer.
    using Reader = std::function<std::optional<quint64>()>;
    // Milliseconds on a clock that never goes back.
    using Monotonic = std::function<qint64()>;

    // A method without arguments answering an unsigned number.
    SessionIdleActivity(const QDBusConnection &bus, const QString &service, const QString &path,
                        const QString &interface, const QString &method);
    SessionIdleActivity(Reader read, Monotonic now);
    // Asks once; false when the service does not answer the call.
    bool probe();
    bool available() const override { return m_available; }
    QPoint mark() override;
    // Asked on the user-interface thread on every tick, so an answer may not take long.
    static constexpr int CallTimeoutMs = 500;

private:
    // Reads the idle time; true with the moments just before and just after the answer.
    bool look(quint64 &idleMs, qint64 &asked, qint64 &answered);
    Reader m_read;
    Monotonic m_now;
    bool m_available = false;
    quint64 m_lastIdle = 0;
    qint64 m_lastAnswered = 0;
    int m_moves = 0;
};

// Nothing to watch: the mark never moves.
class NoActivity : public ActivitySource {
public:
    bool available() const override { return false; }
    QPoint mark() override { return {}; }
};

// The source for this session: the pointer on X11 and the like; on Wayland GNOME's idle
// monitor, else the screen saver's idle time, else none.
std::unique_ptr<ActivitySource> CreateActivitySource(const QString &platformName,
                                                     const QDBusConnection &sessionBus,
                                                     const SystemInfo *system);
