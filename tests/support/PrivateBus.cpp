/*
 * Starts a dbus-daemon of its own from a configuration written into a temporary directory, reads
 * its address from stdout and opens a named Qt connection to it. DBusMock runs python3 -m dbusmock
 * with that address as both its system and session bus, then polls the bus until the mocked
 * service name appears. PrivateBus::start() must succeed before DBusMock::start(), which relies on
 * address() and connection().
 */
#include "PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

PrivateBus::~PrivateBus()
{
    // The named Qt connection is dropped while the daemon still runs, before it is terminated.
    if (!m_name.isEmpty()) QDBusConnection::disconnectFromBus(m_name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
}

bool PrivateBus::start(const QString &name)
{
    // The config and the listening socket both live in the temporary directory, so an invalid
    // directory ends start() at once.
    if (!m_dir.isValid()) return false;
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // No <servicedir>: a name nobody owns stays unowned instead of starting the real service.
    f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" +
            m_dir.path().toUtf8() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
            "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            "<allow own=\"*\"/></policy></busconfig>\n");
    f.close();
    // --nofork keeps the daemon a direct child that terminate() reaches, and --print-address=1
    // writes its address to stdout.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    QByteArray out;
    // Output may arrive in pieces, so reads accumulate until the first newline, waiting up to 10 s
    // each time.
    while (!out.contains('\n')) {
        if (!m_daemon.waitForReadyRead(10000)) return false;
        out += m_daemon.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
    // The name is stored before connecting, so connection() and the destructor refer to it even
    // when connecting fails.
    m_name = name;
    return QDBusConnection::connectToBus(m_address, name).isConnected();
}

QDBusMessage PrivateBus::call(const QString &service, const QString &path, const QString &iface,
                              const QString &method, const QVariantList &args) const
{
    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, iface, method);
    msg.setArguments(args);
    // After 10 s without an answer the reply is an error message, which is logged like any other.
    const QDBusMessage reply = connection().call(msg, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) qWarning() << method << reply.errorMessage();
    return reply;
}

bool DBusMock::start(const PrivateBus &bus, const QString &service, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system's python: the one on PATH may lack dbusmock.
    m_process.start(QStringLiteral("/usr/bin/python3"),
                    QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + args);
    if (!m_process.waitForStarted(5000)) return false;
    QDBusConnectionInterface *daemon = bus.connection().interface();
    // dbusmock takes a few seconds to import on a loaded machine.
    const QDeadlineTimer deadline(20000);
    // Each round asks the bus daemon again, and qWait runs the event loop for 50 ms in between; a
    // dead mock process ends the wait early.
    while (!daemon->isServiceRegistered(service).value()) {
        if (deadline.hasExpired() || !isRunning()) return false;
        QTest::qWait(50);
    }
    return true;
}

bool DBusMock::stop(int msecs)
{
    // A process that is not running counts as stopped; there is no kill, so false means it
    // outlived msecs after terminate.
    if (!isRunning()) return true;
    m_process.terminate();
    return m_process.waitForFinished(msecs);
}
