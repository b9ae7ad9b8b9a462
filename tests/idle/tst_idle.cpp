// The idle monitor and the power broadcasts: what the portal hears when the user walks
// away, comes back, or the machine sleeps and wakes; the desktop's services played by
// python3-dbusmock on a bus of our own.
#include "Fakes.h"
#include "PortalSim.h"
#include "PrivateBus.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "platform/IdleTime.h"
#include "platform/PowerEvents.h"

#include <QAction>
#include <QCheckBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kMockIface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kMutter = QStringLiteral("org.gnome.Mutter.IdleMonitor");
const QString kMutterPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString kSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// Idle check on at 10 minutes; the poll every 3 hours, so only direct polls happen here.
const QString kIdleSettings =
    QStringLiteral("AUTOCHK=1\r\nIDLECHK=1\r\n[AUTOCHK]\r\nINTERVAL=180\r\n[IDLECHK]\r\nTIMER=10\r\n");
const QString kIdleText =
    QStringLiteral("アイドル時間が10分を超えましたので、自動的に不在状態になりました。");

} // namespace

// Each private slot is a Qt Test case. initTestCase runs once, so the portal simulator, the three
// buses and the four mocks last for the whole run. init and cleanup run around every case, so the
// portal data, the temporary directory, the fake platform, the activity source, the form and the
// power watcher start fresh each time.
class TestIdle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void idleLimit_data();
    void idleLimit();
    void absenceOnTheTickThatReachesTenMinutes();
    void absenceRepeatsUntilMovement();
    void overLimitWhileAbsentSendsNothing();
    void failedReports_data();
    void failedReports();
    void unreachableServerKeepsTrying();
    void notLoggedInKeepsCountAtZero();
    void editingMinutesStopsMonitor();
    void quietDesktopSaysSoOnce();
    void quietDesktopWarnsAfterTheLoginBalloon();

    void waylandIdleTime();
    void waylandInputAnywhereInTheInterval_data();
    void waylandInputAnywhereInTheInterval();
    void activitySourceChoice_data();
    void activitySourceChoice();

    void suspendAndResume_data();
    void suspendAndResume();
    void batteryLowOncePerCrossing();
    void lateLevelAnswerIsOlderNews();
    void sleepLockGoesWhileReportIsStuck();

private:
    std::unique_ptr<TMainForm> makeForm(const QString &settings = kIdleSettings);
    QList<QJsonObject> callsOf(const QString &operation);
    QStringList operations();
    int balloonsWith(const QString &text) const;
    // Advances the fake clock by 3000 ms per count in one call. The cases treat 3000 ms as one
    // pass of the activity check, so tick(200) is 600000 ms, which is ten minutes.
    void tick(int count = 1) { m_fake->clock.advance(3000LL * count); }
    void setWarningLevel(uint level);
    QVariantList inhibitors();

    std::unique_ptr<PortalSim> m_portal;
    // m_bus carries logind, UPower and the Mutter idle monitor. m_saverBus carries only the
    // ScreenSaver service. m_emptyBus has no services, which stands for a desktop with no idle
    // service.
    PrivateBus m_bus, m_emptyBus, m_saverBus;
    DBusMock m_logind, m_upower, m_mutter, m_saver;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    FakeActivity m_activity;
    // Stays null unless a case builds it. makeForm passes its raw pointer to the form, so a case
    // that needs power events must create it before calling makeForm.
    std::unique_ptr<PowerEvents> m_power;
    std::unique_ptr<TMainForm> m_form;
};

void TestIdle::initTestCase()
{
    // EncryptText in makeForm depends on this key, so it must be set before any form is made.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
    QVERIFY(m_bus.start(QStringLiteral("idle-bus")));
    QVERIFY(m_emptyBus.start(QStringLiteral("idle-empty-bus")));
    QVERIFY(m_saverBus.start(QStringLiteral("idle-saver-bus")));
    // logind and UPower come from dbusmock templates. Mutter and ScreenSaver are bare mocks given
    // only a name, path and interface; each case adds the methods they answer with AddMethod.
    QVERIFY(m_logind.start(m_bus, kLogin1, {QStringLiteral("--template"), QStringLiteral("logind")}));
    QVERIFY(m_upower.start(m_bus, kUPower, {QStringLiteral("--template"), QStringLiteral("upower")}));
    QVERIFY(m_mutter.start(m_bus, kMutter, {kMutter, kMutterPath, kMutter}));
    // ScreenSaver has its own bus so that the KDE row of activitySourceChoice reaches it and
    // nothing else.
    QVERIFY(m_saver.start(m_saverBus, kSaver, {kSaver, kSaverPath, kSaver}));
}

