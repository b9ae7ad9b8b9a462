// Login, the login test and presence: present, absent with a destination, logged out.
#include "TMainForm.h"

#include "config/Cipher.h"
#include "notify/btOdeum.h"
#include "presence/dest.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>

namespace {
const QString kLoginCaption = QStringLiteral("ログイン");
const QString kPresenceCaption = QStringLiteral("在席通知");
const QString kAbsenceCaption = QStringLiteral("不在通知");
} // namespace

// While m_closingAfterCall is set, no box is shown and callers get IDCANCEL, so they take the
// cancel path.
int TMainForm::Box(const QString &text, const QString &caption, MbIcon icon)
{
    // The call this box would report was ended by the close itself.
    if (m_closingAfterCall) return IDCANCEL;
    return m_platform.boxes->show(this, text, caption, icon);
}

// With a blank URL or user, UniqID is set to -1 and the method returns without a box or balloon;
// otherwise the busy animation starts before the probe.
void TMainForm::FormHide()
{
    if (URLEdit->text().trimmed().isEmpty() || UsrEdit->text().trimmed().isEmpty()) {
        UserInfo.UniqID = -1;
        return;
    }
    CoolTrayIcon1->setCycleIcons(true);
    // Login receives only this digest of the trimmed password, not the typed text.
    const QString digest = Md5Hex(PwdEdit->text().trimmed());
    // A retry's probe is quiet: the first attempt has told the user already.
    if (!CheckServer(!m_retrying)) {
        UserInfo.UniqID = -1;
        // The unreachable picture stays; nothing is being done any more.
        CoolTrayIcon1->setCycleIcons(false);
        return LoginFoundNoServer();
    }
    RERARUzodPtr service;
    // Not logged in until the whole reply is read: its boxes let the timers tick meanwhile.
    UserInfo = TUserInfo();
    UserInfo.UniqID = -1;
    try {
        service = GetServiceProxy();
        // Only EServiceError is caught here; a negative UniqID in a normal reply is the service's
        // refusal and is handled below with its code and Info.
        UserInfo = service->Login(UsrEdit->text(), digest);
    } catch (const EServiceError &e) {
        UserInfo.UniqID = -1;
        ShowNotLoggedInIcon();
        Box(QStringLiteral("ログインに失敗しました。\n") + e.message(), kLoginCaption, MbIcon::Error);
        return ShowStatusBalloon();
    }
    // The session ended while the reply was read; the agent is gone and reports nothing more.
    if (m_closed) return;
    if (UserInfo.UniqID < 0) {
        ShowNotLoggedInIcon();
        Box(QStringLiteral("ログインに失敗しました。(%1)\n").arg(UserInfo.UniqID) + UserInfo.Info, kLoginCaption,
            MbIcon::Error);
        return ShowStatusBalloon();
    }
    // These check-box handlers run only after a login that returned a valid UniqID.
    TimerEnablerClick();
    IdleCheckClick();
    try {
        // A non-zero result shows a box but the login still goes on to poll; an exception stops
        // the animation, sets the tray picture and returns without polling.
        const int result = service->SetLives(UserInfo.UniqID);
        if (result == 0)
            ShowPresence(true);
        else
            Box(QStringLiteral("状態変更に失敗しました(%1)").arg(result), kPresenceCaption, MbIcon::Error);
    } catch (const EServiceError &e) {
        // No poll follows that would stop the busy animation.
        CoolTrayIcon1->setCycleIcons(false);
        CoolTrayIcon1->setIconFrom(MenuImage, IsPresent() ? 1 : 5);
        Box(QStringLiteral("状態変更に失敗しました。\n") + e.message(), kPresenceCaption, MbIcon::Error);
        return ShowStatusBalloon();
    }
    if (m_closed) return;
    RequestPoll();
    ShowStatusBalloon();
}

