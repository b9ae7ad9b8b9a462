// The credential cipher, the login digest and the settings file's profile semantics.
#include "../support/FileKit.h"
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "core/Cp932.h"
#include "core/SafeWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nettle/des.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Opens the file for writing, which truncates any old content, and writes the bytes as given. A
// failed QVERIFY here only leaves this helper, so the calling test goes on and fails later at its
// own checks.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
QStringList filesIn(const QString &dir)
{
    // Hidden and system entries are listed as well, so a dot-named temporary such as
    // ".t.ini.saving" is counted. Directories are not listed. Sorting by name makes the lists
    // comparable with QCOMPARE.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}
// Every key of a section with its value, as the agent would read them back.
QStringList entriesOf(const TIniFile &ini, const QString &section)
{
    QStringList out;
    // Each key from ReadSection is read back with the "<def>" default, so a key that is listed but
    // cannot be read shows up as "<def>" and not as an empty value.
    for (const QString &key : ini.ReadSection(section))
        out << key + QLatin1Char('=') + ini.ReadString(section, key, QStringLiteral("<def>"));
    return out;
}
} // namespace

// Test fixture for the cipher, the settings file reader and writer, and the file writer that the
// settings file saves through. Each slot with a _data partner runs once per table row.
class TestConfig : public QObject {
    Q_OBJECT
private slots:
    void init();
    void md5Suite_data();
    void md5Suite();
    void desKnownAnswer();
    void weakKeyAccepted();
    void encryptVectors_data();
    void encryptVectors();
    void encryptProperties();
    void base64Vectors_data();
    void base64Vectors();
    void raggedBase64();

    void readString_data();
    void readString();
    void readInteger_data();
    void readInteger();
    void writeInPlaceKeepsTheRest();
    void newKeysAndSections();
    void eraseSection();
    void shiftJisFileRoundTrip();
    void newFileIsPrivate();
    void savedFileIsTightened_data();
    void savedFileIsTightened();
    void unwritableFile();
    void fullDiskLeavesOldFile();
    void folderInPlaceOfFile();

    void untouchedLinesKeepTheirBytes_data();
    void untouchedLinesKeepTheirBytes();
    void lineEnds_data();
    void lineEnds();
    void crOnlyFileIsWrittenInPlace();
    void sectionInAnotherCase_data();
    void sectionInAnotherCase();
    void lineBreaksInWrittenText_data();
    void lineBreaksInWrittenText();
    void valueLimitCountsBytes_data();
    void valueLimitCountsBytes();
    void writtenValueIsCutLikeItReads();
    void staleTemporaryIsRemoved();
    void saveKilledHalfWay_data();
    void saveKilledHalfWay();
    void fullDiskKeepsOldFile_data();
    void fullDiskKeepsOldFile();
    void writerPermissions_data();
    void writerPermissions();
    void failureReasons_data();
    void failureReasons();

    void wipeZeroesTheBuffer();
    void demoToolTakesPasswordOffTheCommandLine_data();
    void demoToolTakesPasswordOffTheCommandLine();

private:
    // A single temporary directory serves every test. init() empties it of files before each test
    // function, so files are never carried from one test to the next.
    QTemporaryDir m_dir;
    // The settings file path inside m_dir, set again by init().
    QString m_path;
};

// QtTest runs this before each test function. It resets the global state that some tests change
// and removes leftover files.
void TestConfig::init()
{
    // The cipher key text is global state: encryptProperties and the demo tool test overwrite it,
    // so each test starts again from this fixed text.
    CipherKeyText = QStringLiteral("DEMO-PCzvPop6");
    // staleTemporaryIsRemoved and saveKilledHalfWay switch this setting, so each test starts from
    // the nameless default.
    TIniFile::SetNamelessTemporaryAllowed(true);
    m_path = m_dir.filePath(QStringLiteral("t.ini"));
    // Only files are removed, so a test that leaves a directory behind must remove it itself, as
    // folderInPlaceOfFile does.
    for (const QString &name : filesIn(m_dir.path()))
        QFile::remove(m_dir.filePath(name));
}

void TestConfig::md5Suite_data()
{
    // Each row gives a text and its expected lower-case hex MD5 digest.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // RFC 1321, appendix A.5
    QTest::newRow("empty") << QString() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << "a"
                       << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << "abc"
                         << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << "message digest"
                                    << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << "abcdefghijklmnopqrstuvwxyz"
                              << "c3fcd3d76192e4007dfb496cca67e13b";
    QTest::newRow("alnum") << "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                           << "d174ab98d277d9f5a5611c2c9f419d9f";
    QTest::newRow("digits")
        << "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
        << "57edf4a22be3c955ac49da2e2107b67a";
    // Two-byte characters are hashed as their Shift-JIS bytes (82 A0 = "あ").
    QTest::newRow("shift-jis") << QStringLiteral("あ") << "8f03c3a6dbec1d0f1a5af60947b7b052";
}

void TestConfig::md5Suite()
{
    QFETCH(QString, text);
    QFETCH(QString, digest);
    // Md5Hex must match the published digest exactly. The "empty" row passes a null QString, which
    // must hash like an empty one.
    QCOMPARE(Md5Hex(text), digest);
    // The digest is always 32 lower-case hex digits, with no upper case and no separators.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(Md5Hex(text)).hasMatch());
}

void TestConfig::desKnownAnswer()
{
    // The classic worked example: key 133457799BBCDFF1, plaintext 0123456789ABCDEF.
    des_ctx ctx;
    // This check calls nettle directly and not the Cipher code, so a failure here points at the
    // DES library and not at the key derivation or the Base64 layer.
    des_set_key(&ctx, reinterpret_cast<const uint8_t *>(QByteArray::fromHex("133457799BBCDFF1").constData()));
    const QByteArray plain = QByteArray::fromHex("0123456789ABCDEF");
    QByteArray out(8, 0);
    des_encrypt(&ctx, 8, reinterpret_cast<uint8_t *>(out.data()),
                reinterpret_cast<const uint8_t *>(plain.constData()));
    // QByteArray::toHex writes lower-case digits, which is why the expected text is lower case.
    QCOMPARE(out.toHex(), QByteArray("85e813540f0ab405"));
}

void TestConfig::weakKeyAccepted()
{
    // A weak key with bad parity still encrypts: the key comes from a digest, not a person.
    const QByteArray weak = QByteArray::fromHex("0000000000000000");
    const QByteArray data("secret");
    // The last argument picks the direction: true encrypts and false decrypts, as the round trip
    // on the next lines shows.
    const QByteArray enc = DesCfb8(weak, data, true);
    QVERIFY(enc != data);
    QCOMPARE(DesCfb8(weak, enc, false), data);
}