void TestIdle::init()
{
    // Every case starts with user 7, taro, logged in and present on the portal. This matches the
    // UniqID and ShowPresence(true) that makeForm sets on the form side.
    QVERIFY(m_portal->reset());
    QVERIFY(m_portal->seed(QJsonObject{
        {"users",
         QJsonArray{QJsonObject{
             {"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}}}}}));
    m_dir = std::make_unique<QTemporaryDir>();
    // A new fake platform gives each case a clock that starts over and empty records of tray
    // balloons and message boxes.
    m_fake = std::make_unique<FakePlatform>();
    m_activity = FakeActivity();
}

void TestIdle::cleanup()
{
    // The form goes first because it holds a raw pointer to m_power. Resetting power first would
    // leave the form pointing at a freed object while it is torn down.
    m_form.reset();
    m_power.reset();
}

// Logged in as taro and present, the idle check on at 10 minutes.
std::unique_ptr<TMainForm> TestIdle::makeForm(const QString &settings)
{
    // The ini holds the portal URL, the user, the encrypted password, and then the case's settings
    // text appended as it is.
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n%3")
                    .arg(m_portal->baseUrl(), EncryptText(QStringLiteral("pw")), settings)
                    .toUtf8());
    f.close();
    Platform p = m_fake->platform();
    p.activity = &m_activity;
    // This is null in every case that did not create m_power before calling makeForm.
    p.power = m_power.get();
    auto form = std::make_unique<TMainForm>(p, ini);
    // The form is marked logged in by setting the id directly, without any login request, and is
    // then shown as present.
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    // The records are cleared after construction so that each case sees only the calls and
    // balloons caused by its own steps.
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    m_portal->clearCalls();
    return form;
}

// Keeps the recorded portal requests whose operation field matches, in call order. A name that was
// never called gives an empty list.
QList<QJsonObject> TestIdle::callsOf(const QString &operation)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : m_portal->calls())
        if (v.toObject()["operation"].toString() == operation) out << v.toObject();
    return out;
}

// Returns every recorded operation name in call order, so a case can check which request came
// first.
QStringList TestIdle::operations()
{
    QStringList out;
    for (const QJsonValue &v : m_portal->calls())
        out << v.toObject()["operation"].toString();
    return out;
}

// Counts the balloons whose text matches exactly; each comparison adds 0 or 1.
int TestIdle::balloonsWith(const QString &text) const
{
    int n = 0;
    for (const BalloonCall &b : m_fake->tray.balloons)
        n += b.text == text;
    return n;
}

// Asks the mocked logind for ListInhibitors and keeps the what, who and mode of each entry,
// dropping why, uid and pid.
QVariantList TestIdle::inhibitors()
{
    const QDBusMessage reply =
        m_bus.call(kLogin1, kLogin1Path, QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("ListInhibitors"));
    QVariantList out;
    // A reply without arguments gives an empty list, which looks the same as no inhibitors being
    // held.
    if (reply.arguments().isEmpty()) return out;
    const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
    arg.beginArray();
    while (!arg.atEnd()) {
        QString what, who, why, mode;
        uint uid, pid;
        arg.beginStructure();
        // Each entry is four strings followed by two unsigned ints. All six must be read to get
        // past the structure, even the ones that are not kept.
        arg >> what >> who >> why >> mode >> uid >> pid;
        arg.endStructure();
        out << QVariant(QStringList{what, who, mode});
    }
    arg.endArray();
    return out;
}

// IdleLimit is the minutes taken as a fraction of a day. For example, 90 minutes is 5400000 ms out
// of 86400000, which is 0.0625, and 180 minutes is 0.125. The 5-minute row writes the division
// out.
void TestIdle::idleLimit_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<double>("limit");
    QTest::newRow("90 minutes") << 90 << 0.0625;
    QTest::newRow("3 hours") << 180 << 0.125;
    QTest::newRow("5 minutes") << 5 << 300000.0 / 86400000.0;
}

void TestIdle::idleLimit()
{
    QFETCH(int, minutes);
    QFETCH(double, limit);
    m_form = makeForm();
    // Starting from a non-zero count shows that changing the minutes resets IdleElapsed to zero.
    m_form->IdleElapsed = 0.01;
    m_form->IdleMinute->setValue(minutes);
    QCOMPARE(m_form->IdleLimit, limit);
    QCOMPARE(m_form->IdleElapsed, 0.0);
    QVERIFY(m_form->ActiveChkTimer->isEnabled());
}

void TestIdle::absenceOnTheTickThatReachesTenMinutes()
{
    m_form = makeForm();
    // The pointer moves before the first tick, so that tick sees input, and the quiet count starts
    // after it.
    m_activity.pointer = QPoint(5, 5);
    tick(); // the pointer moved since the start
    // 199 quiet ticks are 597000 ms, three seconds short of the limit, so nothing may be reported
    // yet.
    tick(199);
    QVERIFY(callsOf(QStringLiteral("NotLives")).isEmpty());
    QVERIFY(!m_form->AutoAbsent);
    // Two hundred 3-second steps add up to a hair over 10 minutes.
    tick();
    // The 200th quiet tick crosses the limit and sends exactly one NotLives.
    QCOMPARE(callsOf(QStringLiteral("NotLives")).size(), 1);
    QVERIFY(m_form->AutoAbsent);
}

void TestIdle::absenceRepeatsUntilMovement()
{
    m_form = makeForm();
    // Setting the count to the limit makes the very next tick cross it, without 200 steps.
    m_form->IdleElapsed = m_form->IdleLimit;
    tick();
    auto notLives = callsOf(QStringLiteral("NotLives"));
    QCOMPARE(notLives.size(), 1);
    // The automatic absence always sends these two fixed strings as Comment and ComeBack.
    QCOMPARE(notLives[0]["params"].toObject()["Comment"].toString(), QStringLiteral("退席中"));
    QCOMPARE(notLives[0]["params"].toObject()["ComeBack"].toString(), QStringLiteral("未定"));
    // Tray icon index 5 follows an absence report; index 1 follows the return further down.
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 5);
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons[0].text, kIdleText);
    QCOMPARE(m_fake->tray.balloons[0].iconKind, int(bitInfo));
    QCOMPARE(m_fake->tray.balloons[0].timeoutMs, 30000);
    // The presence button keeps its present caption even though the portal now has the user
    // absent.
    QCOMPARE(m_form->ZAI1->text(), kZaiPresentCaption);

    tick(); // still not moved: the same again
    QCOMPARE(callsOf(QStringLiteral("NotLives")).size(), 2);
    QCOMPARE(balloonsWith(kIdleText), 2);

    m_fake->tray.balloons.clear();
    m_portal->clearCalls();
    // A single pixel of movement already counts as input.
    m_activity.pointer += QPoint(1, 0);
    tick();
    const QStringList ops = operations();
    // The return reports SetLives first, and then exactly one MailList request follows.
    QCOMPARE(ops.value(0), QStringLiteral("SetLives"));
    QCOMPARE(ops.count(QStringLiteral("MailList")), 1);
    QVERIFY(!ops.contains(QStringLiteral("NotLives")));
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 1);
    QVERIFY(!m_form->AutoAbsent);
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ\n在席中"));
    // The portal's stored presence confirms that the SetLives took effect.
    QVERIFY(m_portal->presence(QStringLiteral("taro"))["present"].toBool());

    m_portal->clearCalls();
    tick(); // present again and counting: nothing to say
    QVERIFY(operations().isEmpty());
}

