// The service's wire form: request documents in, replies in the exact shape an
// ASP.NET .asmx service (document/literal, wrapped) writes them.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace wire {

inline const QString kServiceNs = QStringLiteral("http://tempuri.org/popup/VEZAZUR");
inline const QString kSoapNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
inline const QString kXsiNs = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// A request document as a small tree; text is the element's own character data.
struct Element {
    QString ns;
    QString name;
    QString text;
    bool nil = false; // xsi:nil="true"
    qint64 line = 0;
    qint64 column = 0;
    std::vector<Element> children;

    const Element *child(const QString &localName, const QString &nsUri) const;
};

// nullopt when the document is not well-formed XML or carries a DTD.
std::optional<Element> parseDocument(const QByteArray &xml, QString *error = nullptr);

// A value that cannot be read as its schema type; the text is what .NET says.
struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
qint64 readInt64(const QString &text);
double readDouble(const QString &text);
bool readBoolean(const QString &text);

// Shortest round-trip text, as .NET's XmlConvert writes a double: "39000.5", "1E+20".
QString formatDouble(double value);
QString escapeText(const QString &text);

struct Field {
    QString name;
    std::optional<QString> value; // nullopt: a null member, left out of the record
};
using Record = std::vector<Field>;

Field text(const QString &name, const std::optional<QString> &value);
Field int64(const QString &name, qint64 value);
Field dbl(const QString &name, double value);
Field boolean(const QString &name, bool value);

struct Result {
    enum class Kind { Integer, Record, Array, Nil };
    Kind kind = Kind::Nil;
    qint64 integer = 0;
    Record record;
    QString itemName; // arrays: element name of each item (the record type)
    std::vector<Record> items;

    static Result ofInteger(qint64 v);
    static Result ofRecord(Record r);
    static Result ofArray(const QString &itemName, std::vector<Record> items);
};

QByteArray response(const QString &operation, const Result &result);
// faultCode is "soap:Server" or "soap:Client"; faultString is the whole text.
QByteArray fault(const QString &faultCode, const QString &faultString);

// Date-times of the service: days since 1899-12-30 00:00 local time.
double toOleDate(const QDateTime &local);

} // namespace wire