void TestConfig::encryptVectors_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("stored");
    // The vector file comes from the test data folder that ZELVO_TEST_DATA names at build time.
    // Each line holds a plain text, a tab and its stored form.
    QFile f(QStringLiteral(ZELVO_TEST_DATA "/cipher-vectors.tsv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Blank lines, including the empty piece after the final line break, and lines starting
        // with '#' are skipped.
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QList<QByteArray> cols = line.split('\t');
        // The plain text doubles as the row name, so every plain text in the file must be distinct
        // for the rows to be told apart.
        QTest::newRow(cols[0].constData()) << QString::fromUtf8(cols[0]) << QString::fromUtf8(cols[1]);
    }
}

void TestConfig::encryptVectors()
{
    QFETCH(QString, plain);
    QFETCH(QString, stored);
    // The key derived from the text set in init() is checked first. A change in key derivation
    // then shows up here by itself, and not only as every vector failing.
    QCOMPARE(CipherKeyOf(CipherKeyText).toHex(), QByteArray("336c09f211a2c840"));
    // The vectors work only with the fixed key text from init(), because the stored form depends
    // on the key.
    QCOMPARE(EncryptText(plain), stored);
    QCOMPARE(DecryptText(stored), plain);
}

void TestConfig::encryptProperties()
{
    // Empty input gives empty output in both directions, with no Base64 padding.
    QCOMPARE(EncryptText(QString()), QString());
    QCOMPARE(DecryptText(QString()), QString());
    const QStringList texts{QStringLiteral("x"), QStringLiteral("ab"), QStringLiteral("漢字とｶﾅ混じり"),
                            QStringLiteral("表示"), QString(100, QChar(0x30BD))};
    for (const QString &t : texts) {
        const QString enc = EncryptText(t);
        // The cipher output has as many bytes as the CP932 form of the text, and Base64 turns n
        // bytes into 4 * ceil(n / 3) characters. For example, "ab" gives n = 2 and (2 + 2) / 3 =
        // 1, so the output is 4 characters. "x" also gives 4.
        const int n = Cp932Length(t);
        QCOMPARE(enc.size(), 4 * ((n + 2) / 3));
        QCOMPARE(DecryptText(enc), t);
        QCOMPARE(EncryptText(t), enc); // same computer, same result
    }
    const QString here = EncryptText(QStringLiteral("password"));
    // This changes the global key for the rest of this test only. init() puts it back before the
    // next test.
    CipherKeyText = QStringLiteral("OTHER-PCzvPop6");
    QVERIFY(EncryptText(QStringLiteral("password")) != here);
    // Decrypting with the wrong key gives different text and raises no error, so a caller cannot
    // tell a wrong key from a right one by the result.
    QVERIFY(DecryptText(here) != QStringLiteral("password")); // meaningless, but no error
}

void TestConfig::base64Vectors_data()
{
    QTest::addColumn<QByteArray>("decoded");
    QTest::addColumn<QByteArray>("encoded");
    // RFC 4648, section 10
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("f") << QByteArray("f") << QByteArray("Zg==");
    QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8=");
    QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
    QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg==");
    QTest::newRow("fooba") << QByteArray("fooba") << QByteArray("Zm9vYmE=");
    QTest::newRow("foobar") << QByteArray("foobar") << QByteArray("Zm9vYmFy");
}

void TestConfig::base64Vectors()
{
    QFETCH(QByteArray, decoded);
    QFETCH(QByteArray, encoded);
    // Canonical padded input must decode exactly like standard Base64.
    QCOMPARE(LenientBase64Decode(encoded), decoded);
    // The encoder side: EncryptText's output is the Base64 of the cipher bytes.
    const QByteArray key = CipherKeyOf(CipherKeyText);
    // These vectors are ASCII, so their CP932 bytes equal their Latin-1 bytes, and EncryptText
    // encrypts exactly the bytes of "decoded".
    const QString enc = EncryptText(QString::fromLatin1(decoded));
    // Matching Qt's padded toBase64 of the DesCfb8 output with the same key shows that EncryptText
    // is DES-CFB8 followed by ordinary Base64.
    QCOMPARE(enc.toLatin1(), DesCfb8(key, decoded, true).toBase64());
}

void TestConfig::raggedBase64()
{
    // "Zm9vYg" is one whole group of four characters plus two more. Only the whole group is
    // decoded, so the "b" those two would give is dropped and the result is "foo".
    QCOMPARE(LenientBase64Decode("Zm9vYg"), QByteArray("foo")); // 2 left over
    QCOMPARE(LenientBase64Decode("Zm9vY"), QByteArray("foo"));  // 1 left over
    // Three characters make no whole group of four, so nothing is decoded and the result is empty,
    // not an error.
    QCOMPARE(LenientBase64Decode("Zm9"), QByteArray());         // no whole group
    // '!' is not rejected: the group still yields three bytes, whatever value the decoder gives
    // the foreign character.
    QCOMPARE(LenientBase64Decode("Z!9v").size(), 3);            // foreign characters are not refused
    const QString stored = EncryptText(QStringLiteral("password"));
    // The extra "AB" is an incomplete group and is ignored, so the password still comes back
    // whole.
    QCOMPARE(DecryptText(stored + QStringLiteral("AB")), QStringLiteral("password"));
    // The first four characters are one group, which gives three cipher bytes. CFB-8 decrypts byte
    // by byte, so those three bytes give the first three plain characters.
    QCOMPARE(DecryptText(stored.left(4)), QStringLiteral("pas"));
}

void TestConfig::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // One CRLF file covers the reader's cases: blanks around the header and the key, duplicate
    // keys in another case, quoted values, comments, an empty value, a key name ending in a
    // two-byte blank, a line with no '=', and a second copy of the section in another case.
    const QByteArray f = "; leading comment\r\n"
                         "orphan=before any section\r\n"
                         "  [ Setting ]  \r\n"
                         "  Url  =   http://host/zelvo   \r\n"
                         "USR=taro\r\n"
                         "usr=second wins never\r\n"
                         "Q1=\"quoted value\"\r\n"
                         "Q2='single'\r\n"
                         "Q3=\"mixed'\r\n"
                         "Q4=\"\r\n"
                         "SEMI=a;b ; c\r\n"
                         ";PWD=commented out\r\n"
                         "EMPTY=\r\n"
                         "WIDE\x81\x40=ideographic space ends the name\r\n"
                         "no equals sign here\r\n"
                         "[SETTING]\r\n"
                         "LATE=second section is not read\r\n"
                         "[Other]\r\n"
                         "USR=other\r\n";
    // Every row reads from the same file bytes, looking up one section and key. "<def>" is the
    // default that shows the key was not found.
    auto row = [&](const char *name, const char *s, const char *k, const QString &e) {
        QTest::newRow(name) << f << QString::fromLatin1(s) << QString::fromLatin1(k) << e;
    };
    // The header "  [ Setting ]  " matches "SETTING" because the blanks around and inside the
    // brackets are trimmed and case is ignored. The key is trimmed the same way, and the blanks
    // around the value are dropped.
    row("case and blanks", "SETTING", "URL", QStringLiteral("http://host/zelvo"));
    // USR and usr are the same key when case is ignored. The value of the first line wins, so the
    // later "usr" line is never seen.
    row("first key wins", "setting", "Usr", QStringLiteral("taro"));
    // A value is unquoted only when it starts and ends with the same quote. Q3 mixes the two kinds
    // and Q4 is a single character, so both stay as written.
    row("double quotes", "SETTING", "Q1", QStringLiteral("quoted value"));
    row("single quotes", "SETTING", "Q2", QStringLiteral("single"));
    row("unmatched quotes stay", "SETTING", "Q3", QStringLiteral("\"mixed'"));
    row("lone quote stays", "SETTING", "Q4", QStringLiteral("\""));
    // Only a line that starts with ';' is a comment. A semicolon inside a value, with its blanks,
    // is kept.
    row("semicolon in value", "SETTING", "SEMI", QStringLiteral("a;b ; c"));
    row("comment line", "SETTING", "PWD", QStringLiteral("<def>"));
    // A key that is present with nothing after '=' returns an empty string and not the default.
    row("present but empty", "SETTING", "EMPTY", QString(""));
    // The lookup uses only the first header matching the name, in any case. Keys under the later
    // "[SETTING]" header are never seen.
    row("first section wins", "SETTING", "LATE", QStringLiteral("<def>"));
    row("other section", "OTHER", "usr", QStringLiteral("other"));
    // Lines before the first header belong to no section, and asking for the empty section name
    // does not reach them.
    row("key before any section", "", "orphan", QStringLiteral("<def>"));
    row("absent section", "NONE", "USR", QStringLiteral("<def>"));
    // Only ASCII blanks are trimmed, in the file as in the name asked for.
    QTest::newRow("ideographic space is part of the name")
        << f << QStringLiteral("SETTING") << QStringLiteral("WIDE\u3000")
        << QStringLiteral("ideographic space ends the name");
    row("name without the ideographic space", "SETTING", "WIDE", QStringLiteral("<def>"));
}

