#include "notify/FusenUnit1.h"

#include "agent/TMainForm.h"
#include "config/IniFile.h"
#include "notify/FusenHolder.h"
#include "protocol/DateTimes.h"
#include "resources/FusenImages.h"
#include "ui/FormKit.h"
#include "ui/StringGridEx.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <limits>

namespace {

const QStringList kFontFamilies = {QStringLiteral("ＭＳ Ｐゴシック"),  QStringLiteral("MS PGothic"),
                                   QStringLiteral("IPAPGothic"),       QStringLiteral("IPAGothic"),
                                   QStringLiteral("Noto Sans CJK JP"), QStringLiteral("sans-serif")};

// A saved width beyond this is a damaged file, not a wish.
constexpr int kMaxSavedWidth = 4000;

QFont windowFont(int pixels, bool bold = false)
{
    QFont f;
    f.setFamilies(kFontFamilies);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// The palette's shadow grey; a dark palette's is about as dark as the table itself, and a
// read row would not stand out: then a grey between the table's background and its text.
QColor ReadRowColour(const QPalette &palette)
{
    const QColor shadow = palette.color(QPalette::Dark);
    const QColor base = palette.color(QPalette::Base);
    if (ContrastRatio(shadow, base) >= 1.5) return shadow;
    const QColor text = palette.color(QPalette::Text);
    const auto mix = [](int b, int t) { return b + (t - b) * 2 / 5; };
    return QColor(mix(base.red(), text.red()), mix(base.green(), text.green()),
                  mix(base.blue(), text.blue()));
}

// The shown windows in their column, `showing` (about to be shown) among them; counted from
// the top left of the desktop's free area, so that a panel at the top or left does not
// cover the column.
void PlaceColumn(TMainForm &controller, const QWidget *showing)
{
    QWidget *const windows[] = {controller.MailForm.data(), controller.SchedForm.data(),
                                controller.MsgForm.data(), controller.ApproForm.data()};
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QPoint origin = screen ? screen->availableGeometry().topLeft() : QPoint();
    int y = 0;
    for (QWidget *w : windows) {
        if (!w || (!w->isVisible() && w != showing)) continue;
        w->move(origin.x() + 5, origin.y() + y + 5);
        y = w->y() - origin.y() + w->height();
    }
}

QString dateTimeText(double value)
{
    const QDateTime dt = DoubleToDateTime(value);
    return dt.isValid() ? dt.toString(QStringLiteral("yyyy/MM/dd hh:mm")) : QString();
}

// The note's caption: transparent, centred vertically, with a white shadow to the lower right.
class TShadowLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(font());
        const QRect r = contentsRect().adjusted(6, 0, 0, 0);
        const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
        p.setPen(Qt::white);
        p.drawText(r.translated(2, 2), flags, text());
        // The note's colour is fixed, so is its text's: a dark palette's light text would
        // vanish on it.
        p.setPen(TextColourOn(palette().color(QPalette::Window)));
        p.drawText(r, flags, text());
        // Keyboard users see where the keys go.
        if (window()->hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect().adjusted(1, 1, -1, -1);
            focus.backgroundColor = palette().color(QPalette::Window);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
};

} // namespace

// The kind's colour, words and table columns (header, default width).
struct TFusenForm::Kind {
    QColor colour;
    QString captionWord;
    QString sentence;
    int icon;
    QList<QPair<QString, int>> columns;
    // The widest text column 0 holds, digits as '0': its default width grows to show it whole.
    QString timeShape;
};

namespace {

const QString kDateTimeShape = QStringLiteral("0000/00/00 00:00");

const TFusenForm::Kind &mailKind()
{
    static const TFusenForm::Kind k{
        QColor(255, 0, 255),
        QStringLiteral("メール("),
        QStringLiteral("件のメールが届いています"),
        0,
        {{QStringLiteral("受信時刻"), 100}, {QStringLiteral("送信者"), 120}, {QStringLiteral("件名"), 200}},
        kDateTimeShape};
    return k;
}

const TFusenForm::Kind &scheduleKind()
{
    static const TFusenForm::Kind k{
        QColor(0, 255, 255),
        QStringLiteral("スケジュール("),
        QStringLiteral("件のスケジュール設定があります"),
        1,
        {{QStringLiteral("予定時刻"), 180}, {QStringLiteral("件名"), 200}, {QStringLiteral("詳細"), 200}},
        // Most entries start and end on one day; a longer range has its hint.
        kDateTimeShape + QStringLiteral(" ～ 00:00")};
    return k;
}

const TFusenForm::Kind &messageKind()
{
    static const TFusenForm::Kind k{QColor(255, 255, 0),
                                    QStringLiteral("伝言板("),
                                    QStringLiteral("件の伝言メッセージがあります"),
                                    2,
                                    {{QStringLiteral("伝言時刻"), 100},
                                     {QStringLiteral("伝言者"), 120},
                                     {QStringLiteral("件名"), 180},
                                     {QStringLiteral("詳細"), 200},
                                     {QStringLiteral("発行元"), 120}},
                                    kDateTimeShape};
    return k;
}

const TFusenForm::Kind &approvalKind()
{
    static const TFusenForm::Kind k{
        QColor(0, 255, 0),
        QStringLiteral("承認依頼("),
        QStringLiteral("件の承認依頼があります"),
        3,
        {{QStringLiteral("依頼時刻"), 100}, {QStringLiteral("件名"), 180}, {QStringLiteral("種別"), 80}},
        kDateTimeShape};
    return k;
}

// An approval request the portal could not read comes with a negative number as its ID,
// as the schedule and message kinds do.
bool isApprovalErrorMarker(const QString &id)
{
    if (id.size() < 2 || id.at(0) != QLatin1Char('-')) return false;
    for (qsizetype i = 1; i < id.size(); ++i)
        if (id.at(i) < QLatin1Char('0') || id.at(i) > QLatin1Char('9')) return false;
    return true;
}

} // namespace

QString ScheduleTimeRange(double start, double end)
{
    const QDateTime s = DoubleToDateTime(start);
    const QDateTime e = DoubleToDateTime(end);
    QString text = dateTimeText(start);
    if (!s.isValid() || !e.isValid()) return text;
    if (s.toString(QStringLiteral("yyyyMMdd")) != e.toString(QStringLiteral("yyyyMMdd")))
        text += QStringLiteral(" ～ ") + dateTimeText(end);
    else if (s.toString(QStringLiteral("hhmm")) != e.toString(QStringLiteral("hhmm")))
        text += QStringLiteral(" ～ ") + e.toString(QStringLiteral("hh:mm"));
    return text;
}

TFusenForm::TFusenForm(TMainForm &controller) : QWidget(nullptr), m_controller(controller)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A note that pops up during a poll must not take the keyboard from what the user types in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Once the user brings it up, the note itself takes the keys (see keyPressEvent).
    setFocusPolicy(Qt::StrongFocus);
    setFont(windowFont(12));
    setAutoFillBackground(true);
    const int border = 1;
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    HScrollExtra = bar + 2 * border;
    VScrollExtra = bar + 2 * border;

