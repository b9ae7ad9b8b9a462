// Creation of the controller: its controls, tray menu, tray icon and start-up decisions.
#include "TMainForm.h"

#include "core/VersionInfo.h"
#include "misc/MemoryForm.h"
#include "notify/Balloonhelp.h"
#include "notify/FusenUnit1.h"
#include "notify/btOdeum.h"
#include "platform/AgentApplication.h"
#include "platform/PowerEvents.h"
#include "platform/ScreenLock.h"
#include "portal/PortalBrowser.h"
#include "protocol/HTTPRIO.h"
#include "resources/TrayImages.h"
#include "ui/FormKit.h"
#include "ui/LazyFields.h"
#include "ui/MaskEdit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include <vector>

namespace {

// Placed at the end of the URL field's tooltip, after its prefix text, as a sample of the address
// the field expects.
const QString kUrlExample = QStringLiteral("http://portal.example.jp/zelvo");
// The row of the screen-lock box.
constexpr int kLockRowHeight = 24;

// Names the widget and positions it in one of two ways. With no width, the widget is sized to its
// content and only moved, and the height is ignored: place(w, "X", 12, 9) adjusts the size and
// then moves to 12,9. With a width, it gets exact geometry: place(w, "X", 12, 9, 322, 97) sets all
// four values. It returns the widget so the call can wrap its construction.
template <typename W> W *place(W *w, const char *name, int x, int y, int width = -1, int height = -1)
{
    w->setObjectName(QString::fromLatin1(name));
    if (width < 0) {
        w->adjustSize();
        w->move(x, y);
    } else {
        w->setGeometry(x, y, width, height);
    }
    return w;
}

// Captions ask for font metrics, and the first such question loads the font files. The
// settings window is shown only on demand, so its captions wait for its first showing.
class DeferredCaptions : public QObject {
public:
    // Parented to the window, so it is deleted with it. It watches the window's events from
    // construction on, before any caption is queued.
    explicit DeferredCaptions(QWidget *window) : QObject(window) { window->installEventFilter(this); }

    // Setters run in the order they were added. The font setter is queued before every caption, so
    // each caption measures its text in that font.
    void add(std::function<void()> set) { m_pending.push_back(std::move(set)); }

    // Only the title waits. The caller still gives the box its full geometry through place(), so
    // the empty title does not affect its size.
    QGroupBox *groupBox(QWidget *parent, const QString &title)
    {
        auto *box = new QGroupBox(parent);
        add([box, title] { box->setTitle(title); });
        return box;
    }

    // The position is fixed now, but the text and the size that fits it come on the first showing.
    // Until then the label is empty and keeps its default size.
    QLabel *label(QWidget *parent, const char *name, const QString &text, int x, int y)
    {
        auto *l = new QLabel(parent);
        l->setObjectName(QString::fromLatin1(name));
        l->move(x, y);
        add([l, text] {
            l->setText(text);
            l->adjustSize();
        });
        return l;
    }

protected:
    // Fires once. The queue is swapped into a local list, so m_pending is empty afterwards and the
    // closures are released when the list goes out of scope. The filter then removes itself, so
    // later showings do nothing. It returns false, so the window still receives its own Show
    // event.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Not on Polish: every new widget is polished soon after it is made, shown or not.
        if (watched == parent() && event->type() == QEvent::Show) {
            std::vector<std::function<void()>> pending;
            pending.swap(m_pending);
            for (const auto &set : pending)
                set();
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    // Caption and font setters waiting for the window's first Show event.
    std::vector<std::function<void()>> m_pending;
};

// Always given exact geometry. An empty hint leaves the tooltip empty.
QCheckBox *check(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h,
                 const QString &hint = QString())
{
    auto *box = place(new QCheckBox(text, parent), name, x, y, w, h);
    box->setToolTip(hint);
    return box;
}

// The range and the start value are passed straight through, for example 3 to 180 starting at 10
// for the check interval.
TSpinField *spin(QWidget *parent, const char *name, int x, int y, int w, int h, int lo, int hi, int value,
                 const QString &hint)
{
    auto *s = new TSpinField(parent, name, QRect(x, y, w, h), lo, hi, value);
    s->setToolTip(hint);
    return s;
}

// autoDefault is off, so pressing Enter in a field of the dialog does not click whichever button
// last had focus.
QPushButton *button(QWidget *parent, const char *name, const QString &text, int x, int y, int w, int h,
                    const QString &hint, bool flat = false)
{
    auto *b = place(new QPushButton(text, parent), name, x, y, w, h);
    b->setToolTip(hint);
    b->setFlat(flat);
    b->setAutoDefault(false);
    return b;
}

} // namespace

// The settings file sits beside the executable and shares its name with the last suffix replaced.
// For example, /opt/agent/agent.x86.bin gives /opt/agent/agent.x86.ini, because completeBaseName
// drops only the final suffix.
QString DefaultSettingsPath()
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    return exe.absolutePath() + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".ini");
}

