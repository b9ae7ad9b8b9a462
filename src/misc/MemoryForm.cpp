/*
 * A notes window: a sorted tree of named notes sits beside a two-column grid that shows the
 * selected note's lines, each kept as "key=value" text in the note item's data. Switching notes
 * first stores the grid into CurrentNote, then loads the new note's lines. The grid keeps an empty
 * last row for typing a new line. The window's outer size comes from the MEMFORM section at
 * creation, is checked against the screen and placed by the taskbar on show, and is written back
 * with the window's place on close.
 */
#include "MemoryForm.h"

#include "config/IniFile.h"
#include "notify/HelpForm.h"
#include "ui/FormKit.h"

#include <QAction>
#include <QCloseEvent>
#include <QCollator>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kSection = QStringLiteral("MEMFORM");
// Item data role for a note's lines: a QStringList of "key=value" strings.
constexpr int kLinesRole = Qt::UserRole;

// Notes sort by the rules of the user's language.
class TNoteItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares the first column with a collator for the current default locale; the per-thread
    // collator is rebuilt only when that locale has changed since the last comparison.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        static thread_local QCollator collator;
        if (collator.locale() != QLocale()) collator = QCollator(QLocale());
        return collator.compare(text(0), other.text(0)) < 0;
    }
};

// A modal text prompt that gives nullopt when cancelled, otherwise the text as typed, which may be
// empty.
std::optional<QString> DesktopInputQuery(QWidget *owner, const QString &caption, const QString &prompt,
                                         const QString &text)
{
    QInputDialog box(owner);
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    box.setTextValue(text);
    box.setOkButtonText(QStringLiteral("OK"));
    box.setCancelButtonText(QStringLiteral("キャンセル"));
    if (box.exec() != QDialog::Accepted) return std::nullopt;
    return box.textValue();
}

QSize PrimaryScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(1024, 768);
}

} // namespace

// When the taskbar's Top is above 0 the window stands on it, else it hangs below the taskbar's
// Bottom. Its right edge sits 10 pixels past a taskbar Left above 0, else at the screen's right.
// For a 450 × 350 window on 1920 × 1080, a bottom taskbar (Top 1040, Left 0) gives (1470, 690). A
// right one (Top 0, Bottom 1080, Left 1880) gives top 1080, pulled up to 730, and left 1440.
QPoint MemoryFormPlace(const TTaskbarRect &t, const QSize &screen, const QSize &window)
{
    int top = t.Top > 0 ? t.Top - window.height() : t.Bottom;
    // A taskbar at a side reaches the screen's foot: the window stands on the foot instead.
    if (top + window.height() > screen.height()) top = screen.height() - window.height();
    const int left = t.Left > 0 ? t.Left - window.width() + 10 : screen.width() - window.width();
    return {left, top};
}