// If the user is already absent by hand, crossing the limit still sets AutoAbsent but sends no
// NotLives. The return then clears it with no request and no balloon.
void TestIdle::overLimitWhileAbsentSendsNothing()
{
    m_form = makeForm();
    m_form->ShowPresence(false);
    m_form->IdleElapsed = m_form->IdleLimit;
    // The first tick crosses the limit; the second shows that staying over it still sends nothing.
    tick(2);
    QVERIFY(m_form->AutoAbsent);
    m_activity.pointer = QPoint(1, 1);
    tick();
    QVERIFY(!m_form->AutoAbsent);
    QVERIFY(operations().isEmpty());
    QVERIFY(m_fake->tray.balloons.isEmpty());
}

// Each row gives the absence balloon and the return balloon with their icon kinds. A refused
// answer shows its code in parentheses with a warning icon; a server fault shows its message with
// an error icon.
void TestIdle::failedReports_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("absence");
    QTest::addColumn<int>("absenceIcon");
    QTest::addColumn<QString>("presence");
    QTest::addColumn<int>("presenceIcon");
    // The portal answers -2 while the session is gone (its documented code).
    QTest::newRow("refused")
        << "logged-out"
        << QStringLiteral("アイドル時間が10分を超えましたので、不在状態に変更しようとして失敗しました(-2)")
        << int(bitWarning) << QStringLiteral("在席通知に失敗しました(-2)") << int(bitWarning);
    QTest::newRow("fault")
        << "fault"
        << QStringLiteral("アイドル時間が10分を超えましたので、不在状態に変更しようとして失敗しました\n"
                          "Server was unable to process request. ---> 停止中")
        << int(bitError) << QStringLiteral("Server was unable to process request. ---> 停止中")
        << int(bitError);
}

