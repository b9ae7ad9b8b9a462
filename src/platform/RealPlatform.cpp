#include "RealPlatform.h"
#include "IdleTime.h"
#include "ui/FormKit.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

int QtMessageBoxes::show(QWidget *owner, const QString &text, const QString &caption, MbIcon icon,
                         MbButtons buttons)
{
    std::function<void()> close;
    return showClosable(close, owner, text, caption, icon, buttons);
}

int QtMessageBoxes::showClosable(std::function<void()> &close, QWidget *owner, const QString &text,
                                 const QString &caption, MbIcon icon, MbButtons buttons)
{
    // On the heap behind a guard: whatever runs while the box waits may destroy its owner,
    // which deletes the box with it; exec() then returns and the box is not touched again.
    const QPointer<QMessageBox> box = new QMessageBox(owner);
    box->setWindowTitle(caption);
    // A box is a window of its own: without this it speaks in the desktop's font, not the forms'.
    box->setFont(FormFont());
    box->setTextFormat(Qt::PlainText); // server texts and XML must show as they are
    box->setText(text);
    switch (icon) {
    case MbIcon::None: box->setIcon(QMessageBox::NoIcon); break;
    case MbIcon::Information: box->setIcon(QMessageBox::Information); break;
    case MbIcon::Warning: box->setIcon(QMessageBox::Warning); break;
    case MbIcon::Error: box->setIcon(QMessageBox::Critical); break;
    case MbIcon::Question: box->setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case MbButtons::Ok: box->setStandardButtons(QMessageBox::Ok); break;
    case MbButtons::OkCancel: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MbButtons::YesNo: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MbButtons::YesNoCancel:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    if (!owner)
        box->setWindowFlag(Qt::WindowStaysOnTopHint);
    close = [box] {
        if (box) box->done(QMessageBox::Cancel);
    };
    const int answer = box->exec();
    close = nullptr;
    delete box.data();
    switch (answer) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default: return IDCANCEL;
    }
}

namespace {
class QtAgentTimer : public AgentTimer {
public:
    QtAgentTimer()
    {
        m_timer.setTimerType(Qt::CoarseTimer);
        // Qt never fires a timer again while its own slot runs, not even in the loop of a box
        // that slot opened; a classic UI timer does, and the handlers count on it (a poll that
        // waits in an error box must not stop the polls after it). So the tick is handed to a
        // zero-delay timer of its own, which is a new timer each time it is started. Ticks are
        // not queued up: one waits at most. Being a timer, it is held back by blocking waits.
        m_deliver.setSingleShot(true);
        m_deliver.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!m_deliver.isActive()) m_deliver.start();
        });
        QObject::connect(&m_deliver, &QTimer::timeout, [this] {
            if (m_timer.isActive() && onTimer)
                onTimer();
        });
    }
    void setInterval(int ms) override
    {
        // A restarted period drops a tick not handed on yet.
        m_deliver.stop();
        if (m_timer.isActive())
            m_timer.start(ms);
        else
            m_timer.setInterval(ms);
    }
    int interval() const override { return m_timer.interval(); }
    void setEnabled(bool on) override
    {
        if (on) {
            m_timer.start();
        } else {
            m_timer.stop();
            m_deliver.stop();
        }
    }
    bool isEnabled() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QTimer m_deliver;
};
} // namespace

QDateTime RealClock::now() const { return QDateTime::currentDateTime(); }
void RealClock::wait(int ms)
{
    // Neither timers nor input nor sockets are handled while waiting, but windows still
    // paint: a balloon of our own process must stay visible during the wait.
    QElapsedTimer elapsed;
    elapsed.start();
    const auto flags = QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                       QEventLoop::X11ExcludeTimers;
    while (elapsed.elapsed() < ms) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(flags);
        // What was handled above may have run past the end of the wait.
        const qint64 left = ms - elapsed.elapsed();
        if (left <= 0)
            break;
        QThread::msleep(ulong(qMin<qint64>(20, left)));
    }
}
void RealClock::waitHandlingEvents(int ms)
{
    // A loop of its own sleeps until something arrives, so the wait costs no processor time.
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}
std::unique_ptr<AgentTimer> RealClock::createTimer() { return std::make_unique<QtAgentTimer>(); }

