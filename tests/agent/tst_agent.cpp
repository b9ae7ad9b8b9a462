// The controller: start-up decisions, closing, tray icon, balloons, version dialog and the
// single-instance guard of the real executable.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "core/VersionInfo.h"
#include "misc/verdlg.h"
#include "notify/Balloonhelp.h"
#include "platform/AgentApplication.h"
#include "platform/RealPlatform.h"
#include "platform/SingleInstance.h"
#include "presence/dest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <unistd.h>
#include <stdexcept>

namespace {

// Writes the bytes exactly as given, replacing any old file; QVERIFY on a failed open fails the
// test but returns only from this helper, so the caller runs on.
void writeIni(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A loopback port with nothing listening.
const QByteArray kDeadUrl = "http://127.0.0.1:9/zelvo";

// What a handler may let escape: our call errors, library errors and anything at all.
enum class Thrown { ServiceError, StdException, Other };

// Each kind throws something different for the guard to sort: an EServiceError with the text the
// box should show, a std::runtime_error whose what() is "disk full", and a bare int that derives
// from no exception class. The last throw is reached only by a value outside the enum and keeps
// [[noreturn]] true.
[[noreturn]] void raise(Thrown kind)
{
    switch (kind) {
    case Thrown::ServiceError:
        throw EServiceError(QStringLiteral("保守中"));
    case Thrown::StdException:
        throw std::runtime_error("disk full");
    case Thrown::Other:
        throw 42;
    }
    throw 0;
}

// Throws from its event handler for every event of type User.
class Thrower : public QObject {
public:
    // Left at StdException where a test does not set it, which gives the "disk full" warning that
    // uncaughtWithoutController expects.
    Thrown kind = Thrown::StdException;
    // Only QEvent::User throws; every other event still goes to QObject::event, so the object
    // keeps its ordinary handling.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User) raise(kind);
        return QObject::event(e);
    }
};

// Posts a thrower's event and then one more, and runs the event loop until the second
// arrives: true when the loop went on after the failing handler.
bool loopGoesOnAfter(const std::function<void()> &failing)
{
    // The failing work is queued first and the marker lambda after it, so the marker can only run
    // once the failing handler has been delivered; if the throw stopped event handling, the marker
    // never runs.
    QEventLoop loop;
    bool after = false;
    failing();
    QMetaObject::invokeMethod(
        &loop,
        [&] {
            after = true;
            loop.quit();
        },
        Qt::QueuedConnection);
    // A 10 s fallback quits the loop so a broken guard fails the test instead of hanging it;
    // `after` then stays false.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return after;
}

} // namespace

// Lets QTest data columns and QFETCH carry Thrown values.
Q_DECLARE_METATYPE(Thrown)

class TestAgent : public QObject {
    Q_OBJECT
private slots:
    void init();
    void startupDecision_data();
    void startupDecision();
    void adminButton_data();
    void adminButton();
    void creationOrder();
    void trayMenu();
    void closeRequestOnlyHides();
    void exitCommandCloses();
    void sessionEndCloses();
    void closeWhileServerDownDoesNotSave();
    void balloonLimits_data();
    void balloonLimits();
    void balloonTimeoutRange_data();
    void balloonTimeoutRange();
    void balloonWindowWithoutTrayMessages();
    void cycling_data();
    void cycling();
    void mouseEnter();
    void defaultErrorDisplay_data();
    void defaultErrorDisplay();
    void uncaughtInTimerHandler_data();
    void uncaughtInTimerHandler();
    void uncaughtInEventHandler_data();
    void uncaughtInEventHandler();
    void uncaughtWithoutController();
    void boxesShowPlainText_data();
    void boxesShowPlainText();
    void captionsAreExact();
    void realBoxClosedByProgram();
    void realWaitOutlastedByHandler();
    void realTimerTicksWhileHandlerWaits();
    void sessionEndDuringStartupBox();
    void sessionEndDuringStalledLogin();
    void versionDialog();
    void versionDialogWithoutResource();
    void singleInstance();

private:
    std::unique_ptr<TMainForm> makeForm(const QByteArray &ini = QByteArray());
    // Replaced by init before each test, which deletes the previous folder along with any settings
    // file a test wrote there.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    QString m_ini;
};

// QtTest calls init before every test function, so each one starts with a new folder, a new fake
// platform and no settings file.
void TestAgent::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    m_ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
}

// Only a non-null array writes the file: the default QByteArray() leaves it missing, which is how
// tests start without settings, while QByteArray("") would still create an empty one.
std::unique_ptr<TMainForm> TestAgent::makeForm(const QByteArray &ini)
{
    if (!ini.isNull())
        writeIni(m_ini, ini);
    return std::make_unique<TMainForm>(m_fake->platform(), m_ini);
}

