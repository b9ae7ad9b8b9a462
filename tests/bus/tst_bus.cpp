// The agent on the session bus: its interface against a controller on fakes and the
// reference portal, and the program's command line and second start as processes.
#include "Fakes.h"
#include "PortalSim.h"
#include "PrivateBus.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "notify/FusenUnit1.h"
#include "platform/AgentBus.h"
#include "platform/RealPlatform.h"
#include "platform/SingleInstance.h"
#include "presence/dest.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include <optional>

namespace {

// The text the tests expect in NotLoggedIn error replies and, after "ZelvoPop: ", on the command
// line's standard error.
const QString kNotLoggedIn =
    QStringLiteral("ログインされていません\n設定画面でZelvoサーバへの接続を確認してください");

// The one user seeded for every test. Two mails, one unread message and one approval request give
// the unread counts mail 2, messages 1 and approvals 1, with schedule 0.
QJsonObject taro()
{
    // Every member filled: a member missing from a reply has a box of its own.
    const auto mail = [](const char *id, const char *when) {
        return QJsonObject{
            {"id", id}, {"recvTime", when}, {"from", "a"}, {"subject", "件名"}, {"pop3", false}};
    };
    return QJsonObject{
        {"id", 7},
        {"name", "taro"},
        {"password", "pw"},
        {"displayName", "山田 太郎"},
        {"email", "t@x.jp"},
        {"contact", "内線"},
        {"info", "ようこそ"},
        {"mail", QJsonArray{mail("m-1", "now-1h"), mail("m-2", "now-2h")}},
        {"messages", QJsonArray{QJsonObject{{"id", 1},
                                            {"addTime", "now-1h"},
                                            {"from", "c"},
                                            {"subject", "伝言"},
                                            {"comment", "本文"},
                                            {"request", "依頼"},
                                            {"read", false}}}},
        {"approvals", QJsonArray{QJsonObject{
                          {"id", "A-1"}, {"addTime", "now-1h"}, {"title", "稟議"}, {"subMode", true}}}}};
}

// PropertiesChanged as a caller on the bus hears it.
class ChangeRecorder : public QObject {
    Q_OBJECT
public:
    // One entry per signal heard, oldest first, each holding only the properties that changed.
    QList<QVariantMap> changes;
    // Waits in a real event loop: the agent tells changes when its loop is about to wait.
    bool wait()
    {
        // Returns at once if anything is already recorded, so callers clear the list before the
        // step they want to wait on.
        if (!changes.isEmpty()) return true;
        QSignalSpy spy(this, &ChangeRecorder::recorded);
        // The spy's wait runs an event loop for up to ten seconds, which lets the agent send its
        // signal and the bus deliver it.
        return spy.wait(10000);
    }
signals:
    void recorded();
public slots:
    // The third argument, the invalidated names, is ignored, and changes on other interfaces are
    // dropped.
    void changed(const QString &iface, const QVariantMap &values, const QStringList &)
    {
        if (iface != kAgentBusInterface) return;
        changes << values;
        emit recorded();
    }
};

// What a finished program left behind. An exit code of -1 means it did not start, did not finish
// within a minute, crashed, or was left running.
struct Run {
    int exitCode = -1;
    QString out, err;
};

// The interface element of an introspection text, as (kind, name, type) in document order.
QStringList InterfaceShape(const QString &xml)
{
    QStringList shape;
    QXmlStreamReader r(xml);
    // True only between the start and the end of the agent's own interface element, so the
    // standard interfaces in a live introspection are skipped.
    bool inside = false;
    // Every element inside becomes "kind name type " followed by its direction and access run
    // together. For example, <arg name="destination" type="s" direction="in"/> gives "arg
    // destination s in", while a method, having none of the three, gives "method SetPresent  "
    // with two trailing spaces. Arguments follow their method in document order.
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QLatin1String("interface"))
            inside = r.attributes().value(QLatin1String("name")) == kAgentBusInterface;
        else if (r.isEndElement() && r.name() == QLatin1String("interface"))
            inside = false;
        else if (inside && r.isStartElement())
            shape << r.name().toString() + QLatin1Char(' ') +
                         r.attributes().value(QLatin1String("name")).toString() + QLatin1Char(' ') +
                         r.attributes().value(QLatin1String("type")).toString() + QLatin1Char(' ') +
                         r.attributes().value(QLatin1String("direction")).toString() +
                         r.attributes().value(QLatin1String("access")).toString();
    }
    return shape;
}

} // namespace

// Qt Test fixture for the agent's bus interface. It uses a private bus daemon, gives the agent's
// connection to a TMainForm on a FakePlatform, and calls through a second connection the way an
// outside script would. One PortalSim stands behind the form for the whole run.
class TestBus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void interfaceAsInstalled();
    void everyMethodAndProperty();
    void notLoggedIn_data();
    void notLoggedIn();
    void failuresComeBackAsErrors_data();
    void failuresComeBackAsErrors();
    void busyWhilePollRuns();
    void busyWhileRealBoxIsOpen();
    void changesOutsideTheBusAreTold();
    void unreachableServer();
    void absentNeedsPresence();
    void destinationBounded();
    void commandLine_data();
    void commandLine();
    void commandLineWithoutAgent_data();
    void commandLineWithoutAgent();
    void commandLineUsage_data();
    void commandLineUsage();
    void secondStartBringsAgentUp_data();
    void secondStartBringsAgentUp();
    void realAgentStatusAndQuit();
    void realAgentWithBusOff();

