// The end of the desktop session as the agent sees it: the session manager's request and
// the termination signals (SIGTERM, SIGHUP, SIGINT).
#pragma once

#include <QObject>

class QSocketNotifier;

class SessionEndWatcher : public QObject {
    Q_OBJECT
public:
    explicit SessionEndWatcher(QObject *parent = nullptr);
    ~SessionEndWatcher() override;

signals:
    // The session is about to end; nothing may refuse it.
    void endSession();

private:
    void onSignal();
    QSocketNotifier *m_notifier = nullptr;
};
