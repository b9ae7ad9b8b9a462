// The notification-area icon as a StatusNotifierItem on the session bus (KDE Plasma, GNOME's
// AppIndicator extension, most Wayland panels), with its menu exported as com.canonical.dbusmenu.
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

#include <optional>

class QAction;
class QTimer;

// One picture of an icon: ARGB32, bytes in network order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString description;
};
// (ia{sv}av): a menu entry with its children, each child wrapped in a variant.
struct DBusMenuLayout {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayout> children;
};
// (ia{sv})
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
// (ias)
struct DBusMenuItemKeys {
    int id = 0;
    QStringList keys;
};
// (isvu)
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(DBusMenuLayout)
Q_DECLARE_METATYPE(DBusMenuItem)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &v);
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &v);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuLayout &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuLayout &v);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItem &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItem &v);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemKeys &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemKeys &v);
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &v);
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &v);

// Registers the types above with QtDBus; safe to call more than once.
void RegisterSniTypes();

// The pictures of an icon as a StatusNotifierItem carries them (16, 22 and 32 pixels).
SniPixmaps SniPixmapsOf(const QIcon &icon);
// A menu label with its "&" mnemonic as dbusmenu writes it ("_"; "&&" is a plain "&").
QString DBusMenuLabel(const QString &text);

// A QMenu and its submenus as com.canonical.dbusmenu. Entries keep their ids while they live;
// any change of the menu is announced as a new layout revision.
class DBusMenuExporter : public QObject {
    Q_OBJECT
public:
    explicit DBusMenuExporter(QMenu *menu, QObject *parent = nullptr);
    ~DBusMenuExporter() override;

    uint revision() const { return m_revision; }
    DBusMenuLayout layout(int parentId, int depth, const QStringList &names);
    QVariantMap properties(int id, const QStringList &names);
    // False when no entry has the id.
    bool event(int id, const QString &eventId);
    bool aboutToShow(int id);
    bool exists(int id) const;

signals:
    void layoutUpdated(uint revision, int parentId);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int idOf(QAction *action);
    QMenu *menuOf(int id) const;
    void watch(QMenu *menu);

    QPointer<QMenu> m_menu;
    QHash<QAction *, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    QSet<QMenu *> m_watched;
    QSet<int> m_open; // menus the host said it shows
    int m_nextId = 1;
    uint m_revision = 1;
    QTimer *m_announce;
};

// Watches org.kde.StatusNotifierWatcher: whether it is there, whether a host (a panel that
// shows items) has registered with it, and when its owner changes.
class SniWatch : public QObject {
    Q_OBJECT
public:
    explicit SniWatch(const QDBusConnection &bus, QObject *parent = nullptr);
    bool watcherPresent() const { return !m_owner.isEmpty(); }
    bool hostPresent() const { return m_host; }
    bool settled() const { return m_settled; }

signals:
    void changed();
    // A new watcher took the name: items register with it again.
    void ownerChanged();

private slots:
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void onHostsChanged();

private:
    void lookUp();
    void askHost();
    // Pending answers are dropped: they were about a watcher that is gone.
    void noWatcher();

    QDBusConnection m_bus;
    QString m_owner;
    bool m_host = false;
    bool m_settled = false;
    quint64 m_generation = 0; // answers to an older question are dropped
};

// One StatusNotifierItem. It lives on a bus connection of its own, opened on attach() and
// closed on detach(), so that a panel drops the item the moment it is hidden.
class SniTrayBackend : public QObject {
    Q_OBJECT
public:
    // busAddress: empty for the session bus.
    explicit SniTrayBackend(const QString &busAddress, QObject *parent = nullptr);
    ~SniTrayBackend() override;

    void attach();
    void detach();
    bool isAttached() const { return m_attached; }
    // Asks the watcher to list the item (again).
    void registerWithWatcher();

    // A panel takes the id as fixed: a new one makes a new item.
    void setId(const QString &id);
    void setTitle(const QString &title);
    void setIcon(const QIcon &icon);
    void setToolTip(const QString &tip);
    void setAttention(bool on, const QIcon &picture);
    void setMenu(QMenu *menu);

    // Read by the exported object.
    QString id() const { return m_id; }
    QString title() const { return m_title; }
    QString status() const;
    // Drawn when a panel first asks: an agent in an X11 tray never needs them.
    SniPixmaps iconPixmap() const;
    SniPixmaps attentionPixmap() const;
    SniToolTip toolTip() const;
    QMenu *menu() const { return m_menu; }

signals:
    void activated();
    void secondaryActivated();
    void contextMenuAsked(int x, int y);
    // Sent to the bus.
    void newTitle();
    void newIcon();
    void newAttentionIcon();
    void newToolTip();
    void newStatus(const QString &status);

private:
    QString m_address;
    QString m_connectionName;
    QString m_service;
    bool m_attached = false;
    QString m_id = QStringLiteral("ZelvoPop");
    QString m_title = QStringLiteral("ZelvoPop");
    QString m_tipTitle, m_tipBody;
    QIcon m_icon, m_attentionIcon;
    mutable std::optional<SniPixmaps> m_iconPixmaps, m_attentionPixmaps;
    qint64 m_iconKey = 0, m_attentionKey = 0;
    bool m_attention = false;
    QPointer<QMenu> m_menu;
    DBusMenuExporter *m_exporter = nullptr;
    QObject *m_itemObject = nullptr;
    QObject *m_menuObject = nullptr;
};