private:
    // Builds the agent from a settings file with AUTOCHK on and puts it on the bus. With loggedIn
    // set, FormHide is what logs it in, as the UniqID check after it shows.
    void makeForm(bool loggedIn);
    // Calls over the caller's connection and returns the reply, or a default message of type
    // InvalidMessage if none came within a minute.
    QDBusMessage callAgent(const QString &method, const QVariantList &args = {},
                           const QString &iface = kAgentBusInterface);
    // The interface's properties, read through the standard Properties interface; an empty map
    // when the call fails.
    QVariantMap properties();
    // The portal's recorded calls of one operation, in the order they were made.
    QList<QJsonObject> callsOf(const QString &operation);
    // Runs the program as a process against the given bus; with keep, the caller's process object
    // is used and left running.
    Run runProgram(const QStringList &args, const QString &busAddress, const QString &runtimeDir = QString(),
                   QProcess *keep = nullptr, const QString &exe = QStringLiteral(ZELVOPOP_EXE));

    // A private daemon, so the tests neither touch nor depend on the desktop's session bus.
    PrivateBus m_bus;
    // Not connected until initTestCase replaces it.
    QDBusConnection m_client{QString()};
    std::unique_ptr<PortalSim> m_portal;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    // Declared after m_fake, so it is destroyed first when the fixture goes.
    std::unique_ptr<TMainForm> m_form;
};

void TestBus::initTestCase()
{
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    // The agent's side of the private bus; makeForm hands this connection to the form.
    QVERIFY(m_bus.start(QStringLiteral("agent-side")));
    // The callers' own connection: what a script sees goes over the bus, not inside the process.
    m_client = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("caller-side"));
    QVERIFY(m_client.isConnected());
    m_portal = std::make_unique<PortalSim>();
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestBus::init()
{
    QVERIFY(m_portal->reset());
    // Seeds the user that taro() describes.
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{taro()}}}));
    m_dir = std::make_unique<QTemporaryDir>();
    // A new fake per test, so the recorded boxes and balloons start empty.
    m_fake = std::make_unique<FakePlatform>();
}

void TestBus::cleanup()
{
    m_form.reset();
    // Waits until the previous agent's name has left the bus, so that no test starts while it is
    // still registered.
    QVERIFY(QTest::qWaitFor(
        [&] { return !m_client.interface()->isServiceRegistered(kAgentBusService).value(); }));
}

void TestBus::makeForm(bool loggedIn)
{
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\nAUTOCHK=1\r\n")
                .arg(m_portal->baseUrl(), EncryptText(QStringLiteral("pw")))
                .toUtf8());
    f.close();
    m_form = std::make_unique<TMainForm>(m_fake->platform(), ini);
    // The agent registers its name and object on the agent-side connection; this is false if it
    // could not.
    QVERIFY(m_form->OpenAgentBus(m_bus.connection()));
    if (loggedIn) {
        m_form->FormHide();
        // 7 is taro's id.
        QCOMPARE(m_form->UserInfo.UniqID, 7);
    }
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    // Clears the portal's log after the login, so callsOf counts only what the test itself causes.
    QVERIFY(m_portal->clearCalls());
}

QDBusMessage TestBus::callAgent(const QString &method, const QVariantList &args, const QString &iface)
{
    QDBusMessage msg = QDBusMessage::createMethodCall(kAgentBusService, kAgentBusPath, iface, method);
    msg.setArguments(args);
    // Asynchronous: the agent answers from this very event loop.
    const QDBusPendingCall pending = m_client.asyncCall(msg, 60000);
    // Spinning the loop here is what lets the agent, living in this same process, receive and
    // answer the call.
    if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 60000)) return QDBusMessage();
    return pending.reply();
}

QVariantMap TestBus::properties()
{
    // Fetches every property of the agent's interface in one call.
    const QDBusMessage reply = callAgent(QStringLiteral("GetAll"), {kAgentBusInterface},
                                         QStringLiteral("org.freedesktop.DBus.Properties"));
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    // qdbus_cast takes the map whether it arrives plain or still marshalled as a QDBusArgument.
    return qdbus_cast<QVariantMap>(reply.arguments().value(0));
}

QList<QJsonObject> TestBus::callsOf(const QString &operation)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : m_portal->calls())
        if (v.toObject()["operation"].toString() == operation) out << v.toObject();
    return out;
}

Run TestBus::runProgram(const QStringList &args, const QString &busAddress, const QString &runtimeDir,
                        QProcess *keep, const QString &exe)
{
    QProcess own;
    // With keep, the caller owns the process and can watch or stop it after the return; otherwise
    // the process ends with this function.
    QProcess &p = keep ? *keep : own;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // The tests find the single-instance lock below this folder, which defaults to the test's
    // temporary folder.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.isEmpty() ? m_dir->path() : runtimeDir);
    // The program gets no display at all, so any window it opens stays off screen.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(exe, args);
    Run run;
    if (!p.waitForStarted(10000)) return run;
    // A kept process is returned still running, with an exit code of -1.
    if (keep) return run;
    // The agent may be in this process: the event loop must run while the program waits for it.
    if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
        // A program still running after a minute is killed and reported with an exit code of -1.
        p.kill();
        p.waitForFinished();
        return run;
    }
    // A crash also counts as -1, whatever code the process left.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

