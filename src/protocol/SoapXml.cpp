#include "protocol/SoapXml.h"

#include "protocol/DateTimes.h"

#include <QScopeGuard>
#include <QStringDecoder>
#include <QXmlStreamWriter>

#include <expat.h>
#include <pthread.h>
#include <sched.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace soap {

QString Action(const QString &operation)
{
    return QLatin1String(vezazur::ServiceNamespace) + QLatin1Char('/') + operation;
}

QString FormatInt64(qint64 value)
{
    return QString::number(value);
}

QString FormatDouble(double value)
{
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // Same switch to exponent form as .NET's round-trip format, so the portal sees what
    // an ASP.NET client would send; std::to_chars gives the shortest digits either way.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e15);
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   plain ? std::chars_format::fixed : std::chars_format::scientific)
                         .ptr;
    QString text = QString::fromLatin1(buffer, end - buffer);
    return plain ? text : text.toUpper();
}

QString FormatBoolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// ---------------------------------------------------------------------------------------
// Writing

namespace {

bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Text goes out verbatim: a carriage return as a character reference (a parser would turn
// a raw one into a line feed); characters XML cannot carry at all are dropped.
void WriteText(QXmlStreamWriter &w, const QString &text)
{
    QString run;
    for (const char32_t c : text.toUcs4()) {
        if (c == 0xD) {
            w.writeCharacters(run);
            run.clear();
            w.writeEntityReference(QStringLiteral("#xD"));
        } else if (IsXmlChar(c)) {
            run += QString::fromUcs4(&c, 1);
        }
    }
    w.writeCharacters(run);
}

void WriteTextElement(QXmlStreamWriter &w, const QString &name, const QString &text)
{
    w.writeStartElement(name);
    WriteText(w, text);
    w.writeEndElement();
}

void WriteSchedules(QXmlStreamWriter &w, const ArrayOfTSchedule &items)
{
    for (const std::optional<TSchedule> &item : items) {
        if (!item) {
            w.writeEmptyElement(QStringLiteral("TSchedule"));
            w.writeAttribute(QLatin1String(XsiNamespace), QStringLiteral("nil"), QStringLiteral("true"));
            continue;
        }
        w.writeStartElement(QStringLiteral("TSchedule"));
        WriteTextElement(w, QStringLiteral("ID"), FormatInt64(item->ID));
        WriteTextElement(w, QStringLiteral("StartTime"), FormatDouble(item->StartTime));
        WriteTextElement(w, QStringLiteral("EndTime"), FormatDouble(item->EndTime));
        WriteTextElement(w, QStringLiteral("Status"), FormatInt64(item->Status));
        if (!item->Subject.isNull()) WriteTextElement(w, QStringLiteral("Subject"), item->Subject);
        if (!item->Comment.isNull()) WriteTextElement(w, QStringLiteral("Comment"), item->Comment);
        w.writeEndElement();
    }
}

} // namespace

QByteArray WriteRequest(const QString &operation, const QList<Param> &params)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeNamespace(QLatin1String(XsiNamespace), QStringLiteral("xsi"));
    w.writeNamespace(QLatin1String(XsdNamespace), QStringLiteral("xsd"));
    w.writeNamespace(QLatin1String(EnvelopeNamespace), QStringLiteral("soap"));
    w.writeStartElement(QLatin1String(EnvelopeNamespace), QStringLiteral("Envelope"));
    w.writeStartElement(QLatin1String(EnvelopeNamespace), QStringLiteral("Body"));
    // Unprefixed names plus a default namespace on the operation element: no prefixes below it.
    w.writeStartElement(operation);
    w.writeDefaultNamespace(QLatin1String(vezazur::ServiceNamespace));
    for (const Param &p : params) {
        std::visit(
            [&](const auto &v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, QString>) {
                    WriteTextElement(w, p.Name, v);
                } else if constexpr (std::is_same_v<V, qint64>) {
                    WriteTextElement(w, p.Name, FormatInt64(v));
                } else if constexpr (std::is_same_v<V, double>) {
                    WriteTextElement(w, p.Name, FormatDouble(v));
                } else if constexpr (std::is_same_v<V, bool>) {
                    WriteTextElement(w, p.Name, FormatBoolean(v));
                } else {
                    w.writeStartElement(p.Name);
                    WriteSchedules(w, v);
                    w.writeEndElement();
                }
            },
            p.Data);
    }
    w.writeEndDocument();
    return out;
}

// ---------------------------------------------------------------------------------------
// Reading
//
// One pass of expat over the reply, the records built in its callbacks. A reply that is
// valid UTF-8 and holds nothing XML forbids is parsed where it stands; anything else (other
// encodings, broken bytes, control characters) is turned into clean UTF-8 first, so that the
// parser and the filter always see the same document.

namespace {

// Deep enough for any reply of the service; a limit keeps hostile nesting cheap.
constexpr int MaxDepth = 64;
// Longest character reference still looked at ("&#x" + 12 digits + ";"); longer ones are
// left to the parser.
constexpr int MaxRefDigits = 12;
// Between a namespace and the local name in the names expat hands over; no XML character.
constexpr char NamespaceSeparator = '\x01';

// A value of the wrong kind in the result. Unlike a broken document it only counts when
// its element turns out to be the result.
class ValueError : public EServiceError {
public:
    using EServiceError::EServiceError;
};

int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Valid UTF-8 without the raw characters XML 1.0 cannot carry: control characters other
// than tab and line ends, U+FFFE and U+FFFF. They are dropped wherever they stand, so this
// comes before anything that looks at the markup.
QByteArray DropRawForbidden(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    const char *s = in.constData();
    const qsizetype n = in.size();
    qsizetype run = 0;
    for (qsizetype i = 0; i < n;) {
        const uchar c = uchar(s[i]);
        qsizetype drop = 0;
        if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD)
            drop = 1;
        else if (c == 0xEF && i + 2 < n && uchar(s[i + 1]) == 0xBF && (uchar(s[i + 2]) | 1) == 0xBF)
            drop = 3;
        if (drop == 0) {
            ++i;
            continue;
        }
        out.append(s + run, i - run);
        i += drop;
        run = i;
    }
    out.append(s + run, n - run);
    return out;
}

// Takes out references to characters XML 1.0 forbids ("&#x1;", "&#xFFFE;", "&#xD800;"): a
// server writes control characters that way, and one of them in one mail must not fail a
// whole poll. Inside CDATA sections, comments and processing instructions "&#" is no
// reference and stays.
QByteArray DropForbiddenRefs(const QByteArray &in)
{
    QByteArray out;
    out.reserve(in.size());
    const char *s = in.constData();
    const qsizetype n = in.size();
    const auto at = [&](qsizetype i, std::string_view text) {
        return n - i >= qsizetype(text.size()) && std::memcmp(s + i, text.data(), text.size()) == 0;
    };
    qsizetype run = 0;
    qsizetype i = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '<') {
            std::string_view open, end;
            if (at(i, "<![CDATA["))
                open = "<![CDATA[", end = "]]>";
            else if (at(i, "<!--"))
                open = "<!--", end = "-->";
            else if (at(i, "<?"))
                open = "<?", end = "?>";
            if (end.empty()) {
                ++i;
                continue;
            }
            const qsizetype close =
                in.indexOf(QByteArrayView(end.data(), qsizetype(end.size())), i + qsizetype(open.size()));
            i = close < 0 ? n : close + qsizetype(end.size());
            continue;
        }
        if (c != '&' || i + 1 >= n || s[i + 1] != '#') {
            ++i;
            continue;
        }
        qsizetype j = i + 2;
        const bool hex = j < n && s[j] == 'x';
        if (hex) ++j;
        quint64 value = 0;
        int digits = 0;
        for (int d; j < n && digits <= MaxRefDigits && (d = DigitValue(s[j], hex)) >= 0; ++j) {
            value = value * (hex ? 16 : 10) + quint64(d);
            ++digits;
        }
        if (j >= n || digits == 0 || digits > MaxRefDigits || s[j] != ';') {
            ++i; // not a reference this filter judges; the parser will
            continue;
        }
        if (!IsXmlChar(char32_t(value))) {
            out.append(s + run, i - run);
            run = j + 1;
        }
        i = j + 1;
    }
    out.append(s + run, n - run);
    return out;
}

