// Merging a fetched notification list of 10,000 records into a stored one of 10,000, for
// each kind. Goal: at most 2 ms. The stored list is in reverse order, so that every record
// is looked up; "last new" makes the final fetched record unknown, so nothing ends early.
#include "core/NotifyLists.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kCount = 10000;

// The values are passed as the benchmark argument and read back through state.range(0), so their
// order fixes the 0, 1, 2 in the ArgName label.
enum Case { Same, Reversed, LastNew };

// Fills `stored` from a copy of fetched and returns that copy as the incoming list; with LastNew
// and fetched a,b,c, stored becomes c,b,a and then b,a, so c is absent.
template <typename Array> Array arrange(Array fetched, Array &stored, int which)
{
    stored = fetched;
    if (which != Same) std::reverse(stored.begin(), stored.end());
    if (which == LastNew) stored.removeFirst(); // the reversed list's first is the fetched list's last
    return fetched;
}

template <typename Array, typename HasNew>
void run(benchmark::State &state, const Array &fetched, HasNew hasNew)
{
    Array prototype;
    // The stored list is built once, outside the timed rounds.
    const Array incoming = arrange(fetched, prototype, int(state.range(0)));
    bool answer = false;
    for (auto _ : state) {
        // The copy and detach stay untimed: detach gives stored its own data, so the merge's
        // writes cost no deep copy of prototype and every round starts from the same list.
        state.PauseTiming();
        Array stored = prototype;
        stored.detach();
        state.ResumeTiming();
        answer = MergeNotifyList(stored, incoming, hasNew);
        benchmark::DoNotOptimize(stored);
    }
    // Only the last round's answer reaches the counter.
    state.counters["new"] = answer;
}

ArrayOfTMailHeader mails()
{
    ArrayOfTMailHeader list;
    // Distinct ids (i times 7919) and receive times one minute apart, since 1/1440 of a day is a
    // minute.
    for (int i = 0; i < kCount; ++i)
        list.append(TMailHeader{QStringLiteral("<%1.mail@mx.example.jp>").arg(i * 7919), 45291.0 + i / 1440.0,
                                QStringLiteral("送信者 %1").arg(i), QStringLiteral("件名 %1").arg(i)});
    return list;
}

ArrayOfTSchedule schedules()
{
    ArrayOfTSchedule list;
    // Starts are fifteen minutes apart (1/96 of a day), and each ends an hour after it starts.
    for (int i = 0; i < kCount; ++i)
        list.append(TSchedule{100000 + i, 45291.375 + i / 96.0, 45291.416666666664 + i / 96.0, 1,
                              QStringLiteral("予定 %1").arg(i),
                              QStringLiteral("第%1会議室#13#10資料持参").arg(i % 9)});
    return list;
}

ArrayOfTMsgComment messages()
{
    ArrayOfTMsgComment list;
    for (int i = 0; i < kCount; ++i)
        list.append(TMsgComment{Q_INT64_C(5000000000) + i * 31, 45291.0 + i / 1440.0, QStringLiteral("受付"),
                                QStringLiteral("伝言 %1").arg(i), QStringLiteral("折り返しお願いします"),
                                QString()});
    return list;
}

ArrayOfTSanction approvals()
{
    ArrayOfTSanction list;
    // The id is zero-padded to six digits, so i = 42 gives "WF-2026-000042"; subMode alternates.
    for (int i = 0; i < kCount; ++i)
        list.append(TSanction{QStringLiteral("WF-2026-%1").arg(i, 6, 10, QLatin1Char('0')),
                              45291.0 + i / 1440.0, QStringLiteral("申請 %1").arg(i), i % 2 == 0});
    return list;
}

void BM_MergeMail(benchmark::State &state)
{
    run(state, mails(), HasNewMail);
}
void BM_MergeSchedule(benchmark::State &state)
{
    run(state, schedules(), HasNewSchedule);
}
void BM_MergeMessage(benchmark::State &state)
{
    run(state, messages(), HasNewMessage);
}
void BM_MergeApproval(benchmark::State &state)
{
    run(state, approvals(), HasNewApproval);
}

void cases(benchmark::internal::Benchmark *b)
{
    // Three runs for each kind, reported in microseconds.
    b->ArgName("case(0 same,1 reversed,2 last new)")->Arg(Same)->Arg(Reversed)->Arg(LastNew);
    b->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_MergeMail)->Apply(cases);
BENCHMARK(BM_MergeSchedule)->Apply(cases);
BENCHMARK(BM_MergeMessage)->Apply(cases);
BENCHMARK(BM_MergeApproval)->Apply(cases);
