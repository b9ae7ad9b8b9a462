// Calendar sync: the period rules, the sync dialog, upload and download between iCalendar
// files and the reference portal on loopback, and the calendar file's safety.
#include "../support/FileKit.h"
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "calendar/ICalStore.h"
#include "calendar/OutLookFrm.h"
#include "calendar/SyncRules.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "protocol/DateTimes.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLockFile>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Expected title of every balloon the agent shows, and the caption of its error box when the
// portal fails during a tray command.
const QString kTitle = QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ");

QDateTime at(const QString &text)
{
    // Parses the text as local time, which main sets to Tokyo; roundTripLeavesPortalAlone changes
    // the zone for a while. Text that does not fit the pattern gives an invalid QDateTime.
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm"));
}


void writeAll(const QString &path, const QByteArray &bytes)
{
    // WriteOnly truncates, so the whole file is replaced. The tests use this to act as another
    // calendar program writing the file between the agent's read and its commit.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Content lines with their folding undone.
QStringList unfolded(const QByteArray &bytes)
{
    // Undoes the iCalendar folding: a content line that continues on the next line starts that
    // line with a space or tab.
    QString text = QString::fromUtf8(bytes);
    // CRLF becomes LF first, so both the "\n " and "\n\t" joins below also catch folds written
    // with CRLF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n "), QString());
    text.replace(QStringLiteral("\n\t"), QString());
    QStringList lines = text.split(QLatin1Char('\n'));
    // A file ending in a line break leaves an empty last item. Dropping it lets callers compare
    // real lines and check that back() is END:VCALENDAR.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

// The unfolded lines of the event with this UID.
QStringList eventLines(const QByteArray &bytes, const QString &uid)
{
    // Works on unfolded lines, so a long UID or a folded property still compares whole.
    const QStringList lines = unfolded(bytes);
    QStringList event;
    // "in" is true between BEGIN:VEVENT and END:VEVENT. "match" records whether this event's UID
    // line was seen, wherever it sits in the event.
    bool in = false, match = false;
    for (const QString &line : lines) {
        if (line == QLatin1String("BEGIN:VEVENT")) {
            in = true;
            match = false;
            // Each event starts a fresh list, so an earlier event without a match leaves nothing
            // behind.
            event.clear();
        }
        // Runs after the BEGIN check and before the END check, so both the BEGIN and END lines are
        // part of the returned event.
        if (in) event << line;
        // Compares the whole line. A UID written with parameters, such as "UID;X=y:...", is not
        // matched.
        if (line == QLatin1String("UID:") + uid) match = true;
        if (line == QLatin1String("END:VEVENT")) {
            in = false;
            // Returns the first event that carries the UID. Where two events share one, the second
            // is never returned.
            if (match) return event;
        }
    }
    // An empty list means no event had the UID. Callers then fail on contains() or on comparing
    // lists.
    return {};
}

QStringList without(QStringList lines, const QStringList &names)
{
    // Removes a line when its property name is one of the names, followed by ':' or by ';' for
    // parameters. For example, "DTEND" removes "DTEND;VALUE=DATE:20260515" but not "DTENDX:1".
    // Comparing the result with the input therefore asserts that none of the names occur.
    lines.removeIf([&](const QString &l) {
        for (const QString &n : names)
            if (l.startsWith(n + QLatin1Char(':')) || l.startsWith(n + QLatin1Char(';'))) return true;
        return false;
    });
    return lines;
}

QString stamp(double value)
{
    // Seconds are not shown, so sent() lines compare to the minute, as in "05/05 09:00".
    return DoubleToDateTime(value).toString(QStringLiteral("MM/dd hh:mm"));
}

QJsonObject entry(const QString &start, const QString &end, int status, const QString &subject,
                  const QString &comment = QString(), int id = 0)
{
    // Builds one portal schedule in the simulator's seed format, with local start and end times
    // without a zone.
    QJsonObject o{
        {"start", start}, {"end", end}, {"status", status}, {"subject", subject}, {"comment", comment}};
    // An id of zero is left out of the object. The only caller giving an id is the error row in
    // download, which passes -5.
    if (id) o["id"] = id;
    return o;
}

} // namespace

// Runs the calendar tests against one loopback portal simulator that lives for the whole run. Each
// test function gets a fresh temporary folder, fake platform and fake clock.
class TestCalendar : public QObject {
    Q_OBJECT
private slots:
    // Called once before any test. It sets the cipher key and starts the portal.
    void initTestCase();
    void namedFileMissingIsAnError();
    void otherEncodingRefused();
    void byteOrderMarkRead();
    void lockThatCannotBeMadeSaysWhy();
    void zonedTimesKeepTheirForm();
    void writtenTimesKeepTheirForm_data();
    void writtenTimesKeepTheirForm();
    void zeroLengthAndBackwardEntries();
    void identityNamesOneEvent();
    void cancelledEvents();
    void recurringSeriesExpanded();
    // QTest calls init before and cleanup after each test function, wherever they are declared.
    void init();
    void cleanup();

    // Each *_data slot fills the rows that the slot of the same name without the suffix runs once
    // per row.
    void period_data();
    void period();
    void captions();
    void storedChoice_data();
    void storedChoice();
    void floorToTenMinutes_data();
    void floorToTenMinutes();
    void lineBreaks_data();
    void lineBreaks();
    void statusCodes_data();
    void statusCodes();
    void placement_data();
    void placement();

    void dialogModes();
    void dialogOpensWithStoredRange();
    void dialogClosingSavesGeometryAndChoice();

    void upload_data();
    void upload();
    void uploadRecurringAndCancelled();
    void uploadNothing();
    void uploadRefused();
    void roundTripKeepsFile_data();
    void roundTripKeepsFile();
    void roundTripChangesOnlyWhatItWrites();
    void download();
    void downloadNothing();

    void commandUploadsTodayWithBusyIcon();
    void commandGates();
    void commandCalendarUnusable_data();
    void commandCalendarUnusable();
    void commandCreatesDefaultCalendar();
    void otherWriterKeepsItsChange();
    void vanishedAppointmentComesBack();
    void lockedFileIsNotWritten();
    void downloadOnFullDiskKeepsCalendar();
    void commitKeepsPermissions();
    void demoWeek();

private:
    // Builds the agent's main form on a settings file that points at the portal and at
    // calendarFile. With loggedIn false, the form has no user id.
    std::unique_ptr<TMainForm> makeForm(const QString &calendarFile, bool loggedIn = true);
    // Copies a named file from the test data folder into this test's temporary folder and returns
    // the copy's path.
    QString copyFixture(const QString &name);
    // Decodes the schedules of the last AppointmentReg call into comparable lines.
    QStringList sent();
    // The portal's schedule of the user the agent logs in as (7).
    bool seedSchedules(const QJsonArray &schedules)
    {
        // Uses id 7 to match the UniqID that makeForm gives the form and that sent() checks.
        return m_portal->seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 7}, {"schedules", schedules}}}}});
    }
    // Returns a copy, so each call sees every balloon shown so far.
    QList<BalloonCall> balloons() { return m_fake->tray.balloons; }

    // Created in initTestCase and never replaced. Its state is reset and reseeded in init instead.
    std::unique_ptr<PortalSim> m_portal;
    // Replaced in init. Destroying the previous QTemporaryDir removes the previous test's folder
    // with its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    // Declared last, so it is destroyed first. cleanup also resets it, so a form built on m_fake's
    // platform is gone before init replaces m_fake.
    std::unique_ptr<TMainForm> m_form;

private slots:
    void freshReadAtRun_data();
    void freshReadAtRun();
    void roundTripLeavesPortalAlone_data();
    void roundTripLeavesPortalAlone();
    void snapshotIndex_data();
    void snapshotIndex();
    void dialogShowsFileAndEnterRuns();
    void readOnlyFolderSaidAsSuch();
};

// --- the calendar store on its own -------------------------------------------------------

void TestCalendar::namedFileMissingIsAnError()
{
    // A settings file edited as UTF-8 names a folder that does not exist here.
    const QString path = m_dir->filePath(QStringLiteral("予定表/calendar.ics"));
    // The folder named in the path is never created, so the store must report the missing file
    // rather than create it.
    TICalStore store(path);
    QString message;
    // The message stays empty if Connect does not throw, and the comparison below then fails.
    try {
        store.Connect();
    } catch (const ECalendarError &e) {
        message = e.message();
    }
    QCOMPARE(message, QStringLiteral("予定表ファイルがありません: ") + path);
    // Neither the file nor its folder exists after the failed Connect.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("予定表"))));
}

void TestCalendar::otherEncodingRefused()
{
    // "会議" in Shift-JIS as the subject.
    const QByteArray content = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:sjis@example.jp\r\n"
                               "SUMMARY:\x89\xEF\x8B\x63\r\nDTSTART:20260505T100000\r\n"
                               "DTEND:20260505T110000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const QString path = m_dir->filePath(QStringLiteral("sjis.ics"));
    // The bytes are written as they are. The subject is not valid UTF-8.
    writeAll(path, content);
    m_form = makeForm(path);
    TICalStore store(path);
    QString message;
    try {
        // Connect and the upload are both inside the try, so the test passes whichever of them
        // refuses the file.
        store.Connect();
        TOutLookForm(*m_form, store).UploadSchedules(at("2026-05-05 00:00"), at("2026-05-05 23:59"));
    } catch (const ECalendarError &e) {
        message = e.message();
    }
    QCOMPARE(message, QStringLiteral("予定表ファイルの文字コードがUTF-8ではありません: ") + path);
    // The refusal comes before any request, so the portal recorded no call at all.
    QCOMPARE(m_portal->calls().size(), 0);
    // The file is byte for byte unchanged.
    QCOMPARE(readAll(path), content);
}

void TestCalendar::byteOrderMarkRead()
{
    const QByteArray body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:bom@example.jp\r\n"
                            "SUMMARY:会議\r\nDTSTART:20260505T100000\r\nDTEND:20260505T110000\r\n"
                            "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const QString path = m_dir->filePath(QStringLiteral("bom.ics"));
    // Prefixes the three-byte UTF-8 byte order mark.
    writeAll(path, "\xEF\xBB\xBF" + body);
    TICalStore store(path);
    store.Connect();
    const QList<TAppointment> items = store.Items();
    QCOMPARE(items.size(), 1);
    // The subject decodes correctly, so the mark was skipped rather than read as part of the first
    // line.
    QCOMPARE(items[0].Subject, QStringLiteral("会議"));
    QCOMPARE(items[0].Start, at("2026-05-05 10:00"));
    TAppointmentWrite w;
    w.Subject = QStringLiteral("会議(変更)");
    // Saves under the EntryID the store gave the appointment. Only the subject is set in the
    // write.
    store.Save(items[0].EntryID, w);
    store.Commit();
    // The mark stays where the calendar program put it.
    const QByteArray after = readAll(path);
    QVERIFY(after.startsWith("\xEF\xBB\xBF"
                             "BEGIN:VCALENDAR\r\n"));
    // mid(3) drops the mark before the event lines are searched.
    QVERIFY(eventLines(after.mid(3), "bom@example.jp").contains(QStringLiteral("SUMMARY:会議(変更)")));
}

