// Program entry: one agent per desktop session, then the controller runs until it closes.
#include "TMainForm.h"

#include "config/CipherKey.h"
#include "platform/AgentApplication.h"
#include "platform/DisplayPlatform.h"
#include "platform/RealPlatform.h"
#include "platform/SessionEnd.h"
#include "platform/SettingsLocation.h"
#include "platform/SingleInstance.h"
#include "platform/Translations.h"
#include "resources/TrayImages.h"

#include <QLocale>
#include <QTimer>

// libcurl brings GnuTLS along (through librtmp and libldap) although our transfers go through
// OpenSSL; GnuTLS's set-up when it is loaded costs most of a megabyte for nothing, and those
// libraries set it up themselves when they need it. GnuTLS asks this function of the program
// before its load-time set-up (it is what its GNUTLS_SKIP_GLOBAL_INIT declares); the link
// exports it from the executable so that the loader binds GnuTLS's call to it.
extern "C" __attribute__((visibility("default"), used)) int _gnutls_global_init_skip(void)
{
    return 1;
}

int main(int argc, char *argv[])
{
    SessionEndWatcher::installSignalHandlers();
    // A second agent leaves at once, before any window or tray icon exists.
    SingleInstance guard(QStringLiteral("ZelvoPop"));
    if (!guard.acquire()) return 0;

    ChooseDisplayPlatformBeforeApplication(argc, argv);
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
