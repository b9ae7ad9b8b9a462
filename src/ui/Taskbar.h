// Where the desktop's panel is, as the windows that stand beside it need to know.
#pragma once

#include <QRect>

// A taskbar as the placement rules see it: left and top inside, right and bottom just past it.
struct TTaskbarRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool operator==(const TTaskbarRect &) const = default;
};

// The strip of the screen the desktop keeps for its panel; without one, an empty strip just
// below the screen, which places windows as a taskbar along the bottom would.
TTaskbarRect TaskbarRectOf(const QRect &screen, const QRect &available);
// The same for the primary screen now.
TTaskbarRect CurrentTaskbarRect();
