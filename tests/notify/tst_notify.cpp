// Balloons through the desktop's notification service, played by python3-dbusmock on a
// private session bus: the order in which the agent chooses where a balloon goes, what the
// notifications carry, their buttons, and the desktop's do-not-disturb.
#include "Fakes.h"
#include "PrivateBus.h"

#include "agent/TMainForm.h"
#include "notify/Balloonhelp.h"
#include "notify/FusenUnit1.h"
#include "platform/DesktopNotifications.h"
#include "platform/DoNotDisturb.h"

#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

// GIO names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

// Well-known name, object path and interface of the desktop notification service that the mock
// serves.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kIface = QStringLiteral("org.freedesktop.Notifications");
// The control interface of the mock itself, used for AddMethod, AddProperty, GetCalls, ClearCalls,
// EmitSignal and the added ResetIds.
const QString kMockIface = QStringLiteral("org.freedesktop.DBus.Mock");
// The template's own answers, restored before every test.
const QString kNotifyCode = QStringLiteral("if args[1]:\n    ret = args[1]\nelse:\n"
                                           "    ret = self.next_id\n    self.next_id += 1\n");
// Space-separated capabilities: body-markup makes the client escape the body, and actions lets it
// send buttons. setCapabilities turns this string into the mock's GetCapabilities answer.
const QString kDefaultCaps = QStringLiteral("body body-markup actions");

// One method call as recorded by the mock and unpacked by calls(): the method name and its
// arguments in order.
struct MockCall {
    QString method;
    QVariantList args;
};

// Counts a signal of the notification service as the test's own connection hears it.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    // Raised by the slots below. Once one of these counts reaches a given value, the signal has
    // been delivered on this process's connection, and the tests then process events once more
    // before checking the form.
    int actions = 0, closes = 0;
public slots:
    void onAction(uint, const QString &) { ++actions; }
    void onClosed(uint, uint) { ++closes; }
};

} // namespace

// One mock service on a private bus serves the whole run; init restores its answers and clears its
// record before every test, and each test gets a new client, fake platform and form.
class TestNotify : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void notifyArguments_data();
    void notifyArguments();
    void bodyText_data();
    void bodyText();
    void replacesPrevious();
    void hideCloses_data();
    void hideCloses();
    void click_data();
    void click();
    void closedBalloonIsForgotten_data();
    void closedBalloonIsForgotten();
    void choiceOrder_data();
    void choiceOrder();
    void refusedCallFallsBackQuietly();
    void refusedCallWithoutTrayMessagesUsesOwnWindow();
    void vanishedServiceFallsBackQuietly();

    void hints_data();
    void hints();
    void openButton_data();
    void openButton();
    void answers_data();
    void answers();
    void anyKeyComesBack();
    void openDuringWavAlarm();
    void doNotDisturbSilencesAlarm_data();
    void doNotDisturbSilencesAlarm();
    void doNotDisturbStopsSoundingAlarm_data();
    void doNotDisturbStopsSoundingAlarm();
    void inhibitedFollowsService();
    void gnomeBannersFollowSettings();
    void gnomeDesktopLoadsBanners_data();
    void gnomeDesktopLoadsBanners();

private:
    // Starts the mock with the notification template and adds the Inhibited property; true only if
    // both succeed.
    bool startMock();
    void setInhibited(bool on);
    // Present, logged in, mail and board messages stored, the pattern alarm on.
    void makeAlarmReady();
    QVariantMap hintsOf(const MockCall &call);
    // Calls a method on the mock's control interface and returns the reply, so callers can tell an
    // error reply from a normal one.
    QDBusMessage mock(const QString &method, const QVariantList &args = {});
    // The recorded calls of one method name, in the order the mock received them.
    QList<MockCall> calls(const QString &method);
    void emitSignal(const QString &name, const QString &signature, const QVariantList &args);
    void setCapabilities(const QString &caps);
    void waitIdle();
    // A main form over fresh settings whose notifier and desktop state are the ones given here.
    std::unique_ptr<TMainForm> makeForm(Notifier *notifier, const QByteArray &moreSettings = {},
                                        DesktopState *desktop = nullptr);

    // m_bus hosts the mock; m_emptyBus has no notification service at all and stands for a desktop
    // without one.
    PrivateBus m_bus, m_emptyBus;
    // Kept for the whole run because GSETTINGS_SCHEMA_DIR points into it.
    QTemporaryDir m_schemaDir;
    DBusMock m_mock;
    // Per-test objects. The form receives a raw pointer to the client through Platform, so cleanup
    // destroys the form before the client.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<DesktopNotifications> m_client;
    std::unique_ptr<TMainForm> m_form;
};

// Compiles a one-key schema into a private directory and points GSettings at it with the in-memory
// backend, then starts both buses and the mock. The environment must be set before any GSettings
// object is created in this process.
void TestNotify::initTestCase()
{
    // GNOME's notification settings as a schema of our own, kept in memory: the desktop's
    // real settings are neither read nor touched.
    QFile schema(m_schemaDir.filePath(QStringLiteral("org.gnome.desktop.notifications.gschema.xml")));
    QVERIFY(schema.open(QIODevice::WriteOnly));
    schema.write("<schemalist><schema id='org.gnome.desktop.notifications' "
                 "path='/org/gnome/desktop/notifications/'><key name='show-banners' type='b'>"
                 "<default>true</default></key></schema></schemalist>");
    schema.close();
    // glib-compile-schemas writes the compiled schema file into the same directory; any exit code
    // other than 0 fails the whole run.
    QCOMPARE(QProcess::execute(QStringLiteral("glib-compile-schemas"), {m_schemaDir.path()}), 0);
    qputenv("GSETTINGS_SCHEMA_DIR", m_schemaDir.path().toLocal8Bit());
    qputenv("GSETTINGS_BACKEND", "memory");

    QVERIFY(m_bus.start(QStringLiteral("notify-bus")));
    QVERIFY(m_emptyBus.start(QStringLiteral("empty-bus")));
    QVERIFY(startMock());
}

