/*
 * Draws seven notification pictures and a hide glyph on the 16-unit icon grid, and wraps each
 * drawing in MakeIcon, which renders a size only when it is first asked for. Both public functions
 * build their result once in a function-local static. Their first call must therefore come after
 * the QGuiApplication exists, because MakeIcon asserts that. The list keeps a fixed order whose
 * indexes the header names, and most drawings take their colours from the file-scope palette and
 * their pens from IconPen.
 */
#include "FusenImages.h"

#include "IconKit.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

using Drawing = IconDrawing;

const QColor kInk(0x2b, 0x34, 0x40);
const QColor kRed(0xe0, 0x3a, 0x3e);
const QColor kBlue(0x2f, 0x7f, 0xd8);
const QColor kPaper(0xfd, 0xfc, 0xf6);
const QColor kGold(0xf2, 0xb6, 0x30);
const QColor kWood(0xa8, 0x74, 0x3a);
const QColor kGrey(0x9a, 0x9f, 0xa6);

void mailbox(QPainter &p)
{
    // post on the ground, a rounded box with a slot and a raised red flag
    p.setPen(IconPen(kWood.darker(150)));
    p.setBrush(kWood);
    // The post is painted before the box, so the box covers its top half-unit (y 9.5 to 10).
    p.drawRect(QRectF(7, 9.5, 2, 6));
    QPainterPath box;
    box.moveTo(2, 10);
    box.lineTo(2, 6);
    // Sweeps clockwise over the top of the 7-unit circle, from its left point (2, 6) to its right
    // point (9, 6), rounding the box's left end before the straight top runs on to (14, 3).
    box.arcTo(QRectF(2, 2.5, 7, 7), 180, -180);
    box.lineTo(14, 3);
    box.lineTo(14, 10);
    box.closeSubpath();
    p.setPen(IconPen(kBlue.darker(160)));
    p.setBrush(kBlue);
    p.drawPath(box);
    p.setPen(IconPen(kInk, 1.2));
    p.drawLine(QPointF(3.5, 7.5), QPointF(7.5, 7.5));
    p.setPen(IconPen(kRed.darker(150), 0.8));
    p.setBrush(kRed);
    p.drawLine(QPointF(12, 9), QPointF(12, 1.5));
    p.drawRect(QRectF(12, 1.5, 3, 2.2));
}

void clockFace(QPainter &p)
{
    p.setPen(IconPen(kInk, 1.2));
    p.setBrush(kPaper);
    p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
    // i takes 0, 3, 6 and 9, so four ticks are drawn at 0°, 90°, 180° and 270°, 30° per hour.
    for (int i = 0; i < 12; i += 3) {
        // save and restore keep each tick's translate and rotate from piling onto the next one.
        p.save();
        p.translate(8, 8);
        p.rotate(i * 30);
        p.drawLine(QPointF(0, -5.4), QPointF(0, -4.4));
        p.restore();
    }
    p.setPen(IconPen(kInk, 1.4));
    p.drawLine(QPointF(8, 8), QPointF(8, 3.8));
    p.setPen(IconPen(kRed, 1.2));
    p.drawLine(QPointF(8, 8), QPointF(11.2, 9.6));
}

void clipboard(QPainter &p)
{
    p.setPen(IconPen(kWood.darker(160)));
    p.setBrush(kWood);
    p.drawRoundedRect(QRectF(2.5, 2, 11, 13.5), 1.2, 1.2);
    p.setPen(IconPen(kInk, 0.6));
    p.setBrush(kPaper);
    p.drawRect(QRectF(4, 4, 8, 10));
    // the clip
    p.setPen(IconPen(kGrey.darker(160), 0.8));
    p.setBrush(kGrey);
    p.drawRoundedRect(QRectF(5.5, 1, 5, 2.6), 0.8, 0.8);
    // a yellow note stuck on the page, with two lines of writing
    p.setPen(IconPen(kGold.darker(150), 0.6));
    p.setBrush(QColor(0xff, 0xe8, 0x6a));
    p.drawRect(QRectF(6.5, 7.5, 6.5, 5.5));
    p.setPen(IconPen(kInk, 0.7));
    p.drawLine(QPointF(7.7, 9.3), QPointF(11.8, 9.3));
    p.drawLine(QPointF(7.7, 11.2), QPointF(10.6, 11.2));
}

void bell(QPainter &p)
{
    QPainterPath b;
    b.moveTo(2.5, 12.5);
    b.cubicTo(4.5, 11, 4, 8, 4.2, 6.5);
    b.cubicTo(4.5, 3.5, 6, 2.3, 8, 2.3);
    b.cubicTo(10, 2.3, 11.5, 3.5, 11.8, 6.5);
    b.cubicTo(12, 8, 11.5, 11, 13.5, 12.5);
    b.closeSubpath();
    p.setPen(IconPen(kGold.darker(170)));
    p.setBrush(kGold);
    p.drawPath(b);
    // The clapper and the top knob keep the body's pen and take a darker fill.
    p.setBrush(kGold.darker(130));
    p.drawEllipse(QPointF(8, 13.8), 1.5, 1.3);
    p.drawEllipse(QPointF(8, 1.6), 0.9, 0.9);
}

void greySquare(QPainter &p)
{
    p.setPen(IconPen(kGrey.darker(140)));
    p.setBrush(kGrey);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
}

void table(QPainter &p)
{
    p.setPen(IconPen(kInk, 0.8));
    p.setBrush(kPaper);
    p.drawRect(QRectF(1.5, 2.5, 13, 11));
    p.setBrush(kBlue);
    p.drawRect(QRectF(1.5, 2.5, 13, 3));
    p.drawLine(QPointF(1.5, 9), QPointF(14.5, 9));
    p.drawLine(QPointF(6, 5.5), QPointF(6, 13.5));
}

void cross(QPainter &p)
{
    p.setPen(IconPen(kRed.darker(130), 3));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

} // namespace

QList<QIcon> FusenImageIcons()
{
    static const QList<QIcon> icons = [] {
        QList<QIcon> list;
        // This order fixes the indexes 0 to 6 that callers use.
        for (const Drawing &d : {Drawing(mailbox), Drawing(clockFace), Drawing(clipboard), Drawing(bell),
                                 Drawing(greySquare), Drawing(table), Drawing(cross)})
            list << MakeIcon(d);
        return list;
    }();
    return icons;
}

QIcon FusenHideGlyph()
{
    static const QIcon icon = MakeIcon([](QPainter &p) {
        p.setPen(IconPen(kInk, 2.2));
        p.drawLine(QPointF(4, 12), QPointF(12, 12));
    });
    return icon;
}
