// The polling cycle and the alarm's tray events.
#include "TMainForm.h"

#include "notify/FusenUnit1.h"

#include "platform/AgentApplication.h"

#include <QCheckBox>
#include <QScopeGuard>

namespace {

// The text Guard shows for the error being handled.
QString currentErrorText()
{
    try {
        throw;
    } catch (const EServiceError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return TAgentApplication::unknownErrorText();
    }
}

} // namespace

void TMainForm::RequestPoll()
{
    // The running poll's SOAP client may be waiting in a box or in the alarm; a second poll
    // must not use it meanwhile. The running poll picks the request up when it ends.
    if (m_pollTickDetached) {
        m_pollRequested = true;
        return;
    }
    Timer1Timer();
}

void TMainForm::Timer1Timer()
{
    // A tick while a poll waits in a box or in the WAV alarm.
    if (m_pollTickDetached) return;
    // Errors are shown here, after the poll has let go of the timer, so that the next ticks
    // poll while the box is open and a request that came in meanwhile still runs.
    const auto pollOnce = [this] {
        QString error;
        try {
            emit polled();
            Poll();
            return;
        } catch (...) {
            error = currentErrorText();
        }
        ShowPollError(error);
    };
    pollOnce();
    while (m_pollRequested && !m_closed) {
        m_pollRequested = false;
        pollOnce();
    }
}

void TMainForm::ShowPollError(const QString &message)
{
    // The user hears of a failing portal once, not once per interval.
    if (m_pollErrorOpen) return;
    QString text = message;
    if (!text.isEmpty() && text.back() > QLatin1Char('.')) text += QLatin1Char('.');
    m_pollErrorOpen = true;
    const auto open = qScopeGuard([this] { m_pollErrorOpen = false; });
    m_platform.boxes->showClosable(m_closePollError, nullptr, text, kAppTitle, MbIcon::Error);
}

void TMainForm::Poll()
{
    if (UserInfo.UniqID < 0 || !IsPresent()) return;
    m_pollTickDetached = true;
    PollInProgress = true;
    const auto reattach = qScopeGuard([this] {
        PollInProgress = false;
        m_pollTickDetached = false;
        // The next tick comes one full interval from here, however long this poll waited.
        if (Timer1->isEnabled()) Timer1->setInterval(Timer1->interval());
    });
    // Normally cycling here means an earlier alarm nobody has answered yet.
    bool alarm = CoolTrayIcon1->cycleIcons();
    PollProbeOk = CheckServer(PollProbeOk);
    if (!PollProbeOk) return;

    bool fetched = false;
    {
        HideBalloon();
        CoolTrayIcon1->setIconList(&NormalImage);
        CoolTrayIcon1->setCycleIcons(true);
        const auto stopBusy = qScopeGuard([this] { CoolTrayIcon1->setCycleIcons(false); });
        const RERARUzodPtr service = GetServiceProxy();
        if (TimerEnabler->isChecked()) {
            const ArrayOfTMailHeader mail = service->MailList(UserInfo.UniqID, Pop3Checker->isChecked());
            alarm = UpdateMailList(mail) || alarm;
            if (mail.isEmpty()) DestroyForm(MailForm);
            fetched = fetched || !mail.isEmpty();

            // Nothing more goes to the portal once the session end has been reported.
            if (m_closed) return;
            const ArrayOfTMsgComment messages = service->MsgBoard(UserInfo.UniqID);
            alarm = UpdateMessageList(messages) || alarm;
            if (messages.isEmpty()) DestroyForm(MsgForm);
            fetched = fetched || !messages.isEmpty();

            if (m_closed) return;
            const ArrayOfTSanction approvals = service->ApprovalRequest(UserInfo.UniqID);
            alarm = UpdateApprovalList(approvals) || alarm;
            if (approvals.isEmpty()) DestroyForm(ApproForm);
            fetched = fetched || !approvals.isEmpty();
        }
        if (SchedChk->isChecked() && !m_closed) {
            const qint64 before = BeforeMinute();
            const ArrayOfTSchedule schedules = service->Schedule(UserInfo.UniqID, before);
            alarm = UpdateScheduleList(schedules) || alarm;
            if (schedules.isEmpty()) DestroyForm(SchedForm);
            fetched = fetched || !schedules.isEmpty();
        }
    }
    // The session ended while a box of the poll was open.
    if (m_closed) return;
    // The portal answers again: an error box of an earlier poll has had its day.
    if (m_closePollError) m_closePollError();
    if (alarm && fetched)
        AnnounceNewItems();
    else
        CoolTrayIcon1Click();
}

bool TMainForm::InAlarmState() const
{
    return CoolTrayIcon1->iconList() == &AlarmImage && CoolTrayIcon1->cycleIcons();
}

void TMainForm::AnnounceNewItems()
{
    HideBalloon();
    ShowNewItemsBalloon();
    CoolTrayIcon1->setIconList(&AlarmImage);
    CoolTrayIcon1->setCycleIcons(true);
    if (IsPresent() && SoundEnabler->isChecked()) StartAlarm();
}

void TMainForm::CoolTrayIcon1Click()
{
    StopAlarm();
    if (InAlarmState()) I1Click();
    CoolTrayIcon1->setCycleIcons(false);
    CoolTrayIcon1->setIconList(&NormalImage);
    if (UserInfo.UniqID >= 0) ShowPresence(IsPresent());
    CheckServer(true);
}

void TMainForm::CoolTrayIcon1BalloonHintClick()
{
    StopAlarm();
    HideBalloon();
}

void TMainForm::I1Click()
{
    StopAlarm();
    // The poll that is waiting in the alarm ends it; its lists are not complete yet.
    if (PollInProgress) return;
    if (UserInfo.UniqID < 0) return ShowNotLoggedIn();
    if (!MailList.isEmpty()) NotificationWindow(MailForm, QStringLiteral("MailForm")).ShowMailList(MailList);
    if (!ScheduleList.isEmpty())
        NotificationWindow(SchedForm, QStringLiteral("SchedForm")).ShowScheduleList(ScheduleList);
    if (!MessageList.isEmpty())
        NotificationWindow(MsgForm, QStringLiteral("MsgForm")).ShowMessageList(MessageList);
    if (!ApprovalList.isEmpty())
        NotificationWindow(ApproForm, QStringLiteral("ApproForm")).ShowApprovalList(ApprovalList);
    if (MailList.isEmpty() && ScheduleList.isEmpty() && MessageList.isEmpty() && ApprovalList.isEmpty()) {
        HideBalloon();
        ShowBalloon(windowTitle(), QStringLiteral("通知する情報はありません"), bitInfo, 10);
    }
    CoolTrayIcon1->setCycleIcons(false);
    CoolTrayIcon1->setIconList(&NormalImage);
    ShowPresence(IsPresent());
}
