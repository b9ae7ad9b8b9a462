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
// session: each is drawn the first time anything asks for it, then answers as the plain
// icon of its three sizes.
class DrawnIconEngine : public QIconEngine {
public:
    explicit DrawnIconEngine(IconDrawing draw) : m_draw(std::move(draw)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().pixmap(size, 1.0, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return drawn().availableSizes(mode, state);
    }
    QIconEngine *clone() const override { return new DrawnIconEngine(*this); }

private:
    const QIcon &drawn()
    {
        if (m_icon.isNull())
            for (int size : {16, 32, 48})
                m_icon.addPixmap(RenderIcon(size, m_draw));
        return m_icon;
    }

    IconDrawing m_draw;
    QIcon m_icon;
};

} // namespace

QIcon MakeIcon(const IconDrawing &draw)
{
    Q_ASSERT_X(qGuiApp, "MakeIcon", "a QGuiApplication must exist");
    return QIcon(new DrawnIconEngine(draw));
}
