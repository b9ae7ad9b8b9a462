// The portal browser window: tabs of web views on the portal, with the automatic login.
#pragma once

#include "portal/PortalBrowser.h"

#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTabWidget;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

class TBrwsForm : public QWidget, public PortalBrowser {
    Q_OBJECT
public:
    explicit TBrwsForm(std::unique_ptr<BrowserHost> host);
    ~TBrwsForm() override;

    QWidget *widget() override { return this; }
    void setPortalUrls(const QString &loginUrl, const QString &homeUrl) override;

    QString PortalLoginUrl;
    QString PortalHomeUrl;

    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr;
    QWebEngineView *UIWebBrowser1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QLabel *StatusPanel = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *C1 = nullptr;
    QWebEngineView *CurrentBrowser = nullptr;

    QWebEngineProfile *profile() const { return m_profile; }

    // Handlers.
    void FormShow();
    void FormClose();
    void UIWebBrowser1DocumentComplete(QWebEngineView *browser, const QString &url);
    QWebEnginePage *UIWebBrowser1NewWindow2();
    void UIWebBrowser1StatusTextChange(const QString &text);
    void C1Click();
    void PageControl1Change();

    // The script that fills the login form, with its values as data.
    static QString AutoLoginScript(const QString &url, const QString &user, const QString &password);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    QWebEngineView *createBrowser(QWidget *tab);
    void setActiveTab(int index);
    void AutoLogin(QWebEngineView *browser);
    // Runs an event's handling; a failure goes to the error box and the browser goes on.
    template <typename F> void guard(F &&handler) noexcept;

    std::unique_ptr<BrowserHost> m_host;
    QWebEngineProfile *m_profile = nullptr;
    bool m_settingTab = false;
};
