// Getting back online by itself: the agent often starts before the network is up, and a
// laptop wakes in another network. A login or a presence report that found no server is
// tried again, quietly, until it gets through.
#include "TMainForm.h"

#include "platform/NetworkWatch.h"
#include "platform/PowerEvents.h"

#include <QCheckBox>

namespace {
constexpr int kRetryIntervalMs = 60 * 1000;
} // namespace

void TMainForm::AutoLoginSequence()
{
    m_autoLoginRun = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_autoLoginRun};
    FormHide();
}

void TMainForm::LoginFoundNoServer()
{
    // A bad URL is the user's to fix, and a login by hand is the user's own to repeat.
    if (m_probeUnreachable && (m_autoLoginRun || m_retrying) && AutoLogin->isChecked())
        PendRetry(Retry::Login);
}

void TMainForm::AfterPowerBroadcast(int code)
{
    if (m_closed || (code != 6 && code != PowerEvents::ApmResumeSuspend)) return;
    if (m_probeUnreachable) {
        // The resume's own report had the server missing; the server still holds the user
        // absent from the suspend.
        if (AutoLogin->isChecked() && UserInfo.UniqID >= 0 && IsPresent()) PendRetry(Retry::Presence);
    } else if (m_retry == Retry::Login) {
        // Woken in a network where the server answers: no need to wait for the minute.
        ReconnectTimerTimer();
    }
}

void TMainForm::PendRetry(Retry what)
{
    m_retry = what;
    if (!ReconnectTimer) {
        ReconnectTimer = m_platform.clock->createTimer();
        ReconnectTimer->setInterval(kRetryIntervalMs);
        ReconnectTimer->onTimer = Guarded(&TMainForm::ReconnectTimerTimer);
    }
    // Enabling anew restarts the minute: a retry just failed.
    ReconnectTimer->setEnabled(false);
    ReconnectTimer->setEnabled(true);
    if (m_platform.network && !m_networkWatched) {
        m_networkWatched = true;
        connect(m_platform.network, &NetworkWatch::online, this, Guarded(&TMainForm::ReconnectTimerTimer));
        m_platform.network->watch();
    }
}

void TMainForm::StopRetries()
{
    m_retry = Retry::None;
    if (ReconnectTimer) ReconnectTimer->setEnabled(false);
}

void TMainForm::ReconnectTimerTimer()
{
    // The login's boxes let the network news and the timer in meanwhile.
    if (m_retrying || m_retry == Retry::None) return;
    if (m_closed || !AutoLogin->isChecked()) return StopRetries();
    m_retrying = true;
    struct Reset {
        bool &flag;
        ~Reset() { flag = false; }
    } reset{m_retrying};

    const Retry what = m_retry;
    StopRetries();
    if (what == Retry::Login) {
        if (UserInfo.UniqID >= 0) return;
        // Pends itself again when the server is still missing.
        FormHide();
        return;
    }
    // The presence report after resume, minus its wait: the network is up by now.
    if (UserInfo.UniqID < 0 || !IsPresent()) return;
    if (!CheckServer(false)) return PendRetry(Retry::Presence);
    try {
        if (GetServiceProxy()->SetLives(UserInfo.UniqID) == 0) {
            CoolTrayIcon1->setIconFrom(MenuImage, 1);
            RequestPoll();
        }
    } catch (const EServiceError &) {
        // Reached but not answered: the network is still settling; the next minute tries.
        return PendRetry(Retry::Presence);
    }
    ShowStatusBalloon();
}
