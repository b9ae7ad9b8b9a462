/*
 * Publishes the agent's tray icon and menu on D-Bus through the StatusNotifierItem and dbusmenu
 * interfaces. SniTrayBackend opens its own bus connection, exports an SniItemAdaptor and, with a
 * menu, a DBusMenuAdaptor, claims a service name and registers it with the watcher. The adaptors
 * read their values from the backend and the exporter when a host asks, and they relay change
 * signals. DBusMenuExporter gives each QAction an id, builds layouts and properties from the live
 * QMenu and turns host events into queued triggers. SniWatch follows the watcher's owner and
 * whether a host is registered.
 */
#include "SniTray.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QtEndian>

#include <functional>

#include <unistd.h>

namespace {
// The well-known name, path and interface of the StatusNotifierWatcher; the item registers its own
// service name there.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherIface = QStringLiteral("org.kde.StatusNotifierWatcher");
// The object paths of the item and its menu on the backend's own connection.
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
// A nested menu deeper than this is not walked: the host asks for it when it opens it.
constexpr int kMaxDepth = 8;
} // namespace

// Each operator pair writes and reads the same fields in the same order; that order is the wire
// structure, so a field added on one side must be added on the other.
QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &v)
{
    arg.beginStructure();
    arg << v.width << v.height << v.bytes;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &v)
{
    arg.beginStructure();
    arg >> v.width >> v.height >> v.bytes;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &v)
{
    arg.beginStructure();
    arg << v.iconName << v.pixmaps << v.title << v.description;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &v)
{
    arg.beginStructure();
    arg >> v.iconName >> v.pixmaps >> v.title >> v.description;
    arg.endStructure();
    return arg;
}
// A layout node is (id, properties, children), and each child is boxed in a variant as the
// recursive dbusmenu layout needs; the reader unboxes each child back into a node.
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuLayout &v)
{
    arg.beginStructure();
    arg << v.id << v.properties;
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout &child : v.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuLayout &v)
{
    arg.beginStructure();
    arg >> v.id >> v.properties;
    v.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        DBusMenuLayout item;
        // The variant holds a still-encoded structure, so it is taken as QDBusArgument and
        // streamed into the child, which recurses through this same operator.
        child.variant().value<QDBusArgument>() >> item;
        v.children.append(item);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItem &v)
{
    arg.beginStructure();
    arg << v.id << v.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItem &v)
{
    arg.beginStructure();
    arg >> v.id >> v.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemKeys &v)
{
    arg.beginStructure();
    arg << v.id << v.keys;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemKeys &v)
{
    arg.beginStructure();
    arg >> v.id >> v.keys;
    arg.endStructure();
    return arg;
}
QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &v)
{
    arg.beginStructure();
    arg << v.id << v.eventId << v.data << v.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &v)
{
    arg.beginStructure();
    arg >> v.id >> v.eventId >> v.data >> v.timestamp;
    arg.endStructure();
    return arg;
}

void RegisterSniTypes()
{
    // The function-local static runs the registrations once per process, however many backends are
    // made; every type the adaptors send or receive, lists included, must be registered before an
    // object is exported.
    static const bool done = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<QList<SniPixmap>>();
        qDBusRegisterMetaType<SniToolTip>();
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<QList<DBusMenuItem>>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        qDBusRegisterMetaType<QList<int>>();
        return true;
    }();
    Q_UNUSED(done);
}

SniPixmaps SniPixmapsOf(const QIcon &icon)
{
    SniPixmaps out;
    if (icon.isNull()) return out;
    // One image for each common panel size; a size the icon cannot render is skipped, so the list
    // can come out shorter.
    for (const int side : {16, 22, 32}) {
        const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) continue;
        SniPixmap p{image.width(), image.height(), QByteArray()};
        // Four bytes per pixel: a 16x16 image takes 1024 bytes. ARGB32 keeps each pixel as a
        // native uint 0xAARRGGBB, and qToBigEndian stores it as the bytes A, R, G, B in that order
        // on any host.
        p.bytes.resize(qsizetype(image.width()) * image.height() * 4);
        auto *dst = reinterpret_cast<quint32 *>(p.bytes.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *src = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *dst++ = qToBigEndian(src[x]);
        }
        out.append(p);
    }
    return out;
}

