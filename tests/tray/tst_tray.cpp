// The tray icon on StatusNotifier panels and X11 trays, the notice when the desktop has no
// tray, the alarm as the item's attention state, the all-info view from the middle button,
// each window's own item, the exported menu and the state in the icon's tip. The panel is a
// small watcher written here, on a private bus; notifications go to python3-dbusmock.
#include "Fakes.h"
#include "PrivateBus.h"

#include "agent/TMainForm.h"
#include "notify/CoolTrayIcon.h"
#include "notify/FusenUnit1.h"
#include "platform/DesktopNotifications.h"
#include "platform/SniTray.h"
#include "platform/TrayHost.h"
#include "resources/IconKit.h"

#include <QAction>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks the agent's tray against a real D-Bus and against fakes. TrayHost runs on the named
// "agent" connection and talks to a TestWatcher, which sits on its own connection of the private
// bus. The test then reads the item back through Properties.Get, the item's signals and the
// dbusmenu calls. TMainForm runs on FakePlatform instead, whose clock and tray let a test step
// time and host presence without waiting. init gives each test a fresh directory and fake
// platform, and cleanup drops any watcher so no panel carries over. Notices are checked either
// through RecordingNotifier or through the calls a dbusmock service records.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemIface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuIface = QStringLiteral("com.canonical.dbusmenu");
// The standard Properties interface; itemProperty reads every item property through its Get
// method.
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");

// A panel's watcher as KDE and GNOME's extension run it: items register with it, and it
// says whether a host shows them.
class TestWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // Read through IsStatusNotifierHostRegistered. startWatcher sets it before the name is
    // registered, so an item sees the right answer from its first look.
    bool host = true;
    QStringList registered; // the service names items gave, in order
    bool hostRegistered() const { return host; }
    QStringList items() const { return registered; }
    // Always answers 0; no test here depends on another value.
    int protocolVersion() const { return 0; }

public slots:
    // Exported by ExportAllContents, so items reach it over the bus. It appends without removing
    // duplicates, so an item registering twice would count twice.
    void RegisterStatusNotifierItem(const QString &service)
    {
        registered << service;
        emit StatusNotifierItemRegistered(service);
    }
    // Host registrations are ignored: whether a host is shown comes only from the host flag.
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierHostRegistered();
};

// Counts the item's signals as a panel hears them.
class ItemSignals : public QObject {
    Q_OBJECT
public:
    // All counters start at zero in each instance, and every test makes its own, so counts cover
    // only that test's traffic.
    int icons = 0, statuses = 0, attentionIcons = 0, toolTips = 0;
    // Keeps every NewStatus value in arrival order, so a test can compare the whole sequence, not
    // just the last state.
    QStringList statusValues;
    QList<uint> layouts;
public slots:
    void onIcon() { ++icons; }
    void onAttentionIcon() { ++attentionIcons; }
    void onToolTip() { ++toolTips; }
    void onStatus(const QString &s)
    {
        ++statuses;
        statusValues << s;
    }
    // Keeps only the revision and drops the parent id; menuLayout compares it with the revision
    // that GetLayout returned.
    void onLayout(uint revision, int) { layouts << revision; }
};

// Records what the agent asks of the notification service, buttons included.
class RecordingNotifier : public Notifier {
    Q_OBJECT
public:
    // Always available, so the form always takes this path rather than treating the service as
    // missing.
    bool isAvailable() const override { return true; }
    void show(const QString &title, const QString &text, int, int) override
    {
        // Title and text are joined with '|' into one string per notice, so tests can count
        // notices and search their text.
        shown << title + QLatin1Char('|') + text;
    }
    // The category and both int arguments are dropped; only the text and the buttons matter to the
    // tests.
    void showInCategory(const QString &, const QString &title, const QString &text, int, int,
                        const QList<BalloonAction> &actions) override
    {
        shown << title + QLatin1Char('|') + text;
        // Each button is stored as "key=label" in order, which lets noticeWithoutTray compare the
        // exact list.
        for (const BalloonAction &a : actions)
            this->actions << a.key + QLatin1Char('=') + a.label;
    }
    void close() override {}
    QStringList shown, actions;
};

// Calls Properties.Get on /StatusNotifierItem for the item interface, waiting up to 5000 ms.
// BlockWithGui keeps events flowing meanwhile, so a host exporting the item in this same process
// can still answer.
QVariant itemProperty(const QDBusConnection &bus, const QString &service, const QString &name)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"), kProps,
                                                      QStringLiteral("Get"));
    msg << kItemIface << name;
    const QDBusMessage reply = bus.call(msg, QDBus::BlockWithGui, 5000);
    // An error or empty reply gives an invalid QVariant; its toString is empty, so comparisons
    // fail cleanly instead of crashing.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    // Get answers with a variant, which is unwrapped once here. Structured values stay a
    // QDBusArgument, which is why callers cast with value<QDBusArgument>().
    return reply.arguments().first().value<QDBusVariant>().variant();
}

} // namespace

