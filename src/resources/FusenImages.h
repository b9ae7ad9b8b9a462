// Pictures of the notification windows, drawn in code. Needs a QGuiApplication.
#pragma once

#include <QIcon>
#include <QList>

// 7 pictures: 0 mailbox, 1 clock, 2 clipboard with a note, 3 bell (the four kinds),
// 4 plain grey square (the blink's other picture, also "notification state"),
// 5 open the list (a small table), 6 close the notification (red cross).
QList<QIcon> FusenImageIcons();
// The hide button's glyph: a bar at the bottom, as a window's minimise button shows it.
QIcon FusenHideGlyph();
