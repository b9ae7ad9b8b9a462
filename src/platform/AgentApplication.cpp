#include "AgentApplication.h"

#include "DesktopNotifications.h"

#include <exception>

TAgentApplication::TAgentApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // No display name: the desktop would append it to every window title, and the
    // windows carry their own captions.
    setApplicationName(QStringLiteral("ZelvoPop"));
    // Ties windows and notifications to the installed desktop file (its icon and name).
    setDesktopFileName(DesktopNotifications::desktopEntry());
    // The agent lives in the tray; closing a window never ends it.
    setQuitOnLastWindowClosed(false);
}

void TAgentApplication::setErrorDisplay(QObject *owner, ErrorDisplay display)
{
    m_owner = owner;
    m_display = std::move(display);
}

QString TAgentApplication::unknownErrorText()
{
    return QStringLiteral("不明なエラーが発生しました");
}

bool TAgentApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        report(QString::fromUtf8(e.what()));
    } catch (...) {
        report(unknownErrorText());
    }
    return false;
}

void TAgentApplication::report(const QString &message) noexcept
{
    try {
        if (m_owner && m_display) {
            m_display(message);
            return;
        }
    } catch (...) {
        // The display itself failed; the log below still has the message.
    }
    qWarning("%s", qUtf8Printable(message));
}
