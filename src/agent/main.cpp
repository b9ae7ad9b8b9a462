// Program entry: one agent per desktop session, then the controller runs until it closes.
#include "TMainForm.h"

#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "platform/AgentApplication.h"
#include "platform/DisplayPlatform.h"
#include "platform/AgentBus.h"
#include "platform/AgentCli.h"
#include "platform/RealPlatform.h"
#include "platform/SessionEnd.h"
#include "platform/SettingsLocation.h"
#include "platform/SingleInstance.h"
#include "platform/Translations.h"
#include "resources/TrayImages.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLocale>
#include <QTimer>

#include <cstdio>

namespace {

// A connection of our own, closed while the application object still exists: the shared
// one would be torn down after it, with messages still arriving.
class ClientBus {
public:
    ClientBus() : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("zelvopop-client"))) {}
    ~ClientBus() { QDBusConnection::disconnectFromBus(m_bus.name()); }
    operator const QDBusConnection &() const { return m_bus; }

private:
    QDBusConnection m_bus;
};

// The command line talks to the running agent; it needs no display, so no widgets either.
int RunCommandLine(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout), err(stderr);
    QString error;
    const std::optional<AgentCommand> command = ParseAgentCommand(app.arguments(), &error);
    if (!command) {
        err << QStringLiteral("ZelvoPop: ") << error << Qt::endl
            << QStringLiteral("ZelvoPop --help で使い方を表示します。") << Qt::endl;
        return ExitUsage;
    }
    return RunAgentCommand(*command, ClientBus(), out, err);
}

QStringList ArgumentsOf(int argc, char *argv[])
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

} // namespace

int main(int argc, char *argv[])
{
    if (IsAgentCommandLine(ArgumentsOf(argc, argv))) return RunCommandLine(argc, argv);

    SessionEndWatcher::installSignalHandlers();
    // A second start brings the running agent to the user, before any window or tray icon
    // of its own exists.
    SingleInstance guard(QStringLiteral("ZelvoPop"));
    if (!guard.acquire()) {
        QCoreApplication app(argc, argv);
        QTextStream err(stderr);
        return BringUpRunningAgent(ClientBus(), err);
    }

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
    const QString settingsPath = SettingsFilePath();
    TMainForm controller(real.platform(), settingsPath, nullptr, TMainForm::StartLater);
    // On the bus before the start-up, so that a second start finds the agent at once.
    if ((TIniFile(settingsPath).ReadInteger(QStringLiteral("DESKTOP"), QStringLiteral("BUS"), 1) & 0xFF) != 0) {
        const QDBusConnection bus = QDBusConnection::sessionBus();
        // Without a session bus there is nobody to tell; a taken name is worth a word.
        if (!controller.OpenAgentBus(bus) && bus.isConnected())
            std::fprintf(stderr, "ZelvoPop: %s\n", qUtf8Printable(controller.Bus->errorString()));
    }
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
