// Balloon tips and the tray icon's own events.
#include "TMainForm.h"

#include "core/Cp932.h"
#include "misc/verdlg.h"
#include "notify/Balloonhelp.h"
#include "notify/btOdeum.h"

// The short form: no category, no actions and no callback.
void TMainForm::ShowBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds)
{
    ShowBalloon(Title, Text, IconKind, TimeoutSeconds, QString(), {}, nullptr);
}

void TMainForm::ShowBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds,
                            const QString &Category, const QList<BalloonAction> &Actions,
                            std::function<void(const QString &key)> OnAction)
{
    // The 10 to 60 second rule applies only to tray balloons. For example, a timeout of 5 shows an
    // error and no balloon. Actions are passed only while DesktopActions is on. Without tray
    // balloons, the form's own window shows the tip, and the timeout is not checked.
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
    // The window is made on first use and reused afterwards. HideBalloon deletes it, so the next
    // tip builds a new one.
    if (!BalloonWindow) {
        // The information chime: two short rising notes on the beeper, which never waits.
        BalloonWindow = new TBalloonHelp(m_platform.clock, [this] {
            btBeeper1->AddNote(1319, 60);
            btBeeper1->AddNote(1760, 90);
        });
        // The balloon asks for the cursor position that CoolTrayIcon1MouseEnter recorded when the
        // pointer last entered the icon.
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
        // Deleting the window rather than only hiding it relies on ShowOwnBalloon to recreate it
        // when needed.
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
    // A final period is added unless the last character sorts at or below '.'. A message ending in
    // 'い' or 'a' gets one, while one ending in '.' or '!' keeps its ending. An empty message stays
    // empty.
    if (!text.isEmpty() && text.back() > QLatin1Char('.'))
        text += QLatin1Char('.');
    m_platform.boxes->show(nullptr, text, kAppTitle, MbIcon::Error);
}

void TMainForm::VER1Click()
{
    // A single parentless window is created on the first request and shown again on later ones.
    if (!VerForm)
        VerForm = new TVerForm(nullptr);
    VerForm->show();
    VerForm->raise();
    VerForm->activateWindow();
}

namespace {
// The same keys name the notification's buttons in TrayMissingNotice and are matched in the
// actionInvoked handler.
const QString kShowAllAction = QStringLiteral("show-all");
const QString kSettingsAction = QStringLiteral("settings");
// The burst at its fullest: what a panel shows while it asks for the user's attention.
constexpr int kAttentionPicture = 4;
} // namespace

// Wires the tray icon's callbacks to this form, prepares the grace timer used by TrayHostChanged,
// and routes notification buttons to the views they name. It finishes by scheduling the first
// status text.
void TMainForm::SetupTrayHost()
{
    CoolTrayIcon1->setIdentity(QStringLiteral("ZelvoPop"), kAppTitle);
    CoolTrayIcon1->setAttentionList(&AlarmImage, kAttentionPicture);
    // Panels that only activate (StatusNotifier hosts) reach the all-info view by the middle
    // button, where an X11 tray has the double click.
    CoolTrayIcon1->OnSecondaryClick = Guarded(&TMainForm::I1Click);
    CoolTrayIcon1->OnHostChanged = [this] { Guard([this] { TrayHostChanged(); }); };
    CoolTrayIcon1->OnPictureChanged = [this] { UpdateTrayTip(); };
    m_trayGrace = m_platform.clock->createTimer();
    m_trayGrace->setInterval(TrayGraceMs);
    m_trayGrace->onTimer = [this] { Guard([this] { TrayGraceOver(); }); };
    if (m_platform.notifier) {
        connect(m_platform.notifier, &Notifier::actionInvoked, this, [this](const QString &key) {
            if (key == kShowAllAction)
                Guarded(&TMainForm::I1Click)();
            else if (key == kSettingsAction)
                Guarded(&TMainForm::SET1Click)();
        });
    }
    UpdateTrayTip();
}

void TMainForm::TrayHostChanged()
{
    // Changes during shutdown are ignored.
    if (m_closed) return; // the icon went because the agent is going
    const TrayBackend *tray = m_platform.tray;
    // A tray that is still settling, an icon that is shown, or a notice already given all cancel
    // any pending grace period.
    if (!tray->isSettled() || tray->isShown() || m_trayMissingSaid) {
        m_trayGrace->setEnabled(false);
        return;
    }
    // No tray: give a panel that starts with the session, or restarts, a moment.
    if (!m_trayGrace->isEnabled()) m_trayGrace->setEnabled(true);
}

void TMainForm::TrayGraceOver()
{
    m_trayGrace->setEnabled(false);
    const TrayBackend *tray = m_platform.tray;
    // The conditions are checked again, because the tray may have appeared or the agent may have
    // closed during the grace.
    if (!m_closed && tray->isSettled() && !tray->isShown() && !m_trayMissingSaid) TrayMissingNotice();
}

void TMainForm::TrayMissingNotice()
{
    // Set first, so the notice is given at most once, even if the notifier is unavailable.
    m_trayMissingSaid = true;
    const QString text = QStringLiteral(
        "このデスクトップには通知領域（システムトレイ）がないため、アイコンを表示できません。"
        "通知領域が使えるようになると、アイコンはそこに現れます。それまでは、この通知のボタンから"
        "取得済み情報と設定を開けます。");
    fprintf(stderr, "%s\n",
            QStringLiteral("ZelvoPop: 通知領域（システムトレイ）がありません。現れたときにアイコンを表示します。")
                .toLocal8Bit()
                .constData());
    fflush(stderr);
    // The message on stderr is always written. The notification with two buttons appears only when
    // a notifier is available, and it stays for 30 seconds.
    if (m_platform.notifier && m_platform.notifier->isAvailable())
        m_platform.notifier->showWithActions(windowTitle().isEmpty() ? kAppTitle : windowTitle(), text, bitWarning,
                                             30000,
                                             {{kShowAllAction, QStringLiteral("取得済み情報")},
                                              {kSettingsAction, QStringLiteral("設定")}});
}

// Builds the tray's status text line by line. For example, a logged-in user who is absent with a
// destination and has two mails gets the absence line with the destination, then "メール 2件".
QString TMainForm::TrayStateText() const
{
    QStringList lines;
    // Picture 11 of MenuImage being shown is what adds the connection-failure line.
    if (CoolTrayIcon1->shownListName() == MenuImage.name && CoolTrayIcon1->shownIndex() == 11)
        lines << QStringLiteral("サーバに接続できません");
    if (UserInfo.UniqID < 0) {
        lines << QStringLiteral("未ログイン");
    } else if (IsPresent()) {
        lines << QStringLiteral("在席中");
    } else {
        QString absent = QStringLiteral("不在中");
        if (!AbsentComment.trimmed().isEmpty())
            absent += QStringLiteral("　行き先: ") + AbsentComment.trimmed();
        if (!AbsentComeBack.trimmed().isEmpty())
            absent += QStringLiteral("　戻り: ") + AbsentComeBack.trimmed();
        lines << absent;
    }
    if (InAlarmState()) lines << QStringLiteral("新しい通知があります");
    QStringList counts;
    // Kinds with no entries are left out of the count line.
    const auto count = [&counts](const QString &word, qsizetype n) {
        if (n > 0) counts << QStringLiteral("%1 %2件").arg(word).arg(n);
    };
    count(QStringLiteral("メール"), MailList.size());
    count(QStringLiteral("スケジュール"), ScheduleList.size());
    count(QStringLiteral("伝言板"), MessageList.size());
    count(QStringLiteral("承認依頼"), ApprovalList.size());
    // The counts are shown only when logged in, that is, when UniqID is not negative.
    if (UserInfo.UniqID >= 0 && !counts.isEmpty()) lines << counts.join(QStringLiteral("、"));
    return lines.join(QLatin1Char('\n'));
}

void TMainForm::UpdateTrayTip()
{
    // Once the handler that changed the picture is through: it may still log out or fill lists.
    if (m_trayTipPosted) return;
    // Calls made before the queued update runs are merged into it, and it reads the state as it is
    // at that time.
    m_trayTipPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_trayTipPosted = false;
            Guard([this] { CoolTrayIcon1->setStatusText(TrayStateText()); });
        },
        Qt::QueuedConnection);
}
