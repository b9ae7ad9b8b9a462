// The portal browser window against the reference portal's pages on loopback: tabs, new
// windows, the automatic login and where the browser keeps its profile.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "portal/browser/BrwsFrm.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <unistd.h>

namespace {

// One bound, in milliseconds, for every page load, script answer and caption wait in this file.
constexpr int kLoadMs = 30000;
// Captions that a tab takes from the reference portal's pages; the tests wait on them to know
// which page has finished loading.
const QString kLoginTitle = QStringLiteral("Zelvo ログイン");
const QString kHomeTitle = QStringLiteral("Zelvo ホーム");
const QString kNoticeTitle = QStringLiteral("Zelvo お知らせ");

// Runs a script in the page and waits for its answer.
QVariant js(QWebEngineView *view, const QString &script)
{
    QVariant result;
    bool done = false;
    // The script runs in the application's own isolated world, so page scripts cannot see or
    // replace what it defines. The answer arrives on the event loop, which is why the wait below
    // spins it.
    view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    // On timeout a readable text comes back instead of an invalid value, so a comparison against
    // it fails and shows what happened.
    if (!QTest::qWaitFor([&] { return done; }, kLoadMs)) return QStringLiteral("(no answer)");
    return result;
}

// Each tab page is a container widget with the view as a descendant; an index out of range gives a
// null tab and so a null view.
QWebEngineView *viewOn(QTabWidget *tabs, int index)
{
    QWidget *tab = tabs->widget(index);
    return tab ? tab->findChild<QWebEngineView *>() : nullptr;
}

} // namespace

