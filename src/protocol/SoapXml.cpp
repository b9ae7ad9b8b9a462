#include "protocol/SoapXml.h"

#include "protocol/DateTimes.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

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
// One pass of QXmlStreamReader over the reply, filtered in chunks of UTF-8 (other
// encodings are converted first), so that reading costs about the reply's size once more
// plus the records it yields.

namespace {

// Deep enough for any reply of the service; a limit keeps hostile nesting off the stack.
constexpr int MaxDepth = 64;
constexpr qsizetype ChunkBytes = 64 * 1024;
// Longest character reference still looked at ("&#x" + 12 digits + ";"); longer ones are
// left to the reader.
constexpr int MaxRefDigits = 12;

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

// Removes what XML 1.0 cannot carry before the reader sees it, so that one control
// character in one mail does not fail a whole poll: references to forbidden characters
// ("&#x1;", "&#xFFFE;", "&#xD800;") and raw control characters. Inside CDATA sections,
// comments and processing instructions "&#" is no reference and stays. Works on valid UTF-8:
// everything it looks for is ASCII except U+FFFE and U+FFFF (EF BF BE, EF BF BF). Bytes
// arrive in chunks; a construct cut by a chunk's end is held back (a few bytes) for the next.
class XmlCharFilter {
public:
    QByteArray filter(QByteArrayView chunk, bool last)
    {
        QByteArray joined;
        if (!held_.isEmpty()) {
            joined = held_;
            joined.append(chunk);
            held_.clear();
            chunk = joined;
        }
        QByteArray out;
        out.reserve(chunk.size());
        const char *s = chunk.data();
        const qsizetype n = chunk.size();
        qsizetype i = 0;
        qsizetype run = 0; // start of the bytes not yet copied
        const auto copyTo = [&](qsizetype to) {
            if (to > run) out.append(s + run, to - run);
        };
        const auto hold = [&](qsizetype from) {
            copyTo(from);
            held_ = QByteArray(s + from, n - from);
            run = i = n;
        };
        // Whether s[i..] starts with `text`: 1 yes, 0 no, -1 cannot tell before more bytes come.
        const auto startsWith = [&](std::string_view text) {
            for (qsizetype k = 0; k < qsizetype(text.size()); ++k) {
                if (i + k >= n) return last ? 0 : -1;
                if (s[i + k] != text[k]) return 0;
            }
            return 1;
        };
        while (i < n) {
            if (state_ == State::Markup) {
                while (i < n && !MarkupStop[uchar(s[i])])
                    ++i;
                if (i == n) break;
            }
            const uchar c = uchar(s[i]);
            if (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) {
                copyTo(i);
                run = ++i;
                continue;
            }
            if (c == 0xEF) {
                if (i + 2 >= n && !last) {
                    hold(i);
                    continue;
                }
                if (i + 2 < n && uchar(s[i + 1]) == 0xBF && (uchar(s[i + 2]) | 1) == 0xBF) {
                    copyTo(i);
                    run = i += 3;
                    continue;
                }
            }
            switch (state_) {
            case State::Markup:
                if (c == '&') {
                    reference(s, n, i, run, copyTo, hold, last);
                    continue;
                }
                if (c == '<') {
                    const int cdata = startsWith("<![CDATA[");
                    const int comment = startsWith("<!--");
                    const int pi = startsWith("<?");
                    if (cdata < 0 || comment < 0 || pi < 0) {
                        hold(i);
                        continue;
                    }
                    if (cdata > 0) {
                        state_ = State::CData;
                        i += 9;
                    } else if (comment > 0) {
                        state_ = State::Comment;
                        i += 4;
                    } else if (pi > 0) {
                        state_ = State::Pi;
                        i += 2;
                    } else {
                        ++i;
                    }
                    continue;
                }
                break;
            case State::CData:
            case State::Comment:
            case State::Pi: {
                const std::string_view end = state_ == State::CData     ? std::string_view("]]>")
                                             : state_ == State::Comment ? std::string_view("-->")
                                                                        : std::string_view("?>");
                if (c == uchar(end[0])) {
                    const int found = startsWith(end);
                    if (found < 0) {
                        hold(i);
                        continue;
                    }
                    if (found > 0) {
                        state_ = State::Markup;
                        i += qsizetype(end.size());
                        continue;
                    }
                }
                break;
            }
            }
            ++i;
        }
        copyTo(n);
        return out;
    }

private:
    enum class State { Markup, CData, Comment, Pi };

