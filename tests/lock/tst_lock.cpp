// A locked screen as absence: logind's session and the screen savers played by
// python3-dbusmock on buses of our own, the portal's record read back after each step.
#include "Fakes.h"
#include "PortalSim.h"
#include "PrivateBus.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "platform/PowerEvents.h"
#include "platform/ScreenLock.h"

#include <QAction>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Interface that python3-dbusmock puts on each mocked object for adding methods and emitting
// signals. The constants that follow name the real services the screen lock code listens to.
const QString kMockIface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kLogin1Session = QStringLiteral("org.freedesktop.login1.Session");
// Session path that init makes the mocked GetSessionByPID return. makeLock waits for LogindLock to
// follow this path, and cleanup clears its LockedHint.
const QString kSession = QStringLiteral("/org/freedesktop/login1/session/c1");
const QString kFdoSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kGnomeSaver = QStringLiteral("org.gnome.ScreenSaver");
// Polling on, every 3 hours, so only direct polls happen; the idle check off.
const QString kSettings = QStringLiteral("AUTOCHK=1\r\n[AUTOCHK]\r\nINTERVAL=180\r\n");
const QString kStatusPresent = QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ\n在席中");
// Upper bound for every QTRY wait, because replies and signals cross separate bus processes and
// arrive asynchronously.
const int kWaitMs = 10000;

// Gives the object path the mocks were started at from a dotted name: "org.gnome.ScreenSaver"
// becomes "/org/gnome/ScreenSaver". The copy lets replace work on a const argument.
QString pathOf(const QString &name)
{
    return QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/'));
}

} // namespace

// Buses, mocks and portal live for the whole run. Each test builds a fresh ScreenLock and
// TMainForm. init reseeds the portal and cleanup unlocks the session, so no test depends on the
// outcome of another.
class TestLock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lockIsAbsence_data();
    void lockIsAbsence();
    void inputOnTheLockScreenIsNotAReturn();
    void absentByHandStaysAbsent();
    void notLoggedInSendsNothing();
    void keyOffDoesNothing();
    void sourcesRepeatingOneLock();
    void lockDuringACallWaitsForIt();
    void failedLockReport();
    void resumeBehindTheLockScreen();
    void sessionLookup_data();
    void sessionLookup();
    void lockKey_data();
    void lockKey();

private:
    void makeLock();
    std::unique_ptr<TMainForm> makeForm(const QString &settings = kSettings,
                                        ActivitySource *activity = nullptr);
    QStringList operations();
    QList<QJsonObject> callsOf(const QString &operation);
    void tell(const QString &source, bool locked);
    // Waits until the sources have passed on this many reports in all.
    void waitForReports(int count);

    // Simulated portal. It records every call with its "operation" name and keeps per-user
    // presence records that the tests read back.
    std::unique_ptr<PortalSim> m_portal;
    PrivateBus m_system, m_session;
    DBusMock m_logind, m_fdoSaver, m_gnomeSaver;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    // The form receives this as a raw pointer through Platform, so it must outlive m_form. cleanup
    // resets the form first, and the declaration order destroys it first as well.
    std::unique_ptr<ScreenLock> m_lock;
    // Counts told signals from all LockSource children of the current m_lock, whether or not they
    // change the combined state. makeLock resets it to zero.
    int m_reports = 0;
    std::unique_ptr<TMainForm> m_form;
};

void TestLock::initTestCase()
{
    // Set before any form exists, because makeForm stores the password through EncryptText.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
    QVERIFY(m_system.start(QStringLiteral("lock-system-bus")));
    QVERIFY(m_session.start(QStringLiteral("lock-session-bus")));
    // logind comes from dbusmock's logind template. Each screen saver is a bare mock at pathOf its
    // own name with its own interface, which tell later drives through EmitSignal.
    QVERIFY(m_logind.start(m_system, kLogin1, {QStringLiteral("--template"), QStringLiteral("logind")}));
    QVERIFY(m_fdoSaver.start(m_session, kFdoSaver, {kFdoSaver, pathOf(kFdoSaver), kFdoSaver}));
    QVERIFY(m_gnomeSaver.start(m_session, kGnomeSaver, {kGnomeSaver, pathOf(kGnomeSaver), kGnomeSaver}));
    // Creates session c1 on seat0 for uid 1000. Every test's lock state lives on this session, so
    // a non-reply here fails the whole run.
    const QDBusMessage added =
        m_system.call(kLogin1, kLogin1Path, kMockIface, QStringLiteral("AddSession"),
                      {QStringLiteral("c1"), QStringLiteral("seat0"), 1000u, QStringLiteral("taro"), true});
    QCOMPARE(added.type(), QDBusMessage::ReplyMessage);
}