// The encoding an XML declaration at the start names, looked for within its first 256 bytes.
std::optional<QByteArray> DeclaredEncoding(const QByteArray &bytes)
{
    QByteArrayView head = QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 256));
    if (head.startsWith("\xEF\xBB\xBF")) head = head.sliced(3);
    if (!head.startsWith("<?xml")) return std::nullopt;
    if (const qsizetype close = head.indexOf('>'); close >= 0) head = head.first(close);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    const auto nameChar = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == ':' || c == '-';
    };
    const auto quote = [](char c) { return c == '"' || c == '\''; };
    constexpr QByteArrayView key("encoding");
    for (qsizetype at = head.indexOf(key, 5); at >= 0; at = head.indexOf(key, at + 1)) {
        qsizetype i = at + key.size();
        while (i < head.size() && blank(head[i]))
            ++i;
        if (i == head.size() || head[i] != '=') continue;
        ++i;
        while (i < head.size() && blank(head[i]))
            ++i;
        if (i == head.size() || !quote(head[i])) continue;
        const qsizetype from = ++i;
        while (i < head.size() && nameChar(head[i]))
            ++i;
        if (i > from && i < head.size() && quote(head[i])) return head.sliced(from, i - from).toByteArray();
    }
    return std::nullopt;
}

QStringDecoder DecoderFor(const QByteArray &bytes)
{
    // A byte-order mark or UTF-16 without one decides first, then the declaration, else UTF-8.
    if (const auto guessed = QStringConverter::encodingForData(bytes, u'<')) {
        if (*guessed != QStringConverter::Utf8) return QStringDecoder(*guessed);
    }
    if (const std::optional<QByteArray> name = DeclaredEncoding(bytes)) {
        QStringDecoder decoder(name->constData());
        if (!decoder.isValid())
            throw EServiceError(QStringLiteral("The reply uses an unknown character encoding: %1")
                                    .arg(QString::fromLatin1(*name)));
        return decoder;
    }
    return QStringDecoder(QStringConverter::Utf8);
}

// The reply as the clean UTF-8 document the parser reads when the bytes as they came will not
// do: other encodings converted, bad bytes replaced by U+FFFD, forbidden characters dropped.
QByteArray CleanDocument(const QByteArray &reply, QStringDecoder &decoder)
{
    const bool utf8 = QLatin1String(decoder.name()).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
    QByteArray text;
    if (utf8) {
        // The byte-order mark at the start is no text; one further on is (U+FEFF).
        const QByteArray body = reply.startsWith("\xEF\xBB\xBF") ? reply.sliced(3) : reply;
        // Bad bytes become U+FFFD; valid UTF-8 comes back unchanged.
        text = QString::fromUtf8(body).toUtf8();
    } else {
        text = decoder.decode(reply).operator QString().toUtf8();
    }
    return DropForbiddenRefs(DropRawForbidden(text));
}

// expat wants the whole document in a buffer it allocates itself. Handed over in pieces it
// counts lines and columns over every byte of each unfinished piece, a sixth of its work;
// handed over at once it would copy the reply into a second buffer as large. So the one
// allocation of that buffer is answered with the reply itself, which is already what expat
// would copy there and which it only reads: no copy, no counting, no buffer of its own.
struct LentBuffer {
    static inline thread_local const char *offered = nullptr;
    static inline thread_local size_t offeredSize = 0;
    static inline thread_local const void *lent = nullptr;

    static void *Malloc(size_t size)
    {
        if (offered && size >= offeredSize) {
            lent = std::exchange(offered, nullptr);
            return const_cast<char *>(static_cast<const char *>(lent));
        }
        return std::malloc(size);
    }
    static void *Realloc(void *p, size_t size)
    {
        // Never asked for the lent buffer, which is allocated once and never grown.
        return p && p == lent ? nullptr : std::realloc(p, size);
    }
    static void Free(void *p)
    {
        if (p && p == lent) {
            lent = nullptr;
            return;
        }
        std::free(p);
    }
    static constexpr XML_Memory_Handling_Suite Suite{&Malloc, &Realloc, &Free};

    // Expat's input buffer for `size` bytes, the document itself when expat takes it.
    static void *Get(XML_Parser p, const char *data, int size)
    {
        offered = data;
        offeredSize = size_t(size);
        void *buffer = XML_GetBuffer(p, size);
        offered = nullptr;
        return buffer;
    }
};

std::string_view LocalName(const char *name)
{
    const char *local = std::strrchr(name, NamespaceSeparator);
    return local ? std::string_view(local + 1) : std::string_view(name);
}
QString FromUtf8(std::string_view text)
{
    return text.empty() ? QString() : QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Text that is kept, allocated at its size: QString::fromUtf8 reserves a unit per byte, three
// times what Japanese text needs, and a poll keeps tens of thousands of them. Decoded straight
// into the string: a second buffer and a copy cost more than counting the units first. The
// text is valid UTF-8: expat has checked every byte of it.
QString KeptText(std::string_view text)
{
    const auto *s = reinterpret_cast<const uchar *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && s[i] < 0x80)
        ++i;
    if (i == n) return n == 0 ? QString() : QString::fromLatin1(text.data(), qsizetype(n));
    // One unit per lead byte, two for a character beyond the BMP (lead bytes from 0xF0).
    size_t units = i;
    size_t k = i;
#ifdef __SSE2__
    // As signed bytes, continuation bytes (0x80-0xBF) are those below -64, and leads from
    // 0xF0 those from -16 to -1. Each byte's units (0, 1 or 2) are summed by SAD: the
    // baseline x86-64 has no popcount instruction.
    const __m128i below = _mm_set1_epi8(-64), fromF0 = _mm_set1_epi8(-17), zero = _mm_setzero_si128(),
                  one = _mm_set1_epi8(1);
    __m128i sums = zero;
    for (; n - k >= 16; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + k));
        const __m128i continuation = _mm_and_si128(_mm_cmplt_epi8(v, below), one);
        const __m128i wide = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(v, fromF0), _mm_cmplt_epi8(v, zero)), one);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_add_epi8(_mm_sub_epi8(one, continuation), wide), zero));
    }
    units += size_t(_mm_cvtsi128_si64(sums)) + size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    // The last bytes (a short text is nearly all tail) as one more block: the final sixteen
    // bytes of the text, or the text copied into a block of its own, with only the uncounted
    // ones kept by a mask.
    if (const size_t rest = n - k; rest > 0) {
        alignas(16) static constexpr uchar Keep[32] = {0,    0,    0,    0,    0,    0,    0,    0,
                                                       0,    0,    0,    0,    0,    0,    0,    0,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        __m128i v, keep;
        if (n >= 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + n - 16));
            keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Keep + rest)); // the last `rest`
        } else {
            alignas(16) uchar block[16] = {};
            std::memcpy(block, s + k, rest);
            v = _mm_load_si128(reinterpret_cast<const __m128i *>(block));
            keep = _mm_loadu_si128(reinterpret_cast<const __m128i *>(Keep + 16 - rest)); // the first `rest`
            keep = _mm_xor_si128(keep, _mm_set1_epi8(-1));
        }
        const __m128i continuation = _mm_and_si128(_mm_cmplt_epi8(v, below), one);
        const __m128i wide = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(v, fromF0), _mm_cmplt_epi8(v, zero)), one);
        const __m128i tail = _mm_sad_epu8(_mm_and_si128(_mm_add_epi8(_mm_sub_epi8(one, continuation), wide), keep), zero);
        units += size_t(_mm_cvtsi128_si64(tail)) + size_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(tail, tail)));
    }
