// The agent's application object: the name the desktop knows it by, and the last guard
// that keeps an exception of an event handler out of the event loop.
#pragma once

#include <QApplication>
#include <QPointer>

#include <functional>

class TAgentApplication : public QApplication {
    Q_OBJECT
public:
    TAgentApplication(int &argc, char **argv);

    // Where a failure that no handler caught is shown, for as long as `owner` lives.
    // Without one it goes to the log: it is never dropped.
    using ErrorDisplay = std::function<void(const QString &message)>;
    void setErrorDisplay(QObject *owner, ErrorDisplay display);

    bool notify(QObject *receiver, QEvent *event) override;

    // The text shown for an exception that carries no message of its own.
    static QString unknownErrorText();

private:
    void report(const QString &message) noexcept;

    QPointer<QObject> m_owner;
    ErrorDisplay m_display;
};
