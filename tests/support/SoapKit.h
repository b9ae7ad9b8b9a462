// What the SOAP tests share: captured fixtures, records as comparable text, and XML
// compared by meaning rather than by prefixes and spacing.
#pragma once

#include "protocol/VEZAZUR.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A captured request or reply from the ASP.NET fixtures.
QByteArray Fixture(const QString &name);

QString Num(double v);
QString Num(qint64 v);
QString Num(bool v);

QString Dump(const TUserInfo &r);
QString Dump(const TMailHeader &r);
QString Dump(const TSchedule &r);
QString Dump(const TMsgComment &r);
QString Dump(const TSanction &r);
QString Dump(const TSearchUser &r);

template <class R> QStringList Dump(const QList<std::optional<R>> &items)
{
    QStringList out;
    for (const auto &item : items)
        out << (item ? Dump(*item) : QStringLiteral("nil"));
    return out;
}

// A document as element names with namespaces, attributes, order and leaf texts; prefixes
// and whitespace between elements do not count, a leaf's text counts to the last blank.
QStringList Canonical(const QByteArray &xml);

TSchedule Sched(qint64 id, double start, double end, qint64 status, const QString &subject,
                const QString &comment);