class TestTray : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registersWhenWatcherComesLater();
    void panelWithoutHostIsNoTray();
    void noticeWithoutTray_data();
    void noticeWithoutTray();
    void noticeGoesToNotificationService();
    void noticeButtonsOpenViews_data();
    void noticeButtonsOpenViews();
    void alarmFrames_data();
    void alarmFrames();
    void alarmIsAttentionOnBus();
    void secondaryActivateOpensAllInfo();
    void windowsHaveOwnIdsAndTitles();
    void windowItemsDistinctOnBus();
    void menuLayout();
    void menuEventTriggersAction();
    void menuLabels_data();
    void menuLabels();
    void tipShowsState_data();
    void tipShowsState();
    void tipOnBusIsEscaped();
    void gradientPictureMatchesGradient_data();
    void gradientPictureMatchesGradient();

private:
    // Defaults to a panel with a host; passing false gives a watcher that reports no host.
    void startWatcher(bool host = true);
    void stopWatcher();
    std::unique_ptr<TrayHost> makeHost();
    std::unique_ptr<TMainForm> makeForm(Notifier *notifier = nullptr);

    PrivateBus m_bus;
    DBusMock m_notifications;
    std::unique_ptr<TestWatcher> m_watcher;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    // Only grows, so every watcher gets a connection name never used before in this run.
    int m_connections = 0;
};

void TestTray::initTestCase()
{
    // Runs once, before any connection opens and ahead of every later cast to SniPixmap,
    // SniToolTip and DBusMenuLayout.
    RegisterSniTypes();
    QVERIFY(m_bus.start(QStringLiteral("tray-test")));
    // The "agent" connection stays open for the whole run; makeHost finds it again by this name.
    QVERIFY(QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("agent")).isConnected());
}

void TestTray::init()
{
    // A fresh directory per test, so each form starts its ini file from an empty folder.
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
}

void TestTray::cleanup()
{
    // Closing the watcher's connection releases its name, so the next test begins with no panel on
    // the bus.
    stopWatcher();
    m_fake.reset();
}

void TestTray::startWatcher(bool host)
{
    // A connection of its own per watcher: a new watcher is a new owner of the name.
    const QString name = QStringLiteral("watcher-%1").arg(++m_connections);
    // Opened from the bus address with a fresh name; reusing an old name would hand back the
    // earlier connection instead of a new owner.
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), name);
    QVERIFY(bus.isConnected());
    m_watcher = std::make_unique<TestWatcher>();
    m_watcher->host = host;
    m_watcher->setObjectName(name);
    // The object is exported before the name is claimed, so an item that reacts to the name
    // appearing can call RegisterStatusNotifierItem at once.
    QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), m_watcher.get(),
                               QDBusConnection::ExportAllContents));
    QVERIFY(bus.registerService(kWatcher));
}

void TestTray::stopWatcher()
{
    if (!m_watcher) return;
    // Disconnecting by the stored connection name drops the watcher's bus name;
    // registersWhenWatcherComesLater treats that as the panel restarting.
    QDBusConnection::disconnectFromBus(m_watcher->objectName());
    m_watcher.reset();
}

std::unique_ptr<TrayHost> TestTray::makeHost()
{
    auto host = std::make_unique<TrayHost>(QDBusConnection(QStringLiteral("agent")), m_bus.address());
    // With no X11 tray, a host with no watcher must settle on Kind::None; tests that want XEmbed
    // swap this function.
    host->xembedAvailable = [] { return false; };
    return host;
}

std::unique_ptr<TMainForm> TestTray::makeForm(Notifier *notifier)
{
    // Copies the fake's platform and replaces its notifier; with the default argument the form
    // gets none at all.
    Platform p = m_fake->platform();
    p.notifier = notifier;
    // The settings file lives in the per-test directory made by init.
    return std::make_unique<TMainForm>(p, m_dir->filePath(QStringLiteral("ZelvoPop.ini")));
}

void TestTray::registersWhenWatcherComesLater()
{
    auto host = makeHost();
    host->setItemId(QStringLiteral("ZelvoPop"));
    host->setTitle(QStringLiteral("Zelvo title"));
    host->setVisible(true);
    // Waits until the host has finished looking, so !isShown means no tray was found, not that the
    // look has not happened yet.
    QTRY_VERIFY(host->isSettled());
    QVERIFY(!host->isShown());

    // The spy is created before the watcher appears, so the change caused by its arrival is
    // caught.
    QSignalSpy changes(host.get(), &TrayBackend::hostChanged);
    startWatcher();
    QTRY_COMPARE(host->kind(), TrayHost::Kind::StatusNotifier);
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    const QString service = m_watcher->registered.first();
    // The item owns a bus name with this prefix and gives it to the watcher.
    QVERIFY(service.startsWith(QStringLiteral("org.kde.StatusNotifierItem-")));
    // At least one change is needed; more than one is allowed.
    QVERIFY(changes.size() >= 1);
    const QDBusConnection test = m_bus.connection();
    QCOMPARE(itemProperty(test, service, QStringLiteral("Id")).toString(), QStringLiteral("ZelvoPop"));
    QCOMPARE(itemProperty(test, service, QStringLiteral("Title")).toString(), QStringLiteral("Zelvo title"));
    QCOMPARE(itemProperty(test, service, QStringLiteral("Status")).toString(), QStringLiteral("Active"));

    // The panel restarts: its new watcher hears of the item again.
    stopWatcher();
    // Once the watcher's name is gone the host drops back to None, and its item name is released
    // too.
    QTRY_COMPARE(host->kind(), TrayHost::Kind::None);
    QTRY_VERIFY(!test.interface()->isServiceRegistered(service).value());
    startWatcher();
    // The new watcher's list starts empty, so a size of 1 means the item registered again by
    // itself.
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    QTRY_COMPARE(host->kind(), TrayHost::Kind::StatusNotifier);

    // Hidden, the item leaves the bus, so the panel drops it.
    const QString again = m_watcher->registered.first();
    // Hiding the host must take its name off the bus.
    host->setVisible(false);
    QTRY_VERIFY(!test.interface()->isServiceRegistered(again).value());
}

