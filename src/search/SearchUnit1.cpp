/*
 * Provides the member search window. The user types a query into the history combo box and presses
 * the button or Enter; the query is added to the history, and the controller's service proxy is
 * asked for matching users. The results fill a grid whose header clicks sort it and whose
 * right-click menu mails or copies a cell. FormCreate restores the size, position and history from
 * the settings folder, and FormClose writes them back. Each handler runs inside the controller's
 * Guard. Button and menu actions also pass through Dispatch and are dropped if the window is gone
 * by then.
 */
#include "SearchUnit1.h"

#include "ComboBoxIEStyle.h"
#include "SearchHistory.h"
#include "agent/TMainForm.h"
#include "config/IniFile.h"
#include "ui/FormKit.h"
#include "ui/StringGridEx.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QUrlQuery>

#include <algorithm>

namespace {

// The settings section that holds TOP, LEFT, HEIGHT and WIDTH.
const QString kSection = QStringLiteral("SEARCH");
// The status text shown at start and whenever the query is blank.
const QString kAskQuery = QStringLiteral("検索条件を指定してください");
constexpr int kCols = 8;
// Hidden column: its width is 0. It supplies the second line of the name hint and is the sort key
// when the name header is clicked.
constexpr int kKanaCol = 7;
constexpr int kTelCol = 3;
// M1Click reads the address from this column.
constexpr int kMailCol = 4;
// A mobile number, the longest the directory usually holds.
const QString kTelShape = QStringLiteral("000-0000-0000");
// The grid starts below the query row. resizeEvent lays out the grid and the status bar from these
// two values.
constexpr int kGridTop = 33;
constexpr int kStatusHeight = 22;

struct Column {
    QString caption;
    Qt::Alignment align;
    int width;
};

// One entry per grid column, in the order BitBtn1Click fills them. A width of 0 keeps the last
// column out of sight.
const Column kColumns[kCols] = {
    {QStringLiteral("No"), Qt::AlignHCenter, 40},    {QStringLiteral("氏名"), Qt::AlignLeft, 80},
    {QStringLiteral("所属"), Qt::AlignLeft, 95},     {QStringLiteral("電話"), Qt::AlignLeft, 85},
    {QStringLiteral("メール"), Qt::AlignLeft, 131},  {QStringLiteral("行き先"), Qt::AlignLeft, 128},
    {QStringLiteral("戻り時間"), Qt::AlignLeft, 64}, {QStringLiteral("カナ氏名"), Qt::AlignLeft, 0},
};

// Blanks and control characters at both ends.
QString trimmedQuery(const QString &text)
{
    // Every character at or below U+0020 is cut, so "\t abc \r" becomes "abc". A full-width space
    // (U+3000) is above that bound and stays.
    qsizetype b = 0, e = text.size();
    while (b < e && text[b] <= QLatin1Char(' '))
        ++b;
    while (e > b && text[e - 1] <= QLatin1Char(' '))
        --e;
    return text.mid(b, e - b);
}

} // namespace

// Works out which screen edge the taskbar takes by comparing the available area with the whole
// screen, and returns the top-left corner that puts the window against it. For a 1920 × 1080
// screen with 0, 0, 1920 × 1040 available and a 632 × 259 window, the result is (1288, 781).
QPoint SearchWindowPlace(const QRect &screen, const QRect &available, const QSize &window)
{
    const int w = window.width(), h = window.height();
    // Offsets within the screen; the screen may not start at 0, 0.
    const int sw = screen.width(), sh = screen.height();
    const int availTop = available.top() - screen.top();
    // QRect::bottom() and right() are inclusive, so 1 is added to get the edge just past the last
    // usable pixel.
    const int availBottom = available.bottom() + 1 - screen.top();
    const int availRight = available.right() + 1 - screen.left();
    int top, left;
    if (availBottom < sh) { // at the bottom: just above it
        top = availBottom - h;
        left = sw - w;
    } else if (availTop > 0) { // at the top: just below it
        top = availTop;
        left = sw - w;
    } else if (availRight < sw) { // at the right: beside it, overlapping its edge a little
        top = availBottom - h;
        // The window's right edge ends 10 pixels past the usable area, over the taskbar.
        left = availRight - w + 10;
    } else { // at the left (the right edge is free), or none
        top = availBottom - h;
        left = sw - w;
    }
    return {screen.left() + left, screen.top() + top};
}

