/*
 * Provides a string grid on QTableView whose row 0 is the horizontal header and whose rows from 1
 * up are the model's body rows, so every public row number is one more than the model's.
 * TStringGridModel holds the header texts, the body rows as string lists and the column count;
 * TStringGridEx changes these directly and emits the model's change signals itself.
 * TStringGridDelegate paints each cell's fixed, striped or base background, applies the per-column
 * alignment and wrap, and then calls the OnDrawCell hook. Mouse presses, moves and releases on
 * both the body viewport and the header viewport are re-emitted in the grid's own coordinates,
 * which mouseToCell and cellRect translate to and from cells.
 */
#include "StringGridEx.h"

#include "FormKit.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>

// Replaces the literal character sequences "#13#10" and "#9", not control characters, so
// "a#13#10b" becomes "a b".
QString FlattenText(QString text)
{
    text.replace(QStringLiteral("#13#10"), QStringLiteral(" "));
    text.replace(QStringLiteral("#9"), QStringLiteral(" "));
    return text;
}

int FitColumnWidth(const QFont &font, const QString &sample)
{
    // A column sized this way holds text as wide as the sample, plus CellTextPadding.
    return QFontMetrics(font).horizontalAdvance(sample) + CellTextPadding;
}

// Picks the digit with the greatest advance, the earliest on a tie, and puts it in place of every
// '0' of the pattern; other characters stay, so "00:00" becomes "88:88" if '8' is widest.
QString WidestDigits(const QFont &font, const QString &pattern)
{
    const QFontMetrics fm(font);
    QChar widest = QLatin1Char('0');
    for (char d = '1'; d <= '9'; ++d)
        if (fm.horizontalAdvance(QLatin1Char(d)) > fm.horizontalAdvance(widest)) widest = QLatin1Char(d);
    QString text = pattern;
    text.replace(QLatin1Char('0'), widest);
    return text;
}

// Body rows only; the header row lives in the header view.
class TStringGridModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A table model has no children, so any valid parent gets 0 rows.
        return parent.isValid() ? 0 : int(rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : cols; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid()) return {};
        const QStringList &r = rows.at(index.row());
        // A row stored with fewer cells than there are columns reads as empty in the missing ones.
        return index.column() < r.size() ? r.at(index.column()) : QString();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal) return {};
        if (role == Qt::DisplayRole) return section < header.size() ? header.at(section) : QString();
        // The header keeps only the horizontal alignment that was set and is always centred
        // vertically.
        if (role == Qt::TextAlignmentRole) return QVariant::fromValue(headerAlign | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Cells can be selected but never edited.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // A full reset, since rows and columns may both change; new rows start as empty lists, and
    // shrinking drops the trailing rows.
    void reshape(int newRows, int newCols)
    {
        beginResetModel();
        rows.resize(newRows);
        cols = newCols;
        endResetModel();
    }

    QList<QStringList> rows;
    QStringList header;
    int cols = 0;
    Qt::Alignment headerAlign = Qt::AlignLeft;
};