void TestConfig::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeAll(m_path, file);
    // A fresh TIniFile reads the file on disk, so the result does not depend on state kept from an
    // earlier object.
    const QString got = TIniFile(m_path).ReadString(section, key, QStringLiteral("<def>"));
    QCOMPARE(got, expected);
    // An empty value found in the file must come back as an empty, non-null string, so that
    // callers can tell it apart from a null result.
    QVERIFY(!got.isNull());
}

void TestConfig::readInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    // Rows read as integers give their number. Text that is not wholly a 32-bit integer gives the
    // default 7.
    QTest::newRow("decimal") << "10" << 10;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("hex lower prefix") << "0x1F" << 31;
    QTest::newRow("hex upper prefix") << "0X1f" << 31;
    // Hex is taken as 32 bits, so 0xFFFFFFFF wraps round to -1. A decimal value out of range ("too
    // big") gives the default instead.
    QTest::newRow("hex full range") << "0xFFFFFFFF" << -1;
    QTest::newRow("letters") << "abc" << 7;
    QTest::newRow("trailing letters") << "12abc" << 7;
    QTest::newRow("fraction") << "1.5" << 7;
    QTest::newRow("bare prefix") << "0x" << 7;
    QTest::newRow("too big") << "99999999999" << 7;
    // Blanks around the number are trimmed before it is parsed.
    QTest::newRow("blanks around") << "  42 " << 42;
}

void TestConfig::readInteger()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    writeAll(m_path, "[S]\r\nK=" + text.toLatin1() + "\r\n");
    QCOMPARE(TIniFile(m_path).ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 7), expected);
    // A missing key gives the default, as does unparsable text.
    QCOMPARE(TIniFile(m_path).ReadInteger(QStringLiteral("S"), QStringLiteral("MISSING"), 7), 7);
}

void TestConfig::writeInPlaceKeepsTheRest()
{
    writeAll(m_path,
             "; kept comment\r\n[SETTING]\r\n  url = old \r\nfree text line\r\n\r\n[SOUND]\r\nNO=1\r\n");
    TIniFile ini(m_path);
    // The section is asked for in lower case and the key in upper case.
    ini.WriteString(QStringLiteral("setting"), QStringLiteral("URL"), QStringLiteral("http://new"));
    // Only the matched line changes. It is rewritten as key=value using the key's spelling from
    // the call, without the old blanks. The header keeps the spelling from the file, and the
    // comment, the free text line and the blank line keep their bytes.
    QCOMPARE(
        readAll(m_path),
        QByteArray(
            "; kept comment\r\n[SETTING]\r\nURL=http://new\r\nfree text line\r\n\r\n[SOUND]\r\nNO=1\r\n"));
}

void TestConfig::newKeysAndSections()
{
    // The file ends without a final line break, which the writer must supply before it appends
    // anything after "NO=1".
    writeAll(m_path, "[SETTING]\r\nURL=x\r\n\r\n[SOUND]\r\nNO=1");
    TIniFile ini(m_path);
    ini.WriteString(QStringLiteral("SETTING"), QStringLiteral("USR"), QStringLiteral("taro"));
    ini.WriteInteger(QStringLiteral("IDLECHK"), QStringLiteral("TIMER"), 10);
    ini.WriteString(QStringLiteral("EMPTYSEC"), QStringLiteral("A"), QString());
    // A new key goes straight after the last key of its section and before the blank line. New
    // sections go at the end in the order they were written. An empty value is written as "A=".
    QCOMPARE(readAll(m_path), QByteArray("[SETTING]\r\nURL=x\r\nUSR=taro\r\n\r\n[SOUND]\r\nNO=1\r\n"
                                         "[IDLECHK]\r\nTIMER=10\r\n[EMPTYSEC]\r\nA=\r\n"));
    // Sections are listed in file order, with their names spelled as in the file.
    QCOMPARE(ini.ReadSections(), (QStringList{"SETTING", "SOUND", "IDLECHK", "EMPTYSEC"}));
    // The section may be asked for in any case. Keys come back in file order as spelled in the
    // file.
    QCOMPARE(ini.ReadSection(QStringLiteral("setting")), (QStringList{"URL", "USR"}));
}

void TestConfig::eraseSection()
{
    writeAll(m_path, "[A]\r\n1=a\r\n;c\r\n[DESTINATION]\r\nDEF=x\r\n0=y\r\n\r\n[B]\r\n2=b\r\n");
    TIniFile ini(m_path);
    // The erased section runs from its header up to the next header, including its keys and the
    // blank line before "[B]". The ";c" line comes before the header, so it stays with [A].
    ini.EraseSection(QStringLiteral("destination"));
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\n1=a\r\n;c\r\n[B]\r\n2=b\r\n"));
    // Erasing a section that is absent leaves the file bytes unchanged.
    ini.EraseSection(QStringLiteral("NONE")); // nothing to do, nothing written
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\n1=a\r\n;c\r\n[B]\r\n2=b\r\n"));
    // Replacing a section keeps its place and its header as written.
    ini.ReplaceSection(QStringLiteral("a"), {{"1", "x"}, {"DEF", "y"}});
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\n1=x\r\nDEF=y\r\n[B]\r\n2=b\r\n"));
    // Replacing a section that is absent appends it at the end of the file.
    ini.ReplaceSection(QStringLiteral("NEW"), {{"K", "v"}});
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\n1=x\r\nDEF=y\r\n[B]\r\n2=b\r\n[NEW]\r\nK=v\r\n"));
}

