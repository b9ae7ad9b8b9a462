// Login, the login test and presence against the reference portal on loopback.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "notify/FusenUnit1.h"
#include "notify/btOdeum.h"
#include "presence/dest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Seed record for the portal simulator. Every user shares the same display name, email, contact
// and info, so each login reply carries all members. loginTest can then expect the display name
// followed by the info text.
QJsonObject user(int id, const QString &name, const QString &password)
{
    return QJsonObject{{"id", id},          {"name", name},      {"password", password}, {"displayName", "山田 太郎"},
                       {"email", "t@x.jp"}, {"contact", "内線"}, {"info", "ようこそ"}};
}
} // namespace

// Each test builds its own form through makeForm, against a portal that init has reset and
// reseeded. cleanup destroys that form before the next init replaces the fake platform the form
// was built on.
class TestPresence : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void loginSendsNameAsTypedAndTrimmedDigest();
    void loginWithIdZero();
    void refusedLogin();
    void loginFailsWithError();
    void failedLoginStopsBusyIcon_data();
    void failedLoginStopsBusyIcon();
    void failedPresenceReportStopsBusyIcon();
    void notLoggedInWhileReplyIsRead();
    void sessionEndDuringStartupLogin_data();
    void sessionEndDuringStartupLogin();
    void uncaughtInMenuCommand();
    void setLivesCodeAtLogin();
    void goOutComeBackLogOut();
    void cancelSendsNothing();
    void failingCallShowsCaption_data();
    void failingCallShowsCaption();
    void notLoggedInMenuStartsLogin();
    void loginButtonKeepsOrDropsLists_data();
    void loginButtonKeepsOrDropsLists();
    void loginTest_data();
    void loginTest();
    void loginTestNeedsUser();

private:
    std::unique_ptr<TMainForm> makeForm(const QString &userName, const QString &password, bool autoCheck = false);
    void answerDest(int result, const QString &comment = QString(), const QString &comeBack = QString());
    QList<QJsonObject> callsOf(const QString &operation);

    // Started once in initTestCase and shared by every test. init resets it, so recorded calls,
    // presence and injected misbehaviour from one test never reach the next.
    std::unique_ptr<PortalSim> m_portal;
    // Holds the settings file that makeForm writes. A new directory per test keeps one test's
    // settings from being read by the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The fake boxes, tray, clock and tone player handed to the form. Tests judge what the form
    // showed by reading these recorded calls and balloons.
    std::unique_ptr<FakePlatform> m_fake;
    // Declared last, so it is destroyed before the fakes it uses. cleanup also resets it
    // explicitly after each test.
    std::unique_ptr<TMainForm> m_form;
};

void TestPresence::initTestCase()
{
    // Set before any EncryptText call in makeForm, so the password written to the settings file
    // and the one the form decrypts use the same key.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    // Without a running simulator every test would fail on connection, so the whole case stops
    // here and reports the simulator's own reason.
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestPresence::init()
{
    QVERIFY(m_portal->reset());
    // Users 7 and 9 differ only by a trailing blank in the name, so a login as "taro " must reach
    // id 9; that proves the name is sent untrimmed. User 0 checks that id zero counts as logged
    // in, since failures show as the negative ids -1, -2 and -3.
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{user(7, "taro", "pw"), user(0, "zero", "pw"),
                                                             user(9, "taro ", "pw")}}}));
    m_dir = std::make_unique<QTemporaryDir>();
    // A fresh fake per test starts with empty records of boxes, balloons, clock waits and notes.
    m_fake = std::make_unique<FakePlatform>();
}

// Resetting here, before init swaps m_fake, keeps the form from outliving the platform it draws
// on.
void TestPresence::cleanup() { m_form.reset(); }