void TestLock::init()
{
    // The seeded user starts logged in and present, so a lock should produce exactly one absence
    // call.
    QVERIFY(m_portal->reset());
    QVERIFY(m_portal->seed(QJsonObject{
        {"users",
         QJsonArray{QJsonObject{
             {"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}}}}}));
    // A fresh directory per test, so each makeForm writes its ini into an empty place.
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    // Our process is in session c1.
    m_system.call(kLogin1, kLogin1Path, kMockIface, QStringLiteral("AddMethod"),
                  {kLogin1Manager, QStringLiteral("GetSessionByPID"), QStringLiteral("u"),
                   QStringLiteral("o"), QStringLiteral("ret = '%1'").arg(kSession)});
}

void TestLock::cleanup()
{
    // The form goes before the lock it points at.
    m_form.reset();
    m_lock.reset();
    // Every test starts unlocked.
    m_system.call(kLogin1, kSession, kLogin1Session, QStringLiteral("SetLockedHint"), {false});
}

void TestLock::makeLock()
{
    // The returned object is owned by m_lock and watches both buses.
    m_lock.reset(CreateScreenLock(m_system.connection(), m_session.connection()));
    m_reports = 0;
    // Counting every source's told signal lets tests wait until each tell has actually been heard,
    // including tells that change nothing overall.
    for (LockSource *source : m_lock->findChildren<LockSource *>())
        connect(source, &LockSource::told, this, [this] { ++m_reports; });
    auto *logind = m_lock->findChild<LogindLock *>();
    QVERIFY(logind);
    // Holds the test until LogindLock has resolved the session, so a test's first tell is not sent
    // before the followed session is known.
    QTRY_COMPARE_WITH_TIMEOUT(logind->sessionPath(), kSession, kWaitMs);
}

// Logged in as taro and present.
std::unique_ptr<TMainForm> TestLock::makeForm(const QString &settings, ActivitySource *activity)
{
    // The ini holds URL, user and encrypted password under [SETTING], with the caller's settings
    // appended after them.
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n%3")
                    .arg(m_portal->baseUrl(), EncryptText(QStringLiteral("pw")), settings)
                    .toUtf8());
    f.close();
    // Fakes for everything but the real ScreenLock and the optional activity source; a nullptr
    // activity is passed through as is.
    Platform p = m_fake->platform();
    p.screenLock = m_lock.get();
    p.activity = activity;
    auto form = std::make_unique<TMainForm>(p, ini);
    // 7 matches the id of the seeded portal user.
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    // Dialog calls, balloons and portal calls made during construction and ShowPresence are
    // dropped, so each test sees only what follows.
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    m_portal->clearCalls();
    return form;
}

// Operation names in recorded order, used to check which call came first.
QStringList TestLock::operations()
{
    QStringList out;
    for (const QJsonValue &v : m_portal->calls())
        out << v.toObject()["operation"].toString();
    return out;
}

// Full JSON of each call with the given operation, in record order; empty when there are none.
QList<QJsonObject> TestLock::callsOf(const QString &operation)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : m_portal->calls())
        if (v.toObject()["operation"].toString() == operation) out << v.toObject();
    return out;
}

void TestLock::tell(const QString &source, bool locked)
{
    // Recognised names are "logind signal", "logind hint" and "freedesktop". Any other string, not
    // only "gnome", lands on the GNOME saver.
    if (source == QLatin1String("logind signal")) {
        // The mock's session answers Lock and Unlock with the signals of the same names.
        m_system.call(kLogin1, kSession, kLogin1Session,
                      locked ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
    } else if (source == QLatin1String("logind hint")) {
        // Changes the session's LockedHint property rather than emitting Lock or Unlock.
        m_system.call(kLogin1, kSession, kLogin1Session, QStringLiteral("SetLockedHint"), {locked});
    } else {
        const QString name = source == QLatin1String("freedesktop") ? kFdoSaver : kGnomeSaver;
        // The mock emits ActiveChanged(b) from its own path, as a saver does when it activates or
        // deactivates.
        m_session.call(name, pathOf(name), kMockIface, QStringLiteral("EmitSignal"),
                       {name, QStringLiteral("ActiveChanged"), QStringLiteral("b"), QVariantList{locked}});
    }
}

void TestLock::waitForReports(int count)
{
    // The count must become exactly equal; overshooting also ends in a failure after the timeout.
    QTRY_COMPARE_WITH_TIMEOUT(m_reports, count, kWaitMs);
}

// Each row sends the same lock and unlock through a different source.
void TestLock::lockIsAbsence_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("logind Lock and Unlock") << "logind signal";
    QTest::newRow("logind LockedHint") << "logind hint";
    QTest::newRow("org.freedesktop.ScreenSaver") << "freedesktop";
    QTest::newRow("org.gnome.ScreenSaver") << "gnome";
}

void TestLock::lockIsAbsence()
{
    QFETCH(QString, source);
    makeLock();
    m_form = makeForm();

    tell(source, true);
    // Exactly one absence call for a single lock.
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("NotLives")).size(), 1, kWaitMs);
    const QJsonObject away = m_portal->presence(QStringLiteral("taro"));
    QCOMPARE(away["present"].toBool(), false);
    QCOMPARE(away["comment"].toString(), QStringLiteral("退席中"));
    QCOMPARE(away["comeBack"].toString(), QStringLiteral("未定"));
    // Index 5 is also what resumeBehindTheLockScreen expects while the lock-absence state holds.
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 5);
    // AutoAbsent marks the absence as automatic; failedLockReport shows it is what makes the later
    // unlock send SetLives.
    QVERIFY(m_form->AutoAbsent);
    // Behind the mark, as with idle time: for the agent the user is still present.
    QCOMPARE(m_form->ZAI1->text(), kZaiPresentCaption);
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons[0].text,
             QStringLiteral("画面がロックされましたので、自動的に不在状態になりました。"));
    QCOMPARE(m_fake->tray.balloons[0].iconKind, int(bitInfo));

    // Cleared so the later checks see only what the unlock sends.
    m_portal->clearCalls();
    m_fake->tray.balloons.clear();
    tell(source, false);
    // MailList follows the return. Waiting for it means the whole return sequence has been
    // recorded before counting.
    QTRY_VERIFY_WITH_TIMEOUT(operations().contains(QStringLiteral("MailList")), kWaitMs);
    const QStringList ops = operations();
    // SetLives comes first and only once; a second SetLives or MailList would mean the unlock was
    // acted on twice.
    QCOMPARE(ops.value(0), QStringLiteral("SetLives"));
    QCOMPARE(ops.count(QStringLiteral("SetLives")), 1);
    QCOMPARE(ops.count(QStringLiteral("MailList")), 1);
    QVERIFY(m_portal->presence(QStringLiteral("taro"))["present"].toBool());
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 1);
    QVERIFY(!m_form->AutoAbsent);
    // last() is taken, so any earlier balloons shown during the return do not matter.
    QCOMPARE(m_fake->tray.balloons.last().text, kStatusPresent);
}

