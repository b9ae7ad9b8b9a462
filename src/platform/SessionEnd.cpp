/*
 * Turns SIGTERM, SIGHUP and SIGINT into one byte on a socket pair, which a QSocketNotifier reads
 * in the event loop and reports as endSession(). The session manager's commitDataRequest is
 * reported the same way. The pair and the handlers are process-wide and set up once, and
 * destroying a watcher restores default handling.
 */
#include "SessionEnd.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

void onTermination(int sig)
{
    const char c = char(sig);
    // Only write() runs in the handler, since little else may run there; the byte is the signal
    // number, read back and dropped.
    [[maybe_unused]] auto n = ::write(g_pipe[1], &c, 1);
}
} // namespace

void SessionEndWatcher::installSignalHandlers()
{
    // A second call finds the pair open and changes nothing.
    if (g_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    struct sigaction sa = {};
    sa.sa_handler = onTermination;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &sa, nullptr);
}

SessionEndWatcher::SessionEndWatcher(QObject *parent) : QObject(parent)
{
    installSignalHandlers();
    if (g_pipe[0] >= 0) {
        m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SessionEndWatcher::onSignal);
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { emit endSession(); });
    }
}

SessionEndWatcher::~SessionEndWatcher()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &sa, nullptr);
}

void SessionEndWatcher::onSignal()
{
    char c;
    [[maybe_unused]] auto n = ::read(g_pipe[0], &c, 1);
    emit endSession();
}
