/*
 * Draws the tray animation frames and the menu pictures in code on the 16-unit icon grid.
 * NormalImageIcons yields eleven frames of a rocket launch, AlarmImageIcons ten frames of a
 * growing, turning star burst, and MenuImageIcons eighteen menu pictures in a fixed order. Each
 * list is built once in a function-local static from drawings wrapped by MakeIcon, so nothing is
 * painted until a size is requested. The helpers share one palette, use edge() for outlines and
 * shaded() for light from the top left, and turn their gradients into picture brushes with
 * GradientPicture.
 */
#include "TrayImages.h"

#include "IconKit.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <functional>

namespace {

using Drawing = IconDrawing;

const QColor kInk(0x2b, 0x34, 0x40);
const QColor kSlate(0x5b, 0x66, 0x75);
const QColor kPaper(0xfd, 0xfc, 0xf6);
const QColor kYellow(0xff, 0xd2, 0x3f);
const QColor kOrange(0xff, 0x8c, 0x1a);
const QColor kRed(0xe0, 0x3a, 0x3e);
const QColor kBlue(0x2f, 0x7f, 0xd8);
const QColor kSky(0x9f, 0xd3, 0xf0);
const QColor kGreen(0x3f, 0xa3, 0x4d);
const QColor kGold(0xf2, 0xb6, 0x30);
const QColor kCork(0xd9, 0xa4, 0x66);
const QColor kWood(0xa8, 0x74, 0x3a);
const QColor kSmoke(0xdd, 0xe2, 0xe8);
const QColor kMist(0xa9, 0xbc, 0xcf);

// Outlines are always a darker shade of the fill so all pictures share one style.
QColor edge(const QColor &fill)
{
    // darker(175) divides the value by 1.75. QColor reports hue -1 for greys, so they keep the
    // plain darker shade; kYellow, hue about 46, falls in the 35–70 band and moves 14 degrees
    // towards orange with 40 more saturation, capped at 255.
    QColor c = fill.darker(175);
    // Darkened yellows turn olive; pull them towards orange-brown instead.
    const int hue = fill.hsvHue();
    if (hue >= 35 && hue <= 70) c.setHsv(hue - 14, std::min(255, c.hsvSaturation() + 40), c.value());
    return c;
}

// Light from the top left gives the flat shapes a little depth.
QBrush shaded(const QPainter &p, const QColor &c, const QRectF &r)
{
    // The gradient runs along the rectangle's diagonal, from a shade 25% lighter at the top-left
    // corner to the plain colour at the bottom-right.
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, c.lighter(125));
    g.setColorAt(1, c);
    // The picture brush is built for p's transform at this moment, so call this after any
    // translate or rotate the next draw will use; a later change would shift the shading.
    return GradientPicture(g, p);
}

void shape(QPainter &p, const QPainterPath &path, const QColor &fill, double width = 1.0)
{
    p.setPen(IconPen(edge(fill), width));
    p.setBrush(shaded(p, fill, path.boundingRect()));
    p.drawPath(path);
}

QPainterPath circle(QPointF c, double r)
{
    QPainterPath path;
    path.addEllipse(c, r, r);
    return path;
}