void TestBus::interfaceAsInstalled()
{
    makeForm(false);
    // The live interface, read through the standard Introspectable interface.
    const QDBusMessage reply =
        callAgent(QStringLiteral("Introspect"), {}, QStringLiteral("org.freedesktop.DBus.Introspectable"));
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    QFile installed(QStringLiteral(ZELVO_INTERFACE_XML));
    QVERIFY(installed.open(QIODevice::ReadOnly));
    const QStringList shape = InterfaceShape(QString::fromUtf8(installed.readAll()));
    // Methods and properties appear in declaration order. The annotation follows its parent
    // UnreadCounts, and its element has no type, direction or access.
    const QStringList expected = {"method SetPresent  ",
                                  "method SetAbsent  ",
                                  "arg destination s in",
                                  "arg return s in",
                                  "method CheckNow  ",
                                  "method ShowAll  ",
                                  "method ShowSettings  ",
                                  "method LogOut  ",
                                  "method Quit  ",
                                  "property LoggedIn b read",
                                  "property Present b read",
                                  "property Destination s read",
                                  "property Return s read",
                                  "property UnreadCounts a{su} read",
                                  "annotation org.qtproject.QtDBus.QtTypeName  ",
                                  "property ServerReachable b read"};
    QCOMPARE(shape, expected);
    // The live interface must match the same list, so the running agent and the installed file are
    // held to one shape.
    QCOMPARE(InterfaceShape(reply.arguments().value(0).toString()), expected);
}

void TestBus::everyMethodAndProperty()
{
    makeForm(false);
    ChangeRecorder recorder;
    // The match is made on the caller's connection, so the recorder hears signals as an outside
    // client would.
    QVERIFY(m_client.connect(
        kAgentBusService, kAgentBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), &recorder, SLOT(changed(QString, QVariantMap, QStringList))));

    QVariantMap p = properties();
    QCOMPARE(p.value("LoggedIn"), QVariant(false));
    QCOMPARE(p.value("Present"), QVariant(false));
    QCOMPARE(p.value("Destination"), QVariant(QString()));
    QCOMPARE(p.value("Return"), QVariant(QString()));
    // The server counts as reachable before anything has been tried.
    QCOMPARE(p.value("ServerReachable"), QVariant(true));
    // The value is still marshalled here; while logged out, only the map's signature is checked.
    const QDBusArgument counts = p.value("UnreadCounts").value<QDBusArgument>();
    QCOMPARE(counts.currentSignature(), QStringLiteral("a{su}"));

    // Present while logged out: the menu item logs in, and the login polls once.
    QCOMPARE(callAgent("SetPresent").type(), QDBusMessage::ReplyMessage);
    // One login, one presence call and one mail poll.
    QCOMPARE(callsOf("Login").size(), 1);
    QCOMPARE(callsOf("SetLives").size(), 1);
    QCOMPARE(callsOf("MailList").size(), 1);
    QVERIFY(recorder.wait());
    // The last change is the one after the login has finished.
    const QVariantMap login = recorder.changes.last();
    QCOMPARE(login.value("LoggedIn"), QVariant(true));
    QCOMPARE(login.value("Present"), QVariant(true));
    QVERIFY(login.contains("UnreadCounts"));
    QVERIFY(!login.contains("ServerReachable")); // unchanged, not told
    p = properties();
    QCOMPARE(p.value("LoggedIn"), QVariant(true));
    QCOMPARE(p.value("Present"), QVariant(true));
    const UnreadCountMap unread = qdbus_cast<UnreadCountMap>(p.value("UnreadCounts"));
    // These are taro()'s records, counted by kind.
    QCOMPARE(unread, (UnreadCountMap{{"mail", 2}, {"schedule", 0}, {"messages", 1}, {"approvals", 1}}));

    // Absent: what the destination dialog's OK sends, with the caller's texts.
    recorder.changes.clear();
    // The first argument becomes the portal's Comment and the second its ComeBack.
    QCOMPARE(callAgent("SetAbsent", {QStringLiteral("会議中"), QStringLiteral("15:00")}).type(),
             QDBusMessage::ReplyMessage);
    const QList<QJsonObject> notLives = callsOf("NotLives");
    QCOMPARE(notLives.size(), 1);
    QCOMPARE(notLives[0]["params"].toObject()["Comment"].toString(), QStringLiteral("会議中"));
    QCOMPARE(notLives[0]["params"].toObject()["ComeBack"].toString(), QStringLiteral("15:00"));
    // The tray item now offers coming back.
    QCOMPARE(m_form->ZAI1->text(), QStringLiteral("在席を通知(&B)"));
    QVERIFY(recorder.wait());
    // The change lists exactly the three properties that moved and nothing else.
    QCOMPARE(recorder.changes.last(), (QVariantMap{{"Present", false},
                                                   {"Destination", QStringLiteral("会議中")},
                                                   {"Return", QStringLiteral("15:00")}}));
    p = properties();
    QCOMPARE(p.value("Destination"), QVariant(QStringLiteral("会議中")));
    QCOMPARE(p.value("Return"), QVariant(QStringLiteral("15:00")));

    // Back, then a check: one poll of the three kinds the settings check.
    QVERIFY(m_portal->clearCalls());
    QCOMPARE(callAgent("SetPresent").type(), QDBusMessage::ReplyMessage);
    QCOMPARE(callsOf("SetLives").size(), 1);
    QVERIFY(m_form->IsPresent());
    // Coming back clears the destination.
    QCOMPARE(properties().value("Destination"), QVariant(QString()));
    QVERIFY(m_portal->clearCalls());
    QCOMPARE(callAgent("CheckNow").type(), QDBusMessage::ReplyMessage);
    QCOMPARE(callsOf("MailList").size(), 1);
    QCOMPARE(callsOf("MsgBoard").size(), 1);
    QCOMPARE(callsOf("ApprovalRequest").size(), 1);

    // The windows: the all-info view opens the kinds that hold records; the settings window.
    QCOMPARE(callAgent("ShowAll").type(), QDBusMessage::ReplyMessage);
    // Windows open for mail, messages and approvals, which hold records; schedule has none, so no
    // window is made for it.
    QVERIFY(m_form->MailForm && m_form->MailForm->isVisible());
    QVERIFY(m_form->MsgForm && m_form->MsgForm->isVisible());
    QVERIFY(m_form->ApproForm && m_form->ApproForm->isVisible());
    QVERIFY(!m_form->SchedForm);
    // The settings window stays hidden.
    QVERIFY(!m_form->isVisible());
    QCOMPARE(callAgent("ShowSettings").type(), QDBusMessage::ReplyMessage);
    QVERIFY(m_form->isVisible());
    QVERIFY(!m_form->Timer1->isEnabled()); // as the menu's 設定 does while the window is open
    // Closes the settings window so the rest of the test runs without it.
    m_form->CancelButtonClick();

    // Logging out: the dialog's ログアウト, blanks to the portal.
    QVERIFY(m_portal->clearCalls());
    recorder.changes.clear();
    QCOMPARE(callAgent("LogOut").type(), QDBusMessage::ReplyMessage);
    QCOMPARE(callsOf("NotLives").size(), 1);
    // A single space is sent as the comment, the blank that logging out sends.
    QCOMPARE(callsOf("NotLives")[0]["params"].toObject()["Comment"].toString(), QStringLiteral(" "));
    // -3 is the value the form holds after logging out; unreachableServer sets it by hand to reach
    // the same state.
    QCOMPARE(m_form->UserInfo.UniqID, -3);
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.changes.last().value("LoggedIn"), QVariant(false));
    QCOMPARE(recorder.changes.last().value("Present"), QVariant(false));

    // Quit: answered first, then the agent closes as 終了 does.
    QCOMPARE(callAgent("Quit").type(), QDBusMessage::ReplyMessage);
    // Waits up to ten seconds for the close that the reply announced.
    QVERIFY(QTest::qWaitFor([&] { return m_form->IsClosed(); }, 10000));

    // Nothing of it ever opened a box.
    QCOMPARE(m_fake->boxes.calls.size(), 0);
}