    ImageList1.name = QStringLiteral("ImageList1");
    ImageList1.icons = FusenImageIcons();

    AlarmCaption = new TShadowLabel(this);
    AlarmCaption->setObjectName(QStringLiteral("AlarmCaption"));
    AlarmCaption->setFont(windowFont(13, true));
    AlarmCaption->setAttribute(Qt::WA_TranslucentBackground);
    AlarmCaption->setToolTip(QStringLiteral("ダブルクリックすると表示状態を切り替えます。"));
    AlarmCaption->setContextMenuPolicy(Qt::CustomContextMenu);
    AlarmCaption->installEventFilter(this);
    AlarmCaption->setMouseTracking(false);

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(FusenHideGlyph());
    SpeedButton1->setToolTip(QStringLiteral("非表示"));
    SpeedButton1->setFixedSize(28, 25);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setAccessibleName(QStringLiteral("非表示"));

    Grid1 = new TStringGridEx(this);
    Grid1->setObjectName(QStringLiteral("Grid1"));
    // A new window's table has four columns until its first fill.
    Grid1->setColCount(4);
    Grid1->setRowCount(2);
    Grid1->setContextMenuPolicy(Qt::NoContextMenu);
    Grid1->OnDrawCell = [this](QPainter &p, const QRect &r, int col, int row) {
        Grid1DrawCell(p, r, col, row);
    };