// The rows show the rule: settings open unless both a URL and a user are given, and a login starts
// only when AUTOLOGIN=1 comes with both.
void TestAgent::startupDecision_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<bool>("settingsShown");
    QTest::addColumn<bool>("loginStarted");
    QTest::newRow("no settings file") << QByteArray() << true << false;
    QTest::newRow("url and user, no automatic login")
        << "[SETTING]\r\nURL=" + kDeadUrl + "\r\nUSR=taro\r\nAUTOLOGIN=0\r\n" << false << false;
    QTest::newRow("url and user, automatic login")
        << "[SETTING]\r\nURL=" + kDeadUrl + "\r\nUSR=taro\r\nAUTOLOGIN=1\r\n" << false << true;
    QTest::newRow("empty url key") << QByteArray("[SETTING]\r\nURL=\r\nUSR=taro\r\nAUTOLOGIN=1\r\n") << true
                                   << false;
    QTest::newRow("no user") << "[SETTING]\r\nURL=" + kDeadUrl + "\r\nAUTOLOGIN=1\r\n" << true << false;
    // Blanks count as given here; the login itself then gives up silently.
    QTest::newRow("blank user") << "[SETTING]\r\nURL=" + kDeadUrl + "\r\nUSR=\" \"\r\nAUTOLOGIN=1\r\n" << false
                                << false;
}

void TestAgent::startupDecision()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, settingsShown);
    QFETCH(bool, loginStarted);
    // Any empty row reaches makeForm as a null array, so no file is written for it.
    auto form = makeForm(ini.isEmpty() ? QByteArray() : ini);
    QCOMPARE(form->isVisible(), settingsShown);
    // A login that started has probed the (dead) server, said so and stopped working.
    bool probed = false;
    // The dead loopback URL makes the probe fail, and the balloon reporting that failure is what
    // marks a login as started.
    for (const BalloonCall &b : m_fake->tray.balloons)
        probed = probed || b.text == QStringLiteral("サーバに接続できません");
    QCOMPARE(probed, loginStarted);
    // Whatever the row, the form ends with the icon not cycling, no user id and the tray icon
    // enabled.
    QVERIFY(!form->CoolTrayIcon1->cycleIcons());
    QVERIFY(form->UserInfo.UniqID < 0);
    QVERIFY(form->CoolTrayIcon1->isEnabled());
    // Without a settings file the URL field starts with only the scheme typed in.
    if (ini.isEmpty())
        QCOMPARE(form->URLEdit->text(), QStringLiteral("http://"));
}

void TestAgent::adminButton_data()
{
    // The button shows for "administrator" in any letter case and for nothing longer; an empty
    // optional stands for a user name the system could not give.
    QTest::addColumn<std::optional<QString>>("user");
    QTest::addColumn<bool>("shown");
    QTest::newRow("administrator") << std::optional<QString>(QStringLiteral("administrator")) << true;
    QTest::newRow("mixed case") << std::optional<QString>(QStringLiteral("AdminiStrator")) << true;
    QTest::newRow("administrators") << std::optional<QString>(QStringLiteral("Administrators")) << false;
    QTest::newRow("ordinary user") << std::optional<QString>(QStringLiteral("taro")) << false;
    QTest::newRow("unreadable") << std::optional<QString>() << false;
}

void TestAgent::adminButton()
{
    QFETCH(std::optional<QString>, user);
    QFETCH(bool, shown);
    // The fake user name is set before the form is built, so it is already in place while the form
    // is created.
    m_fake->system.user = user;
    auto form = makeForm();
    QCOMPARE(!form->AuthUserBtn->isHidden(), shown);
}

