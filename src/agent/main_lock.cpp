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
    ReportAutoAbsence(kLockedText);
    AutoAbsent = true;
}

// As the idle monitor's return: presence, the status balloon and one poll.
void TMainForm::ReportPresenceAfterUnlock()
{
    IdleElapsed = 0;
    if (UserInfo.UniqID < 0 || !IsPresent() || !AutoAbsent) return;
    // Without a server AutoAbsent stays, so the idle monitor's next movement tries again.
    if (!CheckServer(true)) return;
    ReportAutoPresence();
    AutoAbsent = false;
}