void TMainForm::LoginButtonClick()
{
    hide();
    if (!SaveSettingsReported())
        return;
    // A changed URL or user means the stored lists and open windows belong to another account, so
    // both are dropped.
    if (URLEdit->text() != SettingsUrlAtOpen || UsrEdit->text() != SettingsUserAtOpen) {
        DestroyNotificationWindows();
        ClearLists();
    }
    // Poll fetches mail, messages and approvals only while TimerEnabler is checked and schedules
    // only while SchedChk is, so lists it would no longer refresh are cleared here.
    if (!TimerEnabler->isChecked()) {
        for (QPointer<TFusenForm> *form : {&MailForm, &MsgForm, &ApproForm})
            DestroyForm(*form);
        MailList.clear();
        MessageList.clear();
        ApprovalList.clear();
    }
    if (!SchedChk->isChecked()) {
        DestroyForm(SchedForm);
        ScheduleList.clear();
    }
    // Clears any pending retry; a login started by hand sets neither m_autoLoginRun nor
    // m_retrying, so LoginFoundNoServer pends no new one.
    StopRetries();
    FormHide();
}

// Tests the credentials without touching UserInfo: a negative UniqID plays the error preset and
// shows its code, a valid one plays the welcome preset and greets the user by name.
void TMainForm::SpeedButton1Click()
{
    if (UsrEdit->text().trimmed().isEmpty()) {
        Box(QStringLiteral("ZelvoのユーザIDを指定してください。\nわからない場合は管理者に問い合わせてください。"),
            QStringLiteral("実行失敗"), MbIcon::Error);
        UsrEdit->setFocus();
        return;
    }
    const QString digest = Md5Hex(PwdEdit->text().trimmed());
    if (!CheckServer(true))
        return;
    try {
        const TUserInfo info = GetServiceProxy()->Login(UsrEdit->text(), digest);
        if (info.UniqID < 0) {
            btBeeper1->PlayPreset(psError);
            Box(QStringLiteral("ユーザ認証できません。(%1)\n").arg(info.UniqID) + info.Info, QStringLiteral("認証エラー"),
                MbIcon::Error);
        } else {
            btBeeper1->PlayPreset(psWelcome);
            Box(info.Name + QStringLiteral("さん。\n") + info.Info, QStringLiteral("認証OK"), MbIcon::Information);
        }
    } catch (const EServiceError &) {
        Box(QStringLiteral("WEBサービスを使用することができません。URLを再度確認してください。\n"
                           "※WindowsXP SP2では「データ実行防止」機能によりZelvoﾎﾟｯﾌﾟｱｯﾌﾟﾂｰﾙの実行が阻害されている場合があります。\n"
                           "  [ﾏｲｺﾝﾋﾟｭｰﾀ]右ｸﾘｯｸ→[ﾌﾟﾛﾊﾟﾃｨ]→[詳細設定]ﾀﾌﾞ→[ﾊﾟﾌｫｰﾏﾝｽ](設定)→[データ実行防止]ﾀﾌﾞ "
                           "で確認してください。"),
            QStringLiteral("WEBサービスアクセスエラー"), MbIcon::Error);
        URLEdit->setFocus();
    }
}