void TestConfig::shiftJisFileRoundTrip()
{
    // Written by another program: Shift-JIS, CRLF, a table character whose second byte is "\".
    const QByteArray original = ToCp932(QStringLiteral("[DESTINATION]\r\nDEF=表参道\r\n0=本社 会議室\r\n"
                                                       "[SETTING]\r\nUSR=ﾀﾛｳ\r\n"));
    writeAll(m_path, original);
    TIniFile ini(m_path);
    // Reading decodes the CP932 bytes, so values come back as Unicode text.
    QCOMPARE(ini.ReadString(QStringLiteral("DESTINATION"), QStringLiteral("DEF"), QString()),
             QStringLiteral("表参道"));
    QCOMPARE(ini.ReadString(QStringLiteral("SETTING"), QStringLiteral("USR"), QString()),
             QStringLiteral("ﾀﾛｳ"));
    // Writing the value the file already holds leaves every byte the same, including the
    // half-width kana and the line endings.
    ini.WriteString(QStringLiteral("SETTING"), QStringLiteral("USR"), QStringLiteral("ﾀﾛｳ"));
    QCOMPARE(readAll(m_path), original);
    // The new key is written in CP932 after the section's last key. The lines with two-byte
    // characters, including the one whose second byte is a backslash, keep their bytes.
    ini.WriteString(QStringLiteral("DESTINATION"), QStringLiteral("1"), QStringLiteral("外出"));
    QCOMPARE(readAll(m_path),
             ToCp932(QStringLiteral("[DESTINATION]\r\nDEF=表参道\r\n0=本社 会議室\r\n1=外出\r\n"
                                    "[SETTING]\r\nUSR=ﾀﾛｳ\r\n")));
}

void TestConfig::newFileIsPrivate()
{
    // A file that the writer creates ends up with mode 0600.
    TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("PWD"), QStringLiteral("x"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    // Whatever the umask allows.
    const mode_t oldMask = ::umask(0);
    // Removing the file makes the writer create it afresh and not keep an existing mode.
    QFile::remove(m_path);
    TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("PWD"), QStringLiteral("x"));
    ::umask(oldMask);
    QCOMPARE(modeOf(m_path), mode_t(0600));
}

void TestConfig::savedFileIsTightened_data()
{
    QTest::addColumn<int>("before");
    // Each row is the mode an existing file has before it is saved. Every row expects 0600
    // afterwards.
    QTest::newRow("readable by all") << 0644;
    QTest::newRow("readable by the group") << 0640;
    QTest::newRow("writable by all") << 0666;
    QTest::newRow("already private") << 0600;
}

void TestConfig::savedFileIsTightened()
{
    QFETCH(int, before);
    writeAll(m_path, "[SETTING]\r\nPWD=old\r\n");
    // The file is widened or narrowed to the row's mode before the save.
    QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(before)), 0);
    TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("PWD"), QStringLiteral("new"));
    // After any save the mode is 0600, so even a file writable by all is narrowed.
    QCOMPARE(modeOf(m_path), mode_t(0600));
    QCOMPARE(readAll(m_path), QByteArray("[SETTING]\r\nPWD=new\r\n"));
}

void TestConfig::unwritableFile()
{
    // The parent folder does not exist, so the file cannot be created.
    const QString path = m_dir.filePath(QStringLiteral("missing-folder/t.ini"));
    try {
        TIniFile(path).WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v"));
        // Reached only if WriteString returned without throwing.
        QFAIL("no error");
    } catch (const EIniWriteError &e) {
        // The message is the path, a fixed phrase, a line break and the reason text. The reason is
        // the ENOENT one from failureReasons_data.
        QCOMPARE(e.message(), path + QStringLiteral(" に書き込めません\nフォルダがありません"));
    }
}

void TestConfig::folderInPlaceOfFile()
{
    // A directory occupies the settings file's path.
    QVERIFY(QDir().mkdir(m_path));
    try {
        TIniFile(m_path).WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v"));
        QFAIL("no error");
    } catch (const EIniWriteError &e) {
        // The reason is the EISDIR one from failureReasons_data.
        QCOMPARE(e.message(), m_path + QStringLiteral(" に書き込めません\n同じ名前のフォルダがあります"));
    }
    // The failed write must neither remove nor replace the directory.
    QVERIFY(QFileInfo(m_path).isDir());
    // init() removes only files, so this test has to remove its directory itself.
    QVERIFY(QDir().rmdir(m_path));
}

void TestConfig::fullDiskLeavesOldFile()
{
    // A file size limit makes the disk "full" even for root.
    const QByteArray before = "[SETTING]\r\nURL=http://kept\r\n";
    // The old file is 28 bytes, which is under the 40-byte limit set below.
    writeAll(m_path, before);
    rlimit old;
    // The old limit is kept so that it can be restored after the write.
    getrlimit(RLIMIT_FSIZE, &old);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 40 bytes leaves no room for 200 added characters, so the save must fail.
    small.rlim_cur = 40;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool thrown = false;
    try {
        TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("USR"),
                                     QString(200, QLatin1Char('u')));
    } catch (const EIniWriteError &e) {
        // Only an EIniWriteError whose message gives the EFBIG reason counts as the expected
        // failure.
        thrown = e.message() == m_path + QStringLiteral(" に書き込めません\nファイルが大きすぎます");
    }
    // The limit and the handler are restored before any check, because a failing check returns at
    // once and would leave them set.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(thrown);
    // The old content survives the failed save byte for byte.
    QCOMPARE(readAll(m_path), before);
    // No temporary file is left beside the settings file.
    QCOMPARE(filesIn(m_dir.path()), QStringList{"t.ini"});
}

namespace {
// An operation on a settings file as a table row gives it: "write" (section, key, value),
// "replace" (section, then "key=value" entries) or "erase" (section).
void apply(TIniFile &ini, const QString &op, const QStringList &args)
{
    if (op == QLatin1String("write")) {
        ini.WriteString(args[0], args[1], args[2]);
    } else if (op == QLatin1String("replace")) {
        QList<QPair<QString, QString>> entries;
        for (const QString &e : args.mid(1))
            entries.append({e.section(QLatin1Char('='), 0, 0), e.section(QLatin1Char('='), 1)});
        ini.ReplaceSection(args[0], entries);
    } else {
        // Any other op erases the section.
        ini.EraseSection(args[0]);
    }
}
} // namespace

