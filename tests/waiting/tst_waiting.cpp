// The agent while the portal is slow to answer: the event loop goes on, the tray menu
// opens, the agent's own commands wait for the call and then run in order, and quitting
// does not wait for the server.
#include "Fakes.h"
#include "PortalSim.h"
#include "PrivateBus.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "notify/FusenUnit1.h"
#include "ui/StringGridEx.h"
#include "platform/PowerEvents.h"
#include "protocol/HTTPRIO.h"

#include <QAction>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Mail, message board and approvals every 10 minutes (the default); schedules off.
const QString kPolling = QStringLiteral("AUTOCHK=1\r\nSOUND=0\r\nSCHALERM=0\r\n");
// Ten minutes in milliseconds (600000), the polling interval that kPolling leaves at its default;
// advancing the fake clock by this much makes the poll timer tick once.
constexpr int kIntervalMs = 10 * 60000;
// The operations one poll sends, in the order the tests expect the portal to record them.
const QStringList kPoll{"MailList", "MsgBoard", "ApprovalRequest"};

// The one portal user each test seeds: id 7 matches the UniqID makeForm gives the form, and
// password "pw" matches the one written encrypted into the ini.
QJsonObject taro()
{
    QJsonObject user{{"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}};
    // One mail and one board message, so a mail check and a board load have something to return.
    user["mail"] = QJsonArray{QJsonObject{{"id", "m-1"}, {"recvTime", "now-5m"}, {"from", "鈴木"}, {"subject", "資料"}}};
    user["messages"] = QJsonArray{QJsonObject{
        {"id", 1}, {"addTime", "now-1h"}, {"from", "田中"}, {"subject", "伝言"}, {"comment", "折り返し"}, {"request", ""}}};
    return user;
}

} // namespace

// QTest runs the private slots in order, calling init before and cleanup after each test slot.
class TestWaiting : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandsRunAfterTheCallInOrder();
    void pollTickDuringPollIsDropped();
    void windowCommandsWaitForTheCall();
    void menuDuringStall();
    void menuDuringProbeOfSilentHost();
    void closeDuringStall_data();
    void closeDuringStall();
    void trayMenuOnTheBusDuringStall();

private:
    std::unique_ptr<TMainForm> makeForm(PowerEvents *power = nullptr);
    QStringList operations();
    // Runs `during` 300 ms into the call that `start` makes, while the portal holds it.
    void duringCall(int holdMs, const std::function<void()> &start, const std::function<void()> &during);

    // Started once in initTestCase and kept for the whole run; init resets and reseeds it before
    // each test.
    std::unique_ptr<PortalSim> m_portal;
    // Replaced in init before each test, so every test gets its own fresh ini and working
    // directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    // Set by each test through makeForm and destroyed in cleanup.
    std::unique_ptr<TMainForm> m_form;
};

void TestWaiting::initTestCase()
{
    // Set once, before any makeForm call encrypts the password it writes to the ini.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    // A portal that fails to start fails initTestCase, so QTest runs none of the tests.
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestWaiting::init()
{
    // Reset, then seed, so each test starts with taro as the only user.
    QVERIFY(m_portal->reset());
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{taro()}}}));
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
}

void TestWaiting::cleanup()
{
    // Runs after each test, so the next init replaces the fake platform and directory only once
    // this form is gone.
    m_form.reset();
}

// Logged in as taro and present, the poll timer running.
std::unique_ptr<TMainForm> TestWaiting::makeForm(PowerEvents *power)
{
    // The ini names the portal's URL, the user and its encrypted password, followed by the polling
    // settings from kPolling.
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n%3")
                    .arg(m_portal->baseUrl(), EncryptText(QStringLiteral("pw")), kPolling)
                    .toUtf8());
    f.close();
    // A null power leaves the form with no power events, which is the default for most tests.
    Platform platform = m_fake->platform();
    platform.power = power;
    auto form = std::make_unique<TMainForm>(platform, ini);
    // UniqID 7 is taro's id in the seeded portal.
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    // The message boxes and portal calls made while the form starts are cleared, so each test sees
    // only what happens after makeForm returns.
    m_fake->boxes.calls.clear();
    m_portal->clearCalls();
    return form;
}