// Qt marks the mnemonic with '&' and dbusmenu with '_': '&x' becomes '_x', '&&' a plain '&', and a
// plain '_' is doubled. For example, "Save && _Quit" gives "Save & __Quit" and "&File" gives
// "_File".
QString DBusMenuLabel(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            } else {
                out += QLatin1Char('_');
            }
        } else if (c == QLatin1Char('_')) {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

DBusMenuExporter::DBusMenuExporter(QMenu *menu, QObject *parent)
    : QObject(parent), m_menu(menu), m_announce(new QTimer(this))
{
    // Many changes in one go (a presence switch renames and repaints an item) make one layout.
    m_announce->setSingleShot(true);
    m_announce->setInterval(0);
    // The revision is raised before the signal, so the next GetLayout answer carries the same
    // number; parent 0 is the root, so the host fetches again from the top.
    connect(m_announce, &QTimer::timeout, this, [this] { emit layoutUpdated(++m_revision, 0); });
    if (m_menu) watch(m_menu);
}

// Only menus that are still alive are left in m_watched, because the destroyed connection removes
// the others.
DBusMenuExporter::~DBusMenuExporter()
{
    for (QMenu *menu : std::as_const(m_watched))
        menu->removeEventFilter(this);
}

// The set keeps a second call from adding a second filter and a second destroyed connection.
void DBusMenuExporter::watch(QMenu *menu)
{
    if (m_watched.contains(menu)) return;
    m_watched.insert(menu);
    menu->installEventFilter(this);
    connect(menu, &QObject::destroyed, this, [this, menu] { m_watched.remove(menu); });
}

// Only added, changed or removed actions restart the announce timer; the event is passed on, so
// the menu still handles it.
bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
        m_announce->start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// Ids are handed out as layout walks reach actions and are never reused within this exporter; when
// an action is destroyed both maps forget it, so its old id then finds nothing.
int DBusMenuExporter::idOf(QAction *action)
{
    const auto it = m_ids.constFind(action);
    if (it != m_ids.constEnd()) return *it;
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    connect(action, &QObject::destroyed, this, [this, action, id] {
        m_ids.remove(action);
        m_actions.remove(id);
    });
    return id;
}

// Id 0 is the root menu; any other id reaches a submenu through its action, or nothing for a plain
// or deleted action.
QMenu *DBusMenuExporter::menuOf(int id) const
{
    if (id == 0) return m_menu;
    const QPointer<QAction> action = m_actions.value(id);
    return action ? action->menu<QMenu *>() : nullptr;
}

bool DBusMenuExporter::exists(int id) const
{
    return id == 0 ? !m_menu.isNull() : !m_actions.value(id).isNull();
}

// Builds all of the item's properties and then keeps only those in names; an empty list keeps them
// all, and an unknown id gives an empty map.
QVariantMap DBusMenuExporter::properties(int id, const QStringList &names)
{
    QVariantMap p;
    if (id == 0) {
        p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (QAction *a = m_actions.value(id)) {
        // Defaults (a standard, enabled, visible entry) are left out, as the protocol asks.
        if (a->isSeparator()) {
            p.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            p.insert(QStringLiteral("label"), DBusMenuLabel(a->text()));
            // Icons go out as the PNG bytes of a 16x16 pixmap.
            if (!a->icon().isNull()) {
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                a->icon().pixmap(16, 16).save(&buffer, "PNG");
                p.insert(QStringLiteral("icon-data"), png);
            }
            if (a->isCheckable()) {
                // A checkable action in an exclusive group shows as a radio item, any other as a
                // checkmark; the state is sent as 1 or 0.
                const bool radio = a->actionGroup() && a->actionGroup()->isExclusive();
                p.insert(QStringLiteral("toggle-type"),
                         radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
                p.insert(QStringLiteral("toggle-state"), a->isChecked() ? 1 : 0);
            }
            if (a->menu<QMenu *>()) p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        }
        // Qt counts a hidden entry as disabled too; the host needs only "hidden".
        if (a->isVisible() && !a->isEnabled()) p.insert(QStringLiteral("enabled"), false);
        if (!a->isVisible()) p.insert(QStringLiteral("visible"), false);
    }
    if (names.isEmpty()) return p;
    QVariantMap wanted;
    for (const QString &n : names)
        if (p.contains(n)) wanted.insert(n, p.value(n));
    return wanted;
}

DBusMenuLayout DBusMenuExporter::layout(int parentId, int depth, const QStringList &names)
{
    // depth -1 asks for everything; a menu nested in itself still ends at kMaxDepth.
    std::function<DBusMenuLayout(int, int, int)> walk = [&](int id, int left, int level) {
        DBusMenuLayout node;
        node.id = id;
        node.properties = properties(id, names);
        QMenu *menu = menuOf(id);
        // Each level passes on one less of the depth: with depth 1 from the root, the root's
        // actions are listed with 0 left, so their submenus are not opened. Every menu reached is
        // watched, so its later changes are announced.
        if (!menu || left == 0 || level >= kMaxDepth) return node;
        watch(menu);
        for (QAction *a : menu->actions())
            node.children.append(walk(idOf(a), left < 0 ? -1 : left - 1, level + 1));
        return node;
    };
    return walk(parentId, depth, 0);
}

bool DBusMenuExporter::event(int id, const QString &eventId)
{
    // An unknown id answers false, which EventGroup reports as an error; an unknown event name on
    // a known item is accepted and ignored.
    if (!exists(id)) return false;
    // Queued: the action may open a box, and the host waits for this call's answer.
    if (eventId == QLatin1String("clicked")) {
        // Only an enabled action without a submenu triggers, so a click on a submenu entry does
        // nothing.
        if (QAction *a = m_actions.value(id); a && a->isEnabled() && !a->menu<QMenu *>())
            QMetaObject::invokeMethod(a, &QAction::trigger, Qt::QueuedConnection);
    } else if (eventId == QLatin1String("opened")) {
        // If AboutToShow already opened the menu, an "opened" event does not emit aboutToShow a
        // second time.
        if (!m_open.contains(id)) aboutToShow(id);
    } else if (eventId == QLatin1String("closed")) {
        // Forgetting the open state lets the next opening emit aboutToShow again.
        m_open.remove(id);
        if (QMenu *menu = menuOf(id)) emit menu->aboutToHide();
    }
    return true;
}

bool DBusMenuExporter::aboutToShow(int id)
{
    QMenu *menu = menuOf(id);
    // No menu means failure, which AboutToShowGroup reports through idErrors.
    if (!menu) return false;
    m_open.insert(id);
    // What the agent does on opening its menu (silencing an alarm) runs as for Qt's own menu.
    emit menu->aboutToShow();
    return true;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Puts the exporter on the dbusmenu interface. Slots, signals and properties are exported by name,
// so their names and argument lists are the protocol and must stay as they are.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    DBusMenuAdaptor(QObject *object, DBusMenuExporter *exporter)
        : QDBusAbstractAdaptor(object), m_exporter(exporter)
    {
        connect(exporter, &DBusMenuExporter::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    }
    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayout &layout)
    {
        // The layout goes out as an output argument, and the return value is the revision of the
        // last LayoutUpdated.
        layout = m_exporter->layout(parentId, recursionDepth, propertyNames);
        return m_exporter->revision();
    }
    QList<DBusMenuItem> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
    {
        QList<DBusMenuItem> out;
        // Removed or unknown ids are left out of the answer.
        for (const int id : ids)
            if (m_exporter->exists(id)) out.append({id, m_exporter->properties(id, propertyNames)});
        return out;
    }
    QDBusVariant GetProperty(int id, const QString &name)
    {
        return QDBusVariant(m_exporter->properties(id, {name}).value(name));
    }
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp)
    {
        Q_UNUSED(data);
        Q_UNUSED(timestamp);
        m_exporter->event(id, eventId);
    }
    QList<int> EventGroup(const QList<DBusMenuEvent> &events)
    {
        QList<int> errors;
        // Every event is applied in order, and the answer lists the ids that did not exist.
        for (const DBusMenuEvent &e : events)
            if (!m_exporter->event(e.id, e.eventId)) errors.append(e.id);
        return errors;
    }
    bool AboutToShow(int id)
    {
        m_exporter->aboutToShow(id);
        return false; // the layout is announced by LayoutUpdated whenever it changes
    }
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
    {
        // The answer is always an empty list of ids needing an update; an id without a menu goes
        // into idErrors.
        for (const int id : ids)
            if (!m_exporter->aboutToShow(id)) idErrors.append(id);
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const QList<DBusMenuItem> &updatedProps,
                                const QList<DBusMenuItemKeys> &removedProps);
    // The exporter's layoutUpdated is relayed here, and it is how the host learns of every change,
    // property changes included.
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter *m_exporter;
};

// Presents the backend as a StatusNotifierItem. Each property reads the backend's current value
// when the host asks, and the backend's change signals are relayed as the New* signals, after
// which hosts read again.
class SniItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(QList<SniPixmap> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(QList<SniPixmap> OverlayIconPixmap READ none)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(QList<SniPixmap> AttentionIconPixmap READ attentionPixmap)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    SniItemAdaptor(QObject *object, SniTrayBackend *item) : QDBusAbstractAdaptor(object), m_item(item)
    {
        connect(item, &SniTrayBackend::newTitle, this, &SniItemAdaptor::NewTitle);
        connect(item, &SniTrayBackend::newIcon, this, &SniItemAdaptor::NewIcon);
        connect(item, &SniTrayBackend::newAttentionIcon, this, &SniItemAdaptor::NewAttentionIcon);
        connect(item, &SniTrayBackend::newToolTip, this, &SniItemAdaptor::NewToolTip);
        connect(item, &SniTrayBackend::newStatus, this, &SniItemAdaptor::NewStatus);
    }
    QString category() const { return QStringLiteral("Communications"); }
    QString id() const { return m_item->id(); }
    QString title() const { return m_item->title(); }
    QString status() const { return m_item->status(); }
    int windowId() const { return 0; }
    // The names stay empty, so hosts draw the icons from the pixmap properties; the overlay is
    // never set.
    QString empty() const { return {}; }
    QList<SniPixmap> iconPixmap() const { return m_item->iconPixmap(); }
    QList<SniPixmap> none() const { return {}; }
    QList<SniPixmap> attentionPixmap() const { return m_item->attentionPixmap(); }
    SniToolTip toolTip() const { return m_item->toolTip(); }
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const
    {
        // Without a menu the path points at no exported object.
        return QDBusObjectPath(m_item->menu() ? kMenuPath : QStringLiteral("/NO_DBUSMENU"));
    }

public slots:
    // Queued like the menu's events: the host waits for the answer, the handler may open a box.
    void Activate(int, int)
    {
        QMetaObject::invokeMethod(m_item, &SniTrayBackend::activated, Qt::QueuedConnection);
    }
    void SecondaryActivate(int, int)
    {
        QMetaObject::invokeMethod(m_item, &SniTrayBackend::secondaryActivated, Qt::QueuedConnection);
    }
    void ContextMenu(int x, int y)
    {
        // The item is the call's context: a queued call to a deleted item is dropped.
        QMetaObject::invokeMethod(
            m_item, [item = m_item, x, y] { emit item->contextMenuAsked(x, y); }, Qt::QueuedConnection);
    }
    // Scrolling and activation tokens are accepted and ignored.
    void Scroll(int, const QString &) {}
    void ProvideXdgActivationToken(const QString &) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    SniTrayBackend *m_item;
};

} // namespace

// ---------------------------------------------------------------------------------------------

SniWatch::SniWatch(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    // Follows the watcher's name as it changes owner and follows its host signals, then looks up
    // the present state right away.
    auto *watcher =
        new QDBusServiceWatcher(kWatcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &SniWatch::onOwnerChanged);
    // Both host signals lead to the same new query.
    for (const char *name : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        m_bus.connect(kWatcherService, kWatcherPath, kWatcherIface, QLatin1String(name), this,
                      SLOT(onHostsChanged()));
    lookUp();
}

void SniWatch::lookUp()
{
    // With no bus there is nothing to wait for: the state is settled with no host, and changed()
    // is not emitted.
    if (!m_bus.isConnected()) {
        m_settled = true;
        return;
    }
    // The bus daemon answers this itself, at once: with no watcher the X11 tray can be taken
    // before the start-up's first call, instead of after it.
    const QDBusConnectionInterface *daemon = m_bus.interface();
    // A failed lookup or an empty owner counts as no watcher.
    const QDBusReply<QString> owner = daemon ? daemon->serviceOwner(kWatcherService) : QDBusReply<QString>();
    if (!owner.isValid() || owner.value().isEmpty()) {
        noWatcher();
        return;
    }
    m_owner = owner.value();
    askHost();
}

void SniWatch::askHost()
{
    // Each query takes a new generation; a reply whose generation is stale, because a newer query
    // or noWatcher() came since, is dropped.
    const quint64 generation = ++m_generation;
    QDBusMessage msg = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    msg << kWatcherIface << QStringLiteral("IsStatusNotifierHostRegistered");
    // The call is asynchronous with a 5-second timeout; until it answers, m_host and m_settled
    // keep their old values.
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(msg, 5000), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, call, generation] {
        call->deleteLater();
        if (generation != m_generation) return;
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // A watcher that cannot say is taken to have its panel: watchers come with one.
        m_host = !m_owner.isEmpty() && (reply.isError() || reply.value().variant().toBool());
        m_settled = true;
        emit changed();
    });
}

