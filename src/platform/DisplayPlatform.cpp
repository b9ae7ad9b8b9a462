#include "platform/DisplayPlatform.h"

#include <QGuiApplication>

#include <cstring>

namespace {

bool namesWayland(const QByteArray &platform)
{
    // Qt tries a list separated by ';' in order; the first one that loads is used.
    return platform.trimmed().startsWith("wayland");
}

// Desktops whose compositor manages XWayland's windows as a full X window manager: a utility
// window goes where the program puts it and stays above when asked.
bool placesXWindowsAsAsked(const QByteArray &desktop)
{
    return DesktopNamesOneOf(desktop, {"gnome", "kde", "x-cinnamon", "cinnamon"});
}

} // namespace

bool DesktopNamesOneOf(const QByteArray &desktop, const QByteArrayList &names)
{
    for (const QByteArray &name : desktop.toLower().split(':'))
        if (names.contains(name.trimmed())) return true;
    return false;
}

DisplayChoice ChooseDisplayPlatform(const DisplayEnvironment &env)
{
    DisplayChoice choice;
    // The user's own choice wins, on the command line before the environment, as in Qt.
    if (env.platformArgGiven) {
        choice.waylandOnly = namesWayland(env.platformArg);
        return choice;
    }
    if (!env.qpaPlatform.isEmpty()) {
        choice.waylandOnly = namesWayland(env.qpaPlatform);
        return choice;
    }
    const bool wayland = !env.waylandDisplay.isEmpty() || env.sessionType == "wayland";
    const bool x11 = !env.x11Display.isEmpty();
    if (wayland && x11 && placesXWindowsAsAsked(env.desktop)) {
        // XWayland: the notes keep their column and stay on top. Should its X server not
        // answer after all, Qt goes on to the next one in the list.
        choice.platform = "xcb;wayland";
    } else if (wayland && x11) {
        // Notes gathered in one window rather than stacked at one spot; without Qt's Wayland
        // plugin, X all the same.
        choice.platform = "wayland;xcb";
        choice.waylandOnly = true;
    } else if (wayland) {
        // Qt would look for an X server first unless the session says Wayland.
        choice.platform = "wayland";
        choice.waylandOnly = true;
    }
    return choice;
}

DisplayEnvironment ReadDisplayEnvironment(int argc, const char *const *argv)
{
    DisplayEnvironment env;
    env.qpaPlatform = qgetenv("QT_QPA_PLATFORM");
    env.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    env.x11Display = qgetenv("DISPLAY");
    env.sessionType = qgetenv("XDG_SESSION_TYPE");
    env.desktop = qgetenv("XDG_CURRENT_DESKTOP");
    // Qt takes "-platform name" and "--platform name", the last one counting, and passes
    // over the option when no name follows.
    for (int i = 1; i + 1 < argc; ++i) {
        const char *arg = argv[i];
        if (!arg || !argv[i + 1]) continue;
        if (std::strcmp(arg, "-platform") == 0 || std::strcmp(arg, "--platform") == 0) {
            env.platformArgGiven = true;
            env.platformArg = argv[++i];
        }
    }
    return env;
}

void ChooseDisplayPlatformBeforeApplication(int argc, const char *const *argv)
{
    const DisplayChoice choice = ChooseDisplayPlatform(ReadDisplayEnvironment(argc, argv));
    if (!choice.platform.isEmpty()) qputenv("QT_QPA_PLATFORM", choice.platform);
}

bool WindowsPlacedByCompositor()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QString CompositorPlacementNotice()
{
    return QStringLiteral("このデスクトップ (Wayland) では、通知ウィンドウを画面の決まった位置に並べることも、"
                          "常に手前に表示することもできません。通知は1つのウィンドウにまとめて表示します。"
                          "隠れたときはトレイアイコンから呼び出してください。");
}
