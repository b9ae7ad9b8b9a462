// One minute (or the seconds given) of the agent's alarm in the tray, on the session bus, with
// a panel that does what KDE Plasma's does: on every New* signal of an item it reads all of the
// item's properties again. Mode "qt": the icon through QSystemTrayIcon, which takes Qt's own
// StatusNotifierItem when a panel is there at its first use (the agent before). Mode "ours":
// the agent's TrayHost. The bus traffic is counted by tray_traffic.sh with dbus-monitor;
// this program marks the start and end of the alarm with two signals of its own.
#include "notify/CoolTrayIcon.h"
#include "platform/RealPlatform.h"
#include "platform/TrayHost.h"
#include "resources/TrayImages.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {
const QString kItemIface = QStringLiteral("org.kde.StatusNotifierItem");

class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ yes)
    Q_PROPERTY(int ProtocolVersion READ zero)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool yes() const { return true; }
    int zero() const { return 0; }
    QStringList items() const { return m_items; }
    std::function<void(const QString &service, const QString &sender)> onItem;
public slots:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &msg)
    {
        m_items << service;
        if (onItem) onItem(service, msg.service());
    }
    void RegisterStatusNotifierHost(const QString &) {}

private:
    QStringList m_items;
};

// Reads everything again on any change, as Plasma's panel does.
class Host : public QObject {
    Q_OBJECT
public:
    explicit Host(const QDBusConnection &bus) : m_bus(bus) {}
    void follow(const QString &service, const QString &path)
    {
        m_service = service;
        m_path = path;
        for (const char *sig : {"NewIcon", "NewAttentionIcon", "NewToolTip", "NewTitle", "NewOverlayIcon"})
            m_bus.connect(service, path, kItemIface, QLatin1String(sig), this, SLOT(refresh()));
        m_bus.connect(service, path, kItemIface, QStringLiteral("NewStatus"), this,
                      SLOT(refreshStatus(QString)));
        refresh();
    }
public slots:
    void refresh()
    {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            m_service, m_path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        msg << kItemIface;
        m_bus.asyncCall(msg);
    }
    void refreshStatus(const QString &) { refresh(); }

private:
    QDBusConnection m_bus;
    QString m_service, m_path;
};

void mark(const QDBusConnection &bus, const QString &name)
{
    QDBusConnection(bus).send(
        QDBusMessage::createSignal(QStringLiteral("/bench"), QStringLiteral("zelvo.Bench"), name));
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZelvoPop"));
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("ours");
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;

    // The panel: its own connection and thread, as it would be its own process (Qt asks it
    // with blocking calls).
    QDBusConnection panel =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("panel"));
    QThread panelThread;
    panelThread.start();
    Watcher watcher;
    Host host(panel);
    watcher.onItem = [&](const QString &service, const QString &sender) {
        // By name (Qt, ours) or by path from the sender (others).
        if (service.startsWith(QLatin1Char('/')))
            host.follow(sender, service);
        else
            host.follow(service, QStringLiteral("/StatusNotifierItem"));
    };
    panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                         QDBusConnection::ExportAllContents);
    panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    watcher.moveToThread(&panelThread);
    host.moveToThread(&panelThread);

    std::unique_ptr<TrayBackend> backend;
    if (mode == QLatin1String("qt"))
        backend = std::make_unique<QtTrayBackend>();
    else
        backend = std::make_unique<TrayHost>(QDBusConnection::sessionBus(), QString());
    RealClock clock;
    const TImageList still{QStringLiteral("MenuImage"), MenuImageIcons()};
    const TImageList alarm{QStringLiteral("AlarmImage"), AlarmImageIcons()};
    TCoolTrayIcon icon(backend.get(), &clock);
    icon.setIdentity(QStringLiteral("ZelvoPop"), QStringLiteral("ZelvoPop"));
    icon.setAttentionList(&alarm, 4);
    icon.setHint(QStringLiteral("ZelvoPop"));
    icon.setIconFrom(still, 1);
    icon.setCycleInterval(200);
    icon.setVisible(true);

    // Two seconds to settle, then the alarm, then its end.
    QTimer::singleShot(2000, [&] {
        mark(panel, QStringLiteral("AlarmStart"));
        icon.setIconList(&alarm);
        icon.setCycleIcons(true);
    });
    QTimer::singleShot(2000 + seconds * 1000, [&] {
        icon.setCycleIcons(false);
        mark(panel, QStringLiteral("AlarmEnd"));
        QTimer::singleShot(1000, &app, &QCoreApplication::quit);
    });
    const int rc = app.exec();
    panelThread.quit();
    panelThread.wait();
    std::printf("%s: items registered %lld\n", qPrintable(mode), qlonglong(watcher.items().size()));
    return rc;
}

#include "tray_traffic.moc"