void TestAgent::creationOrder()
{
    auto form = makeForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    // The constructor waits once on the fake clock, for 500 ms; an extra or a missing wait would
    // change this list.
    QCOMPARE(m_fake->clock.waits, QList<int>{500});
    QCOMPARE(form->UserInfo.UniqID, -1);
    QVERIFY(form->PollProbeOk);
    QVERIFY(!form->AutoAbsent);
    QVERIFY(!form->Exiting);
    QCOMPARE(m_fake->tray.toolTip, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QVERIFY(m_fake->tray.visible);
    QCOMPARE(m_fake->tray.menu, form->PopupMenu1);
    // The 11 and 10 frames are the cycle lengths the cycling test runs through, and the 18 menu
    // images cover the imageIndex values up to 17 that trayMenu checks.
    QCOMPARE(form->NormalImage.count(), 11);
    QCOMPARE(form->AlarmImage.count(), 10);
    QCOMPARE(form->MenuImage.count(), 18);
    // A 200 ms interval is what the cycling test steps through as 199 ms plus 1 ms.
    QCOMPARE(form->CoolTrayIcon1->cycleInterval(), 200);
    QVERIFY(!form->Timer1->isEnabled());
    QVERIFY(!form->SoundTimer->isEnabled());
    QVERIFY(!form->ActiveChkTimer->isEnabled());
    // Sound controls follow the sound flag from the start.
    QVERIFY(!form->findChild<QWidget *>(QStringLiteral("BeepList"))->isEnabled());
}

void TestAgent::trayMenu()
{
    auto form = makeForm();
    struct Item {
        const char *name, *caption, *hint;
        int image;
    };
    // Each entry gives object name, caption with its accelerator, tooltip and image index, in the
    // order the menu shows them.
    const Item visible[] = {
        {"ZAI1", "在席を通知(&B)", "在席・不在の通知を行います", 1},
        {"R1", "ユーザ検索(&U)", "名前指定でユーザの検索を行います", 13},
        {"BRD1", "伝言板(&D)", "伝言版に自分宛のメッセージが無いかチェックします", 7},
        {"MCHK1", "ﾒｰﾙﾁｪｯｸ(&M)", "自分宛のメールが無いかチェックします", 0},
        {"K1", "承認依頼(&K)", "自分宛に決裁の依頼が無いかチェックします", 8},
        {"SCH1", "ｽｹｼﾞｭｰﾙ(&S)", "ｽｹｼﾞｭｰﾙの確認を行います", 6},
        {"I1", "取得済み情報(&I)", "自動で取得している通知情報を一括で表示します", 9},
        {"OutLookM", "OutLook連携(&O)", "OutLookに登録されている情報をZelvoに自動登録します", 10},
        {"SET1", "設定(&C)", "ﾛｸﾞｲﾝ情報や動作設定を行います", 2},
        {"VER1", "ﾊﾞｰｼﾞｮﾝ情報(&V)", "ﾊﾞｰｼﾞｮﾝ情報を表示します", 4},
        {"END1", "終了(&X)", "ﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄを終了します", 3},
    };
    // Only visible actions are collected, keeping menu order, so hidden entries in between do not
    // shift the comparison.
    QList<QAction *> shown;
    for (QAction *a : form->PopupMenu1->actions())
        if (a->isVisible())
            shown << a;
    // The cast gives both sides of QCOMPARE the same type.
    QCOMPARE(shown.size(), qsizetype(std::size(visible)));
    for (size_t i = 0; i < std::size(visible); ++i) {
        QCOMPARE(shown[i]->objectName(), QString::fromLatin1(visible[i].name));
        QCOMPARE(shown[i]->text(), QString::fromUtf8(visible[i].caption));
        QCOMPARE(shown[i]->toolTip(), QString::fromUtf8(visible[i].hint));
        QCOMPARE(shown[i]->property("imageIndex").toInt(), visible[i].image);
        QVERIFY(!shown[i]->icon().isNull());
    }
    // P1 and Zelvo1 are found as children of the menu but hidden, yet they keep their image
    // indexes 15 and 14.
    for (const char *hidden : {"P1", "Zelvo1"}) {
        auto *a = form->PopupMenu1->findChild<QAction *>(QString::fromLatin1(hidden));
        QVERIFY(a);
        QVERIFY(!a->isVisible());
    }
    QCOMPARE(form->P1->property("imageIndex").toInt(), 15);
    QCOMPARE(form->Zelvo1->property("imageIndex").toInt(), 14);
    // The OutLookMenu submenu has exactly two entries, with images 16 and 17, the last two of the
    // 18 menu images.
    const auto sub = form->OutLookMenu->actions();
    QCOMPARE(sub.size(), 2);
    QCOMPARE(sub[0]->text(), QStringLiteral("ｽｹｼﾞｭｰﾙｱｯﾌﾟﾛｰﾄﾞ(&U)"));
    QCOMPARE(sub[0]->property("imageIndex").toInt(), 16);
    QCOMPARE(sub[1]->text(), QStringLiteral("ｽｹｼﾞｭｰﾙﾀﾞｳﾝﾛｰﾄﾞ(&D)"));
    QCOMPARE(sub[1]->property("imageIndex").toInt(), 17);
}

void TestAgent::closeRequestOnlyHides()
{
    auto form = makeForm();
    QSignalSpy closed(form.get(), &TMainForm::closed);
    QVERIFY(form->isVisible());
    form->close(); // what Alt+F4 does
    QVERIFY(!form->isVisible());
    // Hiding is not closing: IsClosed stays false and the closed signal never fires.
    QVERIFY(!form->IsClosed());
    QCOMPARE(closed.count(), 0);
    // Nothing was saved: makeForm() wrote no file and hiding did not create one.
    QVERIFY(!QFile::exists(m_ini));
}

void TestAgent::exitCommandCloses()
{
    auto form = makeForm("[SETTING]\r\nURL=" + kDeadUrl + "\r\nUSR=taro\r\nAUTOCHK=1\r\n");
    // AUTOCHK=1 starts the poll timer when the form is built, so its stop on exit can be checked.
    QVERIFY(form->Timer1->isEnabled());
    QSignalSpy closed(form.get(), &TMainForm::closed);
    form->END1->trigger();
    QCOMPARE(closed.count(), 1);
    QVERIFY(form->Exiting);
    QVERIFY(!form->Timer1->isEnabled());
    // The tray icon is taken away with the exit.
    QVERIFY(!m_fake->tray.visible);
    // Not logged in: nothing to tell the portal, the settings are saved.
    const QByteArray saved = [&] {
        QFile f(m_ini);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // The saved file keeps USR and gains an [AUTOCHK] section with INTERVAL=10, though the file
    // read at start gave no interval.
    QVERIFY(saved.contains("USR=taro\r\n"));
    QVERIFY(saved.contains("[AUTOCHK]\r\nINTERVAL=10\r\n"));
}

void TestAgent::sessionEndCloses()
{
    auto form = makeForm();
    QSignalSpy closed(form.get(), &TMainForm::closed);
    // WMQueryEndSession returns true, agreeing to end, and marks nothing yet.
    QVERIFY(form->WMQueryEndSession());
    QVERIFY(!form->Exiting); // the close cannot be refused even so
    // The end notice closes for real: one closed signal, IsClosed true, and a settings file
    // written where none existed.
    form->WMEndSession();
    QCOMPARE(closed.count(), 1);
    QVERIFY(form->IsClosed());
    QVERIFY(QFile::exists(m_ini));
    form->WMEndSession(); // a second notice changes nothing
    QCOMPARE(closed.count(), 1);
}

void TestAgent::closeWhileServerDownDoesNotSave()
{
    auto form = makeForm("[SETTING]\r\nURL=" + kDeadUrl + "\r\nUSR=taro\r\n");
    // A made-up user id and shown presence put the form in its logged-in state, so exiting has the
    // portal to tell, and that portal is the dead loopback URL.
    form->UserInfo.UniqID = 7;
    form->ShowPresence(true);
    form->UsrEdit->setText(QStringLiteral("changed"));
    QSignalSpy closed(form.get(), &TMainForm::closed);
    form->END1Click();
    QCOMPARE(closed.count(), 1);
    QFile f(m_ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file still holds USR=taro, not the "changed" name in the edit, so this close left the
    // settings unsaved.
    QVERIFY(f.readAll().contains("USR=taro"));
}

void TestAgent::balloonLimits_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shownTitle");
    QTest::addColumn<QString>("shownText");
    // Lengths count as the rows do, two bytes per full-width character and one per half-width one;
    // the title keeps at most 63 bytes and the text 255, cut before a character that would cross
    // the limit: 32 kanji are 64 bytes, so 31 (62 bytes) remain.
    const QString kanji64(32, QChar(0x5728));  // 64 bytes
    const QString kana300(300, QChar(0xFF71)); // half-width: one byte each
    QTest::newRow("within limits") << QStringLiteral("題") << QStringLiteral("本文") << QStringLiteral("題")
                                   << QStringLiteral("本文");
    QTest::newRow("title of two-byte characters") << kanji64 << QString() << QString(31, QChar(0x5728))
                                                  << QString();
    // "a" plus 32 kanji is 65 bytes; "a" and 31 kanji reach exactly 63, and the 32nd would need
    // bytes 64 and 65.
    QTest::newRow("odd byte before the limit")
        << QStringLiteral("a") + kanji64 << QStringLiteral("x") << QStringLiteral("a") + QString(31, QChar(0x5728))
        << QStringLiteral("x");
    QTest::newRow("text of one-byte kana") << QStringLiteral("t") << kana300 << QStringLiteral("t")
                                           << QString(255, QChar(0xFF71));
    // "a" plus 200 two-byte kana is 401 bytes; "a" and 127 of them make 255, since a 128th would
    // end at byte 257.
    QTest::newRow("text split inside a character")
        << QStringLiteral("t") << QStringLiteral("a") + QString(200, QChar(0x3042)) << QStringLiteral("t")
        << QStringLiteral("a") + QString(127, QChar(0x3042));
}

void TestAgent::balloonLimits()
{
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, shownTitle);
    QFETCH(QString, shownText);
    auto form = makeForm();
    // The timeout is given in seconds and reaches the tray in milliseconds: 10 becomes 10000.
    form->ShowBalloon(title, text, bitWarning, 10);
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    const BalloonCall b = m_fake->tray.balloons.first();
    QCOMPARE(b.title, shownTitle);
    QCOMPARE(b.text, shownText);
    QCOMPARE(b.iconKind, int(bitWarning));
    QCOMPARE(b.timeoutMs, 10000);
}

void TestAgent::balloonTimeoutRange_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<bool>("shown");
    QTest::newRow("9") << 9 << false;
    QTest::newRow("10") << 10 << true;
    QTest::newRow("30") << 30 << true;
    QTest::newRow("60") << 60 << true;
    QTest::newRow("61") << 61 << false;
}