void TestTray::panelWithoutHostIsNoTray()
{
    startWatcher(false);
    auto host = makeHost();
    host->setVisible(true);
    QTRY_VERIFY(host->isSettled());
    QCOMPARE(host->kind(), TrayHost::Kind::None);
    QVERIFY(m_watcher->registered.isEmpty());
    // The X11 tray turns up: the next look finds it.
    bool x11 = false;
    // x11 is captured by reference and flipped only after the swap, so the change is seen on one
    // of the host's own later looks; hence the 10000 ms wait.
    host->xembedAvailable = [&x11] { return x11; };
    x11 = true;
    QTRY_VERIFY_WITH_TIMEOUT(host->kind() == TrayHost::Kind::XEmbed, 10000);
    // Swapped back before x11 goes out of scope, so the host never calls a function holding a
    // reference to a dead local.
    host->xembedAvailable = [] { return false; };
    host->setVisible(false);
}

void TestTray::noticeWithoutTray_data()
{
    // Milliseconds after the form starts at which the fake tray gains a host; -1 means it never
    // does.
    QTest::addColumn<int>("trayAfterMs"); // -1: never
    QTest::addColumn<int>("notices");
    QTest::newRow("no tray at all") << -1 << 1;
    QTest::newRow("panel comes within the grace") << 3000 << 0;
    // The tray arrives only after 12000 ms, by which time the notice is already out, so it still
    // counts one.
    QTest::newRow("panel comes after the notice") << 12000 << 1;
}

void TestTray::noticeWithoutTray()
{
    QFETCH(int, trayAfterMs);
    QFETCH(int, notices);
    // Both flags start false, so the form sees no tray decided yet when it is built.
    m_fake->tray.shown = false;
    m_fake->tray.settled = false;
    RecordingNotifier notifier;
    auto form = makeForm(&notifier);
    // The host is removed after the form exists, so the form's own grace timing starts from this
    // state.
    m_fake->tray.setHost(false);
    if (trayAfterMs >= 0) {
        m_fake->clock.advance(trayAfterMs);
        m_fake->tray.setHost(true);
    }
    // Runs past the grace period with the fake clock. For the 3000 row: no host until 3000 ms, a
    // host from then on, so no notice is sent.
    m_fake->clock.advance(TMainForm::TrayGraceMs + 1000);
    if (notices) {
        // Gone again later: said once per run.
        m_fake->tray.setHost(false);
        m_fake->clock.advance(TMainForm::TrayGraceMs + 1000);
    }
    QCOMPARE(notifier.shown.size(), notices);
    // The form's own flag must agree with whether a notice went out.
    QCOMPARE(form->TrayMissingSaid(), notices > 0);
    if (notices) {
        QVERIFY(notifier.shown.first().contains(QStringLiteral("通知領域")));
        // The two buttons in their exact order: show-all first, then settings.
        QCOMPARE(notifier.actions,
                 (QStringList{QStringLiteral("show-all=取得済み情報"), QStringLiteral("settings=設定")}));
    }
}