// The portal's recorded calls reduced to their operation names, in the order the portal received
// them.
QStringList TestWaiting::operations()
{
    QStringList out;
    for (const QJsonValue &v : m_portal->calls())
        out << v.toObject()["operation"].toString();
    return out;
}

void TestWaiting::duringCall(int holdMs, const std::function<void()> &start, const std::function<void()> &during)
{
    // Only the next single call is held, for holdMs; holdMs must exceed the 300 ms delay plus
    // whatever `during` takes.
    QVERIFY(m_portal->misbehave(QStringLiteral("hang"), 1, {{"ms", holdMs}}));
    bool ran = false;
    // The timer can only fire inside start() if start() keeps the event loop running while its
    // call waits. If the call was not under way, the QVERIFY leaves the lambda early, ran stays
    // false, and the check after start() fails as well.
    QTimer::singleShot(300, m_form.get(), [&] {
        QVERIFY(m_form->CallUnderWay());
        ran = true;
        during();
    });
    start();
    QVERIFY(ran);
}

void TestWaiting::commandsRunAfterTheCallInOrder()
{
    // Power news without a system bus: the test plays the signal.
    PowerEvents power(QDBusConnection(QStringLiteral("no bus")), &m_fake->clock);
    m_form = makeForm(&power);
    QSignalSpy polls(m_form.get(), &TMainForm::polled);
    // Starts as true, so the final check fails if `during` never ran.
    bool ranInside = true;
    duringCall(
        1000, [&] { m_form->MCHK1->trigger(); },
        [&] {
            m_form->BRD1->trigger();
            m_fake->clock.advance(kIntervalMs); // the poll timer's tick
            m_fake->clock.advance(kIntervalMs); // a second one while the first still waits
            m_form->K1->trigger();
            emit power.powerBroadcast(PowerEvents::ApmSuspend);
            // Any finished poll, an open message window or a filled message list would mean a
            // command ran inside the held call.
            ranInside = polls.count() > 0 || m_form->MsgForm || !m_form->MessageList.isEmpty();
        });
    QVERIFY(!ranInside);
    // Nothing of them ran inside the call; once it is over they run, one after the other.
    const QStringList expected =
        QStringList{"MailList", "MsgBoard"} + kPoll + QStringList{"ApprovalRequest", "NotLives"};
    QTRY_COMPARE_WITH_TIMEOUT(operations(), expected, 10000);
    QCOMPARE(polls.count(), 1); // the two ticks made one poll
    QVERIFY(!m_form->CallUnderWay());
    // A second check after 200 ms shows that nothing arrives late, such as a second poll for the
    // second tick.
    QTest::qWait(200);
    QCOMPARE(operations(), expected);
    QVERIFY(m_fake->boxes.calls.isEmpty());
    m_form.reset(); // before the power news it listens to
}

void TestWaiting::pollTickDuringPollIsDropped()
{
    // Here the held call belongs to a poll: start() advances the clock by one interval, and that
    // tick begins the poll.
    m_form = makeForm();
    QSignalSpy polls(m_form.get(), &TMainForm::polled);
    duringCall(
        1000, [&] { m_fake->clock.advance(kIntervalMs); },
        [&] {
            // The second tick below arrives while this flag is set, and it must be dropped rather
            // than queued.
            QVERIFY(m_form->PollInProgress);
            m_fake->clock.advance(kIntervalMs);
        });
    // Gives the rest of the first poll time to finish before the calls are counted.
    QTest::qWait(300);
    QCOMPARE(operations(), kPoll);
    QCOMPARE(polls.count(), 1);
    QVERIFY(!m_form->PollInProgress);
    // Dropping a tick must leave the poll timer attached, so later intervals still poll.
    QVERIFY(m_form->PollTimerAttached());
}