void TestConfig::untouchedLinesKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("expected");
    const QStringList url{"SETTING", "URL", "new"};
    // Bytes that have no CP932 meaning, in a comment and in another section's value, must stay
    // unchanged when only URL is rewritten.
    QTest::newRow("bytes without a CP932 form") << QByteArray("; \x80 \xA0 \xFD\xFE\xFF\r\n[A]\r\nK=\xA0"
                                                              "x\xFF\r\n[SETTING]\r\nURL=old\r\n")
                                                << "write" << url
                                                << QByteArray("; \x80 \xA0 \xFD\xFE\xFF\r\n[A]\r\nK=\xA0"
                                                              "x\xFF\r\n[SETTING]\r\nURL=new\r\n");
    // EUC-JP bytes: a CP932 lead byte followed by a line break.
    QTest::newRow("another encoding, new key in its section")
        << QByteArray("[DESTINATION]\r\n1=\xC5\xEC\r\n2=\x82\xA0\r\n[SETTING]\r\nURL=old\r\n") << "write"
        << QStringList{"destination", "3", QStringLiteral("外出")}
        << QByteArray(
               "[DESTINATION]\r\n1=\xC5\xEC\r\n2=\x82\xA0\r\n3=\x8A\x4F\x8F\x6F\r\n[SETTING]\r\nURL=old\r\n");
    // A lone CR ends the "; c" line, so "[SETTING]" counts as a header. Only the rewritten line
    // gets CRLF. The LF, CR and CR CR LF endings elsewhere stay as they were.
    QTest::newRow("odd line endings")
        << QByteArray("[A]\nX=1\r\n\n; c\r[SETTING]\r\nURL=old\nUSR=u\r\r\n") << "write" << url
        << QByteArray("[A]\nX=1\r\n\n; c\r[SETTING]\r\nURL=new\r\nUSR=u\r\r\n");
    // A file that ends without a line break still ends without one when the change is in an
    // earlier line.
    QTest::newRow("no break after the last line")
        << QByteArray("[SETTING]\r\nURL=old\r\n[B]\r\nK=v") << "write" << url
        << QByteArray("[SETTING]\r\nURL=new\r\n[B]\r\nK=v");
    // Erasing removes the section's lines while the other lines, including the LF-only ones and
    // their odd bytes, are copied unchanged.
    QTest::newRow("erase") << QByteArray("[A]\r\nK=\xFF\r\n[GONE]\r\nX=1\r\n[B]\n\xFD\n") << "erase"
                           << QStringList{"gone"} << QByteArray("[A]\r\nK=\xFF\r\n[B]\n\xFD\n");
    // The new entries are written with CRLF. The blank line after the section and the CR-only
    // lines of [B] stay as they were.
    QTest::newRow("replace")
        << QByteArray("[A]\r\nK=\x80\r\n[DESTINATION]\r\n1=a\r\n\r\n[B]\rL=\xA0\r") << "replace"
        << QStringList{"DESTINATION", "1=b", "DEFAULT=c"}
        << QByteArray("[A]\r\nK=\x80\r\n[DESTINATION]\r\n1=b\r\nDEFAULT=c\r\n\r\n[B]\rL=\xA0\r");
}

void TestConfig::untouchedLinesKeepTheirBytes()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, op);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, expected);
    writeAll(m_path, file);
    TIniFile ini(m_path);
    apply(ini, op, args);
    QCOMPARE(readAll(m_path), expected);
}

void TestConfig::lineEnds_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // The file uses bare CR breaks and has no break after the last line.
    const QByteArray cr = "[SETTING]\rURL=http://a\rUSR=taro\r[SOUND]\rNO=3";
    QTest::newRow("CR only, first key") << cr << "SETTING"
                                        << "URL"
                                        << "http://a";
    QTest::newRow("CR only, next key") << cr << "SETTING"
                                       << "USR"
                                       << "taro";
    QTest::newRow("CR only, next section") << cr << "SOUND"
                                           << "NO"
                                           << "3";
    QTest::newRow("LF only") << QByteArray("[SETTING]\nURL=http://b\n") << "SETTING"
                             << "URL"
                             << "http://b";
    // Each line may end differently: here CR, LF, CR LF and CR.
    const QByteArray mixed = "[SETTING]\rURL=x\n[SOUND]\r\nNO=5\r";
    QTest::newRow("mixed, CR") << mixed << "SETTING"
                               << "URL"
                               << "x";
    QTest::newRow("mixed, CR LF") << mixed << "SOUND"
                                  << "NO"
                                  << "5";
    // Second bytes that look like "]" and "[" (U+2010 is 81 5D, U+30FC is 81 5B).
    QTest::newRow("trail byte like a bracket") << QByteArray("[A\x81\x5D"
                                                             "B]\r\nK=1\r\n")
                                               << QStringLiteral("A‐B") << "K"
                                               << "1";
    // Here the second byte equals '['. The key is asked for as "k" and matches "K" because case is
    // ignored.
    QTest::newRow("trail byte like an opening bracket")
        << QByteArray("[\x81\x5B]\r\nK=2\r\n") << QStringLiteral("ー") << "k"
        << "2";
}

void TestConfig::lineEnds()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeAll(m_path, file);
    QCOMPARE(TIniFile(m_path).ReadString(section, key, QStringLiteral("<def>")), expected);
}

void TestConfig::crOnlyFileIsWrittenInPlace()
{
    writeAll(m_path, "[SETTING]\rURL=http://a\rUSR=taro\r[SOUND]\rNO=3\r");
    TIniFile ini(m_path);
    // The rewritten line gets CRLF, while the neighbouring lines keep their bare CR.
    ini.WriteString(QStringLiteral("SETTING"), QStringLiteral("USR"), QStringLiteral("jiro"));
    QCOMPARE(readAll(m_path), QByteArray("[SETTING]\rURL=http://a\rUSR=jiro\r\n[SOUND]\rNO=3\r"));
    // The new key goes after "NO=3\r". That line already ends with a break, so only the new line,
    // with CRLF, is added.
    ini.WriteInteger(QStringLiteral("SOUND"), QStringLiteral("TIMER"), 5);
    QCOMPARE(readAll(m_path), QByteArray("[SETTING]\rURL=http://a\rUSR=jiro\r\n[SOUND]\rNO=3\rTIMER=5\r\n"));
    // After the mixed writes the file still reads as two sections.
    QCOMPARE(ini.ReadSections(), (QStringList{"SETTING", "SOUND"}));
}

void TestConfig::sectionInAnotherCase_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("readBack");
    QTest::addColumn<bool>("exists");
    // The section after the first copy of [DEST], which every row leaves in place.
    const QByteArray rest = "[OTHER]\r\nK=v\r\n";
    // The second copy of the section, in another case, which reads cannot see because the first
    // copy wins.
    const QByteArray later = "[DEST]\r\n1=hidden\r\n2=hidden\r\n";
    // Later copies stay where only one key is written; erasing or replacing the section
    // takes them away, or the section would not read as written.
    QTest::newRow("write a key") << "write" << QStringList{"dest", "1", "new"}
                                 << "[Dest]\r\n1=new\r\n\r\n" + rest + later << QStringList{"1=new"} << true;
    // A new key also goes into the first copy, after its last key and before its blank line.
    QTest::newRow("write a new key") << "write" << QStringList{"dest", "3", "x"}
                                     << "[Dest]\r\n1=old\r\n3=x\r\n\r\n" + rest + later
                                     << QStringList{"1=old", "3=x"} << true;
    // Replacing rewrites the first copy and removes the later copy, so the section reads back with
    // exactly the given entries.
    QTest::newRow("replace") << "replace" << QStringList{"DEST", "1=a", "DEFAULT=b"}
                             << "[Dest]\r\n1=a\r\nDEFAULT=b\r\n\r\n" + rest << QStringList{"1=a", "DEFAULT=b"}
                             << true;
    // Replacing with no entries keeps the header and the blank line, so the section still exists,
    // empty.
    QTest::newRow("replace with nothing")
        << "replace" << QStringList{"dEST"} << "[Dest]\r\n\r\n" + rest << QStringList{} << true;
    // Erasing removes both copies, so the section no longer exists.
    QTest::newRow("erase") << "erase" << QStringList{"DEST"} << rest << QStringList{} << false;
}