void TestLock::inputOnTheLockScreenIsNotAReturn()
{
    FakeActivity activity;
    makeLock();
    // IDLECHK=1 with TIMER=5 turns the idle check on, so pointer movement is something the form
    // watches.
    m_form = makeForm(
        QStringLiteral("AUTOCHK=1\r\nIDLECHK=1\r\n[AUTOCHK]\r\nINTERVAL=180\r\n[IDLECHK]\r\nTIMER=5\r\n"),
        &activity);
    QVERIFY(m_form->ActiveChkTimer->isEnabled());
    m_portal->clearCalls();
    tell(QStringLiteral("gnome"), true);
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("NotLives")).size(), 1, kWaitMs);

    // The pointer moves over the lock screen, and ten minutes pass.
    for (int i = 0; i < 200; ++i) {
        // 200 steps of 3000 ms on the fake clock make 600 s, ten minutes, each step with fresh
        // pointer movement.
        activity.pointer += QPoint(1, 0);
        m_fake->clock.advance(3000);
    }
    // Still only the one NotLives: movement behind the lock sent neither SetLives nor another
    // absence.
    QCOMPARE(operations(), QStringList{QStringLiteral("NotLives")});
    QVERIFY(m_form->AutoAbsent);

    tell(QStringLiteral("gnome"), false);
    QTRY_VERIFY_WITH_TIMEOUT(operations().contains(QStringLiteral("SetLives")), kWaitMs);
    m_fake->clock.advance(3000 * 3); // the movement seen after the unlock says nothing more
    // After the unlock there is one SetLives and one NotLives in total.
    QCOMPARE(operations().count(QStringLiteral("SetLives")), 1);
    QCOMPARE(operations().count(QStringLiteral("NotLives")), 1);
}

