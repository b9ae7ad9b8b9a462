// The agent's tray icon on whatever tray the desktop has: a StatusNotifierItem while a panel
// hosts those, else the X11 system tray, else nothing until one of them turns up.
#pragma once

#include "Seams.h"

#include <QDBusConnection>
#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>

class QTimer;
class QtTrayBackend;
class SniTrayBackend;
class SniWatch;

class TrayHost : public TrayBackend {
    Q_OBJECT
public:
    enum class Kind { None, StatusNotifier, XEmbed };

    // bus: where the StatusNotifierWatcher is watched; itemBusAddress: the bus the item goes
    // on (empty: the session bus).
    TrayHost(const QDBusConnection &bus, const QString &itemBusAddress, QObject *parent = nullptr);
    ~TrayHost() override;

    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &tip) override;
    void setContextMenu(QMenu *menu) override;
    void setVisible(bool visible) override;
    bool supportsMessages() const override;
    void showMessage(const QString &title, const QString &text, int iconKind, int timeoutMs) override;
    void hideMessage() override;
    void setItemId(const QString &id) override;
    void setTitle(const QString &title) override;
    void setAttention(bool on, const QIcon &picture) override;
    bool showsAttention() const override { return m_kind == Kind::StatusNotifier; }
    bool isShown() const override { return m_kind != Kind::None; }
    bool isSettled() const override;

    Kind kind() const { return m_kind; }
    // Whether an X11 system tray is there now. Asked only while no StatusNotifier host is:
    // Qt picks its own StatusNotifier path for good at its first look, and must never take it.
    std::function<bool()> xembedAvailable;

private:
    void decide();
    void become(Kind kind);

    SniWatch *m_watch;
    SniTrayBackend *m_sni;
    std::unique_ptr<QtTrayBackend> m_xembed;
    QTimer *m_poll;
    Kind m_kind = Kind::None;
    bool m_settled = false;
    bool m_visible = false;
    QIcon m_icon;
    QString m_tip;
    QPointer<QMenu> m_menu;
};