void TestCalendar::lockThatCannotBeMadeSaysWhy()
{
    const QString path = copyFixture(QStringLiteral("download.ics"));
    const QByteArray before = readAll(path);
    // The second argument is passed as 0, as in lockedFileIsNotWritten.
    TICalStore store(path, 0);
    store.Connect();
    TAppointmentWrite w;
    w.Subject = QStringLiteral("変更");
    // Queues a change so that Commit has something to write.
    store.Save(QStringLiteral("dl-other@example.jp"), w);
    // No room for a single byte: the lock beside the calendar is the first file to fail.
    QString message;
    // Commit runs inside withFileSizeLimit with a limit of zero bytes, so the first file that
    // Commit writes fails.
    withFileSizeLimit(0, [&] {
        try {
            store.Commit();
        } catch (const ECalendarError &e) {
            message = e.message();
        }
    });
    // The message names the lock file, which is the calendar path plus ".lock", and then gives the
    // system's reason on a second line.
    QCOMPARE(message, QStringLiteral("予定表ファイルのロックファイルを作成できません: ") + path +
                          QStringLiteral(".lock\nファイルが大きすぎます"));
    // A lock that cannot be made stops the commit before the calendar is touched. The failed lock
    // file is not left behind either.
    QCOMPARE(readAll(path), before);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".lock")));
}

void TestCalendar::zonedTimesKeepTheirForm()
{
    // Each event runs 10:00:30 to 11:00 Tokyo time on its own day, written in its own zone.
    const QString path = copyFixture(QStringLiteral("zones.ics"));
    // Five entries, 10:00 to 11:00 on 11 to 15 May, one for each zone event in the fixture.
    QJsonArray schedules;
    for (int day = 11; day <= 15; ++day)
        schedules.append(entry(QStringLiteral("2026-05-%1T10:00").arg(day),
                               QStringLiteral("2026-05-%1T11:00").arg(day), 1, QStringLiteral("会議")));
    // Does the same as seedSchedules, written out in full.
    QVERIFY(
        m_portal->seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 7}, {"schedules", schedules}}}}}));
    m_form = makeForm(path);
    {
        TICalStore store(path);
        store.Connect();
        // The download matches each entry to the zone event on its day and writes the entry's
        // times back in that event's own form.
        TOutLookForm(*m_form, store).DownloadSchedules(at("2026-05-11 00:00"), at("2026-05-15 23:59"));
    }
    const QByteArray after = readAll(path);
    // Worked out by hand: 10:00 JST is 01:00 UTC, 03:00 in Berlin (CEST) and 21:00 the day
    // before in New York (EDT).
    const QList<QStringList> expected{
        {"zone-tokyo@example.jp", "DTSTART;TZID=Asia/Tokyo:20260511T100000",
         "DTEND;TZID=Asia/Tokyo:20260511T110000"},
        {"zone-berlin@example.jp", "DTSTART;TZID=Europe/Berlin:20260512T030000",
         "DTEND;TZID=Europe/Berlin:20260512T040000"},
        {"zone-ny@example.jp", "DTSTART;TZID=America/New_York:20260512T210000",
         "DTEND;TZID=America/New_York:20260512T220000"},
        {"zone-utc@example.jp", "DTSTART:20260514T010000Z", "DTEND:20260514T020000Z"},
        {"zone-floating@example.jp", "DTSTART:20260515T100000", "DTEND:20260515T110000"}};
    for (const QStringList &row : expected) {
        const QStringList lines = eventLines(after, row[0]);
        QVERIFY2(lines.contains(row[1]),
                 qPrintable(row[0] + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.contains(row[2]),
                 qPrintable(row[0] + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))));
        QVERIFY(lines.contains(QStringLiteral("SUMMARY:会議")));
    }
    TICalStore store(path);
    store.Connect();
    // Six appointments: the five zone events and zone-flight, which writtenTimesKeepTheirForm
    // uses. The download matched them all and added none.
    QCOMPARE(store.Items().size(), 6);
    for (int day = 11; day <= 15; ++day) {
        const auto a = store.Find(expected[day - 11][0]);
        QVERIFY(a);
        // Read back in Tokyo time, the starts are exactly 10:00. The fixture's 30 seconds were
        // replaced by the entry's whole minutes.
        QCOMPARE(a->Start, QDateTime(QDate(2026, 5, day), QTime(10, 0)));
        QCOMPARE(a->End, QDateTime(QDate(2026, 5, day), QTime(11, 0)));
    }
    // The next download finds every appointment again and has nothing to change.
    {
        TICalStore again(path);
        again.Connect();
        TOutLookForm(*m_form, again).DownloadSchedules(at("2026-05-11 00:00"), at("2026-05-15 23:59"));
    }
    // The second download writes nothing that differs, so the file stays byte for byte the same,
    // stamps included.
    QCOMPARE(readAll(path), after);
}

void TestCalendar::writtenTimesKeepTheirForm_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    // 12 May 10:00:30 Tokyo time. Both zero-length rows use it as start and as end.
    const QDateTime morning(QDate(2026, 5, 12), QTime(10, 0, 30));
    // 20:00:30 JST is 11:00:30 UTC, 13:00:30 in Berlin; the end stays in its own zone.
    QTest::newRow("start and end in two zones")
        << "zone-flight@example.jp" << QDateTime(QDate(2026, 5, 16), QTime(20, 0, 30))
        << QDateTime(QDate(2026, 5, 17), QTime(8, 0))
        << QStringList{"DTSTART;TZID=Europe/Berlin:20260516T130030", "DTEND;TZID=Asia/Tokyo:20260517T080000"}
        << QStringList{};
    // Berlin is 7 hours behind Tokyo in May: 10:00:30 JST is 03:00:30 CEST. With no length,
    // neither DTEND nor DURATION is written.
    QTest::newRow("zero length has no end")
        << "zone-berlin@example.jp" << morning << morning
        << QStringList{"DTSTART;TZID=Europe/Berlin:20260512T030030"} << QStringList{"DTEND", "DURATION"};
    // The end is an hour before the start. It is written like the zero-length row, with a start
    // only: 10:00:30 JST is 21:00:30 the day before in New York (EDT, 13 hours behind).
    QTest::newRow("ending before the start is zero length")
        << "zone-ny@example.jp" << morning << morning.addSecs(-3600)
        << QStringList{"DTSTART;TZID=America/New_York:20260511T210030"} << QStringList{"DTEND", "DURATION"};
    // 00:00 to 23:59 with AllDayEvent set becomes a date-only start and an end on the next day, 15
    // May, in place of the UTC times.
    QTest::newRow("from UTC to a whole day")
        << "zone-utc@example.jp" << QDateTime(QDate(2026, 5, 14), QTime(0, 0))
        << QDateTime(QDate(2026, 5, 14), QTime(23, 59))
        << QStringList{"DTSTART;VALUE=DATE:20260514", "DTEND;VALUE=DATE:20260515"} << QStringList{};
}

void TestCalendar::writtenTimesKeepTheirForm()
{
    QFETCH(QString, uid);
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, end);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    // A fresh copy for each row, so one row's write does not affect the next.
    const QString path = copyFixture(QStringLiteral("zones.ics"));
    TICalStore store(path);
    store.Connect();
    TAppointmentWrite w;
    w.Start = start;
    w.End = end;
    // Marks the write as all day only for the 00:00 to 23:59 row.
    if (start.time() == QTime(0, 0) && end.time() == QTime(23, 59)) w.AllDayEvent = true;
    store.Save(uid, w);
    store.Commit();
    const QStringList lines = eventLines(readAll(path), uid);
    for (const QString &line : present)
        QVERIFY2(lines.contains(line), qPrintable(lines.join(QLatin1Char('\n'))));
    // Asserts that none of the absent property names appear in the event.
    QCOMPARE(without(lines, absent), lines);
    TICalStore reread(path);
    reread.Connect();
    const auto a = reread.Find(uid);
    QVERIFY(a);
    QCOMPARE(a->Start, start);
    // Expected reread end: for all day, the start plus one day, so 14 May 00:00 ends on 15 May
    // 00:00. Otherwise the later of the two times, so the backward row's end of 09:00:30 reads
    // back as its start, 10:00:30.
    QCOMPARE(a->End, w.AllDayEvent ? start.addDays(1) : std::max(start, end));
}

void TestCalendar::zeroLengthAndBackwardEntries()
{
    const QString path = m_dir->filePath(QStringLiteral("zero.ics"));
    // An all-day event of no days, as some programs write a one-day holiday.
    writeAll(path, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:zero-day@example.jp\r\n"
                   "SUMMARY:休日\r\nDTSTART;VALUE=DATE:20260506\r\nDTEND;VALUE=DATE:20260506\r\n"
                   "END:VEVENT\r\nEND:VCALENDAR\r\n");
    // One portal entry of no length and one ending an hour before its start, both on 5 May.
    QVERIFY(seedSchedules(QJsonArray{entry("2026-05-05T10:00", "2026-05-05T10:00", 1, "ゼロ"),
                                               entry("2026-05-05T15:00", "2026-05-05T14:00", 1, "逆")}));
    m_form = makeForm(path);
    {
        TICalStore store(path);
        store.Connect();
        TOutLookForm form(*m_form, store);
        // Uploads 6 May, the day of the zero-day all-day event.
        form.UploadSchedules(at("2026-05-06 00:00"), at("2026-05-06 23:59"));
        // The all-day event goes up as 00:00 to 23:59 with status 11: busy (1) plus 10 for all
        // day, as statusCodes shows.
        QCOMPARE(sent(), QStringList{"05/06 00:00-05/06 23:59|11|休日||0"});
    }
    {
        TICalStore store(path);
        store.Connect();
        TOutLookForm(*m_form, store).DownloadSchedules(at("2026-05-05 00:00"), at("2026-05-05 23:59"));
    }
    // After the download, the file holds the all-day event and the two new events written from the
    // portal.
    const QStringList lines = unfolded(readAll(path));
    // Only the all-day event has an end; the two new ones have none.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^(DTEND|DURATION)[;:]"))),
             QStringList{"DTEND;VALUE=DATE:20260506"});
    TICalStore store(path);
    store.Connect();
    QStringList items;
    // Items come in file order, so the two downloaded events follow the existing one.
    for (const TAppointment &a : store.Items())
        items << QStringLiteral("%1|%2-%3")
                     .arg(a.Subject, a.Start.toString("MM/dd hh:mm"), a.End.toString("MM/dd hh:mm"));
    // The zero-day all-day event reads as one whole day, ending at 7 May 00:00. The backward entry
    // reads as 15:00 to 15:00.
    QCOMPARE(items, (QStringList{"休日|05/06 00:00-05/07 00:00", "ゼロ|05/05 10:00-05/05 10:00",
                                 "逆|05/05 15:00-05/05 15:00"}));
}

// The subjects of the file's events, in file order.
static QStringList summaries(const QString &path)
{
    // Unfolded, so a folded subject is compared as one line.
    return unfolded(readAll(path)).filter(QRegularExpression(QStringLiteral("^SUMMARY:")));
}