void TestBus::notLoggedIn_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("args");
    // Each row calls a command that needs a logged-in user; SetAbsent takes its two texts.
    QTest::newRow("absent") << "SetAbsent" << QVariantList{QStringLiteral("外出"), QStringLiteral("直帰")};
    QTest::newRow("check") << "CheckNow" << QVariantList{};
    QTest::newRow("all-info view") << "ShowAll" << QVariantList{};
}

void TestBus::notLoggedIn()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, args);
    makeForm(false);
    const QDBusMessage reply = callAgent(method, args);
    // The refusal comes before any portal call, box or balloon.
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("jp.zelvo.ZelvoPop.Error.NotLoggedIn"));
    QCOMPARE(reply.errorMessage(), kNotLoggedIn);
    QCOMPARE(m_fake->boxes.calls.size(), 0);
    // The caller is told; the desktop gets no balloon for it.
    for (const BalloonCall &b : m_fake->tray.balloons)
        QVERIFY(b.text != kNotLoggedIn);
    QVERIFY(m_portal->calls().isEmpty());
}

void TestBus::failuresComeBackAsErrors_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("misbehaviour");
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QString>("messageStart");
    // The texts are those of the boxes the menu commands show.
    QTest::newRow("absent, portal fault") << "SetAbsent" << true << "fault"
                                          << "jp.zelvo.ZelvoPop.Error.Failed"
                                          << "失敗しました\n";
    QTest::newRow("login, portal fault") << "SetPresent" << false << "fault"
                                         << "jp.zelvo.ZelvoPop.Error.Failed"
                                         << "ログインに失敗しました。\n";
    // An empty start: the poll's error text has no fixed opening, but it must still contain the
    // portal's message.
    QTest::newRow("check, portal fault") << "CheckNow" << true << "fault"
                                         << "jp.zelvo.ZelvoPop.Error.Failed"
                                         << "";
    QTest::newRow("log out, portal fault") << "LogOut" << true << "fault"
                                           << "jp.zelvo.ZelvoPop.Error.Failed"
                                           << "失敗しました\n";
}

