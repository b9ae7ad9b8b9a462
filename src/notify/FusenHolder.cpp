#include "notify/FusenHolder.h"

#include "agent/TMainForm.h"
#include "notify/FusenUnit1.h"
#include "platform/DisplayPlatform.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QPointer>

#include <algorithm>
#include <cstdio>

namespace {

std::optional<bool> s_gathering;

// Lives as a child of the controller and takes the holder (a window without owner) with it.
class HolderKeeper : public QObject {
public:
    using QObject::QObject;
    ~HolderKeeper() override { delete holder.data(); }
    QPointer<TFusenHolder> holder;
};

} // namespace

bool TFusenHolder::Gathering()
{
    return s_gathering ? *s_gathering : WindowsPlacedByCompositor();
}

void TFusenHolder::SetGathering(std::optional<bool> on)
{
    s_gathering = on;
}

TFusenHolder &TFusenHolder::Of(TMainForm &controller)
{
    const QString name = QStringLiteral("FusenHolderKeeper");
    auto *keeper = dynamic_cast<HolderKeeper *>(controller.findChild<QObject *>(name, Qt::FindDirectChildrenOnly));
    if (!keeper) {
        keeper = new HolderKeeper(&controller);
        keeper->setObjectName(name);
    }
    if (!keeper->holder) keeper->holder = new TFusenHolder(controller);
    return *keeper->holder;
}

TFusenHolder::TFusenHolder(TMainForm &controller) : QWidget(nullptr), m_controller(controller)
{
    setObjectName(QStringLiteral("FusenHolder"));
    // Asked for all the same: a compositor that does allow it keeps the notes on top.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The gaps between the notes show what lies behind, as between separate notes.
    setAttribute(Qt::WA_TranslucentBackground);
}

TFusenHolder::~TFusenHolder()
{
    // The notes still here go with the holder; their leaving needs no arranging.
    m_closing = true;
    for (QObject *child : children())
        child->removeEventFilter(this);
}

void TFusenHolder::Adopt(QWidget *note)
{
    note->setParent(this, Qt::Widget);
    note->installEventFilter(this);
}

void TFusenHolder::Arrange()
{
    if (m_arranging || m_closing) return;
    m_arranging = true;
    QWidget *const notes[] = {m_controller.MailForm.data(), m_controller.SchedForm.data(),
                              m_controller.MsgForm.data(), m_controller.ApproForm.data()};
    int y = 0;
    int width = 0;
    for (QWidget *note : notes) {
        if (!note || note->parentWidget() != this || note->isHidden()) continue;
        note->move(Margin, y + Margin);
        y = note->y() + note->height();
        width = std::max(width, note->width());
    }
    if (y == 0) {
        hide();
    } else {
        resize(width + 2 * Margin, y + Margin);
        if (isHidden()) {
            setWindowTitle(m_controller.windowTitle());
            show();
            Notice();
        }
    }
    m_arranging = false;
}

bool TFusenHolder::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Resize:
        if (watched->parent() == this) Arrange();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TFusenHolder::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // A note destroyed by the controller leaves its place to the others.
    if (event->removed()) Arrange();
}

void TFusenHolder::closeEvent(QCloseEvent *event)
{
    // Closed by the desktop: the notes are hidden as by their own button, and their tray
    // icons bring them back.
    event->ignore();
    for (QObject *child : children())
        if (auto *note = qobject_cast<TFusenForm *>(child)) note->hide();
}

void TFusenHolder::Notice()
{
    if (m_told) return;
    m_told = true;
    const QString text = CompositorPlacementNotice();
    std::fprintf(stderr, "ZelvoPop: %s\n", qUtf8Printable(text));
    std::fflush(stderr);
    Notifier *notifier = m_controller.platform().notifier;
    if (notifier && notifier->isAvailable())
        notifier->show(m_controller.windowTitle(), text, bitInfo, 30000);
    else
        m_controller.ShowBalloon(m_controller.windowTitle(), text, bitInfo, 30);
}