    // Menus are windows of their own and do not inherit the note's font.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setFont(FormFont());
    O1 = PopupMenu1->addAction(ImageList1.icons.value(5), QStringLiteral("一覧を開く(&O)"));
    N1 = PopupMenu1->addAction(ImageList1.icons.value(4), QStringLiteral("通知状態(&F)"));
    X1 = PopupMenu1->addAction(ImageList1.icons.value(6), QStringLiteral("通知を閉じる(&X)"));
    PopupMenu2 = new QMenu(this);
    PopupMenu2->setFont(FormFont());
    X2 = PopupMenu2->addAction(QStringLiteral("既読にする(&X)"));

    connect(SpeedButton1, &QToolButton::clicked, this, Command(&TFusenForm::SpeedButton1Click));
    connect(O1, &QAction::triggered, this, Command(&TFusenForm::O1Click));
    connect(N1, &QAction::triggered, this, Command(&TFusenForm::N1Click));
    connect(X1, &QAction::triggered, this, Command(&TFusenForm::X1Click));
    connect(X2, &QAction::triggered, this, Command(&TFusenForm::X2Click));
    connect(AlarmCaption, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(AlarmCaption->mapToGlobal(pos)); });
    connect(Grid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu2->popup(Grid1->viewport()->mapToGlobal(pos)); });
    connect(Grid1, &TStringGridEx::gridMousePressed, this, [this](Qt::MouseButton b, const QPoint &pos) {
        m_controller.Guard([&] { Grid1MouseDown(b, pos); });
    });
    connect(Grid1, &TStringGridEx::gridMouseMoved, this, [this](Qt::MouseButtons b, const QPoint &pos) {
        m_controller.Guard([&] { Grid1MouseMove(b, pos); });
    });
    connect(Grid1, &TStringGridEx::gridMouseReleased, this, [this](Qt::MouseButton b, const QPoint &pos) {
        m_controller.Guard([&] { Grid1MouseUp(b, pos); });
    });

    const Platform &platform = controller.platform();
    TrayBackend *backend = nullptr;
    if (platform.createTray) backend = platform.createTray(this);
    if (!backend) {
        // A platform without extra tray icons: the icon lives on, unseen.
        struct NoTray : TrayBackend {
            using TrayBackend::TrayBackend;
            void setIcon(const QIcon &) override {}
            void setToolTip(const QString &) override {}
            void setContextMenu(QMenu *) override {}
            void setVisible(bool) override {}
            bool supportsMessages() const override { return false; }
            void showMessage(const QString &, const QString &, int, int) override {}
            void hideMessage() override {}
        };
        backend = new NoTray(this);
    }
    CoolTrayIcon1 = new TCoolTrayIcon(backend, platform.clock, this);
    CoolTrayIcon1->setIconList(&ImageList1);
    CoolTrayIcon1->setPopupMenu(PopupMenu1);
    CoolTrayIcon1->OnClick = Command(&TFusenForm::CoolTrayIcon1Click);
    CoolTrayIcon1->setIconIndex(0);
    CoolTrayIcon1->setVisible(true);

    Timer1 = platform.clock->createTimer();
    Timer1->setInterval(3000);
    Timer1->setEnabled(false);
    Timer1->onTimer = Command(&TFusenForm::Timer1Timer);

    resize(CollapsedWidth, CaptionHeight);
    LayoutParts();
    if (TFusenHolder::Gathering()) TFusenHolder::Of(controller).Adopt(this);
}

std::function<void()> TFusenForm::Command(void (TFusenForm::*handler)())
{
    // A destroyed window that still waits for its box answers nothing. A command given while a
    // call to the portal is out waits for its end, as the tray menu's do; the window may be
    // gone by then.
    return [this, handler] {
        const QPointer<TFusenForm> self = this;
        m_controller.Dispatch([self, handler] {
            if (self && !self->m_released)
                self->m_controller.Guard([&self, handler] { (self.data()->*handler)(); });
        });
    };
}

TFusenForm::~TFusenForm()
{
    // The timer may outlive nothing it calls into.
    if (Timer1) Timer1->onTimer = nullptr;
}

