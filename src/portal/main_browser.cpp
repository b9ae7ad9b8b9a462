// The tray menu's portal browser, and the loading of the module that holds it.
#include "PortalBrowser.h"
#include "agent/TMainForm.h"
#include "config/IniFile.h"
#include "platform/Modules.h"
#include "ui/FormKit.h"

#include <QLineEdit>
#include <QStandardPaths>

namespace {

// Gives the browser module the main form's values and services. Each getter reads the form's field
// at the moment of the call rather than a copy taken when the host was made.
class AgentBrowserHost final : public BrowserHost {
public:
    explicit AgentBrowserHost(TMainForm &form) : m_form(form) {}
    QString baseUrl() const override { return m_form.URLEdit->text(); }
    QString userName() const override { return m_form.UsrEdit->text(); }
    QString password() const override { return m_form.PwdEdit->text(); }
    QFont formFont() const override { return FormFont(); }
    int readInteger(const QString &key, int def) const override
    {
        // Each read opens the settings file anew, so a value written a moment earlier by
        // writeInteger is seen.
        return TIniFile(m_form.SettingsPath()).ReadInteger(QStringLiteral("BLOWSER"), key, def);
    }
    void writeInteger(const QString &key, int value) override
    {
        m_form.Guard(
            [&] { TIniFile(m_form.SettingsPath()).WriteInteger(QStringLiteral("BLOWSER"), key, value); });
    }
    void warn(QWidget *owner, const QString &text, const QString &caption) override
    {
        m_form.platform().boxes->show(owner, text, caption, MbIcon::Warning, MbButtons::Ok);
    }
    void showError(const QString &message) override { m_form.ShowDefaultError(message); }
    QString dataFolder() const override
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
               QStringLiteral("/ZelvoPop");
    }

private:
    TMainForm &m_form;
};

} // namespace

// When the module has no entry point, null comes back, the error is left as ModuleEntry set it,
// and the host is destroyed here. Otherwise the host is released to the created browser as a raw
// pointer.
std::unique_ptr<PortalBrowser> LoadPortalBrowser(std::unique_ptr<BrowserHost> host, QString *error)
{
    auto create =
        reinterpret_cast<CreatePortalBrowser>(ModuleEntry(kBrowserModule, kCreatePortalBrowser, error));
    if (!create) return nullptr;
    return std::unique_ptr<PortalBrowser>(create(host.release()));
}

// Checks the server and the login first and stops at the first failure. The browser is loaded once
// and kept in BrwsForm for later clicks. Its URLs are set again on every click from the URL field
// as it stands then, so a changed server address takes effect on the next opening.
void TMainForm::Zelvo1Click()
{
    if (!CheckServer(true)) return;
    if (UserInfo.UniqID < 0) {
        ShowNotLoggedIn();
        return;
    }
    if (!BrwsForm) {
        QString error;
        BrwsForm = LoadPortalBrowser(std::make_unique<AgentBrowserHost>(*this), &error);
        if (!BrwsForm) {
            ShowDefaultError(error);
            return;
        }
    }
    BrwsForm->setPortalUrls(URLEdit->text() + QStringLiteral("/com/frm/com_disp_login.aspx"),
                            URLEdit->text() + QStringLiteral("/index.aspx"));
    QWidget *window = BrwsForm->widget();
    // A minimized window is restored first; show() alone would leave it minimized.
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}