    // The bytes that need a look outside CDATA, comments and processing instructions.
    static constexpr auto MarkupStop = [] {
        std::array<bool, 256> stop{};
        for (int c = 0; c < 0x20; ++c)
            stop[c] = c != 0x9 && c != 0xA && c != 0xD;
        stop['&'] = stop['<'] = stop[0xEF] = true;
        return stop;
    }();

    template <class CopyTo, class Hold>
    void reference(const char *s, qsizetype n, qsizetype &i, qsizetype &run, CopyTo copyTo, Hold hold,
                   bool last)
    {
        qsizetype j = i + 1;
        if (j < n && s[j] != '#') {
            ++i;
            return;
        }
        if (j < n) ++j;
        const bool hex = j < n && s[j] == 'x';
        if (hex) ++j;
        quint64 value = 0;
        int digits = 0;
        for (int d; j < n && digits <= MaxRefDigits && (d = DigitValue(s[j], hex)) >= 0; ++j) {
            value = value * (hex ? 16 : 10) + quint64(d);
            ++digits;
        }
        if (j >= n) {
            if (last)
                ++i;
            else
                hold(i);
            return;
        }
        if (digits == 0 || digits > MaxRefDigits || s[j] != ';') {
            ++i; // not a character reference this filter judges; the reader will
            return;
        }
        if (!IsXmlChar(char32_t(value))) {
            copyTo(i);
            run = j + 1;
        }
        i = j + 1;
    }

    State state_ = State::Markup;
    QByteArray held_;
};

// Checks the UTF-8 from `from` on, sequence by sequence, up to the first sequence that starts
// at or after `stop`, and returns where that one starts; -1 for bytes a decoder would have to
// replace: a bad or cut sequence, an overlong form, a surrogate, a code point beyond U+10FFFF.
qsizetype ValidUtf8Until(QByteArrayView bytes, qsizetype from, qsizetype stop)
{
    const auto *s = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = from;
    while (i < stop) {
        const uchar c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int more;
        uchar lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return -1;
        }
        if (n - i <= more) return -1;
        if (s[i + 1] < lo || s[i + 1] > hi) return -1;
        for (int k = 2; k <= more; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return -1;
        i += more + 1;
    }
    return i;
}

// UTF-16 units of valid UTF-8 bytes: one per sequence, two for a four-byte one.
qint64 Utf16Units(const char *s, qsizetype n)
{
    qint64 units = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const uchar c = uchar(s[i]);
        units += (c & 0xC0) != 0x80;
        units += c >= 0xF0;
    }
    return units;
}

