// Whether the user's screen is locked, as the desktop tells it: logind's session object on
// the system bus, and the screen savers' ActiveChanged on the session bus.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

// One family of desktop services that report locks.
class LockSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The screen was locked (true) or unlocked (false), as this source saw it.
    void told(bool locked);
};

// logind's session of this process: its Lock and Unlock signals and its LockedHint.
class LogindLock : public LockSource {
    Q_OBJECT
public:
    // bus: the system bus. The session is looked up without waiting: by our process, else
    // by XDG_SESSION_ID, else logind's "auto" session (the user's graphical one).
    explicit LogindLock(const QDBusConnection &bus, QObject *parent = nullptr);
    // The session object followed; empty until it is known, and when there is none.
    QString sessionPath() const { return m_session; }

signals:
    void sessionFound(const QString &path);

private slots:
    void onLock() { emit told(true); }
    void onUnlock() { emit told(false); }
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);

private:
    void ask(const QString &method, const QVariant &argument, std::function<void()> otherwise);
    void follow(const QString &path);
    QDBusConnection m_bus;
    QString m_session;
};

// The screen savers of the session bus: org.freedesktop.ScreenSaver (KDE, Xfce, LXQt and
// others) and org.gnome.ScreenSaver (GNOME Shell).
class ScreenSaverLock : public LockSource {
    Q_OBJECT
public:
    explicit ScreenSaverLock(const QDBusConnection &bus, QObject *parent = nullptr);

private slots:
    void onActiveChanged(bool active) { emit told(active); }
};

// The sources together: one lock however many of them report it, one unlock when the
// first of them reports that the lock is over (the user is back at the machine).
class ScreenLock : public QObject {
    Q_OBJECT
public:
    explicit ScreenLock(QObject *parent = nullptr);
    // Takes the source over.
    void addSource(LockSource *source);
    bool isLocked() const { return m_locked; }

signals:
    // Only on a change.
    void lockChanged(bool locked);

private:
    void told(bool locked);
    bool m_locked = false;
};

// The listeners of this desktop on the given buses.
ScreenLock *CreateScreenLock(const QDBusConnection &systemBus, const QDBusConnection &sessionBus,
                             QObject *parent = nullptr);
