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
    // Lines shown under the hint in the icon's tip: what state the agent is in.
    void setStatusText(const QString &text);
    QString statusText() const { return m_status; }
    // How panels tell this icon from the agent's others: a fixed id and a title.
    void setIdentity(const QString &id, const QString &title);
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

    // While this list cycles, hosts with an attention state of their own show its picture
    // `pictureIndex` in that state instead of taking every frame.
    void setAttentionList(const TImageList *list, int pictureIndex);
    // Whether the host is being asked for its attention state now.
    bool attentionShown() const { return m_attention; }

    // The picture shown now, as list name and index.
    QString shownListName() const { return m_shownList; }
    int shownIndex() const { return m_shownIndex; }

    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void()> OnSecondaryClick;
    // The tray on the desktop came, went or changed kind.
    std::function<void()> OnHostChanged;
    // The still picture, the list or the cycling changed (not each frame of a cycle).
    std::function<void()> OnPictureChanged;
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
    void updateAttention();
    bool framesGoToHost() const;
    void pushToolTip();
    void pictureChanged();

    TrayBackend *m_backend;
    Notifier *m_notifier = nullptr;
    bool m_trayBalloonShown = false;
    // Hears the buttons of the balloon shown last.
    std::function<void(const QString &key)> m_balloonAction;
    std::unique_ptr<AgentTimer> m_cycleTimer;
    const TImageList *m_list = nullptr;
    int m_index = 0;
    QString m_hint;
    QString m_status;
    const TImageList *m_attentionList = nullptr;
    int m_attentionPicture = 0;
    bool m_attention = false;
    QMenu *m_menu = nullptr;
    bool m_enabled = true;
    QString m_shownList;
    int m_shownIndex = -1;
};