void TestAgent::balloonTimeoutRange()
{
    QFETCH(int, seconds);
    QFETCH(bool, shown);
    auto form = makeForm();
    // Boxes from construction are dropped so the count below is of this call alone.
    m_fake->boxes.calls.clear();
    form->ShowBalloon(QStringLiteral("t"), QStringLiteral("x"), bitInfo, seconds);
    // Seconds from 10 to 60 inclusive give a balloon; 9 and 61 give an error box captioned with
    // the application title instead, and no balloon.
    QCOMPARE(m_fake->tray.balloons.size(), shown ? 1 : 0);
    QCOMPARE(m_fake->boxes.calls.size(), shown ? 0 : 1);
    if (!shown) {
        QCOMPARE(m_fake->boxes.calls.first().icon, MbIcon::Error);
        QCOMPARE(m_fake->boxes.calls.first().caption, kAppTitle);
    }
}

void TestAgent::balloonWindowWithoutTrayMessages()
{
    // With tray messages switched off the form falls back to its own balloon window.
    m_fake->tray.messages = false;
    auto form = makeForm();
    const QString longText(300, QChar(0x3042));
    form->ShowBalloon(form->windowTitle(), longText, bitError, 30);
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(form->BalloonWindow);
    TBalloonHelp *first = form->BalloonWindow;
    QCOMPARE(first->text(), longText); // its own window has no byte limit
    // bitError arrives at the window as kind 3, and the 30 s timeout stays in seconds.
    QCOMPARE(first->iconKind(), 3);
    QCOMPARE(first->timeoutSeconds(), 30);
    form->ShowBalloon(form->windowTitle(), QStringLiteral("次"), bitInfo, 10);
    QCOMPARE(form->BalloonWindow, first); // one window, reused
    QCOMPARE(first->text(), QStringLiteral("次"));
    // HideBalloon drops the window and resets the form's pointer to it.
    form->HideBalloon();
    QVERIFY(!form->BalloonWindow);
}

void TestAgent::cycling_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("frames");
    QTest::newRow("NormalImage") << QStringLiteral("NormalImage") << 11;
    QTest::newRow("AlarmImage") << QStringLiteral("AlarmImage") << 10;
}