// Writes CRLF settings with the password stored encrypted and no AUTOLOGIN entry. Building the
// form therefore sends no Login (notLoggedInMenuStartsLogin counts exactly one after its click),
// and each test starts the login itself.
std::unique_ptr<TMainForm> TestPresence::makeForm(const QString &userName, const QString &password, bool autoCheck)
{
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=%2\r\nPWD=%3\r\nAUTOCHK=%4\r\n")
                    .arg(m_portal->baseUrl(), userName, EncryptText(password), autoCheck ? "1" : "0")
                    .toUtf8());
    f.close();
    auto form = std::make_unique<TMainForm>(m_fake->platform(), ini);
    // Boxes and balloons produced during construction are dropped, so each test counts only the
    // effects of its own actions, such as refusedLogin's single box.
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    return form;
}

// Replaces the modal destination dialog with a hook, so ZAI1 never blocks. The hook fills both
// combo edit texts as if typed and returns the given result as the dialog's answer. The lambda
// captures by value and so stays usable after this call returns.
void TestPresence::answerDest(int result, const QString &comment, const QString &comeBack)
{
    m_form->ExecDestForm = [=](TDestForm &dlg) {
        dlg.CommentList->setEditText(comment);
        dlg.ComeBackList->setEditText(comeBack);
        return result;
    };
}

// The portal's call log filtered to one operation, in log order, so tests can index the first and
// second NotLives of a sequence.
QList<QJsonObject> TestPresence::callsOf(const QString &operation)
{
    QList<QJsonObject> out;
    for (const QJsonValue &v : m_portal->calls())
        if (v.toObject()["operation"].toString() == operation)
            out << v.toObject();
    return out;
}

void TestPresence::loginSendsNameAsTypedAndTrimmedDigest()
{
    // Typed, not loaded: the settings file trims values as Windows does.
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    // Set after construction because a value loaded from the file would lose its trailing blank.
    // Typed, the name reaches the portal with the blank and picks user 9 over user 7.
    m_form->UsrEdit->setText(QStringLiteral("taro "));
    // The password's trailing blanks are trimmed before hashing: the expected digest is that of
    // "pw", not "pw  ".
    m_form->PwdEdit->setText(QStringLiteral("pw  "));
    QSignalSpy polled(m_form.get(), &TMainForm::polled);
    // Hiding the settings form commits the edits and logs in. Before it returns, the login reports
    // presence and runs one poll.
    m_form->FormHide();
    const auto logins = callsOf(QStringLiteral("Login"));
    QCOMPARE(logins.size(), 1);
    QCOMPARE(logins[0]["params"].toObject()["UserName"].toString(), QStringLiteral("taro "));
    QCOMPARE(logins[0]["params"].toObject()["Password"].toString(), Md5Hex(QStringLiteral("pw")));
    QCOMPARE(m_form->UserInfo.UniqID, 9); // the member whose name has the blank
    QVERIFY(m_form->IsPresent());
    QCOMPARE(m_form->ZAI1->text(), QStringLiteral("不在を通知(&B)"));
    // After login the menu command carries image 5, and the tray shows picture 1 of MenuImage with
    // the busy animation stopped.
    QCOMPARE(m_form->ZAI1->property("imageIndex").toInt(), 5);
    QCOMPARE(m_form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 1);
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    // Exactly one poll follows the login, and the portal now records the typed user as present.
    QCOMPARE(polled.count(), 1);
    QCOMPARE(m_portal->presence(QStringLiteral("taro "))["present"].toBool(), true);
    // AUTOCHK=0 from makeForm gives the manual-check balloon. loginWithIdZero passes autoCheck
    // true and gets the automatic one.
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("手動ﾁｪｯｸﾓｰﾄﾞ\n在席中"));
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

void TestPresence::loginWithIdZero()
{
    // autoCheck true must turn Timer1 on after login. The id-0 login must count as a success, not
    // be mistaken for a failure code.
    m_form = makeForm(QStringLiteral("zero"), QStringLiteral("pw"), true);
    m_form->FormHide();
    QCOMPARE(m_form->UserInfo.UniqID, 0);
    QVERIFY(m_form->IsPresent());
    QVERIFY(m_form->Timer1->isEnabled());
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ\n在席中"));
}