// The address is set in decoded mode, so QUrl escapes whatever the scheme needs. A fixed subject
// is added as the only query item.
QUrl SearchMailUrl(const QString &address)
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address, QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("連絡"));
    url.setQuery(query);
    return url;
}

// The window has no parent: it is a floating tool window that stays above others and has only a
// title bar and a close button.
TSearchForm::TSearchForm(TMainForm &controller) : QWidget(nullptr), m_controller(controller)
{
    setObjectName(QStringLiteral("SearchForm"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("メンバー検索"));
    setFont(FormFont());
    resize(632, 259);
    // A replaceable callable. M1Click opens mail through it only when it is set.
    OpenUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };

    Label1 = FormLabel(this, "Label1", QStringLiteral("ｶﾅ氏名"), 21, 9);
    ComboBoxIEStyle1 = new TComboBoxIEStyle(this);
    ComboBoxIEStyle1->setObjectName(QStringLiteral("ComboBoxIEStyle1"));
    ComboBoxIEStyle1->setGeometry(66, 5, 223, 20);
    ComboBoxIEStyle1->setToolTip(
        QStringLiteral("半角カナで検索するユーザの名前の一部を指定してください。（例:*ｻｲ*)"));
    ComboBoxIEStyle1->lineEdit()->setInputMethodHints(Qt::ImhPreferLatin | Qt::ImhNoPredictiveText);
    Label1->setBuddy(ComboBoxIEStyle1);
    // On Linux a combo box is read out by its text; the field inside carries the name.
    ComboBoxIEStyle1->setAccessibleName(Label1->text());
    ComboBoxIEStyle1->lineEdit()->setAccessibleName(Label1->text());
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                              QStringLiteral("検索"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(291, 6, 73, 22);
    BitBtn1->setAutoDefault(false);

    Grid1 = new TStringGridEx(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    Grid1->setColCount(kCols);
    // Row 0 holds the captions; row 1 is the single empty result row until a search fills more.
    Grid1->setRowCount(2);
    Grid1->setFixedCols(1);
    Grid1->setHeaderAlignment(Qt::AlignHCenter);
    Grid1->setStriped(true);
    Grid1->setStripeColor(QColor(192, 220, 192));
    Grid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid1->setRightClickSelects(false);
    Grid1->setContextMenuPolicy(Qt::NoContextMenu);
    for (int c = 0; c < kCols; ++c) {
        Grid1->setCell(c, 0, kColumns[c].caption);
        Grid1->setColAlignment(c, kColumns[c].align);
        Grid1->setColWidth(c, kColumns[c].width);
    }
    Grid1->setColWordWrap(5, true);
    // The telephone column's width was drawn for narrower digits than Linux's Gothic fonts.
    Grid1->setColWidth(kTelCol,
                       std::max(kColumns[kTelCol].width,
                                FitColumnWidth(Grid1->font(), WidestDigits(Grid1->font(), kTelShape))));
    Grid1->setAccessibleName(QStringLiteral("検索結果"));

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    m_status = new QLabel(kAskQuery, StatusBar1);
    StatusBar1->addWidget(m_status, 1);

    // A menu is a window of its own and does not inherit the form's font.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setFont(FormFont());
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    M1 = PopupMenu1->addAction(QStringLiteral("メールを送る(&M)"));
    M1->setObjectName(QStringLiteral("M1"));
    C1 = PopupMenu1->addAction(QStringLiteral("コピー(&C)"));
    C1->setObjectName(QStringLiteral("C1"));

    // A search given while a call to the portal is out waits for its end; the window may be
    // gone by then.
    auto guarded = [this](void (TSearchForm::*handler)()) {
        return [this, handler] {
            const QPointer<TSearchForm> self = this;
            m_controller.Dispatch([self, handler] {
                if (self) self->m_controller.Guard([&self, handler] { (self.data()->*handler)(); });
            });
        };
    };
    connect(BitBtn1, &QPushButton::clicked, this, guarded(&TSearchForm::BitBtn1Click));
    connect(M1, &QAction::triggered, this, guarded(&TSearchForm::M1Click));
    connect(C1, &QAction::triggered, this, guarded(&TSearchForm::C1Click));
    // Key releases and grid mouse events call their handlers at once under Guard, without
    // Dispatch.
    connect(ComboBoxIEStyle1, &TComboBoxIEStyle::keyReleased, this,
            [this](int key) { m_controller.Guard([&] { ComboBoxIEStyle1KeyUp(key); }); });
    connect(Grid1, &TStringGridEx::gridMousePressed, this, [this](Qt::MouseButton b, const QPoint &pos) {
        m_controller.Guard([&] { Grid1MouseDown(b, pos); });
    });
    connect(Grid1, &TStringGridEx::gridMouseMoved, this, [this](Qt::MouseButtons b, const QPoint &pos) {
        m_controller.Guard([&] { Grid1MouseMove(b, pos); });
    });
    connect(Grid1, &TStringGridEx::gridMouseReleased, this, [this](Qt::MouseButton b, const QPoint &pos) {
        m_controller.Guard([&] { Grid1MouseUp(b, pos); });
    });
    // The window works on the controller; it may not outlive it.
    connect(&m_controller, &QObject::destroyed, this, [this] { delete this; });

    // Runs last, after every widget it touches exists.
    m_controller.Guard([this] { FormCreate(); });
}

TSearchForm::~TSearchForm() = default;

void TSearchForm::FormCreate()
{
    ComboBoxIEStyle1->setDropDownCount(8);
    Grid1->setColWidth(0, 40);
    Grid1->setColWidth(kKanaCol, 0);
    const TIniFile ini(m_controller.SettingsPath());
    // Height and width are set one at a time, each keeping the other value; the same holds for top
    // and left. Missing keys fall back to the defaults and to position 0.
    resize(width(), ini.ReadInteger(kSection, QStringLiteral("HEIGHT"), DefaultHeight));
    resize(ini.ReadInteger(kSection, QStringLiteral("WIDTH"), DefaultWidth), height());
    move(x(), ini.ReadInteger(kSection, QStringLiteral("TOP"), 0));
    move(ini.ReadInteger(kSection, QStringLiteral("LEFT"), 0), y());
    THistoryFile history = ReadHistoryFile(HistoryPath());
    ComboBoxIEStyle1->DropDownListCandidates = std::move(history.entries);
    m_historyBytes = std::move(history.bytesOf);
    // The flag tells FormClose that the file exists but could not be read, so it must not be
    // overwritten blindly.
    m_historyUnread = history.unread;
}

QString TSearchForm::HistoryPath() const
{
    return HistoryPathFor(m_controller.SettingsPath());
}

QString TSearchForm::StatusText() const
{
    return m_status->text();
}

void TSearchForm::setStatus(const QString &text)
{
    m_status->setText(text);
}

void TSearchForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The grid fills the space between the query row and the status bar, with an 8-pixel gap. For
    // the default height of 259 that is 259 − 33 − 22 − 8 = 196; the value is clamped at 0 for
    // tiny windows.
    const int gridHeight = std::max(0, height() - kGridTop - kStatusHeight - 8);
    Grid1->setGeometry(0, kGridTop, width(), gridHeight);
    StatusBar1->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
}

void TSearchForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window coming back from the desktop (un-minimised) keeps its place.
    if (!event->spontaneous()) m_controller.Guard([this] { FormShow(); });
}

