/*
 * Turns SOAP data into plain strings that tests compare directly. Fixture loads a stored file, Num
 * and Dump render values and records, and Canonical flattens XML into a token list. Dump joins
 * fields with '|' in the order its format shows.
 */
#include "SoapKit.h"

#include <QFile>
#include <QXmlStreamReader>

QByteArray Fixture(const QString &name)
{
    QFile f(QStringLiteral(ZELVO_FIXTURES "/") + name);
    // qFatal aborts the whole test binary, not just the current test.
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

QString Num(double v)
{
    // 17 significant digits round-trip any double; 0.1 prints as "0.10000000000000001", so
    // different doubles never print alike.
    return QString::number(v, 'g', 17);
}

QString Num(qint64 v)
{
    return QString::number(v);
}

QString Num(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

QString Dump(const TUserInfo &r)
{
    // Null and empty strings both print as nothing, so Dump does not tell them apart.
    return QStringLiteral("TUserInfo{%1|%2|%3|%4|%5}").arg(Num(r.UniqID), r.Name, r.Email, r.Contact, r.Info);
}

QString Dump(const TMailHeader &r)
{
    return QStringLiteral("TMailHeader{%1|%2|%3|%4}").arg(r.ID, Num(r.RecvTime), r.From, r.Subject);
}

QString Dump(const TSchedule &r)
{
    return QStringLiteral("TSchedule{%1|%2|%3|%4|%5|%6}")
        .arg(Num(r.ID), Num(r.StartTime), Num(r.EndTime), Num(r.Status), r.Subject, r.Comment);
}

QString Dump(const TMsgComment &r)
{
    return QStringLiteral("TMsgComment{%1|%2|%3|%4|%5|%6}")
        .arg(Num(r.ID), Num(r.AddTime), r.From, r.Subject, r.Comment, r.Request);
}

QString Dump(const TSanction &r)
{
    return QStringLiteral("TSanction{%1|%2|%3|%4}").arg(r.ID, Num(r.AddTime), r.Title, Num(r.SubMode));
}

QString Dump(const TSearchUser &r)
{
    return QStringLiteral("TSearchUser{%1|%2|%3|%4|%5|%6|%7|%8}")
        .arg(Num(r.ID), r.GroupName, r.KanaName, r.KanjiName, r.TelNo, r.MailAddr, r.Destination, r.ComeBack);
}

QStringList Canonical(const QByteArray &xml)
{
    QXmlStreamReader r(xml);
    QStringList out;
    struct Open {
        QString text;
        bool parent = false;
    };
    // Keeps one entry per open element: parent becomes true once any child starts, and text
    // gathers all of its character data.
    QList<Open> stack;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (!stack.isEmpty()) stack.last().parent = true;
            QStringList attributes;
            for (const QXmlStreamAttribute &a : r.attributes())
                attributes << QStringLiteral("{%1}%2=%3").arg(a.namespaceUri(), a.name(), a.value());
            attributes.sort();
            // For example <a><b>x</b></a> gives "<{}a ", "<{}b ", "=x", ">", ">". The namespace
            // URI replaces the prefix, and sorting the attributes makes their source order
            // irrelevant.
            out << QStringLiteral("<{%1}%2 %3")
                       .arg(r.namespaceUri(), r.name(), attributes.join(QLatin1Char(' ')));
            stack.append(Open{});
            break;
        }
        case QXmlStreamReader::Characters:
            stack.last().text += r.text();
            break;
        case QXmlStreamReader::EndElement: {
            const Open done = stack.takeLast();
            // Only leaves emit text, so whitespace between child elements is dropped while spaces
            // inside a leaf still count.
            if (!done.parent) out << QLatin1Char('=') + done.text;
            out << QStringLiteral(">");
            break;
        }
        default:
            break;
        }
    }
    // The error follows the tokens already produced, so a malformed document never matches a
    // well-formed one.
    if (r.hasError()) out << QStringLiteral("ERROR ") + r.errorString();
    return out;
}

TSchedule Sched(qint64 id, double start, double end, qint64 status, const QString &subject,
                const QString &comment)
{
    // Arguments follow the TSchedule field order.
    TSchedule s;
    s.ID = id;
    s.StartTime = start;
    s.EndTime = end;
    s.Status = status;
    s.Subject = subject;
    s.Comment = comment;
    return s;
}