void TestPresence::refusedLogin()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("wrong"));
    QSignalSpy polled(m_form.get(), &TMainForm::polled);
    m_form->FormHide();
    // The refusal code is kept as the user id, and the box text repeats it as (-2).
    QCOMPARE(m_form->UserInfo.UniqID, -2);
    // The refusal is the one box: the portal's record lacks no member.
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    const BoxCall box = m_fake->boxes.calls.last();
    QCOMPARE(box.caption, QStringLiteral("ログイン"));
    QCOMPARE(box.icon, MbIcon::Error);
    QCOMPARE(box.text, QStringLiteral("ログインに失敗しました。(-2)\nパスワードが違います"));
    // A refused login sends no presence report and runs no poll, and the balloon falls back to the
    // not-logged-in text.
    QCOMPARE(callsOf(QStringLiteral("SetLives")).size(), 0);
    QCOMPARE(polled.count(), 0);
    QVERIFY(!m_form->IsPresent());
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("未ログイン"));
}

void TestPresence::loginFailsWithError()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    // The injected fault covers the next call, the Login. The form then holds -1 and shows the
    // fault's message inside its login-failure box.
    QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1, QJsonObject{{"message", "DB停止中"}}));
    m_form->FormHide();
    QCOMPARE(m_form->UserInfo.UniqID, -1);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QVERIFY(m_fake->boxes.calls[0].text.startsWith(QStringLiteral("ログインに失敗しました。\n")));
    QVERIFY(m_fake->boxes.calls[0].text.contains(QStringLiteral("DB停止中")));
}

void TestPresence::failedLoginStopsBusyIcon_data()
{
    // Each row fails the login a different way. list and picture are what the icon must show once
    // the animation stops, whichever way the login failed.
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("misbehaviour");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("picture");
    QTest::newRow("transport error") << "pw"
                                     << "http500" << true << "NormalImage" << 0;
    QTest::newRow("refused") << "wrong" << QString() << true << "NormalImage" << 0;
    QTest::newRow("SOAP fault") << "pw"
                                << "fault" << true << "NormalImage" << 0;
    // The only row where no reply arrives at all. It ends on MenuImage picture 11, while the three
    // failures that got an answer end on NormalImage picture 0.
    QTest::newRow("server unreachable") << "pw" << QString() << false << "MenuImage" << 11;
}

void TestPresence::failedLoginStopsBusyIcon()
{
    QFETCH(QString, password);
    QFETCH(QString, misbehaviour);
    QFETCH(bool, reachable);
    QFETCH(QString, list);
    QFETCH(int, picture);
    m_form = makeForm(QStringLiteral("taro"), password);
    if (!misbehaviour.isEmpty())
        QVERIFY(m_portal->misbehave(misbehaviour, 1, QJsonObject{{"message", "保守中"}}));
    // Loopback port 9, where the test expects nothing to listen. The URL edit is read at login, so
    // changing it after construction takes effect.
    if (!reachable) m_form->URLEdit->setText(QStringLiteral("http://127.0.0.1:9/zelvo"));
    bool busyDuringBox = false;
    // Captures the animation state when each box appears. The busy icon must already be stopped
    // before the user sees the error.
    m_fake->boxes.onShow = [&](const BoxCall &) { busyDuringBox = m_form->CoolTrayIcon1->cycleIcons(); };
    m_form->FormHide();
    QVERIFY(m_form->UserInfo.UniqID < 0);
    QVERIFY(!busyDuringBox);
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    QCOMPARE(m_form->CoolTrayIcon1->shownListName(), list);
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), picture);
    // Time passing moves nothing.
    m_fake->clock.advance(5000);
    QCOMPARE(m_form->CoolTrayIcon1->shownListName(), list);
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), picture);
}

void TestPresence::failedPresenceReportStopsBusyIcon()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    QSignalSpy polled(m_form.get(), &TMainForm::polled);
    // Login passes unchanged; SetLives answers a number outside 32 bits, an error of the call.
    QVERIFY(m_portal->misbehave(QStringLiteral("out-of-range"), 2));
    m_form->FormHide();
    // Login succeeded with id 7; the one box comes from the failed SetLives, under the presence
    // caption.
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("在席通知"));
    QVERIFY(m_fake->boxes.calls[0].text.startsWith(QStringLiteral("状態変更に失敗しました。\n")));
    QCOMPARE(polled.count(), 0);
    // No poll follows to stop the animation; the icon shows the unchanged mark, absent.
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    QCOMPARE(m_form->CoolTrayIcon1->shownListName(), QStringLiteral("MenuImage"));
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 5);
}

