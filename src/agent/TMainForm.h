// The agent controller: the hidden settings window and the owner of all agent state.
#pragma once

#include "notify/CoolTrayIcon.h"
#include "platform/Seams.h"
#include "protocol/VEZAZUR.h"
#include "ui/LazyFields.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QToolButton;
class TBalloonHelp;
class TMemoryForm;
class THTTPRIO;
class TbtBeeper;
class TDestForm;
class TFusenForm;
class TSearchForm;
class TMaskEdit;
class TOutLookForm;
class PortalBrowser;
class TVerForm;
class AgentBus;
class QDBusConnection;

// Captions of the presence item; "不在を通知" offers to go out, so it marks the user present.
inline const QString kZaiPresentCaption = QStringLiteral("不在を通知(&B)");
inline const QString kZaiAbsentCaption = QStringLiteral("在席を通知(&B)");
inline const QString kAppTitle = QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ");
// Destination and return the portal hears for an automatic absence (idle, locked screen).
inline const QString kAutoAbsentComment = QStringLiteral("退席中");
inline const QString kAutoAbsentComeBack = QStringLiteral("未定");
inline const QString kNotLoggedInText =
    QStringLiteral("ログインされていません\n設定画面でZelvoサーバへの接続を確認してください");

class TMainForm : public QDialog {
    Q_OBJECT
public:
    // StartLater leaves the start-up (loading the settings, the automatic login) to Start(),
    // so that a caller can connect to the controller before any of its boxes can open.
    enum StartMode { StartNow, StartLater };
    // settingsPath: the settings file; empty means the executable's path with ".ini".
    explicit TMainForm(const Platform &platform, const QString &settingsPath = QString(),
                       QWidget *parent = nullptr, StartMode mode = StartNow);
    ~TMainForm() override;
    // Runs the start-up once; nothing after the controller has closed.
    void Start();

    // --- agent state -------------------------------------------------------------
    TUserInfo UserInfo;
    ArrayOfTMailHeader MailList;
    ArrayOfTSchedule ScheduleList;
    ArrayOfTMsgComment MessageList;
    ArrayOfTSanction ApprovalList;
    QString BasicAuthUser;     // encrypted, as stored
    QString BasicAuthPassword; // encrypted, as stored
    bool Exiting = false;
    bool PollInProgress = false;
    bool AutoAbsent = false;
    // Destination and return of the last absence the portal took from the destination dialog.
    QString AbsentComment, AbsentComeBack;
    QPoint TrayCursorPos;

    // Values shared by the whole process; the controller lives as long as the process.
    QString ServiceUrl;
    bool PollProbeOk = true;
    double IdleLimit = 0;
    double IdleElapsed = 0;
    QPoint LastCursorPos;
    QString SettingsUrlAtOpen;
    QString SettingsUserAtOpen;
    QPointer<TFusenForm> MailForm, SchedForm, MsgForm, ApproForm;
    TBalloonHelp *BalloonWindow = nullptr;
    // Pattern-alarm ticks since the alarm started.
    int AlarmTicks = 0;
    // The WAV file the alarm plays; emptied to end the alarm's wait.
    QString WavFileName;

    // --- components ----------------------------------------------------------------
    TCoolTrayIcon *CoolTrayIcon1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    std::unique_ptr<AgentTimer> Timer1, SoundTimer, ActiveChkTimer;
    TImageList NormalImage, AlarmImage, MenuImage;

    // Tray menu
    QAction *ZAI1, *R1, *P1, *BRD1, *MCHK1, *K1, *SCH1, *I1, *OutLookM, *OutLook1, *Outlook2, *Zelvo1,
        *SET1, *VER1, *END1;
    QMenu *OutLookMenu = nullptr;

    // Settings window controls
    QGroupBox *GroupBox1, *GroupBox2;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
    // Text fields make their widgets on the window's first showing (see LazyFields.h).
    TTextField *URLEdit, *UsrEdit, *PwdEdit;
    QPushButton *AuthUserBtn, *SpeedButton1, *SpeedButton2;
    QCheckBox *AutoLogin, *TimerEnabler, *Pop3Checker, *SoundEnabler, *SchedChk, *IdleCheck;
    TSpinField *TimerSpin, *SoundTimerSpin, *IdleMinute;
    QFrame *SoundPanel;
    QRadioButton *PatternSound, *FileSound;
    QComboBox *BeepList;
    TTextField *SoundFileName;
    QToolButton *SoundFileButton;
    TMaskField *HourEdit, *MinuteEdit;
    QPushButton *LoginButton, *SaveButton, *CancelButton;

