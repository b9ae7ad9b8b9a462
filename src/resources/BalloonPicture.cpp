/*
 * Paints the balloon shape, a rounded rectangle united with a triangular tail, with a grey
 * one-unit pen and a pale fill over a solid background colour.
 */
#include "BalloonPicture.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

QImage BalloonPicture()
{
    QImage image(kBalloonPictureWidth, kBalloonPictureHeight, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1, 1, 218, 104), 18, 18);
    QPainterPath tail;
    tail.addPolygon(QPolygonF({QPointF(150, 96), QPointF(192, 96), QPointF(216, 137), QPointF(150, 96)}));
    // One united outline keeps the pen off the seam between bubble and tail.
    const QPainterPath shape = bubble.united(tail).simplified();
    p.setPen(QPen(QColor(64, 64, 64), 1));
    p.setBrush(QColor(255, 255, 225));
    p.drawPath(shape);
    return image;
}
