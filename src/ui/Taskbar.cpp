/*
 * Locates the panel's strip by comparing a screen with its available area edge by edge, for any
 * screen or for the primary one.
 */
#include "Taskbar.h"

#include <QGuiApplication>
#include <QScreen>

TTaskbarRect TaskbarRectOf(const QRect &screen, const QRect &available)
{
    const int right = screen.left() + screen.width(), bottom = screen.top() + screen.height();
    const int availRight = available.left() + available.width();
    const int availBottom = available.top() + available.height();
    // Edges are tried bottom, top, right, left; the first that the available area stops short of
    // wins, e.g. screen 1920x1080 with 1040 rows available gives {0, 1040, 1920, 1080}.
    if (availBottom < bottom) return {screen.left(), availBottom, right, bottom};
    if (available.top() > screen.top()) return {screen.left(), screen.top(), right, available.top()};
    if (availRight < right) return {availRight, screen.top(), right, bottom};
    if (available.left() > screen.left()) return {screen.left(), screen.top(), available.left(), bottom};
    return {screen.left(), bottom, right, bottom};
}

TTaskbarRect CurrentTaskbarRect()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return TaskbarRectOf(QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768));
    return TaskbarRectOf(screen->geometry(), screen->availableGeometry());
}
