// What the agent takes from the desktop, behind small interfaces so that tests can
// stand in for message boxes, the tray, the clock and the machine.
#pragma once

#include <QDateTime>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;

// Message boxes. Answers use the classic dialog result codes.
enum class MbIcon { None, Information, Warning, Error, Question };
enum class MbButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum MbResult { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Modal; returns the button the user chose. The owner may be destroyed while the box is
    // open: the box goes with it and the answer is IDCANCEL.
    virtual int show(QWidget *owner, const QString &text, const QString &caption, MbIcon icon,
                     MbButtons buttons = MbButtons::Ok) = 0;
    // As show(), for a box the program may take down again: while it is open, `close` holds a
    // call that closes it with the answer IDCANCEL; it is emptied before showClosable returns.
    virtual int showClosable(std::function<void()> &close, QWidget *owner, const QString &text,
                             const QString &caption, MbIcon icon, MbButtons buttons = MbButtons::Ok)
    {
        close = nullptr;
        return show(owner, text, caption, icon, buttons);
    }
};

// A periodic timer with the semantics of a classic UI timer: setting the interval while
// enabled restarts the period (also to the value it had), and ticks go on while an earlier
// tick's handler waits in a box or another loop that handles events (the handler guards
// itself against coming in twice).
class AgentTimer {
public:
    virtual ~AgentTimer() = default;
    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;
    std::function<void()> onTimer;
};

// Wall clock, blocking waits and timers. Tests replace it with virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Blocks without handling window messages.
    virtual void wait(int ms) = 0;
    // Lets ms pass while window messages, input and timers are handled, for a handler that
    // must wait without freezing the user interface.
    virtual void waitHandlingEvents(int ms) { wait(ms); }
    virtual std::unique_ptr<AgentTimer> createTimer() = 0;
};

// Balloon icon kinds: 0 none, 1 information, 2 warning, 3 error.
enum BalloonIcon { bitNone = 0, bitInfo = 1, bitWarning = 2, bitError = 3 };

// The notification-area icon as the desktop shows it.
class TrayBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setIcon(const QIcon &icon) = 0;
    // First line: the tip's title; the lines after it: its body.
    virtual void setToolTip(const QString &tip) = 0;
    virtual void setContextMenu(QMenu *menu) = 0;
    virtual void setVisible(bool visible) = 0;
    // Whether the desktop can show balloon messages from the tray.
    virtual bool supportsMessages() const = 0;
    virtual void showMessage(const QString &title, const QString &text, int iconKind, int timeoutMs) = 0;
    virtual void hideMessage() = 0;

    // How panels tell several icons of the agent apart: a fixed id, given before the icon is
    // first shown, and a title that may change.
    virtual void setItemId(const QString &id) { Q_UNUSED(id); }
    virtual void setTitle(const QString &title) { Q_UNUSED(title); }
    // Something waits for the user. Hosts that have an attention state of their own show
    // `picture` for it and need no frames; the others take the frames through setIcon().
    virtual void setAttention(bool on, const QIcon &picture) { Q_UNUSED(on); Q_UNUSED(picture); }
    virtual bool showsAttention() const { return false; }
    // Whether some tray on the desktop shows the icon now.
    virtual bool isShown() const { return true; }
    // Until the first look at the desktop has answered, isShown() means nothing yet.
    virtual bool isSettled() const { return true; }

signals:
    void clicked();
    void doubleClicked();
    // The host's secondary activation (a middle click on most panels).
    void secondaryClicked();
    void mouseEntered();
    void contextMenuRequested();
    void messageClicked();
    // The tray that shows the icon came, went or changed kind; isShown() and showsAttention()
    // may answer differently now.
    void hostChanged();
};

// Facts about the machine and the user's desktop.
class SystemInfo {
public:
    virtual ~SystemInfo() = default;
    virtual QPoint cursorPos() const = 0;
    // Host name up to the first dot, upper case, at most 15 characters.
    virtual QString computerName() const = 0;
    // The login name of the desktop user, if it can be read.
    virtual std::optional<QString> userName() const = 0;
};

