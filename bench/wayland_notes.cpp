// The agent's controller on the desktop it is started on, logged in to a portal through the
// settings file given, with the all-info view open: prints where Qt says each note is, so that
// bench/wayland-notes.sh can hold that against a screenshot of the compositor.
//
//   wayland_notes SETTINGS.ini separate|gathered|auto [open]
//
// "separate" keeps every note a window of its own (as on X11), "gathered" puts them into the
// holder, "auto" decides as the agent does; "open" opens the mail note's table as its menu's
// "一覧を開く" does. Ends when standard input closes or after 60 s.
#include "agent/TMainForm.h"
#include "config/CipherKey.h"
#include "notify/FusenHolder.h"
#include "notify/FusenUnit1.h"
#include "platform/AgentApplication.h"
#include "platform/DisplayPlatform.h"
#include "platform/RealPlatform.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

namespace {

void report(TMainForm &controller)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    std::printf("platform %s screen %dx%d available %d,%d %dx%d\n", qPrintable(QGuiApplication::platformName()),
                screen->geometry().width(), screen->geometry().height(), screen->availableGeometry().x(),
                screen->availableGeometry().y(), screen->availableGeometry().width(),
                screen->availableGeometry().height());
    const std::pair<const char *, TFusenForm *> notes[] = {{"MailForm", controller.MailForm.data()},
                                                           {"SchedForm", controller.SchedForm.data()},
                                                           {"MsgForm", controller.MsgForm.data()},
                                                           {"ApproForm", controller.ApproForm.data()}};
    for (const auto &[name, note] : notes) {
        if (!note) continue;
        const QRect g(note->mapToGlobal(QPoint(0, 0)), note->size());
        const QWidget *top = note->window();
        std::printf("note %s at %d,%d size %dx%d in %s window at %d,%d visible %d\n", name, g.x(), g.y(), g.width(),
                    g.height(), top == note ? "its own" : "the holder", top->x(), top->y(), int(note->isVisible()));
    }
    std::printf("READY\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 && !(argc == 4 && QByteArray(argv[3]) == "open")) {
        std::fprintf(stderr, "usage: %s SETTINGS.ini separate|gathered|auto [open]\n", argv[0]);
        return 2;
    }
    ChooseDisplayPlatformBeforeApplication(argc, argv);
    TAgentApplication app(argc, argv);
    const QByteArray mode = argv[2];
    const bool open = argc == 4;
    if (mode == "separate") TFusenHolder::SetGathering(false);
    if (mode == "gathered") TFusenHolder::SetGathering(true);

    RealPlatform real;
    CipherKeyText = real.system.computerName() + CipherKeySuffix();
    TMainForm controller(real.platform(), QString::fromLocal8Bit(argv[1]), nullptr, TMainForm::StartLater);
    controller.Start();

    // Logged in and the first poll over: the all-info view, then a moment for the compositor.
    QTimer wait;
    wait.setInterval(100);
    QObject::connect(&wait, &QTimer::timeout, &app, [&] {
        if (controller.UserInfo.UniqID < 0 || controller.PollInProgress) return;
        wait.stop();
        controller.Guard([&] {
            controller.I1Click();
            if (open && controller.MailForm) controller.MailForm->O1Click();
        });
        QTimer::singleShot(1500, &app, [&] { report(controller); });
    });
    wait.start();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}
