#include "AgentCli.h"

#include "AgentBus.h"

#include <QCommandLineParser>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace {

const QStringList kOptions = {
    QStringLiteral("--absent"), QStringLiteral("--until"), QStringLiteral("--present"),
    QStringLiteral("--check"),  QStringLiteral("--show"),  QStringLiteral("--settings"),
    QStringLiteral("--status"), QStringLiteral("--json"),  QStringLiteral("--logout"),
    QStringLiteral("--quit"),   QStringLiteral("--help"),  QStringLiteral("-h")};

// The agent's methods may wait for the portal (a login and a poll at most); its own calls
// are bounded, so this only guards against an agent that hangs.
constexpr int kMethodTimeoutMs = 120000;
constexpr int kPropertyTimeoutMs = 10000;

const QString kNoAgentText = QStringLiteral("起動中のエージェントが見つかりません。");

struct Outcome {
    bool ok = false;
    bool noAgent = false;
    QString error;
    QDBusMessage reply;
};

// Says why the agent was not reached or refused, and gives the exit status that goes with it.
int failed(const Outcome &outcome, QTextStream &err)
{
    err << QStringLiteral("ZelvoPop: ") << outcome.error << Qt::endl;
    return outcome.noAgent ? ExitNoAgent : ExitFailed;
}

Outcome call(const QDBusConnection &bus, const QString &iface, const QString &method,
             const QVariantList &args, int timeoutMs)
{
    Outcome o;
    if (!bus.isConnected()) {
        o.noAgent = true;
        const QString why = bus.lastError().message();
        o.error = QStringLiteral("セッションバスに接続できません") +
                  (why.isEmpty() ? QString() : QStringLiteral("（%1）").arg(why));
        return o;
    }
    if (QDBusConnectionInterface *daemon = bus.interface();
        !daemon || !daemon->isServiceRegistered(kAgentBusService).value()) {
        o.noAgent = true;
        o.error = kNoAgentText;
        return o;
    }
    QDBusMessage msg = QDBusMessage::createMethodCall(kAgentBusService, kAgentBusPath, iface, method);
    msg.setArguments(args);
    o.reply = bus.call(msg, QDBus::Block, timeoutMs);
    if (o.reply.type() == QDBusMessage::ErrorMessage) {
        // Whether the agent went away between the look and the call. This round trip also
        // lets the bus thread finish with the error before the program ends: it is still
        // handing the error on when the call returns, and at exit that would end in warnings.
        o.noAgent = !bus.interface()->isServiceRegistered(kAgentBusService).value();
        o.error = o.noAgent ? kNoAgentText : o.reply.errorMessage();
        if (o.error.isEmpty()) o.error = o.reply.errorName();
        return o;
    }
    o.ok = true;
    return o;
}

std::optional<AgentBusState> readState(const QDBusConnection &bus, Outcome &outcome)
{
    outcome = call(bus, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                   {kAgentBusInterface}, kPropertyTimeoutMs);
    if (!outcome.ok || outcome.reply.arguments().isEmpty()) return std::nullopt;
    qDBusRegisterMetaType<UnreadCountMap>();
    const QVariantMap props = qdbus_cast<QVariantMap>(outcome.reply.arguments().constFirst());
    AgentBusState s;
    s.loggedIn = props.value(QStringLiteral("LoggedIn")).toBool();
    s.present = props.value(QStringLiteral("Present")).toBool();
    s.destination = props.value(QStringLiteral("Destination")).toString();
    s.comeBack = props.value(QStringLiteral("Return")).toString();
    const UnreadCountMap counts = qdbus_cast<UnreadCountMap>(props.value(QStringLiteral("UnreadCounts")));
    s.mail = counts.value(QStringLiteral("mail"));
    s.schedule = counts.value(QStringLiteral("schedule"));
    s.messages = counts.value(QStringLiteral("messages"));
    s.approvals = counts.value(QStringLiteral("approvals"));
    s.serverReachable = props.value(QStringLiteral("ServerReachable"), true).toBool();
    return s;
}