void TestIdle::failedReports()
{
    QFETCH(QString, kind);
    QFETCH(QString, absence);
    QFETCH(int, absenceIcon);
    QFETCH(QString, presence);
    QFETCH(int, presenceIcon);
    m_form = makeForm();
    // The fault row makes the portal answer with a fault carrying the given message. The refused
    // row reseeds user 7 as logged out.
    if (kind == QLatin1String("fault"))
        QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 2, QJsonObject{{"message", "停止中"}}));
    else
        QVERIFY(
            m_portal->seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 7}, {"loggedIn", false}}}}}));
    m_form->IdleElapsed = m_form->IdleLimit;
    tick();
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons[0].text, absence);
    QCOMPARE(m_fake->tray.balloons[0].iconKind, absenceIcon);
    QCOMPARE(m_fake->tray.balloons[0].timeoutMs, 30000);
    // AutoAbsent is set even though the report failed, so the next movement is handled as a
    // return.
    QVERIFY(m_form->AutoAbsent);

    m_fake->tray.balloons.clear();
    m_activity.pointer = QPoint(9, 9);
    tick();
    // The failed return shows its own 10-second balloon first, and the status balloon comes last.
    QVERIFY(m_fake->tray.balloons.size() >= 2);
    QCOMPARE(m_fake->tray.balloons[0].text, presence);
    QCOMPARE(m_fake->tray.balloons[0].iconKind, presenceIcon);
    QCOMPARE(m_fake->tray.balloons[0].timeoutMs, 10000);
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ\n在席中"));
    // A return that the portal rejects still clears AutoAbsent, unlike the unreachable case below.
    QVERIFY(!m_form->AutoAbsent);
}

void TestIdle::unreachableServerKeepsTrying()
{
    m_form = makeForm();
    m_form->IdleElapsed = m_form->IdleLimit;
    // The form is put straight into the automatic absent state, skipping the NotLives step.
    m_form->AutoAbsent = true;
    // The URL edit is read for each request, so changing it redirects the next one.
    m_form->URLEdit->setText(QStringLiteral("http://127.0.0.1:9/zelvo"));
    m_activity.pointer = QPoint(3, 3);
    tick();
    // Icon 11 is what the tray shows after the return could not be delivered.
    QVERIFY(m_form->AutoAbsent); // the next movement tries again
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 11);
    // Putting the portal URL back lets the second movement's SetLives through.
    m_form->URLEdit->setText(m_portal->baseUrl());
    m_activity.pointer = QPoint(4, 3);
    tick();
    QCOMPARE(operations().value(0), QStringLiteral("SetLives"));
    QVERIFY(!m_form->AutoAbsent);
}

// UniqID -1 marks the form as not logged in. 400 ticks, which is 1200000 ms or twice the limit,
// leave the count at zero and send nothing.
void TestIdle::notLoggedInKeepsCountAtZero()
{
    m_form = makeForm();
    m_form->UserInfo.UniqID = -1;
    tick(400);
    QCOMPARE(m_form->IdleElapsed, 0.0);
    QVERIFY(!m_form->AutoAbsent);
    QVERIFY(operations().isEmpty());
}

void TestIdle::editingMinutesStopsMonitor()
{
    m_form = makeForm();
    // The window has to be shown and active before focus changes take effect.
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->activateWindow();
    QTRY_VERIFY(m_form->isActiveWindow());
    // Focus in the minutes box turns ActiveChkTimer off, so the activity source is not read while
    // the value is being edited.
    m_form->IdleMinute->setFocus();
    QTRY_VERIFY(!m_form->ActiveChkTimer->isEnabled());
    // m_activity.reads counts how many times the activity source was read; it must not move while
    // the timer is off.
    const int reads = m_activity.reads;
    tick(10);
    QCOMPARE(m_activity.reads, reads);
    // When focus leaves the box the timer comes back, and one tick reads the source once.
    m_form->URLEdit->setFocus();
    QTRY_VERIFY(m_form->ActiveChkTimer->isEnabled());
    tick();
    QCOMPARE(m_activity.reads, reads + 1);
}