void TestBus::failuresComeBackAsErrors()
{
    QFETCH(QString, method);
    QFETCH(bool, loggedIn);
    QFETCH(QString, misbehaviour);
    QFETCH(QString, errorName);
    QFETCH(QString, messageStart);
    makeForm(loggedIn);
    // A single failing answer, carrying the message that the reply is expected to pass on.
    QVERIFY(m_portal->misbehave(misbehaviour, 1, QJsonObject{{"message", "保守中です"}}));
    // Only SetAbsent takes arguments.
    const QVariantList args = method == QLatin1String("SetAbsent")
                                  ? QVariantList{QStringLiteral("外出"), QStringLiteral("直帰")}
                                  : QVariantList{};
    const QDBusMessage reply = callAgent(method, args);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), errorName);
    QVERIFY2(reply.errorMessage().startsWith(messageStart), qPrintable(reply.errorMessage()));
    QVERIFY2(reply.errorMessage().contains(QStringLiteral("保守中です")), qPrintable(reply.errorMessage()));
    // No box appears for the failure. Afterwards a failed login leaves the agent logged out, and
    // the other rows leave it logged in, as the property check below expects.
    QCOMPARE(m_fake->boxes.calls.size(), 0);
    // The agent goes on: the next caller is served.
    QCOMPARE(properties().value("LoggedIn"), QVariant(loggedIn));
}

void TestBus::busyWhilePollRuns()
{
    makeForm(true);
    // The poll's first call is held by the portal; a caller comes while it waits.
    QVERIFY(m_portal->misbehave(QStringLiteral("hang"), 1, QJsonObject{{"ms", 1500}}));
    const QDBusMessage msg = QDBusMessage::createMethodCall(kAgentBusService, kAgentBusPath,
                                                            kAgentBusInterface, QStringLiteral("CheckNow"));
    // Optional because the call exists only once the 300 ms timer has fired.
    std::optional<QDBusPendingCall> pending;
    bool answeredDuringPoll = false, pollEnded = false;
    // At 300 ms, well inside the held 1500 ms, the caller sends CheckNow.
    QTimer::singleShot(300, m_form.get(), [&] { pending = m_client.asyncCall(msg, 60000); });
    // The poll starts first, at 0 ms. The 300 ms timer can fire only because the poll keeps the
    // event loop running while it waits for the portal.
    QTimer::singleShot(0, m_form.get(), [&] {
        m_form->Timer1Timer();
        // Checked the moment the poll returns: a finished call here means the agent answered
        // during the poll.
        answeredDuringPoll = pending && pending->isFinished();
        pollEnded = true;
    });
    QVERIFY(QTest::qWaitFor([&] { return pollEnded; }, 30000));
    QVERIFY(answeredDuringPoll);
    const QDBusMessage reply = pending->reply();
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("jp.zelvo.ZelvoPop.Error.Busy"));
    QCOMPARE(reply.errorMessage(),
             QStringLiteral("ほかの処理の途中です。終わってからもう一度実行してください。"));
    // Only the poll's own mail call was made; the refused CheckNow reached nothing.
    QCOMPARE(callsOf("MailList").size(), 1);
    // Afterwards the commands run again.
    QCOMPARE(callAgent(QStringLiteral("CheckNow")).type(), QDBusMessage::ReplyMessage);
    // The second call fetched mail, so the busy state ended with the poll.
    QCOMPARE(callsOf("MailList").size(), 2);
    QCOMPARE(m_fake->boxes.calls.size(), 0);
}

void TestBus::busyWhileRealBoxIsOpen()
{
    // The user's own box is a real one here: its loop is where a script's calls arrive.
    QtMessageBoxes realBoxes;
    // The fake platform, with only its message boxes replaced.
    Platform platform = m_fake->platform();
    platform.boxes = &realBoxes;
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // No AUTOCHK and no login, so the agent stays logged out.
    f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n")
                .arg(m_portal->baseUrl(), EncryptText(QStringLiteral("pw")))
                .toUtf8());
    f.close();
    m_form = std::make_unique<TMainForm>(platform, ini);
    QVERIFY(m_form->OpenAgentBus(m_bus.connection()));

    QStringList answers;
    bool boxSeen = false, boxReturned = false;
    QTimer::singleShot(0, m_form.get(), [&] {
        // Shows a modal error box and returns only when the user closes it.
        m_form->ShowDefaultError(QStringLiteral("テストの箱"));
        boxReturned = true;
    });
    // While the box is up: a script asks the agent to quit and to show its windows.
    QTimer::singleShot(100, m_form.get(), [&] {
        // Records that the box really is up when the calls arrive.
        boxSeen = QApplication::activeModalWidget() != nullptr;
        for (const QString &method : {QStringLiteral("Quit"), QStringLiteral("ShowAll")}) {
            const QDBusPendingCall pending = m_client.asyncCall(QDBusMessage::createMethodCall(
                kAgentBusService, kAgentBusPath, kAgentBusInterface, method));
            // A nested wait inside the box's loop, so the agent can answer while the box stays
            // open.
            QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }, 30000));
            answers << pending.reply().errorName();
        }
        // The user closes the box.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) box->accept();
    });
    QVERIFY(QTest::qWaitFor([&] { return boxReturned; }, 30000));
    QVERIFY(boxSeen);
    // Both calls are refused as busy, even Quit.
    QCOMPARE(answers, QStringList({QStringLiteral("jp.zelvo.ZelvoPop.Error.Busy"),
                                   QStringLiteral("jp.zelvo.ZelvoPop.Error.Busy")}));
    // The agent is still there and answers once the box is gone.
    QVERIFY(!m_form->IsClosed());
    QCOMPARE(properties().value("LoggedIn"), QVariant(false));
}