    TVerForm *VerForm = nullptr;
    // The notes window, made on first opening; the notes live as long as the agent.
    std::unique_ptr<TMemoryForm> MemoryForm;
    QPointer<TSearchForm> SearchForm;
    std::unique_ptr<THTTPRIO> HTTPRIO1;
    std::unique_ptr<TbtBeeper> btBeeper1;
    // Runs the destination dialog modally; tests answer it in place of a user.
    std::function<int(TDestForm &)> ExecDestForm;
    // The calendar sync dialog while a sync runs; tests answer it in place of a user.
    QPointer<TOutLookForm> OutLookForm;
    std::function<int(TOutLookForm &)> ExecOutLookForm;
    // The portal browser window, loaded with its module on first opening.
    std::unique_ptr<PortalBrowser> BrwsForm;

    // --- operations ------------------------------------------------------------------
    QString SettingsPath() const { return m_settingsPath; }
    const Platform &platform() const { return m_platform; }

    bool IsPresent() const;

    // Closing
    bool FormCloseQuery();
    void FormClose();
    void END1Click();
    bool WMQueryEndSession();
    void WMEndSession();
    // Closes the controller unless the close request refuses it.
    void CloseForm();
    bool IsClosed() const { return m_closed; }

    // Settings
    void LoadSettings();
    void SaveSettings();
    // SaveSettings; an unwritable file is reported in the error box and answers false.
    bool SaveSettingsReported();
    void SET1Click();
    void SaveButtonClick();
    void CancelButtonClick();
    void SoundEnablerClick();
    void TimerEnablerClick();
    void IdleCheckClick();
    void IdleMinuteChange();
    void IdleMinuteEnter();
    void IdleMinuteExit();
    void SoundFileButtonClick();
    void AuthUserBtnClick();

    // Server. The TCP probe's lookup and connect are bounded, and run while the event loop
    // goes on: the probe counts as a call under way.
    static constexpr int ProbeTimeoutMs = 5000;
    void setProbeTimeoutMs(int ms) { m_probeTimeoutMs = ms; }
    bool CheckServer(bool ShowError);
    void URLEditExit();
    RERARUzodPtr GetServiceProxy();
    // The SOAP client's hooks: credentials right before each request, and the reply reader's
    // reports of elements it does not know and members the reply left out.
    void HTTPRIO1HTTPWebNode1BeforePost(THTTPRIO &HTTPReqResp, const QByteArray &Data);
    void HTTPRIO1Converter1UnhandledNode(const QString &Name, const QString &NodeXML);
    void HTTPRIO1Converter1MemberDataNotReceived(const QString &ClassName, const QString &Member);

    // Session and presence
    void FormHide();
    void LoginButtonClick();
    void SpeedButton1Click();
    void ZAI1Click();
    void ShowPresence(bool Present);
    void ShowStatusBalloon();
    void ShowNotLoggedIn();