class TStringGridDelegate : public QStyledItemDelegate {
public:
    explicit TStringGridDelegate(TStringGridEx *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Public numbering, so stripes fall on rows 2, 4 and so on, and the first body row is
        // unstriped.
        const int row = index.row() + 1;
        const bool fixed = index.column() < m_grid->m_fixedCols;
        const bool stripe = !fixed && m_grid->m_striped && row % 2 == 0;
        const QColor back = fixed    ? m_grid->palette().color(QPalette::Button)
                            : stripe ? m_grid->m_stripe
                                     : m_grid->palette().color(QPalette::Base);
        painter->fillRect(option.rect, back);
        QStyleOptionViewItem opt = option;
        // The stripe colour is fixed and light; the palette's text colour may be light too.
        if (fixed)
            opt.palette.setColor(QPalette::Text, m_grid->palette().color(QPalette::ButtonText));
        else if (stripe)
            opt.palette.setColor(QPalette::Text, TextColourOn(back));
        opt.displayAlignment = m_grid->colAlignment(index.column()) | Qt::AlignVCenter;
        if (m_grid->colWordWrap(index.column())) opt.features |= QStyleOptionViewItem::WrapText;
        opt.state &= ~QStyle::State_HasFocus;
        QStyledItemDelegate::paint(painter, opt, index);
        // The hook gets the public row number and draws over the finished cell; save and restore
        // undo any painter changes it makes.
        if (m_grid->OnDrawCell) {
            painter->save();
            // A hook that fails leaves the cell as drawn; painting goes on.
            try {
                m_grid->OnDrawCell(*painter, option.rect, index.column(), row);
            } catch (...) {
            }
            painter->restore();
        }
    }

private:
    TStringGridEx *m_grid;
};

TStringGridEx::TStringGridEx(QWidget *parent) : QTableView(parent), m_model(new TStringGridModel(this))
{
    setModel(m_model);
    setItemDelegate(new TStringGridDelegate(this));
    setEditTriggers(NoEditTriggers);
    setSelectionBehavior(SelectItems);
    setSelectionMode(SingleSelection);
    setShowGrid(true);
    setWordWrap(false);
    // Text too wide for its cell is clipped rather than shortened with an ellipsis.
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollMode(ScrollPerPixel);
    // Tab moves on to the next control; the arrow keys move within the table.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    // Each row shows its 20 pixels plus the grid line under it.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(DefaultRowHeight + GridLineWidth);
    verticalHeader()->setMinimumSectionSize(1);
    QHeaderView *h = horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    h->setDefaultSectionSize(DefaultColWidth);
    h->setMinimumSectionSize(1);
    h->setHighlightSections(false);
    h->setSectionsClickable(false);
    // The header row is as tall as a body row, grid line included.
    h->setFixedHeight(DefaultRowHeight + GridLineWidth);
    h->setStretchLastSection(false);
    // A header's mouse events reach its viewport, not the header widget.
    h->viewport()->installEventFilter(this);
    // Tracking lets moves without a pressed button reach gridMouseMoved from both the body and the
    // header.
    setMouseTracking(true);
    h->viewport()->setMouseTracking(true);
}

TStringGridEx::~TStringGridEx() = default;

int TStringGridEx::rowCount() const
{
    // Counts the header row, so an empty grid has 1 row.
    return int(m_model->rows.size()) + 1;
}

void TStringGridEx::setRowCount(int rows)
{
    // setRowCount(5) keeps 4 body rows, and 1 or less leaves only the header; the reset clears the
    // current cell.
    m_model->reshape(std::max(0, rows - 1), m_model->cols);
}

int TStringGridEx::colCount() const
{
    return m_model->cols;
}

void TStringGridEx::setColCount(int cols)
{
    // Columns added later start left-aligned, unwrapped and DefaultColWidth wide, even if they
    // existed before and were removed.
    cols = std::max(0, cols);
    const int old = m_model->cols;
    m_model->header.resize(cols);
    m_align.resize(cols, Qt::AlignLeft);
    m_wrap.resize(cols, false);
    m_model->reshape(int(m_model->rows.size()), cols);
    for (int c = old; c < cols; ++c) {
        m_align[c] = Qt::AlignLeft;
        m_wrap[c] = false;
        horizontalHeader()->resizeSection(c, DefaultColWidth);
    }
}

QString TStringGridEx::cell(int col, int row) const
{
    // Out-of-range cells read as empty, as do missing cells of a short row.
    if (col < 0 || col >= m_model->cols || row < 0 || row >= rowCount()) return {};
    if (row == 0) return m_model->header.value(col);
    return m_model->rows.at(row - 1).value(col);
}