void TestAgent::cycling()
{
    QFETCH(QString, list);
    QFETCH(int, frames);
    auto form = makeForm();
    TCoolTrayIcon *tray = form->CoolTrayIcon1;
    // The list name picks which image list the icon cycles through; any name other than AlarmImage
    // uses NormalImage.
    tray->setIconList(list == QLatin1String("AlarmImage") ? &form->AlarmImage : &form->NormalImage);
    tray->setIconIndex(0);
    tray->setCycleIcons(true);
    // Each 200 ms moves one frame, wrapping at the list's length: with 11 frames, step 11 shows 10
    // until the 200th ms, then 11 % 11 = 0, and two full rounds check the wrap twice.
    for (int step = 1; step <= 2 * frames; ++step) {
        m_fake->clock.advance(199);
        QCOMPARE(tray->shownIndex(), (step - 1) % frames);
        m_fake->clock.advance(1);
        QCOMPARE(tray->shownListName(), list);
        QCOMPARE(tray->shownIndex(), step % frames);
    }
    // After two rounds the frame is 0 again; with cycling off, a further 1000 ms leaves it there.
    tray->setCycleIcons(false);
    m_fake->clock.advance(1000);
    QCOMPARE(tray->shownIndex(), 0);
    // Presence switches the icon to the menu images at index 1, the image of the ZAI1 entry.
    form->ShowPresence(true);
    QCOMPARE(tray->shownListName(), QStringLiteral("MenuImage"));
    QCOMPARE(tray->shownIndex(), 1);
}

void TestAgent::mouseEnter()
{
    auto form = makeForm();
    // The position stored on entry is read from the system cursor at that moment; the signal
    // itself carries none.
    m_fake->system.cursor = QPoint(1200, 790);
    emit m_fake->tray.mouseEntered();
    QCOMPARE(form->TrayCursorPos, QPoint(1200, 790));
    // While disabled the icon ignores the mouse.
    form->CoolTrayIcon1->setEnabled(false);
    m_fake->system.cursor = QPoint(5, 5);
    emit m_fake->tray.mouseEntered();
    QCOMPARE(form->TrayCursorPos, QPoint(1200, 790));
}

void TestAgent::defaultErrorDisplay_data()
{
    // The rows fit one rule: a '.' is added only when the last character's code is above that of
    // '.' (0x2E), so 'd' and '。' get one while '!' (0x21) and '.' itself do not, and an empty
    // message stays empty.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << QStringLiteral("Connection refused") << QStringLiteral("Connection refused.");
    QTest::newRow("full stop") << QStringLiteral("done.") << QStringLiteral("done.");
    QTest::newRow("japanese full stop") << QStringLiteral("失敗しました。") << QStringLiteral("失敗しました。.");
    QTest::newRow("sorts before the stop") << QStringLiteral("error!") << QStringLiteral("error!");
    QTest::newRow("empty") << QString() << QString();
}

void TestAgent::defaultErrorDisplay()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    auto form = makeForm();
    m_fake->boxes.calls.clear();
    form->ShowDefaultError(message);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text, shown);
    // Every such box carries the application title and the error icon.
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Error);
}

void TestAgent::uncaughtInTimerHandler_data()
{
    // The text shown is the exception's message followed by a '.' as in defaultErrorDisplay, and a
    // fixed message for a thrown value that is no exception.
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<QString>("shown");
    QTest::newRow("call error") << Thrown::ServiceError << QStringLiteral("保守中.");
    QTest::newRow("library error") << Thrown::StdException << QStringLiteral("disk full.");
    QTest::newRow("anything else") << Thrown::Other << QStringLiteral("不明なエラーが発生しました.");
}

void TestAgent::uncaughtInTimerHandler()
{
    QFETCH(Thrown, thrown);
    QFETCH(QString, shown);
    auto form =
        makeForm("[SETTING]\r\nURL=" + kDeadUrl + "\r\nUSR=taro\r\nAUTOCHK=1\r\n[AUTOCHK]\r\nINTERVAL=3\r\n");
    m_fake->boxes.calls.clear();
    int ticks = 0;
    // The handler throws from inside the polled signal, so the throw leaves the agent's timer
    // handling, where it is caught and turned into the box checked below.
    connect(form.get(), &TMainForm::polled, form.get(), [&] {
        ++ticks;
        raise(thrown);
    });
    m_fake->clock.advance(3 * 60000);
    QCOMPARE(ticks, 1);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Error);
    QCOMPARE(m_fake->boxes.calls[0].text, shown);
    // The agent goes on: the timer still runs and the next tick is shown the same way.
    QVERIFY(form->Timer1->isEnabled());
    m_fake->clock.advance(3 * 60000);
    QCOMPARE(ticks, 2);
    QCOMPARE(m_fake->boxes.calls.size(), 2);
    QVERIFY(!form->IsClosed());
}

void TestAgent::uncaughtInEventHandler_data()
{
    // A posted User event reaches Thrower::event, while the queued lambda runs as a slot call, so
    // both ways the loop dispatches work are covered.
    QTest::addColumn<bool>("posted");
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<QString>("shown");
    QTest::newRow("posted event, library error")
        << true << Thrown::StdException << QStringLiteral("disk full.");
    QTest::newRow("posted event, anything")
        << true << Thrown::Other << QStringLiteral("不明なエラーが発生しました.");
    QTest::newRow("queued slot, call error") << false << Thrown::ServiceError << QStringLiteral("保守中.");
}

