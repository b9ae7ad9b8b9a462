// The end of the desktop session as the agent sees it: the session manager's request and
// the termination signals (SIGTERM, SIGHUP, SIGINT).
#pragma once

#include <QObject>

class QSocketNotifier;

class SessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionEndWatcher(QObject *parent = nullptr);
    // Catches the termination signals from the first moment; they are delivered as
    // endSession() once a watcher exists and the event loop runs.
    static void installSignalHandlers();
    ~SessionEndWatcher() override;

signals:
    // The session is about to end; nothing may refuse it.
    void endSession();

private:
    void onSignal();
    QSocketNotifier *m_notifier = nullptr;
};