void TestBus::changesOutsideTheBusAreTold()
{
    makeForm(true);
    // Starts absent, so the tray item below can bring the user back.
    QCOMPARE(callAgent("SetAbsent", {QStringLiteral("外出"), QStringLiteral("直帰")}).type(),
             QDBusMessage::ReplyMessage);
    ChangeRecorder recorder;
    QVERIFY(m_client.connect(
        kAgentBusService, kAgentBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"), &recorder, SLOT(changed(QString, QVariantMap, QStringList))));
    properties(); // a round trip, so that the daemon has our match rule
    // The user comes back through the tray menu.
    m_form->ZAI1->trigger();
    QVERIFY(recorder.wait());
    QCOMPARE(recorder.changes.last(),
             (QVariantMap{{"Present", true}, {"Destination", QString()}, {"Return", QString()}}));

    // The poll timer finds the server gone.
    recorder.changes.clear();
    // Loopback port 1, where the test expects nothing to listen; the poll takes its address from
    // this field.
    m_form->URLEdit->setText(QStringLiteral("http://127.0.0.1:1/zelvo"));
    // Moves the fake clock on by ten minutes (600000 ms), far enough that the test expects the
    // poll timer to have come due.
    m_fake->clock.advance(10 * 60000);
    QVERIFY(recorder.wait());
    // Only ServerReachable changed.
    QCOMPARE(recorder.changes.last(), (QVariantMap{{"ServerReachable", false}}));
    QCOMPARE(properties().value("ServerReachable"), QVariant(false));
}

void TestBus::unreachableServer()
{
    // The menu commands' probe finds nobody: the caller hears it as the balloon says it.
    makeForm(true);
    // The same unreachable address as above; the commands probe it before calling the portal.
    m_form->URLEdit->setText(QStringLiteral("http://127.0.0.1:1/zelvo"));
    for (const QString &method : {QStringLiteral("CheckNow"), QStringLiteral("SetAbsent")}) {
        // SetAbsent gets an empty return time.
        const QDBusMessage reply = callAgent(method, method == QLatin1String("SetAbsent")
                                                         ? QVariantList{QStringLiteral("外出"), QString()}
                                                         : QVariantList{});
        QCOMPARE(reply.errorName(), QStringLiteral("jp.zelvo.ZelvoPop.Error.ServerUnreachable"));
        QCOMPARE(reply.errorMessage(), QStringLiteral("サーバに接続できません"));
    }
    m_form->UserInfo.UniqID = -3; // logged out: SetPresent logs in, which finds no server either
    const QDBusMessage login = callAgent("SetPresent");
    QCOMPARE(login.errorName(), QStringLiteral("jp.zelvo.ZelvoPop.Error.ServerUnreachable"));
    QCOMPARE(m_fake->boxes.calls.size(), 0);
    // The reference portal was never called.
    QVERIFY(m_portal->calls().isEmpty());
}

void TestBus::absentNeedsPresence()
{
    // Like the menu, which offers the destination only to a present user.
    makeForm(true);
    // Goes absent first, which is what the calls below are refused for.
    QCOMPARE(callAgent("SetAbsent", {QStringLiteral("外出"), QStringLiteral("直帰")}).type(),
             QDBusMessage::ReplyMessage);
    // While absent, a second absence, logging out and a check are all refused.
    for (const QString &method :
         {QStringLiteral("SetAbsent"), QStringLiteral("LogOut"), QStringLiteral("CheckNow")}) {
        const QDBusMessage reply = callAgent(method, method == QLatin1String("SetAbsent")
                                                         ? QVariantList{QStringLiteral("会議中"), QString()}
                                                         : QVariantList{});
        QCOMPARE(reply.errorName(), QStringLiteral("jp.zelvo.ZelvoPop.Error.NotPresent"));
        QCOMPARE(reply.errorMessage(), QStringLiteral("不在中です。先に在席に戻してください。"));
    }
    // Only the first absence reached the portal.
    QCOMPARE(callsOf("NotLives").size(), 1);
    // The destination from that first call stands.
    QCOMPARE(properties().value("Destination"), QVariant(QStringLiteral("外出")));
}

void TestBus::destinationBounded()
{
    makeForm(true);
    // 1001 characters, one over the bound, is refused as an invalid argument before the portal is
    // asked.
    const QDBusMessage reply = callAgent("SetAbsent", {QString(1001, QLatin1Char('x')), QString()});
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    QVERIFY(callsOf("NotLives").isEmpty());
    // 1000 characters is accepted, so the bound is inclusive.
    QCOMPARE(callAgent("SetAbsent", {QString(1000, QLatin1Char('x')), QString()}).type(),
             QDBusMessage::ReplyMessage);
    QCOMPARE(callsOf("NotLives").size(), 1);
}

void TestBus::commandLine_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QStringList>("args");
    // Exit codes in these tests: 0 when done, 1 when refused by the agent, 2 for bad usage, 3 when
    // there is no agent or no bus.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // One compact line; QJsonObject keeps its keys in order, so they come out alphabetically.
    QTest::newRow("status as JSON")
        << true << QStringList{"--status", "--json"} << 0
        << "{\"destination\":\"\",\"loggedIn\":true,\"present\":true,\"return\":\"\",\"serverReachable\":"
           "true,"
           "\"unreadCounts\":{\"approvals\":1,\"mail\":2,\"messages\":1,\"schedule\":0}}\n"
        << "";
    // What the status prints as text.
    QTest::newRow("status as text")
        << true << QStringList{"--status"} << 0
        << "状態: 在席\n未読: メール 2件、スケジュール 0件、伝言 1件、承認依頼 1件\nサーバ: 接続可\n"
        << "";
    QTest::newRow("absent until") << true << QStringList{"--absent", "会議中", "--until", "15:00"} << 0
                                  << "不在にしました（行き先: 会議中、戻り予定: 15:00）。\n"
                                  << "";
    QTest::newRow("present, logging in") << false << QStringList{"--present"} << 0 << "在席にしました。\n"
                                         << "";
    // Logged out, the agent refuses; the program prints the message with its own name before it
    // and ends with 1.
    QTest::newRow("check while logged out") << false << QStringList{"--check"} << 1 << ""
                                            << "ZelvoPop: " + kNotLoggedIn + "\n";
    // --show does not fail while logged out: it shows the settings window and says so.
    QTest::newRow("show while logged out")
        << false << QStringList{"--show"} << 0 << "未ログインのため設定画面を表示しました。\n"
        << "";
}

void TestBus::commandLine()
{
    QFETCH(bool, loggedIn);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    makeForm(loggedIn);
    // The program runs as a separate process, and runProgram spins this process's loop so that the
    // agent here can answer it.
    const Run run = runProgram(args, m_bus.address());
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, exitCode);
    // No command opened a box.
    QCOMPARE(m_fake->boxes.calls.size(), 0);
}

