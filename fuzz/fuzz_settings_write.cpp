// Writing into a settings file of any bytes, then reading back. Input: one byte choosing the
// operation, then section, key and value separated by NUL bytes, then the file itself.
// ReplaceSection takes its entries from the key and value fields split at \x01.
//
// What must hold: what was written reads back as written; nothing else that could be read
// before reads differently after; lines the write does not touch keep their bytes; doing it
// twice changes nothing more; no other file is left beside the settings and the saved file
// is its owner's only.
#include "SettingsFile.h"

#include "core/Cp932.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

enum class Op { Write, Erase, Replace };

struct Input {
    Op op = Op::Write;
    QString section, key, value;
    QByteArray file;
};

Input Split(const uint8_t *data, size_t size)
{
    Input in;
    in.op = Op(data[0] % 3);
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QString *fields[] = {&in.section, &in.key, &in.value};
    qsizetype pos = 0;
    for (QString *field : fields) {
        const qsizetype nul = rest.indexOf('\0', pos);
        const qsizetype end = nul < 0 ? rest.size() : nul;
        *field = QString::fromUtf8(rest.mid(pos, end - pos));
        pos = nul < 0 ? rest.size() : nul + 1;
    }
    in.file = rest.mid(pos);
    return in;
}

bool HasControl(const QString &s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

bool Storable(const QString &s)
{
    return FromCp932(ToCp932(s)) == s;
}

// A name the agent could use: one that the file format can hold and read back by itself.
bool ValidName(const QString &s, bool section)
{
    if (s.isEmpty() || s != s.trimmed() || HasControl(s) || !Storable(s)) return false;
    if (section) return !s.contains(QLatin1Char(']'));
    return !s.contains(QLatin1Char('=')) && !s.startsWith(QLatin1Char('[')) &&
           !s.startsWith(QLatin1Char(';'));
}

// The text a value reads back as, when that is fully determined: no edge blanks (the reader
// trims), no surrounding quotes (the reader strips them), no control characters. A read
// returns at most 2047 CP932 bytes, never half a character.
std::optional<QString> ReadsBackAs(const QString &value)
{
    const QString whole = FromCp932(ToCp932(value));
    const QString stored = CutToCp932Bytes(whole, 2047);
    if (whole != whole.trimmed() || stored != stored.trimmed() || HasControl(whole)) return std::nullopt;
    if (stored.size() >= 2 && (stored.front() == u'"' || stored.front() == u'\'') &&
        stored.back() == stored.front())
        return std::nullopt;
    return stored;
}

void Apply(TIniFile &ini, const Input &in, const QList<QPair<QString, QString>> &entries)
{
    switch (in.op) {
    case Op::Write:
        ini.WriteString(in.section, in.key, in.value);
        break;
    case Op::Erase:
        ini.EraseSection(in.section);
        break;
    case Op::Replace:
        ini.ReplaceSection(in.section, entries);
        break;
    }
}

// All old lines but at most one appear in the new file, in order and byte for byte. Matching
// each line as early as possible from the front and as late as possible from the back tells,
// for every line, whether the lines before and after it fit around it.
void CheckLinesKept(const QByteArray &before, const QByteArray &after)
{
    const QList<QByteArray> was = fuzz::ByteLines(before);
    const QList<QByteArray> now = fuzz::ByteLines(after);
    const qsizetype n = was.size(), m = now.size();
    std::vector<qsizetype> front(size_t(n) + 1, m + 1), back(size_t(n) + 1, -1);
    front[0] = 0;
    for (qsizetype i = 0; i < n && front[i] <= m; ++i) {
        qsizetype at = front[i];
        while (at < m && now[at] != was[i])
            ++at;
        front[i + 1] = at < m ? at + 1 : m + 1;
    }
    back[n] = m;
    for (qsizetype i = n - 1; i >= 0 && back[i + 1] >= 0; --i) {
        qsizetype at = back[i + 1] - 1;
        while (at >= 0 && now[at] != was[i])
            --at;
        back[i] = at;
    }
    bool kept = front[n] <= m;
    for (qsizetype k = 0; k < n && !kept; ++k)
        kept = front[k] <= m && back[k + 1] >= 0 && front[k] <= back[k + 1];
    FUZZ_CHECK(kept,
               QStringLiteral("more than one line lost or altered\n    file before: %1\n    file after:  %2")
                   .arg(QString::fromLatin1(before.left(512).toHex()),
                        QString::fromLatin1(after.left(512).toHex())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const Input in = Split(data, size);
    QList<QPair<QString, QString>> entries;
    if (in.op == Op::Replace) {
        const QStringList keys = in.key.split(QChar(1));
        const QStringList values = in.value.split(QChar(1));
        for (qsizetype i = 0; i < keys.size() && i < 16; ++i)
            if (!keys[i].isEmpty()) entries << qMakePair(keys[i], i < values.size() ? values[i] : QString());
    }

    fuzz::PutFile(in.file);
    TIniFile ini(fuzz::IniPath());

    bool valid = ValidName(in.section, true) && (in.op != Op::Write || ValidName(in.key, false));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        valid = valid && ValidName(entries[i].first, false);
        for (qsizetype j = 0; j < i; ++j)
            valid = valid && !fuzz::Same(entries[i].first, entries[j].first);
    }

    const fuzz::Snapshot before = valid ? fuzz::Take(ini, 12, 12) : fuzz::Snapshot{};
    try {
        Apply(ini, in, entries);
    } catch (const EIniWriteError &e) {
        fuzz::Fail(__FILE__, __LINE__, "write failed", e.message());
    }
    const QByteArray written = fuzz::FileBytes();
    FUZZ_CHECK(fuzz::OtherFiles().isEmpty(), fuzz::OtherFiles().join(QLatin1Char(' ')));
    if (in.op != Op::Erase && !fuzz::Skipped("mode")) {
        struct stat st {};
        FUZZ_CHECK(::stat(fuzz::IniPathBytes().constData(), &st) == 0);
        FUZZ_CHECK((st.st_mode & 0777) == 0600, QStringLiteral("mode %1").arg(st.st_mode & 0777, 0, 8));
    }
    if (!valid) return 0;

    // Read back what was written.
    if (in.op == Op::Write) {
        if (const auto expected = ReadsBackAs(in.value)) {
            const QString got = ini.ReadString(in.section, in.key, fuzz::Absent());
            FUZZ_CHECK(got == *expected, QStringLiteral("[%1] %2 wrote %3, reads %4")
                                             .arg(fuzz::Show(in.section), fuzz::Show(in.key),
                                                  fuzz::Show(*expected), fuzz::Show(got)));
        }
    } else if (in.op == Op::Erase) {
        FUZZ_CHECK(!ini.SectionExists(in.section),
                   QStringLiteral("[%1] still there").arg(fuzz::Show(in.section)));
    } else {
        QStringList keys;
        for (const auto &[key, value] : entries)
            keys << key;
        const QStringList got = ini.ReadSection(in.section);
        FUZZ_CHECK(got == keys,
                   QStringLiteral("[%1] holds %2 after replacing with %3")
                       .arg(fuzz::Show(in.section), fuzz::Show(got.join(u'|')), fuzz::Show(keys.join(u'|'))));
        for (const auto &[key, value] : entries)
            if (const auto expected = ReadsBackAs(value)) {
                const QString v = ini.ReadString(in.section, key, fuzz::Absent());
                FUZZ_CHECK(v == *expected, QStringLiteral("[%1] %2 wrote %3, reads %4")
                                               .arg(fuzz::Show(in.section), fuzz::Show(key),
                                                    fuzz::Show(*expected), fuzz::Show(v)));
            }
    }

    // Nothing else moved; a value with line breaks adds no key or section.
    const fuzz::Snapshot after = fuzz::Take(ini, 12, 12);
    if (before.complete && after.complete) {
        QStringList was = before.sections, now = after.sections;
        for (QStringList *list : {&was, &now})
            list->removeIf([&](const QString &s) { return fuzz::Same(s, in.section); });
        FUZZ_CHECK(was == now,
                   QStringLiteral("sections %1 became %2")
                       .arg(fuzz::Show(before.sections.join(u'|')), fuzz::Show(after.sections.join(u'|'))));
        FUZZ_CHECK((in.op == Op::Erase) == (after.indexOf(in.section) < 0),
                   QStringLiteral("sections now %1").arg(fuzz::Show(after.sections.join(u'|'))));
        for (qsizetype i = 0; i < before.sections.size(); ++i) {
            const qsizetype j = after.indexOf(before.sections[i]);
            if (fuzz::Same(before.sections[i], in.section)) {
                if (in.op != Op::Write) continue;
                // The written key is added or replaced in place; the others stay.
                auto keys = after.keys[j];
                keys.removeIf([&](const auto &kv) { return fuzz::Same(kv.first, in.key); });
                auto old = before.keys[i];
                old.removeIf([&](const auto &kv) { return fuzz::Same(kv.first, in.key); });
                FUZZ_CHECK(keys == old,
                           QStringLiteral("other keys of [%1] changed").arg(fuzz::Show(in.section)));
            } else {
                FUZZ_CHECK(after.keys[j] == before.keys[i],
                           QStringLiteral("keys of [%1] changed").arg(fuzz::Show(before.sections[i])));
            }
        }
        if (in.op == Op::Write) {
            const qsizetype j = after.indexOf(in.section);
            bool found = false;
            for (const auto &kv : after.keys[j])
                found = found || fuzz::Same(kv.first, in.key);
            FUZZ_CHECK(found,
                       QStringLiteral("[%1] %2 not listed").arg(fuzz::Show(in.section), fuzz::Show(in.key)));
        }
    }

    if (in.op == Op::Write && !fuzz::Skipped("bytes")) CheckLinesKept(in.file, written);

    if (!fuzz::Skipped("repeat")) {
        Apply(ini, in, entries);
        FUZZ_CHECK(fuzz::FileBytes() == written,
                   QStringLiteral("doing it again changed the file: %1 -> %2 bytes")
                       .arg(written.size())
                       .arg(fuzz::FileBytes().size()));
        FUZZ_CHECK(fuzz::OtherFiles().isEmpty(), fuzz::OtherFiles().join(QLatin1Char(' ')));
    }
    return 0;
}
