// Getting back online by itself: an automatic login that found no server, or a resume that
// woke without one, tried again against a portal that comes up later on the same port.
#include "Fakes.h"
#include "PortalSim.h"
#include "PrivateBus.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "platform/NetworkWatch.h"
#include "platform/PowerEvents.h"
#include "presence/dest.h"

#include <QAction>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Drives TMainForm against a simulated portal that can start after the form, using a fake clock,
// tray, message boxes and network watch, to check when a failed automatic login or a resume is
// tried again and when trying must stop. Each test writes a fresh ini and form through makeForm
// and starts the portal on the same loopback port with bringPortalUp. It then advances the fake
// clock or fires network or power news, and reads the portal's recorded operations and the fake
// tray and boxes. The last test instead checks the real network watch against a mocked
// NetworkManager on a private bus.
const QString kUnreachable = QStringLiteral("サーバに接続できません");
const QString kStatusPresent = QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ\n在席中");
// Milliseconds in a minute, the unit the fake clock advances in; for example 60LL * kMinute is
// 3,600,000, one hour.
constexpr int kMinute = 60 * 1000;

// A loopback port that nothing listens on now.
int FreePort()
{
    // The server is destroyed on return, which closes the port and leaves it free for the portal
    // later; 0 means listening failed, and init rejects that.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();
}

} // namespace

// Each slot is one scenario; init gives it its own port, temporary directory, fakes and power
// events, so no state carries from one test to the next.
class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downAtStartThenUp();
    void networkBackRetriesAtOnce();
    void networkWatchOnlyWhileRetrying();
    // Each _data slot feeds rows to the slot of the same name, which reads them with QFETCH and
    // runs once per row.
    void refusedLoginNotRetried_data();
    void refusedLoginNotRetried();
    void byHandStopsRetries_data();
    void byHandStopsRetries();
    void badUrlNotRetried();
    void autoLoginSwitchedOffStopsRetries();
    void resumeWithoutServer();
    void logoutStopsResumeRetry();
    void resumeWithServerRetriesLoginAtOnce();
    void networkManagerNews();

private:
    // Autologin as taro with the poll every 3 hours, so only direct polls happen here.
    void makeForm(const QString &password = QStringLiteral("pw"), const QString &url = QString());
    bool bringPortalUp(const QJsonObject &user = {});
    QStringList operations();
    int balloonsWith(const QString &text) const;

    // Chosen in init and used both in the ini URL and in the portal's --port, so a portal started
    // later lands where the form is already trying.
    int m_port = 0;
    std::unique_ptr<PortalSim> m_portal;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<FakeNetworkWatch> m_network;
    std::unique_ptr<PowerEvents> m_power;
    // Gets m_network and m_power by raw pointer through Platform in makeForm, so it has to be
    // destroyed before them.
    std::unique_ptr<TMainForm> m_form;
};

void TestReconnect::initTestCase()
{
    // Set once for the whole run, before any form is built or any password is encrypted.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
}

void TestReconnect::init()
{
    m_port = FreePort();
    QVERIFY(m_port > 0);
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    m_network = std::make_unique<FakeNetworkWatch>();
    // A QDBusConnection opened by an unconnected name is not connected, so in these tests resumes
    // come only from emitting powerBroadcast; the power events read the fake clock.
    m_power = std::make_unique<PowerEvents>(QDBusConnection(QStringLiteral("no-bus")), &m_fake->clock);
}

void TestReconnect::cleanup()
{
    // The form goes first because it holds m_power by raw pointer; m_network and m_fake are only
    // replaced by the next init.
    m_form.reset();
    m_portal.reset();
    m_power.reset();
}

void TestReconnect::makeForm(const QString &password, const QString &url)
{
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\nAUTOLOGIN=1\r\nAUTOCHK=1\r\n"
                           "[AUTOCHK]\r\nINTERVAL=180\r\n")
                .arg(url.isEmpty() ? QStringLiteral("http://127.0.0.1:%1/zelvo").arg(m_port) : url,
                     EncryptText(password))
                .toUtf8());
    f.close();
    Platform p = m_fake->platform();
    p.network = m_network.get();
    p.power = m_power.get();
    // With AUTOLOGIN=1 the login attempt happens during construction, which is why tests check
    // balloons and ReconnectPending right after makeForm.
    m_form = std::make_unique<TMainForm>(p, ini);
}

