// Drawing the agent's pictures in code: each is drawn on a 16 × 16 grid and rendered at the
// tray and menu sizes, so larger sizes stay sharp. Needs a QGuiApplication.
#pragma once

#include <QIcon>
#include <QPen>
#include <QPixmap>

#include <functional>

class QPainter;

using IconDrawing = std::function<void(QPainter &)>;

inline constexpr double kIconGrid = 16.0;

// Round caps and joins, the style every picture shares.
QPen IconPen(const QColor &c, double width = 1.0);
QPixmap RenderIcon(int size, const IconDrawing &draw);
// The drawing at 16, 32 and 48 pixels.
QIcon MakeIcon(const IconDrawing &draw);
