#include "BrwsFrm.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWindow>

#include <exception>
#include <unistd.h>

// The engine's own set-up, which it runs by itself only when it is linked to the program and
// so present before the application object; loaded later, it must be run by hand.
namespace QtWebEngineCore {
Q_DECL_IMPORT void initialize();
}

namespace {

// Before the first profile starts the engine. Chromium refuses to start its sandbox for root
// (containers, CI); anyone else keeps it.
void PrepareEngine()
{
    if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) QtWebEngineCore::initialize();
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// Pages that ask for a new window get a new tab of ours.
class TBrwsPage : public QWebEnginePage {
public:
    TBrwsPage(QWebEngineProfile *profile, QObject *parent, TBrwsForm &form)
        : QWebEnginePage(profile, parent), m_form(form)
    {
    }

protected:
    QWebEnginePage *createWindow(WebWindowType) override { return m_form.UIWebBrowser1NewWindow2(); }

private:
    TBrwsForm &m_form;
};

// Fills what it finds, in order, and stops at the first field that is missing. The values
// arrive as one JSON object; the page address is checked again so that the credentials
// never reach a page that replaced the login page meanwhile.
constexpr char kAutoLogin[] = R"JS((function (d) {
    if (window.location.href !== d.url) return -1;
    function item(n) { return document.getElementsByName(n)[0] || document.getElementById(n); }
    var user = item("txt_userid");
    if (!user) return 0;
    user.value = d.user;
    var pass = item("txt_pass");
    if (!pass) return 1;
    pass.value = d.pass;
    var button = item("ibtn_login");
    if (!button) return 2;
    pass.select();
    button.focus();
    button.click();
    return 3;
}))JS";

} // namespace

template <typename F> void TBrwsForm::guard(F &&handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &e) {
        m_host->showError(QString::fromUtf8(e.what()));
    } catch (...) {
        m_host->showError(QStringLiteral("Unknown error"));
    }
}

TBrwsForm::TBrwsForm(std::unique_ptr<BrowserHost> host) : QWidget(nullptr), m_host(std::move(host))
{
    PrepareEngine();
    setObjectName(QStringLiteral("BrwsForm"));
    setWindowTitle(QStringLiteral("Zelvo"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("web-browser")));
    setFont(m_host->formFont());
    resize(715, 503);

    // Cookies and cache stay with the agent, away from any other browser on the desktop.
    m_profile = new QWebEngineProfile(QStringLiteral("ZelvoPop"), this);
    const QString storage = m_host->dataFolder() + QStringLiteral("/browser");
    m_profile->setPersistentStoragePath(storage);
    m_profile->setCachePath(storage + QStringLiteral("/cache"));
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->tabBar()->setAttribute(Qt::WA_Hover);
    PageControl1->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(PageControl1, 1);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    PageControl1->addTab(TabSheet1, QStringLiteral("Zelvo-Home"));
    UIWebBrowser1 = createBrowser(TabSheet1);
    UIWebBrowser1->setObjectName(QStringLiteral("UIWebBrowser1"));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(19);
    StatusBar1->setSizeGripEnabled(false);
    StatusPanel = new QLabel(StatusBar1);
    StatusBar1->addWidget(StatusPanel, 1);
    layout->addWidget(StatusBar1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    C1 = PopupMenu1->addAction(QStringLiteral("閉じる(&X)"));
    C1->setObjectName(QStringLiteral("C1"));

    connect(PageControl1->tabBar(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(PageControl1->tabBar()->mapToGlobal(pos)); });
    connect(C1, &QAction::triggered, this, [this] { guard([this] { C1Click(); }); });
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        if (!m_settingTab) guard([this] { PageControl1Change(); });
    });

    FormCreate();
}

TBrwsForm::~TBrwsForm()
{
    // Pages first: the engine wants a profile to outlive every page that uses it.
    delete PageControl1;
    delete m_profile;
}

void TBrwsForm::setPortalUrls(const QString &loginUrl, const QString &homeUrl)
{
    PortalLoginUrl = loginUrl;
    PortalHomeUrl = homeUrl;
}

void TBrwsForm::FormCreate()
{
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                          : QRect(0, 0, 715, 503);
    const int W = screen.width();
    const int H = screen.height();
    auto stored = [this](const char *key, int def, int limit) {
        const int v = m_host->readInteger(QString::fromLatin1(key), def);
        return v < 0 || v > limit ? def : v;
    };
    const int top = stored("TOP", 0, H);
    const int left = stored("LEFT", 0, W);
    const int height = stored("HEIGHT", H, H);
    const int width = stored("WIDTH", W, W);
    // The stored numbers are the outer bounds: the frame is taken off the client size where
    // the desktop tells it before the window is first shown.
    create();
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    move(left, top);
    resize(width - frame.left() - frame.right(), height - frame.top() - frame.bottom());
    CurrentBrowser = UIWebBrowser1;
}

