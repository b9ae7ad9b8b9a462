// The polling cycle against the reference portal on loopback, the alarm it raises and the
// tray's answers to that alarm.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "notify/FusenUnit1.h"
#include "platform/RealPlatform.h"
#include "protocol/HTTPRIO.h"
#include "ui/MaskEdit.h"
#include "ui/StringGridEx.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

const QString kNews = QStringLiteral("メッセージがあります");
// Mail, message board and approvals every 3 minutes, the pattern alarm; schedules off.
const QString kPolling = QStringLiteral("AUTOCHK=1\r\nSOUND=1\r\nSCHALERM=0\r\n[AUTOCHK]\r\nINTERVAL=3\r\n"
                                        "[SOUND]\r\nPATTERN=1\r\nTIMER=5\r\n");
// Port 9 on loopback, where these tests expect no listener, so every call of a poll fails to
// connect; unreachableAnnouncedOnce and nothingWithoutPresence rely on that failure.
const QString kDeadUrl = QStringLiteral("http://127.0.0.1:9/zelvo");

// Builds one mail record in the portal's seed format; relative times such as now-5m are handed to
// the portal as they stand, and the id is what the form's MailList entries are later compared by.
QJsonObject mail(const char *id)
{
    return QJsonObject{{"id", id}, {"recvTime", "now-5m"}, {"from", "鈴木"}, {"subject", "資料"}};
}

// Builds one message-board record; its integer id is what MessageList holds, and an empty request
// field is passed through unchanged.
QJsonObject message(int id)
{
    return QJsonObject{{"id", id},          {"addTime", "now-10m"}, {"from", "受付"},
                       {"subject", "伝言"}, {"comment", "電話"},    {"request", ""}};
}

// Resident memory of this process in KiB, or -1.
qint64 residentKiB()
{
    // Reads the Linux process status file; where it cannot be opened the function gives -1, which
    // workingDay treats as a failed measurement.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // For a line "VmRSS:   12345 kB", mid(6) drops the key, trimmed() drops the leading blanks and
    // the first space-separated word "12345" is parsed; a file without that line falls through to
    // -1.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The default portal user, seeded before every test: id 7 matches the UniqID makeForm gives the
// form, and the two mails are new to a fresh form, so a first poll has something to announce.
QJsonObject taro()
{
    QJsonObject user{{"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}};
    user["mail"] = QJsonArray{mail("m-1"), mail("m-2")};
    return user;
}

} // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after it; the portal
// simulator is started once and shared, while the temporary directory, fake platform and form are
// rebuilt for every test.
class TestPoll : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void schedulesOnlyAtLogin();
    void sameMailsTwice_data();
    void sameMailsTwice();
    void emptyMailListClosesWindow();
    void unreachableAnnouncedOnce();
    void nothingWithoutPresence_data();
    void nothingWithoutPresence();
    void faultInSecondCall_data();
    void faultInSecondCall();
    void directRequestDuringBox();
    void nothingSentAfterSessionEndReport();
    void blankLeadTimeField();
    void intervalRestartsAfterPoll();
    void pollsGoOnWhileErrorBoxOpen();
    void windowDestroyedDuringRealBox_data();
    void windowDestroyedDuringRealBox();

    void trayClickDuringAlarm();
    void trayClickDuringWavAlarm();
    void silencingLeavesAlarmIcon_data();
    void silencingLeavesAlarmIcon();
    void allInfoWithoutRecords_data();
    void allInfoWithoutRecords();

    void workingDay();

private:
    // Writes an ini file for the given URL and settings and builds a form on it; a non-null boxes
    // replaces the fake platform's message boxes.
    std::unique_ptr<TMainForm> makeForm(const QString &url, const QString &settings = kPolling,
                                        MessageBoxes *boxes = nullptr);
    QStringList operations();
    bool newsShown() const;

    // Started once in initTestCase and kept for the whole run; init resets and reseeds it so no
    // test sees another's data or recorded calls.
    std::unique_ptr<PortalSim> m_portal;
    // Replaced in init, which deletes the previous directory and the ini file it held.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Replaced in init; the form is built from its platform, which is why cleanup destroys the
    // form first.
    std::unique_ptr<FakePlatform> m_fake;
    // Reset in cleanup so each test's form is gone before init replaces the fake platform it was
    // built from.
    std::unique_ptr<TMainForm> m_form;
};

void TestPoll::initTestCase()
{
    // Set before any form exists, because makeForm stores the password through EncryptText and the
    // form reads it back with the same key.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    // A portal that cannot start fails the whole run here, with the simulator's own error text.
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestPoll::init()
{
    // Reset first, then seed: the seed below must start from an empty portal, and tests that
    // reseed inside themselves do the same.
    QVERIFY(m_portal->reset());
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{taro()}}}));
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
}

void TestPoll::cleanup()
{
    m_form.reset();
}

