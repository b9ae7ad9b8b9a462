// The agent on the session bus: each method runs the tray menu's own command, behind the
// same guards, and what would have been a box for the user comes back to the caller.
#include "TMainForm.h"

#include "platform/AgentBus.h"
#include "presence/dest.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

const QString kUnreachableText = QStringLiteral("サーバに接続できません");
const QString kBusyText = QStringLiteral("ほかの処理の途中です。終わってからもう一度実行してください。");
const QString kNotPresentText = QStringLiteral("不在中です。先に在席に戻してください。");
const QString kClosingText = QStringLiteral("終了処理中です。");

AgentBusError Error(const char *kind, const QString &text)
{
    return AgentBusError{QString::fromLatin1(kind), text};
}

// A choice made in the destination dialog on a caller's behalf, with the texts to put in.
struct ScriptedDestination {
    int choice;
    QString comment, comeBack;
};

} // namespace

bool TMainForm::OpenAgentBus(const QDBusConnection &bus)
{
    auto boxes = std::make_shared<ScriptableBoxes>(m_platform.boxes);
    auto scripted = std::make_shared<std::optional<ScriptedDestination>>();
    const std::function<int(TDestForm &)> previousExec = ExecDestForm;

    // Nothing while a poll runs, a box or dialog waits for the user or a call is under way:
    // the menu would queue or drop the command, a caller is told to come back.
    const auto busy = [this, boxes]() -> AgentBusResult {
        if (m_closed || Exiting || m_closingAfterCall) return Error("Closing", kClosingText);
        if (PollInProgress || m_pollTickDetached || CallUnderWay() || !m_commands.empty() ||
            boxes->boxOpen() || boxes->capturing() || QApplication::activeModalWidget())
            return Error("Busy", kBusyText);
        return std::nullopt;
    };
    // Runs a command with the boxes kept from the screen; the first failure they report is
    // the caller's answer.
    // A command that checks where it got to says whether a box on the way is a failure: a
    // login that reported a missing member went through all the same.
    enum BoxMeaning { BoxFails, GoalDecides };
    const auto run = [this, boxes, busy](const std::function<AgentBusResult()> &command,
                                         BoxMeaning meaning = BoxFails) -> AgentBusResult {
        if (AgentBusResult refused = busy()) return refused;
        boxes->beginCapture();
        AgentBusResult result;
        Guard([&] { result = command(); });
        const std::optional<QString> box = boxes->endCapture();
        // The box tells best what went wrong.
        if (box && (result || meaning == BoxFails)) return Error("Failed", *box);
        return result;
    };
    // After a command that did not get where it was going: why, as the user would have seen it.
    const auto notDone = [this](const QString &otherwise) -> AgentBusResult {
        if (m_probeUnreachable) return Error("ServerUnreachable", kUnreachableText);
        if (UserInfo.UniqID < 0) return Error("NotLoggedIn", kNotLoggedInText);
        return Error("Failed", otherwise);
    };
    // The destination dialog answers for the caller when asked to, and tells the properties
    // where the user went, whoever answered it.
    ExecDestForm = [this, previous = ExecDestForm, scripted](TDestForm &dlg) {
        if (!*scripted) return previous ? previous(dlg) : dlg.exec();
        const ScriptedDestination answer = std::move(**scripted);
        scripted->reset();
        dlg.CommentList->setEditText(answer.comment);
        dlg.ComeBackList->setEditText(answer.comeBack);
        // Through the button, so that the dialog closes as it does for a user.
        if (answer.choice == TDestForm::mrGo)
            dlg.GoButtonClick();
        else
            dlg.LogoutButtonClick();
        return answer.choice;
    };
    // The menu's own way to the dialog, with the caller's answer waiting in it; the answer
    // goes unused when the menu opens no dialog.
    const auto answerDialog = [this, scripted](ScriptedDestination answer) {
        *scripted = std::move(answer);
        ZAI1->trigger();
        scripted->reset();
    };

    AgentBusBackend backend;
    backend.state = [this] {
        AgentBusState s;
        s.loggedIn = UserInfo.UniqID >= 0;
        const bool mark = IsPresent();
        s.present = s.loggedIn && mark && !AutoAbsent;
        if (s.loggedIn && !mark) {
            s.destination = AbsentComment;
            s.comeBack = AbsentComeBack;
        } else if (s.loggedIn && AutoAbsent) {
            // What the idle monitor reports to the portal.
            s.destination = kAutoAbsentComment;
            s.comeBack = kAutoAbsentComeBack;
        }
        s.mail = uint(MailList.size());
        s.schedule = uint(ScheduleList.size());
        s.messages = uint(MessageList.size());
        s.approvals = uint(ApprovalList.size());
        s.serverReachable = !m_probeUnreachable;
        return s;
    };
    backend.settled = [this] { return !PollInProgress && !CallUnderWay(); };
    backend.setPresent = [this, run, notDone] {
        return run(
            [this, notDone]() -> AgentBusResult {
                // Present already: the menu would offer to go out, which is not what was asked.
                if (UserInfo.UniqID >= 0 && IsPresent()) return std::nullopt;
                ZAI1->trigger();
                if (UserInfo.UniqID >= 0 && IsPresent()) return std::nullopt;
                return notDone(QStringLiteral("在席になりませんでした"));
            },
            GoalDecides);
    };
    backend.setAbsent = [this, run, notDone, answerDialog](const QString &destination,
                                                           const QString &comeBack) {
        return run(
            [&]() -> AgentBusResult {
                if (UserInfo.UniqID < 0) return Error("NotLoggedIn", kNotLoggedInText);
                if (!IsPresent()) return Error("NotPresent", kNotPresentText);
                answerDialog(ScriptedDestination{TDestForm::mrGo, destination, comeBack});
                if (UserInfo.UniqID >= 0 && !IsPresent()) return std::nullopt;
                return notDone(QStringLiteral("不在になりませんでした"));
            },
            GoalDecides);
    };
    backend.logOut = [this, run, notDone, answerDialog] {
        return run(
            [&]() -> AgentBusResult {
                if (UserInfo.UniqID < 0) return std::nullopt;
                if (!IsPresent()) return Error("NotPresent", kNotPresentText);
                answerDialog(ScriptedDestination{TDestForm::mrLogout, QString(), QString()});
                if (UserInfo.UniqID < 0) return std::nullopt;
                return notDone(QStringLiteral("ログアウトできませんでした"));
            },
            GoalDecides);
    };
    backend.checkNow = [this, run] {
        return run([this]() -> AgentBusResult {
            if (UserInfo.UniqID < 0) return Error("NotLoggedIn", kNotLoggedInText);
            // A poll does nothing while the user is away.
            if (!IsPresent()) return Error("NotPresent", kNotPresentText);
            Timer1Timer();
            if (!PollProbeOk) return Error("ServerUnreachable", kUnreachableText);
            return std::nullopt;
        });
    };
    backend.showAll = [this, run] {
        return run([this]() -> AgentBusResult {
            if (UserInfo.UniqID < 0) return Error("NotLoggedIn", kNotLoggedInText);
            I1->trigger();
            return std::nullopt;
        });
    };
    backend.showSettings = [this, run] {
        return run([this]() -> AgentBusResult {
            // Opening it again would take the URL being edited as the one it opened with.
            if (isVisible()) {
                showNormal();
                raise();
                activateWindow();
            } else {
                SET1->trigger();
            }
            return std::nullopt;
        });
    };
    backend.quit = [this, busy]() -> AgentBusResult {
        if (m_closed) return std::nullopt;
        // Not under a box or a call: the user's box would be pulled away mid-read.
        if (AgentBusResult refused = busy()) return refused;
        // After the answer has gone out: the close may take a last call to the portal.
        QTimer::singleShot(0, this, [this] {
            if (!m_closed) END1->trigger();
        });
        return std::nullopt;
    };

    // The boxes live as long as the bus object, which holds them through its functions and
    // goes with the controller.
    Bus = new AgentBus(std::move(backend), this);
    MessageBoxes *const desktop = m_platform.boxes;
    m_platform.boxes = boxes.get();
    if (Bus->open(bus)) return true;
    m_platform.boxes = desktop;
    ExecDestForm = previousExec;
    return false;
}
