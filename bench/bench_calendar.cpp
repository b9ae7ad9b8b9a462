// Calendar sync against the reference portal on loopback, at 1,000 and 10,000 appointments:
// a month uploaded from a file that holds them all in that month; the same number of portal
// entries downloaded into an empty file, again into the file that download wrote (all match,
// nothing changes), and into a file where every entry overwrites an appointment. Goals: the
// upload at most one second, each download at most 1.5 seconds, growth linear from 1,000 to
// 10,000. Each run reads the file, as the dialog's "実行" does. The upload is also timed in
// its two halves, the agent's (file to entries) and the reference portal's registration, since
// the portal's time is not the agent's.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "calendar/ICalStore.h"
#include "calendar/OutLookFrm.h"
#include "calendar/SyncRules.h"
#include "protocol/VEZAZUR.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

namespace {

const QList<int> kSizes{1000, 10000};
const QDate kFirstDay(2026, 5, 1);
const QDateTime kMonthStart(QDate(2026, 5, 1), QTime(0, 0));
const QDateTime kMonthEnd(QDate(2026, 5, 31), QTime(23, 59));

QByteArray header()
{
    return "BEGIN:VCALENDAR\r\nPRODID:-//Mozilla.org/NONSGML Mozilla Calendar V1.1//EN\r\nVERSION:2.0\r\n"
           "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0900\r\n"
           "TZOFFSETTO:+0900\r\nTZNAME:JST\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\n"
           "END:VTIMEZONE\r\n";
}

// The i-th of n slots in May: every day of the month, a few minutes apart within the day.
QDateTime slot(int i)
{
    return QDateTime(kFirstDay.addDays(i % 31), QTime(0, 0)).addSecs(qint64(i / 31) * 4 * 60 + 60);
}

// n events in May the way a calendar program writes them: zoned, UTC and all-day events,
// alarms, descriptions and properties of its own. atSlots: timed events at the portal
// entries' times, so that a download overwrites every one.
QByteArray calendarFile(int n, bool atSlots)
{
    QByteArray out = header();
    for (int i = 0; i < n; ++i) {
        const QDate day = kFirstDay.addDays(i * 31 / n);
        const QDateTime start = atSlots ? slot(i) : QDateTime(day, QTime(8 + i % 10, (i % 6) * 10));
        const QDateTime end = atSlots ? start.addSecs(30 * 60) : start.addSecs(5400);
        out += "BEGIN:VEVENT\r\nUID:bench-" + QByteArray::number(i) +
               "@example.jp\r\n"
               "DTSTAMP:20260101T000000Z\r\nCREATED:20260101T000000Z\r\nLAST-MODIFIED:20260101T000000Z\r\n"
               "SUMMARY:" +
               QStringLiteral("予定 %1 打ち合わせ").arg(i).toUtf8() + "\r\n";
        if (!atSlots && i % 25 == 0) {
            out += "DTSTART;VALUE=DATE:" + day.toString("yyyyMMdd").toLatin1() +
                   "\r\nDTEND;VALUE=DATE:" + day.addDays(1).toString("yyyyMMdd").toLatin1() +
                   "\r\nTRANSP:TRANSPARENT\r\n";
        } else if (i % 7 == 0) {
            out += "DTSTART:" + start.toUTC().toString("yyyyMMddThhmmssZ").toLatin1() +
                   "\r\nDTEND:" + end.toUTC().toString("yyyyMMddThhmmssZ").toLatin1() + "\r\n";
        } else {
            out += "DTSTART;TZID=Asia/Tokyo:" + start.toString("yyyyMMddThhmmss").toLatin1() +
                   "\r\nDTEND;TZID=Asia/Tokyo:" + end.toString("yyyyMMddThhmmss").toLatin1() + "\r\n";
        }
        if (i % 3 == 0)
            out += "DESCRIPTION:" + QStringLiteral("議題:\\n進捗報告\\n課題の確認 (%1)").arg(i).toUtf8() +
                   "\r\n";
        if (i % 13 == 0) out += "CLASS:PRIVATE\r\n";
        out += "X-MOZ-GENERATION:" + QByteArray::number(i % 5) + "\r\n";
        if (i % 4 == 0)
            out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DURATION:-PT15M\r\n"
                   "DESCRIPTION:Default Mozilla Description\r\nEND:VALARM\r\n";
        out += "END:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

QJsonArray portalEntries(int n)
{
    QJsonArray list;
    for (int i = 0; i < n; ++i) {
        const QDateTime start = slot(i);
        list.append(QJsonObject{{"start", start.toString(Qt::ISODate)},
                                {"end", start.addSecs(30 * 60).toString(Qt::ISODate)},
                                {"status", 1 + i % 4},
                                {"subject", QStringLiteral("ポータル予定 %1").arg(i)},
                                {"comment", QStringLiteral("1行目#13#102行目 %1").arg(i)}});
    }
    return list;
}

int downloader(int n)
{
    return 100 + n;
}
int uploader(int n)
{
    return 200000 + n;
}

struct Bench {
    PortalSim portal;
    QTemporaryDir dir;
    FakePlatform fake;
    std::unique_ptr<TMainForm> form;
    QString file;
    QHash<int, QByteArray> month, overwrite, downloaded;
    QString error;

    bool setUp()
    {
        if (!portal.start()) return fail(portal.errorString());
        QJsonArray users;
        for (int n : kSizes) {
            users.append(QJsonObject{{"id", downloader(n)},
                                     {"name", QStringLiteral("dl%1").arg(n)},
                                     {"password", "pw"},
                                     {"loggedIn", true},
                                     {"schedules", portalEntries(n)}});
            users.append(QJsonObject{{"id", uploader(n)},
                                     {"name", QStringLiteral("up%1").arg(n)},
                                     {"password", "pw"},
                                     {"loggedIn", true}});
            month.insert(n, calendarFile(n, false));
            overwrite.insert(n, calendarFile(n, true));
        }
        if (!portal.seed(QJsonObject{{"users", users}}))
            return fail(QStringLiteral("seed: ") + portal.errorString());
        file = dir.filePath(QStringLiteral("calendar.ics"));
        const QString ini = dir.filePath(QStringLiteral("ZelvoPop.ini"));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write ") + ini);
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\n").arg(portal.baseUrl()).toUtf8());
        f.close();
        form = std::make_unique<TMainForm>(fake.platform(), ini);
        form->UserInfo.UniqID = downloader(kSizes[0]);
        if (!form->CheckServer(false)) return fail(QStringLiteral("the portal does not answer"));
        // The file a first download writes, for the download that finds everything in place.
        for (int n : kSizes) {
            put(header() + "END:VCALENDAR\r\n");
            download(n);
            QFile written(file);
            if (!written.open(QIODevice::ReadOnly)) return fail(QStringLiteral("no file after a download"));
            downloaded.insert(n, written.readAll());
        }
        return true;
    }
    void put(const QByteArray &bytes)
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    }
    void download(int n)
    {
        form->UserInfo.UniqID = downloader(n);
        TICalStore store(file);
        store.Connect();
        TOutLookForm dialog(*form, store);
        dialog.DownloadSchedules(kMonthStart, kMonthEnd);
    }
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }
};

Bench *bench = nullptr;

QString lastBalloon()
{
    return bench->fake.tray.balloons.isEmpty() ? QString() : bench->fake.tray.balloons.back().text;
}

void BM_UploadMonth(benchmark::State &state)
{
    const int n = int(state.range(0));
    bench->put(bench->month.value(n));
    bench->form->UserInfo.UniqID = uploader(n);
    for (auto _ : state) {
        TICalStore store(bench->file);
        store.Connect();
        TOutLookForm form(*bench->form, store);
        form.UploadSchedules(kMonthStart, kMonthEnd);
    }
    if (!lastBalloon().contains(QStringLiteral("アップロードされました")))
        state.SkipWithError(qPrintable(lastBalloon()));
    state.counters["file_bytes"] = double(bench->month.value(n).size());
    state.counters["sent"] = double(bench->portal.appointments(QStringLiteral("up%1").arg(n)).size());
}

// The upload's two halves on their own: what the agent does before the call (read the file,
// pick the month, make the entries), and the reference portal registering those entries.
ArrayOfTSchedule monthList()
{
    TICalStore store(bench->file);
    store.Connect();
    store.Refresh();
    ArrayOfTSchedule list;
    const TSyncPeriod period{kMonthStart, kMonthEnd};
    for (const TAppointment &a : store.Items())
        if (Overlaps(a.Start, a.End, period) && a.Sensitivity != olPrivate && !UnchangedSinceDownload(a))
            list.append(ScheduleOf(a));
    return list;
}

void BM_UploadAgentSide(benchmark::State &state)
{
    const int n = int(state.range(0));
    bench->put(bench->month.value(n));
    qsizetype sent = 0;
    for (auto _ : state)
        sent = monthList().size();
    state.counters["file_bytes"] = double(bench->month.value(n).size());
    state.counters["entries"] = double(sent);
}

void BM_UploadPortalSide(benchmark::State &state)
{
    const int n = int(state.range(0));
    bench->put(bench->month.value(n));
    const ArrayOfTSchedule list = monthList();
    qint64 answer = 0;
    for (auto _ : state)
        answer = bench->form->GetServiceProxy()->AppointmentReg(uploader(n), list);
    if (answer < 0) state.SkipWithError("the portal refused the entries");
    state.counters["entries"] = double(list.size());
}

void runDownload(benchmark::State &state, const QByteArray &start)
{
    const int n = int(state.range(0));
    bench->fake.boxes.calls.clear();
    for (auto _ : state) {
        state.PauseTiming();
        bench->put(start);
        state.ResumeTiming();
        bench->download(n);
    }
    if (!lastBalloon().contains(QStringLiteral("ダウンロードされました")) ||
        !bench->fake.boxes.calls.isEmpty())
        state.SkipWithError(qPrintable(lastBalloon()));
    TICalStore after(bench->file);
    after.Connect();
    state.counters["file_bytes"] = double(start.size());
    state.counters["events_after"] = double(after.Items().size());
}

void BM_DownloadIntoEmpty(benchmark::State &state)
{
    runDownload(state, header() + "END:VCALENDAR\r\n");
}

void BM_DownloadAgain(benchmark::State &state)
{
    runDownload(state, bench->downloaded.value(int(state.range(0))));
}

void BM_DownloadOverwriteAll(benchmark::State &state)
{
    runDownload(state, bench->overwrite.value(int(state.range(0))));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "Asia/Tokyo");
    tzset();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench b;
    if (!b.setUp()) {
        std::fprintf(stderr, "bench_calendar: %s\n", qPrintable(b.error));
        return 1;
    }
    bench = &b;
    for (auto *run : {benchmark::RegisterBenchmark("BM_UploadMonth", BM_UploadMonth),
                      benchmark::RegisterBenchmark("BM_UploadAgentSide", BM_UploadAgentSide),
                      benchmark::RegisterBenchmark("BM_UploadPortalSide", BM_UploadPortalSide),
                      benchmark::RegisterBenchmark("BM_DownloadIntoEmpty", BM_DownloadIntoEmpty),
                      benchmark::RegisterBenchmark("BM_DownloadAgain", BM_DownloadAgain),
                      benchmark::RegisterBenchmark("BM_DownloadOverwriteAll", BM_DownloadOverwriteAll)}) {
        for (int n : kSizes)
            run->Arg(n);
        run->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench = nullptr;
    return 0;
}
