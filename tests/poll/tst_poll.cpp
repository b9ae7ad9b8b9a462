// The polling cycle against the reference portal on loopback, the alarm it raises and the
// tray's answers to that alarm.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "notify/FusenUnit1.h"
#include "ui/MaskEdit.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kNews = QStringLiteral("メッセージがあります");
// Mail, message board and approvals every 3 minutes, the pattern alarm; schedules off.
const QString kPolling = QStringLiteral("AUTOCHK=1\r\nSOUND=1\r\nSCHALERM=0\r\n[AUTOCHK]\r\nINTERVAL=3\r\n"
                                        "[SOUND]\r\nPATTERN=1\r\nTIMER=5\r\n");
const QString kDeadUrl = QStringLiteral("http://127.0.0.1:9/zelvo");

QJsonObject mail(const char *id)
{
    return QJsonObject{{"id", id}, {"recvTime", "now-5m"}, {"from", "鈴木"}, {"subject", "資料"}};
}

QJsonObject message(int id)
{
    return QJsonObject{{"id", id},          {"addTime", "now-10m"}, {"from", "受付"},
                       {"subject", "伝言"}, {"comment", "電話"},    {"request", ""}};
}

QJsonObject taro()
{
    QJsonObject user{{"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}};
    user["mail"] = QJsonArray{mail("m-1"), mail("m-2")};
    return user;
}

} // namespace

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
    void blankLeadTimeField();

    void trayClickDuringAlarm();
    void trayClickDuringWavAlarm();
    void silencingLeavesAlarmIcon_data();
    void silencingLeavesAlarmIcon();
    void allInfoWithoutRecords_data();
    void allInfoWithoutRecords();

private:
    std::unique_ptr<TMainForm> makeForm(const QString &url, const QString &settings = kPolling);
    QStringList operations();
    bool newsShown() const;

    std::unique_ptr<PortalSim> m_portal;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<TMainForm> m_form;
};

void TestPoll::initTestCase()
{
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestPoll::init()
{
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
std::unique_ptr<TMainForm> TestPoll::makeForm(const QString &url, const QString &settings)
{
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n%3")
                    .arg(url, EncryptText(QStringLiteral("pw")), settings)
                    .toUtf8());
    f.close();
    auto form = std::make_unique<TMainForm>(m_fake->platform(), ini);
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    m_portal->clearCalls();
    return form;
}

QStringList TestPoll::operations()
{
    QStringList out;
    for (const QJsonValue &v : m_portal->calls())
        out << v.toObject()["operation"].toString();
    return out;
}

bool TestPoll::newsShown() const
{
    for (const BalloonCall &b : m_fake->tray.balloons)
        if (b.text == kNews) return true;
    return false;
}

void TestPoll::schedulesOnlyAtLogin()
{
    QJsonObject user = taro();
    user["loggedIn"] = false;
    user["schedules"] = QJsonArray{QJsonObject{
        {"id", 101}, {"start", "now+60m"}, {"end", "now+90m"}, {"subject", "定例"}, {"comment", ""}}};
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));
    m_form = makeForm(m_portal->baseUrl(),
                      QStringLiteral("AUTOCHK=0\r\nSCHALERM=1\r\nSCHALERMH=01\r\nSCHALERMM=30\r\n"));
    m_form->UserInfo.UniqID = -1;
    m_form->FormHide();
    QCOMPARE(operations(), (QStringList{"Login", "SetLives", "Schedule"}));
    const QJsonObject params = m_portal->calls().last().toObject()["params"].toObject();
    QCOMPARE(params["BeforeMinute"].toInteger(), 90);
    QCOMPARE(m_form->ScheduleList.size(), 1);
    QVERIFY(m_form->MailList.isEmpty());
    QVERIFY(newsShown());
    QVERIFY(!m_form->Timer1->isEnabled());
    m_fake->clock.advance(3 * 60 * 60000);
    QCOMPARE(operations().size(), 3);
}

void TestPoll::sameMailsTwice_data()
{
    QTest::addColumn<bool>("standing");
    QTest::newRow("alarm answered") << false;
    QTest::newRow("alarm still standing") << true;
}

void TestPoll::sameMailsTwice()
{
    QFETCH(bool, standing);
    m_form = makeForm(m_portal->baseUrl());
    m_form->Timer1Timer();
    QVERIFY(newsShown());
    QVERIFY(m_form->InAlarmState());
    QVERIFY(m_form->SoundTimer->isEnabled());
    if (!standing) {
        emit m_fake->tray.clicked();
        QVERIFY(!m_form->InAlarmState());
    }
    m_fake->tray.balloons.clear();
    m_portal->clearCalls();
    m_fake->clock.advance(3 * 60000);
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard", "ApprovalRequest"}));
    QCOMPARE(m_form->MailList.size(), 2);
    QCOMPARE(newsShown(), standing);
    QCOMPARE(m_form->SoundTimer->isEnabled(), standing);
    QCOMPARE(m_form->InAlarmState(), standing);
    if (!standing) {
        QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
        QCOMPARE(m_form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
        QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 1);
    }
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
    emit m_fake->tray.clicked(); // opens both windows and ends the alarm
    QVERIFY(m_form->MailForm);
    QVERIFY(m_form->MsgForm);

    QVERIFY(m_portal->reset());
    user.remove("mail");
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));
    m_fake->tray.balloons.clear();
    m_form->Timer1Timer();
    QVERIFY(!m_form->MailForm);
    QVERIFY(m_form->MailList.isEmpty());
    QVERIFY(m_form->MsgForm);
    QCOMPARE(m_form->MessageList.size(), 1);
    // The one message was known and no alarm stood.
    QVERIFY(!newsShown());
    QVERIFY(!m_form->InAlarmState());
}

