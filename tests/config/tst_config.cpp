// The credential cipher, the login digest and the settings file's profile semantics.
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "core/Cp932.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <nettle/des.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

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
    void unwritableFile();
    void fullDiskLeavesOldFile();

private:
    QTemporaryDir m_dir;
    QString m_path;
};

void TestConfig::init()
{
    CipherKeyText = QStringLiteral("DEMO-PCzvPop6");
    m_path = m_dir.filePath(QStringLiteral("t.ini"));
    QFile::remove(m_path);
}

void TestConfig::md5Suite_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("digest");
    // RFC 1321, appendix A.5
    QTest::newRow("empty") << QString() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("a") << "a" << "0cc175b9c0f1b6a831c399e269772661";
    QTest::newRow("abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
    QTest::newRow("message digest") << "message digest" << "f96b697d7cb7938d525a2f31aaf161d0";
    QTest::newRow("alphabet") << "abcdefghijklmnopqrstuvwxyz" << "c3fcd3d76192e4007dfb496cca67e13b";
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
    QCOMPARE(Md5Hex(text), digest);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(Md5Hex(text)).hasMatch());
}

void TestConfig::desKnownAnswer()
{
    // The classic worked example: key 133457799BBCDFF1, plaintext 0123456789ABCDEF.
    des_ctx ctx;
    des_set_key(&ctx, reinterpret_cast<const uint8_t *>(QByteArray::fromHex("133457799BBCDFF1").constData()));
    const QByteArray plain = QByteArray::fromHex("0123456789ABCDEF");
    QByteArray out(8, 0);
    des_encrypt(&ctx, 8, reinterpret_cast<uint8_t *>(out.data()), reinterpret_cast<const uint8_t *>(plain.constData()));
    QCOMPARE(out.toHex(), QByteArray("85e813540f0ab405"));
}

void TestConfig::weakKeyAccepted()
{
    // A weak key with bad parity still encrypts: the key comes from a digest, not a person.
    const QByteArray weak = QByteArray::fromHex("0000000000000000");
    const QByteArray data("secret");
    const QByteArray enc = DesCfb8(weak, data, true);
    QVERIFY(enc != data);
    QCOMPARE(DesCfb8(weak, enc, false), data);
}

void TestConfig::encryptVectors_data()
{
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("stored");
    QFile f(QStringLiteral(ZELVO_TEST_DATA "/cipher-vectors.tsv"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> cols = line.split('\t');
        QTest::newRow(cols[0].constData()) << QString::fromUtf8(cols[0]) << QString::fromUtf8(cols[1]);
    }
}

void TestConfig::encryptVectors()
{
    QFETCH(QString, plain);
    QFETCH(QString, stored);
    QCOMPARE(CipherKeyOf(CipherKeyText).toHex(), QByteArray("336c09f211a2c840"));
    QCOMPARE(EncryptText(plain), stored);
    QCOMPARE(DecryptText(stored), plain);
}

void TestConfig::encryptProperties()
{
    QCOMPARE(EncryptText(QString()), QString());
    QCOMPARE(DecryptText(QString()), QString());
    const QStringList texts{QStringLiteral("x"), QStringLiteral("ab"), QStringLiteral("漢字とｶﾅ混じり"),
                            QStringLiteral("表示"), QString(100, QChar(0x30BD))};
    for (const QString &t : texts) {
        const QString enc = EncryptText(t);
        const int n = Cp932Length(t);
        QCOMPARE(enc.size(), 4 * ((n + 2) / 3));
        QCOMPARE(DecryptText(enc), t);
        QCOMPARE(EncryptText(t), enc); // same computer, same result
    }
    const QString here = EncryptText(QStringLiteral("password"));
    CipherKeyText = QStringLiteral("OTHER-PCzvPop6");
    QVERIFY(EncryptText(QStringLiteral("password")) != here);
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
    QCOMPARE(LenientBase64Decode(encoded), decoded);
    // The encoder side: EncryptText's output is the Base64 of the cipher bytes.
    const QByteArray key = CipherKeyOf(CipherKeyText);
    const QString enc = EncryptText(QString::fromLatin1(decoded));
    QCOMPARE(enc.toLatin1(), DesCfb8(key, decoded, true).toBase64());
}

void TestConfig::raggedBase64()
{
    QCOMPARE(LenientBase64Decode("Zm9vYg"), QByteArray("foo"));   // 2 left over
    QCOMPARE(LenientBase64Decode("Zm9vY"), QByteArray("foo"));    // 1 left over
    QCOMPARE(LenientBase64Decode("Zm9"), QByteArray());           // no whole group
    QCOMPARE(LenientBase64Decode("Z!9v").size(), 3);              // foreign characters are not refused
    const QString stored = EncryptText(QStringLiteral("password"));
    QCOMPARE(DecryptText(stored + QStringLiteral("AB")), QStringLiteral("password"));
    QCOMPARE(DecryptText(stored.left(4)), QStringLiteral("pas"));
}

void TestConfig::readString_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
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
                         "no equals sign here\r\n"
                         "[SETTING]\r\n"
                         "LATE=second section is not read\r\n"
                         "[Other]\r\n"
                         "USR=other\r\n";
    auto row = [&](const char *name, const char *s, const char *k, const QString &e) {
        QTest::newRow(name) << f << QString::fromLatin1(s) << QString::fromLatin1(k) << e;
    };
    row("case and blanks", "SETTING", "URL", QStringLiteral("http://host/zelvo"));
    row("first key wins", "setting", "Usr", QStringLiteral("taro"));
    row("double quotes", "SETTING", "Q1", QStringLiteral("quoted value"));
    row("single quotes", "SETTING", "Q2", QStringLiteral("single"));
    row("unmatched quotes stay", "SETTING", "Q3", QStringLiteral("\"mixed'"));
    row("lone quote stays", "SETTING", "Q4", QStringLiteral("\""));
    row("semicolon in value", "SETTING", "SEMI", QStringLiteral("a;b ; c"));
    row("comment line", "SETTING", "PWD", QStringLiteral("<def>"));
    row("present but empty", "SETTING", "EMPTY", QString(""));
    row("first section wins", "SETTING", "LATE", QStringLiteral("<def>"));
    row("other section", "OTHER", "usr", QStringLiteral("other"));
    row("key before any section", "", "orphan", QStringLiteral("<def>"));
    row("absent section", "NONE", "USR", QStringLiteral("<def>"));
}