// Logged in as taro (the portal holds the session) and present.
std::unique_ptr<TMainForm> TestPoll::makeForm(const QString &url, const QString &settings,
                                              MessageBoxes *boxes)
{
    // The settings text is appended after the [SETTING] keys, so its bare keys land in [SETTING]
    // until its first section header; all lines use CRLF endings.
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    // If the file cannot be opened nothing is written and the form is still built, then reading an
    // absent file.
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n%3")
                    .arg(url, EncryptText(QStringLiteral("pw")), settings)
                    .toUtf8());
    f.close();
    Platform platform = m_fake->platform();
    // Only windowDestroyedDuringRealBox passes real boxes; every other test records boxes through
    // the fake.
    if (boxes) platform.boxes = boxes;
    auto form = std::make_unique<TMainForm>(platform, ini);
    // UniqID 7 plus presence make the form count as logged in and present; tests set UniqID to -1
    // to stand for not logged in.
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    // Construction may already have shown boxes, balloons or made calls; clearing them lets every
    // test see only what happens after this point.
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    m_portal->clearCalls();
    return form;
}

// The operation names the portal recorded, in the order it received them.
QStringList TestPoll::operations()
{
    QStringList out;
    for (const QJsonValue &v : m_portal->calls())
        out << v.toObject()["operation"].toString();
    return out;
}

// True only when some balloon carries exactly the news text, not merely any balloon.
bool TestPoll::newsShown() const
{
    for (const BalloonCall &b : m_fake->tray.balloons)
        if (b.text == kNews) return true;
    return false;
}

// With automatic checks off and the form not logged in, hiding the window logs in, reports
// presence and fetches schedules once; no timer polls afterwards.
void TestPoll::schedulesOnlyAtLogin()
{
    QJsonObject user = taro();
    user["loggedIn"] = false;
    user["schedules"] = QJsonArray{QJsonObject{
        {"id", 101}, {"start", "now+60m"}, {"end", "now+90m"}, {"subject", "定例"}, {"comment", ""}}};
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));
    m_form = makeForm(m_portal->baseUrl(),
                      QStringLiteral("AUTOCHK=0\r\nSCHALERM=1\r\nSCHALERMH=01\r\nSCHALERMM=30\r\n"));
    // Not logged in, so FormHide has to send Login before anything else.
    m_form->UserInfo.UniqID = -1;
    m_form->FormHide();
    QCOMPARE(operations(), (QStringList{"Login", "SetLives", "Schedule"}));
    const QJsonObject params = m_portal->calls().last().toObject()["params"].toObject();
    // The lead time 01:30 reaches the portal as 1 × 60 + 30 = 90 minutes.
    QCOMPARE(params["BeforeMinute"].toInteger(), 90);
    QCOMPARE(m_form->ScheduleList.size(), 1);
    // No MailList call was made, so taro's two mails are not loaded; the announcement comes from
    // the schedule alone.
    QVERIFY(m_form->MailList.isEmpty());
    QVERIFY(newsShown());
    QVERIFY(!m_form->Timer1->isEnabled());
    // Three hours on the fake clock: with AUTOCHK=0 the poll timer is off and the call count stays
    // at three.
    m_fake->clock.advance(3 * 60 * 60000);
    QCOMPARE(operations().size(), 3);
}

void TestPoll::sameMailsTwice_data()
{
    QTest::addColumn<bool>("standing");
    QTest::newRow("alarm answered") << false;
    QTest::newRow("alarm still standing") << true;
}

// The same two mails are returned by two polls; the second announces them again only when the
// first alarm was never answered.
void TestPoll::sameMailsTwice()
{
    QFETCH(bool, standing);
    m_form = makeForm(m_portal->baseUrl());
    m_form->Timer1Timer();
    QVERIFY(newsShown());
    QVERIFY(m_form->InAlarmState());
    QVERIFY(m_form->SoundTimer->isEnabled());
    if (!standing) {
        // A tray click answers the alarm, so the two mails count as seen.
        emit m_fake->tray.clicked();
        QVERIFY(!m_form->InAlarmState());
    }
    m_fake->tray.balloons.clear();
    m_portal->clearCalls();
    // Three minutes match INTERVAL=3, so advancing the fake clock fires exactly one poll.
    m_fake->clock.advance(3 * 60000);
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard", "ApprovalRequest"}));
    QCOMPARE(m_form->MailList.size(), 2);
    QCOMPARE(newsShown(), standing);
    QCOMPARE(m_form->SoundTimer->isEnabled(), standing);
    QCOMPARE(m_form->InAlarmState(), standing);
    if (!standing) {
        // Once answered, the tray holds the still image at index 1 of MenuImage instead of cycling
        // alarm icons.
        QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
        QCOMPARE(m_form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
        QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 1);
    }
    // Both poll guards must be back to idle whichever path the poll took.
    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
}

void TestPoll::emptyMailListClosesWindow()
{
    QJsonObject user = taro();
    user["messages"] = QJsonArray{message(31)};
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));
    m_form = makeForm(m_portal->baseUrl());
    m_form->Timer1Timer();
    // The first poll found two mails and one message; the click opens both windows.
    emit m_fake->tray.clicked(); // opens both windows and ends the alarm
    QVERIFY(m_form->MailForm);
    QVERIFY(m_form->MsgForm);

    // The portal is reset and seeded with a user copy that still has the message but no mail.
    QVERIFY(m_portal->reset());
    user.remove("mail");
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));
    m_fake->tray.balloons.clear();
    m_form->Timer1Timer();
    // An empty mail list makes the poll close the mail window, while the unchanged message list
    // keeps its window.
    QVERIFY(!m_form->MailForm);
    QVERIFY(m_form->MailList.isEmpty());
    QVERIFY(m_form->MsgForm);
    QCOMPARE(m_form->MessageList.size(), 1);
    // The one message was known and no alarm stood.
    QVERIFY(!newsShown());
    QVERIFY(!m_form->InAlarmState());
}

