#include "IconKit.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

QPen IconPen(const QColor &c, double width)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QPixmap RenderIcon(int size, const IconDrawing &draw)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.scale(size / kIconGrid, size / kIconGrid);
    draw(p);
    p.end();
    // A copy, because an image keeps the paint engine it was drawn with (several kB of
    // outline buffers) for as long as its pixels live; dozens of pictures live all the time.
    return QPixmap::fromImage(img.copy());
}

QBrush GradientPicture(const QGradient &gradient, const QPainter &p)
{
    const QPaintDevice *device = p.device();
    const QGradientStops stops = gradient.stops();
    if (!device || stops.isEmpty()) return QBrush(gradient);
    // Where the gradient runs: 0 at its start (or centre), 1 at its end (or rim).
    std::function<double(QPointF)> position;
    if (gradient.type() == QGradient::LinearGradient) {
        const auto &g = static_cast<const QLinearGradient &>(gradient);
        const QPointF axis = g.finalStop() - g.start();
        const double length2 = QPointF::dotProduct(axis, axis);
        if (length2 <= 0) return QBrush(stops.last().second);
        position = [start = g.start(), axis, length2](QPointF q) {
            return QPointF::dotProduct(q - start, axis) / length2;
        };
    } else if (gradient.type() == QGradient::RadialGradient) {
        const auto &g = static_cast<const QRadialGradient &>(gradient);
        if (g.focalPoint() != g.center()) return QBrush(gradient);
        if (g.radius() <= 0) return QBrush(stops.last().second);
        position = [centre = g.center(), radius = g.radius()](QPointF q) {
            return std::hypot(q.x() - centre.x(), q.y() - centre.y()) / radius;
        };
    } else {
        return QBrush(gradient);
    }
    // Mixed premultiplied, as Qt mixes the stops of its own gradients.
    const auto colourAt = [&stops](double t) {
        t = std::clamp(t, 0.0, 1.0);
        const auto after = std::find_if(stops.begin(), stops.end(), [t](const QGradientStop &s) { return s.first > t; });
        if (after == stops.begin()) return stops.first().second.rgba64().premultiplied();
        if (after == stops.end()) return stops.last().second.rgba64().premultiplied();
        const QGradientStop &a = *(after - 1), &b = *after;
        const double f = (t - a.first) / (b.first - a.first);
        const QRgba64 ca = a.second.rgba64().premultiplied(), cb = b.second.rgba64().premultiplied();
        const auto mix = [f](quint16 x, quint16 y) { return quint16(std::lround(x + (y - x) * f)); };
        return QRgba64::fromRgba64(mix(ca.red(), cb.red()), mix(ca.green(), cb.green()), mix(ca.blue(), cb.blue()),
                                   mix(ca.alpha(), cb.alpha()));
    };
    // One texel per device pixel, sampled at the pixel's centre.
    const QTransform toLogical = p.deviceTransform().inverted();
    QImage picture(device->width(), device->height(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = colourAt(position(toLogical.map(QPointF(x + 0.5, y + 0.5)))).toArgb32();
    }
    QBrush brush(picture);
    brush.setTransform(toLogical);
    return brush;
}

namespace {

// Most pictures (animation frames, menu images of lists never opened) are never shown in a
// session: each size of each is drawn the first time anything asks for it, then answers as
// the plain icon of that size. A tray or menu that asks for one size never holds the others.
class DrawnIconEngine : public QIconEngine {
public:
    explicit DrawnIconEngine(IconDrawing draw) : m_draw(std::move(draw)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        drawn(rect.size() * ratio).paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawn(size).pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        // Scaled down to fit, never up, as a picture of that size would be.
        const int side = kSizes[Best(size)];
        return QSize(side, side).scaled(size.boundedTo(QSize(side, side)), Qt::KeepAspectRatio);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(32, 32), QSize(48, 48)};
    }
    QIconEngine *clone() const override { return new DrawnIconEngine(*this); }

private:
    static constexpr int kSizes[] = {16, 32, 48};

    // As Qt picks among the sizes of an icon: the smallest that covers the request's area,
    // else the largest.
    static int Best(const QSize &want)
    {
        const qint64 area = qint64(want.width()) * want.height();
        for (int i = 0; i < 3; ++i)
            if (qint64(kSizes[i]) * kSizes[i] >= area) return i;
        return 2;
    }

    const QIcon &drawn(const QSize &want)
    {
        const int i = Best(want);
        if (m_icons[i].isNull()) m_icons[i].addPixmap(RenderIcon(kSizes[i], m_draw));
        return m_icons[i];
    }

    IconDrawing m_draw;
    QIcon m_icons[3];
};

} // namespace

QIcon MakeIcon(const IconDrawing &draw)
{
    Q_ASSERT_X(qGuiApp, "MakeIcon", "a QGuiApplication must exist");
    return QIcon(new DrawnIconEngine(draw));
}
