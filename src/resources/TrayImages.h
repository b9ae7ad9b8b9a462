// Pictures of the tray agent, drawn in code. Every function builds its icons once and needs a
// QGuiApplication to exist.
#pragma once

#include <QIcon>
#include <QList>

// 11 frames: a small rocket lifting off (frame 0 on the pad with smoke, rising until it leaves the top edge
// / flame trail).
QList<QIcon> NormalImageIcons();
// 10 frames: a burst/star that grows from a dot and then fades (alpha decreasing), bright colours
// (yellow/orange/red).
QList<QIcon> AlarmImageIcons();
// 18 menu pictures, index meaning:
// 0 mail envelope (mail check), 1 smiling face (present; also the tray's "present" picture),
// 2 settings (gear), 3 exit (red power symbol), 4 version info ("i" in a blue circle),
// 5 no-entry sign (the tray's "absent" picture), 6 schedule (calendar page),
// 7 message board (pinned notes), 8 approval request (check mark on document),
// 9 all fetched info (stack of notes), 10 calendar sync (calendar with two arrows),
// 11 sad face (server unreachable), 12 key (login), 13 search (magnifier over a person),
// 14 web browser (globe), 15 notes (notepad with pencil), 16 upload (calendar with up arrow),
// 17 download (calendar with down arrow).
QList<QIcon> MenuImageIcons();
