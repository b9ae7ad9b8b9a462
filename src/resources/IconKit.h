// Drawing the agent's pictures in code: each is drawn on a 16 × 16 grid and rendered at the
// tray and menu sizes, so larger sizes stay sharp. Needs a QGuiApplication.
#pragma once

#include <QIcon>
#include <QPen>
#include <QPixmap>

#include <functional>

class QBrush;
class QGradient;
class QPainter;

using IconDrawing = std::function<void(QPainter &)>;

inline constexpr double kIconGrid = 16.0;

// Round caps and joins, the style every picture shares.
QPen IconPen(const QColor &c, double width = 1.0);
QPixmap RenderIcon(int size, const IconDrawing &draw);
// The drawing at 16, 32 and 48 pixels.
QIcon MakeIcon(const IconDrawing &draw);

// `gradient` (linear, or radial with its focus at its centre; pad spread) as a picture brush
// for what `p` paints next; other gradients come back as they are. The raster engine keeps
// each gradient it fills with in a process-wide table (12 kB apiece, up to 60 of them, never
// emptied); a picture brush leaves nothing behind.
QBrush GradientPicture(const QGradient &gradient, const QPainter &p);
