#include "IniFile.h"

#include "core/Cp932.h"
#include "core/SafeWrite.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace {

constexpr int kMaxValueBytes = 2047;

// A line as it stands in the file: its bytes and the break that ended it (CR LF, LF, a lone
// CR, or nothing for a last line without one).
struct RawLine {
    QByteArray text;
    QByteArray eol;
};

struct Line {
    enum Kind { Other, Section, Key } kind = Other;
    QByteArray name;  // section or key name, trimmed, still CP932
    QByteArray value; // key lines: trimmed value, still CP932
};

bool isLeadByte(uchar c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Bytes of whole characters: a trail byte can look like "]" or "\", so scans step over pairs.
qsizetype charSize(const QByteArray &b, qsizetype i)
{
    return isLeadByte(uchar(b[i])) && i + 1 < b.size() ? 2 : 1;
}

QByteArray cutToBytes(const QByteArray &b, qsizetype max)
{
    qsizetype i = 0;
    while (i < b.size()) {
        const qsizetype n = charSize(b, i);
        if (i + n > max) break;
        i += n;
    }
    return b.left(i);
}

std::vector<RawLine> splitLines(const QByteArray &bytes)
{
    std::vector<RawLine> lines;
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        qsizetype j = i;
        while (j < n && bytes[j] != '\r' && bytes[j] != '\n')
            ++j;
        qsizetype eol = j < n ? 1 : 0;
        if (j + 1 < n && bytes[j] == '\r' && bytes[j + 1] == '\n') eol = 2;
        lines.push_back({bytes.mid(i, j - i), bytes.mid(j, eol)});
        i = j + eol;
    }
    return lines;
}

Line classify(const QByteArray &raw)
{
    const QByteArray t = raw.trimmed();
    Line l;
    if (t.startsWith('[')) {
        qsizetype close = 1;
        while (close < t.size() && t[close] != ']')
            close += charSize(t, close);
        l.kind = Line::Section;
        l.name = t.mid(1, close - 1).trimmed();
        return l;
    }
    if (t.startsWith(';')) return l;
    // "=" is never part of a two-byte character.
    const qsizetype eq = t.indexOf('=');
    if (eq < 0) return l;
    l.kind = Line::Key;
    l.name = t.left(eq).trimmed();
    l.value = t.mid(eq + 1).trimmed();
    return l;
}

// QFile keeps no errno; the reasons a profile file fails to open for reading are few.
int errnoOf(const QFile &f)
{
    if (QFileInfo(f.fileName()).isDir()) return EISDIR;
    return f.error() == QFileDevice::PermissionsError ? EACCES : EIO;
}

bool isBlank(const RawLine &l)
{
    return l.text.trimmed().isEmpty();
}

// A break would start a line of its own, which could read as a key or a section: each one
// becomes a space, so the rest of the text is kept.
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// A name as it reads back once written: what has no CP932 form is "?" in the file. Only
// the blanks the file's lines are trimmed of go: an ideographic space is part of the name.
QString asStored(const QString &name)
{
    return FromCp932(ToCp932(oneLine(name)).trimmed());
}

// wanted is already asStored.
bool same(const QByteArray &stored, const QString &wanted)
{
    return FromCp932(stored).compare(wanted, Qt::CaseInsensitive) == 0;
}

RawLine entryLine(const QString &key, const QString &value)
{
    return {ToCp932(oneLine(key)) + '=' + cutToBytes(ToCp932(oneLine(value)), kMaxValueBytes), "\r\n"};
}

RawLine headerLine(const QString &section)
{
    return {'[' + ToCp932(oneLine(section)) + ']', "\r\n"};
}

class Lines {
public:
    explicit Lines(const QString &path)
    {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) m_lines = splitLines(f.readAll());
    }

    // Before a write: a file that is there but cannot be read whole would be replaced by
    // the one key being written, so it is not written at all.
    struct ForWrite {};
    Lines(const QString &path, ForWrite)
    {
        QFile f(path);
        if (!f.exists()) return;
        if (!f.open(QIODevice::ReadOnly))
            throw EIniWriteError(path, ESafeWriteError::FailureReason(errnoOf(f)));
        const QByteArray bytes = f.readAll();
        if (f.error() != QFileDevice::NoError)
            throw EIniWriteError(path, ESafeWriteError::FailureReason(EIO));
        m_lines = splitLines(bytes);
    }

    std::vector<RawLine> &lines() { return m_lines; }
    int size() const { return int(m_lines.size()); }
    Line at(int i) const { return classify(m_lines[size_t(i)].text); }

    // The header index and the end of the first section of this name at or after from.
    std::optional<std::pair<int, int>> findSection(const QString &name, int from = 0) const
    {
        const QString section = asStored(name);
        for (int i = from; i < size(); ++i) {
            const Line l = at(i);
            if (l.kind != Line::Section || !same(l.name, section)) continue;
            int end = i + 1;
            while (end < size() && at(end).kind != Line::Section)
                ++end;
            return std::make_pair(i, end);
        }
        return std::nullopt;
    }

    // Last non-blank line of the section, or its header when it holds none.
    int lastFilled(std::pair<int, int> range) const
    {
        int last = range.first;
        for (int i = range.first + 1; i < range.second; ++i)
            if (!isBlank(m_lines[size_t(i)])) last = i;
        return last;
    }

    void eraseLaterCopies(const QString &section, int from)
    {
        while (const auto copy = findSection(section, from))
            m_lines.erase(m_lines.begin() + copy->first, m_lines.begin() + copy->second);
    }

    // Lines keep their own breaks; one written without a break gets CR LF once something follows it.
    QByteArray bytes() const
    {
        QByteArray out;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            out += m_lines[i].text;
            out += m_lines[i].eol.isEmpty() && i + 1 < m_lines.size() ? QByteArray("\r\n") : m_lines[i].eol;
        }
        return out;
    }