bool TestReconnect::bringPortalUp(const QJsonObject &user)
{
    PortalSim::Options options;
    options.extraArgs = {QStringLiteral("--port"), QString::number(m_port)};
    m_portal = std::make_unique<PortalSim>(options);
    // A failed start logs the simulator's error and returns false, and callers wrap the call in
    // QVERIFY.
    if (!m_portal->start()) {
        qWarning() << m_portal->errorString();
        return false;
    }
    QJsonObject taro{{"id", 7},
                     {"name", "taro"},
                     {"password", "pw"},
                     {"displayName", "山田 太郎"},
                     {"email", "taro@example.jp"},
                     {"contact", "内線 12"}};
    // Keys in user replace or add to taro's defaults, for example {present: false} or a
    // refuseCode, before the single user is seeded.
    for (auto it = user.begin(); it != user.end(); ++it)
        taro[it.key()] = it.value();
    return m_portal->seed(QJsonObject{{"users", QJsonArray{taro}}});
}

QStringList TestReconnect::operations()
{
    QStringList out;
    // With no portal running there are no calls to report.
    if (!m_portal) return out;
    for (const QJsonValue &v : m_portal->calls())
        out << v.toObject()["operation"].toString();
    return out;
}

int TestReconnect::balloonsWith(const QString &text) const
{
    int n = 0;
    for (const BalloonCall &b : m_fake->tray.balloons)
        n += b.text == text;
    return n;
}

void TestReconnect::downAtStartThenUp()
{
    makeForm();
    QCOMPARE(m_form->UserInfo.UniqID, -1);
    QCOMPARE(balloonsWith(kUnreachable), 1);
    QVERIFY(m_form->ReconnectPending());

    // An hour without a server: one balloon all the same, no boxes, still trying.
    m_fake->clock.advance(60LL * kMinute);
    // Only the first failure shows a balloon, and the retries during the hour stay silent.
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QVERIFY(m_form->ReconnectPending());
    QCOMPARE(m_form->UserInfo.UniqID, -1);

    QVERIFY(bringPortalUp());
    // One minute after the portal appears is enough for the pending retry to reach it.
    m_fake->clock.advance(kMinute);
    const QStringList ops = operations();
    QVERIFY2(ops.size() >= 3, qPrintable(ops.join(',')));
    // Login must come first and SetLives second; MailList may follow anywhere after them.
    QCOMPARE(ops.mid(0, 2), (QStringList{"Login", "SetLives"}));
    QVERIFY2(ops.contains("MailList"), qPrintable(ops.join(',')));
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    QCOMPARE(m_form->ZAI1->text(), kZaiPresentCaption);
    QCOMPARE(m_fake->tray.balloons.last().text, kStatusPresent);
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QVERIFY(!m_form->ReconnectPending());
    QVERIFY(m_portal->presence("taro")["present"].toBool());

    // Logged in: no further attempts.
    m_portal->clearCalls();
    // The recorded calls were cleared, so only attempts made after the login count here.
    m_fake->clock.advance(5LL * kMinute);
    QVERIFY(!operations().contains("Login"));
}

void TestReconnect::networkBackRetriesAtOnce()
{
    makeForm();
    QVERIFY(m_form->ReconnectPending());
    // News of a network that still has no server: quiet, still pending.
    m_network->goOnline();
    // Network news alone must not show another unreachable balloon.
    QCOMPARE(balloonsWith(kUnreachable), 1);
    QVERIFY(m_form->ReconnectPending());

    QVERIFY(bringPortalUp());
    // goOnline makes the attempt at once, with no clock advance, which is the behaviour under
    // test.
    m_network->goOnline(); // no time passes
    QCOMPARE(operations().mid(0, 2), (QStringList{"Login", "SetLives"}));
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    QVERIFY(!m_form->ReconnectPending());
}

void TestReconnect::networkWatchOnlyWhileRetrying()
{
    QVERIFY(bringPortalUp());
    makeForm();
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    // The form watches network news only while a retry is pending: none after a good login, one
    // after a failed start, and later retries add none.
    QCOMPARE(m_network->watches, 0);

    m_form.reset();
    m_portal.reset();
    makeForm();
    QCOMPARE(m_network->watches, 1);
    m_fake->clock.advance(10LL * kMinute);
    QCOMPARE(m_network->watches, 1);
}