// Three polls against a server that refuses connections: each shows the unreachable icon and ends
// cleanly, but only the first brings a balloon, and none opens a box.
void TestPoll::unreachableAnnouncedOnce()
{
    m_form = makeForm(kDeadUrl);
    for (int poll = 0; poll < 3; ++poll) {
        m_form->Timer1Timer();
        QCOMPARE(m_form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
        // Index 11 of MenuImage is the image every failed probe is expected to leave in the tray.
        QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 11);
        QVERIFY(!m_form->PollProbeOk);
        QVERIFY(!m_form->PollInProgress);
        QVERIFY(m_form->PollTimerAttached());
    }
    // One balloon for three failures: the announcement is not repeated while the server stays
    // unreachable.
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons[0].text, QStringLiteral("サーバに接続できません"));
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

void TestPoll::nothingWithoutPresence_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::newRow("absent") << true;
    QTest::newRow("not logged in") << false;
}

// Absent or not logged in, neither the timer nor a direct tick may probe the dead server, so the
// probe flag, tray image and balloon list stay as they were.
void TestPoll::nothingWithoutPresence()
{
    QFETCH(bool, loggedIn);
    // A dead server: a probe would show itself in the tray and in a balloon.
    m_form = makeForm(kDeadUrl);
    if (loggedIn)
        m_form->ShowPresence(false);
    else
        m_form->UserInfo.UniqID = -1;
    // The tray image before the tick, to show it does not change.
    const QString list = m_form->CoolTrayIcon1->shownListName();
    const int index = m_form->CoolTrayIcon1->shownIndex();
    // Both ways a poll can start are tried: the timer through the fake clock and a direct
    // Timer1Timer call.
    m_fake->clock.advance(3 * 60000);
    m_form->Timer1Timer();
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(m_form->PollProbeOk);
    QCOMPARE(m_form->CoolTrayIcon1->shownListName(), list);
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), index);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

// Each row names a portal oddity and its extra parameters; both oddities make the reply to the
// poll's first call open a box.
void TestPoll::faultInSecondCall_data()
{
    // What makes the first call's reply open a box while the poll waits.
    QTest::addColumn<QString>("oddity");
    QTest::addColumn<QJsonObject>("extra");
    QTest::newRow("missing member") << QStringLiteral("missing-member") << QJsonObject{};
    QTest::newRow("extra element") << QStringLiteral("extra-element")
                                   << QJsonObject{{"name", "Extra"}, {"value", "x"}};
}

void TestPoll::faultInSecondCall()
{
    QFETCH(QString, oddity);
    QFETCH(QJsonObject, extra);
    m_form = makeForm(m_portal->baseUrl());
    // The oddity is armed for the poll's first call, MailList, so its box opens while the poll is
    // still running.
    QVERIFY(m_portal->misbehave(oddity, 1, extra));
    bool guardsHeld = false;
    // Runs while each box is shown, inside the poll: for the first box it records whether the poll
    // held its guards and arms a fault for the following call.
    m_fake->boxes.onShow = [&](const BoxCall &) {
        // Only the first box counts; the fault box that follows must not arm anything more.
        if (m_fake->boxes.calls.size() != 1) return;
        guardsHeld = m_form->PollInProgress && !m_form->PollTimerAttached();
        // The next call, the message board, fails.
        QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1, QJsonObject{{"message", "保守中"}}));
    };
    // The fault on MsgBoard ends the poll: ApprovalRequest is never sent, the mail list already
    // read stays, and no announcement follows a failed poll.
    m_form->Timer1Timer();
    QVERIFY(guardsHeld);
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard"}));
    QCOMPARE(m_form->MailList.size(), 2);
    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    QVERIFY(!newsShown());
    const BoxCall last = m_fake->boxes.calls.last();
    // The fault box uses the agent's own caption and the error icon, not a caption of the failing
    // call.
    QCOMPARE(last.caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(last.icon, MbIcon::Error);
    // The portal words its faults the way the classic web services did.
    QCOMPARE(last.text, QStringLiteral("Server was unable to process request. ---> 保守中."));
    // The timer goes on with the next poll.
    m_portal->clearCalls();
    // The timer survives the failure, and the next tick runs a full poll of three calls.
    m_fake->clock.advance(3 * 60000);
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard", "ApprovalRequest"}));
}

// A poll requested while a box holds the running poll is neither run inside it nor lost: it runs
// once right after the first poll ends.
void TestPoll::directRequestDuringBox()
{
    m_form = makeForm(m_portal->baseUrl());
    QVERIFY(m_portal->misbehave(QStringLiteral("missing-member")));
    QSignalSpy polled(m_form.get(), &TMainForm::polled);
    qsizetype callsAfterRequest = -1;
    m_fake->boxes.onShow = [&](const BoxCall &) {
        if (callsAfterRequest >= 0) return;
        // Called while MailList's box is open; the poll is still in progress, so the request must
        // wait.
        m_form->RequestPoll();
        // The poll timer's tick is ignored too.
        m_fake->clock.advance(3 * 60000);
        // Still one call at this point proves neither the request nor the tick started a second
        // poll inside the first.
        callsAfterRequest = operations().size();
    };
    m_form->Timer1Timer();
    QCOMPARE(callsAfterRequest, 1);
    // Two polled signals and six calls: the held request ran once after the first poll, while the
    // ignored timer tick added nothing.
    QCOMPARE(polled.count(), 2);
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard", "ApprovalRequest", "MailList", "MsgBoard",
                                        "ApprovalRequest"}));
    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
    // With nothing running, a request polls at once.
    m_portal->clearCalls();
    // With no poll running, RequestPoll polls at once and synchronously, so its three calls are
    // recorded on return.
    m_form->RequestPoll();
    QCOMPARE(operations().size(), 3);
}