void TestBus::commandLineWithoutAgent_data()
{
    QTest::addColumn<bool>("busThere");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no agent on the bus") << true << QStringList{"--status", "--json"};
    QTest::newRow("no agent, a command") << true << QStringList{"--absent", "外出"};
    QTest::newRow("no bus at all") << false << QStringList{"--present"};
}

void TestBus::commandLineWithoutAgent()
{
    QFETCH(bool, busThere);
    QFETCH(QStringList, args);
    QTemporaryDir nowhere;
    // A socket path inside an empty temporary folder, so there is no bus to reach.
    const QString address =
        busThere ? m_bus.address() : QStringLiteral("unix:path=") + nowhere.filePath("none");
    const Run run = runProgram(args, address);
    // Exit 3 with nothing on standard output, whether the bus or only the agent is missing.
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QString());
    QVERIFY2(run.err.startsWith(busThere ? QStringLiteral("ZelvoPop: 起動中のエージェントが見つかりません。")
                                         : QStringLiteral("ZelvoPop: セッションバスに接続できません")),
             qPrintable(run.err));
}

void TestBus::commandLineUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errStart");
    // Help ends with 0 and nothing on standard error.
    QTest::newRow("help") << QStringList{"--help"} << 0 << "";
    QTest::newRow("two commands") << QStringList{"--present", "--check"} << 2
                                  << "ZelvoPop: 指示はひとつだけ指定してください。";
    // --until without --absent gives no command at all, and so the same complaint as two commands.
    QTest::newRow("until alone") << QStringList{"--until", "15:00"} << 2 << "ZelvoPop: 指示はひとつだけ";
    QTest::newRow("json without status")
        << QStringList{"--check", "--json"} << 2 << "ZelvoPop: --json は --status と一緒に指定してください。";
    // For an unknown option only the prefix is fixed.
    QTest::newRow("unknown option") << QStringList{"--present", "--bogus"} << 2 << "ZelvoPop: ";
}

void TestBus::commandLineUsage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, errStart);
    // No bus is needed to be told how to use it.
    const Run run = runProgram(args, QStringLiteral("unix:path=/nonexistent/bus"));
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QCOMPARE(run.err, QString());
        // The help text on standard output names every option.
        for (const char *option : {"--absent", "--until", "--present", "--check", "--show", "--status",
                                   "--json", "--quit", "--help"})
            QVERIFY2(run.out.contains(QLatin1String(option)), option);
    } else {
        QVERIFY2(run.err.startsWith(errStart), qPrintable(run.err));
        // Every usage error points to the help.
        QVERIFY(run.err.contains(QStringLiteral("ZelvoPop --help")));
    }
}

void TestBus::secondStartBringsAgentUp_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("logged out: the settings window") << false;
    QTest::newRow("logged in: the all-info view") << true;
}

