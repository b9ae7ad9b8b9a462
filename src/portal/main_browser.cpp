// The tray menu's portal browser, and the loading of the module that holds it.
#include "PortalBrowser.h"
#include "agent/TMainForm.h"
#include "config/IniFile.h"
#include "ui/FormKit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QLineEdit>
#include <QStandardPaths>

namespace {

class AgentBrowserHost final : public BrowserHost {
public:
    explicit AgentBrowserHost(TMainForm &form) : m_form(form) {}
    QString baseUrl() const override { return m_form.URLEdit->text(); }
    QString userName() const override { return m_form.UsrEdit->text(); }
    QString password() const override { return m_form.PwdEdit->text(); }
    QFont formFont() const override { return FormFont(); }
    int readInteger(const QString &key, int def) const override
    {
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

std::unique_ptr<PortalBrowser> LoadPortalBrowser(std::unique_ptr<BrowserHost> host, QString *error)
{
    const QString file = QStringLiteral("lib%1.so").arg(QLatin1String(kBrowserModule));
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList candidates{dir + QLatin1Char('/') + file,
                                 dir + QStringLiteral("/../lib/zelvopop/") + file,
                                 QLatin1String(kBrowserModule)};
    QString reason;
    for (const QString &candidate : candidates) {
        if (candidate.contains(QLatin1Char('/')) && !QFileInfo::exists(candidate)) continue;
        // Never unloaded: the window it makes lives until the end.
        QLibrary library(candidate);
        if (auto create = reinterpret_cast<CreatePortalBrowser>(library.resolve(kCreatePortalBrowser)))
            return std::unique_ptr<PortalBrowser>(create(host.release()));
        reason = library.errorString();
    }
    if (error) *error = reason;
    return nullptr;
}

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
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}