void TestPresence::notLoggedInWhileReplyIsRead()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"), true);
    m_form->FormHide();
    QVERIFY(m_form->IsPresent());
    // A second login whose reply lacks a member: its box lets timers run in the middle.
    QVERIFY(m_portal->misbehave(QStringLiteral("missing-member"), 1, QJsonObject{{"member", "Email"}}));
    QList<qint64> seen;
    // Records the id while the box is open. Reading -1 there means timers firing during the box
    // see a not-logged-in form and act in no one's name.
    m_fake->boxes.onShow = [&](const BoxCall &) { seen << m_form->UserInfo.UniqID; };
    m_form->FormHide();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].text,
             QStringLiteral("XMLデータ:TUserInfo<Email>の受け取りに失敗しました"));
    QCOMPARE(seen, QList<qint64>{-1});
    // After the box closes, the record read despite the missing member takes effect: id 7 again,
    // with Email left empty.
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    QCOMPARE(m_form->UserInfo.Email, QString());
}

// Two ways a box appears during the startup login: a reply missing a member, and a refused
// password.
void TestPresence::sessionEndDuringStartupLogin_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("misbehaviour");
    QTest::addColumn<QString>("boxText");
    QTest::newRow("reply being read") << "pw"
                                      << "missing-member"
                                      << "XMLデータ:TUserInfo<Email>の受け取りに失敗しました";
    QTest::newRow("refusal") << "wrong" << QString() << "ログインに失敗しました。(-2)\nパスワードが違います";
}

void TestPresence::sessionEndDuringStartupLogin()
{
    QFETCH(QString, password);
    QFETCH(QString, misbehaviour);
    QFETCH(QString, boxText);
    // Written by hand instead of through makeForm, because this test needs AUTOLOGIN=1 so that
    // Start logs in on its own.
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\nAUTOLOGIN=1\r\nAUTOCHK=1\r\n")
                .arg(m_portal->baseUrl(), EncryptText(password))
                .toUtf8());
    f.close();
    if (!misbehaviour.isEmpty())
        QVERIFY(m_portal->misbehave(misbehaviour, 1, QJsonObject{{"member", "Email"}}));

    // As the program does: connected first, started after.
    m_form = std::make_unique<TMainForm>(m_fake->platform(), ini, nullptr, TMainForm::StartLater);
    QSignalSpy closed(m_form.get(), &TMainForm::closed);
    QSignalSpy polled(m_form.get(), &TMainForm::polled);
    int closedDuringBox = -1;
    // Ends the session from inside the first box, while the user has not yet answered it. The
    // guard makes every later box return at once.
    m_fake->boxes.onShow = [&](const BoxCall &) {
        if (closedDuringBox >= 0) return;
        // The form must agree to end the session even with a box open. WMEndSession then closes
        // it, and closed must have fired before the box returns.
        QVERIFY(m_form->WMQueryEndSession());
        m_form->WMEndSession();
        closedDuringBox = int(closed.count());
    };
    m_form->Start();
    QCOMPARE(m_fake->boxes.calls.first().text, boxText);
    QCOMPARE(closedDuringBox, 1);
    QVERIFY(m_form->IsClosed());
    // Nothing goes on after the end: no presence report, no poll, no second box.
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(callsOf(QStringLiteral("SetLives")).size(), 0);
    QCOMPARE(polled.count(), 0);
    QCOMPARE(closed.count(), 1);
    // After the session ends the tray icon is hidden.
    QVERIFY(!m_fake->tray.visible);
}

