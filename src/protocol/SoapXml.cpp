#include "protocol/SoapXml.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <charconv>
#include <cmath>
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

namespace {

// Deep enough for any reply of the service; a limit keeps hostile nesting off the stack.
constexpr int MaxDepth = 64;

struct Node {
    QString name; // local name; namespaces do not matter for matching
    QString text; // own character data
    bool nil = false;
    qint64 begin = 0; // span of the element in the decoded document
    qint64 end = 0;
    std::vector<Node> children;

    const Node *child(QLatin1String localName) const
    {
        for (const Node &c : children)
            if (c.name == localName) return &c;
        return nullptr;
    }
};

struct Document {
    QString text;
    Node root;

    QString source(const Node &n) const { return text.mid(n.begin, n.end - n.begin); }
};

QString Decode(const QByteArray &bytes)
{
    // A byte-order mark or UTF-16 without one decides first, then the declaration, else UTF-8.
    if (const auto guessed = QStringConverter::encodingForData(bytes, u'<')) {
        if (*guessed != QStringConverter::Utf8) return QStringDecoder(*guessed).decode(bytes);
    }
    static const QRegularExpression declaration(
        QStringLiteral(R"(^(?:\xEF\xBB\xBF)?<\?xml[^>]*?encoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    const QString head = QString::fromLatin1(bytes.left(256));
    const QRegularExpressionMatch m = declaration.match(head);
    if (m.hasMatch()) {
        const QByteArray name = m.captured(1).toLatin1();
        QStringDecoder decoder(name.constData());
        if (!decoder.isValid())
            throw EServiceError(QStringLiteral("The reply uses an unknown character encoding: %1")
                                    .arg(QString::fromLatin1(name)));
        return decoder.decode(bytes);
    }
    return QStringDecoder(QStringConverter::Utf8).decode(bytes);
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

Document Parse(const QByteArray &bytes)
{
    Document doc;
    doc.text = Decode(bytes);
    // Fed as text, so the reader keeps our decoding and its offsets index doc.text.
    QXmlStreamReader r(doc.text);
    std::vector<Node> stack;
    bool haveRoot = false;
    while (!r.atEnd()) {
        const qint64 tokenStart = r.characterOffset();
        switch (r.readNext()) {
        case QXmlStreamReader::DTD:
            // No document types, hence no entity declarations to expand.
            throw EServiceError(QStringLiteral("The reply carries a document type declaration, which is "
                                               "not accepted (line %1)")
                                    .arg(r.lineNumber()));
        case QXmlStreamReader::EntityReference:
            throw EServiceError(QStringLiteral("The reply refers to an undeclared entity &%1; (line %2)")
                                    .arg(r.name().toString())
                                    .arg(r.lineNumber()));
        case QXmlStreamReader::StartElement: {
            if (stack.size() >= MaxDepth)
                throw EServiceError(
                    QStringLiteral("The reply is nested too deeply (line %1)").arg(r.lineNumber()));
            Node n;
            n.name = r.name().toString();
            n.nil = IsNil(r.attributes());
            n.begin = tokenStart;
            stack.push_back(std::move(n));
            break;
        }
        case QXmlStreamReader::Characters:
            if (!stack.empty()) stack.back().text += r.text();
            break;
        case QXmlStreamReader::EndElement: {
            Node n = std::move(stack.back());
            stack.pop_back();
            n.end = r.characterOffset();
            if (stack.empty()) {
                doc.root = std::move(n);
                haveRoot = true;
            } else {
                stack.back().children.push_back(std::move(n));
            }
            break;
        }
        default:
            break;
        }
    }
    if (r.hasError())
        throw EServiceError(QStringLiteral("%1 (line %2, column %3)")
                                .arg(r.errorString())
                                .arg(r.lineNumber())
                                .arg(r.columnNumber()));
    if (!haveRoot) throw EServiceError(QStringLiteral("The reply holds no XML document"));
    return doc;
}

QString FaultText(const Node &fault)
{
    if (const Node *s = fault.child(QLatin1String("faultstring"))) return s->text;
    if (const Node *reason = fault.child(QLatin1String("Reason"))) // SOAP 1.2
        if (const Node *t = reason->child(QLatin1String("Text"))) return t->text;
    if (const Node *code = fault.child(QLatin1String("faultcode")))
        return QStringLiteral("SOAP fault %1").arg(code->text.trimmed());
    return QStringLiteral("SOAP fault");
}

// The body's first element: the response, or a fault.
const Node &BodyContent(const Document &doc)
{
    if (doc.root.name != QLatin1String("Envelope"))
        throw EServiceError(QStringLiteral("The reply is not a SOAP envelope but <%1>").arg(doc.root.name));
    const Node *body = doc.root.child(QLatin1String("Body"));
    if (!body) throw EServiceError(QStringLiteral("The SOAP reply has no body"));
    if (body->children.empty()) throw EServiceError(QStringLiteral("The SOAP reply's body is empty"));
    return body->children.front();
}

const Node *PickResult(const Node &response, const QString &operation)
{
    const std::vector<Node> &c = response.children;
    if (c.size() <= 1) return c.empty() ? nullptr : &c.front();
    const auto find = [&](auto matches) -> const Node * {
        for (const Node &n : c)
            if (matches(n.name)) return &n;
        return nullptr;
    };
    if (const Node *n = find([&](const QString &name) {
            return name.compare(operation + QLatin1String("Result"), Qt::CaseInsensitive) == 0;
        }))
        return n;
    if (const Node *n = find([](const QString &name) {
            return name.compare(QLatin1String("Result"), Qt::CaseInsensitive) == 0 ||
                   name.compare(QLatin1String("Return"), Qt::CaseInsensitive) == 0;
        }))
        return n;
    return find(
        [](const QString &name) { return name.endsWith(QLatin1String("Result"), Qt::CaseInsensitive); });
}

[[noreturn]] void BadValue(const Node &n, const char *type)
{
    throw EServiceError(QStringLiteral("The value \"%1\" of <%2> is not a valid %3")
                            .arg(n.text.left(64), n.name, QLatin1String(type)));
}

qint64 ToInt64(const Node &n)
{
    if (n.nil) return 0;
    bool ok = false;
    const qint64 v = n.text.trimmed().toLongLong(&ok, 10);
    if (!ok) BadValue(n, "Int64");
    return v;
}

double ToDouble(const Node &n)
{
    if (n.nil) return 0;
    const QString t = n.text.trimmed();
    if (t == QLatin1String("INF")) return HUGE_VAL;
    if (t == QLatin1String("-INF")) return -HUGE_VAL;
    if (t == QLatin1String("NaN")) return std::nan("");
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) BadValue(n, "Double");
    return v;
}

bool ToBoolean(const Node &n)
{
    const QString t = n.text.trimmed();
    if (n.nil || t == QLatin1String("false") || t == QLatin1String("0")) return false;
    if (t == QLatin1String("true") || t == QLatin1String("1")) return true;
    BadValue(n, "Boolean");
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

template <class R> R ReadRecord(const Document &doc, const Node &element, const ReplyEvents &events)
{
    R record;
    if (element.nil) return record;
    constexpr size_t count = std::size(Record<R>::Members);
    bool seen[count] = {};
    for (const Node &c : element.children) {
        size_t i = 0;
        while (i < count && Record<R>::Members[i].name != c.name)
            ++i;
        // A repeated member counts as unhandled: the first one holds the value.
        if (i == count || seen[i]) {
            if (events.OnUnhandledNode) events.OnUnhandledNode(Record<R>::Name, doc.source(c));
            continue;
        }
        seen[i] = true;
        std::visit(
            [&](auto field) {
                using V = std::remove_reference_t<decltype(record.*field)>;
                if constexpr (std::is_same_v<V, QString>)
                    record.*field = c.nil ? QString() : c.text;
                else if constexpr (std::is_same_v<V, qint64>)
                    record.*field = ToInt64(c);
                else if constexpr (std::is_same_v<V, double>)
                    record.*field = ToDouble(c);
                else
                    record.*field = ToBoolean(c);
            },
            Record<R>::Members[i].field);
    }
    for (size_t i = 0; i < count; ++i)
        if (!seen[i] && events.OnMemberDataNotReceived)
            events.OnMemberDataNotReceived(Record<R>::Name, Record<R>::Members[i].name);
    return record;
}

template <class R>
QList<std::optional<R>> ReadArray(const Document &doc, const Node *result, const ReplyEvents &events)
{
    QList<std::optional<R>> items;
    if (!result || result->nil) return items;
    // Items are the element children whatever their names.
    for (const Node &c : result->children) {
        if (c.nil)
            items.append(std::nullopt);
        else
            items.append(ReadRecord<R>(doc, c, events));
    }
    return items;
}

// The result element of a reply, after faults have been turned into errors.
const Node *ResultOf(const Document &doc, const QString &operation)
{
    const Node &content = BodyContent(doc);
    if (content.name == QLatin1String("Fault")) throw EServiceError(FaultText(content));
    return PickResult(content, operation);
}

template <class T> struct Reader;

template <> struct Reader<qint64> {
    static qint64 read(const Document &doc, const Node *result, const ReplyEvents &)
    {
        Q_UNUSED(doc);
        return result ? ToInt64(*result) : 0;
    }
};

template <> struct Reader<TUserInfo> {
    static TUserInfo read(const Document &doc, const Node *result, const ReplyEvents &events)
    {
        return result ? ReadRecord<TUserInfo>(doc, *result, events) : TUserInfo{};
    }
};

template <class R> struct Reader<QList<std::optional<R>>> {
    static QList<std::optional<R>> read(const Document &doc, const Node *result, const ReplyEvents &events)
    {
        return ReadArray<R>(doc, result, events);
    }
};

} // namespace

template <typename T>
T ReadReply(const QByteArray &reply, const QString &operation, const ReplyEvents &events)
{
    const Document doc = Parse(reply);
    return Reader<T>::read(doc, ResultOf(doc, operation), events);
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
        const Document doc = Parse(reply);
        const Node &content = BodyContent(doc);
        if (content.name == QLatin1String("Fault")) return FaultText(content);
    } catch (const EServiceError &) {
    }
    return std::nullopt;
}

} // namespace soap
