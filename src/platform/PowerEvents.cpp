/*
 * Turns logind's and UPower's signals into powerBroadcast: suspend and resume from
 * PrepareForSleep, and battery low when the display device's WarningLevel crosses into low. A
 * logind delay inhibitor, held as a file descriptor, keeps sleep back until the suspend broadcast
 * has been emitted; it is dropped right after and taken again on resume. The lock timer bounds how
 * long it can be held. The starting warning level is read asynchronously and that answer is
 * ignored once a change signal has been handled.
 */
#include "PowerEvents.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kLogin1Manager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kUPower = QStringLiteral("org.freedesktop.UPower");
const QString kDisplayDevice = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString kUPowerDevice = QStringLiteral("org.freedesktop.UPower.Device");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kWarningLevel = QStringLiteral("WarningLevel");
} // namespace

PowerEvents::PowerEvents(const QDBusConnection &bus, Clock *clock, QObject *parent)
    : QObject(parent), m_bus(bus), m_lockTimer(clock->createTimer())
{
    // Should the timer fire, the lock is dropped whatever the receivers are still doing.
    m_lockTimer->setInterval(SleepLockMaxMs);
    m_lockTimer->onTimer = [this] { releaseSleepLock(); };
    // With no bus, no lock is taken and no signal arrives, so nothing is ever broadcast.
    if (!m_bus.isConnected()) return;
    // By name only: a service that is not there is a feature that is not there.
    m_bus.connect(kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("PrepareForSleep"), this,
                  SLOT(onPrepareForSleep(bool)));
    m_bus.connect(kUPower, kDisplayDevice, kProperties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onDisplayDeviceChanged(QString, QVariantMap, QStringList)));
    // Taken at start so the very first sleep is also held back for the broadcast.
    takeSleepLock();

    // A battery that is already low when we start was not seen crossing the line.
    QDBusMessage get =
        QDBusMessage::createMethodCall(kUPower, kDisplayDevice, kProperties, QStringLiteral("Get"));
    get.setArguments({kUPowerDevice, kWarningLevel});
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QDBusVariant> reply = *w;
        // An answer handled after a change signal is older news than the change.
        if (reply.isValid() && !m_levelChanged) warningLevelIs(reply.value().variant().toUInt(), false);
        w->deleteLater();
    });
}

PowerEvents::~PowerEvents() = default;

void PowerEvents::takeSleepLock()
{
    // Neither a lock already held nor a call still on its way leads to a second request.
    if (m_sleepLock.isValid() || m_pendingLock) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kLogin1Manager, QStringLiteral("Inhibit"));
    // In "delay" mode logind holds sleep back only until the descriptor is closed or its own limit
    // runs out.
    call.setArguments({QStringLiteral("sleep"), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"),
                       QStringLiteral("スリープの前に不在をサーバへ通知します"), QStringLiteral("delay")});
    m_pendingLock = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 5000), this);
    connect(m_pendingLock, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // A failed call leaves no lock; the next resume asks again.
        if (reply.isValid()) m_sleepLock = reply.value();
        // Cleared so that takeSleepLock() can ask again later.
        m_pendingLock = nullptr;
        w->deleteLater();
    });
}

void PowerEvents::releaseSleepLock()
{
    m_lockTimer->setEnabled(false);
    // Our copy of the descriptor is the lock; dropping it lets the machine sleep.
    m_sleepLock = QDBusUnixFileDescriptor();
}

void PowerEvents::onPrepareForSleep(bool start)
{
    if (start) {
        // A report stuck behind a box must not keep the machine awake for long.
        m_lockTimer->setEnabled(true);
        emit powerBroadcast(ApmSuspend);
        // This also stops the timer, so it fires only if the emission has not returned within
        // SleepLockMaxMs.
        releaseSleepLock();
    } else {
        // Retaken before the resume broadcast so the next sleep is covered.
        takeSleepLock();
        emit powerBroadcast(ApmResumeSuspend);
    }
}

void PowerEvents::onDisplayDeviceChanged(const QString &interface, const QVariantMap &changed,
                                         const QStringList &)
{
    if (interface != kUPowerDevice) return;
    const auto it = changed.constFind(kWarningLevel);
    if (it == changed.constEnd()) return;
    // From now on the starting Get answer, if still to come, is ignored.
    m_levelChanged = true;
    warningLevelIs(it->toUInt(), true);
}

void PowerEvents::warningLevelIs(uint level, bool announce)
{
    const bool low = level >= WarningLow;
    // Only a move from not low to low counts: a second low level emits nothing, and a level below
    // WarningLow resets the state so the next crossing is announced again.
    const bool crossed = low && !m_batteryLow;
    m_batteryLow = low;
    // The starting read passes false: it records that the battery is low without announcing it.
    if (crossed && announce) emit powerBroadcast(ApmBatteryLow);
}