void TestCalendar::identityNamesOneEvent()
{
    // Two events share a UID, two have none: files other programs write.
    const QString path = m_dir->filePath(QStringLiteral("identity.ics"));
    // Builds one event on 5 May from hour:00 to hour:30. An empty uid leaves out the UID line.
    auto event = [](const QByteArray &uid, const QByteArray &subject, const QByteArray &hour) {
        return "BEGIN:VEVENT\r\n" + (uid.isEmpty() ? QByteArray() : "UID:" + uid + "\r\n") +
               "SUMMARY:" + subject + "\r\nDTSTART:20260505T" + hour + "0000\r\nDTEND:20260505T" + hour +
               "3000\r\nEND:VEVENT\r\n";
    };
    // Events in file order: A and B share a UID, C and D have none, F has its own.
    writeAll(path, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + event("dup@example.jp", "A", "10") +
                       event("dup@example.jp", "B", "14") + event("", "C", "16") + event("", "D", "18") +
                       event("solo@example.jp", "F", "20") + "END:VCALENDAR\r\n");
    // One portal entry at B's times with another subject. It matches by its times, not by its
    // subject.
    QVERIFY(seedSchedules(QJsonArray{entry("2026-05-05T14:00", "2026-05-05T14:30", 1, "B2")}));
    m_form = makeForm(path);
    {
        TICalStore store(path);
        store.Connect();
        QSet<QString> ids;
        for (const TAppointment &a : store.Items())
            ids.insert(a.EntryID);
        // The store gives each of the five events its own EntryID, even those with a shared or
        // missing UID.
        QCOMPARE(ids.size(), 5);
        TOutLookForm(*m_form, store).DownloadSchedules(at("2026-05-05 00:00"), at("2026-05-05 23:59"));
    }
    // The entry matched the second event of the UID, and only that one changed.
    QCOMPARE(summaries(path),
             (QStringList{"SUMMARY:A", "SUMMARY:B2", "SUMMARY:C", "SUMMARY:D", "SUMMARY:F"}));

    // Read before the other program's change. The EntryIDs found below come from this read.
    TICalStore store(path);
    store.Connect();
    QString idD, idF;
    for (const TAppointment &a : store.Items()) {
        if (a.Subject == QLatin1String("D")) idD = a.EntryID;
        if (a.Subject == QLatin1String("F")) idF = a.EntryID;
    }
    // Meanwhile another program puts an event without a UID first, and a copy of F last.
    QByteArray bytes = readAll(path);
    // Puts E, without a UID, before every other event, so D's place in the file moves by one.
    bytes.replace("VERSION:2.0\r\n", "VERSION:2.0\r\n" + event("", "E", "08"));
    bytes.replace("END:VCALENDAR", event("solo@example.jp", "F", "20") + "END:VCALENDAR");
    writeAll(path, bytes);
    TAppointmentWrite d, f;
    d.Subject = QStringLiteral("D2");
    f.Subject = QStringLiteral("F2");
    store.Save(idD, d);
    store.Save(idF, f);
    // Commit works on the file as it is now, not as the store read it.
    store.Commit();
    // D is found by its own content, not by its place; F no longer names one event, so what
    // was written for it becomes an appointment of its own.
    QCOMPARE(summaries(path), (QStringList{"SUMMARY:E", "SUMMARY:A", "SUMMARY:B2", "SUMMARY:C", "SUMMARY:D2",
                                           "SUMMARY:F", "SUMMARY:F", "SUMMARY:F2"}));
}

