/*
 * A dialog that picks a period and runs one transfer between the server's schedules and the
 * calendar store. The constructor builds fixed-position widgets, FormCreate restores the choice
 * from settings section OLFORM, and FormShow places the window beside the taskbar and resets the
 * pickers each time it appears. BitBtn1Click turns the choice into a period and calls
 * UploadSchedules when SyncMode is 1, otherwise DownloadSchedules. Every close goes through done,
 * which saves position and choice via FormClose. A download checks that the folder is writable,
 * matches server entries against a snapshot of the calendar, saves them, adds an origin mark, and
 * commits once at the end.
 */
#include "OutLookFrm.h"

#include "CalendarStore.h"
#include "SyncRules.h"
#include "agent/TMainForm.h"
#include "config/IniFile.h"
#include "protocol/DateTimes.h"
#include "ui/FormKit.h"
#include "ui/Taskbar.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QToolButton>

#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QString kSection = QStringLiteral("OLFORM");

// With no primary screen, a 1024 by 768 rectangle at the origin is used; available selects the
// area left free by panels rather than the whole screen.
QRect screenRect(bool available)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return QRect(0, 0, 1024, 768);
    return available ? screen->availableGeometry() : screen->geometry();
}

// A download writes a new file beside the calendar and a lock file: both need the folder.
void requireWritableFolder(const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    struct statvfs fs {};
    const QByteArray native = QFile::encodeName(folder);
    // A failing statvfs does not count as read-only, which leaves the decision to access.
    const bool readOnlyMount = statvfs(native.constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY);
    if (readOnlyMount || access(native.constData(), W_OK) != 0)
        throw ECalendarError(
            QStringLiteral("予定表ファイルのフォルダは読み取り専用のため、書き込めません: %1")
                .arg(QDir::toNativeSeparators(folder)));
}

} // namespace

// Example: a 1920x1080 screen, a taskbar rectangle with Top 1040 and Left 0, and a 428x235 window
// give top 1040 - 235 - 30 = 775 and left 1920 - 428 = 1492. When Top is 0, the window's top is
// t.Bottom.
QPoint OutLookFormPlace(const QRect &screen, const QRect &available, const QSize &window)
{
    const TTaskbarRect t = TaskbarRectOf(screen, available);
    int top = t.Top > 0 ? t.Top - window.height() - 30 : t.Bottom;
    // A taskbar at a side would put the window below the screen; it goes to the bottom instead.
    if (t.Bottom - t.Top == screen.height()) top = screen.bottom() + 1 - window.height() - 30;
    const int left = t.Left > 0 ? t.Left - window.width() + 10 : screen.width() - window.width();
    return {left, top};
}