void SniWatch::onOwnerChanged(const QString &, const QString &, const QString &newOwner)
{
    // An empty new owner means the watcher left the bus.
    if (newOwner.isEmpty()) {
        noWatcher();
        return;
    }
    m_owner = newOwner;
    // ownerChanged() comes before the host query, because a new owner is a new watcher that knows
    // no items yet.
    emit ownerChanged();
    askHost();
}

void SniWatch::noWatcher()
{
    // Raising the generation drops any reply still pending from the lost watcher.
    ++m_generation;
    m_owner.clear();
    m_host = false;
    m_settled = true;
    emit changed();
}

void SniWatch::onHostsChanged()
{
    // With no known watcher there is nothing to ask.
    if (!m_owner.isEmpty()) askHost();
}

// ---------------------------------------------------------------------------------------------

SniTrayBackend::SniTrayBackend(const QString &busAddress, QObject *parent)
    : QObject(parent), m_address(busAddress)
{
    RegisterSniTypes();
    // A static counter gives each backend in the process its own connection name and service name;
    // the second backend of process 4321 takes org.kde.StatusNotifierItem-4321-2.
    static int count = 0;
    ++count;
    m_connectionName = QStringLiteral("zelvo-sni-%1").arg(count);
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(count);
}

SniTrayBackend::~SniTrayBackend()
{
    detach();
}

