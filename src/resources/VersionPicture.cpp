/*
 * Paints the version dialog's 127 × 50 banner once and caches it. It draws a rounded gradient
 * card, puts a soft white glow behind the smiling face taken from the menu pictures, and adds the
 * top part of a rocket frame in the upper right corner. A two-word title is placed to the right of
 * the face. The title is shrunk when it would not fit, drawn with a white halo and filled in two
 * colours.
 */
#include "VersionPicture.h"

#include "TrayImages.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

constexpr int kWidth = 127;
constexpr int kHeight = 50;

QPixmap buildPicture()
{
    // The icons, the application font and the painter's text paths all need the application
    // object, so a call made before one exists stops here in debug builds.
    Q_ASSERT_X(qGuiApp, "VersionPicture", "a QGuiApplication must exist");
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);

    // The half-pixel offset centres the 1-pixel pen on whole pixels, so the border stays crisp and
    // inside the image.
    const QRectF frame(0.5, 0.5, kWidth - 1, kHeight - 1);
    QLinearGradient sky(0, 0, kWidth, kHeight);
    sky.setColorAt(0, QColor(0xff, 0xf3, 0xd1));
    sky.setColorAt(0.55, QColor(0xfd, 0xe4, 0xe0));
    sky.setColorAt(1, QColor(0xd4, 0xe9, 0xfb));
    p.setPen(QPen(QColor(0xc9, 0xd3, 0xde), 1.0));
    p.setBrush(sky);
    p.drawRoundedRect(frame, 6, 6);

    // A soft glow behind the face.
    QRadialGradient glow(QPointF(25, 25), 26);
    glow.setColorAt(0, QColor(255, 255, 255, 190));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QPointF(25, 25), 26, 26);

    // Redraw from the largest icon size so the face stays sharp.
    const QIcon face = MenuImageIcons().at(1);
    // The 48 × 48 pixmap at ratio 1.0 is scaled down into a 40 × 40 square at (5, 5), which keeps
    // the face inside the glow of radius 26.
    const QPixmap facePix = face.pixmap(QSize(48, 48), 1.0);
    p.drawPixmap(QRectF(5, 5, 40, 40), facePix, QRectF(facePix.rect()));

    // Rocket without its pad and smoke: only the upper part of the frame.
    const QPixmap rocketPix = NormalImageIcons().at(3).pixmap(QSize(48, 48), 1.0);
    // Only the top 33 of 48 rows are copied. The target 21 × 14.4 keeps their shape: 21 × 33 / 48
    // ≈ 14.4.
    p.drawPixmap(QRectF(102, 3, 21, 14.4), rocketPix, QRectF(0, 0, 48, 33));

    QFont font = QGuiApplication::font();
    font.setBold(true);
    font.setPixelSize(18);
    const QString first = QStringLiteral("Zelvo");
    const QString second = QStringLiteral("Pop");
    QFontMetricsF fm(font);
    // 127 − 52 − 6 = 69 pixels are left for the title. If both words measure 92 pixels, the size
    // becomes int(18 × 69 / 92) = 13, and it never goes below 9.
    const double room = kWidth - 52.0 - 6.0;
    const double wanted = fm.horizontalAdvance(first + second);
    if (wanted > room) {
        font.setPixelSize(qMax(9, int(18 * room / wanted)));
        fm = QFontMetricsF(font);
    }
    const double x = 52.0;
    // Centres the letters around y = 32. With ascent 14 and descent 4 the baseline is 32 + 5 = 37.
    const double baseline = 32.0 + (fm.ascent() - fm.descent()) / 2.0;

    QPainterPath text;
    text.addText(QPointF(x, baseline), font, first);
    QPainterPath pop;
    // The second word starts where the first word's advance ends, so the two colours join as one
    // word.
    pop.addText(QPointF(x + fm.horizontalAdvance(first), baseline), font, second);

    // A light halo keeps the letters readable on any part of the gradient.
    p.setBrush(Qt::NoBrush);
    // The paths are stroked first and filled afterwards. The fill covers the inner half of the
    // stroke, so only a thin white rim shows around each letter.
    p.setPen(QPen(QColor(255, 255, 255, 220), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(text);
    p.drawPath(pop);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x34, 0x40));
    p.drawPath(text);
    p.setBrush(QColor(0xe8, 0x5d, 0x1f));
    p.drawPath(pop);
    p.end();
    return QPixmap::fromImage(img);
}

} // namespace

QPixmap VersionPicture()
{
    // Built on the first call only; every later call returns this same picture.
    static const QPixmap picture = buildPicture();
    return picture;
}