void TestConfig::sectionInAnotherCase()
{
    QFETCH(QString, op);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, readBack);
    QFETCH(bool, exists);
    // Every row starts from the same file, in which the section appears twice with different
    // cases.
    writeAll(m_path, "[Dest]\r\n1=old\r\n\r\n[OTHER]\r\nK=v\r\n[DEST]\r\n1=hidden\r\n2=hidden\r\n");
    TIniFile ini(m_path);
    apply(ini, op, args);
    QCOMPARE(readAll(m_path), expected);
    // Reading by an upper-case name sees only the first copy.
    QCOMPARE(entriesOf(ini, QStringLiteral("DEST")), readBack);
    // Existence is checked by a lower-case name.
    QCOMPARE(ini.SectionExists(QStringLiteral("dest")), exists);
}

void TestConfig::lineBreaksInWrittenText_data()
{
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("entries"); // of the only section
    // Each CR LF, LF or lone CR in a value becomes a single space. Written text therefore cannot
    // start a new line or a new section: "a\r\n[EVIL]" becomes "a [EVIL]".
    QTest::newRow("CR LF in a value")
        << "S"
        << "K"
        << "a\r\n[EVIL]\r\nX=1" << QByteArray("[S]\r\nK=a [EVIL] X=1\r\n") << QStringList{"K=a [EVIL] X=1"};
    QTest::newRow("LF in a value") << "S"
                                   << "K"
                                   << "1\nB=2" << QByteArray("[S]\r\nK=1 B=2\r\n") << QStringList{"K=1 B=2"};
    QTest::newRow("lone CR in a value") << "S"
                                        << "K"
                                        << "x\ry" << QByteArray("[S]\r\nK=x y\r\n") << QStringList{"K=x y"};
    // A break in a key name is turned into a space the same way, so the file still has a single
    // key line.
    QTest::newRow("break in a key") << "S"
                                    << "K\n[T]"
                                    << "v" << QByteArray("[S]\r\nK [T]=v\r\n") << QStringList{"K [T]=v"};
    // A break in a section name is turned into a space too, giving a single header "[S T]".
    QTest::newRow("break in a section") << "S\nT"
                                        << "K"
                                        << "v" << QByteArray("[S T]\r\nK=v\r\n") << QStringList{"K=v"};
}

void TestConfig::lineBreaksInWrittenText()
{
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, entries);
    // The file does not exist yet, so the first write creates it.
    TIniFile ini(m_path);
    ini.WriteString(section, key, value);
    QCOMPARE(readAll(m_path), expected);
    // The text with breaks must not have produced a second section.
    QCOMPARE(ini.ReadSections().size(), 1);
    QCOMPARE(entriesOf(ini, ini.ReadSections().constFirst()), entries);
    // Writing the same again finds the same line rather than adding one.
    ini.WriteString(section, key, value);
    QCOMPARE(readAll(m_path), expected);
}

void TestConfig::valueLimitCountsBytes_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("expected");
    const QByteArray a = QByteArray("\x82\xA0"); // "あ"
    // A stored value is read as at most 2047 bytes. 2048 one-byte characters therefore lose the
    // last one.
    QTest::newRow("one-byte characters") << QByteArray(2048, 'a') << QString(2047, QLatin1Char('a'));
    // The two-byte character would take bytes 2047 and 2048. It would cross the limit, so it is
    // dropped whole, not split.
    QTest::newRow("two-byte character across the limit")
        << QByteArray(2046, 'a') + a << QString(2046, QLatin1Char('a'));
    // 2045 + 2 = 2047 bytes, so the two-byte character fits and only the "b" after it is cut.
    QTest::newRow("two-byte character ending at the limit")
        << QByteArray(2045, 'a') + a + "b" << QString(2045, QLatin1Char('a')) + QStringLiteral("あ");
    // 1024 two-byte characters make 2048 bytes. 1023 of them fill 2046 bytes, and the next one
    // would not fit.
    QTest::newRow("two-byte characters only") << a.repeated(1024) << QStringLiteral("あ").repeated(1023);
    // Half-width kana take one byte each in CP932, so the cut falls at 2047 characters, as with
    // ASCII.
    QTest::newRow("half-width kana are one byte")
        << QByteArray(2048, '\xB1') << QStringLiteral("ｱ").repeated(2047);
}

void TestConfig::valueLimitCountsBytes()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, expected);
    writeAll(m_path, "[S]\r\nK=" + stored + "\r\n");
    QCOMPARE(TIniFile(m_path).ReadString(QStringLiteral("S"), QStringLiteral("K"), QString()), expected);
}

void TestConfig::writtenValueIsCutLikeItReads()
{
    TIniFile ini(m_path);
    const QString fits = QString(2045, QLatin1Char('a')) + QStringLiteral("あ"); // 2047 bytes
    ini.WriteString(QStringLiteral("S"), QStringLiteral("K"), fits);
    // A value of exactly 2047 bytes is written whole.
    QCOMPARE(readAll(m_path), "[S]\r\nK=" + QByteArray(2045, 'a') + "\x82\xA0\r\n");
    // This value is 2046 + 4 = 2050 bytes. Adding the first two-byte character to the 2046 a's
    // would make 2048, over the limit, so the writer cuts the value to the 2046 a's.
    ini.WriteString(QStringLiteral("S"), QStringLiteral("K"),
                    QString(2046, QLatin1Char('a')) + QStringLiteral("ああ"));
    QCOMPARE(readAll(m_path), "[S]\r\nK=" + QByteArray(2046, 'a') + "\r\n");
    // What is written is what a later read returns, so a value does not change between saving and
    // loading.
    QCOMPARE(ini.ReadString(QStringLiteral("S"), QStringLiteral("K"), QString()),
             QString(2046, QLatin1Char('a')));
}