void SniTrayBackend::attach()
{
    if (m_attached) return;
    // Each backend opens a private connection under its own name, to the session bus or to the
    // given address, so detach() can close it together with everything on it.
    QDBusConnection bus = m_address.isEmpty()
                              ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
                              : QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus.isConnected()) {
        // The failed connection is removed by name, so a later attach() opens a fresh one.
        QDBusConnection::disconnectFromBus(m_connectionName);
        return;
    }
    // The exported objects are plain children that carry the adaptors; the item adaptor reads
    // everything from this backend.
    m_itemObject = new QObject(this);
    new SniItemAdaptor(m_itemObject, this);
    bus.registerObject(kItemPath, m_itemObject, QDBusConnection::ExportAdaptors);
    if (m_menu) {
        m_menuObject = new QObject(this);
        // The menu object is exported only while a menu is set, and setMenu() keeps m_exporter set
        // with it.
        new DBusMenuAdaptor(m_menuObject, m_exporter);
        bus.registerObject(kMenuPath, m_menuObject, QDBusConnection::ExportAdaptors);
    }
    // The service name is claimed after the objects are exported, so a host that sees the name
    // finds them.
    bus.registerService(m_service);
    m_attached = true;
    registerWithWatcher();
}

void SniTrayBackend::detach()
{
    if (!m_attached) return;
    // The flag drops first, so setters called from now on stop emitting change signals.
    m_attached = false;
    // Closing the connection takes its names off the bus; the panel drops the item for it.
    QDBusConnection::disconnectFromBus(m_connectionName);
    // Deleting the objects also deletes their adaptors, which are their children.
    delete m_itemObject;
    m_itemObject = nullptr;
    delete m_menuObject;
    m_menuObject = nullptr;
}