void TestAgent::uncaughtInEventHandler()
{
    QFETCH(bool, posted);
    QFETCH(Thrown, thrown);
    QFETCH(QString, shown);
    // The guard lives in TAgentApplication, which main creates, so this test depends on that
    // application object.
    QVERIFY(qobject_cast<TAgentApplication *>(QCoreApplication::instance()));
    auto form = makeForm();
    m_fake->boxes.calls.clear();
    Thrower thrower;
    thrower.kind = thrown;
    // The throw happens inside the main loop's dispatch, not in this test's frame; the loop must
    // keep going and the agent must show exactly one box.
    QVERIFY(loopGoesOnAfter([&] {
        if (posted)
            QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        else
            QMetaObject::invokeMethod(
                &thrower, [thrown] { raise(thrown); }, Qt::QueuedConnection);
    }));
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Error);
    QCOMPARE(m_fake->boxes.calls[0].text, shown);
}

void TestAgent::uncaughtWithoutController()
{
    // Before the controller exists, or after it is gone, the failure still reaches the log.
    makeForm().reset();
    Thrower thrower;
    // The thrower keeps its default kind, so the "disk full" warning is expected in the log in
    // place of a box.
    QTest::ignoreMessage(QtWarningMsg, "disk full");
    QVERIFY(loopGoesOnAfter([&] { QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User)); }));
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

void TestAgent::boxesShowPlainText_data()
{
    // Each row holds markup or entity text that a rich-text label would render; the box must show
    // it character for character.
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown element") << QStringLiteral(
        "XML-Node:TMailHeader(<Title>x</Title>)の処理に失敗しました");
    QTest::newRow("bold tag") << QStringLiteral("<b>太字</b> & <i>");
    QTest::newRow("entity") << QStringLiteral("a &lt; b");
}

void TestAgent::boxesShowPlainText()
{
    QFETCH(QString, text);
    const QString caption = QStringLiteral("ログイン");
    QString seenTitle, seenLabel;
    Qt::TextFormat seenFormat = Qt::AutoText, labelFormat = Qt::AutoText;
    QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
    bool found = false;
    // A zero timer fires once the box's own modal loop runs, so it sees the box open, records what
    // it shows and accepts it.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) return;
        found = true;
        seenTitle = box->windowTitle();
        seenFormat = box->textFormat();
        seenIcon = box->icon();
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
            seenLabel = label->text();
            labelFormat = label->textFormat();
        }
        box->accept();
    });
    // Never leave a box hanging, whatever happened above.
    QTimer::singleShot(10000, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) box->reject();
    });
    QtMessageBoxes boxes;
    // show() runs its modal loop and returns only after the box is closed by the timer above.
    boxes.show(nullptr, text, caption, MbIcon::Error, MbButtons::Ok);
    QVERIFY(found);
    QCOMPARE(seenTitle, caption);
    // Both the box and its inner label must use plain text, since the label's own format decides
    // how its text is drawn.
    QCOMPARE(seenFormat, Qt::PlainText);
    QCOMPARE(labelFormat, Qt::PlainText);
    QCOMPARE(seenLabel, text);
    // MbIcon::Error maps to QMessageBox::Critical.
    QCOMPARE(seenIcon, QMessageBox::Critical);
}

void TestAgent::realBoxClosedByProgram()
{
    QtMessageBoxes boxes;
    // showClosable fills this closer while its box is open and clears it once the box is closed.
    std::function<void()> close;
    bool closerWhileOpen = false;
    // Timers given `scope` as context are cancelled when it is destroyed at the end of the test,
    // so the 10 s fallback cannot fire later into another test.
    QObject scope;
    QTimer::singleShot(0, &scope, [&] {
        closerWhileOpen = bool(close);
        if (close) close();
    });
    QTimer::singleShot(10000, &scope, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) box->accept();
    });
    // A box closed through the closer reports IDCANCEL, even though its only button is OK.
    QCOMPARE(boxes.showClosable(close, nullptr, QStringLiteral("保守中."), QStringLiteral("題"), MbIcon::Error,
                                MbButtons::Ok),
             int(IDCANCEL));
    QVERIFY(closerWhileOpen);
    QVERIFY(!close);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestAgent::realWaitOutlastedByHandler()
{
    // Handled inside the wait, this runs past the wait's end: the wait must still end.
    QMetaObject::invokeMethod(
        this, [] { QThread::msleep(60); }, Qt::QueuedConnection);
    RealClock clock;
    QElapsedTimer elapsed;
    elapsed.start();
    clock.wait(10);
    QVERIFY(elapsed.elapsed() >= 60);
    // The 5 s bound fails a wait that never ends on its own; the message prints the time taken.
    QVERIFY2(elapsed.elapsed() < 5000, qPrintable(QString::number(elapsed.elapsed())));
}