TOutLookForm::TOutLookForm(TMainForm &main, TCalendarStore &store, QWidget *parent)
    : QDialog(parent), m_main(main), m_store(store)
{
    setObjectName(QStringLiteral("OutLookForm"));
    setWindowTitle(QStringLiteral("OutLook連携"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFont(FormFont());
    setFixedSize(428, 235);

    // Every widget is placed by absolute geometry inside the fixed 428x235 area; there is no
    // layout manager.
    auto named = [](QWidget *w, const char *name, int x, int y, int width, int height) {
        w->setObjectName(QString::fromLatin1(name));
        w->setGeometry(x, y, width, height);
    };
    ProcTitle = new QLabel(this);
    named(ProcTitle, "ProcTitle", 9, 9, 236, 16);
    QFont titleFont = font();
    titleFont.setPixelSize(16);
    titleFont.setBold(true);
    titleFont.setUnderline(true);
    ProcTitle->setFont(titleFont);
    Explanation = new QLabel(this);
    named(Explanation, "Explanation", 9, 36, 409, 52);
    QFont small = font();
    small.setPixelSize(13);
    Explanation->setFont(small);
    Explanation->setWordWrap(true);
    Explanation->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    RadioGroup1 = new QGroupBox(QStringLiteral("期間指定"), this);
    named(RadioGroup1, "RadioGroup1", 9, 90, 409, 67);
    m_choices = new QButtonGroup(this);
    for (int i = 0; i < 4; ++i) {
        // Two columns: 0 and 1 on the left, 2 and 3 on the right.
        RadioItems[i] = new QRadioButton(PeriodCaption(i, QDate::currentDate()), RadioGroup1);
        named(RadioItems[i], qPrintable(QStringLiteral("RadioItem%1").arg(i)), 8 + (i / 2) * 200,
              18 + (i % 2) * 22, 196, 20);
        // Each button's id equals its RadioItems index, so checkedId in ItemIndex is the same
        // index.
        m_choices->addButton(RadioItems[i], i);
    }
    // Item 0 is only the starting state; FormCreate, called at the end of the constructor,
    // replaces it with the saved choice.
    RadioItems[0]->setChecked(true);

    Panel1 = new QFrame(this);
    named(Panel1, "Panel1", 33, 159, 343, 37);
    Panel1->setFrameShape(QFrame::NoFrame);
    auto picker = [&](const char *name, int x) {
        auto *p = new QDateEdit(Panel1);
        named(p, name, x, 7, 112, 21);
        p->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
        p->setCalendarPopup(true);
        p->setFont(small);
        return p;
    };
    DateTimePicker1 = picker("DateTimePicker1", 15);
    Label1 = FormLabel(Panel1, "Label1", QStringLiteral("から"), 131, 11);
    DateTimePicker2 = picker("DateTimePicker2", 180);
    Label2 = FormLabel(Panel1, "Label2", QStringLiteral("まで"), 296, 11);

    auto button = [&](const char *name, const QString &text, QStyle::StandardPixmap icon, int x) {
        auto *b = new QPushButton(style()->standardIcon(icon), text, this);
        named(b, name, x, 201, 76, 25);
        b->setAutoDefault(false);
        return b;
    };
    BitBtn1 = button("BitBtn1", QStringLiteral("実行"), QStyle::SP_DialogApplyButton, 252);
    BitBtn2 = button("BitBtn2", QStringLiteral("終了"), QStyle::SP_DialogCloseButton, 342);
    // Enter runs the transfer from wherever the focus is.
    BitBtn1->setDefault(true);

    const QString location = m_store.Location();
    CalendarFile = new QLabel(this);
    named(CalendarFile, "CalendarFile", 9, 205, 206, 17);
    CalendarFile->setTextFormat(Qt::PlainText);
    CalendarFile->setFont(small);
    CalendarFile->setText(
        CalendarFile->fontMetrics().elidedText(QDir::toNativeSeparators(location), Qt::ElideMiddle, 206));
    CalendarFile->setToolTip(QStringLiteral("<p style='white-space:pre'>%1</p>")
                                 .arg(QDir::toNativeSeparators(location).toHtmlEscaped()));
    CalendarFolder = new QToolButton(this);
    named(CalendarFolder, "CalendarFolder", 219, 201, 27, 25);
    CalendarFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    CalendarFolder->setToolTip(QStringLiteral("予定表ファイルのフォルダを開く"));
    // When the store reports no location, there is no folder to open, so the button is hidden.
    CalendarFolder->setVisible(!location.isEmpty());
    // The click goes through whatever OpenUrl holds; by default the folder URL goes to the
    // desktop's default handler.
    OpenUrl = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    connect(CalendarFolder, &QToolButton::clicked, this,
            [this] { OpenUrl(QUrl::fromLocalFile(QFileInfo(m_store.Location()).absolutePath())); });

    // idToggled fires once for the button turned off and once for the one turned on; reacting only
    // to on runs RadioGroup1Click once per change.
    connect(m_choices, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on) RadioGroup1Click();
    });
    connect(BitBtn1, &QPushButton::clicked, this, &TOutLookForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TOutLookForm::BitBtn2Click);
    FormCreate();
    RadioGroup1Click();
}