void TSearchForm::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) m_controller.Guard([this] { FormHide(); });
}

void TSearchForm::closeEvent(QCloseEvent *event)
{
    // Closing only hides: the results and the history stay for the next time.
    event->accept();
    // Every close saves the geometry and the history, even if nothing changed.
    m_controller.Guard([this] { FormClose(); });
}

void TSearchForm::FormShow()
{
    // A size under 100 pixels or larger than the screen is replaced by the default. The window is
    // then placed by the taskbar and the query field gets the focus.
    QScreen *scr = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!scr) return;
    const QRect g = scr->geometry();
    int h = height(), w = width();
    if (h < 100 || h > g.height()) h = DefaultHeight;
    if (w < 100 || w > g.width()) w = DefaultWidth;
    resize(w, h);
    // The frame size includes the title bar and borders, so the whole window fits against the
    // edge.
    move(SearchWindowPlace(g, scr->availableGeometry(), frameGeometry().size()));
    ComboBoxIEStyle1->setFocus();
}

void TSearchForm::FormHide()
{
    ComboBoxIEStyle1->setDroppedDown(false);
}

void TSearchForm::FormClose()
{
    {
        TIniFile ini(m_controller.SettingsPath());
        try {
            ini.WriteInteger(kSection, QStringLiteral("TOP"), y());
            ini.WriteInteger(kSection, QStringLiteral("LEFT"), x());
            ini.WriteInteger(kSection, QStringLiteral("HEIGHT"), height());
            ini.WriteInteger(kSection, QStringLiteral("WIDTH"), width());
        } catch (const EIniWriteError &e) {
            // An error writing the settings is only reported; the history is still saved after it.
            m_controller.ShowDefaultError(e.message());
        }
    }
    const auto report = [this](const QString &reason) {
        // The list stays in memory; the next close tries again.
        m_controller.platform().boxes->show(
            this, QStringLiteral("検索履歴を保存できませんでした\n%1\n%2").arg(HistoryPath(), reason),
            windowTitle(), MbIcon::Error, MbButtons::Ok);
    };
    // Reads the file again. If it is still unreadable, nothing is written. Otherwise its entries
    // join the list, and duplicates that differ only in case are dropped by HistoryAdd. Stored
    // bytes are kept only for texts not already mapped. Clearing the flag lets later closes write
    // directly.
    if (m_historyUnread) {
        // What the file held when it could not be read is not ours to replace: it joins the list first.
        THistoryFile history = ReadHistoryFile(HistoryPath());
        if (history.unread) return report(QStringLiteral("履歴ファイルを読み込めないため、上書きしません"));
        for (const QString &entry : std::as_const(history.entries))
            HistoryAdd(ComboBoxIEStyle1->DropDownListCandidates, entry);
        for (auto it = history.bytesOf.cbegin(); it != history.bytesOf.cend(); ++it)
            if (!m_historyBytes.contains(it.key())) m_historyBytes.insert(it.key(), it.value());
        m_historyUnread = false;
    }
    try {
        SaveHistoryFile(HistoryPath(), ComboBoxIEStyle1->DropDownListCandidates, m_historyBytes);
    } catch (const EHistoryWriteError &e) {
        report(e.message());
    }
}