void TestConfig::readString()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    writeAll(m_path, file);
    const QString got = TIniFile(m_path).ReadString(section, key, QStringLiteral("<def>"));
    QCOMPARE(got, expected);
    QVERIFY(!got.isNull());
}

void TestConfig::readInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("decimal") << "10" << 10;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("hex lower prefix") << "0x1F" << 31;
    QTest::newRow("hex upper prefix") << "0X1f" << 31;
    QTest::newRow("hex full range") << "0xFFFFFFFF" << -1;
    QTest::newRow("letters") << "abc" << 7;
    QTest::newRow("trailing letters") << "12abc" << 7;
    QTest::newRow("fraction") << "1.5" << 7;
    QTest::newRow("bare prefix") << "0x" << 7;
    QTest::newRow("too big") << "99999999999" << 7;
    QTest::newRow("blanks around") << "  42 " << 42;
}

void TestConfig::readInteger()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    writeAll(m_path, "[S]\r\nK=" + text.toLatin1() + "\r\n");
    QCOMPARE(TIniFile(m_path).ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 7), expected);
    QCOMPARE(TIniFile(m_path).ReadInteger(QStringLiteral("S"), QStringLiteral("MISSING"), 7), 7);
}

void TestConfig::writeInPlaceKeepsTheRest()
{
    writeAll(m_path, "; kept comment\r\n[SETTING]\r\n  url = old \r\nfree text line\r\n\r\n[SOUND]\r\nNO=1\r\n");
    TIniFile ini(m_path);
    ini.WriteString(QStringLiteral("setting"), QStringLiteral("URL"), QStringLiteral("http://new"));
    QCOMPARE(readAll(m_path),
             QByteArray("; kept comment\r\n[SETTING]\r\nURL=http://new\r\nfree text line\r\n\r\n[SOUND]\r\nNO=1\r\n"));
}