void TOutLookForm::SetSyncMode(int Mode)
{
    // Mode 1 gives a red upload title, and any other mode a blue download title.
    SyncMode = quint8(Mode);
    QPalette palette = ProcTitle->palette();
    if (SyncMode == 1) {
        ProcTitle->setText(QStringLiteral("Zelvoスケジュールアップロード"));
        palette.setColor(QPalette::WindowText, Qt::red);
        Explanation->setText(
            QStringLiteral("OutLookの予定表をZelvoのスケジュールに登録します。\n"
                           "登録するOutLookの予定表の期間を設定して [実行] をクリックします。\n"
                           "スケジュール日時が同じ場合は、上書きされます。"));
    } else {
        ProcTitle->setText(QStringLiteral("Zelvoスケジュールダウンロード"));
        palette.setColor(QPalette::WindowText, Qt::blue);
        Explanation->setText(
            QStringLiteral("ZelvoのスケジュールをOutLookの予定表に登録します。\n"
                           "登録するZelvoスケジュールの期間を設定して [実行] をクリックします。\n"
                           "スケジュール日時が同じ場合は、上書きされます。"));
    }
    ProcTitle->setPalette(palette);
}

int TOutLookForm::ItemIndex() const
{
    // Returns -1 when no button is checked, which SetItemIndex causes for an index outside 0..3.
    return m_choices->checkedId();
}

void TOutLookForm::SetItemIndex(int index)
{
    if (index >= 0 && index < 4) {
        RadioItems[index]->setChecked(true);
    } else {
        // An exclusive group cannot be emptied by unchecking a button.
        m_choices->setExclusive(false);
        for (QRadioButton *r : RadioItems)
            r->setChecked(false);
        m_choices->setExclusive(true);
    }
    RadioGroup1Click();
}

void TOutLookForm::FormCreate()
{
    const TIniFile ini(m_main.SettingsPath());
    int top = ini.ReadInteger(kSection, QStringLiteral("TOP"), -1);
    int left = ini.ReadInteger(kSection, QStringLiteral("LEFT"), -1);
    SetItemIndex(ClampedChoice(ini.ReadInteger(kSection, QStringLiteral("RANGE"), 0)));
    const QRect screen = screenRect(false);
    // A missing or off-screen value falls back to the bottom right. On a 1920x1080 screen this
    // gives top 1080 - 235 - 30 = 815 and left 1920 - 428 = 1492. FormShow moves the window again
    // via OutLookFormPlace each time it is shown.
    if (top < 0 || top > screen.height()) top = screen.height() - height() - 30;
    if (left < 0 || left > screen.width()) left = screen.width() - width();
    move(left, top);
}

void TOutLookForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TOutLookForm::FormShow()
{
    move(OutLookFormPlace(screenRect(false), screenRect(true), size()));
    // Dates come from the platform clock, the same source BitBtn1Click gives PeriodOf, so the
    // pickers and the period agree on today.
    const QDate today = m_main.platform().clock->now().date();
    for (QDateEdit *p : {DateTimePicker1, DateTimePicker2}) {
        // A picker cannot leave one year either side of today; both start on today at each show.
        p->setDateRange(today.addYears(-1), today.addYears(1));
        p->setDate(today);
    }
    for (int i : {prToday, prWeek, prMonth})
        RadioItems[i]->setText(PeriodCaption(i, today));
    RadioGroup1->setFocus();
    // Focus ends on the checked choice when there is one, otherwise on the group box.
    if (QAbstractButton *chosen = m_choices->checkedButton()) chosen->setFocus();
}

void TOutLookForm::RadioGroup1Click()
{
    // The two date pickers matter only for the range choice, so Panel1 is shown for that choice
    // alone.
    Panel1->setVisible(ItemIndex() == prRange);
}