// An empty settingsPath falls back to the file beside the executable. With mode StartNow, the
// whole start-up sequence runs before the constructor returns.
TMainForm::TMainForm(const Platform &platform, const QString &settingsPath, QWidget *parent, StartMode mode)
    : QDialog(parent), m_platform(platform),
      m_settingsPath(settingsPath.isEmpty() ? DefaultSettingsPath() : settingsPath)
{
    setObjectName(QStringLiteral("MainForm"));
    Timer1 = m_platform.clock->createTimer();
    SoundTimer = m_platform.clock->createTimer();
    SoundTimer->setInterval(1000);
    ActiveChkTimer = m_platform.clock->createTimer();
    // 3000 ms per tick is the same span that the idle monitor adds to IdleElapsed as kIdleStep on
    // each tick.
    ActiveChkTimer->setInterval(3000);
    // A tick that comes while the poll's handler is detached is lost, also when it comes
    // during a call: queued, it would start a second poll right after this one.
    Timer1->onTimer = [this] {
        if (!PollTimerAttached()) return;
        // The timer itself is the tick key, so at most one poll waits in the queue, however many
        // ticks arrive during a call.
        Dispatch([this] { Guard([this] { Timer1Timer(); }); }, Timer1.get());
    };
    // The sound and activity ticks are queued behind calls like the poll is, each keyed by its own
    // timer.
    SoundTimer->onTimer = [this] { Dispatch([this] { Guard([this] { SoundTimerTimer(); }); }, SoundTimer.get()); };
    ActiveChkTimer->onTimer = [this] {
        Dispatch([this] { Guard([this] { ActiveChkTimerTimer(); }); }, ActiveChkTimer.get());
    };

    // Built before the tray: the icon points at NormalImage, and buildTrayMenu reads MenuImage
    // through SetMenuImage.
    NormalImage = {QStringLiteral("NormalImage"), NormalImageIcons()};
    AlarmImage = {QStringLiteral("AlarmImage"), AlarmImageIcons()};
    MenuImage = {QStringLiteral("MenuImage"), MenuImageIcons()};

    buildSettingsWindow();
    buildTrayMenu();
    buildTrayIcon();
    buildSoapClient();
    // When a transfer ends, commands queued during it are posted, so the queue drains only after
    // the call and the code that follows it.
    HTTPRIO1->OnTransferEnded = [this] { PostQueuedCommands(); };
    btBeeper1 = std::make_unique<TbtBeeper>(m_platform.tones);
    btBeeper1->SetBeatDuration(bd_2000);
    btBeeper1->SetDefaultSound(psCall);
    // Whatever still escapes an event handler is shown like what a handler leaves uncaught.
    if (auto *app = qobject_cast<TAgentApplication *>(QCoreApplication::instance()))
        app->setErrorDisplay(this, [this](const QString &message) { ShowDefaultError(message); });
    // Any other mode leaves Start() to the caller.
    if (mode == StartNow) Start();
}

// The notification windows have no owner and call back into the controller: they go first.
TMainForm::~TMainForm()
{
    // Destroyed before the members they call back into go away.
    DestroyNotificationWindows();
    delete BalloonWindow; // no owner either, and it chimes through the controller's beeper
}

void TMainForm::Start()
{
    // Idempotent. It also refuses to start a controller that has already closed.
    if (m_started || m_closed) return;
    m_started = true;
    FormCreate();
}

// Nothing escapes to the event loop. The first matching handler supplies the message, and it is
// shown in the usual error display. If showing it throws as well, the text still reaches the
// warning log.
void TMainForm::Guard(const std::function<void()> &handler) noexcept
{
    QString message;
    try {
        handler();
        return;
    } catch (const EServiceError &e) {
        message = e.message();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = TAgentApplication::unknownErrorText();
    }
    try {
        ShowDefaultError(message);
    } catch (...) {
        qWarning("%s", qUtf8Printable(message));
    }
}

bool TMainForm::CallUnderWay() const
{
    // Counts both the probes this controller runs and the calls the transport reports.
    return m_probesUnderWay > 0 || (HTTPRIO1 && HTTPRIO1->CallsUnderWay() > 0);
}

// Runs at once only when no call is under way and nothing is queued. The empty-queue test keeps
// order, so a new command never jumps ahead of older ones. Once a close-after-call is pending, new
// commands are dropped. A timer tick already in the queue is not queued twice, while commands with
// a null tick are never merged.
void TMainForm::Dispatch(std::function<void()> command, const void *tick)
{
    if (!CallUnderWay() && m_commands.empty()) {
        command();
        return;
    }
    if (m_closingAfterCall) return;
    if (tick)
        for (const QueuedCommand &queued : m_commands)
            if (queued.tick == tick) return;
    m_commands.push_back({std::move(command), tick});
    PostQueuedCommands();
}