bool TestNotify::startMock()
{
    // python-dbusmock's notification_daemon template supplies Notify, CloseNotification and
    // GetCapabilities.
    if (!m_mock.start(m_bus, kService, {QStringLiteral("--template"), QStringLiteral("notification_daemon")}))
        return false;
    // What KDE's service adds for its do-not-disturb.
    return mock(QStringLiteral("AddProperty"), {kIface, QStringLiteral("Inhibited"), false}).type() ==
           QDBusMessage::ReplyMessage;
}

// The value is wrapped in QDBusVariant because the third argument of Properties.Set has type v;
// the mock holds the new value from then on.
void TestNotify::setInhibited(bool on)
{
    m_bus.call(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
               {kIface, QStringLiteral("Inhibited"), QVariant::fromValue(QDBusVariant(on))});
}

void TestNotify::init()
{
    // Some tests stop the mock to simulate the service going away, so the next test starts it
    // again.
    if (!m_mock.isRunning())
        QVERIFY(startMock());
    // Ids count from 1 again and the service answers as the template does.
    mock(QStringLiteral("AddMethod"), {kIface, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"),
                                       QStringLiteral("u"), kNotifyCode});
    // ResetIds is added in every test because a restarted mock loses the methods added to it.
    mock(QStringLiteral("AddMethod"),
         {kMockIface, QStringLiteral("ResetIds"), QString(), QString(), QStringLiteral("self.next_id = 1")});
    // next_id goes back to 1. With the Notify body installed just above, a call whose replaces id
    // is 0 gets the next id and advances it, while a call naming an id gets that id back: the
    // first balloon is 1, and a replacement of it is 1 again.
    mock(QStringLiteral("ResetIds"));
    // bodyText and openButton change the capabilities, so the default list is restored.
    setCapabilities(kDefaultCaps);
    setInhibited(false);
    // The record is cleared last, so GetCalls shows only the calls this test causes.
    mock(QStringLiteral("ClearCalls"));
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    m_client = std::make_unique<DesktopNotifications>(m_bus.connection());
}

void TestNotify::cleanup()
{
    m_form.reset();
    m_client.reset();
    m_fake.reset();
}

void TestNotify::cleanupTestCase()
{
    m_mock.stop();
}

QDBusMessage TestNotify::mock(const QString &method, const QVariantList &args)
{
    return m_bus.call(kService, kPath, kMockIface, method, args);
}

// GetCalls answers with an array of (timestamp, method, arguments) structures. An error reply has
// no arguments and yields an empty list.
QList<MockCall> TestNotify::calls(const QString &method)
{
    QList<MockCall> out;
    const QDBusMessage reply = mock(QStringLiteral("GetCalls"));
    if (reply.arguments().isEmpty())
        return out;
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        MockCall call;
        // The timestamp is read only to get past it.
        qulonglong stamp = 0;
        arg.beginStructure();
        arg >> stamp >> call.method;
        arg.beginArray();
        while (!arg.atEnd()) {
            // Each argument arrives as a variant. Nested values such as the a{sv} hints stay a
            // QDBusArgument inside the QVariant, which hintsOf unpacks.
            QDBusVariant v;
            arg >> v;
            call.args << v.variant();
        }
        arg.endArray();
        arg.endStructure();
        if (call.method == method)
            out << call;
    }
    arg.endArray();
    return out;
}

// The mock emits the named signal from the service's own object and interface. For example,
// ActionInvoked with "us" and {1u, "default"} is a body click on balloon 1.
void TestNotify::emitSignal(const QString &name, const QString &signature, const QVariantList &args)
{
    mock(QStringLiteral("EmitSignal"), {kIface, name, signature, QVariant::fromValue(args)});
}

// Replaces GetCapabilities with Python code that returns the list. For example, "body actions"
// becomes ret = ['body', 'actions', ], and the trailing comma is valid Python. Names are quoted as
// given, so they must not contain an apostrophe.
void TestNotify::setCapabilities(const QString &caps)
{
    QString list;
    for (const QString &c : caps.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        list += QStringLiteral("'%1', ").arg(c);
    mock(QStringLiteral("AddMethod"), {kIface, QStringLiteral("GetCapabilities"), QString(),
                                       QStringLiteral("as"), QStringLiteral("ret = [%1]").arg(list)});
}

// QTRY keeps running the event loop, so D-Bus replies are delivered while it waits up to 10
// seconds for the client to have no call outstanding.
void TestNotify::waitIdle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->isBusy(), 10000);
}

// Writes the settings afresh for every form: the base [SETTING] section plus moreSettings, which
// must already be complete CRLF-ended lines.
std::unique_ptr<TMainForm> TestNotify::makeForm(Notifier *notifier, const QByteArray &moreSettings,
                                                DesktopState *desktop)
{
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write("[SETTING]\r\nURL=http://127.0.0.1:9/zelvo\r\nUSR=taro\r\nAUTOLOGIN=0\r\n" + moreSettings);
    f.close();
    Platform platform = m_fake->platform();
    // These replace whatever the fake set; a null desktop leaves the form with no do-not-disturb
    // source.
    platform.notifier = notifier;
    platform.desktop = desktop;
    auto form = std::make_unique<TMainForm>(platform, ini);
    // Cleared after construction, so anything the tray recorded while the form was starting is not
    // counted by the test.
    m_fake->tray.balloons.clear();
    m_fake->tray.hides = 0;
    return form;
}

// Balloon kind mapped to the icon name the client sends; kind 0 sends an empty icon.
void TestNotify::notifyArguments_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("icon");
    QTest::newRow("none") << 0 << QString();
    QTest::newRow("information") << 1 << QStringLiteral("dialog-information");
    QTest::newRow("warning") << 2 << QStringLiteral("dialog-warning");
    QTest::newRow("error") << 3 << QStringLiteral("dialog-error");
}