// Qt Test fixture for the browser window. Each test writes its own settings file, builds a
// TMainForm on a FakePlatform, opens the browser through the form and drives it against one
// PortalSim started for the whole run.
class TestBrowser : public QObject {
    Q_OBJECT
public:
    // The engine renders without a GPU here; it wants the shared context before the application.
    static void initMain()
    {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // The engine reads these flags when it starts, so they must be in the environment before
        // any view exists.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensOnlyWhenLoggedIn();
    void homeRedirectLogsIn_data();
    void homeRedirectLogsIn();
    void loginElsewhereIsNotFilled_data();
    void loginElsewhereIsNotFilled();
    void refusedLoginIsNotRepeated();
    void newWindowOpensTab_data();
    void newWindowOpensTab();
    void firstTabCannotBeClosed();
    void closingTabsMovesCurrentBrowser();
    void storedGeometry_data();
    void storedGeometry();
    void closeHidesAndStoresBounds();
    void profileInDataFolder();
    void loginScriptCarriesValuesAsData_data();
    void loginScriptCarriesValuesAsData();

private:
    // A null url stands for the portal's own base address. The section text is appended unchanged
    // after the [SETTING] keys, so it can add whole sections.
    void makeForm(const QString &url = QString(), const QString &section = QString());
    // Goes through the form's menu slot and gives back its browser window, or null when the form
    // made none.
    TBrwsForm *open();
    // A fresh form whose browser has finished the automatic login. It is null unless the first tab
    // reaches the home page's caption within kLoadMs, so callers need only QVERIFY.
    TBrwsForm *loggedIn();
    // Waits until the tab shows the page of that title.
    bool waitCaption(int tab, const QString &title);
    // Inside the per-test temporary folder, so each test reads only what its own makeForm wrote.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("ZelvoPop.ini")); }

    // Started once in initTestCase; init resets and seeds it before every test.
    std::unique_ptr<PortalSim> m_portal;
    // Replaced in init, which deletes the previous test's folder along with its settings.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Lives for the whole run; its numbered subfolders are the per-test data homes.
    QTemporaryDir m_root;
    QString m_dataHome;
    // Counts the tests begun so far: the first test's data home is m_root/1, the second's
    // m_root/2.
    int m_tests = 0;
    std::unique_ptr<FakePlatform> m_fake;
    // Declared after m_fake, so when the fixture itself goes, the form is destroyed before the
    // platform it was built on.
    std::unique_ptr<TMainForm> m_form;
};

void TestBrowser::initTestCase()
{
    // Fixed before any password is encrypted, so that EncryptText in makeForm and the form's
    // reading of the settings use the same key.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    // A failure here stops the whole run, since no test can work without the portal.
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestBrowser::init()
{
    // Drops what the previous test left on the portal; user 7 matches the UniqID that makeForm
    // sets.
    QVERIFY(m_portal->reset());
    QVERIFY(m_portal->seed(QJsonObject{
        {"users", QJsonArray{QJsonObject{
                      {"id", 7}, {"name", "taro"}, {"password", "pw"}, {"displayName", "山田 太郎"}}}}}));
    // Assigning the new folder deletes the old one.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The browser's profile goes below the data folder: each test starts without cookies. The
    // engine may still write there for a moment after its profile is gone, so the folders stay
    // until the end of the run.
    m_dataHome = m_root.filePath(QString::number(++m_tests));
    // Set before the form is made, so the browser's profile lands below this test's folder;
    // profileInDataFolder checks the exact path.
    qputenv("XDG_DATA_HOME", m_dataHome.toUtf8());
    // A new fake per test, so the recorded boxes and balloons start empty.
    m_fake = std::make_unique<FakePlatform>();
}

void TestBrowser::cleanup()
{
    // Destroying the form also destroys the browser window it holds, so every test opens a new
    // one.
    m_form.reset();
}

void TestBrowser::makeForm(const QString &url, const QString &section)
{
    QFile f(iniPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The keys are written with CRLF line ends. The multi-argument arg fills %1 with the address,
    // %2 with "pw" encrypted and %3 with the extra section in one pass, so a percent sign inside
    // one value is not taken as a marker.
    f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n%3")
                .arg(url.isNull() ? m_portal->baseUrl() : url, EncryptText(QStringLiteral("pw")), section)
                .toUtf8());
    f.close();
    // The form reads the settings file when it is constructed, so the file must be complete and
    // closed first.
    m_form = std::make_unique<TMainForm>(m_fake->platform(), iniPath());
    // Marks the form as logged in as user 7 without any portal login. With -1 the menu refuses to
    // open the browser, as opensOnlyWhenLoggedIn shows.
    m_form->UserInfo.UniqID = 7;
    // Clears what construction recorded, so the tests count only the boxes and balloons of their
    // own steps.
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
}

TBrwsForm *TestBrowser::open()
{
    // Calls the slot directly instead of triggering the menu item, which is hidden after
    // construction.
    m_form->Zelvo1Click();
    return dynamic_cast<TBrwsForm *>(m_form->BrwsForm.get());
}

bool TestBrowser::waitCaption(int tab, const QString &title)
{
    // The window is looked up on every call; with none, the wait fails at once instead of after
    // kLoadMs.
    auto *b = dynamic_cast<TBrwsForm *>(m_form->BrwsForm.get());
    return b && QTest::qWaitFor([&] { return b->PageControl1->tabText(tab) == title; }, kLoadMs);
}

TBrwsForm *TestBrowser::loggedIn()
{
    makeForm();
    TBrwsForm *b = open();
    if (!b || !waitCaption(0, kHomeTitle)) return nullptr;
    return b;
}

void TestBrowser::opensOnlyWhenLoggedIn()
{
    makeForm();
    // The browser's menu item is hidden right after construction.
    QVERIFY(!m_form->Zelvo1->isVisible());
    // -1 means not logged in: triggering the item gives one balloon and creates no window.
    m_form->UserInfo.UniqID = -1;
    m_form->Zelvo1->trigger();
    QVERIFY(!m_form->BrwsForm);
    QCOMPARE(m_fake->tray.balloons.size(), 1);
    QVERIFY(m_fake->tray.balloons[0].text.startsWith(QStringLiteral("ログインされていません")));

    m_form->UserInfo.UniqID = 7;
    m_form->Zelvo1->trigger();
    QVERIFY(m_form->BrwsForm);
    auto *b = dynamic_cast<TBrwsForm *>(m_form->BrwsForm.get());
    QVERIFY(b->isVisible());
    // Everything checked from here holds right after opening, before any page has loaded: one tab
    // with a placeholder caption, the close action's label, and both portal addresses built from
    // the settings URL.
    QCOMPARE(b->windowTitle(), QStringLiteral("Zelvo"));
    QCOMPARE(b->PageControl1->count(), 1);
    QCOMPARE(b->PageControl1->tabText(0), QStringLiteral("Zelvo-Home"));
    QCOMPARE(b->C1->text(), QStringLiteral("閉じる(&X)"));
    QCOMPARE(b->PortalHomeUrl, m_portal->baseUrl() + QStringLiteral("/index.aspx"));
    QCOMPARE(b->PortalLoginUrl, m_portal->baseUrl() + QStringLiteral("/com/frm/com_disp_login.aspx"));
    QCOMPARE(b->CurrentBrowser, b->UIWebBrowser1);
}

void TestBrowser::homeRedirectLogsIn_data()
{
    // Passwords with characters that matter inside a script string literal or an HTML script
    // element; the automatic login has to carry them unchanged.
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << QStringLiteral("pw");
    QTest::newRow("quotes and backslash") << QStringLiteral("'\";\\");
    QTest::newRow("script end and escape") << QStringLiteral("a</script>\\u0022b");
}

void TestBrowser::homeRedirectLogsIn()
{
    QFETCH(QString, password);
    // User 7 on the portal now has the row's password, so the login succeeds only if that exact
    // text arrives.
    QVERIFY(
        m_portal->seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 7}, {"password", password}}}}}));
    makeForm();
    m_form->PwdEdit->setText(password); // the settings window's text at the moment counts
    m_form->Zelvo1Click();
    auto *b = dynamic_cast<TBrwsForm *>(m_form->BrwsForm.get());
    QVERIFY(b);
    // Cookie names as the profile's store records them; the connection is made before the first
    // page can finish loading.
    QStringList cookies;
    connect(b->profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded, this,
            [&](const QNetworkCookie &c) { cookies << QString::fromLatin1(c.name()); });

    // The home page sent the browser to the login page; the form went off and home followed.
    QVERIFY(waitCaption(0, kHomeTitle));
    QCOMPARE(b->UIWebBrowser1->url().toString(), b->PortalHomeUrl);
    QCOMPARE(js(b->UIWebBrowser1, "document.getElementById('greeting').textContent").toString(),
             QStringLiteral("ようこそ、山田 太郎 さん"));
    // The portal's session cookie shows that it accepted the login, not merely that some page
    // titled home appeared.
    QVERIFY(cookies.contains(QStringLiteral("ZelvoSession")));
    // The login made no extra tab.
    QCOMPARE(b->PageControl1->count(), 1);
}