// The message window's "既読にする" during a call marks the message after it, not inside it.
void TestWaiting::windowCommandsWaitForTheCall()
{
    m_form = makeForm();
    // BRD1 opens the message window. A QPointer is used so that `window` becomes null if the form
    // deletes that window.
    m_form->BRD1->trigger();
    QPointer<TFusenForm> window = m_form->MsgForm;
    QVERIFY(window);
    window->Grid1->setCurrentRow(1);
    // The MsgBoard call made while opening the window is cleared, so only MailList and the
    // window's command are expected.
    m_portal->clearCalls();
    bool sentInside = true;
    duringCall(
        1000, [&] { m_form->MCHK1->trigger(); },
        [&] {
            // The window's command, given while MailList is held.
            window->X2->trigger();
            sentInside = operations().contains(QStringLiteral("MsgDel"));
        });
    QVERIFY(!sentInside);
    // MsgDel comes only after the held MailList.
    QTRY_COMPARE_WITH_TIMEOUT(operations(), (QStringList{"MailList", "MsgDel"}), 10000);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

void TestWaiting::menuDuringStall()
{
    m_form = makeForm();
    qint64 shownMs = -1;
    bool visible = false;
    // A 20 ms timer while the portal holds the call: the loop keeps its pace.
    QTimer pace;
    // A blocked event loop would show up as a long gap between these 20 ms ticks.
    pace.setInterval(20);
    QElapsedTimer gapClock;
    qint64 longestGap = 0, last = 0;
    QObject::connect(&pace, &QTimer::timeout, [&] {
        // gapClock is started just before pace, so the first gap measured is about one interval
        // rather than the time since 0.
        longestGap = qMax(longestGap, gapClock.elapsed() - last);
        last = gapClock.elapsed();
    });
    duringCall(
        1500, [&] { m_form->MCHK1->trigger(); },
        [&] {
            gapClock.start();
            pace.start();
            QElapsedTimer menuClock;
            menuClock.start();
            m_form->PopupMenu1->popup(QPoint(20, 20));
            // On failure this returns from the lambda, so visible stays false and the check after
            // duringCall fails.
            QTRY_VERIFY_WITH_TIMEOUT(m_form->PopupMenu1->isVisible(), 200);
            shownMs = menuClock.elapsed();
            visible = true;
            QTest::qWait(600);
            m_form->PopupMenu1->hide();
            pace.stop();
        });
    QVERIFY(visible);
    QVERIFY2(shownMs < 200, qPrintable(QString::number(shownMs)));
    // Allows 25 missed 20 ms ticks at most; a loop blocked for the 1500 ms hold would go far
    // beyond this.
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
    qInfo("menu shown %lld ms into a held call; longest gap between 20 ms ticks %lld ms", shownMs, longestGap);
}

// A host that takes no connection (its queue is full, so the kernel drops the handshake):
// the probe before a poll waits out its time while the tray menu opens, and counts as a call.
void TestWaiting::menuDuringProbeOfSilentHost()
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Closes both sockets on every way out of the test, including an early return from a failed
    // QVERIFY.
    const auto closeBoth = qScopeGuard([&] {
        ::close(filler);
        ::close(listener);
    });
    // Zeroing the address leaves sin_port at 0, so bind takes any free loopback port; getsockname
    // then reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    QVERIFY(bind(listener, reinterpret_cast<sockaddr *>(&address), size) == 0);
    // With a backlog of 0, the filler's connection below takes the listener's only queue slot.
    QVERIFY(listen(listener, 0) == 0);
    QVERIFY(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) == 0);
    QVERIFY(::connect(filler, reinterpret_cast<sockaddr *>(&address), size) == 0);

    m_form = makeForm();
    // Points the form at the silent listener instead of the portal, so the portal should receive
    // no call at all.
    m_form->URLEdit->setText(QStringLiteral("http://127.0.0.1:%1/zelvo").arg(ntohs(address.sin_port)));
    constexpr int LimitMs = 800;
    m_form->setProbeTimeoutMs(LimitMs);
    bool underWay = false, visible = false;
    // Fires 100 ms into CheckServer's wait. This is well inside the 800 ms probe limit, so the
    // check and the menu both happen while the probe is waiting.
    QTimer::singleShot(100, m_form.get(), [&] {
        underWay = m_form->CallUnderWay();
        m_form->PopupMenu1->popup(QPoint(20, 20));
        QTRY_VERIFY_WITH_TIMEOUT(m_form->PopupMenu1->isVisible(), 200);
        visible = true;
        m_form->PopupMenu1->hide();
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!m_form->CheckServer(true));
    // The probe has to wait out its limit; 50 ms of slack covers timer granularity.
    QVERIFY(clock.elapsed() >= LimitMs - 50);
    QVERIFY(underWay);
    QVERIFY(visible);
    QVERIFY(!m_form->CallUnderWay());
    // The failed probe is reported through a single tray balloon, not through a message box.
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons[0].text, QStringLiteral("サーバに接続できません"));
    QVERIFY(m_portal->calls().isEmpty());
}

