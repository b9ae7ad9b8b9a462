// The agent's notification-area icon: image lists, cycling animation, hint, menu,
// mouse events and balloon tips, shown through a TrayBackend.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class AgentTimer;
class Clock;
class Notifier;
class QMenu;
class TrayBackend;
struct BalloonAction;

// A named list of equally sized pictures.
struct TImageList {
    QString name;
    QList<QIcon> icons;
    int count() const { return int(icons.size()); }
};

class TCoolTrayIcon : public QObject {
    Q_OBJECT
public:
    TCoolTrayIcon(TrayBackend *backend, Clock *clock, QObject *parent = nullptr);
    ~TCoolTrayIcon() override;

    // The list that cycling steps through.
    void setIconList(const TImageList *list);
    const TImageList *iconList() const { return m_list; }
    // Shows picture `index` of the current list.
    void setIconIndex(int index);
    int iconIndex() const { return m_index; }
    // Shows a picture of any list as the still icon; the current list stays.
    void setIconFrom(const TImageList &list, int index);

    void setCycleIcons(bool on);
    bool cycleIcons() const;
    void setCycleInterval(int ms);
    int cycleInterval() const;

    void setHint(const QString &hint);
    QString hint() const { return m_hint; }
    void setPopupMenu(QMenu *menu);
    QMenu *popupMenu() const { return m_menu; }

    // While disabled the icon ignores the mouse.
    void setEnabled(bool on) { m_enabled = on; }
    bool isEnabled() const { return m_enabled; }

    void setVisible(bool visible);

    // Balloons go to the desktop's notification service while it is there, else to the tray.
    // Setting the same service again changes nothing.
    void setNotifier(Notifier *notifier);
    Notifier *notifier() const { return m_notifier; }
    bool supportsBalloons() const;
    void showBalloonHint(const QString &title, const QString &text, int iconKind, int timeoutMs);
    // As above, filed under a desktop notification category, with buttons where the
    // notification service offers them; the key of a pressed one goes to onAction (while the
    // icon is enabled). The tray's own balloons show neither.
    void showBalloonHint(const QString &title, const QString &text, int iconKind, int timeoutMs,
                         const QString &category, const QList<BalloonAction> &actions,
                         std::function<void(const QString &key)> onAction);
    void hideBalloonHint();

    // The picture shown now, as list name and index.
    QString shownListName() const { return m_shownList; }
    int shownIndex() const { return m_shownIndex; }

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void()> OnMouseEnter;
    std::function<void()> OnBalloonHintClick;
    // A balloon the notification service refused while the tray cannot show one either.
    std::function<void(const QString &title, const QString &text, int iconKind, int timeoutMs)>
        OnBalloonUndelivered;

private:
    void show(const TImageList &list, int index);
    void cycleStep();
    void balloonClicked();
    void showTrayBalloon(const QString &title, const QString &text, int iconKind, int timeoutMs);

    TrayBackend *m_backend;
    Notifier *m_notifier = nullptr;
    bool m_trayBalloonShown = false;
    // Hears the buttons of the balloon shown last.
    std::function<void(const QString &key)> m_balloonAction;
    std::unique_ptr<AgentTimer> m_cycleTimer;
    const TImageList *m_list = nullptr;
    int m_index = 0;
    QString m_hint;
    QMenu *m_menu = nullptr;
    bool m_enabled = true;
    QString m_shownList;
    int m_shownIndex = -1;
};
