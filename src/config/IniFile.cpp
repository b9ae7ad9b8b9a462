#include "IniFile.h"

#include "core/Cp932.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <optional>

namespace {

struct Line {
    enum Kind { Other, Section, Key } kind = Other;
    QString name;  // section or key name, trimmed
    QString value; // key lines: trimmed value
};

Line classify(const QString &raw)
{
    const QString t = raw.trimmed();
    Line l;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        l.kind = Line::Section;
        l.name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed();
        return l;
    }
    if (t.startsWith(QLatin1Char(';')))
        return l;
    const qsizetype eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return l;
    l.kind = Line::Key;
    l.name = t.left(eq).trimmed();
    l.value = t.mid(eq + 1).trimmed();
    return l;
}

bool same(const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Index range [begin, end) of the lines of the first section with this name, header excluded.
std::optional<std::pair<int, int>> findSection(const QStringList &lines, const QString &section)
{
    for (int i = 0; i < lines.size(); ++i) {
        const Line l = classify(lines[i]);
        if (l.kind != Line::Section || !same(l.name, section))
            continue;
        int end = i + 1;
        while (end < lines.size() && classify(lines[end]).kind != Line::Section)
            ++end;
        return std::make_pair(i + 1, end);
    }
    return std::nullopt;
}

} // namespace

EIniWriteError::EIniWriteError(const QString &path)
    : m_message(QStringLiteral("%1 に書き込めません").arg(path)), m_utf8(m_message.toUtf8())
{
}

QStringList TIniFile::readLines() const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = FromCp932(f.readAll());
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void TIniFile::writeLines(const QStringList &lines) const
{
    const bool existed = QFileInfo::exists(m_path);
    QSaveFile f(m_path);
    // Unbuffered, so that a short write (full disk) is seen here rather than lost in a
    // flush that commit() does not check.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EIniWriteError(m_path);
    // The file holds credentials: a new one is for its owner only.
    if (!existed)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray bytes;
    for (const QString &line : lines)
        bytes += ToCp932(line) + "\r\n";
    if (f.write(bytes) != bytes.size() || !f.commit())
        throw EIniWriteError(m_path);
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const QStringList lines = readLines();
    const auto range = findSection(lines, section);
    if (!range)
        return def;
    for (int i = range->first; i < range->second; ++i) {
        const Line l = classify(lines[i]);
        if (l.kind != Line::Key || !same(l.name, key))
            continue;
        QString v = l.value;
        if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
            v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        return v.left(2047);
    }
    return def;
}

int TIniFile::ParseInteger(const QString &text, int def)
{
    bool ok = false;
    int v;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        const QString digits = text.mid(2);
        // Hex digits only; the sign and prefix forms of the number parser are not accepted.
        if (digits.isEmpty() || digits.contains(QRegularExpression(QStringLiteral("[^0-9A-Fa-f]"))))
            return def;
        const qulonglong u = digits.toULongLong(&ok, 16);
        if (!ok || u > 0xFFFFFFFFull)
            return def;
        return int(quint32(u));
    }
    v = text.toInt(&ok, 10);
    return ok ? v : def;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    const QString text = ReadString(section, key, QString());
    return text.isEmpty() ? def : ParseInteger(text, def);
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QStringList TIniFile::ReadSection(const QString &section) const
{
    const QStringList lines = readLines();
    QStringList keys;
    if (const auto range = findSection(lines, section))
        for (int i = range->first; i < range->second; ++i)
            if (const Line l = classify(lines[i]); l.kind == Line::Key)
                keys << l.name;
    return keys;
}

QStringList TIniFile::ReadSections() const
{
    QStringList names;
    for (const QString &raw : readLines())
        if (const Line l = classify(raw); l.kind == Line::Section)
            names << l.name;
    return names;
}

bool TIniFile::SectionExists(const QString &section) const
{
    return findSection(readLines(), section).has_value();
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    QStringList lines = readLines();
    const QString entry = key + QLatin1Char('=') + value;
    const auto range = findSection(lines, section);
    if (!range) {
        lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
        return writeLines(lines);
    }
    int lastEntry = range->first - 1; // the header when the section has no entries yet
    for (int i = range->first; i < range->second; ++i) {
        const Line l = classify(lines[i]);
        if (l.kind == Line::Key && same(l.name, key)) {
            lines[i] = entry;
            return writeLines(lines);
        }
        if (!lines[i].trimmed().isEmpty())
            lastEntry = i;
    }
    lines.insert(lastEntry + 1, entry);
    writeLines(lines);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::EraseSection(const QString &section)
{
    QStringList lines = readLines();
    const auto range = findSection(lines, section);
    if (!range)
        return;
    lines.erase(lines.begin() + range->first - 1, lines.begin() + range->second);
    writeLines(lines);
}

void TIniFile::ReplaceSection(const QString &section, const QList<QPair<QString, QString>> &entries)
{
    QStringList lines = readLines();
    if (const auto range = findSection(lines, section))
        lines.erase(lines.begin() + range->first - 1, lines.begin() + range->second);
    lines << QLatin1Char('[') + section + QLatin1Char(']');
    for (const auto &[key, value] : entries)
        lines << key + QLatin1Char('=') + value;
    writeLines(lines);
}