void TestIdle::quietDesktopSaysSoOnce()
{
    const QString text =
        QStringLiteral("このデスクトップでは操作の有無を調べられないため、自動の不在通知は働きません");
    // With no activity source, turning the idle check on warns once for the life of the form.
    m_activity.present = false;
    // Starting with IDLECHK=0 keeps the warning from appearing at start-up, so the first check
    // below is the one that shows it.
    m_form = makeForm(QStringLiteral("IDLECHK=0\r\n"));
    QCOMPARE(balloonsWith(text), 0);
    m_form->IdleCheck->setChecked(true);
    QCOMPARE(balloonsWith(text), 1);
    QCOMPARE(m_fake->tray.balloons.last().iconKind, int(bitWarning));
    m_form->IdleCheck->setChecked(false);
    m_form->IdleCheck->setChecked(true);
    // Calling the click handler directly does not repeat the warning either.
    m_form->IdleCheckClick();
    QCOMPARE(balloonsWith(text), 1);
    // The timer runs, yet even at the limit there are no source reads and no reports.
    QVERIFY(m_form->ActiveChkTimer->isEnabled());
    m_form->IdleElapsed = m_form->IdleLimit;
    tick(10);
    QVERIFY(operations().isEmpty());
    QCOMPARE(m_activity.reads, 0);
}

void TestIdle::quietDesktopWarnsAfterTheLoginBalloon()
{
    const QString warning =
        QStringLiteral("このデスクトップでは操作の有無を調べられないため、自動の不在通知は働きません");
    // The form is built by hand with AUTOLOGIN=1, so start-up logs in by itself and its balloons
    // are kept. makeForm would clear them.
    m_activity.present = false;
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\nAUTOLOGIN=1\r\n%3")
                .arg(m_portal->baseUrl(), EncryptText(QStringLiteral("pw")), kIdleSettings)
                .toUtf8());
    f.close();
    Platform p = m_fake->platform();
    p.activity = &m_activity;
    m_form = std::make_unique<TMainForm>(p, ini);
    QCOMPARE(m_form->UserInfo.UniqID, 7LL);
    // The start-up ends with the login's status balloon, which keeps its 10 seconds.
    QVERIFY(!m_fake->tray.balloons.isEmpty());
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ\n在席中"));
    QCOMPARE(balloonsWith(warning), 0);
    // The warning waits until 10000 ms after the login balloon: at 9999 ms nothing is shown, and
    // one more millisecond shows it.
    m_fake->clock.advance(9999);
    QCOMPARE(balloonsWith(warning), 0);
    m_fake->clock.advance(1);
    QCOMPARE(balloonsWith(warning), 1);
    const BalloonCall shown = m_fake->tray.balloons.last();
    QCOMPARE(shown.text, warning);
    QCOMPARE(shown.title, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(shown.title, m_form->windowTitle());
    QCOMPARE(shown.iconKind, int(bitWarning));
    QCOMPARE(shown.timeoutMs, 30000);
    // A minute later there is still only one warning; it does not repeat.
    m_fake->clock.advance(60000);
    QCOMPARE(balloonsWith(warning), 1);
}

void TestIdle::waylandIdleTime()
{
    // Replaces GetIdletime on the Mutter mock with a method that returns ms as an unsigned 64-bit
    // value, signature t.
    auto setIdle = [this](quint64 ms) {
        m_bus.call(kMutter, kMutterPath, kMockIface, QStringLiteral("AddMethod"),
                   {kMutter, QStringLiteral("GetIdletime"), QString(), QStringLiteral("t"),
                    QStringLiteral("ret = %1").arg(ms)});
    };
    setIdle(4000);
    // Reads the idle time through the given bus, service, path, interface and method.
    SessionIdleActivity source(m_bus.connection(), kMutter, kMutterPath, kMutter,
                               QStringLiteral("GetIdletime"));
    QVERIFY(source.probe());
    // mark returns a point that stays the same while no input is seen and changes when input is
    // seen. Only equality between marks matters.
    const QPoint still = source.mark();
    // Idle grew from 4000 to 7000 ms within a moment of real time, so this is not input.
    setIdle(7000);
    QCOMPARE(source.mark(), still);
    setIdle(120); // input since the last look
    const QPoint moved = source.mark();
    QVERIFY(moved != still);
    // A rise of 3000 from 120 is quiet again, because the baseline moved to 120 at the previous
    // look.
    setIdle(3120);
    QCOMPARE(source.mark(), moved);
}