void TestConfig::staleTemporaryIsRemoved()
{
    // The check runs once with nameless temporaries allowed and once without.
    for (const bool nameless : {true, false}) {
        TIniFile::SetNamelessTemporaryAllowed(nameless);
        writeAll(m_path, "[SETTING]\r\nPWD=old\r\n");
        // A leftover file at the name that a named save uses holds a stale password.
        writeAll(TIniFile::TemporaryPathOf(m_path), "[SETTING]\r\nPWD=stale secret\r\n");
        QCOMPARE(filesIn(m_dir.path()).size(), 2);
        // The save removes the leftover even when it writes through a nameless temporary, so the
        // stale password does not stay on disk.
        TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("PWD"), QStringLiteral("new"));
        QCOMPARE(filesIn(m_dir.path()), QStringList{"t.ini"});
        QCOMPARE(readAll(m_path), QByteArray("[SETTING]\r\nPWD=new\r\n"));
    }
}

void TestConfig::saveKilledHalfWay_data()
{
    QTest::addColumn<bool>("nameless");
    QTest::newRow("nameless new file") << true;
    QTest::newRow("named new file") << false;
}

void TestConfig::saveKilledHalfWay()
{
    QFETCH(bool, nameless);
    TIniFile::SetNamelessTemporaryAllowed(nameless);
    const QByteArray before = "[SETTING]\r\nPWD=old\r\n";
    writeAll(m_path, before);
    // The child dies of the file size limit in the middle of writing the new file.
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    // Only the child runs this branch. It is meant to die in the middle of the save.
    if (pid == 0) {
        ::prctl(PR_SET_DUMPABLE, 0);
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        // A 40-byte limit is smaller than the new content, so the write crosses it part way
        // through.
        rlimit small{40, 40};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // With the default action restored, crossing the limit kills the child by SIGXFSZ instead
        // of making the write fail.
        std::signal(SIGXFSZ, SIG_DFL);
        // If the save fails with an error instead of killing the child, the child exits normally
        // and the WIFSIGNALED check below fails.
        try {
            TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("PWD"),
                                         QString(200, QLatin1Char('p')));
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    // The child must have been killed by the signal and not have returned from the save.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGXFSZ);
    // The old file is untouched even though the save was cut off.
    QCOMPARE(readAll(m_path), before);
    if (nameless) {
        // A nameless temporary leaves nothing behind when its process dies.
        QCOMPARE(filesIn(m_dir.path()), QStringList{"t.ini"});
    } else {
        // Only a file the next save knows by name, and does away with.
        QCOMPARE(filesIn(m_dir.path()), (QStringList{".t.ini.saving", "t.ini"}));
        // The next save removes that leftover.
        TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("PWD"), QStringLiteral("new"));
        QCOMPARE(filesIn(m_dir.path()), QStringList{"t.ini"});
    }
}

namespace {
// What a write in a child process whose files may not grow past limit bytes did: "ok", or
// the error's number and the path it named.
QByteArray writeInFullChild(const QString &path, const QByteArray &bytes, rlim_t limit)
{
    int fds[2];
    // The child's outcome has to reach the parent, and the pipe carries it as text.
    if (::pipe(fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    // Both failures are returned as reports, which then fail the caller's QCOMPARE.
    if (pid < 0) return "no child";
    if (pid == 0) {
        ::close(fds[0]);
        rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG, so SafeWriteFile throws
        // instead of the child dying.
        std::signal(SIGXFSZ, SIG_IGN);
        QByteArray report;
        try {
            SafeWriteFile(path, bytes);
            report = "ok";
        } catch (const ESafeWriteError &e) {
            // The report is the errno value, a space and the path the error names, for example "27
            // /tmp/.../t.ini" where 27 is EFBIG on Linux.
            report = QByteArray::number(e.errnum()) + ' ' + e.path().toUtf8();
        } catch (...) {
            report = "other error";
        }
        // The count returned by write is not used, and only the parent reads the text.
        [[maybe_unused]] const ssize_t n = ::write(fds[1], report.constData(), size_t(report.size()));
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray report;
    char buf[512];
    ssize_t n;
    // Reads until end of file, because the report may come in more than one piece.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        report.append(buf, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return report;
}
} // namespace

void TestConfig::fullDiskKeepsOldFile_data()
{
    QTest::addColumn<int>("oldBytes");
    QTest::addColumn<int>("newBytes");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("nameless");
    QTest::addColumn<bool>("replaced");
    // The write that fails at once, the one that fails half-way and the one that fails on
    // its last piece; files of 16 KiB and less are where a buffered writer only fails at
    // its final flush.
    QTest::newRow("small file, no room") << 40 << 300 << 0 << true << false;
    QTest::newRow("small file, room for half") << 200 << 300 << 150 << true << false;
    // The new content is 16384 bytes against a 16383-byte limit, so only the last byte fails.
    QTest::newRow("16 KiB, room for all but a byte") << 8192 << 16384 << 16383 << true << false;
    QTest::newRow("16 KiB, named temporary") << 8192 << 16384 << 4096 << false << false;
    QTest::newRow("1 MiB, room for half") << 4096 << (1 << 20) << (1 << 19) << true << false;
    // With a 4096-byte limit the 300 new bytes fit, so the file is replaced.
    QTest::newRow("room enough") << 200 << 300 << 4096 << true << true;
    QTest::newRow("room enough, named temporary") << 200 << 300 << 4096 << false << true;
}

void TestConfig::fullDiskKeepsOldFile()
{
    QFETCH(int, oldBytes);
    QFETCH(int, newBytes);
    QFETCH(int, limit);
    QFETCH(bool, nameless);
    QFETCH(bool, replaced);
    // SafeWriteFile has its own nameless setting, separate from TIniFile's.
    SetSafeWriteNamelessAllowed(nameless);
    QByteArray before(oldBytes, 'o');
    // The first nine bytes become a section header, and the rest stays 'o'.
    before.replace(0, 9, "[SETTING]");
    writeAll(m_path, before);
    const QByteArray after(newBytes, 'n');
    // The write runs in a child, so the file size limit does not apply to the test process.
    const QByteArray report = writeInFullChild(m_path, after, rlim_t(limit));
    if (replaced) {
        QCOMPARE(report, QByteArray("ok"));
        QCOMPARE(readAll(m_path), after);
        // A successful write leaves mode 0600, as SafeWriteMode::Private does in
        // writerPermissions.
        QCOMPARE(modeOf(m_path), mode_t(0600));
    } else {
        // On failure the error names the target path and not a temporary, and the old content is
        // left whole.
        QCOMPARE(report, QByteArray::number(EFBIG) + ' ' + m_path.toUtf8());
        QCOMPARE(readAll(m_path), before);
    }
    // In every row, successful or not, no temporary remains.
    QCOMPARE(filesIn(m_dir.path()), QStringList{"t.ini"});
}

void TestConfig::writerPermissions_data()
{
    QTest::addColumn<int>("before"); // -1: no file yet
    QTest::addColumn<bool>("keepMode");
    QTest::addColumn<int>("after");
    QTest::newRow("private, was 0644") << 0644 << false << 0600;
    QTest::newRow("private, new file") << -1 << false << 0600;
    QTest::newRow("kept, 0644") << 0644 << true << 0644;
    QTest::newRow("kept, 0640") << 0640 << true << 0640;
    QTest::newRow("kept, new file") << -1 << true << 0600;
}

void TestConfig::writerPermissions()
{
    QFETCH(int, before);
    QFETCH(bool, keepMode);
    QFETCH(int, after);
    // Rows with a mode first create a file with that mode. Rows with -1 leave the path free.
    if (before >= 0) {
        writeAll(m_path, "old");
        QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(before)), 0);
    }
    // KeepMode keeps an existing file's mode, and Private sets 0600. A new file gets 0600 in both
    // modes.
    SafeWriteFile(m_path, "new", keepMode ? SafeWriteMode::KeepMode : SafeWriteMode::Private);
    QCOMPARE(readAll(m_path), QByteArray("new"));
    QCOMPARE(modeOf(m_path), mode_t(after));
}

void TestConfig::failureReasons_data()
{
    QTest::addColumn<int>("errnum");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << ENOSPC << QStringLiteral("ディスクの空き容量が足りません");
    QTest::newRow("quota") << EDQUOT << QStringLiteral("ディスクの使用量の上限を超えました");
    QTest::newRow("file size limit") << EFBIG << QStringLiteral("ファイルが大きすぎます");
    QTest::newRow("refused") << EACCES << QStringLiteral("書き込みが許可されていません");
    QTest::newRow("read-only file system") << EROFS << QStringLiteral("読み取り専用の場所です");
    QTest::newRow("no folder") << ENOENT << QStringLiteral("フォルダがありません");
    QTest::newRow("a folder in the way") << EISDIR << QStringLiteral("同じ名前のフォルダがあります");
    QTest::newRow("device error") << EIO << QStringLiteral("ディスクの読み書きに失敗しました");
}

void TestConfig::failureReasons()
{
    QFETCH(int, errnum);
    QFETCH(QString, reason);
    // Built directly from a path and an errno, with no failing write needed.
    const ESafeWriteError e(QStringLiteral("/x/t.ini"), errnum);
    QCOMPARE(e.reason(), reason);
    // what() is the path, a colon and a space, then the reason, encoded in UTF-8.
    QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("/x/t.ini: ") + reason);
}
void TestConfig::wipeZeroesTheBuffer()
{
    QByteArray secret(64, '\xA5');
    // The QByteArray overload zeroes every byte in place and keeps the size.
    WipeBytes(secret);
    QCOMPARE(secret, QByteArray(64, '\0'));
    unsigned char raw[24];
    std::fill(std::begin(raw), std::end(raw), 0x5A);
    // The pointer-and-size overload zeroes a plain buffer.
    WipeBytes(raw, sizeof raw);
    QVERIFY(std::all_of(std::begin(raw), std::end(raw), [](unsigned char c) { return c == 0; }));
    // A shared array belongs to its other holders too: left as it is.
    const QByteArray kept(8, 'x');
    // The copy shares the data of kept. Only kept is checked afterwards.
    QByteArray copy = kept;
    WipeBytes(copy);
    QCOMPARE(kept, QByteArray(8, 'x'));
}