void TestWaiting::closeDuringStall_data()
{
    QTest::addColumn<bool>("sessionEnd"); // else the exit command
    QTest::addColumn<bool>("stillHeld");  // the portal holds the absence report too
    // Each way of closing, with the absence report either answered at once or held in turn.
    QTest::newRow("exit command") << false << false;
    QTest::newRow("end of session") << true << false;
    QTest::newRow("exit command, portal still holding") << false << true;
    QTest::newRow("end of session, portal still holding") << true << true;
}

void TestWaiting::closeDuringStall()
{
    QFETCH(bool, sessionEnd);
    QFETCH(bool, stillHeld);
    m_form = makeForm();
    // The ini is read before the close, so the close can be checked for rewriting it or leaving it
    // as it was.
    QFile ini(m_dir->filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray before = ini.readAll();
    ini.close();
    QSignalSpy closed(m_form.get(), &TMainForm::closed);
    QElapsedTimer clock;
    duringCall(
        30000, [&] { m_form->MCHK1->trigger(); },
        [&] {
            // Arms a hang for the next call as well, which is the NotLives absence report the
            // close sends.
            if (stillHeld) QVERIFY(m_portal->misbehave(QStringLiteral("hang"), 1, {{"ms", 30000}}));
            m_form->BRD1->trigger(); // queued, and dropped by the close
            clock.start();
            if (sessionEnd) {
                m_form->Guard([&] {
                    m_form->WMQueryEndSession();
                    m_form->WMEndSession();
                });
            } else {
                m_form->END1->trigger();
            }
        });
    // The held call ended at once; the close ran right after it, its report bounded.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    // This holds in both stillHeld cases, so even a held absence report does not keep the close
    // waiting.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    qInfo("closed %lld ms after the request", clock.elapsed());
    QVERIFY(m_form->IsClosed());
    QVERIFY(m_fake->boxes.calls.isEmpty()); // the cancelled call is no failure to report
    // BRD1's MsgBoard never reaches the portal, since the close drops it; NotLives is still sent
    // in both cases.
    QTRY_COMPARE_WITH_TIMEOUT(operations(), (QStringList{"MailList", "NotLives"}), 2000);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray after = ini.readAll();
    if (stillHeld) {
        // The portal was not told: the settings stay as they were, as at any close that
        // cannot report the absence.
        QCOMPARE(after, before);
    } else {
        QCOMPARE(m_portal->presence(QStringLiteral("taro"))["present"].toBool(), false);
        QVERIFY(after.contains("[AUTOCHK]")); // saved the normal way
    }
}

namespace {

// Counts a D-Bus signal.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int count = 0;
public slots:
    // Connected through the old SLOT() syntax in the last test, which needs a real slot on a
    // Q_OBJECT class.
    void hit() { ++count; }
};

// The labels of a dbusmenu layout's top-level items: (ia{sv}av).
QStringList MenuLabels(const QDBusArgument &layout)
{
    QStringList labels;
    int id = 0;
    QVariantMap properties;
    // Top level: the root item's id and properties, followed by an array of children, each wrapped
    // in a variant.
    layout.beginStructure();
    layout >> id >> properties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        // Each child is itself an (ia{sv}av) structure; only its id and properties are read, and
        // the label is taken from its properties.
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProperties;
        item.beginStructure();
        item >> childId >> childProperties;
        labels << childProperties.value(QStringLiteral("label")).toString();
    }
    layout.endArray();
    layout.endStructure();
    return labels;
}

} // namespace