// Input is seen when the idle time now is below the idle time at the last answered look plus all
// the time since that look; equality counts as quiet. For example, in the late-tick row the
// expected value is 1000 + 9000 = 10000, but 5000 is read, so there was input.
void TestIdle::waylandInputAnywhereInTheInterval_data()
{
    QTest::addColumn<quint64>("before"); // idle time at the last look, ms
    QTest::addColumn<int>("gap");        // ms from one look to the next
    QTest::addColumn<int>("unanswered"); // looks in between that got no answer
    QTest::addColumn<quint64>("now");    // idle time at this look
    QTest::addColumn<bool>("input");
    QTest::newRow("quiet: idle grew by the gap") << quint64(4000) << 3000 << 0 << quint64(7000) << false;
    QTest::newRow("quiet since input just before the last look") << quint64(100) << 3000 << 0 << quint64(3100)
                                                                 << false;
    QTest::newRow("idle equal to the gap: input at the last look") << quint64(0) << 3000 << 0 << quint64(3000)
                                                                   << false;
    QTest::newRow("idle went down") << quint64(60000) << 3000 << 0 << quint64(120) << true;
    QTest::newRow("input early in the interval") << quint64(60000) << 3000 << 0 << quint64(2990) << true;
    // Busy before and busy again: the idle time grew all the same.
    QTest::newRow("input again after input") << quint64(100) << 3000 << 0 << quint64(1500) << true;
    QTest::newRow("a late tick") << quint64(1000) << 9000 << 0 << quint64(5000) << true;
    // Two unanswered looks and a third one 3000 ms later make 9000 ms since the answered look. So
    // 100 + 9000 = 9100 is quiet, while 8000 means input.
    QTest::newRow("input while the service did not answer") << quint64(100) << 3000 << 2 << quint64(8000)
                                                            << true;
    QTest::newRow("quiet while the service did not answer") << quint64(100) << 3000 << 2 << quint64(9100)
                                                            << false;
}

void TestIdle::waylandInputAnywhereInTheInterval()
{
    QFETCH(quint64, before);
    QFETCH(int, gap);
    QFETCH(int, unanswered);
    QFETCH(quint64, now);
    QFETCH(bool, input);
    qint64 clock = 0;
    std::optional<quint64> idle = before;
    // This form takes the idle reader and the clock as callables, so the case controls both. An
    // empty optional stands for the service not answering.
    SessionIdleActivity source([&] { return idle; }, [&] { return clock; });
    QVERIFY(source.probe());
    const QPoint start = source.mark();
    for (int i = 0; i < unanswered; ++i) {
        clock += gap;
        idle.reset();
        // A look that gets no answer leaves the mark unchanged and keeps the earlier baseline.
        QCOMPARE(source.mark(), start);
    }
    clock += gap;
    idle = now;
    QCOMPARE(source.mark() != start, input);
}

// The platform name picks the source. xcb reads the pointer, the wayland names use an idle service
// on the given bus, and with no service there the source is not available.
void TestIdle::activitySourceChoice_data()
{
    QTest::addColumn<QString>("platformName");
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("available");
    QTest::addColumn<bool>("pointer");
    QTest::newRow("X11") << "xcb"
                         << "none" << true << true;
    QTest::newRow("GNOME on Wayland") << "wayland"
                                      << "gnome" << true << false;
    QTest::newRow("KDE on Wayland") << "wayland"
                                    << "kde" << true << false;
    QTest::newRow("Wayland without idle service") << "wayland-egl"
                                                  << "none" << false << false;
}

