// One complete poll against the reference portal on loopback, with 1,000 records of each
// kind fetched and 1,000 already stored, beside the floor: the same four requests posted
// with libcurl alone on one kept-alive handle. Goal: the poll at most 15 ms over the floor.
// Compare the medians (real time: most of the work happens in the portal's process), or read
// BM_PollOverFloor's gap_ms, the median difference of a poll and a floor round run in turn;
// gap_one_pass_ms the same for the polls in between, which read their lists on one thread.
// BM_ReadReplies is the reply reader alone on the poll's four replies (each list read in two
// halves at once), BM_ReadRepliesOnePass the same on one thread, and BM_ExpatFloor libexpat
// alone on them (namespaces on, handlers that do nothing): what no reader on one thread beats.
// BM_TransportOverFloor pairs the agent's transport alone (no reading) with the floor: the
// part of the gap that is HTTP, not XML.
//
// BM_PollGrowth/N repeats the poll at N records of each kind, each size with a portal of its
// own. Its counters, medians over the rounds: poll_ms, floor_ms, gap_ms; reader_ms (the
// reader alone on that size's replies) and expat_ms; outside_ms, the gap less the reader,
// and outside_us_per_record, which stays flat while the poll grows linearly. The portal's
// own time is most of a round at the large sizes and varies by more than the gap, so also
// outside_cpu_ms: the same in this process's CPU time (poll less floor round less reader;
// the transport's threads read the replies), which neither the portal's process nor the
// machine's other work can move; poll_faults, the page faults a poll takes; peak_MiB, what
// the process's resident set rose by during one more poll started with the heap trimmed.
#include "Fakes.h"
#include "PortalSim.h"

#include "agent/TMainForm.h"
#include "protocol/HTTPRIO.h"
#include "protocol/SoapXml.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <expat.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int kCount = 1000;
// All four kinds, the pattern sound off; schedules up to 99 hours ahead.
const char *const kSettings = "AUTOCHK=1\r\nSOUND=0\r\nSCHALERM=1\r\nSCHALERMH=99\r\nSCHALERMM=00\r\n"
                              "[AUTOCHK]\r\nINTERVAL=3\r\n";

QJsonObject user(int count)
{
    QJsonArray mail, schedules, messages, approvals;
    for (int i = 0; i < count; ++i) {
        mail.append(QJsonObject{{"id", QStringLiteral("<%1.mail@mx.example.jp>").arg(i * 7919)},
                                {"recvTime", 45291.0 + i / 1440.0},
                                {"from", QStringLiteral("送信者 %1 <s%1@example.jp>").arg(i)},
                                {"subject", QStringLiteral("週次報告 %1 について").arg(i)}});
        // Pinned "now" is 45291.25; ten seconds apart, even 20,000 entries start within the
        // 99 hours of lead time (the last one 55.6 hours ahead).
        schedules.append(QJsonObject{{"id", 100000 + i},
                                     {"start", 45291.3 + i / 8640.0},
                                     {"end", 45291.35 + i / 8640.0},
                                     {"status", 1},
                                     {"subject", QStringLiteral("予定 %1").arg(i)},
                                     {"comment", QStringLiteral("第%1会議室 資料持参").arg(i % 9)}});
        messages.append(QJsonObject{{"id", i + 1},
                                    {"addTime", 45291.0 + i / 1440.0},
                                    {"from", QStringLiteral("総務部 山田太郎")},
                                    {"subject", QStringLiteral("会議室の予約について %1").arg(i)},
                                    {"comment", QStringLiteral("明日の会議は第2会議室に変更になりました。")},
                                    {"request", QStringLiteral("営業部 佐藤花子")}});
        approvals.append(QJsonObject{{"id", QStringLiteral("A-%1").arg(i)},
                                     {"addTime", 45291.0 + i / 1440.0},
                                     {"title", QStringLiteral("出張申請 %1").arg(i)},
                                     {"subMode", i % 2 == 0}});
    }
    return QJsonObject{{"id", 7},
                       {"name", "taro"},
                       {"password", "pw"},
                       {"loggedIn", true},
                       {"present", true},
                       {"mail", mail},
                       {"schedules", schedules},
                       {"messages", messages},
                       {"approvals", approvals}};
}

