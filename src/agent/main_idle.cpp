// The idle monitor and the power broadcasts: absence when the user walks away or the
// machine goes to sleep, presence again when the user is back.
#include "TMainForm.h"

#include "platform/PowerEvents.h"

#include <QCheckBox>
#include <QSpinBox>

#include <optional>

namespace {

constexpr double kMSecsPerDay = 86400000.0;

// A time of day "h:m:s" as a fraction of a day, the way a classic date-time library
// reads it; nothing for text that is not one.
std::optional<double> TimeOfDay(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 3) return std::nullopt;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok || v[i] < 0) return std::nullopt;
    }
    if (v[0] > 23 || v[1] > 59 || v[2] > 59) return std::nullopt;
    return (v[0] * 3600000.0 + v[1] * 60000.0 + v[2] * 1000.0) / kMSecsPerDay;
}

// One tick's worth of idle time, as a fraction of a day.
const double kIdleStep = 3000.0 / kMSecsPerDay;

// How long the status balloon stays up.
constexpr int kStatusBalloonSeconds = 10;

} // namespace

void TMainForm::IdleCheckClick()
{
    IdleMinute->setEnabled(IdleCheck->isChecked());
    ActiveChkTimer->setEnabled(IdleMinute->isEnabled());
    if (IdleCheck->isChecked() && !IdleWatchAvailable() && !m_idleUnavailableShown) {
        m_idleUnavailableShown = true;
        // At start the caption is not set yet and the login's balloons would replace this one.
        if (m_startUpDone)
            IdleWarningTimerTimer();
        else
            m_idleWarningPending = true;
    }
    IdleMinuteChange();
}

void TMainForm::StartUpDone()
{
    m_startUpDone = true;
    if (!m_idleWarningPending) return;
    // After the login's status balloon, which stays up this long.
    m_idleWarningTimer = m_platform.clock->createTimer();
    m_idleWarningTimer->setInterval(kStatusBalloonSeconds * 1000);
    m_idleWarningTimer->onTimer = Guarded(&TMainForm::IdleWarningTimerTimer);
    m_idleWarningTimer->setEnabled(true);
}

void TMainForm::IdleWarningTimerTimer()
{
    if (m_idleWarningTimer) m_idleWarningTimer->setEnabled(false);
    m_idleWarningPending = false;
    if (m_closed) return;
    // Switched off meanwhile: said when it is switched on again.
    if (!IdleCheck->isChecked()) {
        m_idleUnavailableShown = false;
        return;
    }
    ShowBalloon(windowTitle(),
                QStringLiteral("このデスクトップでは操作の有無を調べられないため、自動の不在通知は働きません"),
                bitWarning, 30);
}

void TMainForm::IdleMinuteChange()
{
    ActiveChkTimer->setEnabled(false);
    const int minutes = IdleMinute->value();
    if (const auto limit = TimeOfDay(QString::asprintf("%d:%d:00", minutes / 60, minutes % 60))) {
        IdleLimit = *limit;
        IdleElapsed = 0;
    }
    ActiveChkTimer->setEnabled(IdleCheck->isChecked());
}

void TMainForm::IdleMinuteEnter()
{
    ActiveChkTimer->setEnabled(false);
}

void TMainForm::IdleMinuteExit()
{
    ActiveChkTimer->setEnabled(IdleCheck->isChecked());
}

// The automatic absence of an idle or locked user: "退席中" until "未定"; `reason` opens the
// balloon that tells how it went.
void TMainForm::ReportAutoAbsence(const QString &reason)
{
    try {
        const int result =
            GetServiceProxy()->NotLives(UserInfo.UniqID, kAutoAbsentComment, kAutoAbsentComeBack);
        if (result == 0) {
            CoolTrayIcon1->setIconFrom(MenuImage, 5);
            ShowBalloon(windowTitle(), reason + QStringLiteral("自動的に不在状態になりました。"), bitInfo, 30);
        } else {
            ShowBalloon(windowTitle(),
                        reason + QStringLiteral("不在状態に変更しようとして失敗しました(%1)").arg(result),
                        bitWarning, 30);
        }
    } catch (const EServiceError &e) {
        ShowBalloon(windowTitle(), reason + QStringLiteral("不在状態に変更しようとして失敗しました\n") + e.message(),
                    bitError, 30);
    }
}