void TestNotify::notifyArguments()
{
    QFETCH(int, kind);
    QFETCH(QString, icon);
    m_form = makeForm(m_client.get());
    // A timeout of 30 seconds goes out as 30000 milliseconds in the expire_timeout argument.
    m_form->ShowBalloon(kAppTitle, QStringLiteral("メッセージがあります"), kind, 30);
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 1);
    const QVariantList a = notifies.first().args;
    // The protocol's eight Notify arguments: application name, replaces id, icon, summary, body,
    // actions, hints, timeout.
    QCOMPARE(a.size(), 8);
    QCOMPARE(a[0].toString(), QStringLiteral("ZelvoPop"));
    QCOMPARE(a[1].toUInt(), 0u);
    QCOMPARE(a[2].toString(), icon);
    QCOMPARE(a[3].toString(), kAppTitle);
    QCOMPARE(a[4].toString(), QStringLiteral("メッセージがあります"));
    // With no button asked for, the actions list is one key and label pair, the default body
    // click.
    QCOMPARE(a[5].toStringList().value(0), QStringLiteral("default"));
    QCOMPARE(a[5].toStringList().size(), 2);
    QCOMPARE(a[7].toInt(), 30000);
    // The id from the mock's reply, 1 after ResetIds.
    QCOMPARE(m_client->currentId(), 1u);
    // The tray hands nothing to the same service behind our back.
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

// With body-markup the body is escaped, quotes included; without it the text goes as it is. The
// limit is applied to the raw text before escaping, so in both long rows "a&" is kept with 253 of
// the 300 repeated characters, and only the markup row turns '&' into "&amp;" afterwards.
void TestNotify::bodyText_data()
{
    QTest::addColumn<QString>("caps");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("body");
    const QString hostile = QStringLiteral("<b>R&D</b> \"会議\" 'x'");
    QTest::newRow("markup: escaped") << kDefaultCaps << hostile
                                     << QStringLiteral(
                                            "&lt;b&gt;R&amp;D&lt;/b&gt; &quot;会議&quot; &#39;x&#39;");
    QTest::newRow("plain: as it is") << QStringLiteral("body actions") << hostile << hostile;
    // The byte limit cuts first; escaping then lengthens what is left.
    const QString kana(300, QChar(0xFF71));
    QTest::newRow("markup after the byte limit") << kDefaultCaps << QStringLiteral("a&") + kana
                                                 << QStringLiteral("a&amp;") + QString(253, QChar(0xFF71));
    QTest::newRow("plain after the byte limit") << QStringLiteral("body") << QStringLiteral("a&") + kana
                                                << QStringLiteral("a&") + QString(253, QChar(0xFF71));
}

void TestNotify::bodyText()
{
    QFETCH(QString, caps);
    QFETCH(QString, text);
    QFETCH(QString, body);
    setCapabilities(caps);
    m_form = makeForm(m_client.get());
    // Markup in the title checks that the summary is left unescaped even when the service accepts
    // markup in the body.
    const QString title = QStringLiteral("<i>題&</i>");
    m_form->ShowBalloon(title, text, bitInfo, 10);
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 1);
    QCOMPARE(notifies.first().args[4].toString(), body);
    QCOMPARE(notifies.first().args[3].toString(), title); // the summary is never markup
}

// A balloon shown while an earlier one still waits for its reply replaces it before it is sent:
// "一" never goes out. "二" gets id 1 and "三" replaces it. The capabilities are asked for only once
// over all three.
void TestNotify::replacesPrevious()
{
    m_form = makeForm(m_client.get());
    // Two before any answer: only the newer one is worth sending.
    m_form->ShowBalloon(kAppTitle, QStringLiteral("一"), bitInfo, 10);
    m_form->ShowBalloon(kAppTitle, QStringLiteral("二"), bitWarning, 10);
    waitIdle();
    m_form->ShowBalloon(kAppTitle, QStringLiteral("三"), bitInfo, 30);
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 2);
    QCOMPARE(notifies[0].args[4].toString(), QStringLiteral("二"));
    QCOMPARE(notifies[0].args[1].toUInt(), 0u);
    QCOMPARE(notifies[1].args[4].toString(), QStringLiteral("三"));
    QCOMPARE(notifies[1].args[1].toUInt(), 1u);
    QCOMPARE(calls(QStringLiteral("GetCapabilities")).size(), 1);
}

void TestNotify::hideCloses_data()
{
    QTest::addColumn<bool>("idKnown");
    QTest::newRow("after the id came") << true;
    QTest::newRow("while the replacement is on its way") << false;
}

// HideBalloon closes id 1 whether or not the id has come back yet. When a replacement is still in
// flight, the close follows it, because a replacement of 1 returns 1. The client then forgets the
// id, and the tray is never asked to hide.
void TestNotify::hideCloses()
{
    QFETCH(bool, idKnown);
    m_form = makeForm(m_client.get());
    m_form->ShowBalloon(kAppTitle, QStringLiteral("一"), bitInfo, 10);
    waitIdle();
    if (!idKnown) {
        m_form->ShowBalloon(kAppTitle, QStringLiteral("二"), bitInfo, 10);
        // No event has been processed since the second ShowBalloon, so its reply has not arrived.
        QVERIFY(m_client->isBusy());
    }
    m_form->HideBalloon();
    waitIdle();
    // QTRY is needed because the close call may reach the mock after the client has already become
    // idle.
    QTRY_COMPARE_WITH_TIMEOUT(calls(QStringLiteral("CloseNotification")).size(), 1, 10000);
    QCOMPARE(calls(QStringLiteral("CloseNotification")).first().args[0].toUInt(), 1u);
    QCOMPARE(m_client->currentId(), 0u);
    // The next balloon is a new one, not a replacement of the withdrawn one.
    m_form->ShowBalloon(kAppTitle, QStringLiteral("三"), bitInfo, 10);
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.last().args[1].toUInt(), 0u);
    QCOMPARE(m_fake->tray.hides, 0);
}

