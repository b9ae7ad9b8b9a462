// A locked screen as absence: the user who locks the screen has left the desk, and the
// one who unlocks it is back.
#include "TMainForm.h"

#include <QCheckBox>

namespace {
const QString kLockedText = QStringLiteral("画面がロックされましたので、");
} // namespace

bool TMainForm::ScreenLockHolds() const
{
    return m_screenLocked && LockCheck->isChecked();
}

void TMainForm::ScreenLockChanged(bool locked)
{
    m_screenLocked = locked;
    // The farewell report of the close has the last word.
    if (m_closed || !LockCheck->isChecked()) return;
    if (locked)
        ReportAbsenceForLock();
    else
        ReportPresenceAfterUnlock();
}

// As the idle monitor reports an idle user: the same destination, picture and AutoAbsent.
void TMainForm::ReportAbsenceForLock()
{
    // Absent by hand, or not logged in: the user's own word stands.
    if (UserInfo.UniqID < 0 || !IsPresent()) return;
    if (!CheckServer(true)) return;
    try {
        const int result =
            GetServiceProxy()->NotLives(UserInfo.UniqID, QStringLiteral("退席中"), QStringLiteral("未定"));
        if (result == 0) {
            CoolTrayIcon1->setIconFrom(MenuImage, 5);
            ShowBalloon(windowTitle(), kLockedText + QStringLiteral("自動的に不在状態になりました。"),
                        bitInfo, 30);
        } else {
            ShowBalloon(windowTitle(),
                        kLockedText +
                            QStringLiteral("不在状態に変更しようとして失敗しました(%1)").arg(result),
                        bitWarning, 30);
        }
    } catch (const EServiceError &e) {
        ShowBalloon(windowTitle(),
                    kLockedText + QStringLiteral("不在状態に変更しようとして失敗しました\n") + e.message(),
                    bitError, 30);
    }
    AutoAbsent = true;
}

// As the idle monitor's return: presence, the status balloon and one poll.
void TMainForm::ReportPresenceAfterUnlock()
{
    IdleElapsed = 0;
    if (UserInfo.UniqID < 0 || !IsPresent() || !AutoAbsent) return;
    // Without a server AutoAbsent stays, so the idle monitor's next movement tries again.
    if (!CheckServer(true)) return;
    try {
        const int result = GetServiceProxy()->SetLives(UserInfo.UniqID);
        if (result == 0)
            ShowPresence(true);
        else
            ShowBalloon(windowTitle(), QStringLiteral("在席通知に失敗しました(%1)").arg(result), bitWarning,
                        10);
    } catch (const EServiceError &e) {
        ShowBalloon(windowTitle(), e.message(), bitError, 10);
    }
    ShowStatusBalloon();
    RequestPoll();
    AutoAbsent = false;
}