#else
    for (; k < n; ++k)
        units += size_t((s[k] & 0xC0) != 0x80) + size_t(s[k] >= 0xF0);
#endif
    QString out(qsizetype(units), Qt::Uninitialized);
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    for (size_t k = 0; k < i; ++k)
        *o++ = s[k];
    while (i < n) {
        const uchar c = s[i];
        if (c < 0x80) {
            *o++ = c;
            i += 1;
        } else if (c < 0xE0) {
            *o++ = char16_t(((c & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if (c < 0xF0) {
            *o++ = char16_t(((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        } else {
            const char32_t u = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) |
                               (s[i + 3] & 0x3F);
            *o++ = QChar::highSurrogate(u);
            *o++ = QChar::lowSurrogate(u);
            i += 4;
        }
    }
    return out;
}

// Where `tag` (two bytes or more) next starts in [from, end), or end.
const char *FindTag(const char *from, const char *end, std::string_view tag)
{
#ifdef __SSE2__
    // Sixteen places at a time tested for the tag's first two bytes: memmem's general search
    // costs several times more on markup full of '<'.
    const __m128i first = _mm_set1_epi8(tag[0]);
    const __m128i second = _mm_set1_epi8(tag[1]);
    for (; end - from >= 17; from += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second));
        auto mask = unsigned(_mm_movemask_epi8(both));
        for (; mask; mask &= mask - 1) {
            const char *at = from + __builtin_ctz(mask);
            if (size_t(end - at) >= tag.size() && std::memcmp(at, tag.data(), tag.size()) == 0) return at;
        }
    }
#endif
    const void *hit = memmem(from, size_t(end - from), tag.data(), tag.size());
    return hit ? static_cast<const char *>(hit) : end;
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool EndsName(char c)
{
    return IsXmlSpace(c) || c == '/' || c == '>';
}

// "<name" of the start tag `rest` begins with; empty when it begins with none.
std::string_view TagOpening(std::string_view rest)
{
    size_t nameEnd = 1;
    while (nameEnd < rest.size() && !EndsName(rest[nameEnd]))
        ++nameEnd;
    if (rest.empty() || rest[0] != '<' || nameEnd < 2 || nameEnd == rest.size()) return {};
    return rest.substr(0, nameEnd);
}

// The next start tag opened by `tag` in [from, end), or end.
const char *NextStartTag(const char *from, const char *end, std::string_view tag)
{
    for (const char *at = from;; at += tag.size()) {
        at = FindTag(at, end, tag);
        if (at == end || (size_t(end - at) > tag.size() && EndsName(at[tag.size()]))) return at;
    }
}

// Start tags opened by `tag` in [from, end), counted up to one more than a reply may hold.
// A tag quoted in a comment or CDATA section counts too.
qsizetype CountStartTags(const char *from, const char *end, std::string_view tag)
{
    qsizetype count = 0;
    for (const char *at = from; count <= MaxArrayItems; ++count) {
        at = NextStartTag(at, end, tag);
        if (at == end) break;
        at += tag.size();
    }
    return count;
}

// Whether the element's attributes say xsi:nil (by local name, as a lenient reader does).
bool IsNil(const char **attributes)
{
    for (const char **a = attributes; *a; a += 2) {
        if (LocalName(a[0]) != "nil") continue;
        const QString value = QString::fromUtf8(a[1]).trimmed();
        return value == QLatin1String("true") || value == QLatin1String("1");
    }
    return false;
}

// The reports of one candidate result, kept until it is known to be the result.
struct Reports {
    struct Report {
        bool unhandled;
        QString name;
        QString detail;
    };
    QList<Report> list;

    bool room() const { return list.size() < MaxReports; }
    void deliver(const ReplyEvents &events) const
    {
        for (const Report &r : list) {
            if (r.unhandled && events.OnUnhandledNode) events.OnUnhandledNode(r.name, r.detail);
            if (!r.unhandled && events.OnMemberDataNotReceived)
                events.OnMemberDataNotReceived(r.name, r.detail);
        }
    }
};

// The element's name is taken as a view or a constant: it is needed only for an error.
template <class Name> [[noreturn]] void BadValue(const Name &name, const QString &text, const char *type)
{
    throw ValueError(QStringLiteral("The value \"%1\" of <%2> is not a valid %3")
                         .arg(text.left(64), name, QLatin1String(type)));
}

[[noreturn]] void NoResult()
{
    throw ValueError(QStringLiteral("The reply holds no result"));
}

template <class Name> qint64 ToInt64(const Name &name, std::string_view text)
{
    // Plain digits straight from the bytes; anything else as .NET's reader takes it.
    qint64 v = 0;
    if (!text.empty() && text.front() != '+') {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
        if (ec == std::errc() && end == text.data() + text.size()) return v;
    }
    const QString t = FromUtf8(text);
    bool ok = false;
    v = t.trimmed().toLongLong(&ok, 10);
    if (!ok) BadValue(name, t, "Int64");
    return v;
}

// Every Double of the service is a date-time. A poll reads thousands in the plain decimal
// form ("45291.375"), which is taken straight from the bytes.
std::optional<double> PlainDecimal(std::string_view text)
{
    if (text.empty() || text.size() > 32) return std::nullopt;
    // Most have at most 16 digits: their digits as an integer up to 2^53 and the power of ten
    // of their fraction are both exact doubles, so one division rounds the decimal correctly.
    if (const bool negative = text.front() == '-'; text.size() - negative <= 19) {
        static constexpr double Tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
        const char *const first = text.data() + negative;
        const char *const end = text.data() + text.size();
        const char *point = nullptr;
        quint64 mantissa = 0;
        const char *p = first;
        for (; p < end; ++p) {
            if (const unsigned digit = unsigned(uchar(*p)) - '0'; digit <= 9)
                mantissa = mantissa * 10 + digit;
            else if (*p == '.' && !point)
                point = p;
            else
                break;
        }
        // Digits on both sides of a point, if there is one; "1." and ".5" go the long way.
        const bool plain = p == end && first < end && (!point || (point > first && point < end - 1));
        if (plain && mantissa <= (quint64(1) << 53)) {
            const double v = double(mantissa) / Tens[point ? end - point - 1 : 0];
            return negative ? -v : v;
        }
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || c == '.' || (c == '-' && i == 0))) return std::nullopt;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

template <class Name> double ToDateTime(const Name &name, std::string_view bytes)
{
    if (const std::optional<double> plain = PlainDecimal(bytes); plain && IsValidDateTime(*plain))
        return *plain;
    const QString text = FromUtf8(bytes);
    const QString t = text.trimmed();
    bool ok = false;
    double v = t.toDouble(&ok);
    if (t == QLatin1String("INF") || t == QLatin1String("-INF") || t == QLatin1String("NaN")) {
        v = std::nan("");
        ok = true;
    }
    if (!ok) BadValue(name, text, "Double");
    if (!IsValidDateTime(v))
        throw ValueError(
            QStringLiteral("The value \"%1\" of <%2> is not a date-time between the years 100 and 9999")
                .arg(text.left(64), name));
    return v;
}

template <class Name> bool ToBoolean(const Name &name, std::string_view bytes)
{
    if (bytes == "false" || bytes == "0") return false;
    if (bytes == "true" || bytes == "1") return true;
    const QString text = FromUtf8(bytes);
    const QString t = text.trimmed();
    if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
    if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
    BadValue(name, text, "Boolean");
}

template <class R> struct Member {
    std::string_view name;
    std::variant<QString R::*, qint64 R::*, double R::*, bool R::*> field;
};

template <class R> struct Record;

template <> struct Record<TUserInfo> {
    static constexpr QLatin1String Name{"TUserInfo"};
    static constexpr Member<TUserInfo> Members[] = {
        {"UniqID", &TUserInfo::UniqID}, {"Name", &TUserInfo::Name}, {"Email", &TUserInfo::Email},
        {"Contact", &TUserInfo::Contact}, {"Info", &TUserInfo::Info},
    };
};

template <> struct Record<TMailHeader> {
    static constexpr QLatin1String Name{"TMailHeader"};
    static constexpr Member<TMailHeader> Members[] = {
        {"ID", &TMailHeader::ID},
        {"RecvTime", &TMailHeader::RecvTime},
        {"From", &TMailHeader::From},
        {"Subject", &TMailHeader::Subject},
    };
};

template <> struct Record<TSchedule> {
    static constexpr QLatin1String Name{"TSchedule"};
    static constexpr Member<TSchedule> Members[] = {
        {"ID", &TSchedule::ID},           {"StartTime", &TSchedule::StartTime}, {"EndTime", &TSchedule::EndTime},
        {"Status", &TSchedule::Status},   {"Subject", &TSchedule::Subject},     {"Comment", &TSchedule::Comment},
    };
};

template <> struct Record<TMsgComment> {
    static constexpr QLatin1String Name{"TMsgComment"};
    static constexpr Member<TMsgComment> Members[] = {
        {"ID", &TMsgComment::ID},           {"AddTime", &TMsgComment::AddTime}, {"From", &TMsgComment::From},
        {"Subject", &TMsgComment::Subject}, {"Comment", &TMsgComment::Comment}, {"Request", &TMsgComment::Request},
    };
};

template <> struct Record<TSanction> {
    static constexpr QLatin1String Name{"TSanction"};
    static constexpr Member<TSanction> Members[] = {
        {"ID", &TSanction::ID},
        {"AddTime", &TSanction::AddTime},
        {"Title", &TSanction::Title},
        {"SubMode", &TSanction::SubMode},
    };
};

template <> struct Record<TSearchUser> {
    static constexpr QLatin1String Name{"TSearchUser"};
    static constexpr Member<TSearchUser> Members[] = {
        {"ID", &TSearchUser::ID},
        {"GroupName", &TSearchUser::GroupName},
        {"KanaName", &TSearchUser::KanaName},
        {"KanjiName", &TSearchUser::KanjiName},
        {"TelNo", &TSearchUser::TelNo},
        {"MailAddr", &TSearchUser::MailAddr},
        {"Destination", &TSearchUser::Destination},
        {"ComeBack", &TSearchUser::ComeBack},
    };
};

// What a result type is made of: an Int64, one record, or a list of records.
template <class T> struct Shape;
template <> struct Shape<qint64> {
    static constexpr bool Array = false;
    using R = void;
};
template <> struct Shape<TUserInfo> {
    static constexpr bool Array = false;
    using R = TUserInfo;
};
template <class Item> struct Shape<QList<std::optional<Item>>> {
    static constexpr bool Array = true;
    using R = Item;
};
// FindFault reads the fault alone and no result.
struct FaultOnly {};
template <> struct Shape<FaultOnly> {
    static constexpr bool Array = false;
    using R = void;
};

// How strongly a child of the response element claims to be the result: the operation's
// own "…Result" first, then "Result" or "Return", then any "…Result"; 4 is any other name,
// which counts only as the response's only child.
int ResultRank(QStringView name, const QString &operation)
{
    const QLatin1String result("Result");
    if (name.size() == operation.size() + result.size() && name.startsWith(operation, Qt::CaseInsensitive) &&
        name.endsWith(result, Qt::CaseInsensitive))
        return 1;
    if (name.compare(result, Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String("Return"), Qt::CaseInsensitive) == 0)
        return 2;
    if (name.endsWith(result, Qt::CaseInsensitive)) return 3;
    return 4;
}

// An error the reader found in a reply that expat reads fine; it ends the parse at once.
struct Stop {
    QString message;
};

// Lists in replies from this size up to MaxHalvedReply are read in two halves at once.
std::atomic<qint64> g_halvingFrom{DefaultHalvingFrom};
std::atomic<qint64> g_halvedReplies{0};
// Larger replies are read in one pass: the peak of their reading is the list itself, and the
// second half's copy of its bytes would come on top of it.
constexpr qint64 MaxHalvedReply = 1024 * 1024;
// The share of a list's bytes read on the calling thread: the second reader starts later (its
// thread wakes, reads the open tags and copies its part).
constexpr double FirstShare = 0.53;

// The thread that reads the second half of a long list while the calling thread reads the
// first. A poll reads each reply while the portal waits for the next request, so the other
// core is free. One half at a time: a reader that finds it busy reads alone.
class SecondReader {
public:
    // None when the process may use a single core.
    static SecondReader *get()
    {
        // Never destroyed: the thread may still wait on it while the process exits.
        static SecondReader *const reader = [] {
            auto *r = new SecondReader;
            if (r->m_cores >= 2) return r;
            delete r;
            return static_cast<SecondReader *>(nullptr);
        }();
        return reader;
    }

    // Runs `job`, which must not throw; the ticket to wait for it with, or 0 when a job is
    // under way.
    quint64 start(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        if (m_job || m_started != m_finished) return 0;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                return 0;
            }
        }
        m_job = std::move(job);
        awayFromHere();
        m_wake.notify_one();
        return ++m_started;
    }

    // Until the job of `ticket` has run: a job started after it is not waited for.
    void wait(quint64 ticket)
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_finished >= ticket; });
    }