void TestPresence::uncaughtInMenuCommand()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    // The poll that follows the login throws, as a failing service call would. This checks what
    // catches an exception escaping a menu command.
    connect(m_form.get(), &TMainForm::polled, m_form.get(),
            [] { throw EServiceError(QStringLiteral("保守中")); });
    // Not logged in: the presence command logs in, and the login's poll fails.
    m_form->ZAI1->trigger();
    // The escaped exception becomes one error box under the application's caption, with its
    // message followed by a period.
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Error);
    QCOMPARE(m_fake->boxes.calls[0].text, QStringLiteral("保守中."));
    // The login and presence report that came before the throwing poll stand, and the form stays
    // open.
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    QVERIFY(m_form->IsPresent());
    QVERIFY(!m_form->IsClosed());
}

void TestPresence::setLivesCodeAtLogin()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    QSignalSpy polled(m_form.get(), &TMainForm::polled);
    // Login is not an integer answer and passes unchanged; SetLives answers 3.
    QVERIFY(m_portal->misbehave(QStringLiteral("out-of-range"), 2, QJsonObject{{"value", 3}}));
    m_form->FormHide();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("在席通知"));
    QCOMPARE(m_fake->boxes.calls[0].text, QStringLiteral("状態変更に失敗しました(3)"));
    QVERIFY(!m_form->IsPresent());
    QCOMPARE(polled.count(), 1);
}

void TestPresence::goOutComeBackLogOut()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    m_form->FormHide();
    QVERIFY(m_form->IsPresent());

    // Going out sends the texts exactly as typed.
    answerDest(TDestForm::mrGo, QStringLiteral(" 大阪支店 "), QStringLiteral("17:00"));
    // Clears earlier waits so the single wait of going out can be compared alone.
    m_fake->clock.waits.clear();
    m_form->ZAI1->trigger();
    auto notLives = callsOf(QStringLiteral("NotLives"));
    QCOMPARE(notLives.size(), 1);
    QCOMPARE(notLives[0]["params"].toObject()["Comment"].toString(), QStringLiteral(" 大阪支店 "));
    QCOMPARE(notLives[0]["params"].toObject()["ComeBack"].toString(), QStringLiteral("17:00"));
    QVERIFY(!m_form->IsPresent());
    QCOMPARE(m_form->ZAI1->text(), QStringLiteral("在席を通知(&B)"));
    QCOMPARE(m_form->CoolTrayIcon1->shownIndex(), 5);
    // Going out waits 5000 ms on the fake clock. The second-to-last balloon is the going-out
    // message and the last one is the status.
    QCOMPARE(m_fake->clock.waits, QList<int>{5000});
    QCOMPARE(m_fake->tray.balloons.at(m_fake->tray.balloons.size() - 2).text, QStringLiteral("不在になりました。いってらっしゃい。"));
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("手動ﾁｪｯｸﾓｰﾄﾞ\n不在中"));
    // The portal stored the comment with its surrounding blanks.
    QCOMPARE(m_portal->presence(QStringLiteral("taro"))["comment"].toString(), QStringLiteral(" 大阪支店 "));

    // Coming back.
    m_form->IdleElapsed = 0.5;
    m_form->ZAI1->trigger();
    // Two SetLives in all: one from the login, one from coming back.
    QCOMPARE(callsOf(QStringLiteral("SetLives")).size(), 2);
    QVERIFY(m_form->IsPresent());
    QCOMPARE(m_form->IdleElapsed, 0.0);
    QCOMPARE(m_fake->tray.balloons.at(m_fake->tray.balloons.size() - 2).text, QStringLiteral("おかえりなさい。在席になりました。"));
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("手動ﾁｪｯｸﾓｰﾄﾞ\n在席中"));

    // Logging out sends single blanks and leaves -3.
    answerDest(TDestForm::mrLogout, QStringLiteral("ignored"), QStringLiteral("ignored"));
    m_form->ZAI1->trigger();
    notLives = callsOf(QStringLiteral("NotLives"));
    QCOMPARE(notLives.size(), 2);
    QCOMPARE(notLives[1]["params"].toObject()["Comment"].toString(), QStringLiteral(" "));
    QCOMPARE(notLives[1]["params"].toObject()["ComeBack"].toString(), QStringLiteral(" "));
    // -3 marks a logged-out user. The tray returns to the NormalImage list with the not-logged-in
    // balloon, and no box appeared anywhere in the sequence.
    QCOMPARE(m_form->UserInfo.UniqID, -3);
    QCOMPARE(m_form->ZAI1->text(), QStringLiteral("在席を通知(&B)"));
    QCOMPARE(m_form->CoolTrayIcon1->iconList(), &m_form->NormalImage);
    QCOMPARE(m_fake->tray.balloons.last().text, QStringLiteral("未ログイン"));
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

