#include "SearchHistory.h"

#include "core/Cp932.h"
#include "core/SafeWrite.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

const QCollator &collator()
{
    static const QCollator c = [] {
        QCollator x;
        x.setCaseSensitivity(Qt::CaseSensitive);
        x.setNumericMode(false);
        return x;
    }();
    return c;
}

QString asciiUpper(QString text)
{
    for (QChar &c : text)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    return text;
}

} // namespace

int HistoryCompare(const QString &a, const QString &b)
{
    // The collator alone may call different texts equal (or fold width and kana kind at a
    // weak strength); ties are settled case-blind by code point so that only case merges.
    const int c = collator().compare(a.toLower(), b.toLower());
    if (c != 0) return c;
    return QString::compare(a, b, Qt::CaseInsensitive);
}

bool HistoryAdd(QStringList &list, const QString &text)
{
    const auto at = std::lower_bound(list.begin(), list.end(), text, [](const QString &x, const QString &y) {
        return HistoryCompare(x, y) < 0;
    });
    if (at != list.end() && HistoryCompare(*at, text) == 0) return false;
    list.insert(at, text);
    return true;
}

QStringList HistoryMatches(const QStringList &list, const QString &typed)
{
    QStringList out;
    if (typed.isEmpty()) return out;
    const QByteArray prefix = ToCp932(asciiUpper(typed));
    for (const QString &entry : list)
        if (ToCp932(asciiUpper(entry)).startsWith(prefix)) out << entry;
    return out;
}

QString HistoryPathFor(const QString &settingsPath)
{
    return QFileInfo(settingsPath).absolutePath() + QStringLiteral("/ZelvoPop.his");
}

THistoryFile ReadHistoryFile(const QString &path)
{
    THistoryFile history;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        history.unread = f.exists();
        return history;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        history.unread = true;
        return history;
    }
    QStringList &lines = history.entries;
    // Lines end in CR LF, CR or LF; the break after the last line makes no entry. Neither
    // byte is ever part of a two-byte character, so the bytes are split before decoding.
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    while (start < n) {
        qsizetype end = start;
        while (end < n && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        const QByteArray line = bytes.mid(start, end - start);
        const QString text = FromCp932(line);
        lines << text;
        if (ToCp932(text) != line && !history.bytesOf.contains(text)) history.bytesOf.insert(text, line);
        if (end < n && bytes[end] == '\r' && end + 1 < n && bytes[end + 1] == '\n') ++end;
        start = end + 1;
    }
    // Sorting once, not inserting line by line: a long file must not cost quadratic time. Each
    // entry's collation key is made once; comparing keys orders as HistoryCompare does. The
    // stable sort keeps the earliest of equal entries first, as adding them in turn would.
    struct Keyed {
        QCollatorSortKey key;
        qsizetype line;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i)
        keyed.push_back({collator().sortKey(lines[i].toLower()), i});
    const auto compare = [&lines](const Keyed &a, const Keyed &b) {
        const int c = a.key.compare(b.key);
        return c != 0 ? c : QString::compare(lines[a.line], lines[b.line], Qt::CaseInsensitive);
    };
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const Keyed &a, const Keyed &b) { return compare(a, b) < 0; });
    QStringList sorted;
    sorted.reserve(lines.size());
    for (size_t i = 0; i < keyed.size(); ++i)
        if (i == 0 || compare(keyed[i - 1], keyed[i]) != 0) sorted << lines[keyed[i].line];
    lines = std::move(sorted);
    return history;
}

QStringList LoadHistoryFile(const QString &path)
{
    return ReadHistoryFile(path).entries;
}

void SaveHistoryFile(const QString &path, const QStringList &list, const QHash<QString, QByteArray> &bytesOf)
{
    QByteArray bytes;
    for (const QString &entry : list) {
        const auto kept = bytesOf.constFind(entry);
        bytes += (kept != bytesOf.cend() ? *kept : ToCp932(entry)) + "\r\n";
    }
    try {
        SafeWriteFile(path, bytes, SafeWriteMode::Private);
    } catch (const ESafeWriteError &e) {
        throw EHistoryWriteError(e.reason());
    }
}
