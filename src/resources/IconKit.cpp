#include "IconKit.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>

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
