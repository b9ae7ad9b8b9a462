// The desktop's word on whether the user is at the machine: the pointer where the display
// server gives it out, the session's idle time on Wayland desktops that offer one.
#pragma once

#include "Seams.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

// The pointer's position on the screen.
class PointerActivity : public ActivitySource {
public:
    explicit PointerActivity(const SystemInfo *system) : m_system(system) {}
    bool available() const override { return true; }
    QPoint mark() override { return m_system->cursorPos(); }

private:
    const SystemInfo *m_system;
};

// A session service's idle time in a method without arguments answering an unsigned
// number; input resets it, so a smaller answer than the last one means the user was there.
class SessionIdleActivity : public ActivitySource {
public:
    SessionIdleActivity(const QDBusConnection &bus, const QString &service, const QString &path,
                        const QString &interface, const QString &method);
    // Asks once; false when the service does not answer the call.
    bool probe();
    bool available() const override { return m_available; }
    QPoint mark() override;
    // Asked on the user-interface thread on every tick, so an answer may not take long.
    static constexpr int CallTimeoutMs = 500;

private:
    bool query(quint64 &idleMs);
    QDBusConnection m_bus;
    QString m_service, m_path, m_interface, m_method;
    bool m_available = false;
    quint64 m_last = 0;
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