QWebEngineView *TBrwsForm::createBrowser(QWidget *tab)
{
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new QWebEngineView(tab);
    view->setPage(new TBrwsPage(m_profile, view, *this));
    layout->addWidget(view);
    QWebEnginePage *page = view->page();
    connect(page, &QWebEnginePage::linkHovered, this,
            [this](const QString &url) { guard([&] { UIWebBrowser1StatusTextChange(url); }); });
    connect(page, &QWebEnginePage::loadingChanged, this, [this, view](const QWebEngineLoadingInfo &info) {
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus ||
            info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            guard([&] { UIWebBrowser1DocumentComplete(view, info.url().toString()); });
    });
    return view;
}

void TBrwsForm::setActiveTab(int index)
{
    m_settingTab = true;
    PageControl1->setCurrentIndex(index);
    m_settingTab = false;
}

void TBrwsForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) guard([this] { FormShow(); });
}

void TBrwsForm::FormShow()
{
    if (CurrentBrowser && !PortalHomeUrl.isEmpty()) CurrentBrowser->load(QUrl(PortalHomeUrl));
}

void TBrwsForm::closeEvent(QCloseEvent *event)
{
    guard([this] { FormClose(); });
    event->accept();
}

void TBrwsForm::FormClose()
{
    const QRect outer = frameGeometry();
    m_host->writeInteger(QStringLiteral("TOP"), outer.top());
    m_host->writeInteger(QStringLiteral("LEFT"), outer.left());
    m_host->writeInteger(QStringLiteral("HEIGHT"), outer.height());
    m_host->writeInteger(QStringLiteral("WIDTH"), outer.width());
}

void TBrwsForm::UIWebBrowser1DocumentComplete(QWebEngineView *browser, const QString &url)
{
    if (isVisible()) {
        raise();
        activateWindow();
    }
    // Each tab is captioned by its own page, and a page completing in the background does not
    // take the user away from the tab being read.
    const int index = PageControl1->indexOf(browser->parentWidget());
    if (index >= 0) PageControl1->setTabText(index, browser->title());
    // One try per arrival at the login page: a refusal comes back as the login page again,
    // and sending the same credentials once more would only repeat it without end.
    const char *const tried = "zelvoAutoLoginTried";
    if (url != PortalLoginUrl || PortalLoginUrl.isEmpty()) {
        browser->setProperty(tried, false);
    } else if (!browser->property(tried).toBool()) {
        browser->setProperty(tried, true);
        AutoLogin(browser);
    }
}

QString TBrwsForm::AutoLoginScript(const QString &url, const QString &user, const QString &password)
{
    const QJsonObject data{
        {QStringLiteral("url"), url}, {QStringLiteral("user"), user}, {QStringLiteral("pass"), password}};
    return QString::fromLatin1(kAutoLogin) + QLatin1Char('(') +
           QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)) + QStringLiteral(");");
}

void TBrwsForm::AutoLogin(QWebEngineView *browser)
{
    // The page's own scripts cannot see or replace what runs in the application's world.
    browser->page()->runJavaScript(AutoLoginScript(PortalLoginUrl, m_host->userName(), m_host->password()),
                                   QWebEngineScript::ApplicationWorld);
}

QWebEnginePage *TBrwsForm::UIWebBrowser1NewWindow2()
{
    const QString name = QStringLiteral("TabSheet%1").arg(PageControl1->count() + 1);
    auto *tab = new QWidget;
    tab->setObjectName(name);
    QWebEngineView *view = createBrowser(tab);
    const int index = PageControl1->addTab(tab, name);
    setActiveTab(index);
    CurrentBrowser = view;
    return view->page();
}

void TBrwsForm::UIWebBrowser1StatusTextChange(const QString &text)
{
    StatusPanel->setText(text);
}

void TBrwsForm::C1Click()
{
    const int index = PageControl1->currentIndex();
    if (index <= 0) {
        m_host->warn(this, QStringLiteral("Zelvoページを閉じることはできません"), QStringLiteral("注意"));
        return;
    }
    QWidget *tab = PageControl1->widget(index);
    m_settingTab = true;
    PageControl1->removeTab(index);
    m_settingTab = false;
    if (CurrentBrowser && tab->isAncestorOf(CurrentBrowser)) CurrentBrowser = nullptr;
    delete tab;
    setActiveTab(index < PageControl1->count() ? index : 0);
    PageControl1Change();
}

void TBrwsForm::PageControl1Change()
{
    if (QWidget *tab = PageControl1->currentWidget())
        if (auto *view = tab->findChild<QWebEngineView *>()) CurrentBrowser = view;
}

extern "C" Q_DECL_EXPORT PortalBrowser *zelvopop_create_browser(BrowserHost *host)
{
    return new TBrwsForm(std::unique_ptr<BrowserHost>(host));
}