QByteArray statusJson(const AgentBusState &s)
{
    const QJsonObject counts{{QStringLiteral("mail"), int(s.mail)},
                             {QStringLiteral("schedule"), int(s.schedule)},
                             {QStringLiteral("messages"), int(s.messages)},
                             {QStringLiteral("approvals"), int(s.approvals)}};
    const QJsonObject o{{QStringLiteral("loggedIn"), s.loggedIn},
                        {QStringLiteral("present"), s.present},
                        {QStringLiteral("destination"), s.destination},
                        {QStringLiteral("return"), s.comeBack},
                        {QStringLiteral("unreadCounts"), counts},
                        {QStringLiteral("serverReachable"), s.serverReachable}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString statusText(const AgentBusState &s)
{
    QString text;
    if (!s.loggedIn) {
        text += QStringLiteral("状態: 未ログイン\n");
    } else if (s.present) {
        text += QStringLiteral("状態: 在席\n");
    } else {
        text += QStringLiteral("状態: 不在\n");
        text += QStringLiteral("行き先: %1\n").arg(s.destination);
        text += QStringLiteral("戻り予定: %1\n").arg(s.comeBack);
    }
    text += QStringLiteral("未読: メール %1件、スケジュール %2件、伝言 %3件、承認依頼 %4件\n")
                .arg(s.mail)
                .arg(s.schedule)
                .arg(s.messages)
                .arg(s.approvals);
    text +=
        s.serverReachable ? QStringLiteral("サーバ: 接続可\n") : QStringLiteral("サーバ: 接続できません\n");
    return text;
}

} // namespace

bool IsAgentCommandLine(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        for (const QString &o : kOptions)
            if (a == o || (o.startsWith(QLatin1String("--")) && a.startsWith(o + QLatin1Char('='))))
                return true;
    }
    return false;
}

QString AgentCommandHelp()
{
    return QStringLiteral(
        "使い方: ZelvoPop [オプション]\n"
        "オプションなしで起動すると、エージェントとして常駐します（既に起動していればその画面を開きます）。\n"
        "オプションを付けると、起動中のエージェントにセッションバス経由で指示します。\n"
        "\n"
        "  --absent 行き先 [--until 戻り予定]\n"
        "                     不在にします（行き先ダイアログで「出発」を押したのと同じ）\n"
        "  --present          在席にします（未ログインならログインします）\n"
        "  --check            新着を今すぐチェックします\n"
        "  --show             取得済み情報を表示します（未ログインなら設定画面）\n"
        "  --settings         設定画面を表示します\n"
        "  --status [--json]  状態を表示します（--json で JSON 形式）\n"
        "  --logout           ログアウトします\n"
        "  --quit             エージェントを終了します\n"
        "  --help             この説明を表示します\n"
        "\n"
        "終了コード: 0 成功、1 エージェントが失敗を返した、2 オプションの誤り、3 "
        "エージェントが見つからない\n");
}

