// The desktop's own implementations of the seams.
#pragma once

#include "DesktopNotifications.h"
#include "DoNotDisturb.h"
#include "NetworkWatch.h"
#include "PowerEvents.h"
#include "ScreenLock.h"
#include "Seams.h"
#include "ToneService.h"
#include "TrayHost.h"
#include "WavPlayer.h"

#include <memory>

class QSystemTrayIcon;

// Runs a heap QMessageBox modally. Ok, Yes and No become IDOK, IDYES and IDNO; anything else
// becomes IDCANCEL, including a box closed through close or destroyed with its owner.
class QtMessageBoxes : public MessageBoxes {
public:
    int show(QWidget *owner, const QString &text, const QString &caption, MbIcon icon,
             MbButtons buttons) override;
    int showClosable(std::function<void()> &close, QWidget *owner, const QString &text,
                     const QString &caption, MbIcon icon, MbButtons buttons) override;
};

// wait() polls events other than input, sockets and timers in sleeps of at most 20 ms.
// waitHandlingEvents runs a nested loop that a precise single-shot timer ends. Timers from
// createTimer pass each tick through a zero-delay second timer, so ticks keep coming while a
// handler waits in a box.
class RealClock : public Clock {
public:
    QDateTime now() const override;
    void wait(int ms) override;
    void waitHandlingEvents(int ms) override;
    std::unique_ptr<AgentTimer> createTimer() override;
};

// The X11 system tray through QSystemTrayIcon; TrayHost decides when it is the one to use.
class QtTrayBackend : public TrayBackend {
    Q_OBJECT
public:
    explicit QtTrayBackend(QObject *parent = nullptr);
    ~QtTrayBackend() override;
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &tip) override;
    void setContextMenu(QMenu *menu) override;
    void setVisible(bool visible) override;
    bool supportsMessages() const override;
    void showMessage(const QString &title, const QString &text, int iconKind, int timeoutMs) override;
    void hideMessage() override;

private:
    // A child of this backend, so it is deleted with it.
    QSystemTrayIcon *m_icon;
    QMenu *m_menu = nullptr;
};

class RealSystemInfo : public SystemInfo {
public:
    QPoint cursorPos() const override;
    QString computerName() const override;
    std::optional<QString> userName() const override;
};

class QtFileDialogs : public FileDialogs {
public:
    QString getOpenFileName(QWidget *owner, const QString &title, const QString &filter,
                            const QString &initial) override;
};

// Shapes a host name the way the credential key expects it.
QString ComputerNameFromHost(const QString &hostName);

// Members are built in declaration order, so system and clock exist before activity and power take
// their addresses in the constructor. The pointers platform() hands out are valid only while this
// object lives.
struct RealPlatform {
    QtMessageBoxes boxes;
    RealClock clock;
    std::unique_ptr<TrayHost> tray;
    RealSystemInfo system;
    QtFileDialogs files;
    QtToneService tones;
    QtWavPlayer wav;
    std::unique_ptr<DesktopNotifications> notifications;
    std::unique_ptr<ActivitySource> activity;
    std::unique_ptr<PowerEvents> power;
    QtNetworkWatch network;
    std::unique_ptr<DoNotDisturb> doNotDisturb;
    std::unique_ptr<ScreenLock> screenLock;

    RealPlatform();
    Platform platform();
};