// The session ends while the first box of a poll is open; everything the poll still had to send,
// including the schedule call, must stay unsent, and only NotLives follows MailList.
void TestPoll::nothingSentAfterSessionEndReport()
{
    // Schedules on too: every call the poll has left must stay unsent.
    m_form = makeForm(m_portal->baseUrl(), QString(kPolling).replace("SCHALERM=0", "SCHALERM=1"));
    QVERIFY(m_portal->misbehave(QStringLiteral("missing-member")));
    int boxes = 0;
    m_fake->boxes.onShow = [&](const BoxCall &) {
        if (++boxes > 1) return;
        // The session ends while the poll's first box is open.
        m_form->WMQueryEndSession();
        m_form->WMEndSession();
    };
    m_form->Timer1Timer();
    QVERIFY(m_form->IsClosed());
    QCOMPARE(operations(), (QStringList{"MailList", "NotLives"}));
    QVERIFY(!m_form->PollInProgress);
}

// A blank hour field makes the schedule step fail with a conversion box after the three earlier
// calls went out; their lists are kept, but no announcement follows.
void TestPoll::blankLeadTimeField()
{
    m_form = makeForm(m_portal->baseUrl(), QString(kPolling).replace("SCHALERM=0", "SCHALERM=1"));
    m_form->MinuteEdit->setText(QStringLiteral("30"));
    m_form->HourEdit->setText(QString());
    // The field's text is read back rather than assumed empty, because the box quotes whatever the
    // edit shows after being cleared.
    const QString hour = m_form->HourEdit->text();
    m_form->Timer1Timer();
    // The three calls before the schedule went out and their lists stay.
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard", "ApprovalRequest"}));
    QCOMPARE(m_form->MailList.size(), 2);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(m_fake->boxes.calls[0].text, QStringLiteral("'%1' は整数値ではありません.").arg(hour));
    QVERIFY(!newsShown());
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
}

// The poll interval counts from the end of a poll, not from its start: a poll held eight minutes
// by its box is next due at 11:00, not at 9:00.
void TestPoll::intervalRestartsAfterPoll()
{
    // The first reply lacks a member: its box holds the poll for eight minutes.
    m_form = makeForm(m_portal->baseUrl());
    QVERIFY(m_portal->misbehave(QStringLiteral("missing-member")));
    QSignalSpy polled(m_form.get(), &TMainForm::polled);
    m_fake->boxes.onShow = [&](const BoxCall &) {
        // Only the first box holds the poll, moving the fake clock from 0:00 to 8:00.
        if (m_fake->boxes.calls.size() == 1) m_fake->clock.advance(8 * 60000);
    };
    m_form->Timer1Timer();
    QCOMPARE(polled.count(), 1);
    QVERIFY(m_form->PollTimerAttached());
    // Three minutes from the poll's end at 8:00, not the old rhythm's 9:00.
    m_fake->clock.advance(2 * 60000 + 59000);
    QCOMPARE(polled.count(), 1);
    m_fake->clock.advance(1000);
    QCOMPARE(polled.count(), 2);
    // From 11:00 the regular three-minute rhythm goes on: 14:00 brings the third poll.
    m_fake->clock.advance(3 * 60000);
    QCOMPARE(polled.count(), 3);
}

// Every call faults for an hour while the first error box stays open; polls must go on every three
// minutes without opening more boxes, and the first poll that succeeds announces the mail and
// closes the box.
void TestPoll::pollsGoOnWhileErrorBoxOpen()
{
    m_form = makeForm(m_portal->baseUrl());
    // A count of 1000 keeps the fault armed for every call of that hour.
    QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1000, QJsonObject{{"message", "保守中"}}));
    QList<qint64> pollMinutes;
    const QDateTime start = m_fake->clock.now();
    connect(m_form.get(), &TMainForm::polled, this,
            [&] { pollMinutes << start.msecsTo(m_fake->clock.now()) / 60000; });
    bool newsWhileOpen = false;
    int closedWhileOpen = -1;
    m_fake->boxes.onShow = [&](const BoxCall &) {
        if (m_fake->boxes.calls.size() != 1) return;
        // The user is away: the portal fails for an hour, then answers again.
        m_fake->clock.advance(60 * 60000);
        QVERIFY(m_portal->misbehave(QStringLiteral("none")));
        m_fake->tray.balloons.clear();
        m_portal->clearCalls();
        // The poll at 63 minutes is the first one to succeed.
        m_fake->clock.advance(3 * 60000);
        newsWhileOpen = newsShown();
        // The box open since minute 0 is closed by the program, not by the user.
        closedWhileOpen = m_fake->boxes.programCloses;
    };
    m_form->Timer1Timer();

    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text,
             QStringLiteral("Server was unable to process request. ---> 保守中."));
    // Polls at 0, 3, …, 63 give 22 entries; a gap would mean the open box stopped the timer.
    QList<qint64> expected;
    for (int minute = 0; minute <= 63; minute += 3)
        expected << minute;
    QCOMPARE(pollMinutes, expected);
    // The poll at 63 minutes got through: it announced the mail and took the box down.
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard", "ApprovalRequest"}));
    QVERIFY(newsWhileOpen);
    QCOMPARE(closedWhileOpen, 1);
    QCOMPARE(m_form->MailList.size(), 2);
    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
    // A later failure opens a box again.
    QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1, QJsonObject{{"message", "保守中"}}));
    m_fake->boxes.onShow = nullptr;
    m_fake->clock.advance(3 * 60000);
    QCOMPARE(m_fake->boxes.calls.size(), 2);
}

