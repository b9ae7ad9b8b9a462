// Which display platform Qt uses, chosen before the application object exists. Under a
// Wayland compositor a window cannot place itself nor stay on top, which the notes rely on.
// Through the desktop's X server (XWayland) it can where the compositor is a full X window
// manager as well (GNOME's, KDE's); weston's, for one, puts every X window at the same spot.
#pragma once

#include <QByteArray>
#include <QString>

struct DisplayEnvironment {
    QByteArray qpaPlatform;    // QT_QPA_PLATFORM
    QByteArray platformArg;    // the value after -platform on the command line, if given
    bool platformArgGiven = false;
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray x11Display;     // DISPLAY
    QByteArray sessionType;    // XDG_SESSION_TYPE
    QByteArray desktop;        // XDG_CURRENT_DESKTOP, names separated by ':'
};

struct DisplayChoice {
    // What QT_QPA_PLATFORM is set to; empty: left to the user or to Qt.
    QByteArray platform;
    // The windows will live on Wayland: the notes cannot be placed, the user is told once.
    bool waylandOnly = false;
};

DisplayChoice ChooseDisplayPlatform(const DisplayEnvironment &env);

// Whether XDG_CURRENT_DESKTOP (names separated by ':') names one of `names` (lower case),
// whatever the case it is written in.
bool DesktopNamesOneOf(const QByteArray &desktop, const QByteArrayList &names);

DisplayEnvironment ReadDisplayEnvironment(int argc, const char *const *argv);

// Reads the environment and the command line, sets QT_QPA_PLATFORM as chosen.
void ChooseDisplayPlatformBeforeApplication(int argc, const char *const *argv);

// Whether the running application's windows are placed by a Wayland compositor.
bool WindowsPlacedByCompositor();

// What the user is told once where that is so: the notification and the line on standard error.
QString CompositorPlacementNotice();
