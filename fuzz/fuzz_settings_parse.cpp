// Reading a settings file of any bytes: a file from another program, another encoding or a
// half-written disk. Reading never changes the file, every listed section and key can be
// read, and no value holds a line break or more than 2047 CP932 bytes.
#include "SettingsFile.h"

#include "core/Cp932.h"

#include <cstddef>
#include <cstdint>

namespace {

// Names a caller can ask for: a byte that CP932 cannot decode lists as U+FFFD, which has no
// CP932 form to ask with.
bool Askable(const QString &name)
{
    return !name.contains(QChar(QChar::ReplacementCharacter));
}

bool HasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    fuzz::PutFile(bytes);
    const TIniFile ini(fuzz::IniPath());

    const fuzz::Snapshot snap = fuzz::Take(ini, 8, 8);
    for (qsizetype i = 0; i < snap.sections.size(); ++i) {
        const QString &section = snap.sections[i];
        FUZZ_CHECK(!HasLineBreak(section), fuzz::Show(section));
        FUZZ_CHECK(!Askable(section) || ini.SectionExists(section),
                   QStringLiteral("listed section %1").arg(fuzz::Show(section)));
        for (qsizetype k = 0; k < snap.keys[i].size(); ++k) {
            const auto &[key, value] = snap.keys[i][k];
            const bool askable = Askable(section) && Askable(key);
            FUZZ_CHECK(!HasLineBreak(key), fuzz::Show(key));
            FUZZ_CHECK(!askable || value != fuzz::Absent(),
                       QStringLiteral("listed key %1 in %2 reads as absent")
                           .arg(fuzz::Show(key), fuzz::Show(section)));
            FUZZ_CHECK(!HasLineBreak(value), fuzz::Show(value));
            FUZZ_CHECK(Cp932Length(value) <= 2047, QStringLiteral("%1 CP932 bytes").arg(Cp932Length(value)));
            // The number readers are a string read and the integer parser. Every value goes
            // through the parser; the readers themselves, which parse the whole file again on
            // each call, are taken once per section and must agree with the two.
            const int number = value.isEmpty() ? 7 : TIniFile::ParseInteger(value, 7);
            const bool flag = (value.isEmpty() ? 1 : TIniFile::ParseInteger(value, 1)) != 0;
            if (k > 0) continue;
            const int readNumber = ini.ReadInteger(section, key, 7);
            const bool readFlag = ini.ReadBool(section, key, true);
            FUZZ_CHECK(!askable || readNumber == number,
                       QStringLiteral("%1 reads as %2").arg(fuzz::Show(value)).arg(readNumber));
            FUZZ_CHECK(!askable || readFlag == flag,
                       QStringLiteral("%1 reads as %2").arg(fuzz::Show(value)).arg(readFlag));
        }
    }
    FUZZ_CHECK(fuzz::FileBytes() == bytes, QStringLiteral("reading changed the file"));
    FUZZ_CHECK(fuzz::OtherFiles().isEmpty(), fuzz::OtherFiles().join(QLatin1Char(' ')));

    // Any line break reads the same: the file with CR LF everywhere holds the same settings.
    QByteArray crlf;
    for (const QByteArray &line : fuzz::ByteLines(bytes))
        crlf += line + "\r\n";
    if (crlf != bytes && snap.complete) {
        fuzz::PutFile(crlf);
        const fuzz::Snapshot again = fuzz::Take(ini, 8, 8);
        FUZZ_CHECK(again.sections == snap.sections && again.keys == snap.keys,
                   QStringLiteral("sections %1 read as %2 with CR LF breaks")
                       .arg(fuzz::Show(snap.sections.join(u'|')), fuzz::Show(again.sections.join(u'|'))));
    }
    return 0;
}