void TSearchForm::ComboBoxIEStyle1KeyUp(int key)
{
    // Every key release sets the list back to 8 rows; Enter or Return starts the search on
    // release.
    ComboBoxIEStyle1->setDropDownCount(8);
    if (key == Qt::Key_Return || key == Qt::Key_Enter) BitBtn1Click();
}

void TSearchForm::BitBtn1Click()
{
    const QString query = ComboBoxIEStyle1->currentText();
    // The text enters the history before the blank check. A case-blind duplicate is not added
    // twice.
    HistoryAdd(ComboBoxIEStyle1->DropDownListCandidates, query);
    if (trimmedQuery(query).isEmpty()) {
        setStatus(kAskQuery);
        return;
    }
    const ArrayOfTUser list = m_controller.GetServiceProxy()->UserList(query);
    if (list.isEmpty()) {
        // With no match, the grid shrinks back to the header plus one blank row.
        Grid1->setRowCount(2);
        for (int c = 0; c < kCols; ++c)
            Grid1->setCell(c, 1, QString());
        setStatus(QStringLiteral("見つかりません"));
        return;
    }
    // The row count is an int; a list no portal sends is cut rather than wrapped.
    const int n = int(std::min<qsizetype>(list.size(), std::numeric_limits<int>::max() - 1));
    Grid1->setRowCount(n + 1);
    for (int i = 1; i <= n; ++i) {
        const std::optional<TSearchUser> &u = list.at(i - 1);
        // A missing user is skipped and its row is not written.
        if (!u) continue;
        Grid1->setRowCells(i, {QString::number(i), u->KanjiName, u->GroupName, u->TelNo, u->MailAddr,
                               u->Destination, u->ComeBack, u->KanaName});
    }
    // The count is right-aligned in four places: 7 shows as "   7".
    setStatus(QStringLiteral("%1人 見つかりました").arg(n, 4));
}

