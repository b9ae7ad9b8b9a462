// A balloon window of our own, for desktops whose tray cannot show messages.
#pragma once

#include <QWidget>

class QLabel;
class QTimer;

class TBalloonHelp : public QWidget {
    Q_OBJECT
public:
    explicit TBalloonHelp(QWidget *owner = nullptr);

    void ShowBalloon(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds);

    QString title() const;
    QString text() const;
    int iconKind() const { return m_iconKind; }
    int timeoutSeconds() const { return m_timeout; }

private:
    QLabel *m_icon, *m_title, *m_text;
    QTimer *m_timer;
    int m_iconKind = 0;
    int m_timeout = 0;
};