void TestBrowser::loginElsewhereIsNotFilled_data()
{
    // Two ways the login page's address can differ from PortalLoginUrl as a plain string: a query
    // string, or a scheme typed in capitals in the settings.
    QTest::addColumn<bool>("upperScheme");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("query string") << false << QStringLiteral("?ReturnUrl=index.aspx");
    QTest::newRow("other letter case") << true << QString();
}

void TestBrowser::loginElsewhereIsNotFilled()
{
    QFETCH(bool, upperScheme);
    QFETCH(QString, suffix);
    QString base = m_portal->baseUrl();
    // The engine writes the scheme in small letters; the settings field keeps what was typed.
    if (upperScheme) base.replace(0, 4, QStringLiteral("HTTP"));
    makeForm(base);
    TBrwsForm *b = open();
    QVERIFY(b);
    // Built from the lower-case base, as the engine will report it.
    const QString loginPage = m_portal->baseUrl() + QStringLiteral("/com/frm/com_disp_login.aspx") + suffix;
    // Replaces the home page's navigation before it could get anywhere.
    if (!suffix.isEmpty()) b->CurrentBrowser->load(QUrl(loginPage));
    // In the letter-case row nothing is loaded by hand: the home page's own redirect brings up the
    // login page.
    QVERIFY(waitCaption(0, kLoginTitle));
    QCOMPARE(b->UIWebBrowser1->url().toString(), loginPage);
    // Asked after the page completed, so after anything the browser did to it then.
    QCOMPARE(js(b->UIWebBrowser1, "[document.getElementById('txt_userid').value,"
                                  " document.getElementById('txt_pass').value].join('|')")
                 .toString(),
             QStringLiteral("|"));
}