void TestPoll::windowDestroyedDuringRealBox_data()
{
    // What happens while the approval window's error box is open.
    QTest::addColumn<bool>("sessionEnds");
    QTest::newRow("the next poll finds no approvals") << false;
    QTest::newRow("the session ends") << true;
}

// Uses real message boxes: the approval window's error box runs a modal loop, and the window is
// destroyed while the box is open, either by a poll that finds no approvals or by the end of the
// session; the box must go down with it.
void TestPoll::windowDestroyedDuringRealBox()
{
    QFETCH(bool, sessionEnds);
    QJsonObject user = taro();
    user["approvals"] = QJsonArray{QJsonObject{
        {"id", "-1"}, {"addTime", "now-1h"}, {"title", "取得できませんでした"}, {"subMode", false}}};
    QVERIFY(m_portal->reset());
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));
    QtMessageBoxes realBoxes;
    m_form = makeForm(m_portal->baseUrl(), kPolling, &realBoxes);
    // Read now, because the form may close during the test and the saved file is checked
    // afterwards.
    const QString ini = m_form->SettingsPath();

    QPointer<QMessageBox> box;
    QString caption;
    QWidget *boxParent = nullptr;
    QPointer<TFusenForm> window;
    bool openAfter = false;
    // The box opens once the approval call is back; the call's own wait runs events meanwhile.
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, m_form.get(), [&] {
        window = m_form->ApproForm;
        if (!window) return;
        // The box is looked up as a child of the window's grid, the parent it was opened on.
        box = window->Grid1->findChild<QMessageBox *>();
        if (!box || !box->isVisible()) return;
        watch.stop();
        caption = box->windowTitle();
        boxParent = box->parentWidget();
        if (sessionEnds) {
            // An edit that only the session end's save keeps.
            m_form->TimerSpin->setValue(7);
            m_form->WMEndSession();
        } else {
            QVERIFY(m_portal->reset());
            QJsonObject emptied = taro();
            QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{emptied}}}));
            // Three fake minutes fire a poll inside the box's event loop; it sees no approvals and
            // removes the approval window.
            m_fake->clock.advance(3 * 60000);
        }
        // The box is still visible right after its window went, so its destruction is expected to
        // come later, not at once.
        openAfter = box && box->isVisible();
        // The box serves as context: had it been destroyed before the queued call runs, Qt would
        // drop the call instead of running it on a deleted box.
        QTimer::singleShot(0, box, [&] { box->accept(); });
    });
    watch.start();
    // Never leave a box hanging, whatever happened above.
    QTimer::singleShot(10000, m_form.get(), [] {
        if (auto *b = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) b->reject();
    });
    // trigger() runs the action synchronously, so the box's nested loop, and the watch acting
    // inside it, have finished before the checks below.
    m_form->K1->trigger();

    QCOMPARE(caption, QStringLiteral("承認依頼取得エラー"));
    QVERIFY(boxParent);
    QVERIFY(openAfter);
    QVERIFY(box.isNull());
    QVERIFY(m_form->ApproForm.isNull());
    // The window may be deleted only once deferred deletions run, so the check retries until the
    // pointer clears.
    QTRY_VERIFY(window.isNull());
    const QStringList ops = operations();
    if (sessionEnds) {
        QVERIFY(m_form->IsClosed());
        QCOMPARE(ops.last(), QStringLiteral("NotLives"));
        // INTERVAL reads 7 only if the session end saved the edited value.
        QCOMPARE(TIniFile(ini).ReadInteger(QStringLiteral("AUTOCHK"), QStringLiteral("INTERVAL"), 0), 7);
    } else {
        QVERIFY(!m_form->IsClosed());
        // The last three calls form the poll fired inside the box.
        QCOMPARE(ops.mid(ops.size() - 3), (QStringList{"MailList", "MsgBoard", "ApprovalRequest"}));
        QVERIFY(m_form->ApprovalList.isEmpty());
        QVERIFY(newsShown());
    }
}