// Only the "default" action on the balloon this client showed counts as a click; another key, or
// the same key on another id, does not.
void TestNotify::click_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("clicks");
    QTest::newRow("our balloon") << 1u << QStringLiteral("default") << 1;
    QTest::newRow("another action") << 1u << QStringLiteral("settings") << 0;
    QTest::newRow("another program's balloon") << 7u << QStringLiteral("default") << 0;
}

void TestNotify::click()
{
    QFETCH(uint, id);
    QFETCH(QString, action);
    QFETCH(int, clicks);
    m_form = makeForm(m_client.get());
    int heard = 0;
    // The tray icon's click callback is how the form is told of a balloon click, whichever way the
    // balloon was shown.
    m_form->CoolTrayIcon1->OnBalloonHintClick = [&heard] { ++heard; };
    SignalCounter counter;
    QVERIFY(m_bus.connection().connect(kService, kPath, kIface, QStringLiteral("ActionInvoked"), &counter,
                                       SLOT(onAction(uint, QString))));
    m_form->ShowBalloon(kAppTitle, QStringLiteral("メッセージがあります"), bitInfo, 10);
    waitIdle();
    emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, action});
    QTRY_COMPARE_WITH_TIMEOUT(counter.actions, 1, 10000);
    // One more round of events, so any receiver queued behind the counter has run before heard is
    // checked.
    QCoreApplication::processEvents();
    QCOMPARE(heard, clicks);
}

// A close signal for the current id makes the next balloon a new one (replaces 0); a close for
// another id leaves id 1 to be replaced. Reason 1 is the protocol's code for an expired
// notification.
void TestNotify::closedBalloonIsForgotten_data()
{
    QTest::addColumn<uint>("closedId");
    QTest::addColumn<uint>("replaces");
    QTest::newRow("ours expired") << 1u << 0u;
    QTest::newRow("another one closed") << 2u << 1u;
}

void TestNotify::closedBalloonIsForgotten()
{
    QFETCH(uint, closedId);
    QFETCH(uint, replaces);
    m_form = makeForm(m_client.get());
    SignalCounter counter;
    QVERIFY(m_bus.connection().connect(kService, kPath, kIface, QStringLiteral("NotificationClosed"),
                                       &counter, SLOT(onClosed(uint, uint))));
    m_form->ShowBalloon(kAppTitle, QStringLiteral("一"), bitInfo, 10);
    waitIdle();
    emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {closedId, 1u});
    QTRY_COMPARE_WITH_TIMEOUT(counter.closes, 1, 10000);
    QCoreApplication::processEvents();
    m_form->ShowBalloon(kAppTitle, QStringLiteral("二"), bitInfo, 10);
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 2);
    QCOMPARE(notifies[1].args[1].toUInt(), replaces);
}

// Where a balloon goes, in order of preference: the notification service, then tray messages, then
// the agent's own window.
void TestNotify::choiceOrder_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<bool>("trayMessages");
    QTest::addColumn<QString>("shownBy");
    QTest::newRow("service and tray") << true << true << QStringLiteral("service");
    QTest::newRow("service, no tray messages") << true << false << QStringLiteral("service");
    QTest::newRow("no service") << false << true << QStringLiteral("tray");
    QTest::newRow("neither") << false << false << QStringLiteral("window");
}