void TestBrowser::refusedLoginIsNotRepeated()
{
    makeForm();
    // The field's text outweighs the password stored in the settings, so this login is refused.
    m_form->PwdEdit->setText(QStringLiteral("wrong"));
    TBrwsForm *b = open();
    QVERIFY(b);
    // The refusal is the login page again, with its message; it is left to the user.
    QVERIFY(QTest::qWaitFor(
        [&] { return js(b->UIWebBrowser1, "document.querySelector('.error') !== null").toBool(); }, kLoadMs));
    QCOMPARE(b->UIWebBrowser1->url().toString(), b->PortalLoginUrl);
    // An empty user field shows that the form was not filled again after the refusal.
    QCOMPARE(js(b->UIWebBrowser1, "document.getElementById('txt_userid').value").toString(), QString());
    // The caption is the login page's, the same as before the refusal, which is why the wait above
    // looks for the error element instead.
    QCOMPARE(b->PageControl1->tabText(0), kLoginTitle);
}

void TestBrowser::newWindowOpensTab_data()
{
    QTest::addColumn<QString>("element");
    // The two ways a page asks for a new window: a link with a target, and a script call.
    QTest::newRow("target=_blank") << QStringLiteral("notice_link");
    QTest::newRow("window.open") << QStringLiteral("notice_button");
}

void TestBrowser::newWindowOpensTab()
{
    QFETCH(QString, element);
    TBrwsForm *b = loggedIn();
    QVERIFY(b);
    // The click's result is not used; js only waits until the script has run.
    js(b->UIWebBrowser1, QStringLiteral("document.getElementById('%1').click()").arg(element));
    QTRY_COMPARE_WITH_TIMEOUT(b->PageControl1->count(), 2, kLoadMs);
    QCOMPARE(b->PageControl1->currentIndex(), 1);
    // The second tab is named by the count of tabs.
    QCOMPARE(b->PageControl1->widget(1)->objectName(), QStringLiteral("TabSheet2"));
    QCOMPARE(b->CurrentBrowser, viewOn(b->PageControl1, 1));
    QVERIFY(waitCaption(1, kNoticeTitle));
    // The new tab is the one being read; the first keeps its page and caption.
    QCOMPARE(b->PageControl1->currentIndex(), 1);
    QCOMPARE(b->PageControl1->tabText(0), kHomeTitle);
    QCOMPARE(b->CurrentBrowser->url().toString(),
             m_portal->baseUrl() + QStringLiteral("/com/frm/com_disp_notice.aspx"));

    // The status bar follows the link under the mouse.
    emit b->UIWebBrowser1->page()->linkHovered(QStringLiteral("http://example.jp/a"));
    // The signal was emitted on the first tab's page while the second tab is current, and the
    // status panel still shows its link.
    QCOMPARE(b->StatusPanel->text(), QStringLiteral("http://example.jp/a"));
}

void TestBrowser::firstTabCannotBeClosed()
{
    makeForm();
    TBrwsForm *b = open();
    QVERIFY(b);
    // The close action on the first tab gives one warning box owned by the window, and the tab
    // stays.
    b->C1->trigger();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    const BoxCall &box = m_fake->boxes.calls[0];
    QCOMPARE(box.text, QStringLiteral("Zelvoページを閉じることはできません"));
    QCOMPARE(box.caption, QStringLiteral("注意"));
    QCOMPARE(box.icon, MbIcon::Warning);
    QCOMPARE(box.buttons, MbButtons::Ok);
    QCOMPARE(box.owner, static_cast<QWidget *>(b));
    QCOMPARE(b->PageControl1->count(), 1);
    QCOMPARE(b->CurrentBrowser, b->UIWebBrowser1);
}