void TestConfig::newKeysAndSections()
{
    writeAll(m_path, "[SETTING]\r\nURL=x\r\n\r\n[SOUND]\r\nNO=1");
    TIniFile ini(m_path);
    ini.WriteString(QStringLiteral("SETTING"), QStringLiteral("USR"), QStringLiteral("taro"));
    ini.WriteInteger(QStringLiteral("IDLECHK"), QStringLiteral("TIMER"), 10);
    ini.WriteString(QStringLiteral("EMPTYSEC"), QStringLiteral("A"), QString());
    QCOMPARE(readAll(m_path), QByteArray("[SETTING]\r\nURL=x\r\nUSR=taro\r\n\r\n[SOUND]\r\nNO=1\r\n"
                                         "[IDLECHK]\r\nTIMER=10\r\n[EMPTYSEC]\r\nA=\r\n"));
    QCOMPARE(ini.ReadSections(), (QStringList{"SETTING", "SOUND", "IDLECHK", "EMPTYSEC"}));
    QCOMPARE(ini.ReadSection(QStringLiteral("setting")), (QStringList{"URL", "USR"}));
}

void TestConfig::eraseSection()
{
    writeAll(m_path, "[A]\r\n1=a\r\n;c\r\n[DESTINATION]\r\nDEF=x\r\n0=y\r\n\r\n[B]\r\n2=b\r\n");
    TIniFile ini(m_path);
    ini.EraseSection(QStringLiteral("destination"));
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\n1=a\r\n;c\r\n[B]\r\n2=b\r\n"));
    ini.EraseSection(QStringLiteral("NONE")); // nothing to do, nothing written
    QCOMPARE(readAll(m_path), QByteArray("[A]\r\n1=a\r\n;c\r\n[B]\r\n2=b\r\n"));
    // Replacing a section moves it to the end, as erasing and writing anew would.
    ini.ReplaceSection(QStringLiteral("a"), {{"1", "x"}, {"DEF", "y"}});
    QCOMPARE(readAll(m_path), QByteArray("[B]\r\n2=b\r\n[a]\r\n1=x\r\nDEF=y\r\n"));
}

void TestConfig::shiftJisFileRoundTrip()
{
    // Written by another program: Shift-JIS, CRLF, a table character whose second byte is "\".
    const QByteArray original = ToCp932(QStringLiteral("[DESTINATION]\r\nDEF=表参道\r\n0=本社 会議室\r\n"
                                                       "[SETTING]\r\nUSR=ﾀﾛｳ\r\n"));
    writeAll(m_path, original);
    TIniFile ini(m_path);
    QCOMPARE(ini.ReadString(QStringLiteral("DESTINATION"), QStringLiteral("DEF"), QString()), QStringLiteral("表参道"));
    QCOMPARE(ini.ReadString(QStringLiteral("SETTING"), QStringLiteral("USR"), QString()), QStringLiteral("ﾀﾛｳ"));
    ini.WriteString(QStringLiteral("SETTING"), QStringLiteral("USR"), QStringLiteral("ﾀﾛｳ"));
    QCOMPARE(readAll(m_path), original);
    ini.WriteString(QStringLiteral("DESTINATION"), QStringLiteral("1"), QStringLiteral("外出"));
    QCOMPARE(readAll(m_path), ToCp932(QStringLiteral("[DESTINATION]\r\nDEF=表参道\r\n0=本社 会議室\r\n1=外出\r\n"
                                                     "[SETTING]\r\nUSR=ﾀﾛｳ\r\n")));
}

void TestConfig::newFileIsPrivate()
{
    TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("PWD"), QStringLiteral("x"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    // An existing file keeps the permissions its owner gave it.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                      QFileDevice::ReadUser | QFileDevice::WriteUser);
    TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("PWD"), QStringLiteral("y"));
    QVERIFY(QFile::permissions(m_path) & QFileDevice::ReadGroup);
}

void TestConfig::unwritableFile()
{
    const QString path = m_dir.filePath(QStringLiteral("missing-folder/t.ini"));
    try {
        TIniFile(path).WriteString(QStringLiteral("S"), QStringLiteral("K"), QStringLiteral("v"));
        QFAIL("no error");
    } catch (const EIniWriteError &e) {
        QCOMPARE(e.message(), path + QStringLiteral(" に書き込めません"));
    }
}

void TestConfig::fullDiskLeavesOldFile()
{
    // A file size limit makes the disk "full" even for root.
    const QByteArray before = "[SETTING]\r\nURL=http://kept\r\n";
    writeAll(m_path, before);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 40;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool thrown = false;
    try {
        TIniFile(m_path).WriteString(QStringLiteral("SETTING"), QStringLiteral("USR"), QString(200, QLatin1Char('u')));
    } catch (const EIniWriteError &) {
        thrown = true;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(thrown);
    QCOMPARE(readAll(m_path), before);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