// From the event loop, not from the end of the call: the caller's code after the call
// runs first, as it did when the call blocked.
void TMainForm::PostQueuedCommands()
{
    // Only one runner is posted at a time, and none while a call is under way; the end of the
    // transfer posts it instead.
    if (m_commandsPosted || CallUnderWay() || m_commands.empty()) return;
    m_commandsPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before running, so a command that queues more work can post the next round.
            m_commandsPosted = false;
            RunQueuedCommands();
        },
        Qt::QueuedConnection);
}

void TMainForm::RunQueuedCommands()
{
    // A command that makes a call of its own stops the round; the call's end resumes it.
    while (!m_commands.empty() && !CallUnderWay()) {
        // Taken off the queue before it runs, so a command that calls Dispatch no longer sees
        // itself queued.
        QueuedCommand next = std::move(m_commands.front());
        m_commands.pop_front();
        next.run();
    }
}

// Takes effect once. Every pending command is dropped, and a single close, with no tick key, is
// queued. The running call is cancelled, and the close re-enables calls with both timeouts set to
// CloseReportMs, so the leaving report cannot wait indefinitely. Because the flag is set, Dispatch
// drops anything that arrives meanwhile.
void TMainForm::CloseAfterCall(std::function<void()> close)
{
    if (m_closingAfterCall) return;
    m_closingAfterCall = true;
    m_commands.clear();
    m_commands.push_back({[this, close] {
                              HTTPRIO1->ResumeCalls();
                              HTTPRIO1->setConnectTimeoutMs(CloseReportMs);
                              HTTPRIO1->setTimeoutMs(CloseReportMs);
                              close();
                          },
                          nullptr});
    HTTPRIO1->CancelCalls();
    PostQueuedCommands();
}