class TFusenForm::Waiting {
public:
    explicit Waiting(TFusenForm &window) : m_window(&window) { ++window.m_waiting; }
    ~Waiting()
    {
        // Deleted outright (its owner went), or destroyed by the controller meanwhile.
        if (!m_window) return;
        if (--m_window->m_waiting == 0 && m_window->m_released) m_window->deleteLater();
    }
    Waiting(const Waiting &) = delete;
    Waiting &operator=(const Waiting &) = delete;
    bool WindowInUse() const { return m_window && !m_window->m_released; }

private:
    QPointer<TFusenForm> m_window;
};

void TFusenForm::Destroy(QPointer<TFusenForm> &form)
{
    TFusenForm *const window = form.data();
    form = nullptr;
    if (!window || window->m_released) return;
    if (window->m_waiting == 0) {
        delete window;
        return;
    }
    // Gone for the user and the controller; the open box stays for the user to answer.
    window->m_released = true;
    window->Timer1->setEnabled(false);
    window->CoolTrayIcon1->setVisible(false);
    window->hide();
}

int TFusenForm::DefaultColumnWidth(const Kind &kind, int col) const
{
    const int width = kind.columns.at(col).second;
    if (col != 0) return width;
    // Sized for the Gothic fonts the columns were drawn with; Linux's run wider.
    const QFont font = Grid1->font();
    return std::max(width, FitColumnWidth(font, WidestDigits(font, kind.timeShape)));
}

QString TFusenForm::Section() const
{
    return objectName();
}

int TFusenForm::BeginFill(const Kind &kind, qsizetype count)
{
    ++m_fill;
    m_markerBoxes = 0;
    m_rowIds.clear();
    const int cols = int(kind.columns.size());
    Grid1->setColCount(cols);
    {
        const TIniFile ini(m_controller.SettingsPath());
        for (int c = 0; c < cols; ++c) {
            int width = ini.ReadInteger(Section(), QString::number(c), 0);
            if (width <= 0 || width > kMaxSavedWidth) width = DefaultColumnWidth(kind, c);
            Grid1->setColWidth(c, width);
        }
    }
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kind.colour);
    pal.setColor(QPalette::WindowText, TextColourOn(kind.colour));
    setPalette(pal);
    CaptionText = kind.captionWord + QString::number(count) + QStringLiteral(")");
    HintText = QStringLiteral("%1").arg(count, 3) + kind.sentence;
    // Panels list each window's icon by its own id and show its kind and count as its title.
    CoolTrayIcon1->setIdentity(QStringLiteral("ZelvoPop-") + objectName(), QStringLiteral("ZelvoPop ") + CaptionText);
    // What a screen reader says of the note: its kind and count, and what the table lists.
    setAccessibleName(CaptionText);
    setAccessibleDescription(HintText.trimmed());
    Grid1->setAccessibleName(kind.captionWord.chopped(1) + QStringLiteral("の一覧"));
    CoolTrayIcon1->setIconIndex(kind.icon);
    // The row count is an int; a list the portal could never send is cut rather than wrapped.
    const int rows = int(std::min<qsizetype>(count, std::numeric_limits<int>::max() - 1));
    Grid1->setRowCount(rows + 1);
    for (int c = 0; c < cols; ++c)
        Grid1->setCell(c, 0, kind.columns.at(c).first);
    Grid1->setStriped(true);
    Grid1->setContextMenuPolicy(Qt::NoContextMenu);
    return rows;
}

bool TFusenForm::ErrorBox(const QString &text, const QString &caption)
{
    // The box is modal: a poll may destroy this window while it is open.
    const Waiting waiting(*this);
    m_controller.platform().boxes->show(Grid1, text, caption, MbIcon::Error, MbButtons::Ok);
    return waiting.WindowInUse();
}

bool TFusenForm::MarkerBox(const QString &text, const QString &caption, quint64 fill)
{
    if (++m_markerBoxes > MaxMarkerBoxes) return true;
    return ErrorBox(text, caption) && FillGoesOn(fill);
}