struct Request {
    std::string action;
    std::string body;
};

size_t Discard(char *, size_t size, size_t count, void *total)
{
    *static_cast<size_t *>(total) += size * count;
    return size * count;
}

size_t Keep(char *data, size_t size, size_t count, void *body)
{
    static_cast<QByteArray *>(body)->append(data, qsizetype(size * count));
    return size * count;
}

// The headers the agent sends with `r`.
curl_slist *Headers(const Request &r)
{
    curl_slist *list = curl_slist_append(nullptr, "Content-Type: text/xml; charset=\"utf-8\"");
    list = curl_slist_append(list, "Expect:");
    return curl_slist_append(list, ("SOAPAction: " + r.action).c_str());
}

// A handle that posts to `url` as the agent does; the request's headers and body are set per call.
CURL *Handle(const std::string &url)
{
    CURL *h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "ZelvoPopup");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    return h;
}

// The four requests on one kept-alive handle, bodies counted and dropped.
class Floor {
public:
    Floor(const std::string &url, const std::vector<Request> &requests) : h_(Handle(url)), requests_(requests)
    {
        for (const Request &r : requests_)
            headers_.push_back(Headers(r));
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, &received);
    }
    ~Floor()
    {
        for (curl_slist *list : headers_)
            curl_slist_free_all(list);
        curl_easy_cleanup(h_);
    }
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;

    // One round of the four; false when one failed.
    bool round()
    {
        bool ok = true;
        for (size_t i = 0; i < requests_.size(); ++i)
            ok = post(i) && ok;
        return ok;
    }

    // The four replies' bodies, kept; empty when a request failed.
    std::vector<QByteArray> replies()
    {
        std::vector<QByteArray> bodies(requests_.size());
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, Keep);
        for (size_t i = 0; i < requests_.size(); ++i) {
            curl_easy_setopt(h_, CURLOPT_WRITEDATA, &bodies[i]);
            if (!post(i)) bodies.clear();
            if (bodies.empty()) break;
        }
        curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(h_, CURLOPT_WRITEDATA, &received);
        return bodies;
    }

    size_t received = 0;

private:
    bool post(size_t i)
    {
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_[i]);
        curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(requests_[i].body.size()));
        curl_easy_setopt(h_, CURLOPT_POSTFIELDS, requests_[i].body.data());
        long code = 0;
        return curl_easy_perform(h_) == CURLE_OK &&
               curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code == 200;
    }

    CURL *h_;
    const std::vector<Request> &requests_;
    std::vector<curl_slist *> headers_;
};

// The reader on the poll's four replies, in the poll's order; the records read.
qsizetype ReadAll(const std::vector<QByteArray> &r)
{
    return soap::ReadReply<ArrayOfTMailHeader>(r[0], QStringLiteral("MailList")).size() +
           soap::ReadReply<ArrayOfTMsgComment>(r[1], QStringLiteral("MsgBoard")).size() +
           soap::ReadReply<ArrayOfTSanction>(r[2], QStringLiteral("ApprovalRequest")).size() +
           soap::ReadReply<ArrayOfTSchedule>(r[3], QStringLiteral("Schedule")).size();
}

void XMLCALL NoStart(void *, const XML_Char *, const XML_Char **) {}
void XMLCALL NoEnd(void *, const XML_Char *) {}
void XMLCALL NoText(void *, const XML_Char *, int) {}

// libexpat over each reply in one piece; false when one is not well-formed.
bool ExpatAll(const std::vector<QByteArray> &replies)
{
    bool ok = true;
    for (const QByteArray &reply : replies) {
        XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
        if (!p) return false;
        XML_SetElementHandler(p, NoStart, NoEnd);
        XML_SetCharacterDataHandler(p, NoText);
        ok = XML_Parse(p, reply.constData(), int(reply.size()), XML_TRUE) == XML_STATUS_OK && ok;
        XML_ParserFree(p);
    }
    return ok;
}