void TestNotify::choiceOrder()
{
    QFETCH(bool, service);
    QFETCH(bool, trayMessages);
    QFETCH(QString, shownBy);
    // The client on the empty bus finds no service, which isAvailable checks just below.
    if (!service)
        m_client = std::make_unique<DesktopNotifications>(m_emptyBus.connection());
    QCOMPARE(m_client->isAvailable(), service);
    // The fake tray reports whether it can show messages at all.
    m_fake->tray.messages = trayMessages;
    m_form = makeForm(m_client.get());
    m_form->ShowBalloon(kAppTitle, QStringLiteral("本文"), bitWarning, 10);
    waitIdle();
    QCOMPARE(calls(QStringLiteral("Notify")).size(), shownBy == QLatin1String("service") ? 1 : 0);
    QCOMPARE(m_fake->tray.balloons.size(), shownBy == QLatin1String("tray") ? 1 : 0);
    QCOMPARE(m_form->BalloonWindow != nullptr, shownBy == QLatin1String("window"));

    // HideBalloon withdraws the balloon through whichever of the three showed it, and the window
    // is destroyed. No message box is used on any path.
    m_form->HideBalloon();
    waitIdle();
    QTRY_COMPARE_WITH_TIMEOUT(calls(QStringLiteral("CloseNotification")).size(),
                              shownBy == QLatin1String("service") ? 1 : 0, 10000);
    QCOMPARE(m_fake->tray.hides, shownBy == QLatin1String("tray") ? 1 : 0);
    QVERIFY(!m_form->BalloonWindow);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

// A Notify that raises a D-Bus error makes the client give up on the service. The refused balloon
// is shown by the tray, and the next one goes straight to the tray with no further Notify call,
// with no wait needed.
void TestNotify::refusedCallFallsBackQuietly()
{
    mock(QStringLiteral("AddMethod"),
         {kIface, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"), QStringLiteral("u"),
          QStringLiteral("raise dbus.exceptions.DBusException('refused', name='org.example.Refused')")});
    m_form = makeForm(m_client.get());
    m_form->ShowBalloon(kAppTitle, QStringLiteral("一"), bitInfo, 10);
    waitIdle();
    // The refused balloon still reaches the user, and later ones go to the tray at once.
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons.first().text, QStringLiteral("一"));
    m_form->ShowBalloon(kAppTitle, QStringLiteral("二"), bitInfo, 10);
    QCOMPARE(m_fake->tray.balloons.size(), 2);
    QCOMPARE(calls(QStringLiteral("Notify")).size(), 1);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

// Once the service has refused and the tray cannot show messages, the agent's own balloon window
// is left.
void TestNotify::refusedCallWithoutTrayMessagesUsesOwnWindow()
{
    mock(QStringLiteral("AddMethod"),
         {kIface, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"), QStringLiteral("u"),
          QStringLiteral("raise dbus.exceptions.DBusException('refused', name='org.example.Refused')")});
    m_form = makeForm(m_client.get());
    // Set after makeForm; the fake's flag counts when a balloon is shown.
    m_fake->tray.messages = false;
    m_form->ShowBalloon(kAppTitle, QStringLiteral("一"), bitInfo, 10);
    waitIdle();
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(m_form->BalloonWindow);
    QVERIFY(m_form->BalloonWindow->isVisible());
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

// After the mock stops, the client learns that the service has gone. HideBalloon must cope with
// the id it still holds, and the next balloon is shown by the tray at once.
void TestNotify::vanishedServiceFallsBackQuietly()
{
    m_form = makeForm(m_client.get());
    m_form->ShowBalloon(kAppTitle, QStringLiteral("一"), bitInfo, 10);
    waitIdle();
    QCOMPARE(m_client->currentId(), 1u);
    QVERIFY(m_mock.stop(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->isAvailable(), 10000);
    m_form->HideBalloon();
    m_form->ShowBalloon(kAppTitle, QStringLiteral("二"), bitInfo, 10);
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons.first().text, QStringLiteral("二"));
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

// Argument 6 is the a{sv} hints. value() yields an invalid QVariant if the call had fewer
// arguments, and the cast then gives an empty map.
QVariantMap TestNotify::hintsOf(const MockCall &call)
{
    return qdbus_cast<QVariantMap>(call.args.value(6));
}

void TestNotify::makeAlarmReady()
{
    m_form->UserInfo.UniqID = 5;
    m_form->ShowPresence(true);
    TMailHeader mail;
    mail.ID = QStringLiteral("m1");
    mail.RecvTime = 46371.5;
    mail.From = QStringLiteral("花子");
    mail.Subject = QStringLiteral("会議の件");
    m_form->MailList = {mail};
    TMsgComment message;
    message.ID = 42;
    message.AddTime = 46371.4;
    message.From = QStringLiteral("総務部");
    message.Subject = QStringLiteral("お知らせ");
    m_form->MessageList = {message};
    // Sound on with the pattern chosen; tests that want a WAV file switch FileSound after this
    // call.
    m_form->SoundEnabler->setChecked(true);
    m_form->PatternSound->setChecked(true);
}

// The announcement of new items is sent with normal urgency and category email.arrived, and an
// error with critical urgency and network.error. Warnings and information carry no category hint
// at all.
void TestNotify::hints_data()
{
    QTest::addColumn<bool>("announce");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("urgency");
    QTest::addColumn<QString>("category");
    // urgency: 1 normal, 2 critical
    QTest::newRow("new items") << true << int(bitInfo) << 1 << QStringLiteral("email.arrived");
    QTest::newRow("error") << false << int(bitError) << 2 << QStringLiteral("network.error");
    QTest::newRow("warning") << false << int(bitWarning) << 1 << QString();
    QTest::newRow("information") << false << int(bitInfo) << 1 << QString();
}

void TestNotify::hints()
{
    QFETCH(bool, announce);
    QFETCH(int, kind);
    QFETCH(int, urgency);
    QFETCH(QString, category);
    m_form = makeForm(m_client.get());
    if (announce)
        m_form->AnnounceNewItems();
    else
        m_form->ShowBalloon(kAppTitle, QStringLiteral("本文"), kind, 10);
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 1);
    QCOMPARE(notifies.first().args[2].toString(), DesktopNotifications::iconName(kind));
    const QVariantMap hints = hintsOf(notifies.first());
    // Every Notify names the same desktop entry, whatever the kind.
    QCOMPARE(hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("jp.zelvo.ZelvoPop"));
    // The protocol wants the urgency as a byte.
    QCOMPARE(hints.value(QStringLiteral("urgency")).metaType(), QMetaType::fromType<uchar>());
    QCOMPARE(int(hints.value(QStringLiteral("urgency")).value<uchar>()), urgency);
    QCOMPARE(hints.contains(QStringLiteral("category")), !category.isEmpty());
    QCOMPARE(hints.value(QStringLiteral("category")).toString(), category);
}

// The 開く button is sent only when the service lists "actions" and the setting does not switch it
// off; with no [DESKTOP] section it counts as on.
void TestNotify::openButton_data()
{
    QTest::addColumn<QString>("caps");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("button");
    QTest::newRow("service with buttons") << kDefaultCaps << QByteArray() << true;
    QTest::newRow("switched on") << kDefaultCaps << QByteArray("[DESKTOP]\r\nACTIONS=1\r\n") << true;
    QTest::newRow("service without buttons") << QStringLiteral("body body-markup") << QByteArray() << false;
    QTest::newRow("switched off") << kDefaultCaps << QByteArray("[DESKTOP]\r\nACTIONS=0\r\n") << false;
}

void TestNotify::openButton()
{
    QFETCH(QString, caps);
    QFETCH(QByteArray, settings);
    QFETCH(bool, button);
    setCapabilities(caps);
    m_form = makeForm(m_client.get(), settings);
    m_form->AnnounceNewItems();
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 1);
    QCOMPARE(notifies.first().args[4].toString(), QStringLiteral("メッセージがあります"));
    // Pairs of key and label; the body click comes first in every case.
    const QStringList actions = notifies.first().args[5].toStringList();
    QCOMPARE(actions.size(), button ? 4 : 2);
    QCOMPARE(actions[0], QStringLiteral("default"));
    if (button) {
        // The button's key is anything other than "default", so a press cannot be taken for a body
        // click.
        QVERIFY(actions[2] != QLatin1String("default"));
        QCOMPARE(actions[3], QStringLiteral("開く"));
    }
    // The tray's own balloon has no buttons and gets none.
    m_client = std::make_unique<DesktopNotifications>(m_emptyBus.connection());
    m_form = makeForm(m_client.get(), settings);
    m_form->AnnounceNewItems();
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons.first().text, QStringLiteral("メッセージがあります"));
}

