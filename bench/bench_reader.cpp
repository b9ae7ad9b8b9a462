// The reply reader on the biggest replies: a poll of 10,000 mails and 16 MiB of junk.
// Besides speed it reports the heap the reading needs at its peak, per byte of reply.
// BM_ExpatFloor is expat alone on the same 10,000 mails with handlers that do nothing.
// On a busy machine count instructions instead of timing, the reader's (one peak run and one
// timed run, so halve it) and the floor's (one run):
//   valgrind --tool=callgrind --toggle-collect='*::Read<QList<std::optional<TMailHeader>*' \
//     bench_reader --benchmark_filter=BM_ReadMailList --benchmark_min_time=0.01
//   valgrind --tool=callgrind --toggle-collect=XML_Parse \
//     bench_reader --benchmark_filter=BM_ExpatFloor --benchmark_min_time=0.01
#include "protocol/SoapXml.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>

// Live heap bytes and their high-water mark, counted by wrapping the C allocator (Qt's
// strings and lists allocate through it).
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
// Counting is on only while a peak is measured, so that it costs the timed runs nothing.
std::atomic<bool> g_counting{false};

void *Counted(void *p)
{
    if (p && g_counting.load(std::memory_order_relaxed)) {
        const long long now = g_live += malloc_usable_size(p);
        long long peak = g_peak.load(std::memory_order_relaxed);
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

void Uncount(void *p)
{
    if (p && g_counting.load(std::memory_order_relaxed)) g_live -= malloc_usable_size(p);
}
} // namespace

extern "C" {
void *malloc(size_t n)
{
    return Counted(__libc_malloc(n));
}
void *calloc(size_t n, size_t size)
{
    return Counted(__libc_calloc(n, size));
}
void *realloc(void *p, size_t n)
{
    Uncount(p);
    return Counted(__libc_realloc(p, n));
}
void free(void *p)
{
    Uncount(p);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t n)
{
    return Counted(__libc_memalign(alignment, n));
}
void *aligned_alloc(size_t alignment, size_t n)
{
    return Counted(__libc_memalign(alignment, n));
}
int posix_memalign(void **out, size_t alignment, size_t n)
{
    *out = Counted(__libc_memalign(alignment, n));
    return *out ? 0 : 12; // ENOMEM
}
}

namespace {

// A poll as the portal sends it: ASP.NET's envelope, Japanese senders and subjects.
QByteArray MailListReply(int count)
{
    QByteArray items;
    for (int i = 0; i < count; ++i) {
        items += QStringLiteral("<TMailHeader><ID>m-%1</ID><RecvTime>%2</RecvTime><From>営業部 鈴木 一郎 "
                                "&lt;suzuki.%1@example.co.jp&gt;</From><Subject>Re: 第%1回 定例会議の議事録と"
                                "来週の予定について (確認のお願い)</Subject></TMailHeader>")
                     .arg(i)
                     .arg(45291.40625 + i / 1440.0, 0, 'g', 17)
                     .toUtf8();
    }
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body><MailListResponse "
           "xmlns=\"http://tempuri.org/popup/VEZAZUR\"><MailListResult>" +
           items + "</MailListResult></MailListResponse></soap:Body></soap:Envelope>";
}

// The reply of an item flood: as many empty elements inside one mail as fit into the size limit.
QByteArray JunkReply()
{
    const QByteArray head = MailListReply(0).replace("<MailListResult>", "<MailListResult><TMailHeader>");
    const QByteArray tail = "</TMailHeader></MailListResult></MailListResponse></soap:Body></soap:Envelope>";
    const qsizetype room = soap::MaxReplyBytes - head.size() - tail.size();
    return head.left(head.indexOf("</MailListResult>")) + QByteArray("<a/>").repeated(room / 4) + tail;
}

// Peak heap above the start of the reading, per byte of reply: one run, untimed.
template <class Read> double PeakPerByte(const QByteArray &reply, Read read)
{
    g_live = 0;
    g_peak = 0;
    g_counting = true;
    read();
    g_counting = false;
    return double(g_peak.load()) / double(reply.size());
}

void BM_ReadMailList(benchmark::State &state)
{
    const QByteArray reply = MailListReply(int(state.range(0)));
    const auto read = [&] {
        const ArrayOfTMailHeader mails = soap::ReadReply<ArrayOfTMailHeader>(reply, QStringLiteral("MailList"));
        if (mails.size() != state.range(0)) state.SkipWithError("wrong item count");
        benchmark::DoNotOptimize(mails.data());
    };
    const double peak = PeakPerByte(reply, read);
    for (auto _ : state)
        read();
    state.SetBytesProcessed(state.iterations() * reply.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["reply_MiB"] = double(reply.size()) / (1024 * 1024);
    state.counters["peak_heap_per_reply_byte"] = peak;
}
BENCHMARK(BM_ReadMailList)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RefuseJunk(benchmark::State &state)
{
    const QByteArray reply = JunkReply();
    const auto read = [&] {
        try {
            soap::ReadReply<ArrayOfTMailHeader>(reply, QStringLiteral("MailList"));
            state.SkipWithError("junk was read");
        } catch (const EServiceError &) {
        }
    };
    const double peak = PeakPerByte(reply, read);
    for (auto _ : state)
        read();
    state.SetBytesProcessed(state.iterations() * reply.size());
    state.counters["reply_MiB"] = double(reply.size()) / (1024 * 1024);
    state.counters["peak_heap_per_reply_byte"] = peak;
}
BENCHMARK(BM_RefuseJunk)->Unit(benchmark::kMillisecond);

void BM_ExpatFloor(benchmark::State &state)
{
    const QByteArray reply = MailListReply(int(state.range(0)));
    long elements = 0;
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreateNS("UTF-8", '\x01');
        XML_SetUserData(p, &elements);
        XML_SetElementHandler(
            p, [](void *n, const XML_Char *, const XML_Char **) { ++*static_cast<long *>(n); },
            [](void *, const XML_Char *) {});
        XML_SetCharacterDataHandler(p, [](void *, const XML_Char *, int) {});
        if (XML_Parse(p, reply.constData(), int(reply.size()), 1) != XML_STATUS_OK)
            state.SkipWithError("expat refused the reply");
        XML_ParserFree(p);
    }
    benchmark::DoNotOptimize(elements);
    state.SetBytesProcessed(state.iterations() * reply.size());
}
BENCHMARK(BM_ExpatFloor)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
