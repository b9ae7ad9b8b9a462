// Program entry: one agent per desktop session, then the controller runs until it closes.
#include "TMainForm.h"

#include "config/CipherKey.h"
#include "platform/AgentApplication.h"
#include "platform/RealPlatform.h"
#include "platform/SessionEnd.h"
#include "platform/SingleInstance.h"

#include <QTimer>

int main(int argc, char *argv[])
{
    SessionEndWatcher::installSignalHandlers();
    // A second agent leaves at once, before any window or tray icon exists.
    SingleInstance guard(QStringLiteral("ZelvoPop"));
    if (!guard.acquire())
        return 0;

    TAgentApplication app(argc, argv);
    RealPlatform real;
    CipherKeyText = real.system.computerName() + CipherKeySuffix();

    // The end of the session is heard from the first moment: the watcher listens and is
    // connected before the start-up can open a box, and the start-up runs inside the event
    // loop, so that quitting leaves the box's loop as well.
    SessionEndWatcher session;
    TMainForm controller(real.platform(), QString(), nullptr, TMainForm::StartLater);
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
