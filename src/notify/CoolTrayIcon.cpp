/*
 * Drives the tray icon through a TrayBackend. It keeps the current image list and index, steps
 * through the frames on a timer, and builds the tooltip from the hint and status. It sends
 * balloons to a desktop Notifier when one is available, and to the backend's own messages
 * otherwise. Backend signals become the On… callbacks, gated by m_enabled. When the cycling list
 * is the attention list and the host shows an attention state, frames are tracked here but not
 * sent. OnPictureChanged fires when the still picture, the list or the cycling changes, never for
 * a single cycle frame.
 */
#include "CoolTrayIcon.h"

#include "platform/Seams.h"

TCoolTrayIcon::TCoolTrayIcon(TrayBackend *backend, Clock *clock, QObject *parent)
    : QObject(parent), m_backend(backend), m_cycleTimer(clock->createTimer())
{
    // Frames advance every 200 ms until setCycleInterval sets another interval.
    m_cycleTimer->setInterval(200);
    m_cycleTimer->onTimer = [this] { cycleStep(); };
    // Mouse callbacks run only while the icon is enabled and the callback is set.
    auto guarded = [this](const std::function<void()> &handler) {
        if (m_enabled && handler)
            handler();
    };
    connect(backend, &TrayBackend::clicked, this, [this, guarded] { guarded(OnClick); });
    connect(backend, &TrayBackend::doubleClicked, this, [this, guarded] { guarded(OnDblClick); });
    connect(backend, &TrayBackend::secondaryClicked, this, [this, guarded] { guarded(OnSecondaryClick); });
    // Resends the shown picture only if it still belongs to the current list at an index in range;
    // a stale name or index sends nothing.
    connect(backend, &TrayBackend::hostChanged, this, [this] {
        // A tray of another kind may want frames where the last one took the attention state.
        updateAttention();
        if (framesGoToHost() && m_list && m_shownList == m_list->name && m_shownIndex >= 0 &&
            m_shownIndex < m_list->count())
            m_backend->setIcon(m_list->icons.at(m_shownIndex));
        if (OnHostChanged) OnHostChanged();
    });
    connect(backend, &TrayBackend::mouseEntered, this, [this, guarded] { guarded(OnMouseEnter); });
    connect(backend, &TrayBackend::messageClicked, this, &TCoolTrayIcon::balloonClicked);
}

TCoolTrayIcon::~TCoolTrayIcon() = default;

void TCoolTrayIcon::setIconList(const TImageList *list)
{
    const bool changed = list != m_list;
    m_list = list;
    // An index past the new list's end resets to 0, so index 5 on a three-picture list becomes 0.
    // A null list leaves the index as it was.
    if (m_list && m_index >= m_list->count())
        m_index = 0;
    updateAttention();
    // Setting the same list again only rechecks the attention state and reports no change.
    if (changed) pictureChanged();
}

void TCoolTrayIcon::setIconIndex(int index)
{
    m_index = index;
    // An out-of-range index is still stored and cycling resumes from it: index 7 on three pictures
    // steps to (7+1)%3 = 2.
    if (m_list && index >= 0 && index < m_list->count())
        show(*m_list, index);
}

void TCoolTrayIcon::setIconFrom(const TImageList &list, int index)
{
    if (index >= 0 && index < list.count())
        show(list, index);
}

void TCoolTrayIcon::setCycleIcons(bool on)
{
    // The change is measured against the timer's state before it is switched.
    const bool changed = on != m_cycleTimer->isEnabled();
    m_cycleTimer->setEnabled(on);
    updateAttention();
    if (changed) pictureChanged();
}

void TCoolTrayIcon::setAttentionList(const TImageList *list, int pictureIndex)
{
    m_attentionList = list;
    m_attentionPicture = pictureIndex;
    updateAttention();
}

void TCoolTrayIcon::updateAttention()
{
    // Attention needs all of these: an attention list, that list being the current one, cycling
    // on, and a picture index inside it. The backend hears only when the result flips.
    const bool on = m_attentionList && m_list == m_attentionList && cycleIcons() &&
                    m_attentionPicture >= 0 && m_attentionPicture < m_attentionList->count();
    if (on == m_attention) return;
    m_attention = on;
    m_backend->setAttention(on, on ? m_attentionList->icons.at(m_attentionPicture) : QIcon());
}

// Frames go to the host unless attention is requested and the backend actually shows such a state.
bool TCoolTrayIcon::framesGoToHost() const { return !(m_attention && m_backend->showsAttention()); }
bool TCoolTrayIcon::cycleIcons() const { return m_cycleTimer->isEnabled(); }
void TCoolTrayIcon::setCycleInterval(int ms) { m_cycleTimer->setInterval(ms); }
int TCoolTrayIcon::cycleInterval() const { return m_cycleTimer->interval(); }

void TCoolTrayIcon::setHint(const QString &hint)
{
    m_hint = hint;
    pushToolTip();
}

void TCoolTrayIcon::setStatusText(const QString &text)
{
    // An unchanged status skips the backend call, whereas setHint always pushes.
    if (text == m_status) return;
    m_status = text;
    pushToolTip();
}