void TestIdle::activitySourceChoice()
{
    QFETCH(QString, platformName);
    QFETCH(QString, desktop);
    QFETCH(bool, available);
    QFETCH(bool, pointer);
    auto setIdle = [&](int ms) {
        if (desktop == QLatin1String("gnome"))
            m_bus.call(kMutter, kMutterPath, kMockIface, QStringLiteral("AddMethod"),
                       {kMutter, QStringLiteral("GetIdletime"), QString(), QStringLiteral("t"),
                        QStringLiteral("ret = %1").arg(ms)});
        if (desktop == QLatin1String("kde"))
            m_saverBus.call(kSaver, kSaverPath, kMockIface, QStringLiteral("AddMethod"),
                            {kSaver, QStringLiteral("GetSessionIdleTime"), QString(), QStringLiteral("u"),
                             QStringLiteral("ret = %1").arg(ms)});
    };
    setIdle(9000);
    m_fake->system.cursor = QPoint(33, 44);
    // The GNOME row gets the bus with Mutter, the KDE row the bus with ScreenSaver, and the others
    // the empty bus.
    const QDBusConnection bus = desktop == QLatin1String("gnome") ? m_bus.connection()
                                : desktop == QLatin1String("kde") ? m_saverBus.connection()
                                                                  : m_emptyBus.connection();
    auto source = CreateActivitySource(platformName, bus, &m_fake->system);
    QCOMPARE(source->available(), available);
    const QPoint first = source->mark();
    // Only the pointer source gives a mark equal to the cursor position.
    QCOMPARE(first == QPoint(33, 44), pointer);
    // Dropping idle from 9000 to 20 counts as input for the idle-service sources. The cursor did
    // not move and the unavailable source sees nothing, so their marks stay the same.
    setIdle(20);
    QCOMPARE(source->mark() != first, desktop != QLatin1String("none"));
}

void TestIdle::suspendAndResume_data()
{
    QTest::addColumn<bool>("present");
    QTest::newRow("present") << true;
    QTest::newRow("absent") << false;
}

void TestIdle::suspendAndResume()
{
    QFETCH(bool, present);
    // PowerEvents runs on the fake clock. It takes its sleep lock from logind asynchronously,
    // which is why the check waits.
    m_power = std::make_unique<PowerEvents>(m_bus.connection(), &m_fake->clock);
    QTRY_VERIFY_WITH_TIMEOUT(m_power->holdsSleepLock(), 5000);
    const QVariantList held = inhibitors();
    QCOMPARE(held.size(), 1);
    // The lock is a delay inhibitor on sleep, held under the window title.
    QCOMPARE(held[0].toStringList(),
             (QStringList{"sleep", QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"), "delay"}));
    m_form = makeForm();
    if (!present) m_form->ShowPresence(false);
    // Stopping the idle check keeps its ticks from adding reports to the ones checked here.
    m_form->ActiveChkTimer->setEnabled(false);

    // Emits logind's PrepareForSleep through the mock: true before sleep and false after waking.
    auto prepareForSleep = [this](bool start) {
        m_bus.call(kLogin1, kLogin1Path, kMockIface, QStringLiteral("EmitSignal"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                    QStringLiteral("b"), QVariantList{start}});
    };
    prepareForSleep(true);
    // Before sleep the lock is released, both on the object and in logind's list.
    QTRY_VERIFY_WITH_TIMEOUT(!m_power->holdsSleepLock(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(inhibitors().isEmpty(), 5000);
    if (present) {
        const auto notLives = callsOf(QStringLiteral("NotLives"));
        QCOMPARE(notLives.size(), 1);
        // An absence for sleep sends single spaces for Comment and ComeBack, unlike the idle
        // absence.
        QCOMPARE(notLives[0]["params"].toObject()["Comment"].toString(), QStringLiteral(" "));
        QCOMPARE(notLives[0]["params"].toObject()["ComeBack"].toString(), QStringLiteral(" "));
        QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 5);
    } else {
        QVERIFY(operations().isEmpty());
    }

    m_portal->clearCalls();
    m_fake->tray.balloons.clear();
    prepareForSleep(false);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fake->tray.balloons.isEmpty(), 5000);
    // On waking there is exactly one 3000 ms wait on the fake clock before the return is handled.
    QCOMPARE(m_fake->clock.eventWaits, QList<int>{3000});
    if (present) {
        QCOMPARE(operations().value(0), QStringLiteral("SetLives"));
        QCOMPARE(operations().count(QStringLiteral("MailList")), 1);
        QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 1);
        QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ\n在席中"));
    } else {
        QVERIFY(operations().isEmpty());
        // A user who is already absent gets the absent status balloon and no request.
        QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ\n不在中"));
    }
    // The lock is taken again after waking, ready for the next sleep.
    QTRY_VERIFY_WITH_TIMEOUT(m_power->holdsSleepLock(), 5000);
    QCOMPARE(inhibitors().size(), 1);
}

void TestIdle::batteryLowOncePerCrossing()
{
    m_power = std::make_unique<PowerEvents>(m_bus.connection(), &m_fake->clock);
    m_form = makeForm();
    // Going from 1 to 3, which the file's comments treat as low, is one crossing and sends one
    // NotLives with the battery comment.
    setWarningLevel(1);
    setWarningLevel(3);
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("NotLives")).size(), 1, 5000);
    const auto notLives = callsOf(QStringLiteral("NotLives"));
    QCOMPARE(notLives[0]["params"].toObject()["Comment"].toString(), QStringLiteral("バッテリー切れ"));
    QCOMPARE(notLives[0]["params"].toObject()["ComeBack"].toString(), QStringLiteral(" "));
    // The presence button caption is left at present here as well.
    QCOMPARE(m_form->ZAI1->text(), kZaiPresentCaption);
    setWarningLevel(4); // critical follows low: the same crossing
    setWarningLevel(2);
    setWarningLevel(3); // a new crossing
    // The level 4 news came before the last one, so a count of two is final.
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("NotLives")).size(), 2, 5000);
}