void TestPresence::cancelSendsNothing()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    m_form->FormHide();
    // Calls and balloons from the login are cleared, so the checks count only what the cancelled
    // dialog caused.
    m_portal->clearCalls();
    m_fake->tray.balloons.clear();
    answerDest(TDestForm::mrCancel, QStringLiteral("外出"), QStringLiteral("15:00"));
    m_form->ZAI1Click();
    QCOMPARE(m_portal->calls().size(), 0);
    QVERIFY(m_fake->tray.balloons.isEmpty());
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QVERIFY(m_form->IsPresent());
}

void TestPresence::failingCallShowsCaption_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("choice");
    QTest::addColumn<QString>("caption");
    // Coming back shows no dialog, so this row's choice is never used.
    QTest::newRow("coming back") << false << 0 << "在席通知";
    QTest::newRow("going out") << true << int(TDestForm::mrGo) << "不在通知";
    QTest::newRow("logging out") << true << int(TDestForm::mrLogout) << "不在通知";
}

void TestPresence::failingCallShowsCaption()
{
    QFETCH(bool, present);
    QFETCH(int, choice);
    QFETCH(QString, caption);
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    m_form->FormHide();
    // Puts the form in the row's presence state. The click then means coming back when present is
    // false, or the dialog's going out or logout when it is true.
    m_form->ShowPresence(present);
    answerDest(choice, QStringLiteral("外出"), QStringLiteral("15:00"));
    // The fault covers the next call, the presence call made by the click.
    QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1, QJsonObject{{"message", "保守中"}}));
    m_fake->tray.balloons.clear();
    m_form->ZAI1Click();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, caption);
    QVERIFY(m_fake->boxes.calls[0].text.startsWith(QStringLiteral("失敗しました\n")));
    QVERIFY(m_fake->boxes.calls[0].text.contains(QStringLiteral("保守中")));
    // A failed call leaves presence and id as they were, and shows no status balloon.
    QCOMPARE(m_form->IsPresent(), present);
    QCOMPARE(m_form->UserInfo.UniqID, 7);
    QVERIFY(m_fake->tray.balloons.isEmpty()); // no status balloon after a failed call
}

void TestPresence::notLoggedInMenuStartsLogin()
{
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    // -3 is the mark a logout leaves. A click in that state logs in instead of changing presence.
    m_form->UserInfo.UniqID = -3;
    m_form->ZAI1Click();
    QCOMPARE(callsOf(QStringLiteral("Login")).size(), 1);
    QCOMPARE(m_form->UserInfo.UniqID, 7);
}

void TestPresence::loginButtonKeepsOrDropsLists_data()
{
    QTest::addColumn<QString>("newUser");
    QTest::addColumn<bool>("autoCheck");
    QTest::addColumn<bool>("schedChk");
    QTest::addColumn<bool>("mailKept");
    QTest::addColumn<bool>("schedKept");
    // Mail is kept only when the same user logs in with automatic checking on. Schedules are kept
    // only when the same user logs in with schedules on.
    QTest::newRow("same target, checks on") << "taro" << true << true << true << true;
    QTest::newRow("other user") << "zero" << true << true << false << false;
    QTest::newRow("automatic checking off") << "taro" << false << true << false << true;
    QTest::newRow("schedules off") << "taro" << true << false << true << false;
}

