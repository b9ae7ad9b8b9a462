#pragma once
// A dbus-daemon of our own for the tests, and python3-dbusmock services on it: nothing of
// the real desktop is on such a bus, and it starts no services on demand.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantList>

class PrivateBus {
public:
    PrivateBus() = default;
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;
    ~PrivateBus();

    // Starts the daemon and opens a connection to it under the given name.
    bool start(const QString &name);
    QDBusConnection connection() const { return QDBusConnection(m_name); }
    QString address() const { return m_address; }
    // A blocking call on our connection; an error answer is logged and handed back as it is.
    QDBusMessage call(const QString &service, const QString &path, const QString &iface,
                      const QString &method, const QVariantList &args = {}) const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_name;
    QString m_address;
};

// One python3-dbusmock process; the private bus is both its system and its session bus.
class DBusMock {
public:
    DBusMock() = default;
    DBusMock(const DBusMock &) = delete;
    DBusMock &operator=(const DBusMock &) = delete;
    ~DBusMock() { stop(); }

    // args as for `python3 -m dbusmock`: "--template", "logind", or a name, path and interface;
    // true once the service is on the bus.
    bool start(const PrivateBus &bus, const QString &service, const QStringList &args);
    // true when the process has ended within the time.
    bool stop(int msecs = 5000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
};