void TestCalendar::cancelledEvents()
{
    const QString path = copyFixture(QStringLiteral("recurring.ics"));
    // The cancelled event is 10:00 to 11:00 Tokyo time on 6 May.
    TICalStore before(path);
    before.Connect();
    // The fixture marks this event as cancelled.
    const auto cancelled = before.Find(QStringLiteral("called-off@example.jp"));
    QVERIFY(cancelled && cancelled->Cancelled);
    // Lists what occurs on 6 May, without the every-minute series, which occurs on any day.
    auto heldOn6May = [](TICalStore &store) {
        QStringList out;
        for (const TAppointment &a : store.Occurrences(at("2026-05-06 00:00"), at("2026-05-06 23:59")))
            if (a.Subject != QStringLiteral("毎分")) out << a.Subject;
        return out;
    };
    // A cancelled event is not an occurrence.
    QCOMPARE(heldOn6May(before), QStringList());

    // Portal entry at the cancelled event's times, so the download matches it.
    QVERIFY(seedSchedules(QJsonArray{entry("2026-05-06T10:00", "2026-05-06T11:00", 1, "中止")}));
    m_form = makeForm(path);
    {
        TICalStore store(path);
        store.Connect();
        TOutLookForm(*m_form, store).DownloadSchedules(at("2026-05-06 00:00"), at("2026-05-06 23:59"));
    }
    // Written into by the portal, it takes place again; nothing else about it changed.
    const QStringList lines = eventLines(readAll(path), "called-off@example.jp");
    // Overwriting the event sets its status from CANCELLED to CONFIRMED.
    QVERIFY2(lines.contains(QStringLiteral("STATUS:CONFIRMED")), qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY(!lines.contains(QStringLiteral("STATUS:CANCELLED")));
    TICalStore after(path);
    after.Connect();
    QVERIFY(!after.Find(QStringLiteral("called-off@example.jp"))->Cancelled);
    // After the download the event occurs on 6 May with the portal's subject.
    QCOMPARE(heldOn6May(after), QStringList{"中止"});
}

void TestCalendar::recurringSeriesExpanded()
{
    const QString path = copyFixture(QStringLiteral("recurring.ics"));
    TICalStore store(path);
    store.Connect();
    QStringList got;
    // Occurrences of the every-minute series are counted, not listed.
    int everyMinute = 0;
    // Expands each series into its occurrences between 4 May 00:00 and 31 May 23:59, Tokyo time.
    for (const TAppointment &a : store.Occurrences(at("2026-05-04 00:00"), at("2026-05-31 23:59"))) {
        if (a.Subject == QStringLiteral("毎分")) {
            ++everyMinute;
            continue;
        }
        got << QStringLiteral("%1-%2|%3")
                   .arg(a.Start.toString("MM/dd hh:mm"), a.End.toString("MM/dd hh:mm"), a.Subject);
    }
    // Sorted so that the comparison does not depend on the order of expansion.
    got.sort();
    // Mondays 10:00: 4 May; 11 May is excluded, 18 May moved to the 19th, 25 May cancelled.
    // Fridays 20:00 in New York are Saturdays 09:00 here, until 20 May; the camp is three
    // days from 30 May, two of them in the period.
    QCOMPARE(got, (QStringList{"05/04 10:00-05/04 11:00|定例", "05/09 09:00-05/09 10:00|NY定例",
                               "05/16 09:00-05/16 10:00|NY定例", "05/19 15:00-05/19 16:00|定例(移動)",
                               "05/30 00:00-05/31 00:00|合宿", "05/31 00:00-06/01 00:00|合宿"}));
    // The every-minute series would have far more occurrences in 28 days. The count stops at the
    // store's cap.
    QCOMPARE(everyMinute, TICalStore::MaxOccurrences);
    // The download still sees each series once.
    QCOMPARE(store.Items().size(), 7);
}

void TestCalendar::initTestCase()
{
    // Set before any makeForm call, because makeForm encrypts the settings password with
    // EncryptText.
    CipherKeyText = QStringLiteral("TESTPCzvPop6");
    m_portal = std::make_unique<PortalSim>();
    // A portal that cannot start fails initTestCase, and QTest then runs no test function.
    QVERIFY2(m_portal->start(), qPrintable(m_portal->errorString()));
}

void TestCalendar::init()
{
    // Clears state that earlier tests seeded or broke with misbehave.
    QVERIFY(m_portal->reset());
    // The user the agent logs in as: id 7, name and password matching the settings makeForm
    // writes, logged in and present.
    QVERIFY(m_portal->seed(QJsonObject{
        {"users",
         QJsonArray{QJsonObject{
             {"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}}}}}));
    // A fresh folder for each test, so fixture copies and settings files never carry over.
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    // Fixes the agent's clock at 5 May 09:00, the "today" of the dialogs and period captions.
    m_fake->clock.setNow(at(QStringLiteral("2026-05-05 09:00")));
}

void TestCalendar::cleanup()
{
    // Destroys the form before init replaces the fake platform it was built on.
    m_form.reset();
}

QString TestCalendar::copyFixture(const QString &name)
{
    const QString path = m_dir->filePath(name);
    // QFile::copy does not overwrite an existing file, so a copy from earlier in the same test is
    // removed first.
    QFile::remove(path);
    // CALENDAR_DATA is a compile-time string naming the fixture folder.
    QFile::copy(QStringLiteral(CALENDAR_DATA "/") + name, path);
    // QFile::copy keeps the source's permissions. This makes the copy owner read-write, which is
    // also the 0600 start that commitKeepsPermissions widens.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

std::unique_ptr<TMainForm> TestCalendar::makeForm(const QString &calendarFile, bool loggedIn)
{
    // Rewritten on each call, so the last makeForm of a test decides the settings.
    const QString ini = m_dir->filePath(QStringLiteral("ZelvoPop.ini"));
    QFile f(ini);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\nPWD=%2\r\n[CALENDAR]\r\nFILE=%3\r\n")
                    .arg(m_portal->baseUrl(), EncryptText(QStringLiteral("pw")), calendarFile)
                    .toUtf8());
    f.close();
    auto form = std::make_unique<TMainForm>(m_fake->platform(), ini);
    // With no UniqID, the tray commands refuse to start, as commandGates shows.
    if (loggedIn) form->UserInfo.UniqID = 7;
    // The service address comes from the check the commands make before they start.
    form->CheckServer(false);
    // Puts the presence button into its present state.
    form->ZAI1->setText(kZaiPresentCaption);
    // Clears what building the form produced, so the counts the tests check start at zero.
    m_fake->boxes.calls.clear();
    m_fake->tray.balloons.clear();
    m_portal->clearCalls();
    return form;
}

// What the last AppointmentReg carried, one line per entry in the order sent.
QStringList TestCalendar::sent()
{
    QStringList out;
    const QJsonArray calls = m_portal->calls();
    // Goes through every recorded call, but the list is reset at each AppointmentReg, so only the
    // last one is returned. With none, the list is empty.
    for (const QJsonValue &c : calls) {
        if (c["operation"].toString() != QLatin1String("AppointmentReg")) continue;
        out.clear();
        // A wrong user id gives a one-line marker that no expected list contains, so the
        // comparison fails visibly.
        if (c["params"]["UniqID"].toInteger() != 7) return {QStringLiteral("wrong UniqID")};
        for (const QJsonValue &s : c["params"]["Schedules"].toArray())
            out << QStringLiteral("%1-%2|%3|%4|%5|%6")
                       .arg(stamp(s["StartTime"].toDouble()), stamp(s["EndTime"].toDouble()))
                       .arg(s["Status"].toInteger())
                       .arg(s["Subject"].toString(), s["Comment"].toString())
                       .arg(s["ID"].toInteger());
    }
    return out;
}

// --- pure rules -------------------------------------------------------------------------

void TestCalendar::period_data()
{
    QTest::addColumn<int>("choice");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QDate>("first");
    QTest::addColumn<QDate>("second");
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("end");
    // Tuesday 5 May 2026 is "today" for most rows.
    const QDate d(2026, 5, 5);
    // Every period starts at 00:00 of its first day and ends at 23:59 of its last.
    QTest::newRow("today only") << 0 << d << QDate() << QDate() << at("2026-05-05 00:00")
                                << at("2026-05-05 23:59");
    QTest::newRow("range") << 1 << d << QDate(2026, 5, 1) << QDate(2026, 5, 3) << at("2026-05-01 00:00")
                           << at("2026-05-03 23:59");
    // The range is the same whichever picker holds the earlier date.
    QTest::newRow("range reversed") << 1 << d << QDate(2026, 5, 3) << QDate(2026, 5, 1)
                                    << at("2026-05-01 00:00") << at("2026-05-03 23:59");
    QTest::newRow("range one day") << 1 << d << QDate(2026, 6, 2) << QDate(2026, 6, 2)
                                   << at("2026-06-02 00:00") << at("2026-06-02 23:59");
    // A week is today and the next six days: 28 December to 3 January, across the year's end.
    QTest::newRow("week across a year")
        << 2 << QDate(2026, 12, 28) << QDate() << QDate() << at("2026-12-28 00:00") << at("2027-01-03 23:59");
    // A month is the same day of the next month, minus one day. For 31 January 2024, the next
    // month has no 31st, giving 29 February, so the end is 28 February.
    QTest::newRow("month 31 Jan leap year")
        << 3 << QDate(2024, 1, 31) << QDate() << QDate() << at("2024-01-31 00:00") << at("2024-02-28 23:59");
    // In a common year, 31 January becomes 28 February, so the end is 27 February.
    QTest::newRow("month 31 Jan common year")
        << 3 << QDate(2026, 1, 31) << QDate() << QDate() << at("2026-01-31 00:00") << at("2026-02-27 23:59");
    // 29 February 2024 to 29 March, minus one day: 28 March.
    QTest::newRow("month 29 Feb") << 3 << QDate(2024, 2, 29) << QDate() << QDate() << at("2024-02-29 00:00")
                                  << at("2024-03-28 23:59");
    QTest::newRow("month mid") << 3 << d << QDate() << QDate() << at("2026-05-05 00:00")
                               << at("2026-06-04 23:59");
    // With no choice, both ends are 1899-12-30 00:00, a period of no length.
    QTest::newRow("no choice") << -1 << d << QDate() << QDate() << at("1899-12-30 00:00")
                               << at("1899-12-30 00:00");
}

void TestCalendar::period()
{
    QFETCH(int, choice);
    QFETCH(QDate, today);
    QFETCH(QDate, first);
    QFETCH(QDate, second);
    // first and second are used only by choice 1. The other rows pass null dates.
    const TSyncPeriod p = PeriodOf(choice, today, first, second);
    QTEST(p.StartTime, "start");
    QTEST(p.EndTime, "end");
}

void TestCalendar::captions()
{
    const QDate leap(2024, 1, 31);
    // 31 January 2024: the week ends 6 February, six days later, and the month ends 28 February,
    // as in period.
    QCOMPARE(PeriodCaption(0, leap), QStringLiteral("今日の予定のみ (2024/1/31)"));
    QCOMPARE(PeriodCaption(1, leap), QStringLiteral("日付範囲を指定"));
    QCOMPARE(PeriodCaption(2, leap), QStringLiteral("今日から１週間 (～2024/2/6)"));
    QCOMPARE(PeriodCaption(3, leap), QStringLiteral("今日から１ヶ月 (～2024/2/28)"));
}

void TestCalendar::storedChoice_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("chosen");
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("3") << 3 << 3;
    // Stored choices above 3 become 3, the last option, so a value from a longer list still picks
    // an item.
    QTest::newRow("4 is the last") << 4 << 3;
    QTest::newRow("large") << 1000 << 3;
    QTest::newRow("-1 none") << -1 << -1;
    // Any negative stored value means no choice, -1.
    QTest::newRow("-7 none") << -7 << -1;
}

void TestCalendar::storedChoice()
{
    QFETCH(int, stored);
    QTEST(ClampedChoice(stored), "chosen");
}

void TestCalendar::floorToTenMinutes_data()
{
    QTest::addColumn<QDateTime>("in");
    QTest::addColumn<QDateTime>("out");
    const QDate d(2026, 5, 5);
    // Seconds and milliseconds go, and the minutes drop to a multiple of ten: 09:37:45 becomes
    // 09:30.
    QTest::newRow("09:37:45") << QDateTime(d, QTime(9, 37, 45)) << QDateTime(d, QTime(9, 30));
    QTest::newRow("09:30") << QDateTime(d, QTime(9, 30)) << QDateTime(d, QTime(9, 30));
    // Even a millisecond before 11:00 floors to 10:50, never up to 11:00.
    QTest::newRow("10:59:59.999") << QDateTime(d, QTime(10, 59, 59, 999)) << QDateTime(d, QTime(10, 50));
    QTest::newRow("00:09") << QDateTime(d, QTime(0, 9)) << QDateTime(d, QTime(0, 0));
}

void TestCalendar::floorToTenMinutes()
{
    QFETCH(QDateTime, in);
    QTEST(FloorToTenMinutes(in), "out");
}

void TestCalendar::lineBreaks_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("comment");
    // Line breaks become the literal text "#13#10" in the portal comment. Both CR LF and a lone LF
    // count as one break.
    QTest::newRow("CR LF") << QStringLiteral("a\r\nb") << QStringLiteral("a#13#10b");
    QTest::newRow("LF") << QStringLiteral("a\nb") << QStringLiteral("a#13#10b");
    // A CR not followed by LF is kept as it is.
    QTest::newRow("lone CR stays") << QStringLiteral("a\rb") << QStringLiteral("a\rb");
    // "a\r\n\nb\n" holds three breaks: CR LF, LF and a final LF.
    QTest::newRow("mixed") << QStringLiteral("a\r\n\nb\n") << QStringLiteral("a#13#10#13#10b#13#10");
}

void TestCalendar::lineBreaks()
{
    QFETCH(QString, body);
    QFETCH(QString, comment);
    QCOMPARE(CommentOfBody(body), comment);
    // The way back gives CR LF for each "#13#10", whatever the body first used.
    QCOMPARE(BodyOfComment(QStringLiteral("x#13#10y#13#10")), QStringLiteral("x\r\ny\r\n"));
}

void TestCalendar::statusCodes_data()
{
    QTest::addColumn<int>("busy");
    QTest::addColumn<bool>("allDay");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("back");
    // Portal status codes: busy 1, out of office 2, free 3, tentative 4.
    QTest::newRow("busy") << int(olBusy) << false << 1 << int(olBusy);
    QTest::newRow("out of office") << int(olOutOfOffice) << false << 2 << int(olOutOfOffice);
    QTest::newRow("free") << int(olFree) << false << 3 << int(olFree);
    QTest::newRow("tentative") << int(olTentative) << false << 4 << int(olTentative);
    // An unknown busy value goes up as free, 3.
    QTest::newRow("other") << 9 << false << 3 << int(olFree);
    // All day adds 10: out of office becomes 12, tentative 14. BusyStatusOf maps both back.
    QTest::newRow("out of office all day") << int(olOutOfOffice) << true << 12 << int(olOutOfOffice);
    QTest::newRow("tentative all day") << int(olTentative) << true << 14 << int(olTentative);
}

void TestCalendar::statusCodes()
{
    QFETCH(int, busy);
    QFETCH(bool, allDay);
    QFETCH(int, status);
    QCOMPARE(StatusCodeOf(busy, allDay), status);
    QTEST(BusyStatusOf(status), "back");
    // 10 and 7 are not listed statuses and map back to free.
    QCOMPARE(BusyStatusOf(10), int(olFree));
    QCOMPARE(BusyStatusOf(7), int(olFree));
}

void TestCalendar::placement_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("place");
    // The full screen is 1280 by 1024. The rows differ in the part left free by a task bar.
    const QRect screen(0, 0, 1280, 1024);
    // Window 428 x 235.
    QTest::newRow("bottom bar") << QRect(0, 0, 1280, 984) << QPoint(1280 - 428, 984 - 235 - 30);
    // Top bar: the top of the free area, y = 30.
    QTest::newRow("top bar") << QRect(0, 30, 1280, 994) << QPoint(1280 - 428, 30);
    QTest::newRow("no bar") << screen << QPoint(1280 - 428, 1024 - 235 - 30);
    // Right bar: 10 past the free area's right edge, x = 1200 - 428 + 10 = 782.
    QTest::newRow("right bar") << QRect(0, 0, 1200, 1024) << QPoint(1200 - 428 + 10, 1024 - 235 - 30);
    // Left bar: x comes from the free area's right edge, 80 + 1200 = 1280, so the result is the
    // same as with no bar.
    QTest::newRow("left bar") << QRect(80, 0, 1200, 1024) << QPoint(1280 - 428, 1024 - 235 - 30);
}

void TestCalendar::placement()
{
    QFETCH(QRect, available);
    QTEST(OutLookFormPlace(QRect(0, 0, 1280, 1024), available, QSize(428, 235)), "place");
}

// --- the dialog ---------------------------------------------------------------------------

void TestCalendar::dialogModes()
{
    m_form = makeForm(copyFixture(QStringLiteral("thunderbird.ics")));
    TICalStore store(copyFixture(QStringLiteral("thunderbird.ics")));
    TOutLookForm form(*m_form, store);
    QCOMPARE(form.windowTitle(), QStringLiteral("OutLook連携"));
    QCOMPARE(form.size(), QSize(428, 235));
    QVERIFY(form.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(form.RadioGroup1->title(), QStringLiteral("期間指定"));
    QCOMPARE(form.BitBtn1->text(), QStringLiteral("実行"));
    QCOMPARE(form.BitBtn2->text(), QStringLiteral("終了"));
    // 1 is the upload mode.
    form.SetSyncMode(1);
    QCOMPARE(form.ProcTitle->text(), QStringLiteral("Zelvoスケジュールアップロード"));
    QCOMPARE(form.ProcTitle->palette().color(QPalette::WindowText), QColor(Qt::red));
    QVERIFY(form.Explanation->text().startsWith(
        QStringLiteral("OutLookの予定表をZelvoのスケジュールに登録します。\n")));
    QVERIFY(form.ProcTitle->font().bold() && form.ProcTitle->font().underline());
    // 0 is the download mode. The title, its colour and the explanation all follow the mode.
    form.SetSyncMode(0);
    QCOMPARE(form.ProcTitle->text(), QStringLiteral("Zelvoスケジュールダウンロード"));
    QCOMPARE(form.ProcTitle->palette().color(QPalette::WindowText), QColor(Qt::blue));
    QCOMPARE(
        form.Explanation->text(),
        QStringLiteral(
            "ZelvoのスケジュールをOutLookの予定表に登録します。\n登録するZelvoスケジュールの期間を設定して "
            "[実行] をクリックします。\nスケジュール日時が同じ場合は、上書きされます。"));
    // The captions and picker limits below are checked after show.
    form.show();
    // Captions from the agent's today, 2026-05-05.
    QCOMPARE(form.RadioItems[0]->text(), QStringLiteral("今日の予定のみ (2026/5/5)"));
    QCOMPARE(form.RadioItems[2]->text(), QStringLiteral("今日から１週間 (～2026/5/11)"));
    QCOMPARE(form.RadioItems[3]->text(), QStringLiteral("今日から１ヶ月 (～2026/6/4)"));
    // The pickers reach one year either side of today, from 5 May 2025 to 5 May 2027.
    QCOMPARE(form.DateTimePicker1->minimumDate(), QDate(2025, 5, 5));
    QCOMPARE(form.DateTimePicker2->maximumDate(), QDate(2027, 5, 5));
    // The panel with the two date pickers is shown only while the range option is chosen.
    QVERIFY(!form.Panel1->isVisible());
    form.RadioItems[1]->click();
    QVERIFY(form.Panel1->isVisible());
    form.RadioItems[2]->click();
    QVERIFY(!form.Panel1->isVisible());
    // The close button rejects the dialog.
    form.BitBtn2->click();
    QCOMPARE(form.result(), int(QDialog::Rejected));
}

void TestCalendar::dialogOpensWithStoredRange()
{
    // No calendar file in the settings. The dialog gets its store from the copied fixture instead.
    m_form = makeForm(QString());
    TIniFile ini(m_form->SettingsPath());
    TICalStore store(copyFixture(QStringLiteral("thunderbird.ics")));
    // The choice the dialog last saved, which the dialog reads when it is built.
    ini.WriteInteger(QStringLiteral("OLFORM"), QStringLiteral("RANGE"), 1);
    {
        TOutLookForm form(*m_form, store);
        form.show();
        QCOMPARE(form.ItemIndex(), 1);
        QVERIFY(form.Panel1->isVisible());
        // With a stored range, both pickers start on today.
        QCOMPARE(form.DateTimePicker1->date(), QDate(2026, 5, 5));
        QCOMPARE(form.DateTimePicker2->date(), QDate(2026, 5, 5));
    }
    // A stored 9 is clamped to 3, the month option, as in storedChoice.
    ini.WriteInteger(QStringLiteral("OLFORM"), QStringLiteral("RANGE"), 9);
    QCOMPARE(TOutLookForm(*m_form, store).ItemIndex(), 3);
    ini.WriteInteger(QStringLiteral("OLFORM"), QStringLiteral("RANGE"), -1);
    TOutLookForm none(*m_form, store);
    QCOMPARE(none.ItemIndex(), -1);
    none.show();
    // With no choice, the range panel stays hidden.
    QVERIFY(!none.Panel1->isVisible());
}

void TestCalendar::dialogClosingSavesGeometryAndChoice()
{
    m_form = makeForm(QString());
    TICalStore store(copyFixture(QStringLiteral("thunderbird.ics")));
    TOutLookForm form(*m_form, store);
    form.show();
    // Chooses the week option, then moves the window.
    form.RadioItems[2]->click();
    form.move(40, 50);
    // Closing writes the choice and the position to the OLFORM section of the settings. The -9
    // defaults below would show a missing key.
    form.BitBtn2->click();
    const TIniFile ini(m_form->SettingsPath());
    QCOMPARE(ini.ReadInteger(QStringLiteral("OLFORM"), QStringLiteral("RANGE"), -9), 2);
    QCOMPARE(ini.ReadInteger(QStringLiteral("OLFORM"), QStringLiteral("TOP"), -9), 50);
    QCOMPARE(ini.ReadInteger(QStringLiteral("OLFORM"), QStringLiteral("LEFT"), -9), 40);
}

// --- upload -------------------------------------------------------------------------------

void TestCalendar::upload_data()
{
    // Each row is a fixture file and the lines sent() must return for the week of 4 May, in the
    // order sent.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("expected");
    // Week of 4 May 2026 in Tokyo time; worked out from the files by hand.
    QTest::newRow("thunderbird")
        << QStringLiteral("thunderbird.ics")
        << QStringList{// 20:00 in New York (EDT) is 09:00 the next day in Tokyo.
                       "05/05 09:00-05/05 10:00|1|New York call|Agenda:#13#10budget, staffing|0",
                       // Transparent all-day over three days: free + 10.
                       "05/04 00:00-05/06 23:59|13|ゴールデンウィーク||0",
                       // The private one is left out; tentative is 4.
                       "05/06 14:00-05/06 15:30|4|設計レビュー (仮)||0",
                       // Recurring series count with each occurrence in the week: weekly from
                       // 27 April (ten times) meets it on 4 May, daily from 7 May (five times)
                       // on 7 to 10 May.
                       "05/04 10:00-05/04 10:30|1|週次定例||0", "05/07 09:00-05/07 09:10|1|朝会||0",
                       "05/08 09:00-05/08 09:10|1|朝会||0", "05/09 09:00-05/09 09:10|1|朝会||0",
                       "05/10 09:00-05/10 09:10|1|朝会||0", "05/08 10:00-05/08 11:00|1|Release||0"};
    QTest::newRow("evolution")
        << QStringLiteral("evolution.ics")
        << QStringList{"05/05 15:00-05/05 16:00|1|見積りの打ち合わせ|持ち物:#13#10見積書#13#10仕様書|0",
                       "05/08 00:00-05/08 23:59|12|大阪出張||0",
                       "05/06 10:00-05/06 11:00|1|第2四半期の販売計画と来期の予算配分についての"
                       "部門横断レビュー会議（大会議室、オンライン併用）||0"};
    QTest::newRow("korganizer") << QStringLiteral("korganizer.ics")
                                << QStringList{// From the evening before, overlapping the first day.
                                               "05/03 23:00-05/04 01:00|1|夜間メンテナンス||0",
                                               "05/07 13:00-05/07 14:00|1|顧客訪問||0",
                                               "05/09 09:00-05/09 12:00|3|作業時間||0"};
    // Off-grid times are floored: 10:05 to 10:59 goes up as 10:00 to 10:50. An event without a
    // subject goes up as 無題.
    QTest::newRow("edges") << QStringLiteral("edges.ics")
                           << QStringList{"05/05 10:00-05/05 10:50|1|半端な時刻||0",
                                          "05/05 13:00-05/05 14:00|1|無題||0",
                                          "05/05 15:00-05/05 15:30|1|無題||0",
                                          "05/05 17:00-05/05 18:00|1|秒付き||0"};
}

void TestCalendar::upload()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, expected);
    const QString path = copyFixture(fixture);
    const QByteArray before = readAll(path);
    m_form = makeForm(path);
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    // Uploads the week, 4 May 00:00 to 10 May 23:59.
    form.UploadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));
    QCOMPARE(sent(), expected);
    QCOMPARE(balloons().size(), 1);
    QCOMPARE(balloons()[0].title, kTitle);
    // The balloon reports the number of schedules sent.
    QCOMPARE(balloons()[0].text,
             QStringLiteral("OutLookの予定表の %1件のスケジュールが\nZelvoにアップロードされました")
                 .arg(expected.size()));
    QCOMPARE(balloons()[0].iconKind, int(bitInfo));
    // An information balloon shown for 10 seconds.
    QCOMPARE(balloons()[0].timeoutMs, 10000);
    // The portal stored each entry sent.
    QCOMPARE(m_portal->appointments(QStringLiteral("taro")).size(), expected.size());
    // Uploading only reads the calendar: the file is byte for byte unchanged.
    QCOMPARE(readAll(path), before);
}

void TestCalendar::uploadNothing()
{
    const QString path = copyFixture(QStringLiteral("korganizer.ics"));
    m_form = makeForm(path);
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    // 4 May only: the event ending at 00:00 of that day is outside.
    form.UploadSchedules(at("2026-05-10 00:00"), at("2026-05-10 23:59"));
    // With nothing to send, no request reaches the portal at all.
    QCOMPARE(m_portal->calls().size(), 0);
    QCOMPARE(balloons().size(), 1);
    QCOMPARE(balloons()[0].text,
             QStringLiteral("現在、OutLookの予定表には登録すべきスケジュールがありませんでした。"));
    QCOMPARE(balloons()[0].iconKind, int(bitInfo));
}

void TestCalendar::uploadRefused()
{
    const QString path = copyFixture(QStringLiteral("edges.ics"));
    m_form = makeForm(path);
    // The portal refuses a user who is not logged in with -2.
    QVERIFY(m_portal->seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 7}, {"loggedIn", false}}}}}));
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    form.UploadSchedules(at("2026-05-05 00:00"), at("2026-05-05 23:59"));
    QCOMPARE(balloons().size(), 1);
    // The portal's refusal code appears in parentheses, with the error icon.
    QCOMPARE(balloons()[0].text, QStringLiteral("Zelvoへのスケジュール登録に失敗しました(-2)"));
    QCOMPARE(balloons()[0].iconKind, int(bitError));
}