QtTrayBackend::QtTrayBackend(QObject *parent) : TrayBackend(parent), m_icon(new QSystemTrayIcon(this))
{
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        // The tray reports no hover; the pointer is on the icon whenever it is activated.
        emit mouseEntered();
        switch (why) {
        case QSystemTrayIcon::Trigger: emit clicked(); break;
        case QSystemTrayIcon::DoubleClick: emit doubleClicked(); break;
        case QSystemTrayIcon::Context: emit contextMenuRequested(); break;
        case QSystemTrayIcon::MiddleClick: emit secondaryClicked(); break;
        default: break;
        }
    });
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &TrayBackend::messageClicked);
}

QtTrayBackend::~QtTrayBackend() = default;

void QtTrayBackend::setIcon(const QIcon &icon) { m_icon->setIcon(icon); }
void QtTrayBackend::setToolTip(const QString &tip) { m_icon->setToolTip(tip); }
void QtTrayBackend::setContextMenu(QMenu *menu)
{
    m_menu = menu;
    m_icon->setContextMenu(menu);
}
void QtTrayBackend::setVisible(bool visible) { m_icon->setVisible(visible); }
bool QtTrayBackend::supportsMessages() const
{
    return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void QtTrayBackend::showMessage(const QString &title, const QString &text, int iconKind, int timeoutMs)
{
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
    switch (iconKind) {
    case bitInfo: icon = QSystemTrayIcon::Information; break;
    case bitWarning: icon = QSystemTrayIcon::Warning; break;
    case bitError: icon = QSystemTrayIcon::Critical; break;
    default: break;
    }
    m_icon->showMessage(title, text, icon, timeoutMs);
}

void QtTrayBackend::hideMessage()
{
    // Qt has no call to withdraw a balloon. Its own balloon (classic tray) takes an empty
    // message as "hide"; a desktop notification service would show it, so leave those be.
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() &&
        bus.interface()->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher")))
        return;
    m_icon->showMessage(QString(), QString(), QSystemTrayIcon::NoIcon, 1);
}

QPoint RealSystemInfo::cursorPos() const { return QCursor::pos(); }

QString ComputerNameFromHost(const QString &hostName)
{
    return hostName.section(QLatin1Char('.'), 0, 0).toUpper().left(15);
}

QString RealSystemInfo::computerName() const { return ComputerNameFromHost(QSysInfo::machineHostName()); }

std::optional<QString> RealSystemInfo::userName() const
{
    if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return std::nullopt;
}

RealPlatform::RealPlatform()
    : tray(std::make_unique<TrayHost>(QDBusConnection::sessionBus(), QString())),
      notifications(std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus())),
      activity(CreateActivitySource(QGuiApplication::platformName(), QDBusConnection::sessionBus(), &system)),
      power(std::make_unique<PowerEvents>(QDBusConnection::systemBus(), &clock)),
      screenLock(CreateScreenLock(QDBusConnection::systemBus(), QDBusConnection::sessionBus()))
{
    doNotDisturb = std::make_unique<DoNotDisturb>(
        QDBusConnection::sessionBus(), CreateBannerSetting(qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
}

Platform RealPlatform::platform()
{
    Platform p{&boxes, &clock, tray.get(), &system, &files, &tones, notifications.get(), {}};
    p.createTray = [](QObject *parent) -> TrayBackend * {
        return new TrayHost(QDBusConnection::sessionBus(), QString(), parent);
    };
    p.wav = &wav;
    p.activity = activity.get();
    p.power = power.get();
    p.network = &network;
    p.desktop = doNotDisturb.get();
    p.screenLock = screenLock.get();
    return p;
}

QString QtFileDialogs::getOpenFileName(QWidget *owner, const QString &title, const QString &filter,
                                       const QString &initial)
{
    // "desc|pattern|desc|pattern" becomes Qt's "desc;;desc" (the description names the pattern).
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters << parts[i];
    QFileDialog dlg(owner, title, initial);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilters(filters);
    dlg.setOption(QFileDialog::ReadOnly, false);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return dlg.selectedFiles().first();
}