// Mail, a message, an approval and a schedule in range all raise one alarm; a single tray click
// opens all four windows, stops the sound and sets the still tray image.
void TestPoll::trayClickDuringAlarm()
{
    QJsonObject user = taro();
    user["messages"] = QJsonArray{message(31)};
    user["approvals"] = QJsonArray{
        QJsonObject{{"id", "A-1"}, {"addTime", "now-1d"}, {"title", "出張申請"}, {"subMode", true}}};
    user["schedules"] = QJsonArray{QJsonObject{
        {"id", 101}, {"start", "now+60m"}, {"end", "now+90m"}, {"subject", "定例"}, {"comment", ""}}};
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));
    // The lead time of 01:30 covers the meeting starting in 60 minutes.
    m_form = makeForm(m_portal->baseUrl(),
                      QString(kPolling).replace("SCHALERM=0", "SCHALERM=1\r\nSCHALERMH=01\r\nSCHALERMM=30"));
    m_form->Timer1Timer();
    QVERIFY(m_form->InAlarmState());
    QVERIFY(m_form->SoundTimer->isEnabled());
    QVERIFY(!m_form->MailForm && !m_form->SchedForm && !m_form->MsgForm && !m_form->ApproForm);
    emit m_fake->tray.clicked();
    QVERIFY(m_form->MailForm && m_form->SchedForm && m_form->MsgForm && m_form->ApproForm);
    QCOMPARE(m_form->MailForm->objectName(), QStringLiteral("MailForm"));
    QVERIFY(!m_form->SoundTimer->isEnabled());
    QVERIFY(!m_form->InAlarmState());
    QCOMPARE(m_form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 1);
}

// With PATTERN=0 the alarm plays a sound file; a click during the poll must stop it within 250 ms
// of fake time, end the alarm without opening windows and leave the pattern sound off.
void TestPoll::trayClickDuringWavAlarm()
{
    m_form = makeForm(m_portal->baseUrl(), QString(kPolling).replace("PATTERN=1", "PATTERN=0"));
    // Loading drops a file that does not exist; the fake player plays any name.
    m_form->SoundFileName->setText(QStringLiteral("/sounds/alarm.wav"));
    QDateTime clickedAt;
    bool pollRunningAtClick = false;
    // A timer on the fake clock fires a second into the poll, standing for a user who clicks while
    // the poll runs.
    std::unique_ptr<AgentTimer> user = m_fake->clock.createTimer();
    user->setInterval(1000);
    user->onTimer = [&] {
        user->setEnabled(false);
        clickedAt = m_fake->clock.now();
        pollRunningAtClick = m_form->PollInProgress;
        emit m_fake->tray.clicked();
    };
    user->setEnabled(true);
    m_form->Timer1Timer();
    QVERIFY(pollRunningAtClick);
    QCOMPARE(m_fake->wav.plays.size(), 1);
    QVERIFY(!m_fake->wav.stops.isEmpty());
    const qint64 stopDelay = clickedAt.msecsTo(m_fake->wav.stops.last());
    // Both ends are fake-clock times, so the delay does not depend on how fast the machine runs.
    QVERIFY2(stopDelay >= 0 && stopDelay <= 250, qPrintable(QString::number(stopDelay)));
    // The alarm ended without opening anything; the pattern did not take over.
    QVERIFY(!m_form->InAlarmState());
    QVERIFY(!m_form->SoundTimer->isEnabled());
    QVERIFY(!m_form->MailForm);
    QVERIFY(!m_form->PollInProgress);
    // The I1 action still opens the mail window for the mails the poll stored.
    m_form->I1->trigger();
    QVERIFY(m_form->MailForm);
}

void TestPoll::silencingLeavesAlarmIcon_data()
{
    QTest::addColumn<bool>("menu");
    QTest::newRow("balloon click") << false;
    QTest::newRow("tray menu opened") << true;
}

// A balloon click or opening the tray menu only silences the alarm: the sound stops, but the alarm
// state stays and no window opens.
void TestPoll::silencingLeavesAlarmIcon()
{
    QFETCH(bool, menu);
    m_form = makeForm(m_portal->baseUrl());
    m_form->Timer1Timer();
    QVERIFY(m_form->SoundTimer->isEnabled());
    if (menu)
        emit m_form->PopupMenu1->aboutToShow();
    else
        emit m_fake->tray.messageClicked();
    QVERIFY(!m_form->SoundTimer->isEnabled());
    QVERIFY(m_form->InAlarmState());
    QVERIFY(!m_form->MailForm);
}

void TestPoll::allInfoWithoutRecords_data()
{
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<QString>("balloon");
    QTest::newRow("logged in") << true << QStringLiteral("通知する情報はありません");
    QTest::newRow("not logged in")
        << false << QStringLiteral("ログインされていません\n設定画面でZelvoサーバへの接続を確認してください");
}