// --- round trip and download --------------------------------------------------------------

// Through the portal: every occurrence of a series in the period goes up, with its exception
// left out, its moved occurrence at its new time and its cancelled one not at all; a cancelled
// single event is not busy time either. Worked out by hand from recurring.ics, Tokyo time.
void TestCalendar::uploadRecurringAndCancelled()
{
    const QString path = copyFixture(QStringLiteral("recurring.ics"));
    // Without the every-minute series, whose thousand occurrences have a test of their own.
    QByteArray text = readAll(path);
    // Finds the every-minute event by its UID and cuts its whole VEVENT out of the file.
    const qsizetype minute = text.indexOf("UID:every-minute@example.jp");
    const qsizetype from = text.lastIndexOf("BEGIN:VEVENT", minute);
    // 12 is the length of "END:VEVENT\r\n": ten characters and CR LF.
    const qsizetype to = text.indexOf("END:VEVENT\r\n", minute) + 12;
    QVERIFY(minute > 0 && from > 0 && to > minute);
    // writeFile, not writeAll, writes the shortened file.
    writeFile(path, text.remove(from, to - from));
    m_form = makeForm(path);
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    form.UploadSchedules(at("2026-05-04 00:00"), at("2026-05-31 23:59"));
    QStringList got = sent();
    // Sorted, like the expected list below, so the order of expansion does not matter.
    got.sort();
    QStringList expected{
        // Mondays at 10:00: 4 May; 11 May is excluded, 18 May moved to the 19th, 25 May cancelled.
        "05/04 10:00-05/04 11:00|1|定例||0", "05/19 15:00-05/19 16:00|1|定例(移動)||0",
        // Fridays at 20:00 in New York are Saturdays at 09:00 here, until 20 May (UTC).
        "05/09 09:00-05/09 10:00|1|NY定例||0", "05/16 09:00-05/16 10:00|1|NY定例||0",
        // Three days from 30 May, of which two lie in the period.
        "05/30 00:00-05/30 23:59|11|合宿||0", "05/31 00:00-05/31 23:59|11|合宿||0"};
    expected.sort();
    QCOMPARE(got, expected);
}

void TestCalendar::roundTripKeepsFile_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::newRow("thunderbird") << QStringLiteral("thunderbird.ics");
    QTest::newRow("evolution") << QStringLiteral("evolution.ics");
    QTest::newRow("korganizer") << QStringLiteral("korganizer.ics");
}

void TestCalendar::roundTripKeepsFile()
{
    QFETCH(QString, fixture);
    const QString path = copyFixture(fixture);
    const QByteArray before = readAll(path);
    m_form = makeForm(path);
    {
        TICalStore store(path);
        store.Connect();
        // The upload reads the calendar, and the scope closes this store before the download opens
        // its own.
        TOutLookForm(*m_form, store).UploadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));
    }
    TICalStore store(path);
    store.Connect();
    const int count = store.Items().size();
    TOutLookForm form(*m_form, store);
    form.DownloadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));
    // One balloon from the upload and one from the download.
    QCOMPARE(balloons().size(), 2);
    QVERIFY2(balloons()[1].text.endsWith(
                 QStringLiteral("件のスケジュールが\nOutLookの予定表にダウンロードされました")),
             qPrintable(balloons()[1].text));
    // Every entry found its appointment again and wrote what it already held.
    QCOMPARE(unfolded(readAll(path)), unfolded(before));
    QCOMPARE(readAll(path), before);
    TICalStore again(path);
    again.Connect();
    // The download added no appointment: every entry matched.
    QCOMPARE(again.Items().size(), count);
}

void TestCalendar::roundTripChangesOnlyWhatItWrites()
{
    const QString path = copyFixture(QStringLiteral("edges.ics"));
    const QByteArray before = readAll(path);
    m_form = makeForm(path);
    {
        TICalStore store(path);
        store.Connect();
        TOutLookForm(*m_form, store).UploadSchedules(at("2026-05-05 00:00"), at("2026-05-05 23:59"));
    }
    {
        TICalStore store(path);
        store.Connect();
        TOutLookForm(*m_form, store).DownloadSchedules(at("2026-05-05 00:00"), at("2026-05-05 23:59"));
    }
    const QByteArray after = readAll(path);
    // 10:05 to 10:59 came back as 10:00 to 10:50: no match, a new event; the old one is untouched.
    QCOMPARE(eventLines(after, "edge-odd-times@example.jp"), eventLines(before, "edge-odd-times@example.jp"));
    // What a download changed carries the portal entry it came from.
    const QStringList stamps{"DTSTAMP", "LAST-MODIFIED", "X-ZELVO-ORIGIN"};
    QStringList blank = eventLines(after, "edge-blank@example.jp");
    // The blank event now carries exactly one origin line.
    QCOMPARE(blank.filter(QStringLiteral("X-ZELVO-ORIGIN:")).size(), 1);
    // The upload sent the blank subject as 無題, and the download wrote that subject back.
    QVERIFY(blank.contains(QStringLiteral("SUMMARY:無題")));
    QCOMPARE(without(blank, stamps + QStringList{"SUMMARY"}),
             without(eventLines(before, "edge-blank@example.jp"), stamps + QStringList{"SUMMARY"}));
    QStringList seconds = eventLines(after, "edge-seconds@example.jp");
    // The entry has whole minutes, so the start lost its seconds.
    QVERIFY(seconds.contains(QStringLiteral("DTSTART:20260505T170000")));
    QCOMPARE(without(seconds, stamps + QStringList{"DTSTART"}),
             without(eventLines(before, "edge-seconds@example.jp"), stamps + QStringList{"DTSTART"}));
    // Everything before the first event is as it was.
    const QStringList head = unfolded(before).mid(0, 3);
    // The calendar's first three lines, before any event, are unchanged.
    QCOMPARE(unfolded(after).mid(0, 3), head);

    TICalStore store(path);
    store.Connect();
    const QList<TAppointment> items = store.Items();
    // One more than the events the upload sent. The appointment written for the off-grid entry is
    // appended last.
    QCOMPARE(items.size(), 5);
    const TAppointment &added = items.back();
    QCOMPARE(added.Subject, QStringLiteral("半端な時刻"));
    QCOMPARE(added.Start, at("2026-05-05 10:00"));
    QCOMPARE(added.End, at("2026-05-05 10:50"));
    QCOMPARE(added.BusyStatus, int(olBusy));
    const QStringList fresh = unfolded(after);
    // The new event goes inside the calendar, before its closing line.
    QVERIFY(fresh.back() == QLatin1String("END:VCALENDAR"));
}

