/*
 * Shows a one-off balloon tip. ShowTip fills the labels, picks the icon, sizes the window with
 * HelpFormSize and places it with HelpFormPlace. It also stretches the balloon picture into m_disp
 * before calling show(). The resulting showEvent runs FormShow, which traces an outline from
 * m_disp into the window mask, sounds the chime, starts the timeout and raises the window. The
 * timeout and any mouse press both end in FormRgn1Click, which hides the window and stops the
 * timer.
 */
#include "HelpForm.h"

#include "core/BmpRgn.h"
#include "platform/Seams.h"
#include "resources/BalloonPicture.h"
#include "ui/FormKit.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

// Starts from the picture's own size and grows by how far each label overshoots a fixed allowance.
// For example, a 200-wide title and a 250 by 50 message add 40 + 60 to the width and 5 to the
// height. A message under 30 tall takes a flat 30 off the height, and one from 30 to 45 tall
// leaves the height as it is.
QSize HelpFormSize(const QSize &title, const QSize &message)
{
    QSize size(kBalloonPictureWidth, kBalloonPictureHeight);
    if (title.width() > 160) size.rwidth() += title.width() - 160;
    if (message.width() > 190) size.rwidth() += message.width() - 190;
    if (message.height() > 45)
        size.rheight() += message.height() - 45;
    else if (message.height() < 30)
        size.rheight() -= 30;
    return size;
}

// Each axis is chosen on its own: y of the cursor decides the top, x decides the left. For
// example, with cursor (0, 0), taskbar Top 728 and a window 100 high, top is 628. With a known
// cursor x of 900 and a window 250 wide, left is 650, so the balloon ends at the cursor.
QPoint HelpFormPlace(QPoint cursor, const TTaskbarRect &t, int sh, const QSize &window)
{
    const int w = window.width(), h = window.height();
    int top;
    if (cursor.y() != 0 && sh > t.Bottom)
        top = t.Bottom;
    else if (cursor.y() != 0)
        top = cursor.y() - h;
    else if (t.Top > 0)
        top = t.Top - h;
    else if (sh > t.Bottom)
        top = t.Bottom;
    else
        top = t.Bottom - h;
    int left;
    if (cursor.x() != 0)
        left = cursor.x() - w;
    else if (t.Left > 0)
        left = t.Left - w + 10;
    else if (sh > t.Bottom || t.Top > 0)
        left = t.Right - w - 30;
    else
        left = t.Right;
    return {left, top};
}

namespace {

// Plain text, so markup in a tip shows literally. Transparent to the mouse, so a click on a label
// reaches the form's mousePressEvent and closes the balloon.
QLabel *PlainLabel(QWidget *parent, const char *name, int x, int y, int pixelSize, bool bold)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = FormFont();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    label->move(x, y);
    return label;
}

int PrimaryScreenHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The bottom edge is top plus height. It is 768 when there is no primary screen.
    return screen ? screen->geometry().top() + screen->geometry().height() : 768;
}

} // namespace