    // Tray and balloons
    void ShowBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds);
    void HideBalloon();
    // Our own balloon window, for desktops that show none.
    void ShowOwnBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds);
    void CoolTrayIcon1MouseEnter();
    void CoolTrayIcon1Click();
    void CoolTrayIcon1BalloonHintClick();
    void I1Click();

    // Notification lists: each stores the fetched list and answers whether it brought a
    // record that was not stored before.
    bool UpdateMailList(const ArrayOfTMailHeader &Fetched);
    bool UpdateScheduleList(const ArrayOfTSchedule &Fetched);
    bool UpdateMessageList(const ArrayOfTMsgComment &Fetched);
    bool UpdateApprovalList(const ArrayOfTSanction &Fetched);
    // Manual checks of the tray menu: mail, schedule, message board, approval requests.
    void MCHK1Click();
    void SCH1Click();
    void BRD1Click();
    void K1Click();
    // Marks a message-board message read on the portal; true when the portal confirmed.
    bool MarkMessageRead(int MsgID);
    // Lead time of the schedule check from the hour and minute fields; throws when a field
    // does not hold a number.
    qint64 BeforeMinute() const;

    // The member search window, made on first use.
    void R1Click();
    void VER1Click();
    void P1Click();

    // Calendar sync: the desktop calendar to the portal, and back.
    void OutLook1Click();
    void Outlook2Click();

    // The portal browser window; the menu item stays hidden.
    void Zelvo1Click();

    // The alarm: a pattern of the beeper once a second, or a WAV file looped, for the set time.
    // The WAV alarm waits here, handling events, until its time is up or StopAlarm.
    void StartAlarm();
    void StopAlarm();
    // Plays the pattern list's entry; an index outside the list plays nothing.
    void PlayPatternSound(int Index);
    // The sound test of the settings window.
    void SpeedButton2Click();

    // Polling, the alarm's tick and the idle monitor's tick. Timer1Timer is the poll timer's
    // handler; a tick while a poll is running does nothing.
    void Timer1Timer();
    // A poll asked for directly (login, return from absence, resume). While a poll is running
    // it is remembered and runs once that poll has ended.
    void RequestPoll();
    // False while a poll runs: the poll timer's ticks are ignored.
    bool PollTimerAttached() const { return !m_pollTickDetached; }
    // The new-notification alarm: balloon, blinking alarm icon and, while present, the sound.
    void AnnounceNewItems();
    // The tray icon cycles the alarm pictures.
    bool InAlarmState() const;
    void SoundTimerTimer();
    void ActiveChkTimerTimer();
    // False when the desktop tells nothing about the user's input: the idle check then rests.
    bool IdleWatchAvailable() const;
    // Suspend (4), battery low (9), resume (6, 7); other codes do nothing.
    void PowerBroadcast(int code);

    // Getting back online: an automatic login, or the presence report after a resume, that
    // found no server is tried again quietly once a minute and whenever the network comes
    // back, until it gets through or the user logs in or out by hand.
    std::unique_ptr<AgentTimer> ReconnectTimer; // made when first needed
    bool ReconnectPending() const { return m_retry != Retry::None; }
    void ReconnectTimerTimer();

    // The application's error box: title, error icon, "." after a message that lacks one.
    void ShowDefaultError(const QString &message);
    // Runs a handler of a timer, menu command, tray click or signal. What it does not catch
    // goes to the error box above, and the agent goes on.
    void Guard(const std::function<void()> &handler) noexcept;
    // A handler wrapped in Guard and handed to Dispatch, for connect() and the timers.
    auto Guarded(void (TMainForm::*handler)())
    {
        return [this, handler] { Dispatch([this, handler] { Guard([this, handler] { (this->*handler)(); }); }); };
    }

    void DestroyNotificationWindows();
    static void DestroyForm(QPointer<TFusenForm> &form);
    void ClearLists();
    void SetMenuImage(QAction *item, int index);

    // --- commands while the portal answers a call ------------------------------------
    // A server call keeps the event loop running while it waits. The agent's own commands
    // that arrive meanwhile (menu items, tray clicks, timer ticks, power and idle events)
    // are kept here and run after the call, in the order they came: nothing runs inside a
    // call that could not run there before. `tick` names a timer: a tick already waiting
    // is not queued twice, as the desktop never holds two pending ticks of one timer.
    void Dispatch(std::function<void()> command, const void *tick = nullptr);
    bool CallUnderWay() const;
    // Quitting or the end of the session while a call waits or commands are queued: the
    // call ends at once, the queued commands are dropped and the close runs next, with the
    // absence report bounded so that the agent is gone within the session's patience.
    void CloseAfterCall(std::function<void()> close);
    static constexpr int CloseReportMs = 4000;
    bool ClosingAfterCall() const { return m_closingAfterCall; }

    // --- notifications that act, and the desktop's do-not-disturb ---------------------
    // Settings file DESKTOP/ACTIONS: buttons on notifications. DESKTOP/DND: the alarm keeps
    // quiet while the desktop's do-not-disturb is on.
    bool DesktopActions = true;
    bool DesktopDnd = true;
    // ShowBalloon filed under a desktop notification category, with buttons where the
    // notification service offers them; OnAction gets the key of the one pressed.
    void ShowBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds,
                     const QString &Category, const QList<BalloonAction> &Actions,
                     std::function<void(const QString &key)> OnAction);
    // The announcement's balloon, with the button "開く".
    void ShowNewItemsBalloon();
    // The button "開く": the all-info view, as a click on the tray icon during the alarm.
    void NewItemsOpenClick();
    // The desktop asks for quiet and the settings let it: the alarm makes no sound.
    bool AlarmSilenced() const;
    // --- screen lock as absence ------------------------------------------------------
    // Settings key DESKTOP/LOCK: a locked screen reports a present user absent, as the idle
    // monitor does, and the unlock brings the user back.
    QCheckBox *LockCheck = nullptr;
    // The desktop's news that the screen was locked or unlocked; repeats are not news.
    void ScreenLockChanged(bool locked);
    // Locked while LockCheck is on: input on the lock screen is not the user coming back.
    bool ScreenLockHolds() const;
    // The idle check's notice that this desktop tells nothing of the user's input, kept
    // back at start until the start-up's own balloons have had their time.
    void IdleWarningTimerTimer();
    // --- scripting: the agent's interface on the session bus (main_bus.cpp) --------------
    // Serves the agent as jp.zelvo.ZelvoPop on `bus`; false, with the reason in the bus
    // object's errorString, when the bus is not there or another process owns the name.
    bool OpenAgentBus(const QDBusConnection &bus);
    AgentBus *Bus = nullptr; // a child of the controller