QStringDecoder DecoderFor(const QByteArray &bytes)
{
    // A byte-order mark or UTF-16 without one decides first, then the declaration, else UTF-8.
    if (const auto guessed = QStringConverter::encodingForData(bytes, u'<')) {
        if (*guessed != QStringConverter::Utf8) return QStringDecoder(*guessed);
    }
    static const QRegularExpression declaration(
        QStringLiteral(R"(^(?:\xEF\xBB\xBF)?<\?xml[^>]*?encoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    const QRegularExpressionMatch m = declaration.match(QString::fromLatin1(bytes.left(256)));
    if (m.hasMatch()) {
        const QByteArray name = m.captured(1).toLatin1();
        QStringDecoder decoder(name.constData());
        if (!decoder.isValid())
            throw EServiceError(QStringLiteral("The reply uses an unknown character encoding: %1")
                                    .arg(QString::fromLatin1(name)));
        return decoder;
    }
    return QStringDecoder(QStringConverter::Utf8);
}

bool IsNil(const QXmlStreamAttributes &attributes)
{
    for (const QXmlStreamAttribute &a : attributes) {
        if (a.name() == QLatin1String("nil")) {
            const QStringView v = a.value().trimmed();
            return v == QLatin1String("true") || v == QLatin1String("1");
        }
    }
    return false;
}

// The reply as a stream of tokens, with the limits applied and the raw text of the
// current stretch kept so that an unmatched element can be reported as received.
class ReplyStream {
public:
    explicit ReplyStream(const QByteArray &bytes) : bytes_(bytes)
    {
        if (bytes.size() > MaxReplyBytes)
            throw EServiceError(
                QStringLiteral("The reply is larger than %1 MiB").arg(MaxReplyBytes / (1024 * 1024)));
        decoder_ = DecoderFor(bytes);
        // Valid UTF-8 goes to the reader as it is; anything else is decoded and encoded again.
        direct_ = QLatin1String(decoder_.name()).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0;
        if (direct_ && bytes.startsWith("\xEF\xBB\xBF")) pos_ = 3;
        // Text is handed over as UTF-8 whatever the declaration says.
        r_.addData(QString());
        feed();
    }

    // The next start tag, end tag, text or the document's end; throws on anything unreadable.
    QXmlStreamReader::TokenType next()
    {
        for (;;) {
            const QXmlStreamReader::TokenType t = r_.readNext();
            if (r_.hasError()) {
                if (r_.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
                    if (feed()) continue;
                    if (rootDone_) return QXmlStreamReader::EndDocument;
                }
                throw EServiceError(QStringLiteral("%1 (line %2, column %3)")
                                        .arg(r_.errorString().isEmpty()
                                                 ? QStringLiteral("Premature end of document.")
                                                 : r_.errorString())
                                        .arg(r_.lineNumber())
                                        .arg(r_.columnNumber()));
            }
            prevEnd_ = lastEnd_;
            lastEnd_ = r_.characterOffset();
            switch (t) {
            case QXmlStreamReader::DTD:
                // No document types, hence no entity declarations to expand.
                throw EServiceError(QStringLiteral("The reply carries a document type declaration, "
                                                   "which is not accepted (line %1)")
                                        .arg(r_.lineNumber()));
            case QXmlStreamReader::EntityReference:
                throw EServiceError(QStringLiteral("The reply refers to an undeclared entity &%1; (line %2)")
                                        .arg(r_.name().toString())
                                        .arg(r_.lineNumber()));
            case QXmlStreamReader::StartElement:
                if (++depth_ > MaxDepth)
                    throw EServiceError(
                        QStringLiteral("The reply is nested too deeply (line %1)").arg(r_.lineNumber()));
                if (++elements_ > MaxReplyElements)
                    throw EServiceError(
                        QStringLiteral("The reply holds more than %1 elements").arg(MaxReplyElements));
                return t;
            case QXmlStreamReader::EndElement:
                if (--depth_ == 0) rootDone_ = true;
                return t;
            case QXmlStreamReader::Characters:
            case QXmlStreamReader::EndDocument:
                return t;
            default:
                continue;
            }
        }
    }

    int depth() const { return depth_; }
    QString name() const { return r_.name().toString(); }
    bool nameIs(QLatin1String localName) const { return r_.name() == localName; }
    bool nil() const { return IsNil(r_.attributes()); }

    // After a start tag: on to its end tag.
    void skip() { leave(depth_); }
    // Leaves the element opened at `depth`, wherever inside it the stream stands.
    void leave(int depth)
    {
        while (depth_ >= depth)
            if (next() == QXmlStreamReader::EndDocument) return;
    }

    // After a start tag: the element's own character data, up to its end tag.
    QString readText()
    {
        const int depth = depth_;
        QString text;
        for (;;) {
            const QXmlStreamReader::TokenType t = next();
            if (t == QXmlStreamReader::Characters && depth_ == depth) {
                // Mostly one stretch: copied once at its size rather than grown.
                if (text.isEmpty())
                    text = r_.text().toString();
                else
                    text += r_.text();
            }
            if (t == QXmlStreamReader::EndElement && depth_ < depth) return text;
        }
    }

    // After a start tag: the element's XML as received, its first MaxNodeXmlChars characters
    // and "…" when cut, up to its end tag.
    QString readVerbatim()
    {
        // The start tag is the first "<" at or after the previous token's end (a text token
        // ends one character late, on the "<" that closed it).
        const qint64 from = std::max<qint64>(prevEnd_ - 1, 0);
        if (from >= textBase_) {
            const qsizetype at = text_.indexOf('<', byteAt(from));
            captureStart_ = at < 0 ? from : textBase_ + Utf16Units(text_.constData(), at);
            capture_.clear();
            captureFrom_ = captureStart_;
            keepCapture(lastEnd_);
        } else {
            // The start tag alone outgrew the kept text; its head was saved.
            const qsizetype at = std::max<qsizetype>(head_.indexOf(QLatin1Char('<')), 0);
            captureStart_ = headBase_ + at;
            capture_ = head_.mid(at);
            captureFrom_ = lastEnd_;
        }
        capturing_ = true;
        skip();
        keepCapture(lastEnd_);
        capturing_ = false;
        if (lastEnd_ - captureStart_ > MaxNodeXmlChars) capture_ += QChar(0x2026);
        return std::exchange(capture_, QString());
    }

    // Reads on to the end: a reply counts only when all of it is well-formed.
    void finish()
    {
        while (next() != QXmlStreamReader::EndDocument) {
        }
    }

private:
    // Hands the reader the next chunk; false when the reply is used up.
    bool feed()
    {
        if (done_) return false;
        qsizetype end = std::min<qsizetype>(pos_ + ChunkBytes, bytes_.size());
        if (direct_) {
            // Chunks end between sequences, so that from the first bad byte on the rest can go
            // through the decoder, which replaces such bytes as before.
            const qsizetype valid = ValidUtf8Until(bytes_, pos_, end);
            if (valid < 0) {
                direct_ = false;
                // A byte-order mark here is text (U+FEFF): the one at the start is skipped already.
                decoder_ = QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
            } else
                end = valid;
        }
        const QByteArrayView raw = QByteArrayView(bytes_).sliced(pos_, end - pos_);
        pos_ = end;
        done_ = pos_ >= bytes_.size();
        QByteArray text;
        if (direct_) {
            text = filter_.filter(raw, done_);
        } else {
            QString decoded = pendingHigh_ + decoder_.decode(raw);
            pendingHigh_.clear();
            // A surrogate pair split by the chunk's end waits for its second half.
            if (!done_ && !decoded.isEmpty() && decoded.back().isHighSurrogate()) {
                pendingHigh_ = decoded.back();
                decoded.chop(1);
            }
            text = filter_.filter(decoded.toUtf8(), done_);
        }

        // Keep what a report may still need: the text from where the next token may begin
        // (a text token ends one character late), or only its head when one token is
        // longer than a report keeps.
        const qint64 at = r_.characterOffset();
        const qint64 tokenStart = lastEnd_ - 1;
        qint64 keep = at;
        if (capturing_) {
            keepCapture(at);
        } else if (tokenStart >= textBase_) {
            keep = tokenStart;
            if (at - keep > MaxNodeXmlChars) {
                head_ = charsFrom(keep, MaxNodeXmlChars);
                headBase_ = keep;
                keep = at;
            }
        }
        text_.remove(0, byteAt(keep));
        textBase_ = keep;
        text_ += text;
        r_.addData(text);
        return true;
    }

    void keepCapture(qint64 to)
    {
        const qint64 from = std::max(captureFrom_, textBase_);
        const qint64 room = MaxNodeXmlChars - capture_.size();
        if (to > from && room > 0) capture_ += charsFrom(from, std::min(to - from, room));
        captureFrom_ = std::max(captureFrom_, to);
    }

    // Where the character at `offset` starts in the kept text.
    qsizetype byteAt(qint64 offset) const
    {
        qint64 want = offset - textBase_;
        const char *s = text_.constData();
        const qsizetype n = text_.size();
        qsizetype i = 0;
        while (i < n && want > 0) {
            want -= uchar(s[i]) >= 0xF0 ? 2 : 1;
            ++i;
            while (i < n && (uchar(s[i]) & 0xC0) == 0x80)
                ++i;
        }
        return i;
    }

    // Up to `units` characters of the kept text from `offset` on.
    QString charsFrom(qint64 offset, qint64 units) const
    {
        const qsizetype from = byteAt(offset);
        return QString::fromUtf8(QByteArrayView(text_).sliced(from, byteAt(offset + units) - from));
    }

    const QByteArray &bytes_;
    qsizetype pos_ = 0;
    bool done_ = false;
    QStringDecoder decoder_;
    bool direct_ = false;
    QString pendingHigh_;
    XmlCharFilter filter_;
    QXmlStreamReader r_;
    int depth_ = 0;
    qint64 elements_ = 0;
    bool rootDone_ = false;
    qint64 prevEnd_ = 0; // character offsets of the last two token ends
    qint64 lastEnd_ = 0;
    // UTF-8 handed to the reader, from character offset textBase_ on.
    QByteArray text_;
    qint64 textBase_ = 0;
    QString head_;
    qint64 headBase_ = -1;
    bool capturing_ = false;
    QString capture_;
    qint64 captureStart_ = 0;
    qint64 captureFrom_ = 0;
};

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

template <class Name> qint64 ToInt64(const Name &name, const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok) BadValue(name, text, "Int64");
    return v;
}

// Every Double of the service is a date-time.
// The plain decimal form every date-time of a poll takes ("45291.375"), read without the
// allocations of the general path: a poll reads thousands of them.
std::optional<double> PlainDecimal(const QString &text)
{
    char digits[32];
    const qsizetype n = text.size();
    if (n == 0 || n > qsizetype(sizeof digits)) return std::nullopt;
    const QChar *c = text.constData();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = c[i].unicode();
        if (!((u >= '0' && u <= '9') || u == '.' || (u == '-' && i == 0))) return std::nullopt;
        digits[i] = char(u);
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(digits, digits + n, v);
    if (ec != std::errc() || end != digits + n) return std::nullopt;
    return v;
}

template <class Name> double ToDateTime(const Name &name, const QString &text)
{
    if (const std::optional<double> plain = PlainDecimal(text); plain && IsValidDateTime(*plain))
        return *plain;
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

template <class Name> bool ToBoolean(const Name &name, const QString &text)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("false") || t == QLatin1String("0")) return false;
    if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
    BadValue(name, text, "Boolean");
}

