// The member search's history at the length that once lost most of itself: 250,000 queries
// (2.8 MB) read whole and written back whole through the checked writer. Goal: each well
// under a second, so that opening and closing the search window stays unnoticed.
#include "search/SearchHistory.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEntries = 250000;

// Half-width kana and ASCII queries as users type them, in no order.
QByteArray historyFile()
{
    QByteArray out;
    out.reserve(kEntries * 14);
    for (int i = 0; i < kEntries; ++i) {
        const int k = int((qint64(i) * 7919) % kEntries); // every number once
        if (k % 2)
            out += "\xbb\xb2" + QByteArray::number(k) + "*\r\n"; // "ｻｲ" + number
        else
            out += "name" + QByteArray::number(k) + "\r\n";
    }
    return out;
}

struct Fixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ZelvoPop.his"));
    Fixture()
    {
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(historyFile());
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_HistoryRead(benchmark::State &state)
{
    const QString path = fixture().path;
    qsizetype entries = 0;
    for (auto _ : state) {
        const THistoryFile h = ReadHistoryFile(path);
        entries = h.entries.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
    state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(BM_HistoryRead)->Unit(benchmark::kMillisecond);

void BM_HistoryWrite(benchmark::State &state)
{
    const QString path = fixture().path;
    const THistoryFile h = ReadHistoryFile(path);
    for (auto _ : state)
        SaveHistoryFile(path, h.entries, h.bytesOf);
    state.counters["entries"] = double(h.entries.size());
}
BENCHMARK(BM_HistoryWrite)->Unit(benchmark::kMillisecond);

} // namespace
