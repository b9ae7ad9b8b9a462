// The sticky notification window of one kind: a small coloured note with the count that
// opens into a table, with a blinking tray icon of its own.
#pragma once

#include "notify/CoolTrayIcon.h"
#include "protocol/VEZAZUR.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AgentTimer;
class QAction;
class QLabel;
class QMenu;
class QToolButton;
class TMainForm;
class TStringGridEx;

class TFusenForm : public QWidget {
    Q_OBJECT
public:
    // Created without an owner; the controller names it ("MailForm", ...) before the first
    // fill and destroys it. The controller must outlive the window.
    explicit TFusenForm(TMainForm &controller);
    ~TFusenForm() override;

    // Destroys the window the reference names and makes the reference none. A window that
    // waits in one of its boxes goes out of sight now and is freed once the box returns, so
    // that nothing is deleted under the code that waits on it.
    static void Destroy(QPointer<TFusenForm> &form);
    // Out of sight and waiting for its box to return before it is freed.
    bool IsReleased() const { return m_released; }

    // Fill from the list (read during the call only) and show collapsed.
    void ShowMailList(const ArrayOfTMailHeader &items);
    void ShowScheduleList(const ArrayOfTSchedule &items);
    void ShowMessageList(const ArrayOfTMsgComment &items);
    void ShowApprovalList(const ArrayOfTSanction &items);

    // Collapsed note and expanded table.
    static constexpr int CollapsedWidth = 150;
    static constexpr int CaptionHeight = 40;
    static constexpr int MaxTableHeight = 300;

    void ToggleExpanded();
    void FitToGrid();
    bool IsExpanded() const { return m_tableHeight > 0; }
    int TableHeight() const { return m_tableHeight; }

    // Handlers of the window's parts.
    void SpeedButton1Click();
    void CoolTrayIcon1Click();
    void O1Click();
    void N1Click();
    void X1Click();
    void X2Click();
    void Timer1Timer();
    void Grid1MouseDown(Qt::MouseButton button, const QPoint &pos);
    void Grid1MouseMove(Qt::MouseButtons buttons, const QPoint &pos);
    void Grid1MouseUp(Qt::MouseButton button, const QPoint &pos);
    void SaveColumnWidths();

    QString CaptionText;
    QString HintText;
    QList<int> ReadRows;
    int KindIconIndex = 0;
    int HScrollExtra = 0;
    int VScrollExtra = 0;

    QLabel *AlarmCaption = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    TStringGridEx *Grid1 = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QMenu *PopupMenu2 = nullptr;
    QAction *O1 = nullptr, *N1 = nullptr, *X1 = nullptr, *X2 = nullptr;
    TCoolTrayIcon *CoolTrayIcon1 = nullptr;
    TImageList ImageList1;
    std::unique_ptr<AgentTimer> Timer1;

    // The kind's colour, words and columns.
    struct Kind;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // With the focus on the note: Enter (and Space outside the table) opens or folds it,
    // Escape hides it as its button does, Ctrl+W closes it as the menu's item does.
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FormClose();
    // Table rows and columns for the kind, widths from the settings file, caption and hint.
    // Answers the number of body rows, which bounds the fill.
    int BeginFill(const Kind &kind, qsizetype count);
    void ShowCollapsed();
    void Collapse();
    void LayoutParts();
    void BringBack();
    // Where ArrangeWindows will put the window, set before it is shown.
    void PlaceBeforeShowing();
    // False when the window was destroyed while the box was open. A fill shows at most
    // MaxMarkerBoxes marker boxes, so that a broken list cannot bury the user in them.
    static constexpr int MaxMarkerBoxes = 10;
    bool ErrorBox(const QString &text, const QString &caption);
    // An error marker's box: false when the fill must stop (window destroyed, or refilled).
    bool MarkerBox(const QString &text, const QString &caption, quint64 fill);
    // While one lives, the window has code waiting in a box; the last one out frees a window
    // that was destroyed meanwhile. Answers whether the window is still in use.
    class Waiting;
    // A fill that is still the latest one, in a window still in use.
    bool FillGoesOn(quint64 fill) const { return !m_released && fill == m_fill; }
    QString Section() const;
    // The kind's width for a column the settings file leaves at 0, grown to show the time
    // column whole in the table's font.
    int DefaultColumnWidth(const Kind &kind, int col) const;
    // A handler run as the window's commands run: after a call under way, and not at all once
    // the window is gone.
    std::function<void()> Command(void (TFusenForm::*handler)());
    void Grid1DrawCell(QPainter &painter, const QRect &rect, int col, int row);
    // Starts the desktop's window move while the left button is held over the body.
    void DragWindow();

    TMainForm &m_controller;
    // Each fill's number: a newer fill of the window ends an older one waiting in a box.
    quint64 m_fill = 0;
    int m_waiting = 0;
    bool m_released = false;
    // The message kind: the ID of the message each body row shows (row 1 first), so that
    // marking read acts on what the user sees whatever the stored list holds by then.
    QList<std::optional<qint64>> m_rowIds;
    int m_tableHeight = 0;
    int m_markerBoxes = 0; // error boxes of the current fill
    bool m_dragging = false;
    bool m_pressed = false;
};

// The visible notification windows in a column at the screen's left edge, 5 pixels apart,
// in the order mail, schedule, message, approval.
void ArrangeWindows(TMainForm &controller);

// Column 0 of the schedule table: the start, and the end as far as it differs from it.
QString ScheduleTimeRange(double start, double end);
