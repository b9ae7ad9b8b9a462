// A read-only string grid: one fixed header row (row 0), body rows from 1, columns resized
// by dragging the header's borders, optional stripes, and a hook to paint over a cell.
#pragma once

#include <QColor>
#include <QTableView>

#include <functional>

class QPainter;
class TStringGridModel;

// "#13#10" and then "#9" each become one blank: the portal sends line breaks and tabs
// spelled out, and a table cell shows one line.
QString FlattenText(QString text);

// The room a cell's text needs around it: a text whose width and this exceeds its column is
// cut, and the hover rules hint it.
constexpr int CellTextPadding = 10;
// The width a column needs to show `sample` whole in `font`.
int FitColumnWidth(const QFont &font, const QString &sample);
// `pattern` with every '0' replaced by the font's widest digit: the widest text of that shape
// (dates, times, telephone numbers) in a proportional font.
QString WidestDigits(const QFont &font, const QString &pattern);

class TStringGridEx : public QTableView {
    Q_OBJECT
public:
    explicit TStringGridEx(QWidget *parent = nullptr);
    ~TStringGridEx() override;

    static constexpr int DefaultRowHeight = 20;
    static constexpr int GridLineWidth = 1;
    static constexpr int DefaultColWidth = 64;

    // Header row included.
    int rowCount() const;
    void setRowCount(int rows);
    int colCount() const;
    // A column added here starts at DefaultColWidth, left-aligned.
    void setColCount(int cols);

    QString cell(int col, int row) const;
    void setCell(int col, int row, const QString &text);
    // Fills body row `row` at once; missing cells stay empty.
    void setRowCells(int row, const QStringList &cells);

    int colWidth(int col) const;
    // A width of 0 or less hides the column.
    void setColWidth(int col, int width);
    void setColAlignment(int col, Qt::Alignment alignment);
    Qt::Alignment colAlignment(int col) const;
    // Text of the column breaks at word boundaries inside its cell.
    void setColWordWrap(int col, bool on);
    bool colWordWrap(int col) const;
    // Header captions; left-aligned unless set.
    void setHeaderAlignment(Qt::Alignment alignment);
    Qt::Alignment headerAlignment() const;
    // The first columns painted as fixed cells, in the button colour and never striped.
    void setFixedCols(int cols);
    int fixedCols() const { return m_fixedCols; }
    // Off: a right-button press is reported but leaves the selection alone.
    void setRightClickSelects(bool on) { m_rightClickSelects = on; }
    bool rightClickSelects() const { return m_rightClickSelects; }

    // The body row that is current, or -1.
    int currentRow() const;
    void setCurrentRow(int row);

    // Even rows (counting the header as 0) in the stripe colour, the others in the window colour.
    bool striped() const { return m_striped; }
    void setStriped(bool on);
    QColor stripeColor() const { return m_stripe; }
    void setStripeColor(const QColor &c);

    // The tooltip shows only while code has switched it on.
    void setHintText(const QString &text) { m_hint = text; }
    QString hintText() const { return m_hint; }
    void setShowHint(bool on) { m_showHint = on; }
    bool showHint() const { return m_showHint; }

    // The cell under a point in this widget's coordinates (the header is row 0); false where
    // there is no cell.
    bool mouseToCell(const QPoint &pos, int &col, int &row) const;
    // A cell's rectangle in this widget's coordinates.
    QRect cellRect(int col, int row) const;

    // Runs after a cell has been painted the normal way; the rectangle is the cell's in the
    // painter's coordinates.
    std::function<void(QPainter &painter, const QRect &rect, int col, int row)> OnDrawCell;

signals:
    // Positions are in this widget's coordinates, header included.
    void gridMousePressed(Qt::MouseButton button, const QPoint &pos);
    void gridMouseMoved(Qt::MouseButtons buttons, const QPoint &pos);
    void gridMouseReleased(Qt::MouseButton button, const QPoint &pos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    friend class TStringGridDelegate;
    TStringGridModel *m_model;
    bool m_striped = true;
    QColor m_stripe{240, 251, 255};
    QString m_hint;
    bool m_showHint = false;
    QList<Qt::Alignment> m_align;
    QList<bool> m_wrap;
    int m_fixedCols = 0;
    bool m_rightClickSelects = true;
};