void TStringGridEx::setCell(int col, int row, const QString &text)
{
    if (col < 0 || col >= m_model->cols || row < 0 || row >= rowCount()) return;
    if (row == 0) {
        m_model->header[col] = text;
        emit m_model->headerDataChanged(Qt::Horizontal, col, col);
        return;
    }
    QStringList &r = m_model->rows[row - 1];
    // Rows from reshape are empty and rows from setRowCells may be short, so a row is first
    // widened to every column before r[col] is written.
    if (r.size() <= col) r.resize(m_model->cols);
    r[col] = text;
    const QModelIndex i = m_model->index(row - 1, col);
    emit m_model->dataChanged(i, i);
}

void TStringGridEx::setRowCells(int row, const QStringList &cells)
{
    // The header row cannot be set this way; cells beyond the column count are dropped, and a
    // shorter list leaves the rest of the row empty.
    if (row < 1 || row >= rowCount()) return;
    m_model->rows[row - 1] = cells.mid(0, m_model->cols);
    emit m_model->dataChanged(m_model->index(row - 1, 0), m_model->index(row - 1, m_model->cols - 1));
}

int TStringGridEx::colWidth(int col) const
{
    return horizontalHeader()->sectionSize(col);
}

void TStringGridEx::setColWidth(int col, int width)
{
    QHeaderView *h = horizontalHeader();
    // A width of 0 or less hides the column instead of sizing it; a later positive width shows it
    // again.
    if (width <= 0) {
        h->setSectionHidden(col, true);
        return;
    }
    h->setSectionHidden(col, false);
    h->resizeSection(col, width);
}

void TStringGridEx::setColWordWrap(int col, bool on)
{
    // Out-of-range columns are ignored; the repaint matters because the delegate reads wrap and
    // alignment on each paint.
    if (col >= 0 && col < m_wrap.size()) {
        m_wrap[col] = on;
        viewport()->update();
    }
}

bool TStringGridEx::colWordWrap(int col) const
{
    return m_wrap.value(col, false);
}

void TStringGridEx::setHeaderAlignment(Qt::Alignment alignment)
{
    m_model->headerAlign = alignment & Qt::AlignHorizontal_Mask;
    horizontalHeader()->setDefaultAlignment(m_model->headerAlign | Qt::AlignVCenter);
    if (m_model->cols > 0) emit m_model->headerDataChanged(Qt::Horizontal, 0, m_model->cols - 1);
}

Qt::Alignment TStringGridEx::headerAlignment() const
{
    return m_model->headerAlign;
}

// This changes only how the leftmost columns are painted: button colours and no stripes.
void TStringGridEx::setFixedCols(int cols)
{
    m_fixedCols = std::max(0, cols);
    viewport()->update();
}

void TStringGridEx::setColAlignment(int col, Qt::Alignment alignment)
{
    if (col >= 0 && col < m_align.size()) {
        m_align[col] = alignment & Qt::AlignHorizontal_Mask;
        viewport()->update();
    }
}

Qt::Alignment TStringGridEx::colAlignment(int col) const
{
    return m_align.value(col, Qt::AlignLeft);
}

int TStringGridEx::currentRow() const
{
    const QModelIndex i = currentIndex();
    // -1 when there is no current cell; otherwise the public row, 1 or more.
    return i.isValid() ? i.row() + 1 : -1;
}

void TStringGridEx::setCurrentRow(int row)
{
    // The header row and rows past the end are ignored; the current column is kept, or 0 when
    // there is no current cell.
    if (row < 1 || row >= rowCount()) return;
    const int col = std::max(0, currentIndex().column());
    setCurrentIndex(m_model->index(row - 1, col));
}

void TStringGridEx::setStriped(bool on)
{
    m_striped = on;
    viewport()->update();
}

void TStringGridEx::setStripeColor(const QColor &c)
{
    m_stripe = c;
    viewport()->update();
}