// The desktop's file chooser.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Modal; both the folder and the file must exist. Empty when the user cancels.
    // filter: pairs of description and pattern separated by "|", e.g. "WAV (*.wav)|*.wav".
    virtual QString getOpenFileName(QWidget *owner, const QString &title, const QString &filter,
                                    const QString &initial) = 0;
};

// A button on a balloon: the key comes back in Notifier::actionInvoked, the label is shown.
struct BalloonAction {
    QString key;
    QString label;
};

// The desktop's notification service: it shows a balloon, replaces it with the next one
// and withdraws it, which the tray's own balloons cannot do.
class Notifier : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Whether the service is there to take balloons now.
    virtual bool isAvailable() const = 0;
    // Replaces the balloon shown before, if it is still up.
    virtual void show(const QString &title, const QString &text, int iconKind, int timeoutMs) = 0;
    // As show(), filed under one of the desktop's notification categories ("email.arrived",
    // "network.error", ...; empty leaves it to the icon kind) and with buttons where the
    // service offers them; a service without either shows the plain balloon.
    virtual void showInCategory(const QString &category, const QString &title, const QString &text,
                                int iconKind, int timeoutMs, const QList<BalloonAction> &actions)
    {
        Q_UNUSED(category);
        Q_UNUSED(actions);
        show(title, text, iconKind, timeoutMs);
    }
    void showWithActions(const QString &title, const QString &text, int iconKind, int timeoutMs,
                         const QList<BalloonAction> &actions)
    {
        showInCategory(QString(), title, text, iconKind, timeoutMs, actions);
    }
    virtual void close() = 0;

signals:
    void clicked();
    // A button of the balloon shown last was pressed.
    void actionInvoked(const QString &key);
    // The service did not take a balloon; the caller may show it another way.
    void undelivered(const QString &title, const QString &text, int iconKind, int timeoutMs);
};

class ToneService;

// The desktop's WAV player: one sound at a time, played without waiting for it to end.
class WavPlayer {
public:
    virtual ~WavPlayer() = default;
    // Starts the file once or over and over, in place of what was playing; false when it is
    // missing or not a WAV the audio output can play.
    virtual bool play(const QString &fileName, bool loop) = 0;
    virtual void stop() = 0;
};

// Whether the user did something since the last look. Where the desktop gives out the
// pointer, mark() is the pointer's position; elsewhere it is a made-up point that moves
// whenever the session's idle time went down, so that "the mark moved" means the same.
class ActivitySource {
public:
    virtual ~ActivitySource() = default;
    // False when this desktop tells nothing about the user's input.
    virtual bool available() const = 0;
    virtual QPoint mark() = 0;
};

// Whether the desktop asks programs to keep quiet ("do not disturb"): its notification
// service then files notifications in its history without showing them.
class DesktopState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool doNotDisturb() const = 0;

signals:
    void doNotDisturbChanged(bool on);
};

class PowerEvents;
class NetworkWatch;
class ScreenLock;

// Everything the controller needs from the desktop.
struct Platform {
    MessageBoxes *boxes = nullptr;
    Clock *clock = nullptr;
    TrayBackend *tray = nullptr;
    SystemInfo *system = nullptr;
    FileDialogs *files = nullptr;
    ToneService *tones = nullptr; // the speaker the beeper plays on
    Notifier *notifier = nullptr; // none: balloons come from the tray or our own window
    // Makes a further notification-area icon, owned by parent; the notification windows
    // each show one of their own.
    std::function<TrayBackend *(QObject *parent)> createTray;
    WavPlayer *wav = nullptr; // none: every WAV file counts as unplayable
    ActivitySource *activity = nullptr; // none: the pointer position of `system`
    PowerEvents *power = nullptr;       // none: no suspend, resume or battery news
    NetworkWatch *network = nullptr;    // none: a retry waits for its minute
    DesktopState *desktop = nullptr;    // none: the desktop never asks for quiet
    ScreenLock *screenLock = nullptr;   // none: a locked screen is not noticed
};
