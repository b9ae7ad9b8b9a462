/*
 * Puts the tray icon on a tray the desktop has, and decides again each time the watcher reports a
 * change, the poll timer fires or visibility changes: a StatusNotifierItem while a host is
 * registered, else an X11 tray icon, else none. decide() waits for the watcher's first answer, and
 * become() takes down the old kind before it builds the new one. Icon, tooltip and menu are stored
 * here and always passed to the StatusNotifier item, but to the X11 icon only while one exists, so
 * whichever kind is built next starts with the current values.
 */
#include "TrayHost.h"

#include "RealPlatform.h"
#include "SniTray.h"

#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
// An X11 tray has no bus name to watch; looking costs one round trip to the X server.
constexpr int kPollMs = 3000;
} // namespace

TrayHost::TrayHost(const QDBusConnection &bus, const QString &itemBusAddress, QObject *parent)
    : TrayBackend(parent), m_watch(new SniWatch(bus, this)), m_sni(new SniTrayBackend(itemBusAddress, this)),
      m_poll(new QTimer(this))
{
    // The default check; xembedAvailable is a public member and can be replaced.
    xembedAvailable = [] {
        return QGuiApplication::platformName() == QLatin1String("xcb") &&
               QSystemTrayIcon::isSystemTrayAvailable();
    };
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, &TrayHost::decide);
    connect(m_watch, &SniWatch::changed, this, &TrayHost::decide);
    // A new watcher does not know the items registered with the one before it, so the item
    // registers again.
    connect(m_watch, &SniWatch::ownerChanged, m_sni, &SniTrayBackend::registerWithWatcher);
    connect(m_sni, &SniTrayBackend::activated, this, [this] {
        // A panel reports no hover; the pointer is on the icon whenever it is activated.
        emit mouseEntered();
        emit clicked();
    });
    connect(m_sni, &SniTrayBackend::secondaryActivated, this, &TrayBackend::secondaryClicked);
    // The panel only asks for the menu; it is popped up here at the position the panel gives.
    connect(m_sni, &SniTrayBackend::contextMenuAsked, this, [this](int x, int y) {
        emit mouseEntered();
        emit contextMenuRequested();
        if (m_menu) m_menu->popup(QPoint(x, y));
    });
}

TrayHost::~TrayHost() = default;

bool TrayHost::isSettled() const
{
    return m_settled;
}

void TrayHost::decide()
{
    // Until the watcher's first answer it is not known whether a host exists, so nothing is chosen
    // yet.
    if (!m_watch->settled()) return;
    Kind want = Kind::None;
    if (m_visible) {
        if (m_watch->hostPresent())
            want = Kind::StatusNotifier;
        else if (xembedAvailable && xembedAvailable())
            want = Kind::XEmbed;
    }
    // firstLook makes the first decision emit hostChanged even when the kind stays None, so
    // listeners learn that the choice is settled.
    const bool firstLook = !m_settled;
    m_settled = true;
    // Trays come and go without a word on the bus: look again while none of ours shows.
    if (m_visible && want != Kind::StatusNotifier)
        m_poll->start();
    else
        m_poll->stop();
    if (want != m_kind)
        become(want);
    else if (firstLook)
        emit hostChanged();
}

void TrayHost::become(Kind kind)
{
    // The old kind is removed first, so the icon is never on two trays at once.
    if (m_kind == Kind::StatusNotifier) m_sni->detach();
    if (m_kind == Kind::XEmbed) m_xembed.reset();
    m_kind = kind;
    if (kind == Kind::StatusNotifier) {
        m_sni->attach();
        // If attach() leaves the item detached, the kind falls back to None, and hostChanged below
        // still reports that.
        if (!m_sni->isAttached()) m_kind = Kind::None;
    } else if (kind == Kind::XEmbed) {
        m_xembed = std::make_unique<QtTrayBackend>();
        QtTrayBackend *x = m_xembed.get();
        connect(x, &TrayBackend::clicked, this, &TrayBackend::clicked);
        connect(x, &TrayBackend::doubleClicked, this, &TrayBackend::doubleClicked);
        connect(x, &TrayBackend::secondaryClicked, this, &TrayBackend::secondaryClicked);
        connect(x, &TrayBackend::mouseEntered, this, &TrayBackend::mouseEntered);
        connect(x, &TrayBackend::contextMenuRequested, this, &TrayBackend::contextMenuRequested);
        connect(x, &TrayBackend::messageClicked, this, &TrayBackend::messageClicked);
        // The X11 icon is new, so it is given the values stored so far.
        x->setIcon(m_icon);
        x->setToolTip(m_tip);
        x->setContextMenu(m_menu);
        x->setVisible(true);
    }
    emit hostChanged();
}

void TrayHost::setIcon(const QIcon &icon)
{
    m_icon = icon;
    m_sni->setIcon(icon);
    if (m_xembed) m_xembed->setIcon(icon);
}

void TrayHost::setToolTip(const QString &tip)
{
    m_tip = tip;
    m_sni->setToolTip(tip);
    if (m_xembed) m_xembed->setToolTip(tip);
}

void TrayHost::setContextMenu(QMenu *menu)
{
    m_menu = menu;
    m_sni->setMenu(menu);
    if (m_xembed) m_xembed->setContextMenu(menu);
}

void TrayHost::setVisible(bool visible)
{
    // Calls with the current value do not run decide() again.
    if (visible == m_visible) return;
    m_visible = visible;
    decide();
}

bool TrayHost::supportsMessages() const
{
    // Only the X11 icon carries messages; under StatusNotifier or None this is false and the calls
    // below do nothing.
    return m_xembed && m_xembed->supportsMessages();
}

void TrayHost::showMessage(const QString &title, const QString &text, int iconKind, int timeoutMs)
{
    if (m_xembed) m_xembed->showMessage(title, text, iconKind, timeoutMs);
}

void TrayHost::hideMessage()
{
    if (m_xembed) m_xembed->hideMessage();
}

void TrayHost::setItemId(const QString &id)
{
    // Id, title and attention go only to the StatusNotifier item and are not passed to the X11
    // icon.
    m_sni->setId(id);
}
void TrayHost::setTitle(const QString &title)
{
    m_sni->setTitle(title);
}

void TrayHost::setAttention(bool on, const QIcon &picture)
{
    m_sni->setAttention(on, picture);
}