// 開く on the current balloon opens the mail and board windows, stops the sound and ends the alarm
// icon. A body click only stops the sound. 開く with another program's id, or with a key from a
// balloon replaced since, changes nothing, and the sound goes on.
void TestNotify::answers_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("replacedFirst");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("alarmIcon");
    QTest::addColumn<bool>("sounding");
    QTest::newRow("開く") << QStringLiteral("button") << 1u << false << true << false << false;
    QTest::newRow("body click") << QStringLiteral("default") << 1u << false << false << true << false;
    QTest::newRow("開く of another program's balloon") << QStringLiteral("button") << 7u << false << false
                                                       << true << true;
    QTest::newRow("開く of a balloon replaced since") << QStringLiteral("button") << 1u << true << false << true
                                                      << true;
}

void TestNotify::answers()
{
    QFETCH(QString, answer);
    QFETCH(uint, id);
    QFETCH(bool, replacedFirst);
    QFETCH(bool, windows);
    QFETCH(bool, alarmIcon);
    QFETCH(bool, sounding);
    m_form = makeForm(m_client.get());
    makeAlarmReady();
    SignalCounter counter;
    QVERIFY(m_bus.connection().connect(kService, kPath, kIface, QStringLiteral("ActionInvoked"), &counter,
                                       SLOT(onAction(uint, QString))));
    m_form->AnnounceNewItems();
    waitIdle();
    QVERIFY(m_form->InAlarmState());
    QVERIFY(m_form->SoundTimer->isEnabled());
    // Index 2 is the key of the first pair after the body click, the 開く button.
    const QString buttonKey = calls(QStringLiteral("Notify")).first().args[5].toStringList().value(2);
    QVERIFY(!buttonKey.isEmpty());
    if (replacedFirst) {
        // Same id, other content: the old button is gone with it.
        m_form->ShowBalloon(kAppTitle, QStringLiteral("在席中"), bitInfo, 10);
        waitIdle();
        QCOMPARE(calls(QStringLiteral("Notify")).last().args[1].toUInt(), 1u);
    }
    emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"),
               {id, answer == QLatin1String("button") ? buttonKey : answer});
    QTRY_COMPARE_WITH_TIMEOUT(counter.actions, 1, 10000);
    QCoreApplication::processEvents();

    QCOMPARE(!m_form->MailForm.isNull(), windows);
    QCOMPARE(!m_form->MsgForm.isNull(), windows);
    // makeAlarmReady stores no schedule item, so no schedule window can open.
    QVERIFY(m_form->SchedForm.isNull()); // nothing stored, no window
    if (windows) {
        QVERIFY(m_form->MailForm->isVisible());
        // Opening the windows puts the tray icon back on its normal images.
        QCOMPARE(m_form->CoolTrayIcon1->iconList(), &m_form->NormalImage);
    }
    QCOMPARE(m_form->InAlarmState(), alarmIcon);
    QCOMPARE(m_form->SoundTimer->isEnabled(), sounding);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

// Keys given by the caller, "default" included, reach the service renamed: all distinct and none
// equal to "default". A press still comes back as the caller's own key through actionInvoked, and
// never as clicked.
void TestNotify::anyKeyComesBack()
{
    // The keys another part of the agent uses for a notice of its own, and one that looks
    // like the body click.
    QSignalSpy keys(m_client.get(), &Notifier::actionInvoked);
    QSignalSpy clicks(m_client.get(), &Notifier::clicked);
    const QList<BalloonAction> buttons{{QStringLiteral("show-all"), QStringLiteral("取得済み情報")},
                                       {QStringLiteral("settings"), QStringLiteral("設定")},
                                       {QStringLiteral("default"), QStringLiteral("既定")}};
    m_client->showWithActions(kAppTitle, QStringLiteral("通知領域がありません"), bitWarning, 30, buttons);
    waitIdle();
    const QStringList actions = calls(QStringLiteral("Notify")).first().args[5].toStringList();
    // Four pairs: the body click plus the three buttons.
    QCOMPARE(actions.size(), 8);
    QCOMPARE(actions[0], QStringLiteral("default"));
    QStringList sentKeys;
    for (int i = 2; i < actions.size(); i += 2)
        sentKeys << actions[i];
    QCOMPARE(QStringList({actions[3], actions[5], actions[7]}),
             QStringList({QStringLiteral("取得済み情報"), QStringLiteral("設定"), QStringLiteral("既定")}));
    // removeDuplicates returns how many entries it removed, so 0 means every key sent was
    // distinct.
    QCOMPARE(sentKeys.removeDuplicates(), 0);
    QVERIFY(!sentKeys.contains(QStringLiteral("default")));
    // Pressed in the order the buttons were given, on balloon 1, the one just shown.
    for (const QString &key : sentKeys)
        emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {1u, key});
    QTRY_COMPARE_WITH_TIMEOUT(keys.size(), 3, 10000);
    QCOMPARE(keys[0].first().toString(), QStringLiteral("show-all"));
    QCOMPARE(keys[1].first().toString(), QStringLiteral("settings"));
    QCOMPARE(keys[2].first().toString(), QStringLiteral("default"));
    QCOMPARE(clicks.size(), 0);
}