void TOutLookForm::BitBtn1Click()
{
    setResult(QDialog::Accepted);
    // What goes wrong in a transfer is shown like any uncaught error; the dialog still closes.
    m_main.Guard([this] {
        // The start and end come from PeriodOf, given the choice, the clock's date and both picker
        // dates.
        const TSyncPeriod period = PeriodOf(ItemIndex(), m_main.platform().clock->now().date(),
                                            DateTimePicker1->date(), DateTimePicker2->date());
        if (SyncMode == 1)
            UploadSchedules(period.StartTime, period.EndTime);
        else
            DownloadSchedules(period.StartTime, period.EndTime);
    });
    done(QDialog::Accepted);
}

void TOutLookForm::BitBtn2Click()
{
    done(QDialog::Rejected);
}

void TOutLookForm::done(int result)
{
    // QDialog's reject also calls done, so Escape and the close button save settings too.
    // FormClose runs under Guard, so a failed settings write still lets the dialog close.
    m_main.Guard([this] { FormClose(); });
    QDialog::done(result);
}

void TOutLookForm::FormClose()
{
    TIniFile ini(m_main.SettingsPath());
    // The y coordinate is stored as TOP and x as LEFT, and FormCreate reads them back under the
    // same keys.
    ini.WriteInteger(kSection, QStringLiteral("TOP"), y());
    ini.WriteInteger(kSection, QStringLiteral("LEFT"), x());
    ini.WriteInteger(kSection, QStringLiteral("RANGE"), ItemIndex());
}

void TOutLookForm::UploadSchedules(const QDateTime &StartTime, const QDateTime &EndTime)
{
    const TSyncPeriod period{StartTime, EndTime};
    // The calendar as it is now, not as it was when the dialog opened.
    m_store.Refresh();
    ArrayOfTSchedule list;
    // Each occurrence of a recurring series on its own; cancelled ones are not busy time.
    for (const TAppointment &a : m_store.Occurrences(StartTime, EndTime)) {
        // Occurrences are filtered again with the same Overlaps test the download uses, so both
        // directions agree on what the period holds.
        if (!Overlaps(a.Start, a.End, period)) continue;
        // Private appointments are never sent to the server.
        if (a.Sensitivity == olPrivate) continue;
        if (UnchangedSinceDownload(a)) continue;
        list.append(ScheduleOf(a));
    }
    const QString title = m_main.windowTitle();
    if (list.isEmpty()) {
        m_main.ShowBalloon(
            title, QStringLiteral("現在、OutLookの予定表には登録すべきスケジュールがありませんでした。"),
            bitInfo, 10);
        return;
    }
    // A negative answer is a failure and is shown with its code. On success the count shown is the
    // list's size, not the answer.
    const int answer = m_main.GetServiceProxy()->AppointmentReg(m_main.UserInfo.UniqID, list);
    if (answer < 0)
        m_main.ShowBalloon(title, QStringLiteral("Zelvoへのスケジュール登録に失敗しました(%1)").arg(answer),
                           bitError, 10);
    else
        m_main.ShowBalloon(
            title,
            QStringLiteral("OutLookの予定表の %1件のスケジュールが\nZelvoにアップロードされました")
                .arg(list.size()),
            bitInfo, 10);
}

namespace {
QString OccurrenceKey(const QDateTime &start, const QDateTime &end, const QString &subject)
{
    // Example: a start of 0 ms, an end of 3600000 ms and the subject Review give
    // "0/3600000/Review". Start, end and subject must all be equal for two keys to match.
    return QString::number(start.toMSecsSinceEpoch()) + QLatin1Char('/') +
           QString::number(end.toMSecsSinceEpoch()) + QLatin1Char('/') + subject;
}
} // namespace