void TestPresence::loginButtonKeepsOrDropsLists()
{
    QFETCH(QString, newUser);
    QFETCH(bool, autoCheck);
    QFETCH(bool, schedChk);
    QFETCH(bool, mailKept);
    QFETCH(bool, schedKept);
    m_form = makeForm(QStringLiteral("taro"), QStringLiteral("pw"));
    // Opens the settings form, whose login button the test presses below. The form must be hidden
    // again after the click.
    m_form->SET1Click();
    // One mail header and one default schedule give the lists something to keep or drop.
    m_form->MailList = {TMailHeader{QStringLiteral("m1"), 45000, QStringLiteral("a"), QStringLiteral("s")}};
    m_form->ScheduleList = {TSchedule{}};
    // The QPointer becomes null if the form deletes the mail window; that is how dropping the
    // window shows up.
    QPointer<TFusenForm> mailWindow = new TFusenForm(*m_form);
    m_form->MailForm = mailWindow;
    m_form->UsrEdit->setText(newUser);
    m_form->TimerEnabler->setChecked(autoCheck);
    m_form->SchedChk->setChecked(schedChk);
    // Seen when the login's poll starts: the poll itself replaces the lists with what it fetches.
    bool mailSeen = false, windowSeen = false, schedSeen = false;
    connect(m_form.get(), &TMainForm::polled, m_form.get(), [&] {
        mailSeen = !m_form->MailList.isEmpty();
        windowSeen = !mailWindow.isNull();
        schedSeen = !m_form->ScheduleList.isEmpty();
    });
    m_form->LoginButtonClick();
    QVERIFY(!m_form->isVisible());
    QCOMPARE(mailSeen, mailKept);
    QCOMPARE(windowSeen, mailKept);
    QCOMPARE(schedSeen, schedKept);
    QCOMPARE(callsOf(QStringLiteral("Login")).size(), 1);
    // If the window was kept, the test frees it. If the form deleted it, data() is null and delete
    // does nothing.
    delete mailWindow.data();
}

void TestPresence::loginTest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    // The welcome text joins the display name seeded by user() with its info text.
    QTest::newRow("good") << "pw" << int(psWelcome) << "認証OK" << "山田 太郎さん。\nようこそ";
    // A refusal puts the code (-2) at the start of the error text; only prefixes are compared.
    QTest::newRow("refused") << "bad" << int(psError) << "認証エラー" << "ユーザ認証できません。(-2)\n";
}

void TestPresence::loginTest()
{
    QFETCH(QString, password);
    QFETCH(int, preset);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    m_form = makeForm(QStringLiteral("taro"), password);
    // The login test button checks the credentials without logging the agent in.
    m_form->SpeedButton1->click();
    QCOMPARE(m_fake->boxes.calls.last().caption, caption);
    QVERIFY(m_fake->boxes.calls.last().text.startsWith(text));
    // Nothing of the agent's state changes.
    QCOMPARE(m_form->UserInfo.UniqID, -1);
    QVERIFY(!m_form->IsPresent());
    QVERIFY(!m_form->Timer1->isEnabled());
    QCOMPARE(callsOf(QStringLiteral("SetLives")).size(), 0);
    // The beeper plays the preset's notes.
    QList<QPair<int, int>> expected;
    // The expected notes come from the preset, with rests recorded as frequency 0.
    for (const TCmd &c : PresetNotes(preset))
        expected.append({c.Frequency == RestFrequency ? 0 : c.Frequency, c.Duration});
    // QTRY_COMPARE runs the event loop until the notes match or time runs out, because the notes
    // play after the click has returned.
    QTRY_COMPARE(m_fake->tones.notes(), expected);
}

void TestPresence::loginTestNeedsUser()
{
    // A name of blanks is trimmed to nothing when the settings load, so the test stops with one
    // failure box before any portal call.
    m_form = makeForm(QStringLiteral("  "), QStringLiteral("pw"));
    m_form->SpeedButton1Click();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("実行失敗"));
    QCOMPARE(m_portal->calls().size(), 0);
}

// Creates the application object the form's widgets need.
QTEST_MAIN(TestPresence)
#include "tst_presence.moc"