QPainterPath roundRect(const QRectF &r, double radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

void arrowHead(QPainter &p, QPointF tip, double angleDeg, double size, const QColor &c)
{
    // angle is the direction the arrow points to, in screen degrees (0 = right, 90 = down)
    const double a = qDegreesToRadians(angleDeg);
    // dir points along the arrow and side is dir turned 90°; the base corners sit size back from
    // the tip and 0.75·size out on each side. Example: tip (5, 9), angle 90, size 2 gives dir (0,
    // 1) and corners (3.5, 7) and (6.5, 7).
    const QPointF dir(std::cos(a), std::sin(a));
    const QPointF side(-dir.y(), dir.x());
    QPolygonF head;
    head << tip << tip - dir * size + side * size * 0.75 << tip - dir * size - side * size * 0.75;
    p.setPen(IconPen(edge(c), 0.6));
    p.setBrush(c);
    p.drawPolygon(head);
}

void drawSmoke(QPainter &p, double amount, double spread)
{
    if (amount <= 0) return;
    p.save();
    p.setOpacity(std::min(1.0, amount));
    p.setPen(IconPen(kSmoke.darker(140), 0.7));
    p.setBrush(kSmoke);
    // Spread grows both the puffs and their distance from the centre line: spread 0 gives radius
    // 1.2 at x 8 ± 3.2, and spread 1.8 gives radius 2.64 at x 8 ± 7.16. Each side adds an inner
    // puff pulled in by 1.1 radii.
    const double r = 1.2 + 0.8 * spread;
    const double dx = 3.2 + 2.2 * spread;
    for (double side : {-1.0, 1.0}) {
        p.drawEllipse(QPointF(8 + side * dx, 13.6 - 0.3 * spread), r, r * 0.85);
        p.drawEllipse(QPointF(8 + side * (dx - r * 1.1), 14.0), r * 0.8, r * 0.7);
    }
    p.restore();
}

void drawFlame(QPainter &p, double y, double length, double opacity)
{
    // Nothing is drawn for a zero length. The flame hangs from y, 3.2 units wide at its root, and
    // narrows to a point at y + length.
    if (length <= 0) return;
    QPainterPath flame;
    flame.moveTo(6.4, y);
    flame.cubicTo(6.2, y + length * 0.4, 7.4, y + length * 0.8, 8, y + length);
    flame.cubicTo(8.6, y + length * 0.8, 9.8, y + length * 0.4, 9.6, y);
    flame.closeSubpath();
    QLinearGradient g(0, y, 0, y + length);
    g.setColorAt(0, QColor(0xff, 0xf6, 0xc0));
    g.setColorAt(0.3, kYellow);
    g.setColorAt(0.7, kOrange);
    // The red end has alpha 0, so the flame fades out at its tip.
    g.setColorAt(1, QColor(kRed.red(), kRed.green(), kRed.blue(), 0));
    p.save();
    p.setOpacity(opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(GradientPicture(g, p));
    p.drawPath(flame);
    p.restore();
}

// A column of exhaust left behind once the rocket climbs.
void drawTrail(QPainter &p, double from, double to, double opacity)
{
    if (opacity <= 0 || to <= from) return;
    QLinearGradient g(0, from, 0, to);
    // Faint (alpha 40) at the top end, full smoke colour at the pad.
    g.setColorAt(0, QColor(kSmoke.red(), kSmoke.green(), kSmoke.blue(), 40));
    g.setColorAt(1, kSmoke);
    p.save();
    p.setOpacity(opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(GradientPicture(g, p));
    QPainterPath trail;
    trail.moveTo(7.2, from);
    trail.lineTo(8.8, from);
    trail.lineTo(9.8, to);
    trail.lineTo(6.2, to);
    trail.closeSubpath();
    p.drawPath(trail);
    p.restore();
}

// The nose sits at y = top, the fins end at top + 10.5.
void drawRocket(QPainter &p, double top)
{
    const double t = top;
    QPainterPath fins;
    fins.moveTo(5.8, t + 5.6);
    fins.lineTo(3.0, t + 9.0);
    fins.lineTo(3.0, t + 10.5);
    fins.lineTo(6.0, t + 9.0);
    fins.closeSubpath();
    fins.moveTo(10.2, t + 5.6);
    fins.lineTo(13.0, t + 9.0);
    fins.lineTo(13.0, t + 10.5);
    fins.lineTo(10.0, t + 9.0);
    fins.closeSubpath();
    shape(p, fins, kRed);

    p.setPen(IconPen(edge(kSlate), 0.8));
    p.setBrush(kSlate);
    p.drawRect(QRectF(6.6, t + 9.0, 2.8, 1.2));

    QPainterPath body;
    body.moveTo(8, t);
    body.cubicTo(11.0, t + 2.0, 11.0, t + 6.0, 10.3, t + 9.2);
    body.lineTo(5.7, t + 9.2);
    body.cubicTo(5.0, t + 6.0, 5.0, t + 2.0, 8, t);
    body.closeSubpath();
    // The body is filled without a pen so that the outline, drawn after the nose band, lies on top
    // of the band's edge.
    p.setPen(Qt::NoPen);
    p.setBrush(shaded(p, QColor(0xf4, 0xf6, 0xf8), body.boundingRect()));
    p.drawPath(body);
    p.save();
    p.setClipPath(body);
    // The band spans the whole grid width from t − 1 to t + 2.6; the clip keeps only the part
    // inside the body.
    p.fillRect(QRectF(0, t - 1, kIconGrid, 3.6), kRed);
    p.restore();
    p.setPen(IconPen(edge(kSlate), 0.9));
    p.setBrush(Qt::NoBrush);
    p.drawPath(body);

    p.setPen(IconPen(edge(kBlue), 0.7));
    p.setBrush(kSky);
    p.drawEllipse(QPointF(8, t + 5.2), 1.3, 1.3);
}

void drawPad(QPainter &p)
{
    p.setPen(IconPen(kSlate, 1.0));
    p.drawLine(QPointF(3.5, 14.5), QPointF(12.5, 14.5));
}

void drawLaunchFrame(QPainter &p, int frame)
{
    struct Step {
        double lift, flame, smoke, spread, trail;
    };
    // Per frame: how far the rocket has risen, the flame length, the smoke opacity, the smoke
    // spread and the trail opacity.
    static const Step steps[11] = {
        {0.0, 0.0, 1.0, 0.0, 0.0},  {0.4, 2.0, 1.0, 0.5, 0.0},  {1.4, 3.0, 1.0, 1.0, 0.0},
        {3.0, 4.0, 0.9, 1.3, 0.3},  {4.6, 4.6, 0.75, 1.5, 0.5}, {6.2, 5.2, 0.6, 1.6, 0.7},
        {7.8, 5.8, 0.45, 1.7, 0.8}, {9.4, 6.4, 0.3, 1.8, 0.9},  {11.0, 7.0, 0.2, 1.8, 1.0},
        {12.8, 7.6, 0.1, 1.8, 0.8}, {22.0, 8.0, 0.0, 1.8, 0.5},
    };
    // frame must be 0 to 10; NormalImageIcons passes exactly those values.
    const Step &s = steps[frame];
    // Frame 0 puts the nose at y 3 and the flame root (base) at 13.2; frame 10 lifts by 22, so the
    // nose is at −19.
    const double top = 3.0 - s.lift;
    const double base = top + 10.2;
    drawPad(p);
    // The trail starts 0.6 flame-lengths below the base, never above y −1. In frame 8 the top is
    // −8, the base 2.2 and the flame 7, so the trail runs from 6.4 to 14.
    drawTrail(p, std::max(-1.0, base + s.flame * 0.6), 14.0, s.trail);
    drawSmoke(p, s.smoke, s.spread);
    drawFlame(p, base, s.flame, 1.0);
    // The rocket is skipped once its fins end above the grid: frame 9 still shows them down to
    // 0.7, and frame 10 does not.
    if (top + 10.5 > 0) drawRocket(p, top);
    if (frame == 10) { // just gone: sparks where it left the frame
        p.setPen(Qt::NoPen);
        p.setBrush(kOrange);
        p.drawEllipse(QPointF(7.4, 1.4), 0.7, 0.7);
        p.setBrush(kYellow);
        p.drawEllipse(QPointF(8.8, 3.0), 0.6, 0.6);
        p.drawEllipse(QPointF(7.8, 4.8), 0.45, 0.45);
    }
}

void drawBurst(QPainter &p, int frame)
{
    // Both tables are indexed by frame 0 to 9, the range AlarmImageIcons passes; the last five
    // frames fade from 0.9 to 0.2 opacity.
    static const double radius[10] = {1.2, 2.3, 3.5, 4.8, 6.0, 7.0, 7.4, 7.7, 7.9, 8.0};
    static const double opacity[10] = {1.0, 1.0, 1.0, 1.0, 1.0, 0.9, 0.72, 0.54, 0.36, 0.2};
    const double r = radius[frame];
    const QPointF c(8, 8);
    p.setOpacity(opacity[frame]);

    // The focal point equals the centre, so GradientPicture renders this radial gradient as a
    // picture instead of passing it through.
    QRadialGradient g(c, r);
    g.setColorAt(0, QColor(0xff, 0xfb, 0xe0));
    g.setColorAt(0.35, kYellow);
    g.setColorAt(0.75, kOrange);
    g.setColorAt(1, kRed);

    if (frame == 0) {
        p.setPen(IconPen(kRed, 0.6));
        p.setBrush(GradientPicture(g, p));
        p.drawEllipse(c, r, r);
        return;
    }

    // Long points on the axes, short ones between, slowly turning.
    QPainterPath star;
    const int points = 8;
    const double turn = frame * 4.0;
    // Sixteen vertices 22.5° apart, starting straight up and turned 4° more each frame: i = 0, 4,
    // 8, 12 reach r on the axes, i = 2, 6, 10, 14 reach 0.72·r on the diagonals, and odd i dip to
    // 0.42·r. In frame 3, with r 4.8, these are 4.8, 3.456 and 2.016.
    for (int i = 0; i < points * 2; ++i) {
        const double a = qDegreesToRadians(turn + i * 180.0 / points - 90.0);
        double len = r * 0.42;
        if (i % 2 == 0) len = (i % 4 == 0) ? r : r * 0.72;
        const QPointF pt = c + QPointF(std::cos(a), std::sin(a)) * len;
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    // A dark rim would swallow the first tiny frames.
    p.setPen(IconPen(r < 4 ? kRed : edge(kRed), std::min(0.9, 0.3 + r * 0.1)));
    p.setBrush(GradientPicture(g, p));
    p.drawPath(star);

    if (frame >= 3) { // sparks flying off between the points
        p.setPen(Qt::NoPen);
        p.setBrush(frame % 2 ? kYellow : kOrange);
        // Sparks sit at 0.95·r, capped at 7.4 so that frame 9 (r 8) keeps them within the grid.
        // Each lies 67.5° past an axis point, on the dip between a diagonal point and the next
        // axis point.
        const double sr = std::min(7.4, r * 0.95);
        for (int i = 0; i < 4; ++i) {
            const double a = qDegreesToRadians(turn + 45.0 + i * 90.0 - 90.0 + 22.5);
            p.drawEllipse(c + QPointF(std::cos(a), std::sin(a)) * sr, 0.6, 0.6);
        }
    }
}

void drawFace(QPainter &p, const QColor &skin, bool happy)
{
    QRadialGradient g(QPointF(6, 5.5), 9);
    g.setColorAt(0, skin.lighter(135));
    g.setColorAt(1, skin);
    p.setPen(IconPen(edge(skin), 1.0));
    p.setBrush(GradientPicture(g, p));
    p.drawEllipse(QPointF(8, 8), 7, 7);

    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(5.6, 6.2), 1.0, 1.45);
    p.drawEllipse(QPointF(10.4, 6.2), 1.0, 1.45);

    QPainterPath mouth;
    // The happy mouth's control point lies below its ends, so it curves into a smile; the sad
    // one's lies above.
    if (happy) {
        mouth.moveTo(4.3, 9.4);
        mouth.quadTo(8, 13.6, 11.7, 9.4);
    } else {
        mouth.moveTo(4.9, 12.3);
        mouth.quadTo(8, 8.9, 11.1, 12.3);
    }
    p.setPen(IconPen(kInk, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mouth);
}

void drawEnvelope(QPainter &p)
{
    const QRectF r(1.5, 3.5, 13, 9);
    // Drawn in order: the body, the two lower folds, the filled flap, then the outline again on
    // top so the flap's ends do not cover the border.
    shape(p, roundRect(r, 1.0), QColor(0xf3, 0xf7, 0xfc));
    p.setPen(IconPen(edge(kBlue), 0.8));
    p.drawLine(QPointF(1.9, 12.1), QPointF(6.3, 8.0));
    p.drawLine(QPointF(14.1, 12.1), QPointF(9.7, 8.0));
    QPainterPath flap;
    flap.moveTo(2.0, 4.0);
    flap.lineTo(8, 9.0);
    flap.lineTo(14.0, 4.0);
    p.setPen(IconPen(edge(kBlue), 1.0));
    p.setBrush(QColor(0xdc, 0xe9, 0xf7));
    p.drawPath(flap);
    p.setPen(IconPen(edge(kBlue), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 1.0, 1.0);
}

void drawGear(QPainter &p)
{
    QPainterPath gear = circle(QPointF(8, 8), 5.0);
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(8, 8);
        t.rotate(i * 45.0);
        QPainterPath tooth;
        // Each tooth spans 4.3 to 7.3 units from the centre and overlaps the radius-5 disc, so the
        // union has no gaps; the 2.1 hole is cut after all eight are joined.
        tooth.addRect(QRectF(-1.35, -7.3, 2.7, 3.0));
        gear = gear.united(t.map(tooth));
    }
    gear = gear.subtracted(circle(QPointF(8, 8), 2.1));
    shape(p, gear, QColor(0x8f, 0x9c, 0xae));
}

void drawPower(QPainter &p)
{
    const QRectF ring(2.5, 3.0, 11, 11);
    // Two passes, a wide dark stroke then a narrower red one, leave a dark outline round the red.
    // The arc starts at 125° and runs 290° (in sixteenths), leaving a 70° gap centred on the top
    // for the bar.
    for (const auto &[color, width] : {std::pair{edge(kRed), 3.2}, std::pair{kRed, 1.9}}) {
        p.setPen(IconPen(color, width));
        p.setBrush(Qt::NoBrush);
        p.drawArc(ring, 125 * 16, 290 * 16);
        p.drawLine(QPointF(8, 1.8), QPointF(8, 7.8));
    }
}

void drawInfo(QPainter &p)
{
    shape(p, circle(QPointF(8, 8), 7), kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.6), 1.25, 1.25);
    p.drawRoundedRect(QRectF(6.85, 6.9, 2.3, 5.9), 0.5, 0.5);
}

void drawNoEntry(QPainter &p)
{
    shape(p, circle(QPointF(8, 8), 7), kRed);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3.2, 6.6, 9.6, 2.8), 0.6, 0.6);
}

// Calendar page with a red header and binder rings; the body (x 2..14, y 6..14) is left for a symbol.
void drawCalendar(QPainter &p)
{
    const QRectF page(1.5, 2.5, 13, 12);
    const QPainterPath outline = roundRect(page, 1.2);
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawPath(outline);
    p.save();
    p.setClipPath(outline);
    // The red header covers y up to 6 and is clipped to the rounded page, so its corners follow
    // the outline; the outline and binder rings are drawn over it.
    p.fillRect(QRectF(0, 0, kIconGrid, 6.0), kRed);
    p.restore();
    p.setPen(IconPen(kSlate, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    p.setPen(IconPen(kInk, 0.6));
    p.setBrush(kSmoke);
    p.drawRoundedRect(QRectF(4.2, 1.0, 1.6, 3.2), 0.6, 0.6);
    p.drawRoundedRect(QRectF(10.2, 1.0, 1.6, 3.2), 0.6, 0.6);
}

void drawSchedule(QPainter &p)
{
    drawCalendar(p);
    p.setPen(Qt::NoPen);
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Two rows of three 2-unit squares at x 4, 7, 10 and y 7.5, 10.5; the middle square of
            // the lower row is red.
            p.setBrush(row == 1 && col == 1 ? kRed : kSlate.lighter(130));
            p.drawRect(QRectF(4 + col * 3, 7.5 + row * 3, 2, 2));
        }
    }
}

void drawCalendarSync(QPainter &p)
{
    drawCalendar(p);
    // The ring has radius 3 and is centred at (8, 10.1); the arcs run 20°–160° and 200°–340°,
    // leaving gaps at the left and right for the heads.
    const QRectF ring(5.0, 7.1, 6.0, 6.0);
    p.setPen(IconPen(kGreen, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(ring, 20 * 16, 140 * 16);
    p.drawArc(ring, 200 * 16, 140 * 16);
    // heads continue each arc counter-clockwise
    arrowHead(p, QPointF(5.2, 9.2), 90 + 20, 2.0, kGreen);
    arrowHead(p, QPointF(10.8, 11.0), -90 + 20, 2.0, kGreen);
}

void drawCalendarArrow(QPainter &p, bool up)
{
    drawCalendar(p);
    const QColor c = up ? kGreen : kBlue;
    const double tip = up ? 6.8 : 13.6;
    const double tail = up ? 13.4 : 7.0;
    // The shaft is stroked twice, wide dark then narrow colour, and stops 2 units short of the tip
    // so that the head covers its end.
    p.setPen(IconPen(edge(c), 2.6));
    p.drawLine(QPointF(8, tail), QPointF(8, up ? tip + 2 : tip - 2));
    p.setPen(IconPen(c, 1.4));
    p.drawLine(QPointF(8, tail), QPointF(8, up ? tip + 2 : tip - 2));
    arrowHead(p, QPointF(8, tip), up ? -90 : 90, 3.2, c);
}

void drawNote(QPainter &p, const QRectF &r, double angle, const QColor &paper, const QColor &pin)
{
    p.save();
    p.translate(r.center());
    p.rotate(angle);
    // After the translate to the rectangle's centre and the rotate, the note is drawn about the
    // origin, so it turns about its own centre.
    const QRectF local(-r.width() / 2, -r.height() / 2, r.width(), r.height());
    p.setPen(IconPen(edge(paper), 0.7));
    p.setBrush(paper);
    p.drawRect(local);
    p.setPen(IconPen(kSlate.lighter(140), 0.6));
    // Ruled lines are drawn every 1.4 units, starting 2.2 below the top, while they stay 0.6 above
    // the bottom: a 6.6-tall note gets lines at −1.1, 0.3 and 1.7.
    for (double y = local.top() + 2.2; y < local.bottom() - 0.6; y += 1.4)
        p.drawLine(QPointF(local.left() + 0.9, y), QPointF(local.right() - 0.9, y));
    p.setPen(IconPen(edge(pin), 0.5));
    p.setBrush(pin);
    p.drawEllipse(QPointF(0, local.top() + 0.7), 1.0, 1.0);
    p.restore();
}

void drawBoard(QPainter &p)
{
    shape(p, roundRect(QRectF(0.5, 1.5, 15, 12), 0.8), kCork);
    p.setPen(IconPen(edge(kCork), 1.0));
    p.drawLine(QPointF(3.5, 14), QPointF(2.5, 15.5));
    p.drawLine(QPointF(12.5, 14), QPointF(13.5, 15.5));
    drawNote(p, QRectF(2.0, 3.6, 6.0, 6.6), -8, kYellow.lighter(125), kRed);
    drawNote(p, QRectF(8.6, 5.0, 5.6, 6.2), 7, kPaper, kBlue);
}

QPainterPath documentPath(const QRectF &r, double fold)
{
    QPainterPath doc;
    doc.moveTo(r.topLeft());
    // Cuts the top-right corner off along a 45° line, leaving the space for the folded corner that
    // drawDocument paints over it.
    doc.lineTo(r.right() - fold, r.top());
    doc.lineTo(r.right(), r.top() + fold);
    doc.lineTo(r.bottomRight());
    doc.lineTo(r.bottomLeft());
    doc.closeSubpath();
    return doc;
}

void drawDocument(QPainter &p, const QRectF &r)
{
    const double fold = 3.0;
    p.setPen(IconPen(kSlate, 1.0));
    p.setBrush(kPaper);
    p.drawPath(documentPath(r, fold));
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.setBrush(kSmoke);
    p.drawPath(corner);
    p.setPen(IconPen(kSlate.lighter(150), 0.8));
    // Lines start 4.5 below the top and repeat every 2 units while above bottom − 1: the approval
    // document (top 1.5, bottom 14.5) gets four, at 6, 8, 10 and 12.
    for (double y = r.top() + 4.5; y < r.bottom() - 1; y += 2.0)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

void drawApproval(QPainter &p)
{
    drawDocument(p, QRectF(2.5, 1.5, 9.5, 13));
    QPainterPath check;
    check.moveTo(6.6, 10.4);
    check.lineTo(9.2, 13.0);
    check.lineTo(14.6, 6.6);
    p.setBrush(Qt::NoBrush);
    // Three strokes of the same tick: a white halo parts it from the page, then a dark green edge,
    // then a lighter green core.
    p.setPen(IconPen(Qt::white, 4.0));
    p.drawPath(check);
    p.setPen(IconPen(edge(kGreen), 3.0));
    p.drawPath(check);
    p.setPen(IconPen(kGreen.lighter(115), 1.6));
    p.drawPath(check);
}

void drawStack(QPainter &p)
{
    const QColor tints[3] = {kSky, kYellow.lighter(125), kPaper};
    for (int i = 0; i < 3; ++i) {
        // Each card moves 2 units left and down from the last and is drawn back to front, so the
        // paper card at (1.5, 5.5) sits in front with the slate outline and the ruled lines.
        const QRectF r(5.5 - i * 2, 1.5 + i * 2, 9, 10);
        p.setPen(IconPen(i == 2 ? kSlate : edge(tints[i]), 1.0));
        p.setBrush(tints[i]);
        p.drawRoundedRect(r, 0.8, 0.8);
    }
    p.setPen(IconPen(kSlate.lighter(140), 0.8));
    for (double y = 8.5; y < 14; y += 2.0)
        p.drawLine(QPointF(3.2, y), QPointF(8.8, y));
}

void drawKey(QPainter &p)
{
    // The key is built with its bow at the origin, then turned 45° and moved to (5, 5), so the
    // shaft runs down to the right.
    QTransform t;
    t.translate(5.0, 5.0);
    t.rotate(45);
    QPainterPath key = circle(QPointF(0, 0), 3.5);
    QPainterPath shaft;
    shaft.addRect(QRectF(2.5, -1.1, 10.0, 2.2));
    shaft.addRect(QRectF(8.4, 0.5, 1.8, 2.6));
    shaft.addRect(QRectF(10.9, 0.5, 1.6, 2.0));
    key = key.united(shaft).subtracted(circle(QPointF(-0.9, 0), 1.2));
    shape(p, t.map(key), kGold);
}

void drawSearch(QPainter &p)
{
    const QColor person(0x6c, 0x8e, 0xbf);
    QPainterPath body;
    body.moveTo(1.0, 14.5);
    body.cubicTo(1.0, 8.6, 11.0, 8.6, 11.0, 14.5);
    body.closeSubpath();
    shape(p, body, person);
    shape(p, circle(QPointF(6, 4.8), 2.9), person);

    // The handle is drawn before the lens, so the lens covers its inner end; the lens fill has
    // alpha 200, so the figure shows through it.
    p.setPen(IconPen(kInk, 2.4));
    p.drawLine(QPointF(12.6, 12.6), QPointF(14.8, 14.8));
    p.setPen(IconPen(kInk, 1.2));
    p.setBrush(QColor(0xe6, 0xf4, 0xfc, 200));
    p.drawEllipse(QPointF(10.6, 10.6), 3.1, 3.1);
    p.setPen(IconPen(Qt::white, 0.7));
    p.drawArc(QRectF(8.8, 8.8, 3.6, 3.6), 100 * 16, 70 * 16);
}

void drawGlobe(QPainter &p)
{
    const QPainterPath globe = circle(QPointF(8, 8), 7);
    QRadialGradient g(QPointF(5.5, 5), 10);
    g.setColorAt(0, QColor(0x7c, 0xc0, 0xf2));
    g.setColorAt(1, kBlue);
    p.setPen(Qt::NoPen);
    p.setBrush(GradientPicture(g, p));
    p.drawPath(globe);
    p.save();
    // The grid lines are clipped to the globe; the rim is stroked after restore so that the clip
    // does not cut away the outer half of its pen.
    p.setClipPath(globe);
    p.setPen(IconPen(QColor(255, 255, 255, 210), 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(8, 8), 3.0, 7);
    p.drawLine(QPointF(8, 0), QPointF(8, 16));
    p.drawLine(QPointF(0, 8), QPointF(16, 8));
    p.drawLine(QPointF(1, 4.6), QPointF(15, 4.6));
    p.drawLine(QPointF(1, 11.4), QPointF(15, 11.4));
    p.restore();
    p.setPen(IconPen(edge(kBlue), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(globe);
}

void drawNotepad(QPainter &p)
{
    const QRectF pad(1.5, 2.5, 10, 12);
    p.setPen(IconPen(edge(kYellow), 1.0));
    p.setBrush(kYellow.lighter(118));
    p.drawRect(pad);
    p.setPen(IconPen(kBlue.lighter(140), 0.7));
    for (double y = 6.0; y < 14; y += 2.0)
        p.drawLine(QPointF(3.0, y), QPointF(10.0, y));
    p.setPen(IconPen(kSlate, 0.7));
    p.setBrush(Qt::NoBrush);
    for (double x = 3.5; x < 11; x += 2.0)
        p.drawEllipse(QRectF(x - 0.6, 1.2, 1.2, 2.4));

    // Pencil lying across the pad, tip to the lower left.
    p.save();
    // In the rotated frame the tip is at the origin and the pencil runs along +x: 2.6 units of
    // wood with a 0.9 lead, 6.4 of orange body and 1.6 of a pink end.
    p.translate(8.4, 12.6);
    p.rotate(-45);
    QPolygonF tip;
    tip << QPointF(0, 0) << QPointF(2.6, -1.3) << QPointF(2.6, 1.3);
    p.setPen(IconPen(kWood, 0.6));
    p.setBrush(QColor(0xf3, 0xd3, 0xa5));
    p.drawPolygon(tip);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawPolygon(QPolygonF() << QPointF(0, 0) << QPointF(0.9, -0.45) << QPointF(0.9, 0.45));
    p.setPen(IconPen(edge(kOrange), 0.6));
    p.setBrush(kOrange);
    p.drawRect(QRectF(2.6, -1.3, 6.4, 2.6));
    p.setBrush(QColor(0xf2, 0x9c, 0xb4));
    p.drawRect(QRectF(9.0, -1.3, 1.6, 2.6));
    p.restore();
}

} // namespace

QList<QIcon> NormalImageIcons()
{
    static const QList<QIcon> icons = [] {
        QList<QIcon> list;
        for (int i = 0; i < 11; ++i)
            list << MakeIcon([i](QPainter &p) { drawLaunchFrame(p, i); });
        return list;
    }();
    return icons;
}

QList<QIcon> AlarmImageIcons()
{
    static const QList<QIcon> icons = [] {
        QList<QIcon> list;
        for (int i = 0; i < 10; ++i)
            list << MakeIcon([i](QPainter &p) { drawBurst(p, i); });
        return list;
    }();
    return icons;
}

QList<QIcon> MenuImageIcons()
{
    static const QList<QIcon> icons = [] {
        // The array order gives the index that callers use to pick a menu picture.
        const Drawing drawings[18] = {
            drawEnvelope,
            [](QPainter &p) { drawFace(p, kYellow, true); },
            drawGear,
            drawPower,
            drawInfo,
            drawNoEntry,
            drawSchedule,
            drawBoard,
            drawApproval,
            drawStack,
            drawCalendarSync,
            [](QPainter &p) { drawFace(p, kMist, false); },
            drawKey,
            drawSearch,
            drawGlobe,
            drawNotepad,
            [](QPainter &p) { drawCalendarArrow(p, true); },
            [](QPainter &p) { drawCalendarArrow(p, false); },
        };
        QList<QIcon> list;
        for (const Drawing &d : drawings)
            list << MakeIcon(d);
        return list;
    }();
    return icons;
}