void TSearchForm::Grid1MouseMove(Qt::MouseButtons, const QPoint &pos)
{
    // The hint is hidden first and shown again only over a data cell outside the No column. Other
    // columns get a hint only when the text, measured with the form's font plus 10 pixels, is
    // wider than the column.
    Grid1->setShowHint(false);
    int col, row;
    if (!Grid1->mouseToCell(pos, col, row) || row < 1 || col < 1) return;
    const QString text = Grid1->cell(col, row);
    if (col == 1) {
        Grid1->setHintText(text + QLatin1Char('\n') + Grid1->cell(kKanaCol, row));
        Grid1->setShowHint(true);
        return;
    }
    Grid1->setHintText(text);
    Grid1->setShowHint(fontMetrics().horizontalAdvance(text) + 10 > Grid1->colWidth(col));
}

void TSearchForm::Grid1MouseDown(Qt::MouseButton button, const QPoint &pos)
{
    if (button != Qt::RightButton) return;
    // Remembers the cell under the pointer for the menu actions, which run later through Dispatch.
    Grid1->mouseToCell(pos, RightCol, RightRow);
    PopupMenu1->popup(Grid1->mapToGlobal(pos));
}

void TSearchForm::Grid1MouseUp(Qt::MouseButton button, const QPoint &pos)
{
    int col, row;
    // Only a left-button release on a header outside the No column sorts; the name header sorts by
    // the hidden kana column.
    if (button != Qt::LeftButton || !Grid1->mouseToCell(pos, col, row) || row != 0 || col < 1) return;
    SortBy(col == 1 ? kKanaCol : col);
}

void TSearchForm::SortBy(int key)
{
    // Rows are copied without the No column, so column c is at index c − 1. The No column is never
    // rewritten, so numbering stays 1…n in the new order.
    QList<QStringList> rows;
    for (int r = 1; r < Grid1->rowCount(); ++r) {
        QStringList cells;
        for (int c = 1; c < kCols; ++c)
            cells << Grid1->cell(c, r);
        rows << cells;
    }
    // The sort is stable and uses the history's case-blind order. Ties on the key column are
    // settled by each column from left to right.
    std::stable_sort(rows.begin(), rows.end(), [key](const QStringList &a, const QStringList &b) {
        int c = HistoryCompare(a.at(key - 1), b.at(key - 1));
        for (int i = 0; c == 0 && i < a.size(); ++i)
            c = HistoryCompare(a.at(i), b.at(i));
        return c < 0;
    });
    for (int r = 1; r < Grid1->rowCount(); ++r)
        for (int c = 1; c < kCols; ++c)
            Grid1->setCell(c, r, rows.at(r - 1).at(c - 1));
}

void TSearchForm::M1Click()
{
    // Row 0 is the header, so a right click there opens no mail. A blank address is ignored.
    if (RightRow == 0) return;
    const QString address = Grid1->cell(kMailCol, RightRow).trimmed();
    if (address.isEmpty()) return;
    if (OpenUrl) OpenUrl(SearchMailUrl(address));
}

void TSearchForm::C1Click()
{
    QString text;
    // Over the header or the No column the clipboard is set to empty text.
    if (RightCol != 0 && RightRow != 0) text = Grid1->cell(RightCol, RightRow).trimmed();
    QGuiApplication::clipboard()->setText(text);
}
