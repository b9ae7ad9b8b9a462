/*
 * Tracks whether the user's screen is locked by folding reports from both buses into one state.
 * LogindLock finds this process's logind session asynchronously, then subscribes to its Lock,
 * Unlock and LockedHint changes. ScreenSaverLock subscribes by name to two screen-saver services'
 * ActiveChanged. ScreenLock owns the sources and turns their told() into lockChanged only when the
 * state differs.
 */
#include "ScreenLock.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

namespace {
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogin1Session = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kLockedHint = QStringLiteral("LockedHint");
// logind may be slow to start with the machine; the look-up does not hold anything up.
constexpr int kLookupTimeoutMs = 5000;
} // namespace

LogindLock::LogindLock(const QDBusConnection &bus, QObject *parent) : LockSource(parent), m_bus(bus)
{
    // Without a connection no lookup starts, so sessionPath() stays empty and this source never
    // reports.
    if (!m_bus.isConnected()) return;
    // Applications started by a user service manager belong to no session: their way to
    // it is the environment, or logind's idea of the user's display session.
    const QString byEnvironment = qEnvironmentVariable("XDG_SESSION_ID");
    auto automatic = [this] { ask(QStringLiteral("GetSession"), QStringLiteral("auto"), nullptr); };
    auto environment = [this, byEnvironment, automatic] {
        if (byEnvironment.isEmpty())
            automatic();
        else
            ask(QStringLiteral("GetSession"), byEnvironment, automatic);
    };
    // Fallbacks run only on failure: the PID lookup falls back to environment, which asks by
    // XDG_SESSION_ID with automatic behind it, or goes straight to automatic when the variable is
    // empty. Automatic has no fallback, so when all three fail no session is followed.
    ask(QStringLiteral("GetSessionByPID"), QVariant::fromValue(uint(getpid())), environment);
}

void LogindLock::ask(const QString &method, const QVariant &argument, std::function<void()> otherwise)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kLogin1Manager, method);
    call.setArguments({argument});
    // Parented to this, so a source destroyed before the answer takes the pending watcher with it.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kLookupTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, otherwise = std::move(otherwise)](QDBusPendingCallWatcher *w) {
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                // deleteLater, not delete: the watcher is the sender of the signal being handled.
                w->deleteLater();
                // An error, a timeout after kLookupTimeoutMs or an empty path all count as failure
                // and move on to the next lookup.
                if (reply.isValid() && !reply.value().path().isEmpty())
                    follow(reply.value().path());
                else if (otherwise)
                    otherwise();
            });
}

void LogindLock::follow(const QString &path)
{
    m_session = path;
    // Success ends the fallback chain, so these subscriptions are made once.
    m_bus.connect(kLogin1, path, kLogin1Session, QStringLiteral("Lock"), this, SLOT(onLock()));
    m_bus.connect(kLogin1, path, kLogin1Session, QStringLiteral("Unlock"), this, SLOT(onUnlock()));
    m_bus.connect(kLogin1, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    emit sessionFound(path);
}

void LogindLock::onPropertiesChanged(const QString &interface, const QVariantMap &changed,
                                     const QStringList &)
{
    // The same PropertiesChanged signal reports other interfaces of the session object. A
    // LockedHint that appears only among the invalidated names is ignored.
    if (interface != kLogin1Session) return;
    const auto it = changed.constFind(kLockedHint);
    if (it != changed.constEnd()) emit told(it->toBool());
}

ScreenSaverLock::ScreenSaverLock(const QDBusConnection &bus, QObject *parent) : LockSource(parent)
{
    if (!bus.isConnected()) return;
    QDBusConnection b(bus);
    // By name only: a screen saver that is not there is a feature that is not there.
    for (const QString &name :
         {QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver")}) {
        // Dots become slashes, e.g. "org.gnome.ScreenSaver" is watched at
        // "/org/gnome/ScreenSaver".
        const QString path = QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/'));
        b.connect(name, path, name, QStringLiteral("ActiveChanged"), this, SLOT(onActiveChanged(bool)));
    }
}

ScreenLock::ScreenLock(QObject *parent) : QObject(parent) {}

void ScreenLock::addSource(LockSource *source)
{
    // Reparenting makes ScreenLock own the source, so it is deleted with the lock.
    source->setParent(this);
    connect(source, &LockSource::told, this, &ScreenLock::told);
}

void ScreenLock::told(bool locked)
{
    // The sources repeat each other: a lock is news only while unlocked, and so on.
    if (locked == m_locked) return;
    m_locked = locked;
    emit lockChanged(locked);
}

ScreenLock *CreateScreenLock(const QDBusConnection &systemBus, const QDBusConnection &sessionBus,
                             QObject *parent)
{
    auto *lock = new ScreenLock(parent);
    lock->addSource(new LogindLock(systemBus));
    lock->addSource(new ScreenSaverLock(sessionBus));
    return lock;
}