void TestLock::absentByHandStaysAbsent()
{
    // The user is absent by hand, with their own comment and return time.
    QVERIFY(m_portal->seed(QJsonObject{
        {"users", QJsonArray{QJsonObject{
                      {"id", 7}, {"present", false}, {"comment", "会議中"}, {"comeBack", "15:00"}}}}}));
    makeLock();
    m_form = makeForm();
    // Absent without AutoAbsent, as if set from the window.
    m_form->ShowPresence(false);
    m_fake->tray.balloons.clear();
    tell(QStringLiteral("logind hint"), true);
    tell(QStringLiteral("logind hint"), false);
    // Both reports must be heard before the emptiness checks. Otherwise those checks could pass
    // only because the signals had not arrived yet.
    waitForReports(2);
    QTRY_VERIFY(m_lock->isLocked() == false);
    QVERIFY(operations().isEmpty());
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QCOMPARE(m_form->ZAI1->text(), kZaiAbsentCaption);
    // The lock did not overwrite comment and comeBack, and the unlock did not make the user
    // present.
    const QJsonObject record = m_portal->presence(QStringLiteral("taro"));
    QCOMPARE(record["present"].toBool(), false);
    QCOMPARE(record["comment"].toString(), QStringLiteral("会議中"));
    QCOMPARE(record["comeBack"].toString(), QStringLiteral("15:00"));
}

void TestLock::notLoggedInSendsNothing()
{
    makeLock();
    m_form = makeForm();
    // A negative id stands for not logged in; both reports are awaited, then nothing may have been
    // sent.
    m_form->UserInfo.UniqID = -3;
    tell(QStringLiteral("freedesktop"), true);
    tell(QStringLiteral("freedesktop"), false);
    waitForReports(2);
    QVERIFY(operations().isEmpty());
    QVERIFY(m_fake->tray.balloons.isEmpty());
}

void TestLock::keyOffDoesNothing()
{
    makeLock();
    // LOCK=0 under [DESKTOP] leaves the lock box unchecked.
    m_form = makeForm(kSettings + QStringLiteral("[DESKTOP]\r\nLOCK=0\r\n"));
    QVERIFY(!m_form->LockCheck->isChecked());
    tell(QStringLiteral("logind signal"), true);
    waitForReports(1);
    // ScreenLock still follows the lock; only the form ignores it.
    QVERIFY(m_lock->isLocked());
    tell(QStringLiteral("logind signal"), false);
    waitForReports(2);
    QVERIFY(operations().isEmpty());
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(!m_form->AutoAbsent);
    QVERIFY(m_portal->presence(QStringLiteral("taro"))["present"].toBool());
}

void TestLock::sourcesRepeatingOneLock()
{
    makeLock();
    m_form = makeForm();
    // Spies on the combined state, not on the single sources.
    QSignalSpy changes(m_lock.get(), &ScreenLock::lockChanged);
    // GNOME locking: logind's request, the shell's shield, the hint; KDE's saver besides.
    tell(QStringLiteral("logind signal"), true);
    tell(QStringLiteral("gnome"), true);
    tell(QStringLiteral("logind hint"), true);
    tell(QStringLiteral("freedesktop"), true);
    // Four reports from four sources, yet only one NotLives.
    waitForReports(4);
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("NotLives")).size(), 1, kWaitMs);
    m_portal->clearCalls();
    // No Unlock answers the logind Lock, yet clearing the other three is enough to drop the
    // combined state to unlocked. 4 + 3 reports make 7.
    tell(QStringLiteral("gnome"), false);
    tell(QStringLiteral("logind hint"), false);
    tell(QStringLiteral("freedesktop"), false);
    waitForReports(7);
    QTRY_VERIFY_WITH_TIMEOUT(operations().contains(QStringLiteral("MailList")), kWaitMs);
    QCOMPARE(operations().count(QStringLiteral("SetLives")), 1);
    QCOMPARE(operations().count(QStringLiteral("NotLives")), 0);
    // One rise and one fall across the whole sequence of seven reports.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes[0][0].toBool(), true);
    QCOMPARE(changes[1][0].toBool(), false);
}

