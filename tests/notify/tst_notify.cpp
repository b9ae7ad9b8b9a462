// Balloons through the desktop's notification service, played by python3-dbusmock on a
// private session bus, and the order in which the agent chooses where a balloon goes.
#include "Fakes.h"
#include "PrivateBus.h"

#include "agent/TMainForm.h"
#include "notify/Balloonhelp.h"
#include "platform/DesktopNotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kIface = QStringLiteral("org.freedesktop.Notifications");
const QString kMockIface = QStringLiteral("org.freedesktop.DBus.Mock");
// The template's own answers, restored before every test.
const QString kNotifyCode = QStringLiteral("if args[1]:\n    ret = args[1]\nelse:\n"
                                           "    ret = self.next_id\n    self.next_id += 1\n");
const QString kDefaultCaps = QStringLiteral("body body-markup actions");

struct MockCall {
    QString method;
    QVariantList args;
};

// Counts a signal of the notification service as the test's own connection hears it.
class SignalCounter : public QObject {
    Q_OBJECT
public:
    int actions = 0, closes = 0;
public slots:
    void onAction(uint, const QString &) { ++actions; }
    void onClosed(uint, uint) { ++closes; }
};

} // namespace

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

private:
    bool startMock();
    QDBusMessage mock(const QString &method, const QVariantList &args = {});
    QList<MockCall> calls(const QString &method);
    void emitSignal(const QString &name, const QString &signature, const QVariantList &args);
    void setCapabilities(const QString &caps);
    void waitIdle();
    std::unique_ptr<TMainForm> makeForm(Notifier *notifier);

    PrivateBus m_bus, m_emptyBus;
    DBusMock m_mock;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<DesktopNotifications> m_client;
    std::unique_ptr<TMainForm> m_form;
};

void TestNotify::initTestCase()
{
    QVERIFY(m_bus.start(QStringLiteral("notify-bus")));
    QVERIFY(m_emptyBus.start(QStringLiteral("empty-bus")));
    QVERIFY(startMock());
}

bool TestNotify::startMock()
{
    return m_mock.start(m_bus, kService,
                        {QStringLiteral("--template"), QStringLiteral("notification_daemon")});
}

