// The notes window: a tree of named notes, each a list of key/value lines, kept in memory
// for as long as the agent runs.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QAction;
class QSplitter;
class QStatusBar;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
struct TTaskbarRect;

// Where the window goes: above a taskbar at the bottom, below one at the top, at the screen's
// right edge; with the taskbar at a side, at the bottom of the screen. Window: outer size.
QPoint MemoryFormPlace(const TTaskbarRect &taskbar, const QSize &screen, const QSize &window);

class TMemoryForm : public QWidget {
    Q_OBJECT
public:
    // settingsPath: the file that keeps the window's place and size.
    explicit TMemoryForm(const QString &settingsPath, QWidget *parent = nullptr);
    ~TMemoryForm() override;

    // The name prompt: caption, prompt line and default text; the edited text on OK, none
    // on cancel. By default the desktop's input box; tests answer it in place of a user.
    std::function<std::optional<QString>(const QString &caption, const QString &prompt, const QString &text)>
        InputQuery;
    // The taskbar the window is placed by when shown; the primary screen's by default.
    std::function<TTaskbarRect()> TaskbarRect;
    std::function<QSize()> ScreenSize;

    void TreeView1Click();
    void C1Click();
    void N1Click();
    void R1Click();
    void D1Click();
    void ValueListEditor1MouseMove(const QPoint &pos);

    // A note's lines as "key=value".
    static QStringList LinesOf(const QTreeWidgetItem *note);
    QStringList GridLines() const;

    QTreeWidget *TreeView1;
    QSplitter *Splitter1;
    QTableWidget *ValueListEditor1;
    QStatusBar *StatusBar1;
    QMenu *PopupMenu1;
    QAction *C1, *N1, *R1, *D1;
    QTreeWidgetItem *CurrentNote = nullptr;
    // Whether the grid's tooltip is on, and the text it shows.
    bool HintShown = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void AddNote(bool child);
    void StoreGrid();
    void LoadGrid(const QStringList &lines);
    void EnsureBlankRow();

    QString m_settingsPath;
    // The outer size read from the settings, until the first showing applies it.
    QSize m_outer;
};