void TestTray::noticeGoesToNotificationService()
{
    // A dbusmock service built from its notification_daemon template stands in for the desktop's
    // notification service on the private bus.
    QVERIFY(m_notifications.start(m_bus, QStringLiteral("org.freedesktop.Notifications"),
                                  {QStringLiteral("--template"), QStringLiteral("notification_daemon")}));
    DesktopNotifications client(m_bus.connection());
    // Waits until the client sees the mock service on the bus, before the form is created.
    QTRY_VERIFY(client.isAvailable());
    m_fake->tray.settled = false;
    m_fake->tray.shown = false;
    auto form = makeForm(&client);
    m_fake->tray.setHost(false);
    m_fake->clock.advance(TMainForm::TrayGraceMs + 1000);
    QVariantList notify;
    // Reads the mock's GetCalls record, an array of (timestamp, method, args). It keeps the
    // arguments of the last Notify call and reports whether one has been seen.
    const auto findNotify = [&] {
        const QDBusMessage reply = m_bus.call(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetCalls"));
        // An empty reply, such as an error while the mock is starting, counts as not found yet, so
        // QTRY retries.
        if (reply.arguments().isEmpty()) return false;
        const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            qulonglong stamp = 0;
            QString method;
            QVariantList args;
            arg.beginStructure();
            // The timestamp is read only to move past it; only the method name is used.
            arg >> stamp >> method;
            arg.beginArray();
            while (!arg.atEnd()) {
                QDBusVariant v;
                arg >> v;
                args << v.variant();
            }
            arg.endArray();
            arg.endStructure();
            if (method == QLatin1String("Notify")) notify = args;
        }
        arg.endArray();
        return !notify.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(findNotify(), 10000);
    // In the Notification spec's Notify arguments, index 4 is the body: app name, replaces id,
    // icon, summary, then body.
    QVERIFY(notify.value(4).toString().contains(QStringLiteral("通知領域")));
    m_notifications.stop();
}

void TestTray::noticeButtonsOpenViews_data()
{
    QTest::addColumn<QString>("key");
    // Whether the form's settings window ends up visible.
    QTest::addColumn<bool>("settingsShown");
    // Whether a not-logged-in balloon follows; no user is logged in during this test.
    QTest::addColumn<bool>("notLoggedInBalloon");
    QTest::newRow("show-all") << QStringLiteral("show-all") << false << true;
    QTest::newRow("settings") << QStringLiteral("settings") << true << false;
    QTest::newRow("someone else's") << QStringLiteral("other") << false << false;
}

void TestTray::noticeButtonsOpenViews()
{
    QFETCH(QString, key);
    QFETCH(bool, settingsShown);
    QFETCH(bool, notLoggedInBalloon);
    RecordingNotifier notifier;
    auto form = makeForm(&notifier);
    // Hidden first, so visibility afterwards can only come from the action.
    form->hide();
    // Clears notices from start-up, so only ones caused by the action are counted.
    notifier.shown.clear();
    // Emitted from outside, as the notification service would, with the button's key.
    emit notifier.actionInvoked(key);
    // A zero wait still processes pending events, so queued handling of the action runs before the
    // checks.
    QTest::qWait(0);
    QCOMPARE(form->isVisible(), settingsShown);
    const bool balloon = std::any_of(notifier.shown.cbegin(), notifier.shown.cend(), [](const QString &s) {
        return s.contains(QStringLiteral("ログインされていません"));
    });
    QCOMPARE(balloon, notLoggedInBalloon);
}

void TestTray::alarmFrames_data()
{
    QTest::addColumn<bool>("attentionHost");
    QTest::addColumn<int>("framesInTwoSeconds");
    // 200 ms a step: ten frames in two seconds where the tray needs them, none where the host
    // shows its attention state itself.
    QTest::newRow("StatusNotifier host") << true << 0;
    QTest::newRow("plain X11 tray") << false << 10;
}

void TestTray::alarmFrames()
{
    QFETCH(bool, attentionHost);
    QFETCH(int, framesInTwoSeconds);
    m_fake->tray.attentionHost = attentionHost;
    auto form = makeForm();
    // UniqID 7 and ShowPresence(true) make the form logged in and present, so AnnounceNewItems
    // raises the alarm.
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    form->AnnounceNewItems();
    QVERIFY(m_fake->tray.attention);
    QVERIFY(form->InAlarmState());
    // The counter and frame index are snapshotted after the alarm starts, so only the frames from
    // the next two seconds count.
    const int before = m_fake->tray.iconChanges;
    const int shownBefore = form->CoolTrayIcon1->shownIndex();
    // At 200 ms a step, 2000 ms gives 10 steps. The plain tray must redraw for each step; an
    // attention host must not redraw at all.
    m_fake->clock.advance(2000);
    QCOMPARE(m_fake->tray.iconChanges - before, framesInTwoSeconds);
    // The state model still cycles for whoever reads it.
    QCOMPARE(form->CoolTrayIcon1->shownListName(), QStringLiteral("AlarmImage"));
    // After exactly 2000 ms the test expects the cycle back on its starting index, and 300 ms
    // later off it.
    QCOMPARE(form->CoolTrayIcon1->shownIndex(), shownBefore);
    m_fake->clock.advance(300);
    QVERIFY(form->CoolTrayIcon1->shownIndex() != shownBefore);
    // Clicking clears the alarm and returns the icon to MenuImage frame 1.
    form->I1Click();
    QVERIFY(!m_fake->tray.attention);
    QCOMPARE(form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
    QCOMPARE(form->CoolTrayIcon1->shownIndex(), 1);
}

void TestTray::alarmIsAttentionOnBus()
{
    startWatcher();
    auto host = makeHost();
    TImageList still{QStringLiteral("Still"), {QIcon(QPixmap(16, 16))}};
    QList<QIcon> frames;
    for (int i = 0; i < 10; ++i) {
        QPixmap p(16, 16);
        // Frame i is pure red 20*i, so each frame can be told apart by its red byte.
        p.fill(QColor(20 * i, 0, 0));
        frames << QIcon(p);
    }
    TImageList alarm{QStringLiteral("Alarm"), frames};
    TCoolTrayIcon icon(host.get(), &m_fake->clock);
    // Frame 4 of the alarm list is the attention picture: red 20*4 = 80.
    icon.setAttentionList(&alarm, 4);
    icon.setIconFrom(still, 0);
    icon.setVisible(true);
    QTRY_COMPARE(host->kind(), TrayHost::Kind::StatusNotifier);
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    const QString service = m_watcher->registered.first();

    ItemSignals heard;
    const QDBusConnection test = m_bus.connection();
    // connect is non-const and test is const, so each connection is made on a copy that shares the
    // same bus connection.
    QDBusConnection(test).connect(service, QStringLiteral("/StatusNotifierItem"), kItemIface,
                                  QStringLiteral("NewIcon"), &heard, SLOT(onIcon()));
    QDBusConnection(test).connect(service, QStringLiteral("/StatusNotifierItem"), kItemIface,
                                  QStringLiteral("NewStatus"), &heard, SLOT(onStatus(QString)));
    QDBusConnection(test).connect(service, QStringLiteral("/StatusNotifierItem"), kItemIface,
                                  QStringLiteral("NewAttentionIcon"), &heard, SLOT(onAttentionIcon()));

    // Cycling at 200 ms over the 60000 ms below gives 300 steps. On the bus they must yield
    // exactly one NewStatus, one NewAttentionIcon and no NewIcon.
    icon.setCycleInterval(200);
    icon.setIconList(&alarm);
    icon.setCycleIcons(true);
    m_fake->clock.advance(60000); // a minute of alarm
    QTRY_COMPARE(heard.statusValues, QStringList{QStringLiteral("NeedsAttention")});
    QCOMPARE(itemProperty(test, service, QStringLiteral("Status")).toString(),
             QStringLiteral("NeedsAttention"));
    const auto pixmaps = qdbus_cast<QList<SniPixmap>>(
        itemProperty(test, service, QStringLiteral("AttentionIconPixmap")).value<QDBusArgument>());
    // The test expects three pixmaps, the first 16 wide at 4 bytes per pixel: 16*16*4 = 1024
    // bytes.
    QCOMPARE(pixmaps.size(), 3);
    QCOMPARE(pixmaps.first().width, 16);
    QCOMPARE(pixmaps.first().bytes.size(), 16 * 16 * 4);
    // ARGB in network order: the fifth frame is red 80.
    QCOMPARE(quint8(pixmaps.first().bytes.at(0)), quint8(0xff));
    QCOMPARE(quint8(pixmaps.first().bytes.at(1)), quint8(80));
    QCOMPARE(heard.attentionIcons, 1);

    // Leaving the alarm sets the still picture that was already shown, so status returns to Active
    // without any icon change.
    icon.setCycleIcons(false);
    icon.setIconList(&still);
    icon.setIconFrom(still, 0);
    QTRY_COMPARE(heard.statusValues,
                 (QStringList{QStringLiteral("NeedsAttention"), QStringLiteral("Active")}));
    // Gives any late NewIcon time to arrive before the count is checked.
    QTest::qWait(100);
    QCOMPARE(heard.icons, 0); // neither a frame nor the still picture, which never changed
    icon.setVisible(false);
}

void TestTray::secondaryActivateOpensAllInfo()
{
    startWatcher();
    auto host = makeHost();
    host->setVisible(true);
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    QSignalSpy secondary(host.get(), &TrayBackend::secondaryClicked);
    QSignalSpy primary(host.get(), &TrayBackend::clicked);
    QDBusMessage msg =
        QDBusMessage::createMethodCall(m_watcher->registered.first(), QStringLiteral("/StatusNotifierItem"),
                                       kItemIface, QStringLiteral("SecondaryActivate"));
    // x = 10 and y = 20, the two int arguments SecondaryActivate takes.
    msg << 10 << 20;
    QCOMPARE(m_bus.connection().call(msg, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(secondary.size(), 1);
    // A secondary activation must not also count as a primary click.
    QCOMPARE(primary.size(), 0);
    host->setVisible(false);

    // The agent runs the all-info view for it: with nothing fetched, it says so.
    auto form = makeForm();
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    form->AnnounceNewItems();
    // Drops balloons from start-up, so the single balloon checked below comes from the signal.
    m_fake->tray.balloons.clear();
    emit m_fake->tray.secondaryClicked();
    QTest::qWait(0);
    // Opening the all-info view ends the alarm. With empty lists, the one balloon says there is
    // nothing to report.
    QVERIFY(!form->InAlarmState());
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons.first().text, QStringLiteral("通知する情報はありません"));
}

void TestTray::windowsHaveOwnIdsAndTitles()
{
    auto form = makeForm();
    form->UserInfo.UniqID = 7;
    // Two mails and one schedule entry give the counts 2 and 1 that appear in the windows' titles.
    form->MailList = {TMailHeader{QStringLiteral("1"), 45000, QStringLiteral("a"), QStringLiteral("s")},
                      TMailHeader{QStringLiteral("2"), 45000, QStringLiteral("b"), QStringLiteral("t")}};
    form->ScheduleList = {TSchedule{1, 45000, 45000.1, 0, QStringLiteral("会議"), QString()}};
    form->I1Click();
    QStringList ids, titles;
    // The fake records each tray in creation order, so the mail window's tray comes before the
    // schedule window's.
    for (const auto &tray : m_fake->trays.made) {
        QVERIFY(tray);
        ids << tray->itemId;
        titles << tray->title;
    }
    QCOMPARE(ids, (QStringList{QStringLiteral("ZelvoPop-MailForm"), QStringLiteral("ZelvoPop-SchedForm")}));
    QCOMPARE(titles,
             (QStringList{QStringLiteral("ZelvoPop メール(2)"), QStringLiteral("ZelvoPop スケジュール(1)")}));
    // The main tray keeps the plain id; only the windows' items get a suffix.
    QCOMPARE(m_fake->tray.itemId, QStringLiteral("ZelvoPop"));
}

void TestTray::windowItemsDistinctOnBus()
{
    startWatcher();
    auto mail = makeHost();
    auto sched = makeHost();
    mail->setItemId(QStringLiteral("ZelvoPop-MailForm"));
    mail->setTitle(QStringLiteral("ZelvoPop メール(2)"));
    sched->setItemId(QStringLiteral("ZelvoPop-SchedForm"));
    sched->setTitle(QStringLiteral("ZelvoPop スケジュール(1)"));
    mail->setVisible(true);
    sched->setVisible(true);
    QTRY_COMPARE(m_watcher->registered.size(), 2);
    // Two hosts on the one agent connection must still own separate bus names.
    QVERIFY(m_watcher->registered.at(0) != m_watcher->registered.at(1));
    // Sets, because the order in which the two items register is not fixed.
    QSet<QString> ids, titles;
    for (const QString &service : std::as_const(m_watcher->registered)) {
        ids << itemProperty(m_bus.connection(), service, QStringLiteral("Id")).toString();
        titles << itemProperty(m_bus.connection(), service, QStringLiteral("Title")).toString();
    }
    QCOMPARE(ids, (QSet<QString>{QStringLiteral("ZelvoPop-MailForm"), QStringLiteral("ZelvoPop-SchedForm")}));
    QCOMPARE(titles, (QSet<QString>{QStringLiteral("ZelvoPop メール(2)"),
                                    QStringLiteral("ZelvoPop スケジュール(1)")}));
    // A count that changes is a new title on the same item.
    mail->setTitle(QStringLiteral("ZelvoPop メール(3)"));
    QTRY_COMPARE(
        itemProperty(m_bus.connection(), m_watcher->registered.at(0), QStringLiteral("Title")).toString(),
        QStringLiteral("ZelvoPop メール(3)"));
    mail->setVisible(false);
    sched->setVisible(false);
}

namespace {
// The menu a panel would draw: label, or "-" for a separator, with its flags, depth first.
QStringList describe(const DBusMenuLayout &node, int depth = 0)
{
    // Walks the children depth first, indenting two spaces per level. Only key presence is tested
    // for the flags, since dbusmenu sends a property only when it differs from its default.
    // Example: a checked checkable entry comes out as "label [checkmark 1]".
    QStringList out;
    for (const DBusMenuLayout &c : node.children) {
        const QVariantMap &p = c.properties;
        QString line = QString(depth * 2, QLatin1Char(' '));
        line += p.value(QStringLiteral("type")).toString() == QLatin1String("separator")
                    ? QStringLiteral("-")
                    : p.value(QStringLiteral("label")).toString();
        if (p.contains(QStringLiteral("enabled"))) line += QStringLiteral(" [disabled]");
        if (p.contains(QStringLiteral("visible"))) line += QStringLiteral(" [hidden]");
        if (p.contains(QStringLiteral("toggle-type")))
            line += QStringLiteral(" [%1 %2]")
                        .arg(p.value(QStringLiteral("toggle-type")).toString())
                        .arg(p.value(QStringLiteral("toggle-state")).toInt());
        if (p.contains(QStringLiteral("icon-data"))) line += QStringLiteral(" [icon]");
        out << line;
        out += describe(c, depth + 1);
    }
    return out;
}

struct MenuFixture {
    // Covers each kind of entry the layout must carry: icon, separator, disabled, checkable,
    // submenu and hidden.
    QMenu menu;
    QMenu sub{QStringLiteral("同期(&S)")};
    QAction *all, *check;
    MenuFixture()
    {
        QPixmap pix(16, 16);
        pix.fill(Qt::red);
        all = menu.addAction(QIcon(pix), QStringLiteral("取得済み情報(&I)"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("無効"))->setEnabled(false);
        // "&&" is a literal ampersand in Qt text, not a mnemonic.
        check = menu.addAction(QStringLiteral("音 && 光"));
        check->setCheckable(true);
        check->setChecked(true);
        sub.addAction(QStringLiteral("ダウンロード(&D)"));
        menu.addMenu(&sub);
        menu.addAction(QStringLiteral("隠れ"))->setVisible(false);
    }
};
} // namespace

void TestTray::menuLayout()
{
    startWatcher();
    MenuFixture f;
    auto host = makeHost();
    host->setContextMenu(&f.menu);
    host->setVisible(true);
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    const QString service = m_watcher->registered.first();
    const QVariant menuPath = itemProperty(m_bus.connection(), service, QStringLiteral("Menu"));
    const QString path = menuPath.value<QDBusObjectPath>().path();
    // The test expects the menu exported at /MenuBar.
    QCOMPARE(path, QStringLiteral("/MenuBar"));

    QDBusMessage msg = QDBusMessage::createMethodCall(service, path, kMenuIface, QStringLiteral("GetLayout"));
    // Parent 0 (the root), depth -1 (the whole tree) and an empty property list (all properties).
    msg << 0 << -1 << QStringList();
    const QDBusMessage reply = m_bus.connection().call(msg, QDBus::BlockWithGui, 5000);
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // A revision, then the root node, as (id, properties, children).
    QCOMPARE(reply.signature(), QStringLiteral("u(ia{sv}av)"));
    DBusMenuLayout layout;
    reply.arguments().at(1).value<QDBusArgument>() >> layout;
    QCOMPARE(layout.id, 0);
    // Mnemonic '&' turns into '_', "&&" into one '&', the submenu's child is indented, and the
    // hidden entry is still listed, only marked.
    QCOMPARE(describe(layout),
             (QStringList{QStringLiteral("取得済み情報(_I) [icon]"), QStringLiteral("-"),
                          QStringLiteral("無効 [disabled]"), QStringLiteral("音 & 光 [checkmark 1]"),
                          QStringLiteral("同期(_S)"), QStringLiteral("  ダウンロード(_D)"),
                          QStringLiteral("隠れ [hidden]")}));
    // The picture travels as PNG.
    QVERIFY(layout.children.first()
                .properties.value(QStringLiteral("icon-data"))
                .toByteArray()
                .startsWith("\x89PNG"));

    // A renamed entry is a new layout revision.
    ItemSignals heard;
    QDBusConnection(m_bus.connection())
        .connect(service, path, kMenuIface, QStringLiteral("LayoutUpdated"), &heard,
                 SLOT(onLayout(uint, int)));
    f.all->setText(QStringLiteral("全部(&A)"));
    QTRY_COMPARE(heard.layouts.size(), 1);
    // The revision after the rename must be greater than the one GetLayout returned.
    QVERIFY(heard.layouts.first() > reply.arguments().at(0).toUInt());
    host->setVisible(false);
}

void TestTray::menuEventTriggersAction()
{
    startWatcher();
    MenuFixture f;
    auto host = makeHost();
    host->setContextMenu(&f.menu);
    host->setVisible(true);
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    const QString service = m_watcher->registered.first();
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"), kMenuIface,
                                                      QStringLiteral("GetLayout"));
    // Depth 1 with only "label" requested, so each child must carry that one property and nothing
    // else.
    get << 0 << 1 << QStringList{QStringLiteral("label")};
    DBusMenuLayout layout;
    m_bus.connection().call(get, QDBus::BlockWithGui, 5000).arguments().at(1).value<QDBusArgument>() >>
        layout;
    // The id is taken from the layout rather than assumed, since the exporter assigns ids.
    const int allId = layout.children.at(0).id;
    QCOMPARE(layout.children.at(0).properties.keys(), QStringList{QStringLiteral("label")});

    QSignalSpy triggered(f.all, &QAction::triggered);
    QSignalSpy opened(&f.menu, &QMenu::aboutToShow);
    QDBusMessage show = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"), kMenuIface,
                                                       QStringLiteral("AboutToShow"));
    // AboutToShow on the root, id 0, must emit QMenu::aboutToShow exactly once.
    show << 0;
    QCOMPARE(m_bus.connection().call(show, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    QCOMPARE(opened.size(), 1);
    QDBusMessage ev = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"), kMenuIface,
                                                     QStringLiteral("Event"));
    // Event takes id, event name, data variant and timestamp; "clicked" on an entry's id triggers
    // its action.
    ev << allId << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    QCOMPARE(m_bus.connection().call(ev, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
    QTRY_COMPARE(triggered.size(), 1);
    // "opened" after AboutToShow is the same opening.
    QDBusMessage ev2 = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"), kMenuIface,
                                                      QStringLiteral("Event"));
    ev2 << 0 << QStringLiteral("opened") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    m_bus.connection().call(ev2, QDBus::BlockWithGui, 5000);
    // Still 1: an "opened" event right after AboutToShow must not show the menu a second time.
    QCOMPARE(opened.size(), 1);
    // An unknown id is reported back by the group call.
    QDBusMessage group = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"), kMenuIface,
                                                        QStringLiteral("EventGroup"));
    group << QVariant::fromValue(QList<DBusMenuEvent>{{allId, QStringLiteral("clicked"), QDBusVariant(0), 0},
                                                      {9999, QStringLiteral("clicked"), QDBusVariant(0), 0}});
    const QDBusMessage errors = m_bus.connection().call(group, QDBus::BlockWithGui, 5000);
    QCOMPARE(qdbus_cast<QList<int>>(errors.arguments().value(0)), QList<int>{9999});
    QTRY_COMPARE(triggered.size(), 2);
    host->setVisible(false);
}

void TestTray::menuLabels_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::newRow("mnemonic") << QStringLiteral("設定(&S)") << QStringLiteral("設定(_S)");
    QTest::newRow("ampersand") << QStringLiteral("A && B") << QStringLiteral("A & B");
    // A literal underscore is doubled, since a single '_' marks a mnemonic in dbusmenu.
    QTest::newRow("underscore") << QStringLiteral("a_b") << QStringLiteral("a__b");
    // A trailing '&' with nothing after it is expected to become a trailing '_'.
    QTest::newRow("trailing &") << QStringLiteral("x&") << QStringLiteral("x_");
    QTest::newRow("plain") << QStringLiteral("終了") << QStringLiteral("終了");
}

void TestTray::menuLabels()
{
    QFETCH(QString, text);
    QFETCH(QString, label);
    QCOMPARE(DBusMenuLabel(text), label);
}

void TestTray::tipShowsState_data()
{
    // A case code that tipShowsState turns into form state: 0 logged out, 1 present, 2 absent, 3
    // server frame shown, 4 new items.
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("tip");
    const QString title = kAppTitle + QLatin1Char('\n');
    QTest::newRow("logged out") << 0 << title + QStringLiteral("未ログイン");
    QTest::newRow("present") << 1 << title + QStringLiteral("在席中");
    QTest::newRow("absent with destination")
        << 2 << title + QStringLiteral("不在中　行き先: 会議室A　戻り: 15:00");
    QTest::newRow("server unreachable") << 3 << title + QStringLiteral("サーバに接続できません\n在席中");
    QTest::newRow("new items") << 4
                               << title + QStringLiteral(
                                              "在席中\n新しい通知があります\nメール 2件、承認依頼 1件");
}

void TestTray::tipShowsState()
{
    QFETCH(int, state);
    QFETCH(QString, tip);
    auto form = makeForm();
    // Every state except 0 starts from logged in and present.
    if (state > 0) {
        form->UserInfo.UniqID = 7;
        form->ShowPresence(true);
    }
    if (state == 2) {
        form->AbsentComment = QStringLiteral("会議室A");
        form->AbsentComeBack = QStringLiteral("15:00");
        // The comment and return time are set before going absent, so the tip can show both.
        form->ShowPresence(false);
    }
    // Shows MenuImage frame 11 directly; the expected tip puts the server line above presence, so
    // the tip follows the frame on show.
    if (state == 3) form->CoolTrayIcon1->setIconFrom(form->MenuImage, 11);
    if (state == 4) {
        form->MailList = {TMailHeader{QStringLiteral("1"), 45000, QStringLiteral("a"), QStringLiteral("s")},
                          TMailHeader{QStringLiteral("2"), 45000, QStringLiteral("b"), QStringLiteral("t")}};
        form->ApprovalList = {TSanction{QStringLiteral("9"), 45000, QStringLiteral("稟議"), false}};
        // Two mails and one approval request give the counts in the last line of the expected tip.
        form->AnnounceNewItems();
    }
    // Lets any queued tip update run before the fake's tip is read.
    QTest::qWait(0);
    QCOMPARE(m_fake->tray.toolTip, tip);
}

void TestTray::tipOnBusIsEscaped()
{
    startWatcher();
    auto host = makeHost();
    // A destination typed by a user, as the portal hands it back.
    host->setToolTip(QStringLiteral("Zelvo\n不在中　行き先: <b>R&D</b>\n在席"));
    host->setVisible(true);
    QTRY_COMPARE(m_watcher->registered.size(), 1);
    const QVariant tip =
        itemProperty(m_bus.connection(), m_watcher->registered.first(), QStringLiteral("ToolTip"));
    const auto value = qdbus_cast<SniToolTip>(tip.value<QDBusArgument>());
    // Text before the first newline becomes the title.
    QCOMPARE(value.title, QStringLiteral("Zelvo"));
    // Worked through: "<b>R&D</b>" turns into "&lt;b&gt;R&amp;D&lt;/b&gt;", and the remaining
    // newline becomes <br/>.
    QCOMPARE(value.description, QStringLiteral("不在中　行き先: &lt;b&gt;R&amp;D&lt;/b&gt;<br/>在席"));
    host->setVisible(false);
}

void TestTray::gradientPictureMatchesGradient_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("radial");
    QTest::addColumn<double>("opacity");
    // Two sizes, two kinds and two opacities give 8 rows.
    for (int size : {16, 48})
        for (bool radial : {false, true}) {
            QTest::addRow("%s at %d", radial ? "radial" : "linear", size) << size << radial << 1.0;
            QTest::addRow("%s at %d, half opaque", radial ? "radial" : "linear", size) << size << radial << 0.5;
        }
}

// The picture brush must look like the gradient Qt itself would have filled, at every icon
// size (the painter scaled from the 16-unit grid) and under the painter's opacity.
void TestTray::gradientPictureMatchesGradient()
{
    QFETCH(int, size);
    QFETCH(bool, radial);
    QFETCH(double, opacity);
    // Both shapes use coordinates on the 16-unit icon grid, so the scale below maps them to each
    // size.
    QGradient gradient = radial ? QGradient(QRadialGradient(QPointF(5.5, 5), 9))
                                : QGradient(QLinearGradient(QPointF(2, 1), QPointF(14, 15)));
    gradient.setColorAt(0, QColor(0xff, 0xfb, 0xe0));
    // Semi-transparent and fully transparent stops test the blending of colour with alpha, not
    // just opaque colours.
    gradient.setColorAt(0.35, QColor(0xff, 0xd2, 0x3f, 200));
    gradient.setColorAt(0.8, QColor(0xe0, 0x3a, 0x3e, 0));
    gradient.setColorAt(1, QColor(0x2f, 0x7f, 0xd8));
    // Draws the same square twice; the only difference is the brush, picture or Qt's own gradient.
    const auto paint = [&](bool picture) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // Per the 16-unit grid, at 48 the painter scales by 48/16 = 3, and at 16 by 1.
        p.scale(size / kIconGrid, size / kIconGrid);
        p.setOpacity(opacity);
        p.setPen(Qt::NoPen);
        p.setBrush(picture ? GradientPicture(gradient, p) : QBrush(gradient));
        p.drawRect(QRectF(0, 0, kIconGrid, kIconGrid));
        return image;
    };
    // worst becomes the largest difference of any one channel at any pixel of the two images; at
    // most 3 passes.
    const QImage ours = paint(true), qts = paint(false);
    int worst = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const QRgb a = ours.pixel(x, y), b = qts.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
        }
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("a channel differs by %1").arg(worst)));

    // A focus off the centre is not drawn as a picture: such a gradient stays a gradient.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    // The focal point (5,5) is not the centre (8,8), so the brush must still be a radial gradient,
    // not a picture.
    const QBrush offCentre = GradientPicture(QRadialGradient(QPointF(8, 8), 7, QPointF(5, 5)), p);
    QCOMPARE(offCentre.style(), Qt::RadialGradientPattern);
}

// Generates main with an application object, which QMenu, QPixmap and the event loop here need.
QTEST_MAIN(TestTray)
#include "tst_tray.moc"