void TestBrowser::closingTabsMovesCurrentBrowser()
{
    makeForm();
    TBrwsForm *b = open();
    QVERIFY(b);
    // Called directly, without a page asking. Each call adds a tab and makes its browser current,
    // so after two calls the third tab's browser is current.
    b->UIWebBrowser1NewWindow2();
    b->UIWebBrowser1NewWindow2();
    QCOMPARE(b->PageControl1->count(), 3);
    // A new tab's caption is its object name until a page gives it a title.
    QCOMPARE(b->PageControl1->tabText(2), QStringLiteral("TabSheet3"));
    QWebEngineView *third = viewOn(b->PageControl1, 2);
    QCOMPARE(b->CurrentBrowser, third);

    // The user picks the middle tab and closes it: the tab to its right takes over.
    b->PageControl1->setCurrentIndex(1);
    // Changing the current tab is enough to move CurrentBrowser.
    QCOMPARE(b->CurrentBrowser, viewOn(b->PageControl1, 1));
    // Closing index 1 of three shifts the old third tab to index 1, which stays current, so
    // CurrentBrowser becomes that third view.
    b->C1->trigger();
    QCOMPARE(b->PageControl1->count(), 2);
    QCOMPARE(b->PageControl1->currentIndex(), 1);
    QCOMPARE(b->CurrentBrowser, third);

    // Closing the last tab goes back to the first.
    b->C1->trigger();
    // The current tab was the last, at index 1 of two; with nothing to its right, index 0 and the
    // first browser follow.
    QCOMPARE(b->PageControl1->count(), 1);
    QCOMPARE(b->PageControl1->currentIndex(), 0);
    QCOMPARE(b->CurrentBrowser, b->UIWebBrowser1);
    // None of the closes asked the user anything.
    QVERIFY(m_fake->boxes.calls.isEmpty());
    // A new tab after closed ones is named by the count, even when the name was used before.
    b->UIWebBrowser1NewWindow2();
    // With one tab left the new one is the second, so it gets "TabSheet2" again.
    QCOMPARE(b->PageControl1->widget(1)->objectName(), QStringLiteral("TabSheet2"));
}

void TestBrowser::storedGeometry_data()
{
    // The screen is asked for here, in the data function, which already runs inside the
    // application.
    const QSize s = QGuiApplication::primaryScreen()->geometry().size();
    QTest::addColumn<QString>("section");
    QTest::addColumn<QRect>("expected");
    // With no [BLOWSER] section the window covers the whole primary screen, starting at 0,0.
    QTest::newRow("no section") << QString() << QRect(0, 0, s.width(), s.height());
    QTest::newRow("inside the screen")
        << QStringLiteral("[BLOWSER]\r\nTOP=20\r\nLEFT=30\r\nHEIGHT=400\r\nWIDTH=500\r\n")
        << QRect(30, 20, 500, 400);
    // A negative top becomes 0, and a width beyond the screen is cut to the screen's width; left
    // and height are kept.
    QTest::newRow("negative top, too wide")
        << QStringLiteral("[BLOWSER]\r\nTOP=-5\r\nLEFT=10\r\nHEIGHT=300\r\nWIDTH=%1\r\n").arg(s.width() + 1)
        << QRect(10, 0, s.width(), 300);
    // Worked through on a 1920×1080 screen: TOP=1080, LEFT=1921, HEIGHT=1081 and WIDTH=-1 give
    // left 0 because 1921 lies past the width, height 1080 because 1081 exceeds the screen, width
    // 1920 for -1, and top 1080 as stored.
    QTest::newRow("left and height beyond")
        << QStringLiteral("[BLOWSER]\r\nTOP=%1\r\nLEFT=%2\r\nHEIGHT=%3\r\nWIDTH=-1\r\n")
               .arg(s.height())
               .arg(s.width() + 1)
               .arg(s.height() + 1)
        << QRect(0, s.height(), s.width(), s.height());
}

void TestBrowser::storedGeometry()
{
    QFETCH(QString, section);
    QFETCH(QRect, expected);
    makeForm(QString(), section);
    TBrwsForm *b = open();
    QVERIFY(b);
    // The stored values are compared with the outer frame, the same measure
    // closeHidesAndStoresBounds expects to be saved.
    QCOMPARE(b->frameGeometry(), expected);
}

