// The XML of the service: request documents out, lenient reading of replies in.
// No network here, so every rule can be tried on captured replies.
#pragma once

#include "protocol/VEZAZUR.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace soap {

inline constexpr const char *EnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char *XsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char *XsdNamespace = "http://www.w3.org/2001/XMLSchema";

// What one reply may hold. A poll of 10,000 records is a few MiB and some 70,000 elements;
// anything far beyond is no answer of the service and is refused before it costs much.
inline constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024;
inline constexpr qint64 MaxArrayItems = 20'000;
inline constexpr qint64 MaxReplyElements = 300'000;
// Reports of unmatched and missing elements per reply; the rest are read silently.
inline constexpr int MaxReports = 10;
// An unmatched element's XML is kept up to this many characters, then cut with "…".
inline constexpr qsizetype MaxNodeXmlChars = 4096;

// Value of the SOAPAction header without its quotes: service namespace + "/" + operation.
QString Action(const QString &operation);

// Text forms of the schema types as .NET's XmlConvert reads and writes them.
QString FormatInt64(qint64 value);
// Shortest text that reads back to the same double: "39000.5", "45293.458333333336", "1E+20".
QString FormatDouble(double value);
QString FormatBoolean(bool value);

// One request parameter. Pass qint64/double/bool explicitly typed: a plain int is ambiguous.
using Value = std::variant<QString, qint64, double, bool, ArrayOfTSchedule>;
struct Param {
    QString Name;
    Value Data;
};

// The whole request document in UTF-8: envelope, body, the operation's element in the
// service namespace, one child per parameter in the given order. A string parameter is
// always written (an empty one as an empty element). Inside a TSchedule a null QString
// member is left out, like a .NET null; an empty one is an empty element.
QByteArray WriteRequest(const QString &operation, const QList<Param> &params);

// The two reply events; both may stay empty.
struct ReplyEvents {
    // Once per child element of a record that matches no member; NodeXML is its text as received.
    std::function<void(const QString &Name, const QString &NodeXML)> OnUnhandledNode;
    // Once per member of a record that the reply leaves out.
    std::function<void(const QString &ClassName, const QString &Member)> OnMemberDataNotReceived;
};

// Reads the result of `operation` from a reply document in one streaming pass. T is qint64,
// TUserInfo or one of the ArrayOf types. Throws EServiceError for a SOAP fault (its fault
// string), XML that cannot be read, a document that is no SOAP envelope, a value not of its
// type, a date-time outside the years 100 to 9999, a reply beyond the limits above, and a
// missing or nil integer or record result. A missing or nil array result is an empty list.
// Character references to characters XML 1.0 forbids (a server writes control characters
// as "&#x1;") and such raw characters are dropped, the rest of the text is kept.
// The events run once the whole reply has been read, at most MaxReports of them.
template <typename T>
T ReadReply(const QByteArray &reply, const QString &operation, const ReplyEvents &events = {});

// A list in a reply of at least `bytes` (and at most 1 MiB) is read in two halves at once, the
// second on a thread of its own, when the process may use more than one core. DefaultHalvingFrom
// unless set; tests compare both ways.
inline constexpr qint64 DefaultHalvingFrom = 64 * 1024;
void SetHalvingFrom(qint64 bytes);
// Replies read in two halves so far.
qint64 HalvedReplies();

// The fault string when the document is a readable SOAP fault; nullopt otherwise.
std::optional<QString> FindFault(const QByteArray &reply);

} // namespace soap