// The labels sit at fixed positions. TitleLabel is moved again in each ShowTip, once the icon's
// place is known.
THelpForm::THelpForm(Clock *clock, std::function<void()> chime, QWidget *parent)
    : QWidget(parent,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      Image1(new QLabel(this)), TitleLabel(PlainLabel(this, "TitleLabel", 51, 18, 12, true)),
      MsgLabel(PlainLabel(this, "MsgLabel", 15, 48, 13, false)), Timer1(clock->createTimer()),
      m_chime(std::move(chime)), m_picture(BalloonPicture())
{
    setObjectName(QStringLiteral("HelpForm"));
    setWindowTitle(QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(FormFont());
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QToolTip::palette().color(QPalette::ToolTipBase));
    pal.setColor(QPalette::WindowText, QToolTip::palette().color(QPalette::ToolTipText));
    setPalette(pal);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(12, 12, 32, 32);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    // The timer stays off until a showing with a nonzero timeout starts it.
    Timer1->setEnabled(false);
    Timer1->onTimer = [this] { FormRgn1Click(); };
    // (0, 0) is what HelpFormPlace reads as "the mouse never entered the tray icon".
    TrayCursorPos = [] { return QPoint(); };
    ScreenHeight = PrimaryScreenHeight;
    resize(kBalloonPictureWidth, kBalloonPictureHeight);
}

THelpForm::~THelpForm() = default;

void THelpForm::ShowTip(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds)
{
    // Hiding first makes the show() below raise a fresh showEvent, so the mask is traced again for
    // the new size.
    if (isVisible()) hide();
    m_iconKind = IconKind;
    m_timeout = TimeoutSeconds;
    TitleLabel->setText(Title);
    MsgLabel->setText(Text);
    TitleLabel->adjustSize();
    MsgLabel->adjustSize();
    // The image list: information, question, warning, error.
    static constexpr QStyle::StandardPixmap kIcons[] = {
        QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion, QStyle::SP_MessageBoxWarning,
        QStyle::SP_MessageBoxCritical};
    // 1 gives the information icon, 2 the warning icon and 3 the error icon. Any other nonzero
    // value keeps the previous icon.
    if (IconKind == 0)
        Image1->clear();
    else if (IconKind == 1 || IconKind == 2 || IconKind == 3)
        Image1->setPixmap(style()->standardIcon(kIcons[IconKind == 1 ? 0 : IconKind]).pixmap(32, 32));
    // A timeout of 0 gives interval 0, which FormShow never starts, so the balloon stays until
    // clicked.
    Timer1->setInterval(TimeoutSeconds * 1000);
    // With the icon at x 12 and 32 wide, the title starts at 47.
    TitleLabel->move(Image1->x() + Image1->width() + 3, TitleLabel->y());

    const QSize size = HelpFormSize(TitleLabel->size(), MsgLabel->size());
    resize(size);
    move(HelpFormPlace(TrayCursorPos(), TaskbarRect(), ScreenHeight(), size));
    // RGB32 stores each pixel as one 32-bit word, which is the layout the pixel view in FormShow
    // reads.
    m_disp = m_picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                 .convertToFormat(QImage::Format_RGB32);
    show();
}

void THelpForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FormShow();
}

void THelpForm::FormShow()
{
    // Nothing here may stop the balloon from showing.
    try {
        // The row stride is in pixels, so the byte count per line is divided by 4.
        const TPixelView view{reinterpret_cast<const std::uint32_t *>(m_disp.constBits()), m_disp.width(),
                              m_disp.height(), int(m_disp.bytesPerLine() / 4)};
        // The window has no frame: the outline only loses its margin.
        const auto outline = m_disp.isNull()
                                 ? std::nullopt
                                 : RegionFromBitmap(view, OutlineOffset(TBorderStyle::None, {}, false));
        // Also chooses, in paintEvent, between drawing the picture and a plain fill.
        m_shaped = outline.has_value();
        if (outline)
            setMask(QRegion(QPolygon(QList<QPoint>(outline->begin(), outline->end()))));
        else
            clearMask();
        update();
        // Sounds on every showing, after the mask is set.
        if (m_chime) m_chime();
        if (Timer1->interval() != 0) Timer1->setEnabled(true);
        raise();
    } catch (...) {
    }
}

void THelpForm::FormRgn1Click()
{
    // Shared by the timeout and by any mouse press on the window.
    hide();
    Timer1->setEnabled(false);
}

void THelpForm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_shaped)
        p.drawImage(0, 0, m_disp);
    else
        p.fillRect(rect(), palette().color(QPalette::Window));
}

void THelpForm::mousePressEvent(QMouseEvent *)
{
    FormRgn1Click();
}

QString THelpForm::title() const
{
    return TitleLabel->text();
}
QString THelpForm::text() const
{
    return MsgLabel->text();
}
