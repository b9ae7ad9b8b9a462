// Pure logic without widgets: date-times, CP932 text, the version resource.
#include "core/Cp932.h"
#include "core/VersionInfo.h"
#include "protocol/DateTimes.h"
#include "protocol/VEZAZUR.h"

#include <QDateTime>
#include <QTest>

// Each slot is a Qt Test case. A slot ending in _data fills a table of rows, and its namesake runs
// once per row, reading the row's columns with QFETCH.
class TestCore : public QObject {
    Q_OBJECT
private slots:
    void dateTimeRoundTrip_data();
    void dateTimeRoundTrip();
    void dateTimeFromQt();
    void narrowResult();
    void cutCp932_data();
    void cutCp932();
    void cp932RoundTrip();
    void versionStrings();
    void versionMissing();
};

void TestCore::dateTimeRoundTrip_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("epoch") << 0.0 << QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    // The whole part counts days from the zero row and the fraction is the time of day, so 39000.5
    // is day 39000 at 0.5 × 24 = 12:00.
    QTest::newRow("noon 2006-10-10") << 39000.5 << QDateTime(QDate(2006, 10, 10), QTime(12, 0));
    // 10/24 as the sender rounds it to a double; the reverse compare in dateTimeRoundTrip needs
    // DateTimeToDouble to rebuild this value.
    QTest::newRow("10:00 as the portal sends it")
        << 45291.416666666664 << QDateTime(QDate(2023, 12, 31), QTime(10, 0));
    QTest::newRow("11:00") << 45293.458333333336 << QDateTime(QDate(2024, 1, 2), QTime(11, 0));
    // 86399/86400 of a day is 23:59:59, the last whole second before the next day number.
    QTest::newRow("one second before midnight")
        << 45292.0 + 86399.0 / 86400.0 << QDateTime(QDate(2024, 1, 1), QTime(23, 59, 59));
    // The sign goes with the day part only: -1.25 lands one day before the zero day, and the time
    // is 0.25 × 24 = 6:00 forward from that midnight, not 6 hours backward.
    QTest::newRow("before the epoch") << -1.25 << QDateTime(QDate(1899, 12, 29), QTime(6, 0));
}

void TestCore::dateTimeRoundTrip()
{
    QFETCH(double, value);
    QFETCH(QDateTime, expected);
    QCOMPARE(DoubleToDateTime(value), expected);
    // Back again: the portal's own double, bit for bit.
    QCOMPARE(DateTimeToDouble(expected), value);
}

void TestCore::dateTimeFromQt()
{
    // Milliseconds survive the trip; a value rounding up to midnight moves to the next day.
    const QDateTime t(QDate(2026, 12, 15), QTime(8, 30, 15, 250));
    // Requires the double to carry the 250 milliseconds exactly enough to come back unchanged.
    QCOMPARE(DoubleToDateTime(DateTimeToDouble(t)), t);
    // 45292.9999999999 is 1e-10 day short of 45293, about 0.0000086 s, so rounding to the
    // millisecond gives midnight of the next day rather than 23:59:59.999.
    QCOMPARE(DoubleToDateTime(45292.9999999999), QDateTime(QDate(2024, 1, 2), QTime(0, 0)));
}

void TestCore::narrowResult()
{
    // NarrowResult passes the signed 32-bit range through and throws EServiceError outside it; the
    // rows probe both ends and one past each.
    QCOMPARE(NarrowResult(0), 0);
    QCOMPARE(NarrowResult(-2147483648LL), int(-2147483648LL));
    QCOMPARE(NarrowResult(2147483647LL), 2147483647);
    // 4294967296 is 2^32, which plain truncation to 32 bits would turn into 0.
    QVERIFY_THROWS_EXCEPTION(EServiceError, NarrowResult(4294967296LL));
    QVERIFY_THROWS_EXCEPTION(EServiceError, NarrowResult(-2147483649LL));
}

