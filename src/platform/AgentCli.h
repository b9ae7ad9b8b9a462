// The command line of the program: each option asks the running agent, over its interface
// on the session bus, to do one thing, and says how that went. Without options the
// program is the agent itself.
#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>

struct AgentCommand {
    enum Kind { Help, Present, Absent, Check, Show, Settings, Status, LogOut, Quit };
    Kind kind = Help;
    QString destination, until;
    bool json = false;
};

// Exit statuses of the command line.
enum AgentExit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2, ExitNoAgent = 3 };

// Whether these arguments (the program's name first) ask for the command line rather than
// the agent; options of the toolkit alone (-platform …) start the agent as before.
bool IsAgentCommandLine(const QStringList &arguments);
// The command asked for; empty with the reason in `error` when the options do not make one.
std::optional<AgentCommand> ParseAgentCommand(const QStringList &arguments, QString *error);
QString AgentCommandHelp();

// Runs the command against the agent on `bus`; what it did goes to `out`, failures to `err`.
int RunAgentCommand(const AgentCommand &command, const QDBusConnection &bus, QTextStream &out,
                    QTextStream &err);

// A second start while an agent runs: brings its all-info view (logged in) or its settings
// window to the user. Says on `err` why when it cannot.
int BringUpRunningAgent(const QDBusConnection &bus, QTextStream &err);