TMemoryForm::TMemoryForm(const QString &settingsPath, QWidget *parent)
    : QWidget(parent, Qt::Window), m_settingsPath(settingsPath)
{
    setObjectName(QStringLiteral("MemoryForm"));
    setWindowTitle(QStringLiteral("覚書"));
    setFont(FormFont());
    // The prompt, the taskbar rectangle and the screen size go through these function members;
    // here they get their desktop versions.
    InputQuery = [this](const QString &caption, const QString &prompt, const QString &text) {
        return DesktopInputQuery(this, caption, prompt, text);
    };
    TaskbarRect = CurrentTaskbarRect;
    ScreenSize = PrimaryScreenSize;

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);

    TreeView1 = new QTreeWidget(Splitter1);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setIndentation(19);
    TreeView1->setSelectionMode(QAbstractItemView::SingleSelection);
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Three starting notes, each with an empty line list; they are sorted by TNoteItem's collation
    // once sorting is enabled.
    for (const char *name : {"アドレス帳", "個人情報", "仕事情報"}) {
        auto *note = new TNoteItem(TreeView1, QStringList(QString::fromUtf8(name)));
        note->setData(0, kLinesRole, QStringList());
    }
    TreeView1->setSortingEnabled(true);
    TreeView1->sortItems(0, Qt::AscendingOrder);
    // A mouse release in the tree runs TreeView1Click through eventFilter, and that is what stores
    // and swaps the grid; the handler below only folds and unfolds notes.
    TreeView1->viewport()->installEventFilter(this);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this,
            [](QTreeWidgetItem *current, QTreeWidgetItem *previous) {
                // Selecting a note opens it and folds the one left, unless it leads to the new one.
                if (previous) {
                    bool ancestor = false;
                    // Walks up from current. For a sub-note just added under previous, the walk
                    // meets previous, so previous stays open.
                    for (QTreeWidgetItem *up = current; up && !ancestor; up = up->parent())
                        ancestor = up == previous;
                    if (!ancestor) previous->setExpanded(false);
                }
                if (current) current->setExpanded(true);
            });

    ValueListEditor1 = new QTableWidget(0, 2, Splitter1);
    ValueListEditor1->setObjectName(QStringLiteral("ValueListEditor1"));
    ValueListEditor1->setHorizontalHeaderLabels({QStringLiteral("項目"), QStringLiteral("内容")});
    ValueListEditor1->verticalHeader()->hide();
    ValueListEditor1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    ValueListEditor1->setColumnWidth(0, 105);
    ValueListEditor1->setColumnWidth(1, 160);
    ValueListEditor1->setShowGrid(true);
    ValueListEditor1->setEditTriggers(QAbstractItemView::AllEditTriggers);
    ValueListEditor1->setMouseTracking(true);
    ValueListEditor1->viewport()->installEventFilter(this);
    ValueListEditor1->installEventFilter(this);
    // Typing into the empty last row fills it, and this call then adds a new empty row.
    connect(ValueListEditor1, &QTableWidget::itemChanged, this, [this] { EnsureBlankRow(); });
    // The tree is 166 pixels wide and the grid takes the rest of 442 after the 5-pixel handle:
    // 271.
    Splitter1->setSizes({166, 442 - 166 - 5});

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    box->addWidget(Splitter1, 1);
    box->addWidget(StatusBar1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    // A menu is a window of its own and does not inherit the form's font.
    PopupMenu1->setFont(FormFont());
    C1 = PopupMenu1->addAction(QStringLiteral("覚書を追加(&C)"), this, &TMemoryForm::C1Click);
    N1 = PopupMenu1->addAction(QStringLiteral("下位覚書を追加(&S)"), this, &TMemoryForm::N1Click);
    R1 = PopupMenu1->addAction(QStringLiteral("覚書名を変更(&R)"), this, &TMemoryForm::R1Click);
    D1 = PopupMenu1->addAction(QStringLiteral("覚書を削除(&D)"), this, &TMemoryForm::D1Click);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TreeView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(TreeView1->viewport()->mapToGlobal(pos)); });
    setFocusProxy(TreeView1);

    FormCreate();
}

TMemoryForm::~TMemoryForm() = default;

void TMemoryForm::FormCreate()
{
    const TIniFile ini(m_settingsPath);
    // WIDTH and HEIGHT are the outer size, kept in m_outer for FormShow; the resize here treats
    // them as the inner size until the frame is known. LEFT and TOP hold only until FormShow
    // places the window.
    m_outer = QSize(ini.ReadInteger(kSection, QStringLiteral("WIDTH"), 450),
                    ini.ReadInteger(kSection, QStringLiteral("HEIGHT"), 350));
    resize(m_outer);
    move(ini.ReadInteger(kSection, QStringLiteral("LEFT"), 0),
         ini.ReadInteger(kSection, QStringLiteral("TOP"), 0));
    // The first note in sorted order. With nothing selected, TreeView1Click keeps it, stores the
    // still-empty grid into it and loads its lines.
    CurrentNote = TreeView1->topLevelItem(0);
    TreeView1Click();
}

void TMemoryForm::showEvent(QShowEvent *event)
{
    FormShow();
    QWidget::showEvent(event);
    TreeView1->setFocus();
}

