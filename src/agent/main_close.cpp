// The three ways the agent ends: exit command, end of the desktop session, and the
// close request that only hides the settings window.
#include "TMainForm.h"

#include <QCloseEvent>

bool TMainForm::FormCloseQuery()
{
    if (!Exiting) {
        hide();
        return false;
    }
    return true;
}

void TMainForm::END1Click()
{
    Timer1->setEnabled(false);
    Exiting = true;
    CloseForm();
}

bool TMainForm::WMQueryEndSession()
{
    return true; // the agent never objects to the end of the session
}

void TMainForm::WMEndSession()
{
    // The session does not wait for a stalled server: the call ends and the close runs next.
    if (CallUnderWay() || !m_commands.empty())
        return CloseAfterCall([this] {
            Guard([this] {
                m_closeQueryDetached = true;
                CloseForm();
            });
        });
    m_closeQueryDetached = true;
    CloseForm();
}

void TMainForm::CloseForm()
{
    if (m_closed)
        return;
    if (!m_closeQueryDetached && !FormCloseQuery())
        return;
    FormClose();
}

void TMainForm::FormClose()
{
    Timer1->setEnabled(false);
    SoundTimer->setEnabled(false);
    ActiveChkTimer->setEnabled(false);
    auto finish = [this] {
        m_closed = true;
        hide();
        CoolTrayIcon1->setVisible(false);
        emit closed();
    };
    if (UserInfo.UniqID >= 0 && IsPresent()) {
        // When the portal cannot be told, nothing else is touched either: the next start
        // finds the settings as they were before this run's unsaved edits.
        if (!CheckServer(true))
            return finish();
        try {
            RERARUzodPtr service = GetServiceProxy();
            service->NotLives(UserInfo.UniqID, QStringLiteral(" "), QStringLiteral(" "));
        } catch (...) {
            return finish();
        }
    }
    DestroyNotificationWindows();
    ClearLists();
    SaveSettingsReported();
    finish();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    event->ignore();
    CloseForm();
}

void TMainForm::reject() { CancelButtonClick(); }