bool TStringGridEx::mouseToCell(const QPoint &pos, int &col, int &row) const
{
    // pos is in the grid's own coordinates, as the grid's mouse signals give; the header is tested
    // first and answers row 0, and a point past the last row or column answers false with -1, -1.
    col = row = -1;
    const QHeaderView *h = horizontalHeader();
    const QPoint inHeader = h->mapFrom(this, pos);
    if (h->isVisible() && h->rect().contains(inHeader)) {
        const int c = h->logicalIndexAt(inHeader.x());
        if (c < 0) return false;
        col = c;
        row = 0;
        return true;
    }
    const QPoint inView = viewport()->mapFrom(this, pos);
    if (!viewport()->rect().contains(inView)) return false;
    const QModelIndex i = indexAt(inView);
    if (!i.isValid()) return false;
    col = i.column();
    row = i.row() + 1;
    return true;
}

QRect TStringGridEx::cellRect(int col, int row) const
{
    // The rectangle is in grid coordinates, like mouseToCell's input; a header cell spans the
    // header's full height.
    if (row == 0) {
        const QHeaderView *h = horizontalHeader();
        const QRect r(h->sectionViewportPosition(col), 0, h->sectionSize(col), h->height());
        return r.translated(h->mapTo(this, QPoint(0, 0)));
    }
    return visualRect(m_model->index(row - 1, col)).translated(viewport()->mapTo(this, QPoint(0, 0)));
}

bool TStringGridEx::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == horizontalHeader()->viewport()) {
        QWidget *h = horizontalHeader()->viewport();
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *e = static_cast<QMouseEvent *>(event);
            emit gridMousePressed(e->button(), h->mapTo(this, e->position().toPoint()));
            break;
        }
        case QEvent::MouseMove: {
            auto *e = static_cast<QMouseEvent *>(event);
            emit gridMouseMoved(e->buttons(), h->mapTo(this, e->position().toPoint()));
            break;
        }
        case QEvent::MouseButtonRelease: {
            // The header keeps the mouse while a border is dragged, so the release that ends a
            // drag arrives here wherever the pointer is; report it over the header row.
            auto *e = static_cast<QMouseEvent *>(event);
            QPoint p = h->mapTo(this, e->position().toPoint());
            p.setY(h->mapTo(this, QPoint(0, 0)).y());
            emit gridMouseReleased(e->button(), p);
            break;
        }
        default:
            break;
        }
    }
    // The event is not consumed, so the header still handles its own presses and border drags.
    return QTableView::eventFilter(watched, event);
}

bool TStringGridEx::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *e = static_cast<QHelpEvent *>(event);
        // The tooltip shows m_hint wherever the pointer is, not a cell's text.
        if (m_showHint && !m_hint.isEmpty())
            // Cell texts come from the server: never let them pass for markup.
            QToolTip::showText(e->globalPos(), Qt::convertFromPlainText(m_hint, Qt::WhiteSpaceNormal),
                               viewport());
        else
            QToolTip::hideText();
        // Handled either way, so the view never shows a tooltip of its own.
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto *e = static_cast<QMouseEvent *>(event);
        emit gridMousePressed(e->button(), viewport()->mapTo(this, e->position().toPoint()));
        // The press is still reported, but unless m_rightClickSelects is set it stops here, so a
        // right click does not move the current cell.
        if (e->button() == Qt::RightButton && !m_rightClickSelects) return true;
        break;
    }
    case QEvent::MouseMove: {
        auto *e = static_cast<QMouseEvent *>(event);
        emit gridMouseMoved(e->buttons(), viewport()->mapTo(this, e->position().toPoint()));
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *e = static_cast<QMouseEvent *>(event);
        emit gridMouseReleased(e->button(), viewport()->mapTo(this, e->position().toPoint()));
        break;
    }
    default:
        break;
    }
    // Passing the other events on keeps selection, scrolling and left clicks working.
    return QTableView::viewportEvent(event);
}