// A kB field of /proc/self/status ("VmRSS", "VmHWM"); -1 when it cannot be read.
long StatusKb(const char *field)
{
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            kb = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb;
}

// Starts VmHWM again from the current resident set.
bool ResetPeakRss()
{
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// CPU time of this process, in all its threads: what the agent's side costs, whatever the
// portal's process and the rest of the machine do meanwhile.
double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Minor page faults of this process so far: memory the kernel had to hand out afresh.
double ProcessFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_minflt);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Bench {
    PortalSim portal;
    QTemporaryDir dir;
    FakePlatform fake;
    std::unique_ptr<TMainForm> form;
    std::vector<Request> requests; // the poll's own, as the portal received them
    std::vector<QByteArray> replies; // the portal's replies to them
    std::string url;
    QString error;

    bool setUp(int count)
    {
        if (!portal.start()) return fail(portal.errorString());
        if (!portal.pinClock(45291.25)) return fail(QStringLiteral("pin: ") + portal.errorString());
        if (!portal.seed(QJsonObject{{"users", QJsonArray{user(count)}}}))
            return fail(QStringLiteral("seed: ") + portal.errorString());
        const QString ini = dir.filePath(QStringLiteral("ZelvoPop.ini"));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly)) return fail(QStringLiteral("cannot write ") + ini);
        f.write(QStringLiteral("[SETTING]\r\nURL=%1\r\nUSR=taro\r\n%2")
                    .arg(portal.baseUrl(), QLatin1String(kSettings))
                    .toUtf8());
        f.close();
        form = std::make_unique<TMainForm>(fake.platform(), ini);
        form->UserInfo.UniqID = 7;
        form->ShowPresence(true);
        // The first poll stores the lists; every timed one then fetches and merges them again.
        portal.clearCalls();
        form->Timer1Timer();
        if (form->MailList.size() != count || form->ScheduleList.size() != count ||
            form->MessageList.size() != count || form->ApprovalList.size() != count)
            return fail(QStringLiteral("the first poll did not store %1 of each kind").arg(count));
        if (!fake.boxes.calls.isEmpty()) return fail(QStringLiteral("box: ") + fake.boxes.calls[0].text);
        for (const QJsonValue &v : portal.calls()) {
            const QJsonObject call = v.toObject();
            requests.push_back(
                {call["soapAction"].toString().toStdString(), call["body"].toString().toStdString()});
        }
        if (requests.size() != 4) return fail(QStringLiteral("the poll made %1 calls").arg(requests.size()));
        const char *const order[] = {"/MailList\"", "/MsgBoard\"", "/ApprovalRequest\"", "/Schedule\""};
        for (size_t i = 0; i < 4; ++i)
            if (!QByteArray::fromStdString(requests[i].action).endsWith(order[i]))
                return fail(QStringLiteral("unexpected call ") + QString::fromStdString(requests[i].action));
        // The log of a long run would only grow in the portal.
        portal.clearCalls();
        url = portal.serviceUrl().toStdString();
        replies = Floor(url, requests).replies();
        if (replies.empty()) return fail(QStringLiteral("fetching the replies failed"));
        return true;
    }
    bool fail(const QString &why)
    {
        error = why;
        return false;
    }
};

Bench *bench = nullptr;

void BM_Poll(benchmark::State &state)
{
    for (auto _ : state)
        bench->form->Timer1Timer();
    if (!bench->fake.boxes.calls.isEmpty()) state.SkipWithError("the poll showed a box");
    state.counters["mail"] = double(bench->form->MailList.size());
}