template <class R> struct Member {
    QLatin1String name;
    std::variant<QString R::*, qint64 R::*, double R::*, bool R::*> field;
};

template <class R> struct Record;

template <> struct Record<TUserInfo> {
    static constexpr QLatin1String Name{"TUserInfo"};
    static inline const Member<TUserInfo> Members[] = {
        {QLatin1String("UniqID"), &TUserInfo::UniqID}, {QLatin1String("Name"), &TUserInfo::Name},
        {QLatin1String("Email"), &TUserInfo::Email},   {QLatin1String("Contact"), &TUserInfo::Contact},
        {QLatin1String("Info"), &TUserInfo::Info},
    };
};

template <> struct Record<TMailHeader> {
    static constexpr QLatin1String Name{"TMailHeader"};
    static inline const Member<TMailHeader> Members[] = {
        {QLatin1String("ID"), &TMailHeader::ID},
        {QLatin1String("RecvTime"), &TMailHeader::RecvTime},
        {QLatin1String("From"), &TMailHeader::From},
        {QLatin1String("Subject"), &TMailHeader::Subject},
    };
};

template <> struct Record<TSchedule> {
    static constexpr QLatin1String Name{"TSchedule"};
    static inline const Member<TSchedule> Members[] = {
        {QLatin1String("ID"), &TSchedule::ID},           {QLatin1String("StartTime"), &TSchedule::StartTime},
        {QLatin1String("EndTime"), &TSchedule::EndTime}, {QLatin1String("Status"), &TSchedule::Status},
        {QLatin1String("Subject"), &TSchedule::Subject}, {QLatin1String("Comment"), &TSchedule::Comment},
    };
};

