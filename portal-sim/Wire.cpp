/*
 * Turns SOAP request bytes into a small Element tree, and builds reply envelopes in the text shape
 * an ASP.NET .asmx service writes. parseDocument walks a QXmlStreamReader with a stack of open
 * elements. The read functions convert element text to numbers and booleans, throwing ValueError
 * with .NET's wording. The Field helpers and Result factories gather reply values, which response
 * serializes through members and element and wraps in envelope. fault uses the same envelope for
 * SOAP faults.
 */
#include "Wire.h"

#include <QDateTime>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace wire {

// Looks only at direct children and returns the first that matches both local name and namespace
// URI. The pointer points into children, so it is valid only while that vector is left unchanged.
const Element *Element::child(const QString &localName, const QString &nsUri) const
{
    for (const Element &c : children)
        if (c.name == localName && c.ns == nsUri) return &c;
    return nullptr;
}

std::optional<Element> parseDocument(const QByteArray &xml, QString *error)
{
    QXmlStreamReader reader(xml);
    // Open elements, innermost last. A StartElement pushes; an EndElement pops and attaches the
    // element to its parent, or makes it the root once the stack is empty. For <a><b/></a>: push
    // a, push b, pop b into a's children, then pop a into root.
    std::vector<Element> stack;
    std::optional<Element> root;
    auto fail = [&](const QString &why) -> std::optional<Element> {
        if (error) *error = why;
        return std::nullopt;
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            // Like ASP.NET: no DTDs, so no entity games either.
            return fail(QStringLiteral("DTD is prohibited"));
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("undeclared entity"));
        case QXmlStreamReader::StartElement: {
            Element e;
            e.ns = reader.namespaceUri().toString();
            e.name = reader.name().toString();
            e.line = reader.lineNumber();
            e.column = reader.columnNumber();
            // Only "true" and "1", the schema boolean spellings of true, set nil; any other value,
            // or no attribute at all, leaves it false.
            const QStringView nil = reader.attributes().value(kXsiNs, QStringLiteral("nil"));
            e.nil = nil == QLatin1String("true") || nil == QLatin1String("1");
            stack.push_back(std::move(e));
            break;
        }
        case QXmlStreamReader::Characters:
            // Text arriving in several pieces, for example on both sides of a child element, is
            // joined into the innermost open element; text outside any element is dropped.
            if (!stack.empty()) stack.back().text += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            Element done = std::move(stack.back());
            stack.pop_back();
            if (stack.empty())
                root = std::move(done);
            else
                stack.back().children.push_back(std::move(done));
            break;
        }
        default:
            break;
        }
    }
    // atEnd also turns true after a reader error, so malformed or truncated input is caught here,
    // with the reader's own message.
    if (reader.hasError()) return fail(reader.errorString());
    // Input that is empty, or that holds only a prolog, has no root element.
    if (!root) return fail(QStringLiteral("no root element"));
    return root;
}

namespace {

const QString kBadFormat = QStringLiteral("Input string was not in a correct format.");

std::string trimmedUtf8(const QString &text)
{
    return text.trimmed().toStdString();
}

} // namespace

qint64 readInt64(const QString &text)
{
    // Leading and trailing whitespace is allowed, as XmlConvert allows it; toStdString gives UTF-8
    // for from_chars.
    std::string s = trimmedUtf8(text);
    const char *first = s.data();
    const char *last = s.data() + s.size();
    // from_chars refuses a leading '+', so one is skipped here: " +42 " becomes "+42" and reads as
    // 42.
    if (first != last && *first == '+') ++first;
    qint64 value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range)
        throw ValueError("Value was either too large or too small for an Int64.");
    // Rejected: trailing characters, an empty string, and a lone "+" (first == last once the sign
    // is skipped).
    if (ec != std::errc() || end != last || first == last) throw ValueError(kBadFormat.toStdString());
    return value;
}

double readDouble(const QString &text)
{
    std::string s = trimmedUtf8(text);
    // Only these exact spellings are the schema's special values; "inf" and "Infinity" are
    // rejected below.
    if (s == "INF") return HUGE_VAL;
    if (s == "-INF") return -HUGE_VAL;
    if (s == "NaN") return std::nan("");
    // from_chars would also take "inf" and "nan", which XmlConvert refuses.
    if (s.find_first_of("iInN") != std::string::npos) throw ValueError(kBadFormat.toStdString());
    const char *first = s.data();
    const char *last = s.data() + s.size();
    if (first != last && *first == '+') ++first;
    double value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || first == last) throw ValueError(kBadFormat.toStdString());
    return value;
}

bool readBoolean(const QString &text)
{
    const QString s = text.trimmed();
    if (s == QLatin1String("true") || s == QLatin1String("1")) return true;
    if (s == QLatin1String("false") || s == QLatin1String("0")) return false;
    throw ValueError("The string '" + s.toStdString() + "' is not a valid Boolean value.");
}