void BM_CurlFloor(benchmark::State &state)
{
    Floor floor(bench->url, bench->requests);
    bool ok = true;
    for (auto _ : state)
        ok = floor.round() && ok;
    if (!ok) state.SkipWithError("a request failed");
    state.counters["bytes"] = double(floor.received) / double(state.iterations());
}

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A poll and a floor round back to back, many times: the median of the differences is less
// at the mercy of a machine whose speed drifts over seconds than two separate medians.
void BM_PollOverFloor(benchmark::State &state)
{
    Floor floor(bench->url, bench->requests);
    std::vector<double> poll, base, gap, onePass;
    bool ok = true;
    bool halves = false;
    for (auto _ : state) {
        // Every other poll reads its lists in one pass, for the comparison.
        halves = !halves;
        soap::SetHalvingFrom(halves ? soap::DefaultHalvingFrom : std::numeric_limits<qint64>::max());
        const Clock::time_point t0 = Clock::now();
        bench->form->Timer1Timer();
        const Clock::time_point t1 = Clock::now();
        ok = floor.round() && ok;
        const Clock::time_point t2 = Clock::now();
        if (!halves) {
            onePass.push_back(Ms(t1 - t0) - Ms(t2 - t1));
            continue;
        }
        poll.push_back(Ms(t1 - t0));
        base.push_back(Ms(t2 - t1));
        gap.push_back(Ms(t1 - t0) - Ms(t2 - t1));
    }
    soap::SetHalvingFrom(soap::DefaultHalvingFrom);
    if (!ok) state.SkipWithError("a request failed");
    if (!bench->fake.boxes.calls.isEmpty()) state.SkipWithError("the poll showed a box");
    state.counters["poll_ms"] = Median(poll);
    state.counters["floor_ms"] = Median(base);
    state.counters["gap_ms"] = Median(gap);
    state.counters["gap_one_pass_ms"] = Median(onePass);
}

// The agent's transport alone on the poll's four requests, paired with the floor as above:
// the part of the gap that is not reading.
void BM_TransportOverFloor(benchmark::State &state)
{
    Floor floor(bench->url, bench->requests);
    THTTPRIO client;
    const QString url = QString::fromStdString(bench->url);
    std::vector<QString> operations;
    for (const Request &r : bench->requests) {
        const QString action = QString::fromStdString(r.action).remove(u'"');
        operations.push_back(action.mid(action.lastIndexOf(u'/') + 1));
    }
    std::vector<double> gap;
    bool ok = true;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        try {
            for (size_t i = 0; i < bench->requests.size(); ++i)
                client.Post(url, operations[i], QByteArray::fromStdString(bench->requests[i].body));
        } catch (const EServiceError &e) {
            state.SkipWithError(qPrintable(e.message()));
            break;
        }
        const Clock::time_point t1 = Clock::now();
        ok = floor.round() && ok;
        gap.push_back(Ms(t1 - t0) - Ms(Clock::now() - t1));
    }
    if (!ok) state.SkipWithError("a request failed");
    state.counters["gap_ms"] = Median(gap);
}

void BM_ReadReplies(benchmark::State &state)
{
    qsizetype records = 0;
    for (auto _ : state) {
        try {
            records = ReadAll(bench->replies);
        } catch (const EServiceError &e) {
            state.SkipWithError(qPrintable(e.message()));
            break;
        }
    }
    state.counters["records"] = double(records);
}

void BM_ReadRepliesOnePass(benchmark::State &state)
{
    soap::SetHalvingFrom(std::numeric_limits<qint64>::max());
    BM_ReadReplies(state);
    soap::SetHalvingFrom(soap::DefaultHalvingFrom);
}

void BM_ExpatFloor(benchmark::State &state)
{
    qint64 bytes = 0;
    for (const QByteArray &reply : bench->replies)
        bytes += reply.size();
    bool ok = true;
    for (auto _ : state)
        ok = ExpatAll(bench->replies) && ok;
    if (!ok) state.SkipWithError("a reply did not parse");
    state.counters["bytes"] = double(bytes);
}