private:
    std::vector<RawLine> m_lines;
};

} // namespace

EIniWriteError::EIniWriteError(const QString &path, const QString &reason)
    : m_message(reason.isEmpty() ? QStringLiteral("%1 に書き込めません").arg(path)
                                 : QStringLiteral("%1 に書き込めません\n%2").arg(path, reason)),
      m_utf8(m_message.toUtf8())
{
}

QString TIniFile::TemporaryPathOf(const QString &path)
{
    return SafeWriteTemporaryPath(path);
}

void TIniFile::SetNamelessTemporaryAllowed(bool allowed)
{
    SetSafeWriteNamelessAllowed(allowed);
}

void TIniFile::save(const QByteArray &bytes) const
{
    try {
        SafeWriteFile(m_path, bytes, SafeWriteMode::Private);
    } catch (const ESafeWriteError &e) {
        throw EIniWriteError(m_path, e.reason());
    }
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    const Lines lines(m_path);
    const auto range = lines.findSection(section);
    if (!range) return def;
    const QString wanted = asStored(key);
    for (int i = range->first + 1; i < range->second; ++i) {
        const Line l = lines.at(i);
        if (l.kind != Line::Key || !same(l.name, wanted)) continue;
        QByteArray v = l.value;
        // Quote bytes are never part of a two-byte character.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.mid(1, v.size() - 2);
        QString text = FromCp932(cutToBytes(v, kMaxValueBytes));
        if (text.isNull()) text = QLatin1String("");
        return text;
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
        const auto hexDigit = [](QChar c) {
            const char16_t ch = c.unicode();
            return (ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F');
        };
        if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), hexDigit)) return def;
        const qulonglong u = digits.toULongLong(&ok, 16);
        if (!ok || u > 0xFFFFFFFFull) return def;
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
    const Lines lines(m_path);
    QStringList keys;
    if (const auto range = lines.findSection(section))
        for (int i = range->first + 1; i < range->second; ++i)
            if (const Line l = lines.at(i); l.kind == Line::Key) keys << FromCp932(l.name);
    return keys;
}

QStringList TIniFile::ReadSections() const
{
    const Lines lines(m_path);
    QStringList names;
    for (int i = 0; i < lines.size(); ++i)
        if (const Line l = lines.at(i); l.kind == Line::Section) names << FromCp932(l.name);
    return names;
}

bool TIniFile::SectionExists(const QString &section) const
{
    return Lines(m_path).findSection(section).has_value();
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    Lines lines(m_path, Lines::ForWrite{});
    auto &raw = lines.lines();
    const RawLine entry = entryLine(key, value);
    const auto range = lines.findSection(section);
    if (!range) {
        raw.push_back(headerLine(section));
        raw.push_back(entry);
        return save(lines.bytes());
    }
    const QString wanted = asStored(key);
    for (int i = range->first + 1; i < range->second; ++i) {
        const Line l = lines.at(i);
        if (l.kind == Line::Key && same(l.name, wanted)) {
            raw[size_t(i)] = entry;
            return save(lines.bytes());
        }
    }
    raw.insert(raw.begin() + lines.lastFilled(*range) + 1, entry);
    save(lines.bytes());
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
    Lines lines(m_path, Lines::ForWrite{});
    if (!lines.findSection(section)) return;
    lines.eraseLaterCopies(section, 0);
    save(lines.bytes());
}

void TIniFile::ReplaceSection(const QString &section, const QList<QPair<QString, QString>> &entries)
{
    Lines lines(m_path, Lines::ForWrite{});
    auto &raw = lines.lines();
    std::vector<RawLine> fresh;
    for (const auto &[key, value] : entries)
        fresh.push_back(entryLine(key, value));
    if (const auto range = lines.findSection(section)) {
        // The header stays as it is written; blank lines closing the section stay too.
        const int last = lines.lastFilled(*range);
        lines.eraseLaterCopies(section, range->second);
        raw.erase(raw.begin() + range->first + 1, raw.begin() + last + 1);
        raw.insert(raw.begin() + range->first + 1, fresh.begin(), fresh.end());
    } else {
        raw.push_back(headerLine(section));
        raw.insert(raw.end(), fresh.begin(), fresh.end());
    }
    save(lines.bytes());
}