template <> struct Record<TMsgComment> {
    static constexpr QLatin1String Name{"TMsgComment"};
    static inline const Member<TMsgComment> Members[] = {
        {QLatin1String("ID"), &TMsgComment::ID},           {QLatin1String("AddTime"), &TMsgComment::AddTime},
        {QLatin1String("From"), &TMsgComment::From},       {QLatin1String("Subject"), &TMsgComment::Subject},
        {QLatin1String("Comment"), &TMsgComment::Comment}, {QLatin1String("Request"), &TMsgComment::Request},
    };
};

template <> struct Record<TSanction> {
    static constexpr QLatin1String Name{"TSanction"};
    static inline const Member<TSanction> Members[] = {
        {QLatin1String("ID"), &TSanction::ID},
        {QLatin1String("AddTime"), &TSanction::AddTime},
        {QLatin1String("Title"), &TSanction::Title},
        {QLatin1String("SubMode"), &TSanction::SubMode},
    };
};

template <> struct Record<TSearchUser> {
    static constexpr QLatin1String Name{"TSearchUser"};
    static inline const Member<TSearchUser> Members[] = {
        {QLatin1String("ID"), &TSearchUser::ID},
        {QLatin1String("GroupName"), &TSearchUser::GroupName},
        {QLatin1String("KanaName"), &TSearchUser::KanaName},
        {QLatin1String("KanjiName"), &TSearchUser::KanjiName},
        {QLatin1String("TelNo"), &TSearchUser::TelNo},
        {QLatin1String("MailAddr"), &TSearchUser::MailAddr},
        {QLatin1String("Destination"), &TSearchUser::Destination},
        {QLatin1String("ComeBack"), &TSearchUser::ComeBack},
    };
};