// SetDeviceProperties on the UPower mock changes WarningLevel on the display device, and
// PowerEvents receives it as a property change.
void TestIdle::setWarningLevel(uint level)
{
    m_bus.call(kUPower, QStringLiteral("/org/freedesktop/UPower"), kMockIface, QStringLiteral("SetDeviceProperties"),
               {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice"))),
                QVariantMap{{QStringLiteral("WarningLevel"), QVariant::fromValue(level)}}});
}

void TestIdle::lateLevelAnswerIsOlderNews()
{
    // Asked for at start, the level comes back as 1; a change to low is handled before that
    // answer (the bus does not order a signal and a reply for the receiver).
    setWarningLevel(1);
    // It is built after level 1 is set, so its start-up query answers 1.
    m_power = std::make_unique<PowerEvents>(m_bus.connection(), &m_fake->clock);
    QList<int> broadcasts;
    connect(m_power.get(), &PowerEvents::powerBroadcast, this, [&](int code) { broadcasts << code; });
    const auto changed = [this](uint level) {
        // Calls the slot directly with an interface name, the changed properties and the
        // invalidated names, so the change is handled before the pending start-up reply.
        return QMetaObject::invokeMethod(
            m_power.get(), "onDisplayDeviceChanged", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("org.freedesktop.UPower.Device")),
            Q_ARG(QVariantMap, (QVariantMap{{QStringLiteral("WarningLevel"), QVariant::fromValue(level)}})),
            Q_ARG(QStringList, QStringList()));
    };
    QVERIFY(changed(3));
    // The start-up query's watcher is a child of PowerEvents. Once no watcher is left, the level-1
    // answer has been handled.
    QTRY_VERIFY(m_power->findChildren<QDBusPendingCallWatcher *>().isEmpty()); // the answer is in
    // Critical after low is the same crossing, whatever the older answer said.
    QVERIFY(changed(4));
    // Exactly one low broadcast: the late answer of 1 did not start a new crossing before the 4.
    QCOMPARE(broadcasts, QList<int>{PowerEvents::ApmBatteryLow});
}

void TestIdle::sleepLockGoesWhileReportIsStuck()
{
    // After the suspend broadcast the lock is released at 5000 ms on the fake clock, even while a
    // handler of that broadcast is still running.
    m_power = std::make_unique<PowerEvents>(m_bus.connection(), &m_fake->clock);
    QTRY_VERIFY_WITH_TIMEOUT(m_power->holdsSleepLock(), 5000);
    QList<bool> heldAt;
    // A report that waits in a box while time passes.
    connect(m_power.get(), &PowerEvents::powerBroadcast, this, [&](int code) {
        if (code != PowerEvents::ApmSuspend) return;
        // 4999 ms into the handler the lock is still held; one millisecond later it is gone.
        m_fake->clock.advance(4999);
        heldAt << m_power->holdsSleepLock();
        m_fake->clock.advance(1);
        heldAt << m_power->holdsSleepLock();
    });
    m_bus.call(kLogin1, kLogin1Path, kMockIface, QStringLiteral("EmitSignal"),
               {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                QStringLiteral("b"), QVariantList{true}});
    QTRY_COMPARE_WITH_TIMEOUT(heldAt.size(), 2, 5000);
    QCOMPARE(heldAt, (QList<bool>{true, false}));
    QTRY_VERIFY_WITH_TIMEOUT(inhibitors().isEmpty(), 5000);
}

// Creates the application object and runs every private slot of TestIdle in declaration order.
QTEST_MAIN(TestIdle)
#include "tst_idle.moc"