void TestAgent::realTimerTicksWhileHandlerWaits()
{
    RealClock clock;
    const std::unique_ptr<AgentTimer> timer = clock.createTimer();
    timer->setInterval(10);
    int ticks = 0, ticksWhileWaiting = 0;
    bool waiting = false;
    // The first tick enters a nested 150 ms loop; ticks every 10 ms that arrive meanwhile are only
    // counted, showing the timer keeps firing into a handler that waits.
    timer->onTimer = [&] {
        ++ticks;
        if (waiting) {
            ++ticksWhileWaiting;
            return;
        }
        // As a box does: the handler waits in a loop that handles events.
        waiting = true;
        QEventLoop loop;
        QTimer::singleShot(150, &loop, &QEventLoop::quit);
        loop.exec();
        waiting = false;
    };
    timer->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(ticks > 0 && !waiting, 5000);
    // At 10 ms apart, 150 ms leaves room for about 15 nested ticks; a floor of 3 tolerates a slow
    // machine.
    QVERIFY2(ticksWhileWaiting >= 3, qPrintable(QString::number(ticksWhileWaiting)));

    // A blocking wait holds the ticks back; they come once it is over.
    timer->onTimer = [&] { ++ticks; };
    ticks = 0;
    clock.wait(60);
    QCOMPARE(ticks, 0);
    QTRY_VERIFY_WITH_TIMEOUT(ticks > 0, 5000);
    timer->setEnabled(false);
    ticks = 0;
    // With the timer disabled, 40 ms of event handling, four intervals' worth, brings no tick.
    QTest::qWait(40);
    QCOMPARE(ticks, 0);
}

void TestAgent::captionsAreExact()
{
    // The desktop appends the application's display name to every window title; the agent
    // has none beyond its plain name, so captions reach the desktop as they are.
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("ZelvoPop"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("ZelvoPop"));
    auto form = makeForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    // The destination form is given the same settings path as the main form.
    TDestForm dest(m_ini);
    QCOMPARE(dest.windowTitle(), QStringLiteral("行き先は？"));
    TVerForm ver;
    QCOMPARE(ver.windowTitle(), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
}

namespace {

// The real program from a folder of its own, logging in as taro at start; returns once the
// portal has seen the login.
void StartRealAgent(QProcess &agent, const QTemporaryDir &dir, PortalSim &portal)
{
    // Copied into the test folder so that the settings file written beside it is the one it uses.
    const QString exe = dir.filePath(QStringLiteral("ZelvoPop"));
    QVERIFY(QFile::copy(QStringLiteral(ZELVOPOP_EXE), exe));
    writeIni(dir.filePath(QStringLiteral("ZelvoPop.ini")),
             "[SETTING]\r\nURL=" + portal.baseUrl().toUtf8() + "\r\nUSR=taro\r\nAUTOLOGIN=1\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // XDG_RUNTIME_DIR in the test folder keeps the lock file there, where singleInstance looks for
    // it, apart from any agent already running for the user.
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    // The offscreen platform lets the program run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No session bus: the test agent must not take the desktop's name.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath("no-bus"));
    agent.setProcessEnvironment(env);
    agent.start(exe, {});
    QVERIFY(agent.waitForStarted());
    // The portal's call log is scanned for an operation named Login; qWaitFor keeps handling
    // events and rechecks for up to 20 s.
    auto loginSeen = [&] {
        for (const QJsonValue &c : portal.calls())
            if (c.toObject()["operation"].toString() == QLatin1String("Login")) return true;
        return false;
    };
    QVERIFY(QTest::qWaitFor(loginSeen, 20000));
}

} // namespace

void TestAgent::sessionEndDuringStartupBox()
{
    // The real program logs in at start with a password the portal refuses, so its refusal
    // box waits for a user; the end of the session must end it all the same.
    PortalSim portal;
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    QVERIFY(portal.seed(
        QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 7}, {"name", "taro"}, {"password", "pw"}}}}}));
    QTemporaryDir dir;
    QProcess agent;
    StartRealAgent(agent, dir, portal);
    // StartRealAgent's QVERIFY only returns from that helper, so the test checks for a recorded
    // failure and stops here.
    if (QTest::currentTestFailed()) return;

    ::kill(pid_t(agent.processId()), SIGTERM);
    const bool ended = agent.waitForFinished(10000);
    // A hung agent is killed so it never outlives the test; the verify below still reports it.
    if (!ended) {
        agent.kill();
        agent.waitForFinished();
    }
    QVERIFY2(ended, "the agent kept running with its start-up box open");
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    QFile ini(dir.filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().contains("[AUTOCHK]")); // closed the normal way, settings saved
}

namespace {

// CPU seconds the process has used so far (user and system), from /proc.
double CpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // -1 when the stat file cannot be read, and likewise below for a line that is too short.
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name in parentheses; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) return -1;
    // Both counts are clock ticks: utime 150 and stime 50 at 100 ticks per second give 2.0 s.
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