void TestLock::lockDuringACallWaitsForIt()
{
    makeLock();
    m_form = makeForm();
    // The next portal call hangs for 700 ms.
    QVERIFY(m_portal->misbehave(QStringLiteral("hang"), 1, QJsonObject{{"ms", 700}}));
    // The lock comes while the poll's first call waits for the portal.
    QTimer::singleShot(100, this, [this] { tell(QStringLiteral("gnome"), true); });
    m_form->RequestPoll();
    // Checked as soon as RequestPoll returns: the lock was reported while the poll was still
    // waiting.
    QVERIFY(m_reports >= 1);
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("NotLives")).size(), 1, kWaitMs);
    const QStringList ops = operations();
    // The poll's MailList is recorded first, and the absence call is sent only after it.
    QCOMPARE(ops.first(), QStringLiteral("MailList"));
    QCOMPARE(ops.last(), QStringLiteral("NotLives"));
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 5);
}

void TestLock::failedLockReport()
{
    makeLock();
    m_form = makeForm();
    // The next call fails with this message.
    QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1, QJsonObject{{"message", "停止中"}}));
    tell(QStringLiteral("logind hint"), true);
    // The failure appears as a single balloon: a fixed prefix, then the fault text after "--->".
    QTRY_COMPARE_WITH_TIMEOUT(m_fake->tray.balloons.size(), 1, kWaitMs);
    QCOMPARE(m_fake->tray.balloons[0].text,
             QStringLiteral("画面がロックされましたので、不在状態に変更しようとして失敗しました\n"
                            "Server was unable to process request. ---> 停止中"));
    QCOMPARE(m_fake->tray.balloons[0].iconKind, int(bitError));
    // No message box is shown for this failure.
    QVERIFY(m_fake->boxes.calls.isEmpty());
    // Tried, so the unlock says the user is back all the same.
    QVERIFY(m_form->AutoAbsent);
    m_portal->clearCalls();
    tell(QStringLiteral("logind hint"), false);
    QTRY_VERIFY_WITH_TIMEOUT(operations().contains(QStringLiteral("MailList")), kWaitMs);
    QCOMPARE(operations().first(), QStringLiteral("SetLives"));
}

void TestLock::resumeBehindTheLockScreen()
{
    makeLock();
    m_form = makeForm();
    tell(QStringLiteral("logind hint"), true);
    QTRY_COMPARE_WITH_TIMEOUT(callsOf(QStringLiteral("NotLives")).size(), 1, kWaitMs);
    // Suspending while lock-absent stores a comment of a single space.
    m_form->PowerBroadcast(PowerEvents::ApmSuspend);
    QCOMPARE(m_portal->presence(QStringLiteral("taro"))["comment"].toString(), QStringLiteral(" "));

    m_portal->clearCalls();
    m_fake->tray.balloons.clear();
    m_form->PowerBroadcast(PowerEvents::ApmResumeSuspend);
    // On resume only NotLives is sent again, restoring the lock-absence comment and return time,
    // because the session is still locked.
    QCOMPARE(operations(), QStringList{QStringLiteral("NotLives")});
    const QJsonObject record = m_portal->presence(QStringLiteral("taro"));
    QCOMPARE(record["present"].toBool(), false);
    QCOMPARE(record["comment"].toString(), QStringLiteral("退席中"));
    QCOMPARE(record["comeBack"].toString(), QStringLiteral("未定"));
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 5);

    m_portal->clearCalls();
    // The unlock after the resume still returns the user.
    tell(QStringLiteral("logind hint"), false);
    QTRY_VERIFY_WITH_TIMEOUT(operations().contains(QStringLiteral("MailList")), kWaitMs);
    QCOMPARE(operations().first(), QStringLiteral("SetLives"));
    QVERIFY(m_portal->presence(QStringLiteral("taro"))["present"].toBool());
}

void TestLock::sessionLookup_data()
{
    QTest::addColumn<bool>("byProcess");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("followed");
    // With byProcess true, GetSessionByPID answers and the environment value is ignored. Otherwise
    // XDG_SESSION_ID picks session c9, and an empty value falls back to ".../session/auto".
    QTest::newRow("our process's session") << true << "c9" << kSession;
    QTest::newRow("XDG_SESSION_ID") << false << "c9"
                                    << "/org/freedesktop/login1/session/c9";
    QTest::newRow("logind's automatic choice") << false << ""
                                               << "/org/freedesktop/login1/session/auto";
}

