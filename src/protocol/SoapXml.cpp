#include "protocol/SoapXml.h"

#include "protocol/DateTimes.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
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
// One pass of QXmlStreamReader over the reply, decoded and filtered in chunks, so that
// reading costs about the reply's size once more plus the records it yields.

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

bool IsForbiddenRaw(char16_t c)
{
    return (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF;
}

int DigitValue(char16_t c, bool hex)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (hex && c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (hex && c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Removes what XML 1.0 cannot carry before the reader sees it, so that one control
// character in one mail does not fail a whole poll: references to forbidden characters
// ("&#x1;", "&#xFFFE;", "&#xD800;") and raw control characters. Inside CDATA sections,
// comments and processing instructions "&#" is no reference and stays. Text arrives in
// chunks; a construct cut by a chunk's end is held back (a few characters) for the next.
class XmlCharFilter {
public:
    QString filter(QStringView chunk, bool last)
    {
        QString in = held_;
        in.append(chunk);
        held_.clear();
        QString out;
        out.reserve(in.size());
        const QChar *s = in.constData();
        const qsizetype n = in.size();
        qsizetype i = 0;
        qsizetype run = 0; // start of the characters not yet copied
        const auto copyTo = [&](qsizetype to) {
            if (to > run) out.append(s + run, to - run);
        };
        const auto hold = [&](qsizetype from) {
            copyTo(from);
            held_ = in.mid(from);
            run = i = n;
        };
        // Whether s[i..] starts with `text`: 1 yes, 0 no, -1 cannot tell before more text comes.
        const auto startsWith = [&](std::u16string_view text) {
            for (qsizetype k = 0; k < qsizetype(text.size()); ++k) {
                if (i + k >= n) return last ? 0 : -1;
                if (s[i + k].unicode() != text[k]) return 0;
            }
            return 1;
        };
        while (i < n) {
            const char16_t c = s[i].unicode();
            if (IsForbiddenRaw(c)) {
                copyTo(i);
                run = ++i;
                continue;
            }
            switch (state_) {
            case State::Markup:
                if (c == u'&') {
                    reference(s, n, i, run, copyTo, hold, last);
                    continue;
                }
                if (c == u'<') {
                    const int cdata = startsWith(u"<![CDATA[");
                    const int comment = startsWith(u"<!--");
                    const int pi = startsWith(u"<?");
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
                const std::u16string_view end = state_ == State::CData     ? u"]]>"
                                                : state_ == State::Comment ? u"-->"
                                                                           : u"?>";
                if (c == end[0]) {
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
        // A surrogate pair split by the chunk's end waits for its second half.
        if (!last && held_.isEmpty() && !out.isEmpty() && out.back().isHighSurrogate()) {
            held_ = out.back();
            out.chop(1);
        }
        return out;
    }

private:
    enum class State { Markup, CData, Comment, Pi };

    template <class CopyTo, class Hold>
    void reference(const QChar *s, qsizetype n, qsizetype &i, qsizetype &run, CopyTo copyTo, Hold hold,
                   bool last)
    {
        qsizetype j = i + 1;
        if (j < n && s[j] != u'#') {
            ++i;
            return;
        }
        if (j < n) ++j;
        const bool hex = j < n && s[j] == u'x';
        if (hex) ++j;
        quint64 value = 0;
        int digits = 0;
        for (int d; j < n && digits <= MaxRefDigits && (d = DigitValue(s[j].unicode(), hex)) >= 0; ++j) {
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
        if (digits == 0 || digits > MaxRefDigits || s[j] != u';') {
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
    QString held_;
};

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
            if (t == QXmlStreamReader::Characters && depth_ == depth) text += r_.text();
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
            const qsizetype at = text_.indexOf(QLatin1Char('<'), from - textBase_);
            captureStart_ = textBase_ + (at < 0 ? from - textBase_ : at);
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
        const qsizetype size = std::min<qsizetype>(ChunkBytes, bytes_.size() - pos_);
        const QString decoded = decoder_.decode(QByteArrayView(bytes_).sliced(pos_, size));
        pos_ += size;
        done_ = pos_ >= bytes_.size();
        const QString text = filter_.filter(decoded, done_);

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
                head_ = text_.mid(keep - textBase_, MaxNodeXmlChars);
                headBase_ = keep;
                keep = at;
            }
        }
        text_.remove(0, keep - textBase_);
        textBase_ = keep;
        text_ += text;
        r_.addData(text);
        return true;
    }

    void keepCapture(qint64 to)
    {
        const qint64 from = std::max(captureFrom_, textBase_);
        const qint64 room = MaxNodeXmlChars - capture_.size();
        if (to > from && room > 0)
            capture_ += QStringView(text_).mid(from - textBase_, std::min(to - from, room));
        captureFrom_ = std::max(captureFrom_, to);
    }

    const QByteArray &bytes_;
    qsizetype pos_ = 0;
    bool done_ = false;
    QStringDecoder decoder_;
    XmlCharFilter filter_;
    QXmlStreamReader r_;
    int depth_ = 0;
    qint64 elements_ = 0;
    bool rootDone_ = false;
    qint64 prevEnd_ = 0; // character offsets of the last two token ends
    qint64 lastEnd_ = 0;
    // Text handed to the reader, from textBase_ on.
    QString text_;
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

[[noreturn]] void BadValue(const QString &name, const QString &text, const char *type)
{
    throw ValueError(QStringLiteral("The value \"%1\" of <%2> is not a valid %3")
                         .arg(text.left(64), name, QLatin1String(type)));
}

[[noreturn]] void NoResult()
{
    throw ValueError(QStringLiteral("The reply holds no result"));
}

qint64 ToInt64(const QString &name, const QString &text)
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

double ToDateTime(const QString &name, const QString &text)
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

bool ToBoolean(const QString &name, const QString &text)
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
        const QString name = s.name();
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