void TestAgent::sessionEndDuringStalledLogin()
{
    // The real program logs in at start, and the portal holds the reply for 30 s.
    PortalSim portal;
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    QVERIFY(portal.seed(
        QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 7}, {"name", "taro"}, {"password", "pw"}}}}}));
    QVERIFY(portal.misbehave(QStringLiteral("hang"), 1, {{"ms", 30000}}));
    QTemporaryDir dir;
    QProcess agent;
    StartRealAgent(agent, dir, portal);
    if (QTest::currentTestFailed()) return;
    // What the agent costs while it waits: reported, not judged by the clock of a shared machine.
    const double cpuBefore = CpuSeconds(agent.processId());
    QElapsedTimer waited;
    waited.start();
    // Two seconds of the stalled login are sampled; the share is CPU seconds over elapsed seconds,
    // e.g. 0.02 s over 2.0 s prints 1.00 %.
    QTest::qWait(2000);
    const double cpu = CpuSeconds(agent.processId()) - cpuBefore;
    qInfo("CPU while the login waits: %.2f s in %.1f s (%.2f %%)", cpu, waited.elapsed() / 1000.0,
          100.0 * cpu / (waited.elapsed() / 1000.0));
    // After the sample the agent must still be running, waiting on the held reply.
    QCOMPARE(agent.state(), QProcess::Running);

    QElapsedTimer ending;
    ending.start();
    ::kill(pid_t(agent.processId()), SIGTERM);
    const bool ended = agent.waitForFinished(10000);
    const qint64 endMs = ending.elapsed();
    if (!ended) {
        agent.kill();
        agent.waitForFinished();
    }
    QVERIFY2(ended, "the agent waited for the stalled portal");
    qInfo("ended %lld ms after SIGTERM", endMs);
    // The end must come within 5 s, well before the 30 s hold would release the reply.
    QVERIFY2(endMs < 5000, qPrintable(QString::number(endMs)));
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    QFile ini(dir.filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY(saved.contains("[AUTOCHK]")); // closed the normal way, settings saved
    // AUTOLOGIN=1 survives the save, so the next start logs in again.
    QVERIFY(saved.contains("AUTOLOGIN=1"));
}

void TestAgent::versionDialog()
{
    auto form = makeForm();
    // Triggering the action opens the dialog the form keeps in VerForm.
    form->VER1->trigger();
    TVerForm *dlg = form->VerForm;
    QVERIFY(dlg && dlg->isVisible());
    QCOMPARE(dlg->windowTitle(), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(dlg->AppName->text(), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(dlg->Version->text(), GetVersionString(QStringLiteral("FileVersion")));
    QCOMPARE(dlg->CopyRight->text(), QStringLiteral("CopyRight  ") + GetVersionString(QStringLiteral("LegalCopyright")));
    QCOMPARE(dlg->VerInfo->text(), QStringLiteral("Build      ") + GetVersionString(QStringLiteral("SpecialBuild")));
    QCOMPARE(dlg->Image1->pixmap().size(), QSize(127, 50));
    // The dialog comes at 337 × 152 with a 127 × 50 picture.
    QCOMPARE(dlg->size(), QSize(337, 152));
    dlg->Button1->click();
    QVERIFY(!dlg->isVisible());
    form->VER1Click();
    QCOMPARE(form->VerForm, dlg); // kept and shown again
    QVERIFY(dlg->isVisible());
    delete dlg;
}

void TestAgent::versionDialogWithoutResource()
{
    // An empty resource leaves title and name empty, yet both prefixes stay.
    TVerForm dlg(VersionResource{}, nullptr);
    QCOMPARE(dlg.windowTitle(), QString());
    QCOMPARE(dlg.AppName->text(), QString());
    QCOMPARE(dlg.CopyRight->text(), QStringLiteral("CopyRight  "));
    QCOMPARE(dlg.VerInfo->text(), QStringLiteral("Build      "));
}

void TestAgent::singleInstance()
{
    // The real program, copied so that its settings file lands in a folder of ours.
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("ZelvoPop"));
    QVERIFY(QFile::copy(QStringLiteral(ZELVOPOP_EXE), exe));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without a session bus the second start cannot reach the first (tests/bus covers that).
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath("no-bus"));
    // The lock file sits in XDG_RUNTIME_DIR and holds its owner's process id as text.
    const QString lock = dir.filePath(QStringLiteral("ZelvoPop.lock"));
    auto start = [&](QProcess &p) {
        p.setProcessEnvironment(env);
        p.start(exe, {});
        QVERIFY(p.waitForStarted());
    };
    // Polls for up to 20 s until the lock's trimmed text is this process's id, so a lock held by
    // any other process never counts.
    auto holdsLock = [&](QProcess &p) {
        return QTest::qWaitFor([&] {
            QFile f(lock);
            return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == QByteArray::number(p.processId());
        }, 20000);
    };

    QProcess first;
    start(first);
    QVERIFY(holdsLock(first));

    QProcess second;
    start(second);
    // The second start does not linger; it must end by itself within 20 s.
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    // It says that the agent runs and why it could not bring it up, and leaves.
    QCOMPARE(second.exitCode(), 3);
    // Standard output stays empty; the message goes to standard error.
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QVERIFY(QString::fromUtf8(second.readAllStandardError()).startsWith(QStringLiteral("ZelvoPop は既に起動しています。")));
    QCOMPARE(first.state(), QProcess::Running);

    // A killed agent leaves no lock behind.
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(20000));
    // SIGKILL allowed the first agent no cleanup, so the third start taking the lock shows a dead
    // owner's lock does not block it.
    QProcess third;
    start(third);
    QVERIFY(holdsLock(third));

    // The end of the session closes it the normal way, saving its settings.
    ::kill(pid_t(third.processId()), SIGTERM);
    // Exit code 0 and a written settings file mark a normal close.
    QVERIFY(third.waitForFinished(20000));
    QCOMPARE(third.exitStatus(), QProcess::NormalExit);
    QCOMPARE(third.exitCode(), 0);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("ZelvoPop.ini"))));
}

int main(int argc, char *argv[])
{
    // The agent's own application object, so that its last guard and names are under test.
    TAgentApplication app(argc, argv);
    TestAgent test;
    // Lets QFINDTESTDATA resolve paths from this source file's folder.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_agent.moc"