void TMemoryForm::FormShow()
{
    // The stored size is the outer one; the frame is known only once the window exists.
    const QSize frame = frameGeometry().size() - size();
    const QSize screen = ScreenSize();
    // m_outer is used only once; later shows start from the current outer size. A stored 3000 × 50
    // on a 1920 × 1080 screen becomes 450 × 350, and with a 10 × 40 frame the inner size is 440 ×
    // 310.
    QSize outer = m_outer.isValid() ? m_outer : frameGeometry().size();
    m_outer = QSize();
    if (outer.height() < 100 || outer.height() > screen.height()) outer.setHeight(350);
    if (outer.width() < 100 || outer.width() > screen.width()) outer.setWidth(450);
    resize(outer - frame);
    move(MemoryFormPlace(TaskbarRect(), screen, outer));
}

void TMemoryForm::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}

void TMemoryForm::FormClose()
{
    // Each WriteInteger replaces the file on its own, so a failure keeps the keys written before
    // it and skips those after it.
    const QRect outer = frameGeometry();
    try {
        TIniFile ini(m_settingsPath);
        ini.WriteInteger(kSection, QStringLiteral("TOP"), outer.top());
        ini.WriteInteger(kSection, QStringLiteral("LEFT"), outer.left());
        ini.WriteInteger(kSection, QStringLiteral("HEIGHT"), outer.height());
        ini.WriteInteger(kSection, QStringLiteral("WIDTH"), outer.width());
    } catch (const EIniWriteError &) {
        // A place not remembered is no reason to keep the window open.
    }
}

QStringList TMemoryForm::LinesOf(const QTreeWidgetItem *note)
{
    return note ? note->data(0, kLinesRole).toStringList() : QStringList();
}

QStringList TMemoryForm::GridLines() const
{
    // Rows whose key and value are both empty, such as the blank last row, are left out; a key
    // without a value gives "key=".
    QStringList lines;
    for (int row = 0; row < ValueListEditor1->rowCount(); ++row) {
        const QTableWidgetItem *key = ValueListEditor1->item(row, 0);
        const QTableWidgetItem *value = ValueListEditor1->item(row, 1);
        const QString k = key ? key->text() : QString(), v = value ? value->text() : QString();
        if (!k.isEmpty() || !v.isEmpty()) lines << k + QLatin1Char('=') + v;
    }
    return lines;
}

void TMemoryForm::StoreGrid()
{
    // Leaving the cell commits what is being typed into it.
    ValueListEditor1->setCurrentIndex({});
    // Stores nothing while CurrentNote is null, as after D1Click.
    if (CurrentNote) CurrentNote->setData(0, kLinesRole, GridLines());
}

void TMemoryForm::LoadGrid(const QStringList &lines)
{
    // Signals are blocked so that itemChanged does not run EnsureBlankRow for each new cell;
    // EnsureBlankRow runs once at the end.
    const QSignalBlocker quiet(ValueListEditor1);
    ValueListEditor1->setRowCount(0);
    ValueListEditor1->setRowCount(int(lines.size()));
    for (int row = 0; row < lines.size(); ++row) {
        const QString &line = lines[row];
        // The line is split at the first "=": "a=b=c" gives key "a" and value "b=c". A line
        // without "=" is all key, since left(-1) returns the whole string.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        ValueListEditor1->setItem(row, 0, new QTableWidgetItem(line.left(eq)));
        ValueListEditor1->setItem(row, 1, new QTableWidgetItem(eq < 0 ? QString() : line.mid(eq + 1)));
    }
    EnsureBlankRow();
}

void TMemoryForm::EnsureBlankRow()
{
    // The last row stays empty: typing into it adds a line.
    const int rows = ValueListEditor1->rowCount();
    auto filled = [this](int row, int col) {
        const QTableWidgetItem *item = ValueListEditor1->item(row, col);
        return item && !item->text().isEmpty();
    };
    // Adds a row when the grid is empty or its last row has text in either column.
    if (rows == 0 || filled(rows - 1, 0) || filled(rows - 1, 1)) ValueListEditor1->insertRow(rows);
}