void TOutLookForm::DownloadSchedules(const QDateTime &StartTime, const QDateTime &EndTime)
{
    const TSyncPeriod period{StartTime, EndTime};
    const QString location = m_store.Location();
    // The folder is checked before anything is read or fetched, so a read-only folder fails before
    // the server is asked.
    if (!location.isEmpty()) requireWritableFolder(location);
    m_store.Refresh();
    QList<TOLSchedule> snapshot;
    for (const TAppointment &a : m_store.Items())
        if (Overlaps(a.Start, a.End, period)) snapshot.append({a.EntryID, a.Subject, a.Start, a.End});
    const TSnapshotIndex index(snapshot);
    // Occurrences of recurring series, which an upload sends one by one: an entry that is one
    // of them exactly is already in the calendar and must not come back as an appointment of
    // its own. A series is matched and written as one item otherwise, as before.
    QSet<QString> occurrences;
    for (const TAppointment &a : m_store.Occurrences(StartTime, EndTime))
        occurrences.insert(OccurrenceKey(a.Start, a.End, a.Subject));
    const ArrayOfTSchedule entries = m_main.GetServiceProxy()->AppointmentGet(
        m_main.UserInfo.UniqID, DateTimeToDouble(StartTime), DateTimeToDouble(EndTime));
    const QString title = m_main.windowTitle();
    if (entries.isEmpty()) {
        m_main.ShowBalloon(title, QStringLiteral("OutLookに登録するスケジュールはありませんでした。"),
                           bitInfo, 10);
        return;
    }
    try {
        for (const std::optional<TSchedule> &entry : entries) {
            // Empty entries are skipped. An entry with a negative ID carries an error whose
            // Comment and Subject are shown in a message box, and nothing is saved for it.
            if (!entry) continue;
            if (entry->ID < 0) {
                m_main.platform().boxes->show(this, entry->Comment, entry->Subject, MbIcon::Error);
                continue;
            }
            QString target;
            // match is an index into snapshot, or negative when no snapshot item fits.
            const qsizetype match = index.match(*entry);
            // Gone from the calendar since the snapshot: the entry becomes a new appointment.
            if (match >= 0 && m_store.Find(snapshot[match].ID)) target = snapshot[match].ID;
            if (target.isEmpty()) {
                const TAppointmentWrite w = WriteOf(*entry);
                // Only an entry headed for a new appointment is tested against the occurrences,
                // using the same start, end and subject it would be written with.
                if (occurrences.contains(OccurrenceKey(*w.Start, *w.End, *w.Subject))) continue;
            }
            // The appointment before the write is kept so that an unchanged one gets no new mark
            // and stays exactly as it was.
            const std::optional<TAppointment> before = target.isEmpty() ? std::nullopt : m_store.Find(target);
            // An empty target makes Save create an appointment; the returned id names whichever
            // appointment was written.
            const QString id = m_store.Save(target, WriteOf(*entry));
            // The mark records the appointment as the store now holds it, so that an upload
            // compares like with like. An appointment that already held the entry stays as
            // it is, byte for byte.
            const std::optional<TAppointment> written = m_store.Find(id);
            if (written && !(before && SameContent(*before, *written))) {
                TAppointmentWrite mark;
                mark.Origin = OriginMark(entry->ID, *written);
                // The mark is a second write that sets only Origin, built from the entry's server
                // ID and the appointment as written.
                m_store.Save(id, mark);
            }
        }
    } catch (...) {
        // What was saved before the failure stays saved.
        try {
            // A failure of this commit is swallowed, so the error that stopped the loop is the one
            // rethrown.
            m_store.Commit();
        } catch (...) {
        }
        throw;
    }
    // The count shown is entries.size(), which includes entries that were skipped or reported as
    // errors.
    m_store.Commit();
    m_main.ShowBalloon(title,
                       QStringLiteral("Zelvoの %1件のスケジュールが\nOutLookの予定表にダウンロードされました")
                           .arg(entries.size()),
                       bitInfo, 10);
}
