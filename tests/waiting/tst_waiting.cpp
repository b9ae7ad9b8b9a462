// The agent while the portal is slow to answer: the event loop goes on, the tray menu
// opens, the agent's own commands wait for the call and then run in order, and quitting
// does not wait for the server.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "notify/FusenUnit1.h"
#include "protocol/HTTPRIO.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Mail, message board and approvals every 10 minutes (the default); schedules off.
const QString kPolling = QStringLiteral("AUTOCHK=1\r\nSOUND=0\r\nSCHALERM=0\r\n");
constexpr int kIntervalMs = 10 * 60000;
const QStringList kPoll{"MailList", "MsgBoard", "ApprovalRequest"};

QJsonObject taro()
{
    QJsonObject user{{"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}};
    user["mail"] = QJsonArray{QJsonObject{{"id", "m-1"}, {"recvTime", "now-5m"}, {"from", "鈴木"}, {"subject", "資料"}}};
    user["messages"] = QJsonArray{QJsonObject{
        {"id", 1}, {"addTime", "now-1h"}, {"from", "田中"}, {"subject", "伝言"}, {"comment", "折り返し"}, {"request", ""}}};
    return user;
}

} // namespace

class TestWaiting : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandsRunAfterTheCallInOrder();
    void pollTickDuringPollIsDropped();
    void menuDuringStall();
    void closeDuringStall_data();
    void closeDuringStall();

private:
    std::unique_ptr<TMainForm> makeForm();
    QStringList operations();
    // Runs `during` 300 ms into the call that `start` makes, while the portal holds it.
    void duringCall(int holdMs, const std::function<void()> &start, const std::function<void()> &during);

    std::unique_ptr<PortalSim> m_portal;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<TMainForm> m_form;
};

void TestWaiting::initTestCase()
{
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestWaiting::init()
{
    QVERIFY(m_portal->reset());
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{taro()}}}));
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
}

void TestWaiting::cleanup()
{
    m_form.reset();
}

// Logged in as taro and present, the poll timer running.
std::unique_ptr<TMainForm> TestWaiting::makeForm()
{
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n%3")
                    .arg(m_portal->baseUrl(), EncryptText(QStringLiteral("pw")), kPolling)
                    .toUtf8());
    f.close();
    auto form = std::make_unique<TMainForm>(m_fake->platform(), ini);
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    m_fake->boxes.calls.clear();
    m_portal->clearCalls();
    return form;
}

QStringList TestWaiting::operations()
{
    QStringList out;
    for (const QJsonValue &v : m_portal->calls())
        out << v.toObject()["operation"].toString();
    return out;
}

void TestWaiting::duringCall(int holdMs, const std::function<void()> &start, const std::function<void()> &during)
{
    QVERIFY(m_portal->misbehave(QStringLiteral("hang"), 1, {{"ms", holdMs}}));
    bool ran = false;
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
    m_form = makeForm();
    QSignalSpy polls(m_form.get(), &TMainForm::polled);
    bool ranInside = true;
    duringCall(
        1000, [&] { m_form->MCHK1->trigger(); },
        [&] {
            m_form->BRD1->trigger();
            m_fake->clock.advance(kIntervalMs); // the poll timer's tick
            m_fake->clock.advance(kIntervalMs); // a second one while the first still waits
            m_form->K1->trigger();
            ranInside = polls.count() > 0 || m_form->MsgForm || !m_form->MessageList.isEmpty();
        });
    QVERIFY(!ranInside);
    // Nothing of them ran inside the call; once it is over they run, one after the other.
    const QStringList expected = QStringList{"MailList", "MsgBoard"} + kPoll + QStringList{"ApprovalRequest"};
    QTRY_COMPARE_WITH_TIMEOUT(operations(), expected, 10000);
    QCOMPARE(polls.count(), 1); // the two ticks made one poll
    QVERIFY(!m_form->CallUnderWay());
    QTest::qWait(200);
    QCOMPARE(operations(), expected);
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

void TestWaiting::pollTickDuringPollIsDropped()
{
    m_form = makeForm();
    QSignalSpy polls(m_form.get(), &TMainForm::polled);
    duringCall(
        1000, [&] { m_fake->clock.advance(kIntervalMs); },
        [&] {
            QVERIFY(m_form->PollInProgress);
            m_fake->clock.advance(kIntervalMs);
        });
    QTest::qWait(300);
    QCOMPARE(operations(), kPoll);
    QCOMPARE(polls.count(), 1);
    QVERIFY(!m_form->PollInProgress);
    QVERIFY(m_form->PollTimerAttached());
}

void TestWaiting::menuDuringStall()
{
    m_form = makeForm();
    qint64 shownMs = -1;
    bool visible = false;
    // A 20 ms timer while the portal holds the call: the loop keeps its pace.
    QTimer pace;
    pace.setInterval(20);
    QElapsedTimer gapClock;
    qint64 longestGap = 0, last = 0;
    QObject::connect(&pace, &QTimer::timeout, [&] {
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
            QTRY_VERIFY_WITH_TIMEOUT(m_form->PopupMenu1->isVisible(), 200);
            shownMs = menuClock.elapsed();
            visible = true;
            QTest::qWait(600);
            m_form->PopupMenu1->hide();
            pace.stop();
        });
    QVERIFY(visible);
    QVERIFY2(shownMs < 200, qPrintable(QString::number(shownMs)));
    QVERIFY2(longestGap < 150, qPrintable(QString::number(longestGap)));
    qInfo("menu shown %lld ms into a held call; longest gap between 20 ms ticks %lld ms", shownMs, longestGap);
}

void TestWaiting::closeDuringStall_data()
{
    QTest::addColumn<bool>("sessionEnd"); // else the exit command
    QTest::newRow("exit command") << false;
    QTest::newRow("end of session") << true;
}

void TestWaiting::closeDuringStall()
{
    QFETCH(bool, sessionEnd);
    m_form = makeForm();
    QSignalSpy closed(m_form.get(), &TMainForm::closed);
    QElapsedTimer clock;
    duringCall(
        30000, [&] { m_form->MCHK1->trigger(); },
        [&] {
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
    // The held call ended at once; the close ran right after it.
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 5000);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    qInfo("closed %lld ms after the request, the portal holding the call for 30 s", clock.elapsed());
    QCOMPARE(operations(), (QStringList{"MailList", "NotLives"}));
    QVERIFY(m_form->IsClosed());
    QVERIFY(m_fake->boxes.calls.isEmpty()); // the cancelled call is no failure to report
    QCOMPARE(m_portal->presence(QStringLiteral("taro"))["present"].toBool(), false);
    QFile ini(m_dir->filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("[AUTOCHK]")); // saved the normal way
}

QTEST_MAIN(TestWaiting)
#include "tst_waiting.moc"