void TestBrowser::closeHidesAndStoresBounds()
{
    makeForm(QString(), QStringLiteral("[BLOWSER]\r\nTOP=20\r\nLEFT=30\r\nHEIGHT=400\r\nWIDTH=500\r\n"));
    TBrwsForm *b = open();
    QVERIFY(b);
    // The first tab has finished its login before the second tab is added.
    QVERIFY(waitCaption(0, kHomeTitle));
    b->UIWebBrowser1NewWindow2();
    b->move(40, 50); // places the frame's corner
    b->resize(600, 450);
    // The outer size includes the window frame; it, not the inner size given to resize, is what
    // the settings are expected to hold.
    const QSize outer = b->frameGeometry().size();
    // close() reports success but only hides the window: BrwsForm keeps it and its tabs.
    QVERIFY(b->close());
    QVERIFY(!b->isVisible());
    const TIniFile ini(iniPath());
    // TOP and LEFT are the frame corner set by move, 50 and 40.
    QCOMPARE(ini.ReadInteger("BLOWSER", "TOP", -1), 50);
    QCOMPARE(ini.ReadInteger("BLOWSER", "LEFT", -1), 40);
    QCOMPARE(ini.ReadInteger("BLOWSER", "HEIGHT", -1), outer.height());
    QCOMPARE(ini.ReadInteger("BLOWSER", "WIDTH", -1), outer.width());

    // Opening again shows the same window with its tabs; the current browser goes home.
    QWebEngineView *second = b->CurrentBrowser;
    // The second tab's browser was current when the window closed. Opening again reuses the hidden
    // window instead of making a new one.
    m_form->Zelvo1Click();
    QCOMPARE(dynamic_cast<TBrwsForm *>(m_form->BrwsForm.get()), b);
    QVERIFY(b->isVisible());
    QCOMPARE(b->PageControl1->count(), 2);
    // The current browser, on the second tab, is sent to the portal's home page.
    QVERIFY(waitCaption(1, kHomeTitle));
    QCOMPARE(second->url().toString(), b->PortalHomeUrl);
}

void TestBrowser::profileInDataFolder()
{
    makeForm();
    TBrwsForm *b = open();
    QVERIFY(b);
    QWebEngineProfile *p = b->profile();
    // A disk-based profile, not an in-memory one, stored below the data home that init set through
    // XDG_DATA_HOME.
    QVERIFY(!p->isOffTheRecord());
    QCOMPARE(p->persistentStoragePath(), m_dataHome + QStringLiteral("/ZelvoPop/browser"));
    QVERIFY(p->cachePath().startsWith(m_dataHome + QStringLiteral("/ZelvoPop/browser")));
    QCOMPARE(p->persistentCookiesPolicy(), QWebEngineProfile::AllowPersistentCookies);
    // The first tab's page uses this same profile.
    QCOMPARE(b->UIWebBrowser1->page()->profile(), p);
    // Ties the variable to the effective user: it must be "1" exactly when the test runs as root.
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX") == "1", ::geteuid() == 0);
}

void TestBrowser::loginScriptCarriesValuesAsData_data()
{
    QTest::addColumn<QString>("password");
    // Passwords that would end a string in a script if they were pasted in as text.
    QTest::newRow("quotes") << QStringLiteral("'\";\\");
    QTest::newRow("breaks out of a string") << QStringLiteral("\"});alert(1);({a:\"");
}

void TestBrowser::loginScriptCarriesValuesAsData()
{
    QFETCH(QString, password);
    // The values travel as one JSON object: the script's code part is the same for any value.
    const QString plain = TBrwsForm::AutoLoginScript("u", "x", "y");
    // plain is a reference built with an ordinary password.
    const QString tricky = TBrwsForm::AutoLoginScript("u", "x", password);
    // The last "({" in the reference marks where the values' object starts. It is searched for in
    // the reference, not in tricky, because the second row's password itself contains "({".
    const qsizetype code = plain.lastIndexOf(QStringLiteral("({"));
    QVERIFY(code > 0);
    // Everything before the object is identical, so no password changes the code that runs ahead
    // of it.
    QCOMPARE(tricky.left(code), plain.left(code));
    QVERIFY(tricky.endsWith(QStringLiteral("});")));
}

// QTEST_MAIN calls initMain before it creates the application.
QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
