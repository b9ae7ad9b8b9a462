// The shaped balloon window: a speech bubble next to the notification area, for desktops
// that show neither desktop notifications nor tray messages.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include "ui/Taskbar.h"

#include <functional>
#include <memory>

class AgentTimer;
class Clock;
class QLabel;

// The balloon's size from the sizes its title and message labels take.
QSize HelpFormSize(const QSize &title, const QSize &message);
// Where the balloon goes: at the mouse's last place over the tray icon, or else by the
// taskbar. trayCursor (0, 0) means the mouse never entered the tray icon.
QPoint HelpFormPlace(QPoint trayCursor, const TTaskbarRect &taskbar, int screenHeight, const QSize &window);

class THelpForm : public QWidget {
    Q_OBJECT
public:
    // clock makes the timeout; chime sounds the information chime; both must outlive the window.
    THelpForm(Clock *clock, std::function<void()> chime, QWidget *parent = nullptr);
    ~THelpForm() override;

    void ShowTip(const QString &Title, const QString &Text, int IconKind, int TimeoutSeconds);
    void FormRgn1Click();

    // Where the tray icon last had the mouse, and the taskbar; read when a tip is shown.
    std::function<QPoint()> TrayCursorPos;
    std::function<TTaskbarRect()> TaskbarRect = CurrentTaskbarRect;
    std::function<int()> ScreenHeight;

    QString title() const;
    QString text() const;
    int iconKind() const { return m_iconKind; }
    int timeoutSeconds() const { return m_timeout; }
    // The picture the window's shape is traced from, stretched to the window.
    const QImage &DispImage() const { return m_disp; }
    // Whether the last showing found a shape; without one the window is a plain rectangle.
    bool Shaped() const { return m_shaped; }

    QLabel *Image1, *TitleLabel, *MsgLabel;
    std::unique_ptr<AgentTimer> Timer1;

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void FormShow();

    std::function<void()> m_chime;
    QImage m_picture, m_disp;
    int m_iconKind = 0;
    int m_timeout = 0;
    bool m_shaped = false;
};