// 開く pressed while the WAV alarm plays inside a poll. The fake clock's hook is called whenever the
// alarm waits for events; here it waits for the Notify reply, presses the button once and lets the
// press be handled. Opening the windows is put off until PollInProgress is cleared.
void TestNotify::openDuringWavAlarm()
{
    m_form = makeForm(m_client.get());
    makeAlarmReady();
    m_form->FileSound->setChecked(true);
    m_form->SoundFileName->setText(QStringLiteral("/usr/share/sounds/alarm.wav"));
    SignalCounter counter;
    QVERIFY(m_bus.connection().connect(kService, kPath, kIface, QStringLiteral("ActionInvoked"), &counter,
                                       SLOT(onAction(uint, QString))));
    // The user presses 開く while the announcing poll waits in the WAV alarm (5 seconds).
    // The fake clock's waits handle no events; this one does, as the real one would.
    const auto handleEventsUntil = [](const std::function<bool()> &done) {
        QElapsedTimer spent;
        spent.start();
        // Events are handled in 50-millisecond slices for at most 10 seconds.
        while (!done() && spent.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    bool pressed = false;
    m_fake->clock.onEventWait = [&] {
        handleEventsUntil([this] { return !m_client->isBusy(); });
        // Only the first wait presses; later waits just let events through.
        if (pressed)
            return;
        pressed = true;
        const QString key = calls(QStringLiteral("Notify")).first().args[5].toStringList().value(2);
        emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {1u, key});
        handleEventsUntil([&counter] { return counter.actions > 0; });
        QCoreApplication::processEvents();
    };
    m_form->PollInProgress = true;
    m_form->AnnounceNewItems();
    QVERIFY(pressed);
    // Stopped at the next look, a quarter second later, not after five seconds.
    QCOMPARE(m_fake->wav.plays.size(), 1);
    QVERIFY(m_fake->clock.eventWaits.size() <= 2);
    QVERIFY(!m_form->SoundTimer->isEnabled());
    // The lists count once the poll is over; then the windows open and the alarm ends.
    QVERIFY(m_form->MailForm.isNull());
    m_form->PollInProgress = false;
    QTRY_VERIFY_WITH_TIMEOUT(!m_form->MailForm.isNull(), 10000);
    QVERIFY(!m_form->MsgForm.isNull());
    QVERIFY(!m_form->InAlarmState());
    // The hook captures locals of this test, so it is cleared before they go out of scope.
    m_fake->clock.onEventWait = nullptr;
}

// By default the alarm follows the desktop's do-not-disturb; DND=0 in the [DESKTOP] section makes
// it sound regardless.
void TestNotify::doNotDisturbSilencesAlarm_data()
{
    QTest::addColumn<bool>("wav");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("pattern") << false << QByteArray() << true;
    QTest::newRow("WAV file") << true << QByteArray() << true;
    QTest::newRow("pattern, followed by choice") << false << QByteArray("[DESKTOP]\r\nDND=1\r\n") << true;
    QTest::newRow("pattern, not followed") << false << QByteArray("[DESKTOP]\r\nDND=0\r\n") << false;
    QTest::newRow("WAV file, not followed") << true << QByteArray("[DESKTOP]\r\nDND=0\r\n") << false;
}

void TestNotify::doNotDisturbSilencesAlarm()
{
    QFETCH(bool, wav);
    QFETCH(QByteArray, settings);
    QFETCH(bool, quiet);
    // Do-not-disturb read from the Inhibited property of the service on m_bus, with no GNOME
    // banner setting.
    DoNotDisturb dnd(m_bus.connection(), nullptr);
    const auto dropForm = qScopeGuard([this] { m_form.reset(); }); // before dnd goes
    setInhibited(true);
    QTRY_VERIFY_WITH_TIMEOUT(dnd.doNotDisturb(), 10000);
    m_form = makeForm(m_client.get(), settings, &dnd);
    makeAlarmReady();
    if (wav) {
        m_form->FileSound->setChecked(true);
        m_form->SoundFileName->setText(QStringLiteral("/usr/share/sounds/alarm.wav"));
    }
    m_form->AnnounceNewItems();
    // Six seconds on the fake clock is longer than the five-second WAV alarm, so a sound that was
    // going to start would have started.
    m_fake->clock.advance(6000);
    waitIdle();
    // The announcement goes out as ever, at its usual urgency, and the icon blinks.
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 1);
    QCOMPARE(int(hintsOf(notifies.first()).value(QStringLiteral("urgency")).value<uchar>()), 1);
    QVERIFY(m_form->InAlarmState());
    if (quiet) {
        QVERIFY(m_fake->wav.plays.isEmpty());
        // No alarm tick was counted, so the pattern never began.
        QCOMPARE(m_form->AlarmTicks, 0);
        // One round of events, so a tone that had been queued would show up in notes().
        QCoreApplication::processEvents();
        QVERIFY(m_fake->tones.notes().isEmpty());
    } else if (wav) {
        QCOMPARE(m_fake->wav.plays.size(), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!m_fake->tones.notes().isEmpty(), 10000);
    }
    // The remaining steps check only the silenced cases.
    if (!quiet)
        return;

    // Do not disturb ends: the next announcement sounds again.
    setInhibited(false);
    QTRY_VERIFY_WITH_TIMEOUT(!dnd.doNotDisturb(), 10000);
    m_form->AnnounceNewItems();
    m_fake->clock.advance(6000);
    if (wav)
        QCOMPARE(m_fake->wav.plays.size(), 1);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!m_fake->tones.notes().isEmpty(), 10000);
}

void TestNotify::doNotDisturbStopsSoundingAlarm_data()
{
    QTest::addColumn<bool>("wav");
    QTest::newRow("pattern") << false;
    QTest::newRow("WAV file") << true;
}