void TestCalendar::download()
{
    const QString path = copyFixture(QStringLiteral("download.ics"));
    const QByteArray before = readAll(path);
    // Eight entries from 5 to 9 May, for the week downloaded below.
    QVERIFY(m_portal->seed(QJsonObject{
        {"users", QJsonArray{QJsonObject{
                      {"id", 7},
                      {"schedules",
                       QJsonArray{
                           entry("2026-05-05T10:00", "2026-05-05T11:00", 2, "会議", "資料#13#10持参"),
                           entry("2026-05-05T10:00", "2026-05-05T11:00", 1, "会議(変更)", "資料#13#10持参"),
                           entry("2026-05-06T10:00", "2026-05-06T11:00", 4, "来客対応"),
                           entry("2026-05-07T00:00", "2026-05-07T23:59", 13, "創立記念日", "全社休業"),
                           entry("2026-05-08T00:00", "2026-05-08T23:59", 13, "holiday"),
                           entry("2026-05-09T15:00", "2026-05-09T16:00", 1, "重複"),
                           entry("2026-05-09T15:00", "2026-05-09T16:00", 1, "重複"),
                           entry("2026-05-09T17:00", "2026-05-09T18:00", 1, "エラー", "登録できません", -5),
                       }}}}}}));
    m_form = makeForm(path);
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    form.DownloadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));

    QCOMPARE(m_fake->boxes.calls.size(), 1);
    // The box belongs to the dialog.
    QCOMPARE(m_fake->boxes.calls[0].owner, &form);
    QCOMPARE(m_fake->boxes.calls[0].text, QStringLiteral("登録できません"));
    QCOMPARE(m_fake->boxes.calls[0].caption, QStringLiteral("エラー"));
    QCOMPARE(m_fake->boxes.calls[0].icon, MbIcon::Error);
    QCOMPARE(balloons().size(), 1);
    QCOMPARE(balloons()[0].text,
             QStringLiteral("Zelvoの 8件のスケジュールが\nOutLookの予定表にダウンロードされました"));

    const QByteArray after = readAll(path);
    TICalStore reread(path);
    reread.Connect();
    QStringList items;
    for (const TAppointment &a : reread.Items())
        items << QStringLiteral("%1|%2-%3|%4|%5|%6")
                     .arg(a.Subject, a.Start.toString("MM/dd hh:mm:ss"), a.End.toString("MM/dd hh:mm"))
                     .arg(a.AllDayEvent)
                     .arg(a.BusyStatus)
                     .arg(QString(a.Body).replace(QLatin1Char('\n'), QLatin1String("/")));
    const QStringList expected{
        // Overwritten twice: the second entry matched the same appointment again.
        "会議(変更)|05/05 10:00:00-05/05 11:00|0|2|資料/持参",
        // Seconds do not count for the match.
        "来客対応|05/06 10:00:00-05/06 11:00|0|1|", "創立記念日|05/07 00:00:00-05/08 00:00|1|0|全社休業",
        "Holiday|05/08 00:00:00-05/09 00:00|1|0|",
        // Subject differs in case: a new all-day appointment.
        "holiday|05/08 00:00:00-05/09 00:00|1|0|", "重複|05/09 15:00:00-05/09 16:00|0|2|",
        "重複|05/09 15:00:00-05/09 16:00|0|2|"};
    QCOMPARE(items, expected);
    // The overwritten event keeps its alarm and unknown properties, and stays private.
    const QStringList other = eventLines(after, "dl-other@example.jp");
    // Lines the store does not interpret stay in the overwritten event.
    QVERIFY(other.contains(QStringLiteral("X-MOZ-GENERATION:3")));
    QVERIFY(other.contains(QStringLiteral("TRIGGER;VALUE=DURATION:-PT10M")));
    // Busy before and after: its free/busy lines were left alone.
    QVERIFY(!other.join(QLatin1Char('\n')).contains(QStringLiteral("BUSYSTATUS")));
    const QStringList visitor = eventLines(after, "dl-visitor@example.jp");
    // The overwritten visitor event keeps its class, and its status lines follow the tentative
    // entry.
    QVERIFY(visitor.contains(QStringLiteral("CLASS:PRIVATE")));
    QVERIFY(visitor.contains(QStringLiteral("STATUS:TENTATIVE")));
    QVERIFY(visitor.contains(QStringLiteral("X-MICROSOFT-CDO-BUSYSTATUS:TENTATIVE")));
    QVERIFY(visitor.contains(QStringLiteral("TRANSP:OPAQUE")));
    // The existing Holiday event is untouched, since the lowercase entry did not match it.
    QCOMPARE(eventLines(after, "dl-holiday@example.jp"), eventLines(before, "dl-holiday@example.jp"));
    // Setting CALENDAR_DUMP prints the resulting file for inspection.
    if (qEnvironmentVariableIsSet("CALENDAR_DUMP")) qInfo("%s", after.constData());
}

void TestCalendar::downloadNothing()
{
    const QString path = copyFixture(QStringLiteral("download.ics"));
    const QByteArray before = readAll(path);
    // init seeds no schedules, so the portal has nothing for the week.
    m_form = makeForm(path);
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    form.DownloadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));
    QCOMPARE(balloons().size(), 1);
    QCOMPARE(balloons()[0].text, QStringLiteral("OutLookに登録するスケジュールはありませんでした。"));
    // Nothing to write leaves the file byte for byte unchanged.
    QCOMPARE(readAll(path), before);
}

// --- the tray commands --------------------------------------------------------------------

void TestCalendar::commandUploadsTodayWithBusyIcon()
{
    const QString path = copyFixture(QStringLiteral("edges.ics"));
    m_form = makeForm(path);
    bool cycling = false, shown = false;
    // Replaces running the dialog modally. The hook sees the state during the dialog, picks today
    // and runs.
    m_form->ExecOutLookForm = [&](TOutLookForm &form) {
        // While the dialog is up, the tray icon cycles through NormalImage.
        cycling =
            m_form->CoolTrayIcon1->cycleIcons() && m_form->CoolTrayIcon1->iconList() == &m_form->NormalImage;
        shown = form.ProcTitle->text() == QStringLiteral("Zelvoスケジュールアップロード");
        form.RadioItems[0]->click();
        form.BitBtn1->click();
        return form.result();
    };
    // OutLook1 is the upload command.
    m_form->OutLook1->trigger();
    QVERIFY(cycling);
    QVERIFY(shown);
    // edges.ics has four events on 5 May.
    QCOMPARE(sent().size(), 4);
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    // After the command, the icon stops cycling and the form's dialog pointer is cleared.
    QVERIFY(!m_form->OutLookForm);
    // Running saved the chosen option, 0 for today.
    QCOMPARE(
        TIniFile(m_form->SettingsPath()).ReadInteger(QStringLiteral("OLFORM"), QStringLiteral("RANGE"), -9),
        0);

    // Download from the same menu, with a failing portal: the error box, then the end as usual.
    QVERIFY(m_portal->misbehave(QStringLiteral("fault"), 1, QJsonObject{{"message", "停止中"}}));
    m_form->ExecOutLookForm = [&](TOutLookForm &form) {
        shown = form.ProcTitle->text() == QStringLiteral("Zelvoスケジュールダウンロード");
        form.BitBtn1->click();
        return form.result();
    };
    m_fake->boxes.calls.clear();
    // Outlook2 is the download command.
    m_form->Outlook2->trigger();
    QVERIFY(shown);
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QVERIFY(m_fake->boxes.calls[0].text.contains(QStringLiteral("停止中")));
    // The portal's failure is shown in a box with the agent's title, and the command still ends as
    // usual.
    QCOMPARE(m_fake->boxes.calls[0].caption, kTitle);
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    QVERIFY(!m_form->OutLookForm);
}

void TestCalendar::commandGates()
{
    const QString path = copyFixture(QStringLiteral("edges.ics"));
    int opened = 0;
    // The form starts without a user id.
    m_form = makeForm(path, false);
    m_form->ExecOutLookForm = [&](TOutLookForm &) { return ++opened; };
    // Without a login, the command shows a balloon and never opens the dialog.
    m_form->OutLook1->trigger();
    QCOMPARE(opened, 0);
    QCOMPARE(balloons().size(), 1);
    QVERIFY(balloons()[0].text.startsWith(QStringLiteral("ログインされていません")));

    m_form->UserInfo.UniqID = 7;
    // While a poll is running, the command does nothing, not even a balloon.
    m_form->PollInProgress = true;
    m_form->Outlook2->trigger();
    QCOMPARE(opened, 0);
    QCOMPARE(balloons().size(), 1);
    m_form->PollInProgress = false;
    m_form->Outlook2->trigger();
    // With a login and no poll, the dialog opens.
    QCOMPARE(opened, 1);
}