void TestWaiting::trayMenuOnTheBusDuringStall()
{
    // The real program on an X server of its own, with a StatusNotifier host on a bus of our
    // own: the panel asks for the menu over D-Bus while the portal holds the login.
    QProcess xvfb;
    // With -displayfd 1, Xvfb picks a free display and writes its number to stdout, ending with a
    // newline.
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("800x600x24"),
                                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!xvfb.waitForStarted(5000)) QSKIP("no Xvfb");
    QByteArray display;
    // Reads until a newline arrives, or until Xvfb stays silent for 10 s.
    while (!display.contains('\n') && xvfb.waitForReadyRead(10000))
        display += xvfb.readAllStandardOutput();
    QVERIFY2(!display.trimmed().isEmpty(), "Xvfb told no display");
    const auto stopX = qScopeGuard([&] {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    });
    PrivateBus bus;
    QVERIFY(bus.start(QStringLiteral("waiting-bus")));
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    DBusMock host;
    // A mock StatusNotifierWatcher on the private bus, standing in for a panel's tray host.
    QVERIFY(host.start(bus, watcher, {watcher, QStringLiteral("/StatusNotifierWatcher"), watcher}));
    const QString mock = QStringLiteral("org.freedesktop.DBus.Mock");
    // The method takes one string and does nothing, but the mock records every call to it, so the
    // item's address can be read back below.
    bus.call(watcher, QStringLiteral("/StatusNotifierWatcher"), mock, QStringLiteral("AddMethod"),
             {watcher, QStringLiteral("RegisterStatusNotifierItem"), QStringLiteral("s"), QString(), QString()});
    // Reports a host as registered, so the agent finds a tray to put its item in.
    bus.call(watcher, QStringLiteral("/StatusNotifierWatcher"), mock, QStringLiteral("AddProperty"),
             {watcher, QStringLiteral("IsStatusNotifierHostRegistered"), QVariant::fromValue(QDBusVariant(true))});

    // Holds the agent's first call, the login, for 30 s, well past every check in this test.
    QVERIFY(m_portal->misbehave(QStringLiteral("hang"), 1, {{"ms", 30000}}));
    const QString exe = m_dir->filePath(QStringLiteral("ZelvoPop"));
    // Copies the agent next to the ZelvoPop.ini written just below, in the test's own directory.
    QVERIFY(QFile::copy(QStringLiteral(ZELVOPOP_EXE), exe));
    QFile ini(m_dir->filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // No password is written; with AUTOLOGIN=1 the agent starts its login on its own.
    ini.write("[SETTING]\r\nURL=" + m_portal->baseUrl().toUtf8() + "\r\nUSR=taro\r\nAUTOLOGIN=1\r\n");
    ini.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The agent runs on the Xvfb display through xcb, with the private bus as its session bus and
    // no platform theme.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    env.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
    QProcess agent;
    agent.setProcessEnvironment(env);
    agent.start(exe, {});
    QVERIFY(agent.waitForStarted());
    // Kills the agent if it is still running, for example when a check fails before the SIGTERM.
    const auto stopAgent = qScopeGuard([&] {
        if (agent.state() == QProcess::NotRunning) return;
        agent.kill();
        agent.waitForFinished(5000);
    });

    // The tray item's address as the item gave it to the host, once the login is out.
    QString item;
    const bool registered = QTest::qWaitFor(
        [&] {
            // Each recorded call is a (timestamp, arguments) pair; the item's address is the first
            // argument of the last call.
            const QDBusMessage calls = bus.call(watcher, QStringLiteral("/StatusNotifierWatcher"), mock,
                                                QStringLiteral("GetMethodCalls"),
                                                {QStringLiteral("RegisterStatusNotifierItem")});
            const QDBusArgument list = calls.arguments().value(0).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                quint64 stamp = 0;
                QVariantList args;
                list.beginStructure();
                list >> stamp >> args;
                list.endStructure();
                if (!args.isEmpty()) item = args.first().toString();
            }
            list.endArray();
            // Waits for both the tray registration and the Login call, so everything after this
            // happens while the login is held.
            return !item.isEmpty() && operations().contains(QStringLiteral("Login"));
        },
        20000);
    QVERIFY(registered);
    // The busy picture goes on changing at its own pace: a frame every 200 ms.
    SignalCounter frames;
    QVERIFY(bus.connection().connect(item, QStringLiteral("/StatusNotifierItem"),
                                     QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("NewIcon"),
                                     &frames, SLOT(hit())));
    QTest::qWait(1000);
    qInfo("%d new tray pictures in 1 s while the portal holds the login", frames.count);
    // At one frame every 200 ms, about 5 frames fit in the 1 s wait; 3 leaves slack for timing.
    QVERIFY2(frames.count >= 3, qPrintable(QString::number(frames.count)));
    // The item's Menu property gives the object path of its dbusmenu.
    const QDBusMessage menuPath =
        bus.call(item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
    QCOMPARE(menuPath.type(), QDBusMessage::ReplyMessage);
    const QString path = menuPath.arguments().value(0).value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    QVERIFY(!path.isEmpty());

    const QString dbusmenu = QStringLiteral("com.canonical.dbusmenu");
    QElapsedTimer clock;
    clock.start();
    const QDBusMessage shown = bus.call(item, path, dbusmenu, QStringLiteral("AboutToShow"), {0});
    // Parent id 0 is the root and depth -1 asks for the whole tree with all properties; the reply
    // is the revision followed by the layout, which is why argument 1 is parsed.
    const QDBusMessage layout = bus.call(item, path, dbusmenu, QStringLiteral("GetLayout"),
                                         {0, -1, QStringList()});
    const qint64 answeredMs = clock.elapsed();
    qInfo("AboutToShow and GetLayout answered in %lld ms while the portal holds the login", answeredMs);
    QCOMPARE(shown.type(), QDBusMessage::ReplyMessage);
    QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);
    // A panel that asks for the menu during the held login gets its answer at once.
    QVERIFY2(answeredMs < 200, qPrintable(QString::number(answeredMs)));
    const QStringList labels = MenuLabels(layout.arguments().value(1).value<QDBusArgument>());
    QVERIFY2(labels.contains(QStringLiteral("終了(_X)")), qPrintable(labels.join(QLatin1Char('|'))));
    // Still only the login: the held call has not ended, and the menu did not send anything to the
    // portal.
    QCOMPARE(operations(), QStringList{QStringLiteral("Login")}); // still held

    ::kill(pid_t(agent.processId()), SIGTERM);
    QVERIFY(agent.waitForFinished(5000));
    QCOMPARE(agent.exitCode(), 0);
}

QTEST_MAIN(TestWaiting)
#include "tst_waiting.moc"