void TFusenForm::ShowMailList(const ArrayOfTMailHeader &list)
{
    // A copy: the caller's list may be replaced while an error box is open.
    const ArrayOfTMailHeader items = list;
    const int rows = BeginFill(mailKind(), items.size());
    const quint64 fill = m_fill;
    for (int i = 0; i < rows; ++i) {
        const auto &m = items.at(i);
        if (!m) continue;
        const bool marker = m->ID == QStringLiteral("-1") || m->ID == QStringLiteral("-2");
        if (marker && !MarkerBox(FlattenText(m->Subject), m->From, fill)) return;
        Grid1->setRowCells(i + 1, {dateTimeText(m->RecvTime), m->From, FlattenText(m->Subject)});
    }
    ShowCollapsed();
}

void TFusenForm::ShowScheduleList(const ArrayOfTSchedule &list)
{
    const ArrayOfTSchedule items = list;
    const int rows = BeginFill(scheduleKind(), items.size());
    const quint64 fill = m_fill;
    for (int i = 0; i < rows; ++i) {
        const auto &s = items.at(i);
        if (!s) continue;
        if (s->ID < 0 && !MarkerBox(FlattenText(s->Comment), s->Subject, fill)) return;
        Grid1->setRowCells(
            i + 1, {ScheduleTimeRange(s->StartTime, s->EndTime), s->Subject, FlattenText(s->Comment)});
    }
    ShowCollapsed();
}

void TFusenForm::ShowMessageList(const ArrayOfTMsgComment &list)
{
    const ArrayOfTMsgComment items = list;
    const int rows = BeginFill(messageKind(), items.size());
    const quint64 fill = m_fill;
    m_rowIds.resize(rows);
    for (int i = 0; i < rows; ++i) {
        const auto &m = items.at(i);
        if (!m) continue;
        if (m->ID < 0 &&
            !MarkerBox(FlattenText(m->Comment), m->From + QStringLiteral(" ") + m->Subject, fill))
            return;
        m_rowIds[i] = m->ID;
        Grid1->setRowCells(
            i + 1, {dateTimeText(m->AddTime), m->Request, m->Subject, FlattenText(m->Comment), m->From});
    }
    ReadRows.clear();
    Grid1->setStriped(false);
    Grid1->setContextMenuPolicy(Qt::CustomContextMenu);
    ShowCollapsed();
}

void TFusenForm::ShowApprovalList(const ArrayOfTSanction &list)
{
    const ArrayOfTSanction items = list;
    const int rows = BeginFill(approvalKind(), items.size());
    const quint64 fill = m_fill;
    for (int i = 0; i < rows; ++i) {
        const auto &a = items.at(i);
        if (!a) continue;
        if (isApprovalErrorMarker(a->ID) && !MarkerBox(a->Title, QStringLiteral("承認依頼取得エラー"), fill))
            return;
        Grid1->setRowCells(i + 1, {dateTimeText(a->AddTime), a->Title,
                                   a->SubMode ? QStringLiteral("代理承認") : QStringLiteral("通常決裁")});
    }
    ShowCollapsed();
}

void TFusenForm::ShowCollapsed()
{
    KindIconIndex = CoolTrayIcon1->iconIndex();
    AlarmCaption->setText(CaptionText);
    CoolTrayIcon1->setHint(HintText);
    m_tableHeight = 0;
    resize(CollapsedWidth, CaptionHeight);
    LayoutParts();
    PlaceBeforeShowing();
    show();
    ArrangeWindows(m_controller);
    Timer1->setEnabled(true);
}

void TFusenForm::Collapse()
{
    m_tableHeight = 0;
    resize(CollapsedWidth, CaptionHeight);
    LayoutParts();
    AlarmCaption->setText(CaptionText);
}

void TFusenForm::ToggleExpanded()
{
    if (m_tableHeight == 0) {
        FitToGrid();
        AlarmCaption->setText(HintText);
    } else {
        Collapse();
    }
    ArrangeWindows(m_controller);
}

void TFusenForm::FitToGrid()
{
    const int perRow = TStringGridEx::DefaultRowHeight + 2 * TStringGridEx::GridLineWidth;
    const qint64 wanted = qint64(perRow) * Grid1->rowCount();
    int table = int(std::min<qint64>(wanted, MaxTableHeight));
    qint64 width = 5 + VScrollExtra;
    for (int c = 0; c < Grid1->colCount(); ++c)
        width += Grid1->colWidth(c);
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int limit = (screen ? screen->geometry().width() : 1024) - 10;
    if (width > limit) {
        width = limit;
        table += HScrollExtra;
    }
    m_tableHeight = table;
    resize(int(width), table + CaptionHeight);
    LayoutParts();
}