void TestReconnect::refusedLoginNotRetried_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QJsonObject>("user");
    QTest::addColumn<QString>("box");
    // Two rows, a wrong password and a server refusal with its own code and text; each must end in
    // one box and no retry.
    QTest::newRow("wrong password") << "nope" << QJsonObject{}
                                    << QStringLiteral("ログインに失敗しました。(-2)\nパスワードが違います");
    QTest::newRow("refused") << "pw" << QJsonObject{{"refuseCode", -5}, {"refuseInfo", "利用停止中"}}
                             << QStringLiteral("ログインに失敗しました。(-5)\n利用停止中");
}

void TestReconnect::refusedLoginNotRetried()
{
    QFETCH(QString, password);
    QFETCH(QJsonObject, user);
    QFETCH(QString, box);
    // The form is made before the portal so the start fails and a retry is pending; that retry is
    // what reaches the refusing portal.
    makeForm(password);
    QVERIFY(bringPortalUp(user));
    m_fake->clock.advance(kMinute);
    QCOMPARE(operations(), QStringList{"Login"});
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text, box);
    QVERIFY(m_form->UserInfo.UniqID < 0);
    QVERIFY(!m_form->ReconnectPending());

    // Neither time nor network news may bring a second Login or a second box.
    m_fake->clock.advance(10LL * kMinute);
    m_network->goOnline();
    QCOMPARE(operations(), QStringList{"Login"});
    QCOMPARE(m_fake->boxes.calls.size(), 1);
}

void TestReconnect::byHandStopsRetries_data()
{
    QTest::addColumn<bool>("saveAndLogin");
    QTest::newRow("presence item") << false;
    QTest::newRow("save and log in") << true;
}

void TestReconnect::byHandStopsRetries()
{
    QFETCH(bool, saveAndLogin);
    makeForm();
    QVERIFY(m_form->ReconnectPending());
    // The user tries while the server is still away, and is told so.
    if (saveAndLogin)
        m_form->LoginButtonClick();
    else
        m_form->ZAI1Click();
    // The manual try shows a second unreachable balloon and ends the pending retry.
    QCOMPARE(balloonsWith(kUnreachable), 2);
    QVERIFY(!m_form->ReconnectPending());

    QVERIFY(bringPortalUp());
    m_fake->clock.advance(5LL * kMinute);
    m_network->goOnline();
    QVERIFY(operations().isEmpty());
    QCOMPARE(m_form->UserInfo.UniqID, -1);
}

void TestReconnect::badUrlNotRetried()
{
    // A URL ending in login.aspx is rejected at construction with a box captioned as a URL error,
    // and no retry is set up.
    makeForm(QStringLiteral("pw"), QStringLiteral("http://127.0.0.1:%1/zelvo/login.aspx").arg(m_port));
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("URLエラー"));
    QVERIFY(!m_form->ReconnectPending());
    m_fake->clock.advance(5LL * kMinute);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
}

void TestReconnect::autoLoginSwitchedOffStopsRetries()
{
    makeForm();
    QVERIFY(m_form->ReconnectPending());
    // Unchecking the checkbox must clear the pending retry, without any attempt reaching the
    // portal.
    m_form->AutoLogin->setChecked(false);
    QVERIFY(bringPortalUp());
    m_fake->clock.advance(2LL * kMinute);
    QVERIFY(operations().isEmpty());
    QVERIFY(!m_form->ReconnectPending());
}

void TestReconnect::resumeWithoutServer()
{
    QVERIFY(bringPortalUp({{"present", false}}));
    makeForm();
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    m_portal.reset(); // the laptop wakes in a network without the portal
    m_fake->tray.balloons.clear();
    emit m_power->powerBroadcast(PowerEvents::ApmResumeSuspend);
    // A resume with no server shows one unreachable balloon, sets tray icon index 11 and starts a
    // retry.
    QCOMPARE(balloonsWith(kUnreachable), 1);
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 11);
    QVERIFY(m_form->ReconnectPending());

    m_fake->clock.advance(30LL * kMinute);
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QVERIFY(m_fake->boxes.calls.isEmpty());

    // Still logged in on the server, but held absent since the suspend.
    QVERIFY(bringPortalUp({{"loggedIn", true}, {"present", false}}));
    m_fake->clock.advance(kMinute);
    const QStringList ops = operations();
    QVERIFY2(ops.size() >= 2, qPrintable(ops.join(',')));
    // The server still holds the session, so the retry sends SetLives first instead of a new
    // Login, and the icon returns to index 1.
    QCOMPARE(ops.first(), QStringLiteral("SetLives"));
    QVERIFY2(ops.contains("MailList"), qPrintable(ops.join(',')));
    QVERIFY(m_portal->presence("taro")["present"].toBool());
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 1);
    QCOMPARE(m_fake->tray.balloons.last().text, kStatusPresent);
    QVERIFY(!m_form->ReconnectPending());
}