void SniTrayBackend::registerWithWatcher()
{
    if (!m_attached) return;
    QDBusMessage msg = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherIface,
                                                      QStringLiteral("RegisterStatusNotifierItem"));
    msg << m_service;
    // The reply is not awaited, so a missing watcher goes unnoticed here.
    QDBusConnection(m_connectionName).asyncCall(msg, 5000);
}

void SniTrayBackend::setId(const QString &id)
{
    // The item adaptor has no change signal for Id, so a new id is published by exporting the item
    // again on a fresh connection.
    if (id == m_id) return;
    m_id = id;
    if (m_attached) {
        detach();
        attach();
    }
}

void SniTrayBackend::setTitle(const QString &title)
{
    if (title == m_title) return;
    m_title = title;
    if (m_attached) emit newTitle();
}

void SniTrayBackend::setIcon(const QIcon &icon)
{
    // Icons are compared by cacheKey; the cached pixmaps are dropped and built again on the next
    // read.
    if (icon.cacheKey() == m_iconKey) return;
    m_iconKey = icon.cacheKey();
    m_icon = icon;
    m_iconPixmaps.reset();
    if (m_attached) emit newIcon();
}

void SniTrayBackend::setToolTip(const QString &tip)
{
    // The first line becomes the title and the rest the body: "Tray\nA<b>\nB" gives the title
    // "Tray" and the body "A&lt;b&gt;<br/>B".
    const qsizetype nl = tip.indexOf(QLatin1Char('\n'));
    const QString title = nl < 0 ? tip : tip.left(nl);
    // Panels take the body as markup: the portal's texts in it are escaped.
    const QString body =
        nl < 0 ? QString()
               : tip.mid(nl + 1).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    if (title == m_tipTitle && body == m_tipBody) return;
    m_tipTitle = title;
    m_tipBody = body;
    if (m_attached) emit newToolTip();
}

