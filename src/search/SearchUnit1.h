// The member search window: finds portal users by the reading of their name, lists them,
// starts a mail to one or copies a cell, and remembers the queries.
#pragma once

#include <QHash>
#include <QRect>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class TComboBoxIEStyle;
class TMainForm;
class TStringGridEx;

// Where the window goes: just above a taskbar at the bottom (the screen's part that the
// available area leaves out), below one at the top, at the bottom beside one at a side,
// and in the bottom right corner when there is none.
QPoint SearchWindowPlace(const QRect &screen, const QRect &available, const QSize &window);

// "mailto:ADDRESS?subject=連絡", the subject in UTF-8 percent-encoding.
QUrl SearchMailUrl(const QString &address);

class TSearchForm : public QWidget {
    Q_OBJECT
public:
    // Has no owner; it goes when the controller goes.
    explicit TSearchForm(TMainForm &controller);
    ~TSearchForm() override;

    static constexpr int DefaultHeight = 200;
    static constexpr int DefaultWidth = 640;

    QLabel *Label1 = nullptr;
    TComboBoxIEStyle *ComboBoxIEStyle1 = nullptr;
    QPushButton *BitBtn1 = nullptr;
    TStringGridEx *Grid1 = nullptr;
    QStatusBar *StatusBar1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *M1 = nullptr, *C1 = nullptr;

    // The cell of the last right-button press in the table.
    int RightCol = 0;
    int RightRow = 0;

    // Hands a URL to the desktop (its mail program for mailto).
    std::function<void(const QUrl &)> OpenUrl;

    QString StatusText() const;
    QString HistoryPath() const;

    void FormShow();
    void FormHide();
    void FormClose();
    void BitBtn1Click();
    void ComboBoxIEStyle1KeyUp(int key);
    void Grid1MouseMove(Qt::MouseButtons buttons, const QPoint &pos);
    void Grid1MouseDown(Qt::MouseButton button, const QPoint &pos);
    void Grid1MouseUp(Qt::MouseButton button, const QPoint &pos);
    void M1Click();
    void C1Click();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void setStatus(const QString &text);
    void SortBy(int col);

    TMainForm &m_controller;
    QLabel *m_status = nullptr;
    // From the history file: the bytes of entries CP932 does not give back as they were, and
    // whether the file could not be read (then it is read again before it is written).
    QHash<QString, QByteArray> m_historyBytes;
    bool m_historyUnread = false;
};