void TestReconnect::logoutStopsResumeRetry()
{
    QVERIFY(bringPortalUp());
    makeForm();
    m_portal.reset();
    emit m_power->powerBroadcast(PowerEvents::ApmResumeSuspend);
    QVERIFY(m_form->ReconnectPending());

    // The server is back before the minute is up, and the user logs out.
    QVERIFY(bringPortalUp({{"loggedIn", true}}));
    // Replaces the dialog with one that answers logout at once, so ZAI1Click goes straight to the
    // logout path.
    m_form->ExecDestForm = [](TDestForm &) { return int(TDestForm::mrLogout); };
    m_form->ZAI1Click();
    QCOMPARE(operations(), QStringList{"NotLives"});
    // Logout sends only NotLives, leaves UniqID at -3 and ends the resume retry.
    QCOMPARE(m_form->UserInfo.UniqID, -3);
    QVERIFY(!m_form->ReconnectPending());
    m_fake->clock.advance(5LL * kMinute);
    m_network->goOnline();
    QCOMPARE(operations(), QStringList{"NotLives"});
}

void TestReconnect::resumeWithServerRetriesLoginAtOnce()
{
    makeForm();
    QVERIFY(m_form->ReconnectPending());
    QVERIFY(bringPortalUp());
    // Woken where the server answers: the login goes right after the resume's own probe.
    emit m_power->powerBroadcast(PowerEvents::ApmResumeSuspend);
    QCOMPARE(operations().mid(0, 2), (QStringList{"Login", "SetLives"}));
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    QCOMPARE(m_fake->tray.balloons.last().text, kStatusPresent);
    QVERIFY(!m_form->ReconnectPending());
}

// The desktop's watch against NetworkManager, played by python3-dbusmock on a bus of our own
// that stands in for the system bus.
void TestReconnect::networkManagerNews()
{
    // A private bus stands in for the system bus, so the mock needs no real NetworkManager.
    PrivateBus system;
    QVERIFY(system.start(QStringLiteral("nm-bus")));
    // Before anything in this process opens the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().toUtf8());

    const QString nm = QStringLiteral("org.freedesktop.NetworkManager");
    DBusMock mock;
    QVERIFY(mock.start(system, nm, {QStringLiteral("--template"), QStringLiteral("networkmanager")}));
    const QDBusConnection bus = QDBusConnection::systemBus();
    QVERIFY(bus.isConnected());
    QVERIFY(bus.interface()->isServiceRegistered(nm).value());
    // Calls the mock's SetGlobalConnectionState and blocks for up to 10 seconds; an error reply
    // fails through QVERIFY2 with its message.
    const auto setState = [&](uint state) {
        QDBusMessage call = QDBusMessage::createMethodCall(nm, QStringLiteral("/org/freedesktop"),
                                                           QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QStringLiteral("SetGlobalConnectionState"));
        call.setArguments({state});
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        QVERIFY2(reply.type() != QDBusMessage::ErrorMessage, qPrintable(reply.errorMessage()));
    };
    // NetworkManager's states: 20 disconnected, 50 local only, 60 site, 70 global.
    setState(20);

    QtNetworkWatch watch;
    QSignalSpy online(&watch, &NetworkWatch::online);
    watch.watch();
    // A second watch call must not add a second subscription, so the single change to 70 still
    // gives one online signal.
    watch.watch(); // once is enough
    setState(70);
    QTRY_COMPARE(online.size(), 1);
    setState(20);
    setState(50); // only the link itself: no server of ours there yet
    // This is a fixed wait because the check is that no signal arrives.
    QTest::qWait(300);
    QCOMPARE(online.size(), 1);
    setState(60); // the company network without the internet is enough for its portal
    // Site connectivity counts as online, so the change from 50 to 60 gives the second signal.
    QTRY_COMPARE(online.size(), 2);
}

// Builds main to run initTestCase once, then each private slot between init and cleanup.
QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