void SniTrayBackend::setAttention(bool on, const QIcon &picture)
{
    // A new picture is taken only while on is true, so turning attention off keeps the last
    // picture; the status is signalled only when on differs from before.
    if (on && picture.cacheKey() != m_attentionKey) {
        m_attentionKey = picture.cacheKey();
        m_attentionIcon = picture;
        m_attentionPixmaps.reset();
        if (m_attached) emit newAttentionIcon();
    }
    if (on == m_attention) return;
    m_attention = on;
    if (m_attached) emit newStatus(status());
}

void SniTrayBackend::setMenu(QMenu *menu)
{
    if (menu == m_menu) return;
    m_menu = menu;
    // The old exporter goes and a new one serves the new menu, so item ids are handed out anew.
    delete m_exporter;
    m_exporter = menu ? new DBusMenuExporter(menu, this) : nullptr;
    if (m_attached) {
        // The menu object is part of the exported tree: export it anew.
        detach();
        attach();
    }
}

SniPixmaps SniTrayBackend::iconPixmap() const
{
    // Built on the first read after each setIcon() and kept until the next one.
    if (!m_iconPixmaps) m_iconPixmaps = SniPixmapsOf(m_icon);
    return *m_iconPixmaps;
}

SniPixmaps SniTrayBackend::attentionPixmap() const
{
    if (!m_attentionPixmaps) m_attentionPixmaps = SniPixmapsOf(m_attentionIcon);
    return *m_attentionPixmaps;
}

QString SniTrayBackend::status() const
{
    return m_attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
}

SniToolTip SniTrayBackend::toolTip() const
{
    // The tooltip carries no icon, only the title and the markup body.
    return {QString(), {}, m_tipTitle, m_tipBody};
}

#include "SniTray.moc"