QString formatDouble(double value)
{
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    // NaN, infinities and zero return early, because the layout below assumes a finite non-zero
    // magnitude; a negative zero keeps its sign as "-0".
    if (value == 0) return std::signbit(value) ? QStringLiteral("-0") : QStringLiteral("0");

    // Shortest digits that round-trip, then laid out the way .NET's "R" does:
    // fixed notation for decimal exponents -5 < e < 15, scientific otherwise.
    char buf[64];
    // Scientific to_chars without a precision gives the shortest digits that round-trip: 39000.5
    // becomes "3.90005e+04".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
    (void)ec;
    const std::string sci(buf, end); // d[.ddd]e±XX
    const std::size_t ePos = sci.find('e');
    std::string digits = sci.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // For "3.90005e+04", digits is "390005" and exponent is 4.
    const int exponent = std::stoi(sci.substr(ePos + 1));

    std::string out = value < 0 ? "-" : "";
    // Scientific layout: 1e20 gives digits "1" and "1E+20"; 1.5e-5 gives "1.5E-05".
    if (exponent >= 15 || exponent < -4) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    } else if (exponent >= 0) {
        // intLen is the number of integer digits. For 39000.5, intLen is 5, giving "39000" + "." +
        // "5". For 1200 ("1.2e+03"), digits "12" is padded with zeros to "1200".
        const std::size_t intLen = std::size_t(exponent) + 1;
        if (digits.size() <= intLen) {
            out += digits + std::string(intLen - digits.size(), '0');
        } else {
            out += digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    } else {
        // Exponents from -4 to -1: 0.00123 has exponent -3, giving "0." + "00" + "123".
        out += "0." + std::string(std::size_t(-exponent - 1), '0') + digits;
    }
    return QString::fromStdString(out);
}

// Quotes are left as they are, so the result is fit for element content, not attribute values.
QString escapeText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

Field text(const QString &name, const std::optional<QString> &value)
{
    // A nullopt value passes through, so members later leaves this member out entirely.
    return {name, value};
}

Field int64(const QString &name, qint64 value)
{
    return {name, QString::number(value)};
}

Field dbl(const QString &name, double value)
{
    return {name, formatDouble(value)};
}

Field boolean(const QString &name, bool value)
{
    return {name, value ? QStringLiteral("true") : QStringLiteral("false")};
}

Result Result::ofInteger(qint64 v)
{
    Result r;
    r.kind = Kind::Integer;
    r.integer = v;
    return r;
}

Result Result::ofRecord(Record rec)
{
    Result r;
    r.kind = Kind::Record;
    r.record = std::move(rec);
    return r;
}

Result Result::ofArray(const QString &itemName, std::vector<Record> items)
{
    Result r;
    r.kind = Kind::Array;
    r.itemName = itemName;
    r.items = std::move(items);
    return r;
}

namespace {

void element(QString &out, const QString &name, const QString &content)
{
    // Empty content is written self-closing, so an empty string, an empty record and an empty
    // array all look alike on the wire.
    if (content.isEmpty())
        out += '<' + name + QLatin1String(" />");
    else
        out += '<' + name + '>' + content + QLatin1String("</") + name + '>';
}

QString members(const Record &record)
{
    QString out;
    for (const Field &f : record)
        if (f.value) element(out, f.name, escapeText(*f.value));
    return out;
}

QByteArray envelope(const QString &body)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                          "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                          "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>%1</soap:Body>"
                          "</soap:Envelope>")
        .arg(body)
        .toUtf8();
}

} // namespace

// Writes the wrapped document/literal form: <opResponse
// xmlns=service><opResult>content</opResult></opResponse>. For operation "GetCount" with integer
// 3, the result element is <GetCountResult>3</GetCountResult>. A Nil result writes only a
// self-closing response element, with no Result element.
QByteArray response(const QString &operation, const Result &result)
{
    const QString responseName = operation + QLatin1String("Response");
    const QString resultName = operation + QLatin1String("Result");
    const QString open = '<' + responseName + QLatin1String(" xmlns=\"") + kServiceNs + '"';
    QString content;
    switch (result.kind) {
    case Result::Kind::Nil:
        return envelope(open + QLatin1String(" />"));
    case Result::Kind::Integer:
        content = QString::number(result.integer);
        break;
    case Result::Kind::Record:
        content = members(result.record);
        break;
    case Result::Kind::Array:
        for (const Record &item : result.items)
            element(content, result.itemName, members(item));
        break;
    }
    QString body = open + '>';
    element(body, resultName, content);
    body += QLatin1String("</") + responseName + '>';
    return envelope(body);
}

QByteArray fault(const QString &faultCode, const QString &faultString)
{
    // faultString is escaped but faultCode is inserted as given; an empty <detail /> is always
    // present.
    return envelope(QLatin1String("<soap:Fault><faultcode>") + faultCode +
                    QLatin1String("</faultcode><faultstring>") + escapeText(faultString) +
                    QLatin1String("</faultstring><detail /></soap:Fault>"));
}

double toOleDate(const QDateTime &local)
{
    static const QDate epoch(1899, 12, 30);
    // Whole days since the 1899-12-30 epoch, plus the fraction of the day from milliseconds since
    // midnight. 1900-01-01 12:00 gives 2 + 0.5 = 2.5. The date and wall-clock time are used as
    // held, with no time-zone conversion.
    return double(epoch.daysTo(local.date())) + local.time().msecsSinceStartOfDay() / 86400000.0;
}

} // namespace wire