void TMainForm::ZAI1Click()
{
    // Not logged in: the menu item becomes a login attempt, with pending retries stopped first.
    if (UserInfo.UniqID < 0) {
        StopRetries();
        return FormHide();
    }
    if (!CheckServer(true))
        return;
    // Absent to present needs no dialog; on success the idle counter is reset so the idle monitor
    // starts counting anew.
    if (!IsPresent()) {
        try {
            RERARUzodPtr service = GetServiceProxy();
            const int result = service->SetLives(UserInfo.UniqID);
            if (result == 0) {
                IdleElapsed = 0;
                ShowPresence(true);
                ShowBalloon(windowTitle(), QStringLiteral("おかえりなさい。在席になりました。"), bitInfo, 10);
                m_platform.clock->wait(5000);
            } else {
                Box(QStringLiteral("状態変更に失敗しました(%1)").arg(result), kPresenceCaption, MbIcon::Error);
            }
            ShowStatusBalloon();
        } catch (const EServiceError &e) {
            Box(QStringLiteral("失敗しました\n") + e.message(), kPresenceCaption, MbIcon::Error);
        }
        return;
    }

    auto dlg = std::make_unique<TDestForm>(m_settingsPath, [this](const QString &m) { ShowDefaultError(m); }, this);
    // ExecDestForm, when set, runs the dialog in place of exec(); any result other than mrGo or
    // mrLogout does nothing.
    const int choice = ExecDestForm ? ExecDestForm(*dlg) : dlg->exec();
    try {
        if (choice == TDestForm::mrGo) {
            RERARUzodPtr service = GetServiceProxy();
            const int result = service->NotLives(UserInfo.UniqID, dlg->Comment(), dlg->ComeBack());
            if (result == 0) {
                // Comment and return time are stored only after the service accepted them.
                AbsentComment = dlg->Comment();
                AbsentComeBack = dlg->ComeBack();
                ShowPresence(false);
                ShowBalloon(windowTitle(), QStringLiteral("不在になりました。いってらっしゃい。"), bitInfo, 10);
                m_platform.clock->wait(5000);
            } else {
                Box(QStringLiteral("状態変更に失敗しました(%1)").arg(result), kAbsenceCaption, MbIcon::Error);
            }
            ShowStatusBalloon();
        } else if (choice == TDestForm::mrLogout) {
            RERARUzodPtr service = GetServiceProxy();
            const int result = service->NotLives(UserInfo.UniqID, QStringLiteral(" "), QStringLiteral(" "));
            if (result == 0) {
                ShowPresence(false);
                CoolTrayIcon1->setIconList(&NormalImage);
                // -3 is negative, so every UniqID < 0 check treats the user as not logged in from
                // here on.
                UserInfo.UniqID = -3;
                StopRetries();
            } else {
                Box(QStringLiteral("ログアウトに失敗しました(%1)").arg(result), QStringLiteral("エラー"), MbIcon::Error);
            }
            ShowStatusBalloon();
        }
    } catch (const EServiceError &e) {
        Box(QStringLiteral("失敗しました\n") + e.message(), kAbsenceCaption, MbIcon::Error);
    }
}

void TMainForm::ShowNotLoggedInIcon()
{
    CoolTrayIcon1->setCycleIcons(false);
    CoolTrayIcon1->setIconList(&NormalImage);
    CoolTrayIcon1->setIconIndex(0);
}

// Tray and menu take opposite picture indices: present gives the tray 1 and the menu item 5,
// absent the reverse.
void TMainForm::ShowPresence(bool Present)
{
    CoolTrayIcon1->setCycleIcons(false);
    CoolTrayIcon1->setIconIndex(1);
    ZAI1->setText(Present ? kZaiPresentCaption : kZaiAbsentCaption);
    SetMenuImage(ZAI1, Present ? 5 : 1);
    CoolTrayIcon1->setIconFrom(MenuImage, Present ? 1 : 5);
}

void TMainForm::ShowStatusBalloon()
{
    HideBalloon();
    QString text;
    // Shows one of three states: not logged in; otherwise automatic or manual mode, taken from
    // Timer1, plus presence.
    if (UserInfo.UniqID < 0)
        text = QStringLiteral("未ログイン");
    else
        text = (Timer1->isEnabled() ? QStringLiteral("自動ﾁｪｯｸﾓｰﾄﾞ") : QStringLiteral("手動ﾁｪｯｸﾓｰﾄﾞ")) +
               QLatin1Char('\n') + (IsPresent() ? QStringLiteral("在席中") : QStringLiteral("不在中"));
    ShowBalloon(windowTitle(), text, bitInfo, 10);
}

void TMainForm::ShowNotLoggedIn()
{
    ShowBalloon(windowTitle(), kNotLoggedInText, bitError, 10);
}