void TCoolTrayIcon::pushToolTip()
{
    // The tip is the hint alone, or "hint\nstatus": hint "Agent" with status "Idle" gives two
    // lines.
    m_backend->setToolTip(m_status.isEmpty() ? m_hint : m_hint + QLatin1Char('\n') + m_status);
}

void TCoolTrayIcon::pictureChanged()
{
    if (OnPictureChanged) OnPictureChanged();
}

void TCoolTrayIcon::setIdentity(const QString &id, const QString &title)
{
    m_backend->setItemId(id);
    m_backend->setTitle(title);
}

void TCoolTrayIcon::setPopupMenu(QMenu *menu)
{
    m_menu = menu;
    m_backend->setContextMenu(menu);
}

void TCoolTrayIcon::setVisible(bool visible) { m_backend->setVisible(visible); }

void TCoolTrayIcon::setNotifier(Notifier *notifier)
{
    // Returning early here prevents a second set of connections from making each signal fire
    // twice.
    if (notifier == m_notifier)
        return;
    // Drops every connection from the old notifier to this object, so its later signals reach
    // nothing here.
    if (m_notifier)
        m_notifier->disconnect(this);
    m_notifier = notifier;
    if (!m_notifier)
        return;
    connect(m_notifier, &Notifier::clicked, this, &TCoolTrayIcon::balloonClicked);
    connect(m_notifier, &Notifier::actionInvoked, this, [this](const QString &key) {
        if (m_enabled && m_balloonAction)
            m_balloonAction(key);
    });
    // A service that vanished under a balloon: the tray shows it instead, if it can.
    connect(m_notifier, &Notifier::undelivered, this,
            [this](const QString &title, const QString &text, int iconKind, int timeoutMs) {
                // The tray takes the balloon when it can; otherwise the callback gets it, and with
                // neither the balloon is dropped.
                if (m_backend->supportsMessages())
                    showTrayBalloon(title, text, iconKind, timeoutMs);
                else if (OnBalloonUndelivered)
                    OnBalloonUndelivered(title, text, iconKind, timeoutMs);
            });
}

bool TCoolTrayIcon::supportsBalloons() const
{
    return (m_notifier && m_notifier->isAvailable()) || m_backend->supportsMessages();
}

void TCoolTrayIcon::showBalloonHint(const QString &title, const QString &text, int iconKind, int timeoutMs)
{
    showBalloonHint(title, text, iconKind, timeoutMs, QString(), {}, nullptr);
}

void TCoolTrayIcon::showBalloonHint(const QString &title, const QString &text, int iconKind, int timeoutMs,
                                    const QString &category, const QList<BalloonAction> &actions,
                                    std::function<void(const QString &key)> onAction)
{
    // Only the latest handler is kept. A button key from an earlier balloon reaches this handler,
    // or nothing when onAction is empty, as it is in the short overload.
    m_balloonAction = std::move(onAction);
    // Never both: the tray would hand its copy to the same service, where nothing can
    // withdraw it.
    if (m_notifier && m_notifier->isAvailable())
        m_notifier->showInCategory(category, title, text, iconKind, timeoutMs, actions);
    else
        showTrayBalloon(title, text, iconKind, timeoutMs);
}

void TCoolTrayIcon::hideBalloonHint()
{
    // Availability is read before close(). The tray message is hidden when there is no service, or
    // when a tray balloon was shown, for example by the undelivered fallback.
    const bool service = m_notifier && m_notifier->isAvailable();
    if (m_notifier)
        m_notifier->close();
    if (!service || m_trayBalloonShown) {
        m_backend->hideMessage();
        m_trayBalloonShown = false;
    }
}

void TCoolTrayIcon::showTrayBalloon(const QString &title, const QString &text, int iconKind, int timeoutMs)
{
    // The flag lets hideBalloonHint clear a tray balloon even while a service is available.
    m_trayBalloonShown = true;
    m_backend->showMessage(title, text, iconKind, timeoutMs);
}

void TCoolTrayIcon::balloonClicked()
{
    if (m_enabled && OnBalloonHintClick)
        OnBalloonHintClick();
}

void TCoolTrayIcon::show(const TImageList &list, int index)
{
    // Lists are compared by name, so two lists sharing a name count as the same. Changes are not
    // reported while cycling runs.
    const bool changed = list.name != m_shownList || index != m_shownIndex;
    m_shownList = list.name;
    m_shownIndex = index;
    // Callers check the index against the list first, because at() does not accept an out-of-range
    // index.
    m_backend->setIcon(list.icons.at(index));
    if (changed && !cycleIcons()) pictureChanged();
}

void TCoolTrayIcon::cycleStep()
{
    // An empty list stops here, before the modulo below would divide by zero.
    if (!m_list || m_list->count() == 0)
        return;
    m_index = (m_index + 1) % m_list->count();
    // A host with an attention state animates it itself: the frames stay here, where the
    // state model can still be read, and nothing crosses the bus for them.
    if (!framesGoToHost()) {
        // The frame is still recorded so shownListName, shownIndex and a later host change see the
        // current position.
        m_shownList = m_list->name;
        m_shownIndex = m_index;
        return;
    }
    show(*m_list, m_index);
}