// I1 with no records stops the sound and shows one balloon: the first text for the logged-in row,
// the second for the row not logged in, where a leftover mail entry must not open a window either.
void TestPoll::allInfoWithoutRecords()
{
    QFETCH(bool, loggedIn);
    QFETCH(QString, balloon);
    m_form = makeForm(m_portal->baseUrl());
    if (!loggedIn) {
        // Lists left from an earlier session do not open anything.
        m_form->UserInfo.UniqID = -1;
        m_form->MailList.append(TMailHeader{});
    }
    m_form->SoundTimer->setEnabled(true);
    m_form->I1->trigger();
    QVERIFY(!m_form->SoundTimer->isEnabled());
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QCOMPARE(m_fake->tray.balloons[0].text, balloon);
    QVERIFY(!m_form->MailForm && !m_form->SchedForm && !m_form->MsgForm && !m_form->ApproForm);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

// Eight hours of polls every 3 minutes while a tenth of the calls fail in every way the
// portal knows, the portal's data changes now and then and the user answers some alarms.
void TestPoll::workingDay()
{
    // A day number with a fraction: 0.375 of a day is 9 hours after midnight.
    constexpr double kDayStart = 45300.375; // 09:00 on the portal's clock
    // Three minutes in days: 3 / 1440.
    constexpr double kTick = 3.0 / 1440;
    // 160 ticks × 3 minutes = 480 minutes, eight hours.
    constexpr int kTicks = 160;
    // Days since the start, for the seed data.
    auto at = [&](double minutes) { return kDayStart + minutes / 1440; };

    // What the portal holds for taro, kept in step with every change made to it.
    QStringList mailIds, approvalIds;
    QList<qint64> messageIds;
    QList<QPair<qint64, double>> schedules; // id and start
    QJsonObject user{{"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}};
    QJsonArray seedMail, seedSchedules;
    // Three mails received an hour before the day starts, ids m-0 to m-2.
    for (int i = 0; i < 3; ++i) {
        mailIds << QStringLiteral("m-%1").arg(i);
        seedMail.append(QJsonObject{
            {"id", mailIds.last()}, {"recvTime", at(-60 + i)}, {"from", "鈴木"}, {"subject", "資料"}});
    }
    // A meeting every 70 minutes; a lead time of one hour leaves gaps with no entry.
    for (int j = 0; j < 9; ++j) {
        // Meetings at 10, 80, 150, … 570 minutes after 09:00; at the end, 480 minutes, only the
        // one at 500 lies within the hour of lead time.
        schedules.append({200 + j, at(70 * j + 10)});
        seedSchedules.append(QJsonObject{{"id", 200 + j},
                                         {"start", at(70 * j + 10)},
                                         {"end", at(70 * j + 40)},
                                         {"status", 1},
                                         {"subject", "打合せ"},
                                         {"comment", ""}});
    }
    user["mail"] = seedMail;
    user["schedules"] = seedSchedules;
    QVERIFY(m_portal->reset());
    // The portal's clock is pinned to the fake day and moved in step with it every tick below.
    QVERIFY(m_portal->pinClock(kDayStart));
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));

    m_form = makeForm(m_portal->baseUrl(),
                      QString(kPolling).replace("SCHALERM=0", "SCHALERM=1\r\nSCHALERMH=01\r\nSCHALERMM=00"));
    // Far below the hang, so that a hung call costs little real time.
    m_form->HTTPRIO1->setTimeoutMs(300);
    // Top-level widgets that existed before the day, kept out of the final check.
    const QWidgetList before = QApplication::topLevelWidgets();
    const QSet<QWidget *> windowsBefore(before.cbegin(), before.cend());
    const QStringList failing = {"fault",     "http500",    "http401", "malformed",
                                 "truncated", "disconnect", "hang"};
    // One call in ten misbehaves, chosen from the seven kinds with a fixed seed so each run fails
    // the same calls.
    QVERIFY(m_portal->misbehaveAtRandom(0.1, failing, 20261215,
                                        QJsonObject{{"ms", 2000}, {"message", QStringLiteral("保守中")}}));
    QSignalSpy polled(m_form.get(), &TMainForm::polled);

    qint64 warmKiB = -1;
    for (int tick = 1; tick <= kTicks; ++tick) {
        const double now = kDayStart + tick * kTick;
        QVERIFY(m_portal->pinClock(now));
        QJsonObject change{{"id", 7}};
        // New mail on ticks 4, 13, 22, … (18 in all), messages on 6, 20, … (12) and approvals on
        // 10, 33, … (7); the id lists assume each seed adds to what the portal already holds.
        if (tick % 9 == 4) {
            mailIds << QStringLiteral("m-t%1").arg(tick);
            change["mail"] = QJsonArray{QJsonObject{{"id", mailIds.last()},
                                                    {"recvTime", now - 1.0 / 1440},
                                                    {"from", "受付"},
                                                    {"subject", "連絡"}}};
        }
        if (tick % 14 == 6) {
            messageIds << 1000 + tick;
            change["messages"] = QJsonArray{QJsonObject{{"id", 1000 + tick},
                                                        {"addTime", now - 1.0 / 1440},
                                                        {"from", "受付"},
                                                        {"subject", "伝言"},
                                                        {"comment", "電話"},
                                                        {"request", ""}}};
        }
        if (tick % 23 == 10) {
            approvalIds << QStringLiteral("A-%1").arg(tick);
            change["approvals"] = QJsonArray{QJsonObject{{"id", approvalIds.last()},
                                                         {"addTime", now - 1.0 / 1440},
                                                         {"title", "出張申請"},
                                                         {"subMode", true}}};
        }
        // A change holding only the id adds nothing, so no seed is sent for it.
        if (change.size() > 1) QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{change}}}));

        // One interval per tick, so the timer runs exactly one poll.
        m_fake->clock.advance(3 * 60000);

        // The user answers some alarms and closes what that opened.
        if (tick % 10 == 0) emit m_fake->tray.clicked();
        if (tick % 10 == 5)
            for (TFusenForm *w : {m_form->MailForm.data(), m_form->SchedForm.data(), m_form->MsgForm.data(),
                                  m_form->ApproForm.data()})
                if (w && w->isVisible()) w->close();
        // Memory is first measured at tick 20, after the early polls have warmed up allocations.
        if (tick == 20) warmKiB = residentKiB();
    }
    const qint64 endKiB = residentKiB();
    QCOMPARE(polled.count(), kTicks);

    // Every call that failed ended its poll with one box of the default error display. A 401
    // to a call without credentials is answered by the client posting again with them.
    const QJsonArray calls = m_portal->calls();
    int failures = 0, faults = 0, mailCalls = 0;
    for (const QJsonValue &v : calls) {
        const QJsonObject call = v.toObject();
        const QString kind = call["misbehaviour"].toString();
        // A bool added to an int counts one per MailList call.
        mailCalls += call["operation"].toString() == QLatin1String("MailList");
        faults += kind == QLatin1String("fault");
        // A 401 counts as a failure only when the call already carried credentials; one without
        // them is answered by the client posting again.
        if (kind == QLatin1String("http401"))
            failures += call["authorization"].toObject()["present"].toBool();
        else if (failing.contains(kind))
            ++failures;
    }
    // At least one MailList per poll; a repeated post can add more.
    QVERIFY(mailCalls >= kTicks);
    // A tenth of about 600 calls; a few dozen at least, or the day tested little.
    QVERIFY2(failures >= 30, qPrintable(QString::number(failures)));
    // One box per failed call, and none for a 401 answered by a repeat.
    QCOMPARE(m_fake->boxes.calls.size(), failures);
    int faultBoxes = 0;
    for (const BoxCall &box : m_fake->boxes.calls) {
        QCOMPARE(box.caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
        QCOMPARE(box.icon, MbIcon::Error);
        faultBoxes += box.text == QStringLiteral("Server was unable to process request. ---> 保守中.");
    }
    // Faults are told apart by the text the fault box shows.
    QCOMPARE(faultBoxes, faults);

    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
    QVERIFY(m_form->Timer1->isEnabled());
    // The timer must still have its handler after all the failed polls.
    QVERIFY(bool(m_form->Timer1->onTimer));

    // One last poll without misbehaviour stores exactly what the portal holds.
    QVERIFY(m_portal->misbehave(QStringLiteral("none")));
    m_fake->boxes.calls.clear();
    // Misbehaviour is off, so this poll must succeed without any box.
    m_form->Timer1Timer();
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QStringList mail, approvals;
    QList<qint64> messages, scheduled, expectedSchedules;
    // The lists hold optional entries; an empty one reads as a default ID and would break the
    // comparison.
    for (const auto &m : m_form->MailList)
        mail << m.value_or(TMailHeader{}).ID;
    for (const auto &m : m_form->MessageList)
        messages << m.value_or(TMsgComment{}).ID;
    for (const auto &a : m_form->ApprovalList)
        approvals << a.value_or(TSanction{}).ID;
    for (const auto &e : m_form->ScheduleList)
        scheduled << e.value_or(TSchedule{}).ID;
    const double end = kDayStart + kTicks * kTick;
    // The expected schedules are those starting within the hour after the last tick, matching the
    // 01:00 lead time.
    for (const auto &[id, start] : schedules)
        if (start >= end && start <= end + 60.0 / 1440) expectedSchedules << id;
    QCOMPARE(mail, mailIds);
    QCOMPARE(messages, messageIds);
    QCOMPARE(approvals, approvalIds);
    QCOMPARE(scheduled, expectedSchedules);
    // Meeting 207 starts at 500 minutes, 17:20, within the hour after 17:00.
    QCOMPARE(expectedSchedules, (QList<qint64>{207})); // 17:20, within the hour after 17:00

    // The user closes what is open; nothing but the closed notification windows is left over,
    // each with its own (hidden) tray icon.
    emit m_fake->tray.clicked();
    QList<QObject *> notes;
    for (TFusenForm *w : {m_form->MailForm.data(), m_form->SchedForm.data(), m_form->MsgForm.data(),
                          m_form->ApproForm.data()})
        if (w) {
            w->close();
            notes << w;
        }
    // Runs every pending deferred deletion, so anything scheduled for deletion is gone before the
    // scan.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A note's tray menu is a top-level widget of its own, owned by the note.
    auto ownedByNote = [&](QObject *o) {
        for (; o; o = o->parent())
            if (notes.contains(o)) return true;
        return false;
    };
    // Each new top-level widget must belong to a closed note and stay hidden.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (windowsBefore.contains(w)) continue;
        QVERIFY2(ownedByNote(w), qPrintable(w->metaObject()->className() + (" " + w->objectName())));
        QVERIFY(!w->isVisible());
    }
    // Trays made during the test that still exist must be hidden, one for each remaining note.
    int liveTrays = 0;
    for (const QPointer<FakeTray> &tray : m_fake->trays.made)
        if (tray) {
            ++liveTrays;
            QVERIFY(!tray->visible);
        }
    QCOMPARE(liveTrays, notes.size());

    // The day itself grows resident memory by about 0.1 MiB (its few dozen new records, the
    // allocator's pools). 2 MiB leaves room for the allocator's noise and still catches some
    // 15 KiB lost per poll, or windows that are never freed.
    QVERIFY(warmKiB > 0 && endKiB > 0);
    // Counted from tick 20, 140 polls remain; losing 15 KiB each would add 2100 KiB, more than the
    // 2048 KiB allowed.
    QVERIFY2(endKiB - warmKiB <= 2048,
             qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(warmKiB).arg(endKiB)));
}

// Creates the application object the widgets need and runs every test slot in declaration order.
QTEST_MAIN(TestPoll)
#include "tst_poll.moc"