// After the record's start tag, up to its end tag.
template <class R> R ReadRecord(ReplyStream &s, Reports &reports)
{
    R record;
    constexpr size_t count = std::size(Record<R>::Members);
    bool seen[count] = {};
    for (;;) {
        const QXmlStreamReader::TokenType t = s.next();
        if (t == QXmlStreamReader::EndElement || t == QXmlStreamReader::EndDocument) break;
        if (t != QXmlStreamReader::StartElement) continue;
        size_t i = 0;
        while (i < count && !s.nameIs(Record<R>::Members[i].name))
            ++i;
        // A repeated member counts as unhandled: the first one holds the value.
        if (i == count || seen[i]) {
            if (reports.room())
                reports.list.append({true, Record<R>::Name, s.readVerbatim()});
            else
                s.skip();
            continue;
        }
        seen[i] = true;
        // The member's name is the element's: it matched.
        const QLatin1String name = Record<R>::Members[i].name;
        const bool nil = s.nil();
        const QString text = s.readText();
        std::visit(
            [&](auto field) {
                using V = std::remove_reference_t<decltype(record.*field)>;
                if constexpr (std::is_same_v<V, QString>)
                    record.*field = nil ? QString() : text;
                else if constexpr (std::is_same_v<V, qint64>)
                    record.*field = nil ? 0 : ToInt64(name, text);
                else if constexpr (std::is_same_v<V, double>)
                    record.*field = nil ? 0 : ToDateTime(name, text);
                else
                    record.*field = nil ? false : ToBoolean(name, text);
            },
            Record<R>::Members[i].field);
    }
    for (size_t i = 0; i < count && reports.room(); ++i)
        if (!seen[i]) reports.list.append({false, Record<R>::Name, Record<R>::Members[i].name});
    return record;
}

template <class T> struct Reader;

template <> struct Reader<qint64> {
    static constexpr bool OptionalResult = false;
    static qint64 read(ReplyStream &s, Reports &)
    {
        const QString name = s.name();
        const bool nil = s.nil();
        const QString text = s.readText();
        if (nil) NoResult();
        return ToInt64(name, text);
    }
};

template <> struct Reader<TUserInfo> {
    static constexpr bool OptionalResult = false;
    static TUserInfo read(ReplyStream &s, Reports &reports)
    {
        if (s.nil()) {
            s.skip();
            NoResult();
        }
        return ReadRecord<TUserInfo>(s, reports);
    }
};