void TFusenForm::LayoutParts()
{
    const int w = width();
    const int h = height();
    const int table = std::min(m_tableHeight, h);
    AlarmCaption->setGeometry(0, 0, w, h - table);
    Grid1->setGeometry(0, h - table, w, table);
    Grid1->setVisible(table > 0);
    SpeedButton1->move(w - 8 - SpeedButton1->width(), 6);
    SpeedButton1->raise();
}

void TFusenForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    LayoutParts();
}

void TFusenForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ReadRows.clear();
    CoolTrayIcon1->setVisible(true);
}

void TFusenForm::FormClose()
{
    Timer1->setEnabled(false);
    ReadRows.clear();
    CoolTrayIcon1->setVisible(false);
    m_controller.CoolTrayIcon1Click();
}

void TFusenForm::closeEvent(QCloseEvent *event)
{
    event->accept();
    m_controller.Guard([this] { FormClose(); });
}

void TFusenForm::PlaceBeforeShowing()
{
    // The note appears in its place in the column rather than in a corner and then moved;
    // some X window managers take only the position a window is first shown at.
    if (!isWindow() || isVisible()) return;
    PlaceColumn(m_controller, this);
}

void TFusenForm::BringBack()
{
    PlaceBeforeShowing();
    showNormal();
    ArrangeWindows(m_controller);
    // The user asked for it: the note (or the holder of the notes, which is not kept on top)
    // comes to the front and the keys go to it.
    window()->activateWindow();
}

void TFusenForm::CoolTrayIcon1Click()
{
    BringBack();
}

void TFusenForm::O1Click()
{
    BringBack();
    if (!IsExpanded()) ToggleExpanded();
}

void TFusenForm::N1Click()
{
    BringBack();
    if (IsExpanded()) ToggleExpanded();
}

void TFusenForm::X1Click()
{
    hide();
    FormClose();
}

void TFusenForm::SpeedButton1Click()
{
    hide();
}

void TFusenForm::Timer1Timer()
{
    if (CoolTrayIcon1->iconIndex() == KindIconIndex)
        CoolTrayIcon1->setIconIndex(4);
    else
        CoolTrayIcon1->setIconIndex(KindIconIndex);
}

void TFusenForm::X2Click()
{
    const QString caption = QStringLiteral("伝言メッセージ既読設定");
    const int row = Grid1->currentRow();
    // The message the row shows, and only while the stored list still holds it: polls
    // replace the list without refilling the window.
    const std::optional<qint64> shown =
        row >= 1 && row <= m_rowIds.size() ? m_rowIds.at(row - 1) : std::nullopt;
    const ArrayOfTMsgComment &list = m_controller.MessageList;
    const bool listed =
        shown && std::any_of(list.begin(), list.end(), [&](const auto &m) { return m && m->ID == *shown; });
    if (!listed) {
        ErrorBox(QStringLiteral("選択された行の伝言メッセージが見つかりません。"), caption);
        return;
    }
    const qint64 id = *shown;
    if (id < std::numeric_limits<qint32>::min() || id > std::numeric_limits<qint32>::max()) {
        ErrorBox(QStringLiteral("伝言メッセージの番号が範囲外です。(%1)").arg(id), caption);
        return;
    }
    const Waiting waiting(*this);
    const bool marked = m_controller.MarkMessageRead(int(id));
    // A refill while the controller's boxes were open may have put another message there.
    if (marked && waiting.WindowInUse() && row <= m_rowIds.size() && m_rowIds.at(row - 1) == shown) {
        ReadRows.append(row);
        Grid1->viewport()->update();
    }
}

void TFusenForm::Grid1DrawCell(QPainter &painter, const QRect &rect, int col, int row)
{
    if (row <= 0 || !ReadRows.contains(row)) return;
    const QColor shadow = ReadRowColour(Grid1->palette());
    painter.fillRect(rect, shadow);
    const QString text = Grid1->cell(col, row);
    const QFontMetrics fm(Grid1->font());
    const int textWidth = fm.horizontalAdvance(text);
    const Qt::Alignment align = Grid1->colAlignment(col);
    int x = rect.left() + 2;
    if (align & Qt::AlignRight)
        x = rect.right() + 1 - textWidth - 2;
    else if (align & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - textWidth) / 2;
    // Black on the usual mid grey; a dark palette's shadow colour needs white.
    painter.setPen(TextColourOn(shadow));
    painter.setFont(Grid1->font());
    painter.drawText(QPoint(x, rect.top() + 2 + fm.ascent()), text);
}