void TestConfig::demoToolTakesPasswordOffTheCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("envPassword"); // null: not set
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("password"); // null: the file is not touched
    // The tool's arguments after the settings path: an address and a user name.
    const QStringList args{"http://127.0.0.1:8080/zelvo", "demo"};
    // The password is the first line of standard input, with inner spaces kept.
    QTest::newRow("standard input") << args << QString() << QByteArray("pass word\n") << 0 << "pass word";
    // The CR before the LF is stripped, and later lines are ignored.
    QTest::newRow("standard input, CR LF")
        << args << QString() << QByteArray("demo\r\nmore\n") << 0 << "demo";
    // Input that ends without a line break is taken whole.
    QTest::newRow("standard input, no break") << args << QString() << QByteArray("demo") << 0 << "demo";
    // UTF-8 input is decoded, so two-byte characters survive into the stored password.
    QTest::newRow("two-byte characters")
        << args << QString() << QStringLiteral("パスワード\n").toUtf8() << 0 << QStringLiteral("パスワード");
    // When the environment variable is set, it wins over standard input.
    QTest::newRow("environment first") << args << "from-env" << QByteArray("from-stdin\n") << 0 << "from-env";
    // A password given as an extra argument makes the tool exit with code 2 without touching the
    // file.
    QTest::newRow("on the command line")
        << args + QStringList{"demo"} << QString() << QByteArray("demo\n") << 2 << QString();
}

void TestConfig::demoToolTakesPasswordOffTheCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, envPassword);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, password);
    // The existing file has a byte with no CP932 meaning and another section. The tool's write
    // must keep both.
    const QByteArray before = "; kept \xFF\r\n[OTHER]\r\nK=v\r\n";
    writeAll(m_path, before);

    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited value is removed, so only the row decides whether the variable is set.
    env.remove(QStringLiteral("ZELVO_DEMO_PASSWORD"));
    if (!envPassword.isNull()) env.insert(QStringLiteral("ZELVO_DEMO_PASSWORD"), envPassword);
    tool.setProcessEnvironment(env);
    // The tool's path comes from ZELVO_DEMO_SETTINGS at build time. Its first argument is the
    // settings file.
    tool.start(QStringLiteral(ZELVO_DEMO_SETTINGS), QStringList{m_path} + args);
    QVERIFY(tool.waitForStarted());
    tool.write(input);
    // Closing standard input gives the tool an end of file, which the "no break" row depends on.
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    if (password.isNull()) {
        QCOMPARE(readAll(m_path), before);
        // The refusal message points to the environment variable as the way to pass the password.
        QVERIFY(tool.readAllStandardError().contains("ZELVO_DEMO_PASSWORD"));
        return;
    }
    // The old content is kept byte for byte, and the tool appends a SETTING section with URL, USR
    // and then PWD.
    QVERIFY(readAll(m_path).startsWith(before +
                                       "[SETTING]\r\nURL=http://127.0.0.1:8080/zelvo\r\nUSR=demo\r\nPWD="));
    // The tool's key: this computer's name (host name up to the first dot, upper case, at
    // most 15 characters) and the installation's suffix.
    char host[256] = {};
    // The buffer is zeroed and the call is given one byte less than its size, so the name always
    // stays zero-terminated.
    QCOMPARE(::gethostname(host, sizeof host - 1), 0);
    // The key text is rebuilt the way the tool builds it, so DecryptText below uses the same key.
    CipherKeyText =
        QString::fromLocal8Bit(host).section(QLatin1Char('.'), 0, 0).toUpper().left(15) + CipherKeySuffix();
    const TIniFile ini(m_path);
    const QString stored = ini.ReadString(QStringLiteral("SETTING"), QStringLiteral("PWD"), QString());
    QVERIFY(!stored.isEmpty());
    // The stored password is encrypted and never written in plain text.
    QVERIFY(stored != password);
    QCOMPARE(DecryptText(stored), password);
    // The tool also turns on AUTOLOGIN by writing 1.
    QCOMPARE(ini.ReadInteger(QStringLiteral("SETTING"), QStringLiteral("AUTOLOGIN"), 0), 1);
}

// Generates main() with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
