// Balloon tips and the tray icon's own events.
#include "TMainForm.h"

#include "core/Cp932.h"
#include "misc/verdlg.h"
#include "notify/Balloonhelp.h"
#include "notify/btOdeum.h"

void TMainForm::ShowBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds)
{
    ShowBalloon(Title, Text, IconKind, TimeoutSeconds, QString(), {}, nullptr);
}

void TMainForm::ShowBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds,
                            const QString &Category, const QList<BalloonAction> &Actions,
                            std::function<void(const QString &key)> OnAction)
{
    if (CoolTrayIcon1->supportsBalloons()) {
        if (TimeoutSeconds < 10 || TimeoutSeconds > 60) {
            ShowDefaultError(QStringLiteral("バルーンの表示時間は10秒から60秒の間で指定してください"));
            return;
        }
        // The tray's limits are counted in Shift-JIS bytes.
        CoolTrayIcon1->showBalloonHint(CutToCp932Bytes(Title, 63), CutToCp932Bytes(Text, 255), IconKind,
                                       TimeoutSeconds * 1000, Category,
                                       DesktopActions ? Actions : QList<BalloonAction>(), std::move(OnAction));
        return;
    }
    ShowOwnBalloon(Title, Text, IconKind, TimeoutSeconds);
}

void TMainForm::ShowOwnBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds)
{
    if (!BalloonWindow) {
        // The information chime: two short rising notes on the beeper, which never waits.
        BalloonWindow = new TBalloonHelp(m_platform.clock, [this] {
            btBeeper1->AddNote(1319, 60);
            btBeeper1->AddNote(1760, 90);
        });
        BalloonWindow->TrayCursorPos = [this] { return TrayCursorPos; };
    }
    BalloonWindow->ShowTip(Title, Text, IconKind, TimeoutSeconds);
}

void TMainForm::HideBalloon()
{
    if (CoolTrayIcon1->supportsBalloons()) {
        CoolTrayIcon1->hideBalloonHint();
    } else if (BalloonWindow) {
        BalloonWindow->hide();
        delete BalloonWindow;
        BalloonWindow = nullptr;
    }
}

void TMainForm::CoolTrayIcon1MouseEnter()
{
    TrayCursorPos = m_platform.system->cursorPos();
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

void TMainForm::ShowDefaultError(const QString &message)
{
    if (m_closingAfterCall) return; // the failure is the close's own cancelling of a call
    QString text = message;
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    m_platform.boxes->show(nullptr, text, kAppTitle, MbIcon::Error);
}

void TMainForm::VER1Click()
{
    if (!VerForm)
        VerForm = new TVerForm(nullptr);
    VerForm->show();
    VerForm->raise();
    VerForm->activateWindow();
}