// Do-not-disturb that starts while the alarm is already sounding stops the sound but leaves the
// tray icon in its alarm state.
void TestNotify::doNotDisturbStopsSoundingAlarm()
{
    QFETCH(bool, wav);
    DoNotDisturb dnd(m_bus.connection(), nullptr);
    const auto dropForm = qScopeGuard([this] { m_form.reset(); }); // before dnd goes
    m_form = makeForm(m_client.get(), QByteArray(), &dnd);
    makeAlarmReady();
    // A ten-second alarm, so two seconds in, it is still sounding.
    m_form->SoundTimerSpin->setValue(10);
    // Do not disturb comes on two seconds into the alarm.
    const auto quietNow = [&] {
        setInhibited(true);
        QElapsedTimer spent;
        spent.start();
        while (!dnd.doNotDisturb() && spent.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    if (wav) {
        m_form->FileSound->setChecked(true);
        m_form->SoundFileName->setText(QStringLiteral("/usr/share/sounds/alarm.wav"));
        m_fake->clock.onEventWait = [&] {
            // The eighth wait comes after eight quarter-second waits, 8 × 250 = 2000 ms, which is
            // the stop time checked below.
            if (m_fake->clock.eventWaits.size() == 8) quietNow();
        };
        const QDateTime start = m_fake->clock.now();
        m_form->AnnounceNewItems();
        m_fake->clock.onEventWait = nullptr;
        QVERIFY(dnd.doNotDisturb());
        QCOMPARE(m_fake->wav.plays.size(), 1);
        QCOMPARE(m_fake->wav.stops.size(), 1);
        // Eight quarter seconds of the ten: the loop stopped at its next look.
        QCOMPARE(start.msecsTo(m_fake->wav.stops.first()), 2000);
    } else {
        m_form->AnnounceNewItems();
        m_fake->clock.advance(2000);
        // Two seconds gave two ticks, one per second.
        QCOMPARE(m_form->AlarmTicks, 2);
        quietNow();
        m_fake->clock.advance(1000);
        QVERIFY(!m_form->SoundTimer->isEnabled());
        // Another second passes with no tick, so the pattern stopped when do-not-disturb came on.
        QCOMPARE(m_form->AlarmTicks, 2);
    }
    QVERIFY(m_form->InAlarmState());
}

// The spy is attached after construction, yet three changes are counted, so the value already set
// reaches dnd after its constructor returns, as an on that the spy sees.
void TestNotify::inhibitedFollowsService()
{
    // Already on when the agent starts, then switched off and on again.
    setInhibited(true);
    DoNotDisturb dnd(m_bus.connection(), nullptr);
    QSignalSpy changes(&dnd, &DesktopState::doNotDisturbChanged);
    QTRY_VERIFY_WITH_TIMEOUT(dnd.doNotDisturb(), 10000);
    setInhibited(false);
    QTRY_VERIFY_WITH_TIMEOUT(!dnd.doNotDisturb(), 10000);
    setInhibited(true);
    QTRY_VERIFY_WITH_TIMEOUT(dnd.doNotDisturb(), 10000);
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes.last().first().toBool(), true);
    // The service goes away: its inhibition goes with it.
    QVERIFY(m_mock.stop(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!dnd.doNotDisturb(), 10000);
    // No service at all: never on.
    DoNotDisturb none(m_emptyBus.connection(), nullptr);
    // Gives the instance without a service a moment in which any reply would arrive; it stays off.
    QTest::qWait(50);
    QVERIFY(!none.doNotDisturb());
}

// On GNOME, do-not-disturb follows the show-banners key: false means quiet. The key lives in the
// in-memory backend set up in initTestCase, so both writes here stay within this process.
void TestNotify::gnomeBannersFollowSettings()
{
    auto banners = std::make_unique<GnomeBannerSetting>();
    QVERIFY(banners->available());
    // No notification service on this bus, so the banner setting is the only source.
    DoNotDisturb dnd(m_emptyBus.connection(), std::move(banners));
    QSignalSpy changes(&dnd, &DesktopState::doNotDisturbChanged);
    QVERIFY(!dnd.doNotDisturb());

    GSettings *desktop = g_settings_new("org.gnome.desktop.notifications");
    // GSettings objects are reference counted; the guard drops this reference at every exit from
    // the test.
    const auto unref = qScopeGuard([desktop] { g_object_unref(desktop); });
    g_settings_set_boolean(desktop, "show-banners", FALSE);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 1, 10000);
    QVERIFY(changes.first().first().toBool());
    QVERIFY(dnd.doNotDisturb());
    g_settings_set_boolean(desktop, "show-banners", TRUE);
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, 10000);
    QVERIFY(!changes.last().first().toBool());
    QVERIFY(!dnd.doNotDisturb());
}

// GNOME counts when it is an entry of its own, in any case, within the colon-separated desktop
// list, empty entries included; an entry that only starts with GNOME, as in GNOME-Flashback, does
// not count, and neither does an empty list.
void TestNotify::gnomeDesktopLoadsBanners_data()
{
    QTest::addColumn<QString>("desktops");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("GNOME") << "GNOME" << true;
    QTest::newRow("lower case") << "gnome" << true;
    QTest::newRow("Ubuntu's") << "ubuntu:GNOME" << true;
    QTest::newRow("GNOME Classic") << "GNOME-Classic:GNOME" << true;
    QTest::newRow("empty entries around") << ":GNOME:" << true;
    QTest::newRow("Flashback alone") << "GNOME-Flashback" << false;
    QTest::newRow("KDE") << "KDE" << false;
    QTest::newRow("Unity") << "Unity:Unity7:ubuntu" << false;
    QTest::newRow("Cinnamon") << "X-Cinnamon" << false;
    QTest::newRow("XFCE") << "XFCE" << false;
    QTest::newRow("unset") << "" << false;
}

void TestNotify::gnomeDesktopLoadsBanners()
{
    QFETCH(QString, desktops);
    QFETCH(bool, wanted);
    QCOMPARE(NamesGnomeDesktop(desktops), wanted);
    // The schema is installed for this test: on GNOME the switch is there, elsewhere none is made.
    const std::unique_ptr<BannerSetting> banners = CreateBannerSetting(desktops);
    QCOMPARE(banners != nullptr, wanted);
}

QTEST_MAIN(TestNotify)
#include "tst_notify.moc"