void TestPoll::unreachableAnnouncedOnce()
{
    m_form = makeForm(kDeadUrl);
    for (int poll = 0; poll < 3; ++poll) {
        m_form->Timer1Timer();
        QCOMPARE(m_form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
        QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 11);
        QVERIFY(!m_form->PollProbeOk);
        QVERIFY(!m_form->PollInProgress);
        QVERIFY(m_form->PollTimerAttached());
    }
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

void TestPoll::nothingWithoutPresence()
{
    QFETCH(bool, loggedIn);
    // A dead server: a probe would show itself in the tray and in a balloon.
    m_form = makeForm(kDeadUrl);
    if (loggedIn)
        m_form->ShowPresence(false);
    else
        m_form->UserInfo.UniqID = -1;
    const QString list = m_form->CoolTrayIcon1->shownListName();
    const int index = m_form->CoolTrayIcon1->shownIndex();
    m_fake->clock.advance(3 * 60000);
    m_form->Timer1Timer();
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(m_form->PollProbeOk);
    QCOMPARE(m_form->CoolTrayIcon1->shownListName(), list);
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), index);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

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
    QVERIFY(m_portal->misbehave(oddity, 1, extra));
    bool guardsHeld = false;
    m_fake->boxes.onShow = [&](const BoxCall &) {
        if (m_fake->boxes.calls.size() != 1) return;
        guardsHeld = m_form->PollInProgress && !m_form->PollTimerAttached();
        // The next call, the message board, fails.
        QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1, QJsonObject{{"message", "保守中"}}));
    };
    m_form->Timer1Timer();
    QVERIFY(guardsHeld);
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard"}));
    QCOMPARE(m_form->MailList.size(), 2);
    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    QVERIFY(!newsShown());
    const BoxCall last = m_fake->boxes.calls.last();
    QCOMPARE(last.caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(last.icon, MbIcon::Error);
    // The portal words its faults the way the classic web services did.
    QCOMPARE(last.text, QStringLiteral("Server was unable to process request. ---> 保守中."));
    // The timer goes on with the next poll.
    m_portal->clearCalls();
    m_fake->clock.advance(3 * 60000);
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard", "ApprovalRequest"}));
}

void TestPoll::directRequestDuringBox()
{
    m_form = makeForm(m_portal->baseUrl());
    QVERIFY(m_portal->misbehave(QStringLiteral("missing-member")));
    QSignalSpy polled(m_form.get(), &TMainForm::polled);
    qsizetype callsAfterRequest = -1;
    m_fake->boxes.onShow = [&](const BoxCall &) {
        if (callsAfterRequest >= 0) return;
        m_form->RequestPoll();
        // The poll timer's tick is ignored too.
        m_fake->clock.advance(3 * 60000);
        callsAfterRequest = operations().size();
    };
    m_form->Timer1Timer();
    QCOMPARE(callsAfterRequest, 1);
    QCOMPARE(polled.count(), 2);
    QCOMPARE(operations(), (QStringList{"MailList", "MsgBoard", "ApprovalRequest", "MailList", "MsgBoard",
                                        "ApprovalRequest"}));
    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
    // With nothing running, a request polls at once.
    m_portal->clearCalls();
    m_form->RequestPoll();
    QCOMPARE(operations().size(), 3);
}

void TestPoll::blankLeadTimeField()
{
    m_form = makeForm(m_portal->baseUrl(), QString(kPolling).replace("SCHALERM=0", "SCHALERM=1"));
    m_form->MinuteEdit->setText(QStringLiteral("30"));
    m_form->HourEdit->setText(QString());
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

void TestPoll::trayClickDuringAlarm()
{
    QJsonObject user = taro();
    user["messages"] = QJsonArray{message(31)};
    user["approvals"] = QJsonArray{
        QJsonObject{{"id", "A-1"}, {"addTime", "now-1d"}, {"title", "出張申請"}, {"subMode", true}}};
    user["schedules"] = QJsonArray{QJsonObject{
        {"id", 101}, {"start", "now+60m"}, {"end", "now+90m"}, {"subject", "定例"}, {"comment", ""}}};
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user}}}));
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

void TestPoll::trayClickDuringWavAlarm()
{
    m_form = makeForm(m_portal->baseUrl(), QString(kPolling).replace("PATTERN=1", "PATTERN=0"));
    // Loading drops a file that does not exist; the fake player plays any name.
    m_form->SoundFileName->setText(QStringLiteral("/sounds/alarm.wav"));
    QDateTime clickedAt;
    bool pollRunningAtClick = false;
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
    QVERIFY2(stopDelay >= 0 && stopDelay <= 250, qPrintable(QString::number(stopDelay)));
    // The alarm ended without opening anything; the pattern did not take over.
    QVERIFY(!m_form->InAlarmState());
    QVERIFY(!m_form->SoundTimer->isEnabled());
    QVERIFY(!m_form->MailForm);
    QVERIFY(!m_form->PollInProgress);
    m_form->I1->trigger();
    QVERIFY(m_form->MailForm);
}

void TestPoll::silencingLeavesAlarmIcon_data()
{
    QTest::addColumn<bool>("menu");
    QTest::newRow("balloon click") << false;
    QTest::newRow("tray menu opened") << true;
}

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

QTEST_MAIN(TestPoll)
#include "tst_poll.moc"
