// Balloons through the session's org.freedesktop.Notifications service.
#pragma once

#include "Seams.h"

#include <QDBusConnection>
#include <QStringList>

#include <optional>

class QDBusPendingCallWatcher;

class DesktopNotifications : public Notifier {
    Q_OBJECT
public:
    static constexpr int CallTimeoutMs = 3000;

    explicit DesktopNotifications(const QDBusConnection &bus, QObject *parent = nullptr);
    ~DesktopNotifications() override;

    bool isAvailable() const override;
    void show(const QString &title, const QString &text, int iconKind, int timeoutMs) override;
    void showInCategory(const QString &category, const QString &title, const QString &text, int iconKind,
                        int timeoutMs, const QList<BalloonAction> &actions) override;
    void close() override;

    // The desktop file the notifications belong to; also the application's desktop file name.
    static QString desktopEntry() { return QStringLiteral("jp.zelvo.ZelvoPop"); }

    // The service's id of the balloon that is up; 0 when none is.
    uint currentId() const { return m_id; }
    // A call is on its way and later requests wait for its answer.
    bool isBusy() const { return m_busy; }

    static QString iconName(int iconKind);
    // Body text for a server that reads markup in it.
    static QString escapeMarkup(const QString &text);

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    struct Request {
        QString title, text;
        int iconKind, timeoutMs;
        QString category;
        QList<BalloonAction> actions;
    };
    void next();
    void askCapabilities();
    void sendNotify(const Request &request);
    void sendClose(uint id);
    void forgetServer();

    QDBusConnection m_bus;
    bool m_registered = false;
    bool m_activatable = false;
    bool m_broken = false; // a call failed; wait for the service to come back
    std::optional<QStringList> m_capabilities;
    uint m_id = 0;
    // The button keys of the balloon that is up, as sent to the service.
    QStringList m_actionKeys;
    bool m_busy = false;
    std::optional<Request> m_queued;
    bool m_closeQueued = false;
};
