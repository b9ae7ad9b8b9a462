// Calendar sync against the reference portal on loopback: a month uploaded from a calendar
// file of 10,000 events, and 200 portal entries downloaded into that file (half of them
// overwriting an event, half new). Goal: each at most one second, reading the file included.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "calendar/ICalStore.h"
#include "calendar/OutLookFrm.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

namespace {

constexpr int kEvents = 10000;
constexpr int kEntries = 200;
const QDate kFirstDay(2026, 1, 1);
const QDateTime kMonthStart(QDate(2026, 5, 1), QTime(0, 0));
const QDateTime kMonthEnd(QDate(2026, 5, 31), QTime(23, 59));

// 10,000 events over 2026 the way a calendar program writes them: zoned, UTC and all-day
// events, alarms, descriptions, recurrences and properties of its own.
QByteArray calendarFile()
{
    QByteArray out =
        "BEGIN:VCALENDAR\r\nPRODID:-//Mozilla.org/NONSGML Mozilla Calendar V1.1//EN\r\nVERSION:2.0\r\n"
        "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\nTZOFFSETFROM:+0900\r\n"
        "TZOFFSETTO:+0900\r\nTZNAME:JST\r\nDTSTART:19700101T000000\r\nEND:STANDARD\r\n"
        "END:VTIMEZONE\r\n";
    for (int i = 0; i < kEvents; ++i) {
        const QDate day = kFirstDay.addDays(i * 365 / kEvents);
        const QDateTime start(day, QTime(8 + i % 10, (i % 6) * 10));
        out += "BEGIN:VEVENT\r\nUID:bench-" + QByteArray::number(i) +
               "@example.jp\r\n"
               "DTSTAMP:20260101T000000Z\r\nCREATED:20260101T000000Z\r\nLAST-MODIFIED:20260101T000000Z\r\n"
               "SUMMARY:" +
               QStringLiteral("予定 %1 打ち合わせ").arg(i).toUtf8() + "\r\n";
        if (i % 25 == 0) {
            out += "DTSTART;VALUE=DATE:" + day.toString("yyyyMMdd").toLatin1() +
                   "\r\nDTEND;VALUE=DATE:" + day.addDays(1).toString("yyyyMMdd").toLatin1() +
                   "\r\nTRANSP:TRANSPARENT\r\n";
        } else if (i % 7 == 0) {
            const QDateTime utc = start.toUTC();
            out += "DTSTART:" + utc.toString("yyyyMMddThhmmssZ").toLatin1() +
                   "\r\nDTEND:" + utc.addSecs(3600).toString("yyyyMMddThhmmssZ").toLatin1() + "\r\n";
        } else {
            out += "DTSTART;TZID=Asia/Tokyo:" + start.toString("yyyyMMddThhmmss").toLatin1() +
                   "\r\nDTEND;TZID=Asia/Tokyo:" + start.addSecs(5400).toString("yyyyMMddThhmmss").toLatin1() +
                   "\r\n";
        }
        if (i % 3 == 0)
            out += "DESCRIPTION:" + QStringLiteral("議題:\\n進捗報告\\n課題の確認 (%1)").arg(i).toUtf8() +
                   "\r\n";
        if (i % 11 == 0) out += "RRULE:FREQ=WEEKLY;COUNT=4\r\n";
        if (i % 13 == 0) out += "CLASS:PRIVATE\r\n";
        out += "X-MOZ-GENERATION:" + QByteArray::number(i % 5) + "\r\n";
        if (i % 4 == 0)
            out += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DURATION:-PT15M\r\n"
                   "DESCRIPTION:Default Mozilla Description\r\nEND:VALARM\r\n";
        out += "END:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

// Half of the entries at the times of timed events in May, half at free times.
QJsonArray portalEntries()
{
    QJsonArray list;
    for (int i = 0; i < kEntries; ++i) {
        const QDate day = kMonthStart.date().addDays(i % 31);
        const QTime time = i % 2 ? QTime(8 + i % 10, 0) : QTime(20, 5 + i % 40);
        const QDateTime start(day, time);
        list.append(QJsonObject{{"start", start.toString(Qt::ISODate)},
                                {"end", start.addSecs(3600).toString(Qt::ISODate)},
                                {"status", 1 + i % 4},
                                {"subject", QStringLiteral("ポータル予定 %1").arg(i)},
                                {"comment", QStringLiteral("1行目#13#102行目 %1").arg(i)}});
    }
    return list;
}

struct Bench {
    PortalSim portal;
    QTemporaryDir dir;
    FakePlatform fake;
    std::unique_ptr<TMainForm> form;
    QString file;
    QByteArray original;
    QString error;

    bool setUp()
    {
        if (!portal.start()) return fail(portal.errorString());
        QJsonObject user{
            {"id", 7}, {"name", "taro"}, {"password", "pw"}, {"loggedIn", true}, {"present", true}};
        user["schedules"] = portalEntries();
        // The upload goes to a user of its own, so that the download still finds 200 entries.
        const QJsonObject uploader{{"id", 8}, {"name", "upload"}, {"password", "pw"}, {"loggedIn", true}};
        if (!portal.seed(QJsonObject{{"users", QJsonArray{user, uploader}}}))
            return fail(QStringLiteral("seed: ") + portal.errorString());
        file = dir.filePath(QStringLiteral("calendar.ics"));
        original = calendarFile();
        restore();
        const QString ini = dir.filePath(QStringLiteral("ZelvoPop.ini"));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write ") + ini);
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\n").arg(portal.baseUrl()).toUtf8());
        f.close();
        form = std::make_unique<TMainForm>(fake.platform(), ini);
        form->UserInfo.UniqID = 7;
        if (!form->CheckServer(false)) return fail(QStringLiteral("the portal does not answer"));
        return true;
    }
    void restore()
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly)) f.write(original);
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
    for (auto _ : state) {
        TICalStore store(bench->file);
        store.Connect();
        TOutLookForm form(*bench->form, store);
        bench->form->UserInfo.UniqID = 8;
        form.UploadSchedules(kMonthStart, kMonthEnd);
        bench->form->UserInfo.UniqID = 7;
    }
    if (!lastBalloon().contains(QStringLiteral("アップロードされました")))
        state.SkipWithError(qPrintable(lastBalloon()));
    state.counters["sent"] = double(bench->portal.appointments(QStringLiteral("upload")).size());
}

void BM_Download200(benchmark::State &state)
{
    bench->fake.boxes.calls.clear();
    for (auto _ : state) {
        state.PauseTiming();
        bench->restore();
        state.ResumeTiming();
        TICalStore store(bench->file);
        store.Connect();
        TOutLookForm form(*bench->form, store);
        form.DownloadSchedules(kMonthStart, kMonthEnd);
    }
    if (!lastBalloon().contains(QStringLiteral("ダウンロードされました")) ||
        !bench->fake.boxes.calls.isEmpty())
        state.SkipWithError(qPrintable(lastBalloon()));
    TICalStore after(bench->file);
    after.Connect();
    state.counters["events_after"] = double(after.Items().size());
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
                      benchmark::RegisterBenchmark("BM_Download200", BM_Download200)})
        run->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench = nullptr;
    return 0;
}
