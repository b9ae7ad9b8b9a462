// Suspend, resume and a running-out battery as the system bus tells them: logind's
// PrepareForSleep and UPower's warning level, handed on with the classic power
// broadcast codes.
#pragma once

#include "Seams.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QVariantMap>

#include <memory>

class QDBusPendingCallWatcher;

class PowerEvents : public QObject {
    Q_OBJECT
public:
    enum Code { ApmSuspend = 4, ApmResumeSuspend = 7, ApmBatteryLow = 9 };
    // Warning levels of UPower's display device from which the battery counts as low.
    static constexpr uint WarningLow = 3;
    // The longest the machine's sleep waits for us.
    static constexpr int SleepLockMaxMs = 5000;

    // bus: the system bus; clock times the release of the sleep lock.
    PowerEvents(const QDBusConnection &bus, Clock *clock, QObject *parent = nullptr);
    ~PowerEvents() override;

    // Whether logind granted the lock that delays sleep until the absence report is out.
    bool holdsSleepLock() const { return m_sleepLock.isValid(); }
    void releaseSleepLock();

signals:
    // ApmSuspend, ApmResumeSuspend or ApmBatteryLow. Delivered synchronously: the sleep
    // lock goes when the receivers have returned.
    void powerBroadcast(int code);

private slots:
    void onPrepareForSleep(bool start);
    void onDisplayDeviceChanged(const QString &interface, const QVariantMap &changed,
                                const QStringList &invalidated);

private:
    void takeSleepLock();
    void warningLevelIs(uint level, bool announce);

    QDBusConnection m_bus;
    QDBusUnixFileDescriptor m_sleepLock;
    QDBusPendingCallWatcher *m_pendingLock = nullptr;
    std::unique_ptr<AgentTimer> m_lockTimer;
    bool m_batteryLow = false;
    bool m_levelChanged = false; // a change was announced: the answer to the start-up question is older
};