template <class R> struct Reader<QList<std::optional<R>>> {
    // The service sends an empty array as no element or a nil one.
    static constexpr bool OptionalResult = true;
    static QList<std::optional<R>> read(ReplyStream &s, Reports &reports)
    {
        QList<std::optional<R>> items;
        if (s.nil()) {
            s.skip();
            return items;
        }
        // Items are the element children whatever their names.
        for (;;) {
            const QXmlStreamReader::TokenType t = s.next();
            if (t == QXmlStreamReader::EndElement || t == QXmlStreamReader::EndDocument) break;
            if (t != QXmlStreamReader::StartElement) continue;
            if (items.size() >= MaxArrayItems)
                throw EServiceError(QStringLiteral("The reply holds more than %1 items").arg(MaxArrayItems));
            if (s.nil()) {
                s.skip();
                items.append(std::nullopt);
            } else {
                items.append(ReadRecord<R>(s, reports));
            }
        }
        return items;
    }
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

// After the Fault's start tag, up to its end tag.
QString ReadFault(ReplyStream &s)
{
    std::optional<QString> faultString, reasonText, faultCode;
    const int depth = s.depth();
    while (s.depth() >= depth) {
        if (s.next() != QXmlStreamReader::StartElement) continue;
        if (s.depth() != depth + 1) {
            s.skip();
        } else if (s.nameIs(QLatin1String("faultstring")) && !faultString) {
            faultString = s.readText();
        } else if (s.nameIs(QLatin1String("faultcode")) && !faultCode) {
            faultCode = s.readText();
        } else if (s.nameIs(QLatin1String("Reason")) && !reasonText) { // SOAP 1.2
            const int reason = s.depth();
            while (s.depth() >= reason) {
                if (s.next() != QXmlStreamReader::StartElement) continue;
                if (s.depth() == reason + 1 && s.nameIs(QLatin1String("Text")) && !reasonText)
                    reasonText = s.readText();
                else
                    s.skip();
            }
        } else {
            s.skip();
        }
    }
    if (faultString) return *faultString;
    if (reasonText) return *reasonText;
    if (faultCode) return QStringLiteral("SOAP fault %1").arg(faultCode->trimmed());
    return QStringLiteral("SOAP fault");
}

// Up to the start tag of the body's first element: the response, or a fault.
void EnterBodyContent(ReplyStream &s)
{
    QXmlStreamReader::TokenType t;
    while ((t = s.next()) != QXmlStreamReader::StartElement)
        if (t == QXmlStreamReader::EndDocument)
            throw EServiceError(QStringLiteral("The reply holds no XML document"));
    if (!s.nameIs(QLatin1String("Envelope")))
        throw EServiceError(QStringLiteral("The reply is not a SOAP envelope but <%1>").arg(s.name()));
    for (;;) {
        t = s.next();
        if (t == QXmlStreamReader::EndElement || t == QXmlStreamReader::EndDocument)
            throw EServiceError(QStringLiteral("The SOAP reply has no body"));
        if (t != QXmlStreamReader::StartElement) continue;
        if (s.depth() == 2 && s.nameIs(QLatin1String("Body"))) break;
        s.skip();
    }
    for (;;) {
        t = s.next();
        if (t == QXmlStreamReader::EndElement || t == QXmlStreamReader::EndDocument)
            throw EServiceError(QStringLiteral("The SOAP reply's body is empty"));
        if (t == QXmlStreamReader::StartElement) return;
    }
}

} // namespace

template <typename T>
T ReadReply(const QByteArray &reply, const QString &operation, const ReplyEvents &events)
{
    ReplyStream s(reply);
    EnterBodyContent(s);
    if (s.nameIs(QLatin1String("Fault"))) {
        const QString fault = ReadFault(s);
        s.finish();
        throw EServiceError(fault);
    }

    // The best candidate so far; a child is read only when it could beat it, so the reply
    // is read once and at most two results are held.
    struct Candidate {
        int rank = 5;
        std::optional<T> value;
        std::optional<QString> error;
        Reports reports;
    } best;
    int children = 0;
    const int response = s.depth();
    for (;;) {
        const QXmlStreamReader::TokenType t = s.next();
        if (t == QXmlStreamReader::EndElement || t == QXmlStreamReader::EndDocument) break;
        if (t != QXmlStreamReader::StartElement) continue;
        ++children;
        const int rank = ResultRank(QStringView(s.name()), operation);
        if (rank >= best.rank || (rank == 4 && children > 1)) {
            s.skip();
            continue;
        }
        Candidate c;
        c.rank = rank;
        try {
            c.value = Reader<T>::read(s, c.reports);
        } catch (const ValueError &e) {
            c.error = e.message();
            s.leave(response + 1);
        }
        best = std::move(c);
    }
    if (children > 1 && best.rank == 4) best = Candidate{};
    s.finish();

    if (best.error) throw EServiceError(*best.error);
    if (!best.value) {
        if constexpr (Reader<T>::OptionalResult)
            return T{};
        else
            NoResult();
    }
    best.reports.deliver(events);
    return std::move(*best.value);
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

std::optional<QString> FindFault(const QByteArray &reply)
{
    try {
        ReplyStream s(reply);
        EnterBodyContent(s);
        if (!s.nameIs(QLatin1String("Fault"))) return std::nullopt;
        const QString fault = ReadFault(s);
        s.finish();
        return fault;
    } catch (const EServiceError &) {
    }
    return std::nullopt;
}

} // namespace soap