private:
    struct QueuedCommand {
        std::function<void()> run;
        const void *tick = nullptr;
    };
    void PostQueuedCommands();
    void RunQueuedCommands();
    std::deque<QueuedCommand> m_commands;
    bool m_commandsPosted = false;
    bool m_closingAfterCall = false;

signals:
    // The controller has closed; the program ends.
    void closed();
    // A poll cycle starts.
    void polled();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    void FormCreate();
    void buildSettingsWindow();
    void buildTrayMenu();
    void buildTrayIcon();
    void buildSoapClient();
    // A message box owned by the settings window.
    int Box(const QString &text, const QString &caption, MbIcon icon);
    // Still, first picture of the busy list: what the icon shows while nobody is logged in.
    void ShowNotLoggedInIcon();
    // The settings window's enabling rules, applied to what the controls hold now.
    void ApplyEnablingRules();
    // The kind's window, made and named on first need.
    TFusenForm &NotificationWindow(QPointer<TFusenForm> &form, const QString &name);
    // A manual check's common gate: no poll running, logged in, server reachable.
    bool CanCheckNow();
    void StartPatternAlarm();
    // A manual check's answer came back empty: the kind's window goes, a balloon says so.
    void ShowNothingFound(QPointer<TFusenForm> &form, const QString &message);
    // One poll, without the handling of its errors and of the requests made during it.
    void Poll();
    // Where the user's input stands now: the pointer, or the activity source's mark.
    QPoint CurrentActivityMark() const;
    void ReportAbsenceForPower(const QString &Comment, const QString &ComeBack);
    void ReportPresenceAfterResume();
    enum class Retry { None, Login, Presence };
    // The login sequence as the start-up runs it, without a user's hand on it.
    void AutoLoginSequence();
    // The login sequence's probe found no server.
    void LoginFoundNoServer();
    void AfterPowerBroadcast(int code);
    void PendRetry(Retry what);
    void StopRetries();

    Platform m_platform;
    QString m_settingsPath;
    bool m_closeQueryDetached = false;
    bool m_soundTickDetached = false;
    bool m_pollTickDetached = false;
    bool m_pollRequested = false;
    bool m_idleTickDetached = false;
    bool m_idleUnavailableShown = false;
    bool m_closed = false;
    bool m_started = false;
    Retry m_retry = Retry::None;
    bool m_autoLoginRun = false;
    bool m_retrying = false;
    // The last probe had a valid URL and found nobody listening.
    bool m_probeUnreachable = false;
    int m_probeTimeoutMs = ProbeTimeoutMs;
    int m_probesUnderWay = 0;
    bool m_networkWatched = false;

    // A failed poll's box: one at a time while the polls go on; a poll that gets through
    // takes it down.
    void ShowPollError(const QString &message);
    std::function<void()> m_closePollError;
    bool m_pollErrorOpen = false;

    // "開く" was pressed while the announcing poll waited in the WAV alarm.
    bool m_openAfterAlarm = false;
    // --- screen lock as absence ------------------------------------------------------
    void ReportAbsenceForLock();
    // The automatic absence and return shared by the idle monitor and the screen lock.
    void ReportAutoAbsence(const QString &reason);
    void ReportAutoPresence();
    void ReportPresenceAfterUnlock();
    bool m_screenLocked = false;
    std::unique_ptr<AgentTimer> m_idleWarningTimer;
    // Start-up is over: the idle check's notice may be shown from now on.
    void StartUpDone();
    bool m_startUpDone = false;
    bool m_idleWarningPending = false;
public:
    // Tray host: the icon on StatusNotifier and X11 trays, the notice when there is none, and
    // the state in the icon's tip.
    void SetupTrayHost();
    void TrayHostChanged();
    void TrayGraceOver();
    void TrayMissingNotice();
    QString TrayStateText() const;
    void UpdateTrayTip();
    static constexpr int TrayGraceMs = 10000; // a panel started with the session may come late
    bool TrayMissingSaid() const { return m_trayMissingSaid; }

private:
    std::unique_ptr<AgentTimer> m_trayGrace;
    bool m_trayMissingSaid = false;
    bool m_trayTipPosted = false;
};

// Where CheckServer's probe connects for a validated base URL; the port as text, as typed.
struct ProbeTarget {
    QString host, port;
};
ProbeTarget ProbeTargetOf(const QString &baseUrl);

// The settings file beside the executable.
QString DefaultSettingsPath();

// A file name as typed: one in double quotes is the text inside, with doubled quotes as one.
QString UnquotedFileName(const QString &text);