void TestLock::sessionLookup()
{
    QFETCH(bool, byProcess);
    QFETCH(QString, environment);
    QFETCH(QString, followed);
    if (!byProcess)
        // A process started by the user's service manager belongs to no session.
        m_system.call(kLogin1, kLogin1Path, kMockIface, QStringLiteral("AddMethod"),
                      {kLogin1Manager, QStringLiteral("GetSessionByPID"), QStringLiteral("u"),
                       QStringLiteral("o"),
                       QStringLiteral("raise dbus.exceptions.DBusException('PID does not belong to any known "
                                      "session', name='org.freedesktop.login1.NoSessionForPID')")});
    // The variable is changed only around the constructor and restored right after, so the lookup
    // must take it at construction.
    const QByteArray saved = qgetenv("XDG_SESSION_ID");
    const bool hadSaved = qEnvironmentVariableIsSet("XDG_SESSION_ID");
    if (environment.isEmpty())
        qunsetenv("XDG_SESSION_ID");
    else
        qputenv("XDG_SESSION_ID", environment.toUtf8());
    LogindLock logind(m_system.connection());
    if (hadSaved)
        qputenv("XDG_SESSION_ID", saved);
    else
        qunsetenv("XDG_SESSION_ID");
    // The spy is attached after construction and still expects one sessionFound.
    QSignalSpy found(&logind, &LogindLock::sessionFound);
    QTRY_COMPARE_WITH_TIMEOUT(found.size(), 1, kWaitMs);
    QCOMPARE(logind.sessionPath(), followed);
    // And its signals are the ones heard.
    QSignalSpy told(&logind, &LockSource::told);
    // Emitted from the manager's mock with "path" set to the followed session, so Lock appears to
    // come from that session.
    m_system.call(kLogin1, kLogin1Path, kMockIface, QStringLiteral("EmitSignalDetailed"),
                  {kLogin1Session, QStringLiteral("Lock"), QString(), QVariantList{},
                   QVariantMap{{QStringLiteral("path"), QVariant::fromValue(QDBusObjectPath(followed))}}});
    QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, kWaitMs);
    // told carries true for a Lock.
    QCOMPARE(told[0][0].toBool(), true);
}

void TestLock::lockKey_data()
{
    // Each row gives the text appended to the ini, the expected state of the box, and the bytes
    // expected in the file after saving.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("absent: on") << "" << true << QByteArray("[DESKTOP]\r\nLOCK=1\r\n");
    QTest::newRow("0: off") << "[DESKTOP]\r\nLOCK=0\r\n" << false << QByteArray("[DESKTOP]\r\nLOCK=0\r\n");
    // 256 reads as unchecked and is written back as 0.
    QTest::newRow("256: off, as every flag") << "[DESKTOP]\r\nLOCK=256\r\n"
                                             << false << QByteArray("[DESKTOP]\r\nLOCK=0\r\n");
}

void TestLock::lockKey()
{
    QFETCH(QString, stored);
    QFETCH(bool, checked);
    QFETCH(QByteArray, saved);
    m_form = makeForm(kSettings + stored);
    QCOMPARE(m_form->LockCheck->isChecked(), checked);
    // Independent of the idle check, and under it in the window.
    QVERIFY(!m_form->IdleCheck->isChecked());
    QVERIFY(m_form->LockCheck->isEnabled());
    QCOMPARE(m_form->LockCheck->parentWidget(), m_form->IdleCheck->parentWidget());
    // The lock box's top is at or below the idle box's bottom in the shared parent.
    QVERIFY(m_form->LockCheck->geometry().top() >= m_form->IdleCheck->geometry().bottom());
    QCOMPARE(m_form->LockCheck->text(), QStringLiteral("画面のロック中は「不在」を通知"));
    // Saving rewrites the ini, which must then contain the expected [DESKTOP] section.
    m_form->SaveButton->click();
    QFile f(m_dir->filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY2(f.readAll().contains(saved), saved.constData());
}

// Creates the application QTest needs and runs every private slot in declaration order.
QTEST_MAIN(TestLock)
#include "tst_lock.moc"
