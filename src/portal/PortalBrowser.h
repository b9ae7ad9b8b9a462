// What the agent and the portal browser know of each other. The browser lives in a module of
// its own that is loaded when its window is first opened, so that an agent that never opens
// it does not carry the web engine; nothing here may pull the engine in.
#pragma once

#include <QFont>
#include <QString>

#include <memory>

class QWidget;

// The agent's side, as the browser window sees it.
class BrowserHost {
public:
    virtual ~BrowserHost() = default;
    // The settings window's fields as they read now.
    virtual QString baseUrl() const = 0;
    virtual QString userName() const = 0;
    virtual QString password() const = 0;
    virtual QFont formFont() const = 0;
    // The window's section of the settings file.
    virtual int readInteger(const QString &key, int def) const = 0;
    virtual void writeInteger(const QString &key, int value) = 0;
    // A warning box with one OK button.
    virtual void warn(QWidget *owner, const QString &text, const QString &caption) = 0;
    // The application's error box.
    virtual void showError(const QString &message) = 0;
    // The agent's own data folder; the browser keeps its profile below it.
    virtual QString dataFolder() const = 0;
};

// The browser window, as the agent sees it.
class PortalBrowser {
public:
    virtual ~PortalBrowser() = default;
    virtual QWidget *widget() = 0;
    virtual void setPortalUrls(const QString &loginUrl, const QString &homeUrl) = 0;
};

// The module's entry point; the window takes the host over.
using CreatePortalBrowser = PortalBrowser *(*)(BrowserHost *host);
inline constexpr char kCreatePortalBrowser[] = "zelvopop_create_browser";
inline constexpr char kBrowserModule[] = "zelvopop-browser";

// Loads the module on first use; null (with the reason) when it cannot be loaded.
std::unique_ptr<PortalBrowser> LoadPortalBrowser(std::unique_ptr<BrowserHost> host, QString *error);
