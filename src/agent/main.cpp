// Program entry: one agent per desktop session, then the controller runs until it closes.
#include "TMainForm.h"

#include "config/CipherKey.h"
#include "platform/RealPlatform.h"
#include "platform/SessionEnd.h"
#include "platform/SingleInstance.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    SessionEndWatcher::installSignalHandlers();
    // A second agent leaves at once, before any window or tray icon exists.
    SingleInstance guard(QStringLiteral("ZelvoPop"));
    if (!guard.acquire())
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZelvoPop"));
    QApplication::setApplicationDisplayName(kAppTitle);
    QApplication::setQuitOnLastWindowClosed(false);

    RealPlatform real;
    CipherKeyText = real.system.computerName() + CipherKeySuffix();
    TMainForm controller(real.platform());
    QObject::connect(&controller, &TMainForm::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    // Created only now: a signal that came during start-up waits in the pipe until someone
    // is connected to hear it.
    SessionEndWatcher session;
    QObject::connect(&session, &SessionEndWatcher::endSession, &controller, [&controller] {
        controller.WMQueryEndSession();
        controller.WMEndSession();
    });
    return app.exec();
}
