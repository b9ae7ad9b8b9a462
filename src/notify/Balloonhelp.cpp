/*
 * A frameless, always-on-top, pale-yellow tip window holding an icon, a bold title and a text
 * line. ShowBalloon fills these, picks the icon from the kind, sizes the window and puts it in the
 * bottom-right corner of the primary screen's free area. It then shows the window and starts a
 * single-shot timer that hides it. title() and text() read back what was last shown.
 */
#include "Balloonhelp.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

TBalloonHelp::TBalloonHelp(QWidget *owner)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_icon(new QLabel(this)), m_title(new QLabel(this)), m_text(new QLabel(this)), m_timer(new QTimer(this))
{
    // The window is made without a parent, so it is a top-level window of its own whatever owner
    // is passed.
    Q_UNUSED(owner);
    setObjectName(QStringLiteral("BalloonWindow"));
    setStyleSheet(QStringLiteral("TBalloonHelp { background: #ffffe1; border: 1px solid #767676; }"));
    // Without this attribute a plain QWidget subclass does not paint the style sheet's background
    // and border.
    setAttribute(Qt::WA_StyledBackground);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    auto *head = new QHBoxLayout;
    head->addWidget(m_icon);
    head->addWidget(m_title, 1);
    auto *box = new QVBoxLayout(this);
    box->addLayout(head);
    box->addWidget(m_text);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::hide);
}

void TBalloonHelp::ShowBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds)
{
    m_iconKind = IconKind;
    m_timeout = TimeoutSeconds;
    m_title->setText(Title);
    m_text->setText(Text);
    QStyle::StandardPixmap sp = QStyle::SP_MessageBoxInformation;
    // Kind 2 gives a warning icon and 3 a critical one; any other kind gives the information icon.
    // Kind 0 sets that icon but hides the label.
    if (IconKind == 2)
        sp = QStyle::SP_MessageBoxWarning;
    else if (IconKind == 3)
        sp = QStyle::SP_MessageBoxCritical;
    m_icon->setVisible(IconKind != 0);
    m_icon->setPixmap(style()->standardIcon(sp).pixmap(16, 16));
    // The size must be final before the move, since the position is computed from width() and
    // height(), keeping an 8-pixel gap from the free area's corner.
    adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.right() - width() - 8, area.bottom() - height() - 8);
    }
    show();
    // Each call restarts the countdown, so a new balloon gets its full time. A timeout of 0 fires
    // as soon as the event loop runs, hiding the balloon almost at once.
    m_timer->start(TimeoutSeconds * 1000);
}

QString TBalloonHelp::title() const { return m_title->text(); }
QString TBalloonHelp::text() const { return m_text->text(); }