// One size of the growth table: poll, floor and the reader alone in turn, `rounds` times.
void BM_PollGrowth(benchmark::State &state)
{
    const int count = int(state.range(0));
    Bench b;
    if (!b.setUp(count)) {
        state.SkipWithError(qPrintable(b.error));
        return;
    }
    Floor floor(b.url, b.requests);
    std::vector<double> poll, base, gap, reader, expat, outside, outsideCpu, faults;
    bool ok = true;
    for (auto _ : state) {
        const double f0 = ProcessFaults();
        const double c0 = ProcessCpuMs();
        const Clock::time_point t0 = Clock::now();
        b.form->Timer1Timer();
        const Clock::time_point t1 = Clock::now();
        const double c1 = ProcessCpuMs();
        faults.push_back(ProcessFaults() - f0);
        ok = floor.round() && ok;
        const Clock::time_point t2 = Clock::now();
        const double c2 = ProcessCpuMs();
        qsizetype records = 0;
        try {
            records = ReadAll(b.replies);
        } catch (const EServiceError &) {
        }
        const Clock::time_point t3 = Clock::now();
        const double c3 = ProcessCpuMs();
        outsideCpu.push_back((c1 - c0) - (c2 - c1) - (c3 - c2));
        ok = ExpatAll(b.replies) && ok;
        const Clock::time_point t4 = Clock::now();
        ok = records == 4 * count && ok;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        poll.push_back(Ms(t1 - t0));
        base.push_back(Ms(t2 - t1));
        gap.push_back(Ms(t1 - t0) - Ms(t2 - t1));
        reader.push_back(Ms(t3 - t2));
        expat.push_back(Ms(t4 - t3));
        outside.push_back(gap.back() - reader.back());
    }
    if (!ok) state.SkipWithError("a request or a reply failed");
    if (!b.fake.boxes.calls.isEmpty()) state.SkipWithError("the poll showed a box");

    // One more poll, untimed, from a trimmed heap: what it needs beyond what it keeps.
    malloc_trim(0);
    const long before = StatusKb("VmRSS");
    const bool reset = ResetPeakRss();
    b.form->Timer1Timer();
    const long peak = StatusKb("VmHWM");
    if (reset && before >= 0 && peak >= 0) state.counters["peak_MiB"] = double(peak - before) / 1024;

    state.counters["records"] = 4.0 * count;
    state.counters["poll_ms"] = Median(poll);
    state.counters["floor_ms"] = Median(base);
    state.counters["gap_ms"] = Median(gap);
    state.counters["reader_ms"] = Median(reader);
    state.counters["expat_ms"] = Median(expat);
    state.counters["outside_ms"] = Median(outside);
    state.counters["outside_us_per_record"] = Median(outside) * 1000 / (4.0 * count);
    state.counters["outside_cpu_ms"] = Median(outsideCpu);
    state.counters["poll_faults"] = Median(faults);
    state.counters["reader_us_per_record"] = Median(reader) * 1000 / (4.0 * count);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench b;
    if (!b.setUp(kCount)) {
        std::fprintf(stderr, "bench_poll: %s\n", qPrintable(b.error));
        return 1;
    }
    bench = &b;
    for (auto *run : {benchmark::RegisterBenchmark("BM_Poll", BM_Poll),
                      benchmark::RegisterBenchmark("BM_CurlFloor", BM_CurlFloor),
                      benchmark::RegisterBenchmark("BM_ReadReplies", BM_ReadReplies),
                      benchmark::RegisterBenchmark("BM_ReadRepliesOnePass", BM_ReadRepliesOnePass),
                      benchmark::RegisterBenchmark("BM_ExpatFloor", BM_ExpatFloor)})
        run->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_PollOverFloor", BM_PollOverFloor)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(80);
    benchmark::RegisterBenchmark("BM_TransportOverFloor", BM_TransportOverFloor)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(40);
    // Fewer rounds as the sizes grow: the table stays well under a minute.
    const std::pair<int, int> sizes[] = {{100, 40}, {1000, 20}, {5000, 9}, {20000, 5}};
    for (const auto &[count, rounds] : sizes)
        benchmark::RegisterBenchmark("BM_PollGrowth", BM_PollGrowth)
            ->Arg(count)
            ->Iterations(rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench = nullptr;
    return 0;
}