void TestCalendar::commandCalendarUnusable_data()
{
    QTest::addColumn<QByteArray>("content");
    // Three unusable calendars: a non-iCalendar text, a calendar cut off inside an event, and a
    // folder at the file's path.
    QTest::newRow("not iCalendar") << QByteArray("Subject,Start\r\n会議,2026/05/05\r\n");
    QTest::newRow("unterminated") << QByteArray(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:x\r\n");
    // Empty content stands for the folder row.
    QTest::newRow("a folder") << QByteArray();
}

void TestCalendar::commandCalendarUnusable()
{
    QFETCH(QByteArray, content);
    QString path = m_dir->filePath(QStringLiteral("broken.ics"));
    if (content.isEmpty())
        QVERIFY(QDir().mkpath(path));
    else
        writeAll(path, content);
    m_form = makeForm(path);
    int opened = 0;
    m_form->ExecOutLookForm = [&](TOutLookForm &) { return ++opened; };
    // The calendar fails before the dialog is built, so the hook never runs.
    m_form->OutLook1->trigger();
    QCOMPARE(opened, 0);
    QVERIFY(!m_form->OutLookForm);
    QCOMPARE(balloons().size(), 1);
    // The agent's caption as title; the store's reason and the file, not an Outlook to install.
    QCOMPARE(balloons()[0].title, kTitle);
    QVERIFY2(balloons()[0].text.startsWith(QStringLiteral("予定表を使用できません。\n")),
             qPrintable(balloons()[0].text));
    // The path is shown with native separators.
    QVERIFY(balloons()[0].text.contains(QDir::toNativeSeparators(path)));
    QVERIFY(!balloons()[0].text.contains(QStringLiteral("OutLook2000")));
    QCOMPARE(balloons()[0].iconKind, int(bitError));
    QVERIFY(!m_form->CoolTrayIcon1->cycleIcons());
    // The broken file is left as it was.
    if (!content.isEmpty()) QCOMPARE(readAll(path), content);
}

void TestCalendar::commandCreatesDefaultCalendar()
{
    const QString home = m_dir->filePath(QStringLiteral("data-home"));
    // The default calendar location follows XDG_DATA_HOME, pointed here into the test folder.
    qputenv("XDG_DATA_HOME", home.toLocal8Bit());
    // No calendar file in the settings, so the download uses the default one.
    m_form = makeForm(QString());
    QVERIFY(seedSchedules(QJsonArray{entry("2026-05-05T13:00", "2026-05-05T14:30", 1, "打ち合わせ")}));
    m_form->ExecOutLookForm = [&](TOutLookForm &form) {
        form.RadioItems[0]->click();
        form.BitBtn1->click();
        return form.result();
    };
    // The download creates the default file and writes the portal's entry.
    m_form->Outlook2->trigger();
    // Unset again so later tests use the normal location.
    qunsetenv("XDG_DATA_HOME");
    // The default file sits in a ZelvoPop folder under the data home.
    const QString file = home + QStringLiteral("/ZelvoPop/calendar.ics");
    QVERIFY(QFile::exists(file));
    TICalStore store(file);
    store.Connect();
    const QList<TAppointment> items = store.Items();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].Subject, QStringLiteral("打ち合わせ"));
    QCOMPARE(items[0].Start, at("2026-05-05 13:00"));
    QCOMPARE(items[0].End, at("2026-05-05 14:30"));
    // The created appointment has an EntryID.
    QVERIFY(!items[0].EntryID.isEmpty());
    const QStringList lines = unfolded(readAll(file));
    QCOMPARE(lines.first(), QStringLiteral("BEGIN:VCALENDAR"));
    // 13:00 Tokyo time (UTC+9) is written as 04:00 UTC.
    QVERIFY(lines.contains(QStringLiteral("DTSTART:20260505T040000Z")));
    // The busy status is written in the X-MICROSOFT-CDO-BUSYSTATUS property as well.
    QVERIFY(lines.contains(QStringLiteral("X-MICROSOFT-CDO-BUSYSTATUS:BUSY")));
}

// --- the file's safety --------------------------------------------------------------------

void TestCalendar::otherWriterKeepsItsChange()
{
    const QString path = copyFixture(QStringLiteral("download.ics"));
    // Matches dl-other at 10:00 to 11:00 on 5 May.
    QVERIFY(seedSchedules(QJsonArray{entry("2026-05-05T10:00", "2026-05-05T11:00", 1, "会議")}));
    m_form = makeForm(path);
    // An event another calendar program adds while the dialog is open.
    const QByteArray theirs =
        "BEGIN:VEVENT\r\nUID:theirs@example.jp\r\nDTSTAMP:20260505T000000Z\r\n"
        "SUMMARY:よそで追加\r\nDTSTART:20260505T160000\r\nDTEND:20260505T170000\r\nEND:VEVENT\r\n";
    m_form->ExecOutLookForm = [&](TOutLookForm &form) {
        // Read by the agent already; now another calendar program writes the file.
        QByteArray bytes = readAll(path);
        bytes.replace("SUMMARY:来客", "SUMMARY:来客 (社長)");
        bytes.replace("END:VCALENDAR", theirs + "END:VCALENDAR");
        writeAll(path, bytes);
        form.RadioItems[0]->click();
        form.BitBtn1->click();
        return form.result();
    };
    m_form->Outlook2->trigger();
    // No error: the changed file was written into, not refused.
    QCOMPARE(m_fake->boxes.calls.size(), 0);
    const QByteArray after = readAll(path);
    QVERIFY(eventLines(after, "dl-visitor@example.jp").contains(QStringLiteral("SUMMARY:来客 (社長)")));
    QVERIFY(eventLines(after, "theirs@example.jp").contains(QStringLiteral("SUMMARY:よそで追加")));
    // The portal entry still overwrote dl-other.
    QVERIFY(eventLines(after, "dl-other@example.jp").contains(QStringLiteral("SUMMARY:会議")));
}

void TestCalendar::vanishedAppointmentComesBack()
{
    const QString path = copyFixture(QStringLiteral("download.ics"));
    TICalStore store(path);
    store.Connect();
    // Taken from the read before the deletion below.
    const auto other = store.Find(QStringLiteral("dl-other@example.jp"));
    QVERIFY(other);
    // Another program deletes the event after the agent read the file.
    QByteArray bytes = readAll(path);
    // The file's first event, which the check below confirms was dl-other. The +12 covers
    // "END:VEVENT\r\n".
    const qsizetype from = bytes.indexOf("BEGIN:VEVENT");
    const qsizetype to = bytes.indexOf("END:VEVENT\r\n", from) + 12;
    bytes.remove(from, to - from);
    writeAll(path, bytes);
    TAppointmentWrite w;
    w.Subject = QStringLiteral("会議");
    w.Start = at("2026-05-05 10:00");
    w.End = at("2026-05-05 11:00");
    // Writes to an appointment no longer in the file.
    store.Save(other->EntryID, w);
    store.Commit();
    TICalStore reread(path);
    reread.Connect();
    // The old UID is gone. What was written comes back as a new appointment.
    QVERIFY(!reread.Find(QStringLiteral("dl-other@example.jp")));
    const QList<TAppointment> items = reread.Items();
    QCOMPARE(items.size(), 4);
    // Appended after the three remaining events.
    QCOMPARE(items.back().Subject, QStringLiteral("会議"));
    QCOMPARE(items.back().Start, at("2026-05-05 10:00"));
}

void TestCalendar::lockedFileIsNotWritten()
{
    const QString path = copyFixture(QStringLiteral("download.ics"));
    const QByteArray before = readAll(path);
    TICalStore store(path, 0);
    store.Connect();
    // Another holder takes the lock beside the calendar before the commit.
    QLockFile other(path + QStringLiteral(".lock"));
    QVERIFY(other.tryLock(0));
    TAppointmentWrite w;
    w.Subject = QStringLiteral("変更");
    store.Save(QStringLiteral("dl-other@example.jp"), w);
    // With the lock held, Commit throws and writes nothing.
    QVERIFY_THROWS_EXCEPTION(ECalendarError, store.Commit());
    QCOMPARE(readAll(path), before);
    other.unlock();
    // The change saved before the failed commit is still pending, and this commit writes it.
    store.Commit();
    QVERIFY(eventLines(readAll(path), "dl-other@example.jp").contains(QStringLiteral("SUMMARY:変更")));
}

void TestCalendar::downloadOnFullDiskKeepsCalendar()
{
    const QString path = copyFixture(QStringLiteral("download.ics"));
    const QByteArray before = readAll(path);
    QVERIFY(seedSchedules(QJsonArray{entry("2026-05-06T10:00", "2026-05-06T11:00", 4, "来客対応")}));
    m_form = makeForm(path);
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    // Room for the lock beside the calendar, not for the calendar's 896 bytes and more.
    QString message;
    // Commit runs inside withFileSizeLimit with a limit of 600 bytes.
    withFileSizeLimit(600, [&] {
        try {
            form.DownloadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));
        } catch (const ECalendarError &e) {
            message = e.message();
        }
    });
    // The message names the calendar, not the lock, and gives the system's reason on a second
    // line.
    QCOMPARE(message, QStringLiteral("予定表ファイルに書き込めません: ") + path +
                          QStringLiteral("\nファイルが大きすぎます"));
    QCOMPARE(readAll(path), before);
    // A failed download shows no balloon.
    QCOMPARE(balloons().size(), 0);
    // No file with "saving" in its name, hidden ones included, is left in the folder.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("saving")),
             QStringList());
}

