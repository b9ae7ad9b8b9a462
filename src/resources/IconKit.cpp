#include "IconKit.h"

#include <QGuiApplication>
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

QIcon MakeIcon(const IconDrawing &draw)
{
    Q_ASSERT_X(qGuiApp, "MakeIcon", "a QGuiApplication must exist");
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(RenderIcon(size, draw));
    return icon;
}