void TMemoryForm::TreeView1Click()
{
    // The grid goes into the note being left before the selected note replaces it.
    StoreGrid();
    if (QTreeWidgetItem *selected = TreeView1->selectedItems().value(0)) CurrentNote = selected;
    if (CurrentNote) LoadGrid(LinesOf(CurrentNote));
}

void TMemoryForm::AddNote(bool child)
{
    const auto name = InputQuery(child ? QStringLiteral("下位覚書の名前") : QStringLiteral("覚書の名前"),
                                 QStringLiteral("覚書にわかりやすい名前を指定してください"),
                                 child ? QStringLiteral("新しい下位覚書") : QStringLiteral("新しい覚書"));
    if (!name) return;
    StoreGrid();
    QTreeWidgetItem *selected = TreeView1->selectedItems().value(0);
    // A sub-note goes under the selected note and a note goes beside it; with nothing selected,
    // either becomes a top-level note.
    QTreeWidgetItem *parent = child ? selected : (selected ? selected->parent() : nullptr);
    auto *note =
        parent ? new TNoteItem(parent, QStringList(*name)) : new TNoteItem(TreeView1, QStringList(*name));
    note->setData(0, kLinesRole, QStringList());
    TreeView1->sortItems(0, Qt::AscendingOrder);
    // Sorting ran first so that the new item is in place. Making it current opens it, and for a
    // sub-note its parent stays open through the handler in the constructor.
    TreeView1->setCurrentItem(note);
    CurrentNote = note;
    LoadGrid({});
}

void TMemoryForm::C1Click()
{
    AddNote(false);
}
void TMemoryForm::N1Click()
{
    AddNote(true);
}

void TMemoryForm::R1Click()
{
    QTreeWidgetItem *selected = TreeView1->selectedItems().value(0);
    if (!selected) return;
    const auto name = InputQuery(QStringLiteral("名称変更"), QStringLiteral("覚書の名称を変更してください"),
                                 selected->text(0));
    if (!name) return;
    selected->setText(0, *name);
    TreeView1->sortItems(0, Qt::AscendingOrder);
}

void TMemoryForm::D1Click()
{
    QTreeWidgetItem *selected = TreeView1->selectedItems().value(0);
    if (!selected) return;
    // Cleared before the delete so that no later StoreGrid writes into the deleted item, which may
    // be CurrentNote or one of its ancestors.
    CurrentNote = nullptr;
    delete selected; // its sub-notes and their lines go with it
    TreeView1->clearSelection();
    LoadGrid({});
}

void TMemoryForm::ValueListEditor1MouseMove(const QPoint &pos)
{
    HintShown = false;
    QWidget *view = ValueListEditor1->viewport();
    view->setToolTip(QString());
    const QModelIndex cell = ValueListEditor1->indexAt(pos);
    if (!cell.isValid() || cell.column() != 1) return;
    const QString text = cell.data().toString();
    const int width = QFontMetrics(ValueListEditor1->font()).horizontalAdvance(text);
    // Shows a tooltip when the value's width plus 10 exceeds column 1: text 200 pixels wide in a
    // 160-pixel column shows one, since 160 < 210.
    HintShown = ValueListEditor1->columnWidth(1) < width + 10;
    if (HintShown) view->setToolTip(text);
}

bool TMemoryForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == TreeView1->viewport() && event->type() == QEvent::MouseButtonRelease) {
        TreeView1Click();
    } else if (watched == ValueListEditor1->viewport() && event->type() == QEvent::MouseMove) {
        ValueListEditor1MouseMove(static_cast<QMouseEvent *>(event)->position().toPoint());
    } else if (watched == ValueListEditor1 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int row = ValueListEditor1->currentRow();
        // Ctrl+Del takes out a line; the empty last row stays.
        if (key->key() == Qt::Key_Delete && key->modifiers() & Qt::ControlModifier && row >= 0 &&
            row < ValueListEditor1->rowCount() - 1) {
            ValueListEditor1->removeRow(row);
            // The key is consumed, so the table does not also handle it.
            return true;
        }
    }
    // Every other event goes on as usual; the tree's mouse release is not consumed either.
    return QWidget::eventFilter(watched, event);
}