void TMainForm::buildSettingsWindow()
{
    // A fixed dialog without title-bar buttons and without a taskbar entry.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // One row taller than the classic window, for the screen-lock box under the idle check.
    setFixedSize(345, 456 + kLockRowHeight);
    // Owned by the window. It holds every caption until the first showing.
    auto *captions = new DeferredCaptions(this);
    // Our font too: the bare line edits below would load it at once.
    captions->add([this] { setFont(FormFont()); });

    GroupBox1 = place(captions->groupBox(this, QStringLiteral("Zelvoへの接続")), "GroupBox1", 12, 9, 322, 97);
    Label4 = captions->label(GroupBox1, "Label4", QStringLiteral("URL"), 42, 21);
    Label5 = captions->label(GroupBox1, "Label5", QStringLiteral("ユーザ名"), 18, 45);
    Label6 = captions->label(GroupBox1, "Label6", QStringLiteral("パスワード"), 12, 69);
    URLEdit = new TTextField(GroupBox1, "URLEdit", QRect(72, 18, 235, 20));
    URLEdit->setToolTip(QStringLiteral("ZelvoのURLのトップフォルダを入力してください。\n例）") + kUrlExample);
    UsrEdit = new TTextField(GroupBox1, "UsrEdit", QRect(72, 42, 142, 20));
    UsrEdit->setToolTip(QStringLiteral("Zelvoのログインﾕｰｻﾞを指定します"));
    PwdEdit = new TTextField(GroupBox1, "PwdEdit", QRect(72, 66, 142, 20));
    // Input methods are switched off for this field through the hook below, as they are for the
    // user field.
    PwdEdit->setEchoMode(QLineEdit::Password);
    // The URL field's own hook, below, does the same.
    for (TTextField *e : {UsrEdit, PwdEdit})
        e->OnMade = [](QWidget *w) { w->setAttribute(Qt::WA_InputMethodEnabled, false); };
    AuthUserBtn = button(GroupBox1, "AuthUserBtn", QStringLiteral("ﾍﾞｰｼｯｸ認証"), 222, 42, 85, 22,
                         QStringLiteral("ﾍﾞｰｼｯｸ認証ﾕｰｻﾞの登録を行います"), true);
    // FormCreate shows it only when the system user name, upper-cased, is ADMINISTRATOR.
    AuthUserBtn->hide();
    SpeedButton1 = button(GroupBox1, "SpeedButton1", QStringLiteral("ﾃｽﾄ(&T)"), 222, 66, 85, 22,
                          QStringLiteral("設定した情報でﾛｸﾞｲﾝできるかﾃｽﾄします"), true);

    GroupBox2 = place(captions->groupBox(this, QStringLiteral("動作設定")), "GroupBox2", 12, 111, 322,
                      304 + kLockRowHeight);
    AutoLogin = check(GroupBox2, "AutoLogin", QStringLiteral("起動時にZelvoに自動ログインする"), 9, 21, 211, 19);
    TimerEnabler = check(GroupBox2, "TimerEnabler", QStringLiteral("Zelvo通知メッセージの自動チェック"), 9, 48,
                         217, 22,
                         QStringLiteral("伝言板、承認依頼など、Zelvoの機能で自分宛に通知されたメッセージを定期的に"
                                        "チェックします。"));
    Pop3Checker = check(GroupBox2, "Pop3Checker", QStringLiteral("Ｅメールもチェック"), 189, 72, 124, 22,
                        QStringLiteral("Ｅメールの到着も確認します。Zelvoの個人情報にメールサーバアドレスなどの"
                                       "登録が必要です。"));
    TimerSpin = spin(GroupBox2, "TimerSpin", 27, 75, 61, 21, 3, 180, 10,
                     QStringLiteral("3～180の範囲で指定してください"));
    TimerSpin->setEnabled(false);
    Label3 = captions->label(GroupBox2, "Label3", QStringLiteral("分毎にチェック"), 93, 78);
    SoundEnabler = check(GroupBox2, "SoundEnabler", QStringLiteral("メール・通知があったらアラームを鳴らす (在席時)"),
                         9, 108, 292, 22, QStringLiteral("メール、伝言板、承認依頼の存在を音で知らせます。"));

    // The two radio buttons share this frame as parent, so Qt makes them mutually exclusive; the
    // pattern sound is the default.
    SoundPanel = place(new QFrame(GroupBox2), "SoundPanel", 6, 129, 310, 100);
    SoundPanel->setFrameShape(QFrame::NoFrame);
    PatternSound = place(new QRadioButton(QStringLiteral("ﾊﾟﾀｰﾝｻｳﾝﾄﾞ"), SoundPanel), "PatternSound", 9, 9, 91, 19);
    PatternSound->setChecked(true);
    BeepList = place(new QComboBox(SoundPanel), "BeepList", 105, 8, 202, 20);
    BeepList->addItems({QStringLiteral("呼び出し音"), QStringLiteral("上昇音"), QStringLiteral("パワーアップ"),
                        QStringLiteral("オフィシャル"), QStringLiteral("警報音"), QStringLiteral("ぐるぐる")});
    BeepList->setEditable(false);
    BeepList->setToolTip(QStringLiteral("あらかじめ準備されたサウンドです"));
    FileSound = place(new QRadioButton(QStringLiteral("ｻｳﾝﾄﾞﾌｧｲﾙ"), SoundPanel), "FileSound", 9, 39, 94, 19);
    SoundFileName = new TTextField(SoundPanel, "SoundFileName", QRect(105, 39, 182, 22));
    SoundFileName->setToolTip(QStringLiteral("好みのｻｳﾝﾄﾞﾌｧｲﾙを指定できます"));
    SoundFileButton = place(new QToolButton(SoundPanel), "SoundFileButton", 287, 39, 20, 22);
    SoundFileButton->setText(QStringLiteral("…"));
    Label8 = captions->label(SoundPanel, "Label8", QStringLiteral("鳴動時間"), 48, 72);
    SoundTimerSpin = spin(SoundPanel, "SoundTimerSpin", 105, 69, 61, 21, 1, 60, 5,
                          QStringLiteral("1～60の範囲で指定してください"));
    SoundTimerSpin->setEnabled(false);
    Label1 = captions->label(SoundPanel, "Label1", QStringLiteral("秒"), 171, 72);
    SpeedButton2 = button(SoundPanel, "SpeedButton2", QStringLiteral("ﾃｽﾄ(&S)"), 222, 69, 82, 22,
                          QStringLiteral("設定したｻｳﾝﾄﾞを再生します"), true);

    SchedChk = check(GroupBox2, "SchedChk", QStringLiteral("スケジュールを"), 9, 231, 103, 25,
                     QStringLiteral("スケジュールの通知を行う場合ONにします"));
    HourEdit = new TMaskField(GroupBox2, "HourEdit", QRect(114, 234, 30, 20));
    Label7 = captions->label(GroupBox2, "Label7", QStringLiteral("時間"), 150, 237);
    MinuteEdit = new TMaskField(GroupBox2, "MinuteEdit", QRect(186, 234, 30, 20));
    Label2 = captions->label(GroupBox2, "Label2", QStringLiteral("分前に通知する"), 222, 237);
    for (TMaskField *e : {HourEdit, MinuteEdit})
        e->OnInvalidExit = [this] {
            Guard([this] {
                ShowDefaultError(QStringLiteral("入力値が不正です。エスケープキーで変更を取り消せます"));
            });
        };
    // The caption starts with nine ideographic spaces, which leave room for the IdleMinute spin
    // box. That box sits at x 30 on the same row, inside the check box's area.
    IdleCheck = check(GroupBox2, "IdleCheck", QString(9, QChar(0x3000)) + QStringLiteral("分間操作がない場合は「不在」を通知"),
                      9, 264, 310, 31, QStringLiteral("※操作開始時には「在席」に自動復帰します"));
    // Our Gothic fonts run wider than the ones the layout was drawn with; a slightly
    // condensed face keeps the caption whole.
    captions->add([this] {
        QFont condensed = IdleCheck->font();
        condensed.setStretch(90);
        IdleCheck->setFont(condensed);
    });
    // From 5 to 180 minutes, starting at 10. IdleMinuteChange turns the value into the idle limit.
    IdleMinute = spin(GroupBox2, "IdleMinute", 30, 270, 64, 21, 5, 180, 10,
                      QStringLiteral("5～180の範囲で指定してください"));

    // Beside the idle check: both say when the portal hears of the user's absence.
    LockCheck = check(GroupBox2, "LockCheck", QStringLiteral("画面のロック中は「不在」を通知"), 9, 297, 310,
                      kLockRowHeight, QStringLiteral("※ロック解除時には「在席」に自動復帰します"));

    // The buttons sit one lock row lower than in the classic layout: 423 + 24 = 447.
    LoginButton = button(this, "LoginButton", QStringLiteral("保存してﾛｸﾞｲﾝ"), 12, 423 + kLockRowHeight, 94, 25,
                         QStringLiteral("設定情報を保存してZelvoにﾛｸﾞｲﾝします"));
    SaveButton = button(this, "SaveButton", QStringLiteral("保存して閉じる"), 126, 423 + kLockRowHeight, 94, 25,
                        QStringLiteral("設定情報を保存して画面を閉じます。"));
    CancelButton = button(this, "CancelButton", QStringLiteral("設定ｷｬﾝｾﾙ"), 240, 423 + kLockRowHeight, 94, 25,
                          QStringLiteral("設定を破棄して画面を閉じます"));

    // Screen readers name a field by its label, else by its group box: link each label, and
    // name the fields whose label stands after them or that have none.
    const std::pair<TLazyField *, const char16_t *> names[] = {
        {URLEdit, u"URL"},
        {UsrEdit, u"ユーザ名"},
        {PwdEdit, u"パスワード"},
        {TimerSpin, u"自動チェックの間隔（分）"},
        {SoundFileName, u"サウンドファイル"},
        {SoundTimerSpin, u"鳴動時間（秒）"},
        {HourEdit, u"スケジュールを通知する時間前（時間）"},
        {MinuteEdit, u"スケジュールを通知する時間前（分）"},
        {IdleMinute, u"「不在」を通知するまでの無操作時間（分）"},
    };
    // Screen readers use these names instead of the neighbouring labels.
    for (const auto &[field, name] : names)
        field->setAccessibleName(QString::fromUtf16(name));
    BeepList->setAccessibleName(QStringLiteral("パターンサウンド"));
    SoundFileButton->setAccessibleName(QStringLiteral("サウンドファイルを選択"));
    // The caption without its leading padding.
    IdleCheck->setAccessibleName(QStringLiteral("分間操作がない場合は「不在」を通知"));

    // The text fields, their labels and the tab order once the window is first shown.
    captions->add([this] {
        // Buddies and tab order need the real widgets, so they wait for the first showing with the
        // captions.
        Label4->setBuddy(URLEdit->widget());
        Label5->setBuddy(UsrEdit->widget());
        Label6->setBuddy(PwdEdit->widget());
        Label8->setBuddy(SoundTimerSpin->widget());
        QWidget *order[] = {URLEdit->widget(), UsrEdit->widget(), PwdEdit->widget(), AuthUserBtn, SpeedButton1,
                            AutoLogin, TimerEnabler, Pop3Checker, TimerSpin->widget(), SoundEnabler,
                            PatternSound, BeepList, FileSound, SoundFileName->widget(), SoundFileButton,
                            SoundTimerSpin->widget(), SpeedButton2, SchedChk, HourEdit->widget(),
                            MinuteEdit->widget(), IdleCheck, IdleMinute->widget(), LockCheck, LoginButton,
                            SaveButton, CancelButton};
        // Links each pair of neighbours, so the 26 widgets take 25 calls, from URLEdit through to
        // CancelButton.
        for (size_t i = 1; i < std::size(order); ++i)
            setTabOrder(order[i - 1], order[i]);
    });

    // Input methods are off, and the window's filter watches this field so that losing focus runs
    // URLEditExit.
    URLEdit->OnMade = [this](QWidget *w) {
        w->setAttribute(Qt::WA_InputMethodEnabled, false);
        w->installEventFilter(this);
    };
    // The spin box hands its focus to its text field; either may report it.
    IdleMinute->OnMade = [this](QWidget *w) {
        // Both the spin box and its inner line edit are watched. eventFilter accepts either one
        // through the parent test.
        w->installEventFilter(this);
        for (QLineEdit *field : w->findChildren<QLineEdit *>())
            field->installEventFilter(this);
    };
    // Guarded wraps each handler in Guard, so a throwing click shows an error instead of escaping.
    connect(SoundFileButton, &QToolButton::clicked, this, Guarded(&TMainForm::SoundFileButtonClick));
    connect(AuthUserBtn, &QPushButton::clicked, this, Guarded(&TMainForm::AuthUserBtnClick));
    connect(LoginButton, &QPushButton::clicked, this, Guarded(&TMainForm::LoginButtonClick));
    connect(SpeedButton1, &QPushButton::clicked, this, Guarded(&TMainForm::SpeedButton1Click));
    connect(SpeedButton2, &QPushButton::clicked, this, Guarded(&TMainForm::SpeedButton2Click));
    connect(SaveButton, &QPushButton::clicked, this, Guarded(&TMainForm::SaveButtonClick));
    connect(CancelButton, &QPushButton::clicked, this, Guarded(&TMainForm::CancelButtonClick));
    // Programmatic changes notify like user edits, so loading the settings starts the timers.
    connect(SoundEnabler, &QCheckBox::toggled, this, Guarded(&TMainForm::SoundEnablerClick));
    // Switching between the radio buttons toggles both of them. Reacting only to the one turned on
    // runs SoundEnablerClick once, not twice.
    for (QRadioButton *r : {PatternSound, FileSound})
        connect(r, &QRadioButton::toggled, this, [this](bool on) {
            if (on) Guard([this] { SoundEnablerClick(); });
        });
    connect(TimerEnabler, &QCheckBox::toggled, this, Guarded(&TMainForm::TimerEnablerClick));
    // Changing either spin value reruns the same handler as the check box, so the timers follow
    // the new values.
    connect(TimerSpin, &TSpinField::valueChanged, this, Guarded(&TMainForm::TimerEnablerClick));
    connect(SoundTimerSpin, &TSpinField::valueChanged, this, Guarded(&TMainForm::TimerEnablerClick));
    connect(IdleCheck, &QCheckBox::toggled, this, Guarded(&TMainForm::IdleCheckClick));
    connect(IdleMinute, &TSpinField::valueChanged, this, Guarded(&TMainForm::IdleMinuteChange));
    // Both connections are optional. Qt calls the two slots in the order they were connected. Each
    // slot is dispatched separately with a null tick, so during a call both are queued and keep
    // that order.
    if (m_platform.power) {
        connect(m_platform.power, &PowerEvents::powerBroadcast, this, [this](int code) {
            Dispatch([this, code] { Guard([this, code] { PowerBroadcast(code); }); });
        });
        // Runs after the handler above: a resume that found no server is tried again.
        connect(m_platform.power, &PowerEvents::powerBroadcast, this, [this](int code) {
            Dispatch([this, code] { Guard([this, code] { AfterPowerBroadcast(code); }); });
        });
    }
    if (m_platform.screenLock)
        connect(m_platform.screenLock, &ScreenLock::lockChanged, this, [this](bool locked) {
            Dispatch([this, locked] { Guard([this, locked] { ScreenLockChanged(locked); }); });
        });
}