private:
    SecondReader() { m_cores = sched_getaffinity(0, sizeof m_allowed, &m_allowed) == 0 ? CPU_COUNT(&m_allowed) : 0; }

    // The second half runs on another core than the first. A thread woken on an idle core
    // would be best, but the scheduler of a virtual machine counts its idle cores as taken
    // and queues the thread behind the one that woke it: the halves would run in turn.
    void awayFromHere()
    {
        const int here = sched_getcpu();
        if (here < 0 || here >= CPU_SETSIZE) return;
        cpu_set_t others = m_allowed;
        CPU_CLR(here, &others);
        if (CPU_COUNT(&others) > 0) pthread_setaffinity_np(m_thread.native_handle(), sizeof others, &others);
    }

    void run()
    {
        pthread_setname_np(pthread_self(), "second reader");
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return bool(m_job); });
            std::function<void()> job = std::exchange(m_job, nullptr);
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            ++m_finished;
            m_done.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::function<void()> m_job;
    quint64 m_started = 0;
    quint64 m_finished = 0;
    std::thread m_thread;
    cpu_set_t m_allowed{};
    int m_cores = 0;
};

template <class X> struct SlotOf {
    using type = std::optional<X>;
};
template <> struct SlotOf<void> {
    using type = char;
};

// The reading of one reply: expat's callbacks walk the envelope and build the result as the
// elements go by. Each open element has a role, decided from its parent's when it starts.
template <class T> class ReplyParser {
    using R = typename Shape<T>::R;
    static constexpr bool Array = Shape<T>::Array;
    static constexpr bool HasRecord = !std::is_void_v<R>;

public:
    ReplyParser(const QString &operation) : operation_(operation) {}

    ~ReplyParser() { joinSecond(); }

    // Parses `doc`; the text of expat's error when the document is not well-formed, nullopt
    // when it is. Throws EServiceError for what the reader itself refuses.
    std::optional<QString> parse(const QByteArray &doc)
    {
        return outcome(run(doc));
    }

    // Parses `doc` like parse(), reading the second half of a long list on the second reader
    // at the same time. False when the halves did not work out (an uneven cut, anything the
    // plain reading must judge, errors included): the document is then to be read again by
    // a new parser, in one pass.
    bool parseHalves(const QByteArray &doc, std::optional<QString> &error)
    {
        mayHalve_ = true;
        const XML_Status status = run(doc);
        if (!second_) {
            error = outcome(status);
            return true;
        }
        release();
        joinSecond();
        ReplyParser &second = *second_;
        if (!cutReached_ || stop_ || failure_ || half_.next != half_.count) return false;
        // The second half began inside the result, with the response's first child and no
        // result chosen before: whatever it ended with, the plain reading ends with too.
        if (!second.secondRead_ || second.half_.next != second.half_.count || second.children_ != 1 ||
            second.fault_ || second.best_.rank != cur_.rank || second.best_.error || !second.best_.value)
            return false;
        if (elements_ + second.elements_ - OpenDepth > MaxReplyElements) return false;
        Candidate whole;
        whole.rank = cur_.rank;
        whole.value = std::move(cur_.value);
        whole.reports = std::move(cur_.reports);
        for (const auto &report : std::as_const(second.best_.reports.list)) {
            if (!whole.reports.room()) break;
            whole.reports.list.append(report);
        }
        best_ = std::move(whole);
        error.reset();
        g_halvedReplies.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // After a parse that found no error: the result and its reports.
    T result(const ReplyEvents &events)
    {
        if (fault_) throw EServiceError(*fault_);
        if constexpr (!std::is_same_v<T, FaultOnly>) {
            if (best_.error) throw EServiceError(*best_.error);
            if (!best_.value) {
                if constexpr (Array)
                    return T{};
                else
                    NoResult();
            }
            best_.reports.deliver(events);
            return std::move(*best_.value);
        } else {
            return {};
        }
    }

    const std::optional<QString> &fault() const { return fault_; }

private:
    using Slot = typename SlotOf<R>::type;
    // Places of the list's items that this parser fills, in order.
    struct Half {
        Slot *places = nullptr;
        qsizetype count = 0;
        qsizetype next = 0;
    };
    // The depth of a list's items in the envelope: Envelope, Body, the response, the result.
    static constexpr int OpenDepth = 4;

    void create()
    {
        owner_.reset(XML_ParserCreate_MM("UTF-8", &LentBuffer::Suite, &NamespaceSeparator));
        p_ = owner_.get();
        if (!p_) throw std::bad_alloc();
        XML_SetUserData(p_, this);
        XML_SetElementHandler(p_, &ReplyParser::OnStart, &ReplyParser::OnEnd);
        XML_SetCharacterDataHandler(p_, &ReplyParser::OnText);
        // No document types, hence no entity declarations to expand.
        XML_SetStartDoctypeDeclHandler(p_, &ReplyParser::OnDoctype);
        XML_SetParamEntityParsing(p_, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    XML_Status run(const QByteArray &doc)
    {
        doc_ = viewFrom_ = doc.constData();
        docSize_ = viewSize_ = doc.size();
        create();
        // The limit on replies keeps the size within an int.
        const int size = int(doc.size());
        if (size == 0) return XML_Parse(p_, doc.constData(), 0, XML_TRUE);
        void *buffer = LentBuffer::Get(p_, doc.constData(), size);
        if (!buffer) throw std::bad_alloc();
        if (buffer != doc.constData()) std::memcpy(buffer, doc.constData(), size_t(size));
        return XML_ParseBuffer(p_, size, XML_TRUE);
    }

    // The parser is freed here: the lent buffer is lent to one parser of a thread at a time.
    std::optional<QString> outcome(XML_Status status)
    {
        const auto free = qScopeGuard([this] { release(); });
        if (status == XML_STATUS_OK) return std::nullopt;
        if (failure_) std::rethrow_exception(failure_);
        if (stop_) throw EServiceError(stop_->message);
        return ExpatError(p_);
    }
    void release()
    {
        owner_.reset();
        p_ = nullptr;
    }

    // Where the parser stands in the whole document.
    XML_Index index() const { return XML_GetCurrentByteIndex(p_) + base_; }

    // At the first item of a long list: the items from about the middle of its bytes on go to
    // the second reader, which reads the open tags and then the document from there. Both
    // write into places made for the items counted beforehand; the calling thread stops where
    // its half ends. Only an even cut counts (parseHalves).
    void cut()
    {
        if constexpr (Array) {
            const XML_Index at = XML_GetCurrentByteIndex(p_);
            if (at < 0 || at >= docSize_ || docSize_ < g_halvingFrom.load(std::memory_order_relaxed) ||
                docSize_ > MaxHalvedReply || depth_ != OpenDepth + 1 || children_ != 1 || best_.rank != 5)
                return;
            SecondReader *const reader = SecondReader::get();
            if (!reader) return;
            const char *const end = doc_ + docSize_;
            const std::string_view tag = TagOpening(std::string_view(doc_ + at, size_t(docSize_ - at)));
            if (tag.empty()) return;
            const char *const from = NextStartTag(doc_ + at + XML_Index(double(docSize_ - at) * FirstShare), end, tag);
            if (from == end) return;
            XML_Index stop = from - doc_;
            while (stop > at && IsXmlSpace(doc_[stop - 1]))
                --stop;
            const qsizetype first = CountStartTags(doc_ + at, from, tag);
            const qsizetype second = CountStartTags(from, end, tag);
            if (stop <= at || first < 1 || second < 1 || first + second > MaxArrayItems) return;

            std::string open;
            for (int d = 1; d <= OpenDepth; ++d)
                open.append(doc_ + openTags_[d].first, size_t(openTags_[d].second));
            auto other = std::make_unique<ReplyParser>(operation_);
            T &items = *cur_.value;
            items.resize(first + second);
            Slot *const places = items.data();
            other->doc_ = doc_;
            other->docSize_ = docSize_;
            other->abandon_ptr_ = &abandon_;
            other->half_ = Half{places + first, second};
            other->halved_ = true;
            ReplyParser *const raw = other.get();
            ticket_ = reader->start([raw, open = std::move(open), resume = from - doc_] { raw->readSecond(open, resume); });
            if (!ticket_) {
                items.clear();
                return;
            }
            second_ = std::move(other);
            reader_ = reader;
            half_ = Half{places, first};
            halved_ = true;
            cutAt_ = stop;
        }
    }

    // The second half: the open tags, then the document from `resume` on. Never throws;
    // secondRead_ tells whether all of it was read.
    void readSecond(const std::string &open, XML_Index resume)
    {
        try {
            create();
            base_ = resume - XML_Index(open.size());
            XML_Status status = XML_Parse(p_, open.data(), int(open.size()), XML_FALSE);
            if (status == XML_STATUS_OK && !abandon_ptr_->load(std::memory_order_relaxed)) {
                // The rest in one final piece: expat then counts no lines and columns over it.
                const int size = int(docSize_ - resume);
                char *const buffer = static_cast<char *>(XML_GetBuffer(p_, size));
                if (!buffer) throw std::bad_alloc();
                std::memcpy(buffer, doc_ + resume, size_t(size));
                // Text in it stays where it is until the parse ends, like the first half's.
                viewFrom_ = buffer;
                viewSize_ = size;
                status = XML_ParseBuffer(p_, size, XML_TRUE);
            }
            secondRead_ = status == XML_STATUS_OK && !stopped();
        } catch (...) {
            secondRead_ = false;
        }
        release();
    }

    void joinSecond()
    {
        if (!reader_) return;
        abandon_ = abandon_ || !cutReached_;
        reader_->wait(ticket_);
        reader_ = nullptr;
    }

    enum class Role : quint8 {
        Document,
        Ignore,
        Envelope,
        Body,
        Fault,
        FaultString,
        FaultCode,
        Reason,
        ReasonText,
        Response,
        IntResult,   // the text of an Int64 result
        Result,      // a record or an array
        Closed,      // a result already decided (nil, or a value error): its content is not read
        Item,
        Member,
        Capture,     // an unmatched member kept as received
    };

    struct Candidate {
        int rank = 5;
        std::optional<T> value;
        std::optional<QString> error;
        Reports reports;
    };

    static QString ExpatError(XML_Parser p)
    {
        const XML_Error code = XML_GetErrorCode(p);
        QString text;
        switch (code) {
        case XML_ERROR_NO_ELEMENTS:
        case XML_ERROR_UNCLOSED_TOKEN:
        case XML_ERROR_PARTIAL_CHAR:
        case XML_ERROR_UNCLOSED_CDATA_SECTION:
            text = QStringLiteral("Premature end of document.");
            break;
        case XML_ERROR_TAG_MISMATCH:
            text = QStringLiteral("Opening and ending tag mismatch.");
            break;
        default:
            // expat's own words as a sentence: "junk after document element" → "Junk after document element."
            text = QString::fromUtf8(XML_ErrorString(code));
            if (!text.isEmpty()) text[0] = text[0].toUpper();
            if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
        }
        return QStringLiteral("%1 (line %2, column %3)")
            .arg(text)
            .arg(XML_GetCurrentLineNumber(p))
            .arg(XML_GetCurrentColumnNumber(p));
    }

    // No exception may pass through expat's C frames: it is kept and raised after the parse.
    template <class F> void guarded(F f)
    {
        // expat may still call the end handler of an empty element after a stop.
        if (stopped()) return;
        try {
            f();
        } catch (const Stop &s) {
            stop_ = s;
            XML_StopParser(p_, XML_FALSE);
        } catch (...) {
            failure_ = std::current_exception();
            XML_StopParser(p_, XML_FALSE);
        }
    }

    static void XMLCALL OnStart(void *self, const XML_Char *name, const XML_Char **attributes)
    {
        auto *me = static_cast<ReplyParser *>(self);
        me->guarded([&] { me->start(name, attributes); });
    }
    static void XMLCALL OnEnd(void *self, const XML_Char *)
    {
        auto *me = static_cast<ReplyParser *>(self);
        me->guarded([&] { me->end(); });
    }
    static void XMLCALL OnText(void *self, const XML_Char *s, int len)
    {
        auto *me = static_cast<ReplyParser *>(self);
        switch (me->roles_[me->depth_]) {
        case Role::IntResult:
        case Role::Member:
        case Role::FaultString:
        case Role::FaultCode:
        case Role::ReasonText:
            me->guarded([&] { me->addText(s, size_t(len)); });
            break;
        default:
            break;
        }
    }
    static void XMLCALL OnDoctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int)
    {
        auto *me = static_cast<ReplyParser *>(self);
        if (me->stopped()) return;
        me->stop_ = Stop{QStringLiteral("The reply carries a document type declaration, which is not accepted "
                                        "(line %1)")
                             .arg(XML_GetCurrentLineNumber(me->p_))};
        XML_StopParser(me->p_, XML_FALSE);
    }

    // An element's text mostly comes in one piece: it is read where expat holds it, and copied
    // only when a second piece comes.
    void addText(const char *s, size_t len)
    {
        // A resolved reference or line end comes from a scratch buffer that the next one reuses;
        // what lies in the document stays there until the parse ends.
        const auto at = uintptr_t(s) - uintptr_t(viewFrom_);
        if (text_.empty() && textView_.empty() && at < size_t(viewSize_) && len <= size_t(viewSize_) - at) {
            textView_ = std::string_view(s, len);
            return;
        }
        keepText();
        text_.append(s, len);
    }
    void keepText()
    {
        if (textView_.empty()) return;
        text_.assign(textView_);
        textView_ = {};
    }
    std::string_view text() const { return textView_.empty() ? std::string_view(text_) : textView_; }

    qulonglong line() const { return XML_GetCurrentLineNumber(p_); }
    bool stopped() const { return stop_ || failure_ || cutReached_; }

    void start(const char *name, const char **attributes)
    {
        if (depth_ >= MaxDepth) throw Stop{QStringLiteral("The reply is nested too deeply (line %1)").arg(line())};
        if (++elements_ > MaxReplyElements)
            throw Stop{QStringLiteral("The reply holds more than %1 elements").arg(MaxReplyElements)};
        const Role parent = roles_[depth_];
        Role &role = roles_[++depth_];
        role = Role::Ignore;
        switch (parent) {
        case Role::Document: {
            const std::string_view local = LocalName(name);
            if (local != "Envelope")
                throw Stop{QStringLiteral("The reply is not a SOAP envelope but <%1>").arg(FromUtf8(local))};
            role = Role::Envelope;
            break;
        }
        case Role::Envelope:
            if (!bodySeen_ && LocalName(name) == "Body") {
                bodySeen_ = true;
                role = Role::Body;
            }
            break;
        case Role::Body:
            if (!contentSeen_) {
                contentSeen_ = true;
                role = body(LocalName(name));
            }
            break;
        case Role::Fault: {
            const std::string_view local = LocalName(name);
            if (local == "faultstring" && !faultString_)
                role = Role::FaultString;
            else if (local == "faultcode" && !faultCode_)
                role = Role::FaultCode;
            else if (local == "Reason" && !reasonText_) // SOAP 1.2
                role = Role::Reason;
            break;
        }
        case Role::Reason:
            if (!reasonText_ && LocalName(name) == "Text") role = Role::ReasonText;
            break;
        case Role::Response:
            if constexpr (!std::is_same_v<T, FaultOnly>) role = candidate(LocalName(name), attributes);
            break;
        case Role::Result:
            if constexpr (Array)
                role = item(attributes);
            else if constexpr (HasRecord)
                role = member(LocalName(name), attributes);
            break;
        case Role::Item:
            if constexpr (HasRecord) role = member(LocalName(name), attributes);
            break;
        default:
            break; // inside what is not read
        }
        switch (role) {
        case Role::IntResult:
        case Role::Member:
        case Role::FaultString:
        case Role::FaultCode:
        case Role::ReasonText:
            text_.clear();
            textView_ = {};
            break;
        case Role::Envelope:
        case Role::Body:
        case Role::Response:
        case Role::Result:
            if (mayHalve_ && depth_ <= OpenDepth)
                openTags_[depth_] = {XML_GetCurrentByteIndex(p_), XML_GetCurrentByteCount(p_)};
            break;
        default:
            break;
        }
    }

    void end()
    {
        const Role role = roles_[depth_];
        switch (role) {
        case Role::Envelope:
            if (!bodySeen_) throw Stop{QStringLiteral("The SOAP reply has no body")};
            break;
        case Role::Body:
            if (!contentSeen_) throw Stop{QStringLiteral("The SOAP reply's body is empty")};
            break;
        case Role::FaultString:
            faultString_ = FromUtf8(text());
            break;
        case Role::FaultCode:
            faultCode_ = FromUtf8(text());
            break;
        case Role::ReasonText:
            reasonText_ = FromUtf8(text());
            break;
        case Role::Fault:
            fault_ = faultString_ ? *faultString_
                     : reasonText_ ? *reasonText_
                     : faultCode_  ? QStringLiteral("SOAP fault %1").arg(faultCode_->trimmed())
                                   : QStringLiteral("SOAP fault");
            break;
        case Role::Response:
            if constexpr (!std::is_same_v<T, FaultOnly>)
                if (children_ > 1 && best_.rank == 4) best_ = Candidate{};
            break;
        case Role::IntResult:
            if constexpr (std::is_same_v<T, qint64>) {
                try {
                    if (resultNil_) NoResult();
                    cur_.value = ToInt64(resultName_, text());
                } catch (const ValueError &e) {
                    cur_.error = e.message();
                }
                best_ = std::move(cur_);
            }
            break;
        case Role::Result:
        case Role::Closed:
            if constexpr (HasRecord) {
                if (role == Role::Result && !Array) finishRecord();
                if constexpr (!Array)
                    if (role == Role::Result) cur_.value = std::move(record_);
            }
            if constexpr (!std::is_same_v<T, FaultOnly>) best_ = std::move(cur_);
            break;
        case Role::Item:
            if constexpr (Array) {
                finishRecord();
                if (cutAt_ >= 0 && depth_ == OpenDepth + 1 && index() + XML_GetCurrentByteCount(p_) == cutAt_) {
                    cutReached_ = true;
                    XML_StopParser(p_, XML_FALSE);
                }
            }
            break;
        case Role::Member:
            if constexpr (HasRecord) valueGuard([&] { setMember(); });
            break;
        case Role::Capture:
            if constexpr (HasRecord) {
                const XML_Index to = index() + XML_GetCurrentByteCount(p_);
                cur_.reports.list.append({true, Record<R>::Name, Excerpt(doc_ + captureFrom_, to - captureFrom_)});
            }
            break;
        default:
            break;
        }
        --depth_;
    }

    // The body's first element: a fault, or the response to this very operation.
    Role body(std::string_view local)
    {
        if (local == "Fault") return Role::Fault;
        if constexpr (!std::is_same_v<T, FaultOnly>) {
            const QString name = FromUtf8(local);
            const QString expected = operation_ + QLatin1String("Response");
            if (name.compare(expected, Qt::CaseInsensitive) != 0)
                throw Stop{QStringLiteral("The reply answers another call: <%1> where <%2> was expected")
                               .arg(name.left(64), expected)};
        }
        return Role::Response;
    }

    // A child of the response: read when it beats the best candidate so far, so the reply is
    // read once and at most two results are held.
    Role candidate(std::string_view local, const char **attributes)
    {
        ++children_;
        const int rank = ResultRank(FromUtf8(local), operation_);
        if (rank >= best_.rank || (rank == 4 && children_ > 1)) return Role::Ignore;
        cur_ = Candidate{};
        cur_.rank = rank;
        const bool nil = IsNil(attributes);
        if constexpr (std::is_same_v<T, qint64>) {
            resultName_ = FromUtf8(local);
            resultNil_ = nil;
            return Role::IntResult;
        } else if constexpr (Array) {
            // The service sends an empty array as no element or a nil one.
            cur_.value = T{};
            itemsFrom_ = index() + XML_GetCurrentByteCount(p_);
            return nil ? Role::Closed : Role::Result;
        } else {
            if (nil) {
                cur_.error = QStringLiteral("The reply holds no result");
                return Role::Closed;
            }
            record_ = R{};
            startRecord(&record_);
            return Role::Result;
        }
    }

    // Items are the element children of the array whatever their names.
    Role item(const char **attributes)
    {
        if (mayHalve_ && !halved_ && cur_.value->isEmpty()) cut();
        if (halved_) {
            // More items than counted: the cut is uneven, and the plain reading takes over.
            if (half_.next == half_.count) throw Stop{};
            Slot &slot = half_.places[half_.next++];
            if (IsNil(attributes)) return Role::Ignore;
            if constexpr (HasRecord) startRecord(&slot.emplace());
            return Role::Item;
        }
        if (cur_.value->size() >= MaxArrayItems)
            throw Stop{QStringLiteral("The reply holds more than %1 items").arg(MaxArrayItems)};
        if (cur_.value->size() == cur_.value->capacity()) reserveItems();
        if (IsNil(attributes)) {
            cur_.value->append(std::nullopt);
            return Role::Ignore;
        }
        // Built where it stays: no record is moved or emptied per item.
        if constexpr (HasRecord) startRecord(&cur_.value->emplaceBack(std::in_place).value());
        return Role::Item;
    }

    // Room for the items still to come: a list grown by doubling would hold up to three times
    // its size while it moves. At the first item its start tags in the rest of the reply are
    // counted, which is exact for a list of one kind; when that falls short (items of other
    // names) the room is judged by the bytes the items so far took.
    void reserveItems()
    {
        T &items = *cur_.value;
        const qsizetype have = items.size();
        const XML_Index at = index();
        qsizetype want = have + 16;
        if (have == 0 && at >= 0 && at < docSize_) {
            const std::string_view rest(doc_ + at, size_t(docSize_ - at));
            const std::string_view tag = TagOpening(rest);
            want = std::max<qsizetype>(tag.empty() ? 0 : CountStartTags(rest.data(), rest.data() + rest.size(), tag), 1);
        } else if (have > 0 && at > itemsFrom_) {
            const double perItem = double(at - itemsFrom_) / double(have);
            want = have + qsizetype(double(docSize_ - at) / perItem * 1.02) + 16;
        }
        items.reserve(std::min<qsizetype>(want, MaxArrayItems));
    }

    template <class Where> void startRecord(Where *where)
    {
        if constexpr (HasRecord) {
            rec_ = where;
            std::fill(std::begin(seen_), std::end(seen_), false);
            next_ = 0;
        }
    }

    void finishRecord()
    {
        if constexpr (HasRecord) {
            constexpr size_t count = std::size(Record<R>::Members);
            for (size_t i = 0; i < count && cur_.reports.room(); ++i)
                if (!seen_[i])
                    cur_.reports.list.append(
                        {false, Record<R>::Name, QLatin1String(Record<R>::Members[i].name.data(),
                                                               qsizetype(Record<R>::Members[i].name.size()))});
        }
    }

    Role member(std::string_view local, const char **attributes)
    {
        if constexpr (HasRecord) {
            constexpr size_t count = std::size(Record<R>::Members);
            // Members mostly come in their declared order: the one after the last is tried first.
            size_t i = next_;
            if (i >= count || Record<R>::Members[i].name != local) {
                i = 0;
                while (i < count && Record<R>::Members[i].name != local)
                    ++i;
            }
            // A repeated member counts as unmatched: the first one holds the value.
            if (i == count || seen_[i]) {
                if (!cur_.reports.room()) return Role::Ignore;
                captureFrom_ = index();
                return Role::Capture;
            }
            seen_[i] = true;
            member_ = i;
            next_ = i + 1;
            memberNil_ = IsNil(attributes);
            return Role::Member;
        }
        return Role::Ignore;
    }

    void setMember()
    {
        if constexpr (HasRecord) {
            const Member<R> &m = Record<R>::Members[member_];
            const QLatin1String name(m.name.data(), qsizetype(m.name.size()));
            const bool nil = memberNil_;
            const std::string_view text = this->text();
            std::visit(
                [&](auto field) {
                    using V = std::remove_reference_t<decltype(rec_->*field)>;
                    if constexpr (std::is_same_v<V, QString>)
                        rec_->*field = nil ? QString() : KeptText(text);
                    else if constexpr (std::is_same_v<V, qint64>)
                        rec_->*field = nil ? 0 : ToInt64(name, text);
                    else if constexpr (std::is_same_v<V, double>)
                        rec_->*field = nil ? 0 : ToDateTime(name, text);
                    else
                        rec_->*field = nil ? false : ToBoolean(name, text);
                },
                m.field);
        }
    }

    // A value of the wrong kind decides the candidate: the rest of it is not read.
    template <class F> void valueGuard(F f)
    {
        try {
            f();
        } catch (const ValueError &e) {
            cur_.error = e.message();
            int d = depth_;
            while (d > 0 && roles_[d] != Role::Result)
                roles_[d--] = Role::Ignore;
            roles_[d] = Role::Closed;
        }
    }

    // An element's XML as received, its first MaxNodeXmlChars characters and "…" when cut.
    static QString Excerpt(const char *from, qint64 bytes)
    {
        // No character takes more than three bytes per UTF-16 unit.
        const qint64 look = std::min<qint64>(bytes, 3 * MaxNodeXmlChars + 4);
        QString text = QString::fromUtf8(from, qsizetype(look));
        if (text.size() <= MaxNodeXmlChars && look == bytes) return text;
        text.truncate(MaxNodeXmlChars);
        if (text.back().isHighSurrogate()) text.chop(1);
        return text + QChar(0x2026);
    }

    const QString &operation_;
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> owner_{nullptr, &XML_ParserFree};
    XML_Parser p_ = nullptr;
    XML_Index base_ = 0; // the document's index of the parser's first byte
    // Where text stays until the parse ends: the document, or the second half's own copy.
    const char *viewFrom_ = nullptr;
    qsizetype viewSize_ = 0;
    const char *doc_ = nullptr;
    qsizetype docSize_ = 0;
    std::exception_ptr failure_;
    std::optional<Stop> stop_;

    int depth_ = 0;
    qint64 elements_ = 0;
    std::array<Role, MaxDepth + 1> roles_{Role::Document};
    std::string text_;
    std::string_view textView_;
    bool bodySeen_ = false;
    bool contentSeen_ = false;

    std::optional<QString> faultString_, faultCode_, reasonText_, fault_;

    int children_ = 0;
    Candidate best_, cur_;
    QString resultName_;
    bool resultNil_ = false;
    struct NoRecord {};
    std::conditional_t<HasRecord, R, NoRecord> record_{}; // a single record's result
    std::conditional_t<HasRecord, R, NoRecord> *rec_ = nullptr; // the record being read
    bool seen_[16] = {};
    size_t member_ = 0;
    size_t next_ = 0;
    bool memberNil_ = false;
    XML_Index captureFrom_ = 0;
    XML_Index itemsFrom_ = 0;

    // Reading a long list in two halves.
    bool mayHalve_ = false;
    std::array<std::pair<XML_Index, int>, OpenDepth + 1> openTags_{};
    bool halved_ = false;
    Half half_;
    XML_Index cutAt_ = -1;     // where the first half's last item ends
    bool cutReached_ = false;
    std::unique_ptr<ReplyParser> second_;
    SecondReader *reader_ = nullptr; // while the second half is being read
    quint64 ticket_ = 0;
    std::atomic<bool> abandon_{false};
    const std::atomic<bool> *abandon_ptr_ = nullptr; // the first half's, for the second
    bool secondRead_ = false;
};

// The reply read by a parser: as it came when expat takes it, else in its clean form. `then`
// gets the parser that read the whole document.
template <class T, class Then>
auto Read(const QByteArray &reply, const QString &operation, Then then)
{
    if (reply.size() > MaxReplyBytes)
        throw EServiceError(QStringLiteral("The reply is larger than %1 MiB").arg(MaxReplyBytes / (1024 * 1024)));
    QStringDecoder decoder = DecoderFor(reply);
    const bool utf8 = QLatin1String(decoder.name()).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
    if (utf8) {
        // Only what the cleaning changes can make the parser read on.
        const auto readClean = [&](const QString &error) {
            const QByteArray clean = CleanDocument(reply, decoder);
            if (clean == reply) throw EServiceError(error);
            ReplyParser<T> again(operation);
            if (const std::optional<QString> e = again.parse(clean)) throw EServiceError(*e);
            return then(again);
        };
        if constexpr (Shape<T>::Array) {
            ReplyParser<T> halves(operation);
            std::optional<QString> error;
            if (halves.parseHalves(reply, error)) return error ? readClean(*error) : then(halves);
        }
        ReplyParser<T> parser(operation);
        if (const std::optional<QString> error = parser.parse(reply)) return readClean(*error);
        return then(parser);
    }
    ReplyParser<T> parser(operation);
    if (const std::optional<QString> e = parser.parse(CleanDocument(reply, decoder))) throw EServiceError(*e);
    return then(parser);
}

} // namespace

template <typename T>
T ReadReply(const QByteArray &reply, const QString &operation, const ReplyEvents &events)
{
    return Read<T>(reply, operation, [&](ReplyParser<T> &parser) { return parser.result(events); });
}

template qint64 ReadReply<qint64>(const QByteArray &, const QString &, const ReplyEvents &);
template TUserInfo ReadReply<TUserInfo>(const QByteArray &, const QString &, const ReplyEvents &);
template ArrayOfTMailHeader ReadReply<ArrayOfTMailHeader>(const QByteArray &, const QString &,
                                                          const ReplyEvents &);
template ArrayOfTSchedule ReadReply<ArrayOfTSchedule>(const QByteArray &, const QString &,
                                                      const ReplyEvents &);
template ArrayOfTMsgComment ReadReply<ArrayOfTMsgComment>(const QByteArray &, const QString &,
                                                          const ReplyEvents &);
template ArrayOfTSanction ReadReply<ArrayOfTSanction>(const QByteArray &, const QString &,
                                                      const ReplyEvents &);
template ArrayOfTUser ReadReply<ArrayOfTUser>(const QByteArray &, const QString &, const ReplyEvents &);

void SetHalvingFrom(qint64 bytes)
{
    g_halvingFrom.store(bytes, std::memory_order_relaxed);
}

qint64 HalvedReplies()
{
    return g_halvedReplies.load(std::memory_order_relaxed);
}

std::optional<QString> FindFault(const QByteArray &reply)
{
    // A fault's text is only told for a reply that reads as a whole.
    try {
        return Read<FaultOnly>(reply, QString(),
                               [](ReplyParser<FaultOnly> &parser) { return parser.fault(); });
    } catch (const EServiceError &) {
    }
    return std::nullopt;
}

} // namespace soap