void TestCore::cutCp932_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short stays") << QStringLiteral("abc") << 63 << QStringLiteral("abc");
    // ASCII is one byte per character, so 70 letters cut to exactly the 63-byte limit.
    QTest::newRow("ascii cut") << QString(70, QLatin1Char('a')) << 63 << QString(63, QLatin1Char('a'));
    // 31 ideographs are 62 bytes; the 32nd would straddle the limit and is dropped whole.
    QTest::newRow("double byte at the edge")
        << QString(40, QChar(0x3042)) << 63 << QString(31, QChar(0x3042));
    // The five half-width kana characters take one byte each, so 5 + 58 letters make 63 bytes.
    QTest::newRow("half-width kana is one byte")
        << QStringLiteral("ﾎﾟｯﾌﾟ") + QString(70, QLatin1Char('x')) << 63
        << QStringLiteral("ﾎﾟｯﾌﾟ") + QString(58, QLatin1Char('x'));
    // 1 byte for the letter plus 127 double-byte characters is 255 bytes; a 128th would make 257.
    QTest::newRow("mixed at 255") << QStringLiteral("a") + QString(200, QChar(0x6F22)) << 255
                                  << QStringLiteral("a") + QString(127, QChar(0x6F22));
}

void TestCore::cutCp932()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    const QString cut = CutToCp932Bytes(text, limit);
    QCOMPARE(cut, expected);
    // Besides the exact text, the result must also measure within the limit by Cp932Length.
    QVERIFY(Cp932Length(cut) <= limit);
}

void TestCore::cp932RoundTrip()
{
    const QString text = QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ 在席～①");
    const QByteArray bytes = ToCp932(text);
    // The first seven bytes are the five ASCII letters and the first two half-width kana, one byte
    // each.
    QCOMPARE(bytes.left(7), QByteArray("Zelvo\xCE\xDF"));
    QCOMPARE(FromCp932(bytes), text);
    QCOMPARE(ToCp932(QStringLiteral("表")), QByteArray("\x95\x5C"));
    // A character outside the code page becomes "?" rather than vanishing.
    QCOMPARE(ToCp932(QStringLiteral("a\U0001F600b")), QByteArray("a?b"));
    // A byte the code page does not define, and a lead byte cut off at the end, read as U+FFFD.
    QCOMPARE(FromCp932(QByteArray("a\xA0" "b")), QStringLiteral("a\uFFFDb"));
    QCOMPARE(FromCp932(QByteArray("a\x82")), QStringLiteral("a\uFFFD"));
}

void TestCore::versionStrings()
{
    QCOMPARE(GetVersionString(QStringLiteral("FileDescription")), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    QVERIFY(GetVersionString(QStringLiteral("FileVersion")).startsWith(QStringLiteral("1.0.0.")));
    QVERIFY(!GetVersionString(QStringLiteral("LegalCopyright")).isEmpty());
    QVERIFY(!GetVersionString(QStringLiteral("SpecialBuild")).isEmpty());
    // Called without a resource argument, GetVersionString reads from ProgramVersionResource();
    // this checks the translation key of that resource's first string table.
    QCOMPARE(ProgramVersionResource().tables.first().translation, QStringLiteral("041103A4"));
    // An unknown name yields an empty string, not an error.
    QCOMPARE(GetVersionString(QStringLiteral("NoSuchName")), QString());
}

void TestCore::versionMissing()
{
    // An empty VersionResource has no tables, so every lookup comes back empty.
    QCOMPARE(GetVersionString(QStringLiteral("FileDescription"), VersionResource{}), QString());
    VersionResource r{{VersionStringTable{QStringLiteral("041103A4"),
                                          {{QStringLiteral("Long"), QString(300, QLatin1Char('x'))},
                                           {QStringLiteral("Nul"), QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")}}}}};
    // Long values are capped: 300 characters come back as 256.
    QCOMPARE(GetVersionString(QStringLiteral("Long"), r).size(), 256);
    // An embedded NUL ends the value, so only the text before it is returned.
    QCOMPARE(GetVersionString(QStringLiteral("Nul"), r), QStringLiteral("ab"));
}

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