void TestBus::secondStartBringsAgentUp()
{
    QFETCH(bool, loggedIn);
    makeForm(loggedIn);
    // The lock of the running agent, held here on its behalf.
    SingleInstance running(QStringLiteral("ZelvoPop"), m_dir->path());
    QVERIFY(running.acquire());
    // Run without arguments, the program meets the lock, asks the agent on the bus to come up, and
    // ends with 0 while printing nothing.
    const Run run = runProgram({}, m_bus.address(), m_dir->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out + run.err, QString());
    // Logged out, the settings window shows; logged in, the all-info view opens, with the mail
    // window among it.
    QCOMPARE(m_form->isVisible(), !loggedIn);
    QCOMPARE(bool(m_form->MailForm && m_form->MailForm->isVisible()), loggedIn);
    QCOMPARE(m_fake->boxes.calls.size(), 0);

    // Without the agent on the bus the second start says so, and still starts no agent.
    m_form.reset();
    QVERIFY(QTest::qWaitFor(
        [&] { return !m_client.interface()->isServiceRegistered(kAgentBusService).value(); }));
    const Run alone = runProgram({}, m_bus.address(), m_dir->path());
    // With the lock held and nobody on the bus, the program exits with 3 and the already-running
    // message.
    QCOMPARE(alone.exitCode, 3);
    QVERIFY2(alone.err.startsWith(QStringLiteral("ZelvoPop は既に起動しています。")), qPrintable(alone.err));
}

void TestBus::realAgentStatusAndQuit()
{
    // The real program as the agent, logging in to the portal at start, on the private bus.
    // Its cipher key is the machine's, so the password is one it need not decrypt.
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 7}, {"password", ""}}}}}));
    // The copy sits next to the settings file written below, and this run of the program is
    // expected to use that file.
    const QString exe = m_dir->filePath(QStringLiteral("ZelvoPop"));
    QVERIFY(QFile::copy(QStringLiteral(ZELVOPOP_EXE), exe));
    QFile ini(m_dir->filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // There is no PWD key, and AUTOLOGIN=1 makes the program log in at start.
    ini.write("[SETTING]\r\nURL=" + m_portal->baseUrl().toUtf8() +
              "\r\nUSR=taro\r\nAUTOLOGIN=1\r\nAUTOCHK=1\r\n");
    ini.close();
    QProcess agent;
    // Kept running in the background as the agent; its exit is awaited further down.
    runProgram({}, m_bus.address(), m_dir->path(), &agent, exe);
    QCOMPARE(agent.state(), QProcess::Running);
    // Each check starts a separate program that asks the agent for its status as JSON.
    const auto loggedIn = [&] {
        const Run status = runProgram({"--status", "--json"}, m_bus.address());
        return status.exitCode == 0 &&
               QJsonDocument::fromJson(status.out.toUtf8()).object().value("loggedIn").toBool();
    };
    // Logging in happens after start, so the status is polled until it reports logged in.
    QVERIFY(QTest::qWaitFor(loggedIn, 30000));
    const Run status = runProgram({"--status", "--json"}, m_bus.address());
    // Exactly one line.
    QCOMPARE(status.out.count(QLatin1Char('\n')), 1);
    const QJsonObject json = QJsonDocument::fromJson(status.out.toUtf8()).object();
    // Comparing QJsonObject values does not depend on the order in which the keys were written.
    QCOMPARE(json,
             (QJsonObject{{"loggedIn", true},
                          {"present", true},
                          {"destination", ""},
                          {"return", ""},
                          {"serverReachable", true},
                          {"unreadCounts",
                           QJsonObject{{"mail", 2}, {"schedule", 0}, {"messages", 1}, {"approvals", 1}}}}));

    // A third program asks the agent to quit, and the agent is expected to end normally with 0.
    const Run quit = runProgram({"--quit"}, m_bus.address());
    QCOMPARE(quit.exitCode, 0);
    QVERIFY(agent.waitForFinished(20000));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    // Closed as 終了 closes a present agent: absent with blanks, settings saved.
    const QList<QJsonObject> notLives = callsOf("NotLives");
    QCOMPARE(notLives.size(), 1);
    QCOMPARE(notLives[0]["params"].toObject()["Comment"].toString(), QStringLiteral(" "));
    // Reopened after the agent wrote the file on exit.
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("[AUTOCHK]"));
}

void TestBus::realAgentWithBusOff()
{
    const QString exe = m_dir->filePath(QStringLiteral("ZelvoPop"));
    QVERIFY(QFile::copy(QStringLiteral(ZELVOPOP_EXE), exe));
    QFile ini(m_dir->filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // BUS=0 under [DESKTOP] keeps the agent off the bus, and there is no automatic login.
    ini.write("[SETTING]\r\nURL=" + m_portal->baseUrl().toUtf8() +
              "\r\nUSR=taro\r\nAUTOLOGIN=0\r\n[DESKTOP]\r\nBUS=0\r\n");
    ini.close();
    QProcess agent;
    runProgram({}, m_bus.address(), m_dir->path(), &agent, exe);
    // The lock file holds the agent's process id once it has started.
    const QString lock = m_dir->filePath(QStringLiteral("ZelvoPop.lock"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            QFile f(lock);
            return f.open(QIODevice::ReadOnly) &&
                   f.readAll().trimmed() == QByteArray::number(agent.processId());
        },
        20000));
    const Run status = runProgram({"--status"}, m_bus.address());
    // The program finds no agent on the bus, so it exits with 3.
    QCOMPARE(status.exitCode, 3);
    QVERIFY(!m_client.interface()->isServiceRegistered(kAgentBusService).value());
    // Nothing on the bus can reach this agent, so it is stopped directly.
    agent.terminate();
    QVERIFY(agent.waitForFinished(20000));
}

QTEST_MAIN(TestBus)
#include "tst_bus.moc"