void TMainForm::buildTrayMenu()
{
    // Owned by the window, so it is deleted with it.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // Menus are windows of their own and do not take the forms' font from their owner.
    PopupMenu1->setFont(FormFont());
    PopupMenu1->setToolTipsVisible(true);
    // Each item carries its hint both as a tooltip and as a status tip, and records its image
    // index.
    auto item = [this](QMenu *menu, const char *name, const QString &caption, const QString &hint, int image) {
        QAction *a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        SetMenuImage(a, image);
        return a;
    };
    // The caption doubles as the presence state. IsPresent compares it with kZaiPresentCaption, so
    // with this starting caption the agent does not count as present.
    ZAI1 = item(PopupMenu1, "ZAI1", kZaiAbsentCaption, QStringLiteral("在席・不在の通知を行います"), 1);
    R1 = item(PopupMenu1, "R1", QStringLiteral("ユーザ検索(&U)"), QStringLiteral("名前指定でユーザの検索を行います"), 13);
    P1 = item(PopupMenu1, "P1", QStringLiteral("覚書(&P)"), QString(), 15);
    // Hidden, and without a hint.
    P1->setVisible(false);
    BRD1 = item(PopupMenu1, "BRD1", QStringLiteral("伝言板(&D)"),
                QStringLiteral("伝言版に自分宛のメッセージが無いかチェックします"), 7);
    MCHK1 = item(PopupMenu1, "MCHK1", QStringLiteral("ﾒｰﾙﾁｪｯｸ(&M)"), QStringLiteral("自分宛のメールが無いかチェックします"), 0);
    K1 = item(PopupMenu1, "K1", QStringLiteral("承認依頼(&K)"), QStringLiteral("自分宛に決裁の依頼が無いかチェックします"), 8);
    SCH1 = item(PopupMenu1, "SCH1", QStringLiteral("ｽｹｼﾞｭｰﾙ(&S)"), QStringLiteral("ｽｹｼﾞｭｰﾙの確認を行います"), 6);
    I1 = item(PopupMenu1, "I1", QStringLiteral("取得済み情報(&I)"),
              QStringLiteral("自動で取得している通知情報を一括で表示します"), 9);
    OutLookMenu = new QMenu(QStringLiteral("OutLook連携(&O)"), PopupMenu1);
    OutLookMenu->setObjectName(QStringLiteral("OutLookMenu"));
    // The submenu needs its own font and tooltip settings for the same reason as the main menu.
    OutLookMenu->setFont(FormFont());
    OutLookMenu->setToolTipsVisible(true);
    // Adding the submenu yields its own action, which carries the hint and the image.
    OutLookM = PopupMenu1->addMenu(OutLookMenu);
    OutLookM->setObjectName(QStringLiteral("OutLookM"));
    OutLookM->setToolTip(QStringLiteral("OutLookに登録されている情報をZelvoに自動登録します"));
    SetMenuImage(OutLookM, 10);
    OutLook1 = item(OutLookMenu, "OutLook1", QStringLiteral("ｽｹｼﾞｭｰﾙｱｯﾌﾟﾛｰﾄﾞ(&U)"),
                    QStringLiteral("OutLookの予定表ﾃﾞｰﾀをZelvoのｽｹｼﾞｭｰﾙに反映します"), 16);
    Outlook2 = item(OutLookMenu, "Outlook2", QStringLiteral("ｽｹｼﾞｭｰﾙﾀﾞｳﾝﾛｰﾄﾞ(&D)"),
                    QStringLiteral("ZelvoのｽｹｼﾞｭｰﾙをOutLookの予定表に反映します"), 17);
    Zelvo1 = item(PopupMenu1, "Zelvo1", QStringLiteral("Zelvoを開く(&W)"), QStringLiteral("ＩＥでZelvoのﾎｰﾑﾍﾟｰｼﾞを開きます"), 14);
    // Hidden from the start.
    Zelvo1->setVisible(false);
    SET1 = item(PopupMenu1, "SET1", QStringLiteral("設定(&C)"), QStringLiteral("ﾛｸﾞｲﾝ情報や動作設定を行います"), 2);
    VER1 = item(PopupMenu1, "VER1", QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報(&V)"), QStringLiteral("ﾊﾞｰｼﾞｮﾝ情報を表示します"), 4);
    END1 = item(PopupMenu1, "END1", QStringLiteral("終了(&X)"), QStringLiteral("ﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄを終了します"), 3);

    connect(ZAI1, &QAction::triggered, this, Guarded(&TMainForm::ZAI1Click));
    connect(SET1, &QAction::triggered, this, Guarded(&TMainForm::SET1Click));
    connect(R1, &QAction::triggered, this, Guarded(&TMainForm::R1Click));
    connect(P1, &QAction::triggered, this, Guarded(&TMainForm::P1Click));
    connect(VER1, &QAction::triggered, this, Guarded(&TMainForm::VER1Click));
    // Quitting does not wait for a server that may never answer.
    connect(END1, &QAction::triggered, this, [this] {
        // When the agent is idle, it ends at once. Otherwise the running call is cancelled and
        // END1Click runs from the queue once the call has ended.
        if (CallUnderWay() || !m_commands.empty())
            CloseAfterCall([this] { Guard([this] { END1Click(); }); });
        else
            Guard([this] { END1Click(); });
    });
    connect(I1, &QAction::triggered, this, Guarded(&TMainForm::I1Click));
    connect(MCHK1, &QAction::triggered, this, Guarded(&TMainForm::MCHK1Click));
    connect(SCH1, &QAction::triggered, this, Guarded(&TMainForm::SCH1Click));
    connect(BRD1, &QAction::triggered, this, Guarded(&TMainForm::BRD1Click));
    connect(K1, &QAction::triggered, this, Guarded(&TMainForm::K1Click));
    connect(OutLook1, &QAction::triggered, this, Guarded(&TMainForm::OutLook1Click));
    connect(Outlook2, &QAction::triggered, this, Guarded(&TMainForm::Outlook2Click));
    connect(Zelvo1, &QAction::triggered, this, Guarded(&TMainForm::Zelvo1Click));
    // Opening the menu runs the same handler as clicking a balloon.
    connect(PopupMenu1, &QMenu::aboutToShow, this, Guarded(&TMainForm::CoolTrayIcon1BalloonHintClick));
}

void TMainForm::buildTrayIcon()
{
    CoolTrayIcon1 = new TCoolTrayIcon(m_platform.tray, m_platform.clock, this);
    CoolTrayIcon1->setObjectName(QStringLiteral("CoolTrayIcon1"));
    // The icon list is a member, so the pointer stays valid for the controller's lifetime.
    CoolTrayIcon1->setIconList(&NormalImage);
    CoolTrayIcon1->setIconIndex(0);
    CoolTrayIcon1->setCycleInterval(200);
    CoolTrayIcon1->setHint(kAppTitle);
    CoolTrayIcon1->setPopupMenu(PopupMenu1);
    // The desktop's notification service first, then the tray's balloons, then our window.
    CoolTrayIcon1->setNotifier(m_platform.notifier);
    // Kept disabled until FormCreate has finished start-up.
    CoolTrayIcon1->setEnabled(false);
    CoolTrayIcon1->OnClick = Guarded(&TMainForm::CoolTrayIcon1Click);
    // A double click shows the same view as the information menu item.
    CoolTrayIcon1->OnDblClick = Guarded(&TMainForm::I1Click);
    CoolTrayIcon1->OnMouseEnter = Guarded(&TMainForm::CoolTrayIcon1MouseEnter);
    CoolTrayIcon1->OnBalloonHintClick = Guarded(&TMainForm::CoolTrayIcon1BalloonHintClick);
    CoolTrayIcon1->OnBalloonUndelivered = [this](const QString &title, const QString &text, int iconKind,
                                                 int timeoutMs) {
        // When no balloon could be delivered, the agent shows its own window instead. Its time is
        // in whole seconds by integer division, so 10500 ms gives 10 and anything under 1000 ms
        // gives 0.
        Guard([&] { ShowOwnBalloon(title, text, iconKind, timeoutMs / 1000); });
    };
    SetupTrayHost();
    CoolTrayIcon1->setVisible(true);
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // Null until the field has been made.
    QWidget *const idle = IdleMinute->made();
    if (watched == URLEdit->made() && event->type() == QEvent::FocusOut) Guard([this] { URLEditExit(); });
    // Without the null test, a null idle would match every object that has no parent.
    if (idle && (watched == idle || watched->parent() == idle)) {
        if (event->type() == QEvent::FocusIn) Guard([this] { IdleMinuteEnter(); });
        if (event->type() == QEvent::FocusOut) Guard([this] { IdleMinuteExit(); });
    }
    // Never consumes the event; the filter only observes it.
    return QDialog::eventFilter(watched, event);
}

void TMainForm::FormCreate()
{
    UserInfo = TUserInfo();
    // -1 marks "not logged in". The close and the idle monitor both test for a negative value.
    UserInfo.UniqID = -1;
    ClearLists();
    // Loading the settings fires the toggled and valueChanged handlers connected above.
    LoadSettings();
    setWindowTitle(GetVersionString(QStringLiteral("FileDescription")));
    CoolTrayIcon1->setEnabled(false);
    CoolTrayIcon1->setCycleIcons(false);
    // Called explicitly because toggled fires only on a change, and settings equal to the defaults
    // would otherwise never start the sound setup.
    SoundEnablerClick();
    PollProbeOk = true;
    AutoAbsent = false;
    m_platform.clock->wait(500);
    // When the user name is unknown, the button keeps its hidden state.
    if (const auto user = m_platform.system->userName())
        AuthUserBtn->setVisible(user->toUpper() == QStringLiteral("ADMINISTRATOR"));
    // Untrimmed on purpose: a URL or user of blanks still counts as given.
    if (!URLEdit->text().isEmpty() && !UsrEdit->text().isEmpty()) {
        // With both fields given, auto-login runs only when enabled. With either field empty, the
        // settings window opens.
        if (AutoLogin->isChecked())
            AutoLoginSequence();
    } else {
        SET1Click();
    }
    CoolTrayIcon1->setEnabled(true);
    // Releases the idle-watch warning that was held back during start-up.
    StartUpDone();
}

void TMainForm::SetMenuImage(QAction *item, int index)
{
    // The index is stored even when it is out of range, but the icon is set only when the list has
    // that entry.
    item->setProperty("imageIndex", index);
    if (index >= 0 && index < MenuImage.count())
        item->setIcon(MenuImage.icons.at(index));
}

bool TMainForm::IsPresent() const { return ZAI1->text() == kZaiPresentCaption; }

void TMainForm::ClearLists()
{
    MailList.clear();
    ScheduleList.clear();
    MessageList.clear();
    ApprovalList.clear();
}

void TMainForm::DestroyNotificationWindows()
{
    // The windows are held in QPointers, so a window that is already gone is null here.
    for (QPointer<TFusenForm> *form : {&MailForm, &SchedForm, &MsgForm, &ApproForm})
        DestroyForm(*form);
}

void TMainForm::DestroyForm(QPointer<TFusenForm> &form)
{
    TFusenForm::Destroy(form);
}

void TMainForm::P1Click()
{
    // Created on first use with the settings path and reused afterwards.
    if (!MemoryForm) MemoryForm = std::make_unique<TMemoryForm>(SettingsPath());
    MemoryForm->show();
    MemoryForm->raise();
    MemoryForm->activateWindow();
}