void TFusenForm::Grid1MouseDown(Qt::MouseButton, const QPoint &pos)
{
    int col, row;
    if (Grid1->mouseToCell(pos, col, row) && row >= 1) Grid1->setCurrentRow(row);
}

void TFusenForm::Grid1MouseMove(Qt::MouseButtons, const QPoint &pos)
{
    Grid1->setShowHint(false);
    int col, row;
    // Column 0 too: a time column narrowed by the user, or a schedule's long range, is cut as
    // any other.
    if (!Grid1->mouseToCell(pos, col, row) || row < 1 || col < 0) return;
    const QString text = Grid1->cell(col, row);
    Grid1->setHintText(text);
    Grid1->setShowHint(Grid1->colWidth(col) < QFontMetrics(font()).horizontalAdvance(text) + 10);
}

void TFusenForm::Grid1MouseUp(Qt::MouseButton, const QPoint &pos)
{
    int col, row;
    if (!Grid1->mouseToCell(pos, col, row) || row != 0) return;
    FitToGrid();
    ArrangeWindows(m_controller);
    SaveColumnWidths();
}

void TFusenForm::SaveColumnWidths()
{
    TIniFile ini(m_controller.SettingsPath());
    for (int c = 0; c < Grid1->colCount(); ++c)
        ini.WriteInteger(Section(), QString::number(c), Grid1->colWidth(c));
}

void TFusenForm::DragWindow()
{
    m_dragging = true;
    // A note inside the holder moves the holder.
    if (QWindow *w = window()->windowHandle()) w->startSystemMove();
}

void TFusenForm::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    std::function<void()> command;
    if (event->matches(QKeySequence::Close) || (mods == Qt::ControlModifier && key == Qt::Key_W))
        command = Command(&TFusenForm::X1Click);
    else if (mods == Qt::NoModifier && key == Qt::Key_Escape)
        command = Command(&TFusenForm::SpeedButton1Click);
    else if (mods == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter))
        command = Command(&TFusenForm::ToggleExpanded);
    // In the table the space bar selects.
    else if (mods == Qt::NoModifier && key == Qt::Key_Space && !Grid1->hasFocus())
        command = Command(&TFusenForm::ToggleExpanded);
    if (!command) return QWidget::keyPressEvent(event);
    event->accept();
    command();
}

void TFusenForm::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    AlarmCaption->update();
}

void TFusenForm::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    AlarmCaption->update();
}

void TFusenForm::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu key, or a right click on the note's uncovered strip: the note's own menu.
    const QPoint at =
        event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(8, 8)) : event->globalPos();
    PopupMenu1->popup(at);
    event->accept();
}

void TFusenForm::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    m_dragging = false;
    QWidget::mousePressEvent(event);
}

void TFusenForm::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed && (event->buttons() & Qt::LeftButton) && !m_dragging) DragWindow();
    QWidget::mouseMoveEvent(event);
}

void TFusenForm::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && !m_dragging && rect().contains(event->position().toPoint());
    m_pressed = m_dragging = false;
    if (click) m_controller.Guard([this] { ToggleExpanded(); });
    QWidget::mouseReleaseEvent(event);
}

bool TFusenForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == AlarmCaption) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            m_pressed = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
            m_dragging = false;
            break;
        case QEvent::MouseMove:
            if (m_pressed && (static_cast<QMouseEvent *>(event)->buttons() & Qt::LeftButton) && !m_dragging)
                DragWindow();
            break;
        case QEvent::MouseButtonRelease:
            m_pressed = m_dragging = false;
            break;
        case QEvent::MouseButtonDblClick:
            m_controller.Guard([this] { ToggleExpanded(); });
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ArrangeWindows(TMainForm &controller)
{
    if (TFusenHolder::Gathering()) {
        TFusenHolder::Of(controller).Arrange();
        return;
    }
    PlaceColumn(controller, nullptr);
}