// The user is back from an automatic absence: presence, the status balloon and one poll.
void TMainForm::ReportAutoPresence()
{
    try {
        const int result = GetServiceProxy()->SetLives(UserInfo.UniqID);
        if (result == 0)
            ShowPresence(true);
        else
            ShowBalloon(windowTitle(), QStringLiteral("在席通知に失敗しました(%1)").arg(result), bitWarning, 10);
    } catch (const EServiceError &e) {
        ShowBalloon(windowTitle(), e.message(), bitError, 10);
    }
    ShowStatusBalloon();
    RequestPoll();
}

bool TMainForm::IdleWatchAvailable() const
{
    return !m_platform.activity || m_platform.activity->available();
}

QPoint TMainForm::CurrentActivityMark() const
{
    return m_platform.activity ? m_platform.activity->mark() : m_platform.system->cursorPos();
}

void TMainForm::ActiveChkTimerTimer()
{
    // A desktop that tells nothing must not look like a user who sits still.
    if (m_idleTickDetached || !IdleWatchAvailable()) return;
    m_idleTickDetached = true;
    struct Reattach {
        bool &detached;
        ~Reattach() { detached = false; }
    } reattach{m_idleTickDetached};

    // The lock's absence stands for the idle one until the unlock.
    const bool locked = ScreenLockHolds();
    if (locked && AutoAbsent) return;

    const QPoint pos = CurrentActivityMark();
    if ((pos != LastCursorPos && !locked) || UserInfo.UniqID < 0) {
        IdleElapsed = 0;
        LastCursorPos = pos;
        if (IsPresent() && AutoAbsent) {
            if (!CheckServer(true)) return;
            ReportAutoPresence();
        }
        AutoAbsent = false;
        return;
    }

    IdleElapsed += kIdleStep;
    if (IdleElapsed > IdleLimit) {
        if (IsPresent()) {
            if (!CheckServer(true)) return;
            ReportAutoAbsence(QStringLiteral("アイドル時間が%1分を超えましたので、").arg(IdleMinute->value()));
        }
        AutoAbsent = true;
    }
}

void TMainForm::PowerBroadcast(int code)
{
    switch (code) {
    case PowerEvents::ApmSuspend:
        return ReportAbsenceForPower(QStringLiteral(" "), QStringLiteral(" "));
    case PowerEvents::ApmBatteryLow:
        return ReportAbsenceForPower(QStringLiteral("バッテリー切れ"), QStringLiteral(" "));
    case 6: // resume after a critical suspend
    case PowerEvents::ApmResumeSuspend:
        return ReportPresenceAfterResume();
    default: // 0, the query to suspend, among others
        return;
    }
}

void TMainForm::ReportAbsenceForPower(const QString &Comment, const QString &ComeBack)
{
    if (!CheckServer(true)) return;
    RERARUzodPtr service = GetServiceProxy();
    if (UserInfo.UniqID >= 0 && IsPresent()) {
        if (service->NotLives(UserInfo.UniqID, Comment, ComeBack) == 0)
            CoolTrayIcon1->setIconFrom(MenuImage, 5);
    }
}

void TMainForm::ReportPresenceAfterResume()
{
    // The network may take a moment to come back; the agent goes on meanwhile.
    m_platform.clock->waitHandlingEvents(3000);
    if (m_closed) return;
    // Woken behind the lock screen: the user is not back before the unlock, and the
    // suspend's report has replaced the lock's destination.
    if (ScreenLockHolds()) return ReportAbsenceForLock();
    if (!CheckServer(true)) return;
    RERARUzodPtr service = GetServiceProxy();
    if (UserInfo.UniqID >= 0 && IsPresent()) {
        if (service->SetLives(UserInfo.UniqID) == 0) {
            CoolTrayIcon1->setIconFrom(MenuImage, 1);
            RequestPoll();
        }
    }
    ShowStatusBalloon();
}