std::optional<AgentCommand> ParseAgentCommand(const QStringList &arguments, QString *error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption absent(QStringLiteral("absent"), QString(), QStringLiteral("destination"));
    const QCommandLineOption until(QStringLiteral("until"), QString(), QStringLiteral("return"));
    const QCommandLineOption present(QStringLiteral("present"));
    const QCommandLineOption check(QStringLiteral("check"));
    const QCommandLineOption show(QStringLiteral("show"));
    const QCommandLineOption settings(QStringLiteral("settings"));
    const QCommandLineOption status(QStringLiteral("status"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption logout(QStringLiteral("logout"));
    const QCommandLineOption quit(QStringLiteral("quit"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    parser.addOptions({absent, until, present, check, show, settings, status, json, logout, quit, help});
    const auto fail = [error](const QString &why) -> std::optional<AgentCommand> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (!parser.parse(arguments)) return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("余分な引数があります: %1")
                        .arg(parser.positionalArguments().join(QLatin1Char(' '))));

    AgentCommand command;
    int commands = 0;
    const auto pick = [&](const QCommandLineOption &option, AgentCommand::Kind kind) {
        if (parser.isSet(option)) {
            command.kind = kind;
            ++commands;
        }
    };
    pick(absent, AgentCommand::Absent);
    pick(present, AgentCommand::Present);
    pick(check, AgentCommand::Check);
    pick(show, AgentCommand::Show);
    pick(settings, AgentCommand::Settings);
    pick(status, AgentCommand::Status);
    pick(logout, AgentCommand::LogOut);
    pick(quit, AgentCommand::Quit);
    if (parser.isSet(help)) {
        command.kind = AgentCommand::Help;
        return command;
    }
    if (commands != 1) return fail(QStringLiteral("指示はひとつだけ指定してください。"));
    if (parser.values(absent).size() > 1 || parser.values(until).size() > 1)
        return fail(QStringLiteral("--absent と --until はそれぞれ一度だけ指定してください。"));
    if (parser.isSet(until) && command.kind != AgentCommand::Absent)
        return fail(QStringLiteral("--until は --absent と一緒に指定してください。"));
    if (parser.isSet(json) && command.kind != AgentCommand::Status)
        return fail(QStringLiteral("--json は --status と一緒に指定してください。"));
    command.destination = parser.value(absent);
    command.until = parser.value(until);
    command.json = parser.isSet(json);
    return command;
}

int RunAgentCommand(const AgentCommand &command, const QDBusConnection &bus, QTextStream &out,
                    QTextStream &err)
{
    if (command.kind == AgentCommand::Help) {
        out << AgentCommandHelp();
        return ExitOk;
    }
    if (command.kind == AgentCommand::Status) {
        Outcome outcome;
        const std::optional<AgentBusState> state = readState(bus, outcome);
        if (!state) return failed(outcome, err);
        if (command.json)
            out << QString::fromUtf8(statusJson(*state)) << Qt::endl;
        else
            out << statusText(*state) << Qt::flush;
        return ExitOk;
    }

    QString method;
    QVariantList args;
    QString done;
    switch (command.kind) {
    case AgentCommand::Present:
        method = QStringLiteral("SetPresent");
        done = QStringLiteral("在席にしました。");
        break;
    case AgentCommand::Absent:
        method = QStringLiteral("SetAbsent");
        args = {command.destination, command.until};
        done = QStringLiteral("不在にしました（行き先: %1、戻り予定: %2）。")
                   .arg(command.destination, command.until);
        break;
    case AgentCommand::Check:
        method = QStringLiteral("CheckNow");
        done = QStringLiteral("チェックしました。");
        break;
    case AgentCommand::Show: {
        Outcome outcome;
        const std::optional<AgentBusState> state = readState(bus, outcome);
        if (!state) return failed(outcome, err);
        method = state->loggedIn ? QStringLiteral("ShowAll") : QStringLiteral("ShowSettings");
        done = state->loggedIn ? QStringLiteral("取得済み情報を表示しました。")
                               : QStringLiteral("未ログインのため設定画面を表示しました。");
        break;
    }
    case AgentCommand::Settings:
        method = QStringLiteral("ShowSettings");
        done = QStringLiteral("設定画面を表示しました。");
        break;
    case AgentCommand::LogOut:
        method = QStringLiteral("LogOut");
        done = QStringLiteral("ログアウトしました。");
        break;
    case AgentCommand::Quit:
        method = QStringLiteral("Quit");
        done = QStringLiteral("エージェントに終了を指示しました。");
        break;
    default:
        return ExitUsage;
    }
    const Outcome outcome = call(bus, kAgentBusInterface, method, args, kMethodTimeoutMs);
    if (!outcome.ok) return failed(outcome, err);
    out << done << Qt::endl;
    return ExitOk;
}

int BringUpRunningAgent(const QDBusConnection &bus, QTextStream &err)
{
    const QString already = QStringLiteral("ZelvoPop は既に起動しています。");
    if (!bus.isConnected()) {
        err << already << QStringLiteral("セッションバスに接続できないため、その画面を開けませんでした。")
            << Qt::endl;
        return ExitNoAgent;
    }
    // The running agent may be starting up still: it takes its name right after the lock.
    QDBusConnectionInterface *daemon = bus.interface();
    const QDeadlineTimer deadline(5000);
    while (daemon && !daemon->isServiceRegistered(kAgentBusService).value() && !deadline.hasExpired())
        QThread::msleep(100);
    if (!daemon || !daemon->isServiceRegistered(kAgentBusService).value()) {
        err << already
            << QStringLiteral(
                   "セッションバスに応答がないため（設定 DESKTOP/BUS=0 など）、その画面を開けませんでした。")
            << Qt::endl;
        return ExitNoAgent;
    }
    QString discard;
    QTextStream quiet(&discard);
    AgentCommand show;
    show.kind = AgentCommand::Show;
    QString failure;
    QTextStream failures(&failure);
    const int rc = RunAgentCommand(show, bus, quiet, failures);
    if (rc != ExitOk) err << already << Qt::endl << failure << Qt::flush;
    return rc;
}