void TestCalendar::commitKeepsPermissions()
{
    // A calendar another program keeps readable for the group stays so.
    const QString path = copyFixture(QStringLiteral("download.ics"));
    // 0640: the owner reads and writes, the group reads.
    QVERIFY(QFile::setPermissions(path,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    TICalStore store(path);
    store.Connect();
    TAppointmentWrite w;
    w.Subject = QStringLiteral("変更");
    store.Save(QStringLiteral("dl-other@example.jp"), w);
    store.Commit();
    QVERIFY(eventLines(readAll(path), "dl-other@example.jp").contains(QStringLiteral("SUMMARY:変更")));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // 07777 keeps the permission bits and drops the file type bits of st_mode.
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
}

void TestCalendar::demoWeek()
{
    PortalSim::Options options;
    options.demo = true;
    // A separate simulator in demo mode, with its own "now".
    PortalSim demo(options);
    QVERIFY2(demo.start(), qPrintable(demo.errorString()));
    const QDate today = DoubleToDateTime(demo.now()).date();
    QSet<QDate> days;
    bool allDay = false, lines = false;
    for (const QJsonValue &v : demo.appointments(QStringLiteral("demo"))) {
        const QDateTime start = DoubleToDateTime(v["start"].toDouble());
        const QDateTime end = DoubleToDateTime(v["end"].toDouble());
        days.insert(start.date());
        // An all-day entry has a status of 10 or more and runs 00:00 to 23:59 on one day.
        allDay |= v["status"].toInteger() >= 10 && start.time() == QTime(0, 0) &&
                  end.time() == QTime(23, 59) && start.date() == end.date();
        // A comment with a line break, in the portal's "#13#10" form.
        lines |= v["comment"].toString().contains(QStringLiteral("#13#10"));
    }
    // Some appointment starts on each of the seven days from the demo's today.
    for (int i = 0; i < 7; ++i)
        QVERIFY2(days.contains(today.addDays(i)), qPrintable(today.addDays(i).toString()));
    QVERIFY(allDay);
    QVERIFY(lines);
}

int main(int argc, char *argv[])
{
    // Tokyo has no daylight saving: the expected times hold all year.
    qputenv("TZ", "Asia/Tokyo");
    tzset();
    QApplication app(argc, argv);
    TestCalendar test;
    // Passes the command line on, so single tests or rows can be chosen.
    return QTest::qExec(&test, argc, argv);
}

// --- what the dialog works on -------------------------------------------------------------

#include <QScopeGuard>
#include <QScreen>
#include <QToolButton>

#include <unistd.h>

namespace {

QByteArray floatingCalendar(const QList<QByteArray> &events)
{
    // A minimal calendar. Each event is passed without its BEGIN and END lines.
    QByteArray out = "BEGIN:VCALENDAR\r\nPRODID:-//Test//EN\r\nVERSION:2.0\r\n";
    for (const QByteArray &e : events)
        out += "BEGIN:VEVENT\r\n" + e + "END:VEVENT\r\n";
    return out + "END:VCALENDAR\r\n";
}

QByteArray floatingEvent(const QByteArray &uid, const QByteArray &start, const QByteArray &end,
                         const QString &subject)
{
    // Times without a zone or Z, so they read as local time.
    return "UID:" + uid + "\r\nDTSTAMP:20260501T000000Z\r\nDTSTART:" + start + "\r\nDTEND:" + end +
           "\r\nSUMMARY:" + subject.toUtf8() + "\r\n";
}

} // namespace

void TestCalendar::freshReadAtRun_data()
{
    QTest::addColumn<int>("mode");
    // 1 is upload and 0 is download, as in SetSyncMode.
    QTest::newRow("upload") << 1;
    QTest::newRow("download") << 0;
}

void TestCalendar::freshReadAtRun()
{
    QFETCH(int, mode);
    const QString path = m_dir->filePath(QStringLiteral("live.ics"));
    // Before the dialog: one appointment, 13:00 to 14:00.
    writeAll(path, floatingCalendar({floatingEvent("a@x", "20260505T130000", "20260505T140000", "既存")}));
    // Portal entry at 10:00 to 11:00, the times of the appointment added below.
    QVERIFY(seedSchedules(QJsonArray{entry("2026-05-05T10:00", "2026-05-05T11:00", 1, "ポータル")}));
    m_form = makeForm(path);
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    form.SetSyncMode(mode);
    // While the dialog is open the calendar program moves one appointment and adds another.
    writeAll(path, floatingCalendar({floatingEvent("a@x", "20260505T150000", "20260505T160000", "既存"),
                                     floatingEvent("b@x", "20260505T100000", "20260505T110000", "追加")}));
    form.RadioItems[prToday]->click();
    form.BitBtn1->click();
    QCOMPARE(m_fake->boxes.calls.size(), 0);

    if (mode == 1) {
        // The upload sends the moved time and the added appointment, not the 13:00 from the first
        // read.
        QCOMPARE(sent(),
                 (QStringList{"05/05 15:00-05/05 16:00|1|既存||0", "05/05 10:00-05/05 11:00|1|追加||0"}));
        return;
    }
    // The added appointment holds the entry's times: it is overwritten, not doubled; the moved
    // one stays where the user put it.
    TICalStore reread(path);
    reread.Connect();
    QStringList items;
    for (const TAppointment &a : reread.Items())
        items << QStringLiteral("%1|%2-%3")
                     .arg(a.Subject, a.Start.toString("MM/dd hh:mm"), a.End.toString("hh:mm"));
    // The added appointment matched by its times and took the portal's subject. The moved one
    // keeps 15:00.
    QCOMPARE(items, (QStringList{"既存|05/05 15:00-16:00", "ポータル|05/05 10:00-11:00"}));
}

void TestCalendar::roundTripLeavesPortalAlone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QByteArray>("movedEnd");
    // 10:47 local, as the download writes it (UTC), and the same appointment ending at 10:50.
    QTest::newRow("Tokyo") << QByteArray("Asia/Tokyo") << QByteArray("20260505T014700Z/20260505T015000Z");
    QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << QByteArray("20260505T084700Z/20260505T085000Z");
    QTest::newRow("New York") << QByteArray("America/New_York")
                              << QByteArray("20260505T144700Z/20260505T145000Z");
}

void TestCalendar::roundTripLeavesPortalAlone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QByteArray, movedEnd);
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    // Restores the Tokyo zone even when a check below fails and returns early.
    const auto backToTokyo = qScopeGuard([&] {
        qputenv("TZ", oldZone);
        tzset();
    });
    // The first 16 characters are the 10:47 time, such as "20260505T014700Z". This checks the row
    // against the zone now in force.
    QCOMPARE(at("2026-05-05 10:47").toUTC().toString("yyyyMMddThhmmssZ").toLatin1(), movedEnd.left(16));
    const QString path = m_dir->filePath(QStringLiteral("round.ics"));
    writeAll(path, floatingCalendar({}));
    QVERIFY(seedSchedules(QJsonArray{
                               // Off the ten-minute grid: an upload would send 10:00-10:40.
                               entry("2026-05-05T10:05", "2026-05-05T10:47", 1, "半端な時刻"),
                               // All day with no length: an upload would send 00:00-23:59.
                               entry("2026-05-06T00:00", "2026-05-06T00:00", 11, "終日"),
                               entry("2026-05-07T13:00", "2026-05-07T14:00", 4, "定例", "議題#13#10進捗"),
                               entry("2026-05-08T09:00", "2026-05-08T09:00", 2, "一瞬"),
                           }));
    // Built after the zone change, so the agent works in this zone.
    m_form = makeForm(path);
    const QJsonArray portalBefore = m_portal->appointments(QStringLiteral("taro"));
    QCOMPARE(portalBefore.size(), 4);
    {
        TICalStore store(path);
        store.Connect();
        TOutLookForm form(*m_form, store);
        form.DownloadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));
    }
    {
        TICalStore store(path);
        store.Connect();
        TOutLookForm form(*m_form, store);
        // Uploads what the download just wrote.
        form.UploadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));
    }
    // Appointments written by the download and left unchanged are not sent back: the portal's list
    // is exactly as it was.
    QCOMPARE(m_portal->appointments(QStringLiteral("taro")), portalBefore);
    QCOMPARE(balloons().back().text,
             QStringLiteral("現在、OutLookの予定表には登録すべきスケジュールがありませんでした。"));

    // The user renames one appointment and ends another later: those two go up, the others do not.
    QByteArray text = readAll(path);
    QVERIFY(text.contains("SUMMARY:定例"));
    text.replace("SUMMARY:定例", "SUMMARY:定例(変更)");
    // mid(17) skips the first time and the slash, giving the 10:50 end.
    const QByteArray oldEnd = "DTEND:" + movedEnd.left(16), newEnd = "DTEND:" + movedEnd.mid(17);
    QVERIFY2(text.contains(oldEnd), text.constData());
    text.replace(oldEnd, newEnd);
    writeAll(path, text);
    m_portal->clearCalls();
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    form.UploadSchedules(at("2026-05-04 00:00"), at("2026-05-10 23:59"));
    // Only the two edited appointments go up. The start 10:05 is floored to 10:00, and the end is
    // the moved 10:50.
    QCOMPARE(sent(), (QStringList{"05/05 10:00-05/05 10:50|1|半端な時刻||0",
                                  "05/07 13:00-05/07 14:00|4|定例(変更)|議題#13#10進捗|0"}));
}

void TestCalendar::snapshotIndex_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("expected");
    // Snapshot (below): 0 all-day "休日" 5/5; 1 10:00:30-11:00; 2 10:00-11:00; 3 all-day "休日" 5/5
    // again; 4 timed 5/5 00:00-5/6 00:00 "休日"; 5 all-day "Holiday" 5/8.
    QTest::newRow("to the minute, the first of two") << "2026-05-05 10:00"
                                                     << "2026-05-05 11:00" << 1 << "x" << 1;
    // By days: an all-day 11 entry on 5 May meets a, the first all-day 休日 of that day.
    QTest::newRow("by days, the first of two") << "2026-05-05 00:00"
                                               << "2026-05-05 23:59" << 11 << "休日" << 0;
    // Timed entry on 00:00-00:00 of the next day: only rule B, and the all-day one is first.
    QTest::newRow("timed over the whole day") << "2026-05-05 00:00"
                                              << "2026-05-06 00:00" << 1 << "休日" << 0;
    // Subjects compare with case, so "holiday" does not meet "Holiday".
    QTest::newRow("case counts") << "2026-05-08 00:00"
                                 << "2026-05-08 23:59" << 11 << "holiday" << -1;
    // Status 1 is not all day, so matching by days does not apply.
    QTest::newRow("by days needs all day") << "2026-05-08 00:00"
                                           << "2026-05-08 23:59" << 1 << "Holiday" << -1;
    QTest::newRow("all day by days") << "2026-05-08 00:00"
                                     << "2026-05-08 23:59" << 12 << "Holiday" << 5;
    // 10:10 meets no snapshot start.
    QTest::newRow("no match") << "2026-05-05 10:10"
                              << "2026-05-05 11:00" << 1 << "x" << -1;
}

void TestCalendar::snapshotIndex()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(int, status);
    QFETCH(QString, subject);
    QFETCH(int, expected);
    // Each row holds EntryID, subject, start and end.
    const QList<TOLSchedule> snapshot{
        {"a", "休日", at("2026-05-05 00:00"), at("2026-05-06 00:00")},
        {"b", "会議", at("2026-05-05 10:00").addSecs(30), at("2026-05-05 11:00")},
        {"c", "会議", at("2026-05-05 10:00"), at("2026-05-05 11:00")},
        {"d", "休日", at("2026-05-05 00:00"), at("2026-05-06 00:00")},
        {"e", "休日", at("2026-05-05 00:00"), at("2026-05-06 00:00")},
        {"f", "Holiday", at("2026-05-08 00:00"), at("2026-05-09 00:00")},
    };
    TSchedule e;
    e.StartTime = DateTimeToDouble(at(start));
    e.EndTime = DateTimeToDouble(at(end));
    e.Status = status;
    e.Subject = subject;
    // match gives the index of the snapshot appointment, or -1 for none.
    QCOMPARE(int(TSnapshotIndex(snapshot).match(e)), expected);
}

void TestCalendar::dialogShowsFileAndEnterRuns()
{
    // Text from the file system is shown as it is, never as markup.
    const QString folder = m_dir->filePath(QStringLiteral("<b>予定</b>"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/cal.ics");
    QVERIFY(QFile::copy(QStringLiteral(CALENDAR_DATA "/edges.ics"), path));
    m_form = makeForm(path);
    // Two passes: Enter on a choice button, then Enter in a date picker.
    for (QString focus : {QStringLiteral("choice"), QStringLiteral("picker")}) {
        // Each pass starts with no recorded calls, so sent() sees only this pass.
        m_portal->clearCalls();
        TICalStore store(path);
        store.Connect();
        TOutLookForm form(*m_form, store);
        form.SetSyncMode(1);
        QList<QUrl> opened;
        // Replaces opening the folder on the desktop, recording the URL instead.
        form.OpenUrl = [&](const QUrl &url) { opened << url; };
        QCOMPARE(form.CalendarFile->textFormat(), Qt::PlainText);
        QVERIFY(form.CalendarFile->text().endsWith(QStringLiteral("cal.ics")));
        // In the tooltip the path appears escaped.
        QVERIFY(form.CalendarFile->toolTip().contains(path.toHtmlEscaped()));
        QVERIFY(form.CalendarFolder->isVisibleTo(&form));
        form.CalendarFolder->click();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

        form.show();
        // On a real display: a picture of the screen with the dialog, to look at.
        const QString shot = qEnvironmentVariable("CALENDAR_SHOT");
        if (!shot.isEmpty() && focus == QLatin1String("choice")) {
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QTest::qWait(300);
            QVERIFY(form.screen()->grabWindow(0).save(shot));
        }
        QWidget *target = form.RadioItems[prToday];
        if (focus == QLatin1String("picker")) {
            // The range option shows the pickers, and Enter is then pressed in the first one.
            form.RadioItems[prRange]->click();
            target = form.DateTimePicker1;
        }
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        // In either place, Enter runs the dialog, and the upload sends edges.ics's four events for
        // 5 May.
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(sent().size(), 4);
    }
}

void TestCalendar::readOnlyFolderSaidAsSuch()
{
    // Root can write into the folder anyway, so the test cannot fail the commit.
    if (geteuid() == 0) QSKIP("a read-only folder is writable for root");
    const QString folder = m_dir->filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/cal.ics");
    writeAll(path, floatingCalendar({}));
    // The folder becomes read and execute only. The calendar in it stays writable.
    QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    // Gives write permission back so the temporary folder can be removed, even after a failed
    // check.
    const auto restore = qScopeGuard(
        [&] { QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    QVERIFY(seedSchedules(QJsonArray{entry("2026-05-05T10:00", "2026-05-05T11:00", 1, "会議")}));
    m_form = makeForm(path);
    TICalStore store(path);
    store.Connect();
    TOutLookForm form(*m_form, store);
    form.SetSyncMode(0);
    form.RadioItems[prToday]->click();
    // The download needs to create files beside the calendar, which the folder refuses.
    form.BitBtn1->click();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    QVERIFY2(m_fake->boxes.calls[0].text.contains(QStringLiteral("読み取り専用")),
             qPrintable(m_fake->boxes.calls[0].text));
    // The box names the folder, with native separators.
    QVERIFY(m_fake->boxes.calls[0].text.contains(QDir::toNativeSeparators(folder)));
}

#include "tst_calendar.moc"