void TestNotify::init()
{
    if (!m_mock.isRunning())
        QVERIFY(startMock());
    // Ids count from 1 again and the service answers as the template does.
    mock(QStringLiteral("AddMethod"), {kIface, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"),
                                       QStringLiteral("u"), kNotifyCode});
    mock(QStringLiteral("AddMethod"),
         {kMockIface, QStringLiteral("ResetIds"), QString(), QString(), QStringLiteral("self.next_id = 1")});
    mock(QStringLiteral("ResetIds"));
    setCapabilities(kDefaultCaps);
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
        qulonglong stamp = 0;
        arg.beginStructure();
        arg >> stamp >> call.method;
        arg.beginArray();
        while (!arg.atEnd()) {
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

void TestNotify::emitSignal(const QString &name, const QString &signature, const QVariantList &args)
{
    mock(QStringLiteral("EmitSignal"), {kIface, name, signature, QVariant::fromValue(args)});
}

void TestNotify::setCapabilities(const QString &caps)
{
    QString list;
    for (const QString &c : caps.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        list += QStringLiteral("'%1', ").arg(c);
    mock(QStringLiteral("AddMethod"), {kIface, QStringLiteral("GetCapabilities"), QString(),
                                       QStringLiteral("as"), QStringLiteral("ret = [%1]").arg(list)});
}

void TestNotify::waitIdle()
{
    QTRY_VERIFY_WITH_TIMEOUT(!m_client->isBusy(), 10000);
}

std::unique_ptr<TMainForm> TestNotify::makeForm(Notifier *notifier)
{
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write("[SETTING]\r\nURL=http://127.0.0.1:9/zelvo\r\nUSR=taro\r\nAUTOLOGIN=0\r\n");
    f.close();
    Platform platform = m_fake->platform();
    platform.notifier = notifier;
    auto form = std::make_unique<TMainForm>(platform, ini);
    m_fake->tray.balloons.clear();
    m_fake->tray.hides = 0;
    return form;
}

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
    m_form->ShowBalloon(kAppTitle, QStringLiteral("メッセージがあります"), kind, 30);
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 1);
    const QVariantList a = notifies.first().args;
    QCOMPARE(a.size(), 8);
    QCOMPARE(a[0].toString(), QStringLiteral("ZelvoPop"));
    QCOMPARE(a[1].toUInt(), 0u);
    QCOMPARE(a[2].toString(), icon);
    QCOMPARE(a[3].toString(), kAppTitle);
    QCOMPARE(a[4].toString(), QStringLiteral("メッセージがあります"));
    QCOMPARE(a[5].toStringList().value(0), QStringLiteral("default"));
    QCOMPARE(a[5].toStringList().size(), 2);
    QCOMPARE(a[7].toInt(), 30000);
    QCOMPARE(m_client->currentId(), 1u);
    // The tray hands nothing to the same service behind our back.
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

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
    const QString title = QStringLiteral("<i>題&</i>");
    m_form->ShowBalloon(title, text, bitInfo, 10);
    waitIdle();
    const QList<MockCall> notifies = calls(QStringLiteral("Notify"));
    QCOMPARE(notifies.size(), 1);
    QCOMPARE(notifies.first().args[4].toString(), body);
    QCOMPARE(notifies.first().args[3].toString(), title); // the summary is never markup
}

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

void TestNotify::hideCloses()
{
    QFETCH(bool, idKnown);
    m_form = makeForm(m_client.get());
    m_form->ShowBalloon(kAppTitle, QStringLiteral("一"), bitInfo, 10);
    waitIdle();
    if (!idKnown) {
        m_form->ShowBalloon(kAppTitle, QStringLiteral("二"), bitInfo, 10);
        QVERIFY(m_client->isBusy());
    }
    m_form->HideBalloon();
    waitIdle();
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
    m_form->CoolTrayIcon1->OnBalloonHintClick = [&heard] { ++heard; };
    SignalCounter counter;
    QVERIFY(m_bus.connection().connect(kService, kPath, kIface, QStringLiteral("ActionInvoked"), &counter,
                                       SLOT(onAction(uint, QString))));
    m_form->ShowBalloon(kAppTitle, QStringLiteral("メッセージがあります"), bitInfo, 10);
    waitIdle();
    emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, action});
    QTRY_COMPARE_WITH_TIMEOUT(counter.actions, 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(heard, clicks);
}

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
    if (!service)
        m_client = std::make_unique<DesktopNotifications>(m_emptyBus.connection());
    QCOMPARE(m_client->isAvailable(), service);
    m_fake->tray.messages = trayMessages;
    m_form = makeForm(m_client.get());
    m_form->ShowBalloon(kAppTitle, QStringLiteral("本文"), bitWarning, 10);
    waitIdle();
    QCOMPARE(calls(QStringLiteral("Notify")).size(), shownBy == QLatin1String("service") ? 1 : 0);
    QCOMPARE(m_fake->tray.balloons.size(), shownBy == QLatin1String("tray") ? 1 : 0);
    QCOMPARE(m_form->BalloonWindow != nullptr, shownBy == QLatin1String("window"));

    m_form->HideBalloon();
    waitIdle();
    QTRY_COMPARE_WITH_TIMEOUT(calls(QStringLiteral("CloseNotification")).size(),
                              shownBy == QLatin1String("service") ? 1 : 0, 10000);
    QCOMPARE(m_fake->tray.hides, shownBy == QLatin1String("tray") ? 1 : 0);
    QVERIFY(!m_form->BalloonWindow);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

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

void TestNotify::refusedCallWithoutTrayMessagesUsesOwnWindow()
{
    mock(QStringLiteral("AddMethod"),
         {kIface, QStringLiteral("Notify"), QStringLiteral("susssasa{sv}i"), QStringLiteral("u"),
          QStringLiteral("raise dbus.exceptions.DBusException('refused', name='org.example.Refused')")});
    m_form = makeForm(m_client.get());
    m_fake->tray.messages = false;
    m_form->ShowBalloon(kAppTitle, QStringLiteral("一"), bitInfo, 10);
    waitIdle();
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(m_form->BalloonWindow);
    QVERIFY(m_form->BalloonWindow->isVisible());
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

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

QTEST_MAIN(TestNotify)
#include "tst_notify.moc"
