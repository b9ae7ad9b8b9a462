// Program entry: one agent per desktop session, then the controller runs until it closes.
#include "TMainForm.h"

#include "config/CipherKey.h"
#include "platform/AgentApplication.h"
#include "platform/RealPlatform.h"
#include "platform/SessionEnd.h"
#include "platform/SettingsLocation.h"
#include "platform/SingleInstance.h"
#include "platform/Translations.h"
#include "resources/TrayImages.h"

#include <QLocale>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

namespace {

// libcurl brings GnuTLS along (through librtmp and libldap) although our transfers go
// through OpenSSL; GnuTLS's set-up when it is loaded costs most of a megabyte for nothing.
// Those libraries set it up themselves when they need it. The switch must be in the
// environment before the loader runs, hence one fresh start of ourselves with it set; it
// is taken out again so that programs we start do not inherit it.
void SkipGnuTlsLoadTimeSetUp(char *argv[])
{
    constexpr char kSwitch[] = "GNUTLS_NO_IMPLICIT_INIT";
    constexpr char kRestarted[] = "ZELVOPOP_RESTARTED";
    if (std::getenv(kRestarted)) {
        ::unsetenv(kRestarted);
        ::unsetenv(kSwitch);
        return;
    }
    if (std::getenv(kSwitch)) return; // set by the user: theirs to keep
    ::setenv(kSwitch, "1", 1);
    ::setenv(kRestarted, "1", 1);
    // By its real name, so that the process keeps its name in ps, top and pkill.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        self[n] = '\0';
        ::execv(self, argv);
    }
    ::unsetenv(kSwitch); // no fresh start: run as we are
    ::unsetenv(kRestarted);
}

} // namespace

int main(int argc, char *argv[])
{
    SkipGnuTlsLoadTimeSetUp(argv);
    SessionEndWatcher::installSignalHandlers();
    // A second agent leaves at once, before any window or tray icon exists.
    SingleInstance guard(QStringLiteral("ZelvoPop"));
    if (!guard.acquire()) return 0;

    TAgentApplication app(argc, argv);
    InstallQtTranslations(app, QLocale::system());
    app.setWindowIcon(NormalImageIcons().value(0));
    RealPlatform real;
    CipherKeyText = real.system.computerName() + CipherKeySuffix();

    // The end of the session is heard from the first moment: the watcher listens and is
    // connected before the start-up can open a box, and the start-up runs inside the event
    // loop, so that quitting leaves the box's loop as well.
    SessionEndWatcher session;
    TMainForm controller(real.platform(), SettingsFilePath(), nullptr, TMainForm::StartLater);
    QObject::connect(&controller, &TMainForm::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&session, &SessionEndWatcher::endSession, &controller, [&controller] {
        controller.Guard([&controller] {
            controller.WMQueryEndSession();
            controller.WMEndSession();
        });
    });
    QTimer::singleShot(0, &controller,
                       [&controller] { controller.Guard([&controller] { controller.Start(); }); });
    return app.exec();
}
