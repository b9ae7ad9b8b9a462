// The SOAP client: request documents and lenient reading of replies.
#include "protocol/DateTimes.h"
#include "protocol/HTTPRIO.h"
#include "protocol/SoapXml.h"
#include "protocol/VEZAZUR.h"

#include "SoapKit.h"

#include <QDateTime>
#include <QFile>
#include <QStringEncoder>
#include <QTest>
#include <QXmlStreamReader>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>

#include <sched.h>

// Lets QTest carry a list of parameters as a data column, which writeRequest_data needs for
// QFETCH.
Q_DECLARE_METATYPE(QList<soap::Param>)

namespace {

// The service namespace, placed as the default namespace on the responses the tests build.
const QString NS = QString::fromLatin1(vezazur::ServiceNamespace);

// What the two reply callbacks reported, in order.
struct Reports {
    QStringList unhandled; // "TypeName|NodeXML"
    QStringList missing;   // "TypeName.Member"

    // Returns the two callbacks in order, unhandled element first and missing member second. Both
    // capture this, so the Reports must live until the read that uses them has ended.
    soap::ReplyEvents events()
    {
        return {
            [this](const QString &name, const QString &xml) { unhandled << name + QLatin1Char('|') + xml; },
            [this](const QString &cls, const QString &member) {
                missing << cls + QLatin1Char('.') + member;
            }};
    }
};

// Reads a reply as the operation's result type and dumps it: arrays item by item, a
// record or an integer as one line.
QStringList ReadAs(const QString &op, const QByteArray &reply, const soap::ReplyEvents &events)
{
    // Login answers one record, dumped as one line. List operations dump each item, with nil items
    // shown as "nil".
    if (op == QLatin1String("Login")) return {Dump(soap::ReadReply<TUserInfo>(reply, op, events))};
    if (op == QLatin1String("MailList")) return Dump(soap::ReadReply<ArrayOfTMailHeader>(reply, op, events));
    // Both operations answer with schedules and share the array type.
    if (op == QLatin1String("Schedule") || op == QLatin1String("AppointmentGet"))
        return Dump(soap::ReadReply<ArrayOfTSchedule>(reply, op, events));
    if (op == QLatin1String("MsgBoard")) return Dump(soap::ReadReply<ArrayOfTMsgComment>(reply, op, events));
    if (op == QLatin1String("ApprovalRequest"))
        return Dump(soap::ReadReply<ArrayOfTSanction>(reply, op, events));
    if (op == QLatin1String("UserList")) return Dump(soap::ReadReply<ArrayOfTUser>(reply, op, events));
    // Every other operation tested here answers a 64-bit integer, so SetLives, NotLives, MsgDel
    // and AppointmentReg each dump as one number.
    return {Num(soap::ReadReply<qint64>(reply, op, events))};
}

QByteArray Envelope(const QString &body)
{
    // Declares the soap, xsi and xsd prefixes on the envelope, so bodies can use xsi:nil without
    // declaring it, as the nil rows do.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>") +
            body + QStringLiteral("</soap:Body></soap:Envelope>"))
        .toUtf8();
}

// A message board reply of one message added at `value`.
QByteArray MessageAddedAt(const QString &value)
{
    // Only AddTime varies. The other members are present but empty, so the dump ends in four empty
    // fields and no member is reported missing.
    return Envelope(QStringLiteral("<MsgBoardResponse xmlns=\"%1\"><MsgBoardResult><TMsgComment><ID>1</ID>"
                                   "<AddTime>%2</AddTime><From/><Subject/><Comment/><Request/></TMsgComment>"
                                   "</MsgBoardResult></MsgBoardResponse>")
                        .arg(NS, value));
}

} // namespace

// Reads and writes SOAP documents in memory; no test here opens a connection.
class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    // Reading replies, no network.
    void readFixture_data();
    void readFixture();
    void readFault_data();
    void readFault();
    void readLeniently_data();
    void readLeniently();
    void readEncodings_data();
    void readEncodings();
    void unreadableReply_data();
    void unreadableReply();
    void anotherCallsResponse_data();
    void anotherCallsResponse();
    void resultPresence_data();
    void resultPresence();
    void reportLimit_data();
    void reportLimit();
    void forbiddenCharacters_data();
    void forbiddenCharacters();
    void forbiddenInDeclaration();
    void longTexts();
    void textsOfEveryLength();
    void acrossChunks_data();
    void acrossChunks();
    void dateTimeBounds_data();
    void dateTimeBounds();
    void decimalDateTimes_data();
    void decimalDateTimes();
    void booleanForms_data();
    void booleanForms();
    void replyLimits_data();
    void replyLimits();
    void halvedLists_data();
    void halvedLists();

    // Date-times.
    void doubleToDateTime_data();
    void doubleToDateTime();
    void daylightSavingGap();

    // Writing requests, no network.
    void writeRequest_data();
    void writeRequest();
    void writeRequestForm();
    void writeText_data();
    void writeText();
    void formatDouble_data();
    void formatDouble();
};

// ---------------------------------------------------------------------------------------
// Reading

void TestProtocol::readFixture_data()
{
    // Each row's tag names a fixture file, "<tag>.response.xml", which readFixture loads.
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<QStringList>("missing");

    QTest::newRow("Login") << "Login"
                           << QStringList{"TUserInfo{7|山田 太郎|taro@example.jp|内線 1234|営業部 第一課}"}
                           << QStringList{};
    // The refused login's reply lacks four members. They are reported in member order and dump as
    // empty fields beside id 0.
    QTest::newRow("Login-badpass") << "Login" << QStringList{"TUserInfo{0||||}"}
                                   << QStringList{"TUserInfo.Name", "TUserInfo.Email", "TUserInfo.Contact",
                                                  "TUserInfo.Info"};
    QTest::newRow("SetLives") << "SetLives" << QStringList{"0"} << QStringList{};
    QTest::newRow("NotLives") << "NotLives" << QStringList{"0"} << QStringList{};
    QTest::newRow("MsgDel") << "MsgDel" << QStringList{"0"} << QStringList{};
    QTest::newRow("AppointmentReg") << "AppointmentReg" << QStringList{"2"} << QStringList{};
    QTest::newRow("MailList")
        << "MailList"
        << QStringList{"TMailHeader{m-0001|39000.5|鈴木 一郎 <suzuki@example.jp>|会議のお知らせ}",
                       "TMailHeader{m-0002|45291.40625|bob@example.com|Re: <test> & \"quotes\"}"}
        << QStringList{};
    // An empty list reads as no items and produces no report.
    QTest::newRow("MailList-empty") << "MailList" << QStringList{} << QStringList{};
    QTest::newRow("Schedule")
        << "Schedule"
        << QStringList{"TSchedule{101|45291.375|45291.416666666664|0|定例会議|第3会議室}",
                       "TSchedule{102|45291.5|45291.5625|1|来客 (ABC社)|}"}
        << QStringList{};
    // One of the two schedules lacks its Comment. The missing member is reported once, and its
    // field dumps empty.
    QTest::newRow("AppointmentGet")
        << "AppointmentGet"
        << QStringList{"TSchedule{201|45292.375|45292.5|2|打ち合わせ (変更)|}",
                       "TSchedule{0|45293.375|45293.458333333336|0|新規 予定|本社 5F}"}
        << QStringList{"TSchedule.Comment"};
    QTest::newRow("MsgBoard") << "MsgBoard"
                              << QStringList{"TMsgComment{1|45290.5|田中|伝言|折り返しお電話ください。|至急}",
                                             "TMsgComment{2|45290.75|受付|来客|ABC社 高橋様 来訪|}"}
                              << QStringList{};
    // A nil result reads as an empty list, not as an error.
    QTest::newRow("MsgBoard-nil") << "MsgBoard" << QStringList{} << QStringList{};
    QTest::newRow("ApprovalRequest") << "ApprovalRequest"
                                     << QStringList{"TSanction{A-1001|45289.25|出張申請 (大阪)|true}",
                                                    "TSanction{A-1002|45290|経費精算|false}"}
                                     << QStringList{};
    // Missing members leave empty fields, so the third user's dump cannot tell absent from empty.
    // Only the missing report lists the five members it lacked.
    QTest::newRow("UserList")
        << "UserList"
        << QStringList{"TSearchUser{7|営業部|ヤマダ タロウ|山田 太郎|03-1234-5678|taro@example.jp|在席|}",
                       "TSearchUser{12|総務部|サトウ ハナコ|佐藤 "
                       "花子|03-1234-0000|hanako@example.jp|外出|15:00}",
                       "TSearchUser{8|||Edge||||}"}
        << QStringList{"TSearchUser.GroupName", "TSearchUser.TelNo", "TSearchUser.MailAddr",
                       "TSearchUser.Destination", "TSearchUser.ComeBack"};
}

void TestProtocol::readFixture()
{
    QFETCH(QString, op);
    QFETCH(QStringList, result);
    QFETCH(QStringList, missing);

    Reports reports;
    // The data tag doubles as the fixture's name.
    const QByteArray reply =
        Fixture(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".response.xml"));
    QCOMPARE(ReadAs(op, reply, reports.events()), result);
    QCOMPARE(reports.missing, missing);
    QCOMPARE(reports.unhandled, QStringList());
    // A normal reply holds no fault.
    QCOMPARE(soap::FindFault(reply), std::nullopt);
}

void TestProtocol::readFault_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("message");
    // The server puts its own message after a fixed prefix, and the error carries the whole text.
    QTest::newRow("Login-fault")
        << "Login"
        << "Server was unable to process request. ---> Injected fault for user __fault__";
    QTest::newRow("MailList-fault")
        << "MailList"
        << "Server was unable to process request. ---> メールサーバーに接続できません";
}

void TestProtocol::readFault()
{
    QFETCH(QString, op);
    QFETCH(QString, message);
    const QByteArray reply =
        Fixture(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".response.xml"));
    Reports reports;
    try {
        // A fault reply throws EServiceError whatever result type was asked for.
        ReadAs(op, reply, reports.events());
        QFAIL("a fault must fail the call");
    } catch (const EServiceError &e) {
        QCOMPARE(e.message(), message);
    }
    // FindFault finds the same text without reading any result, and neither callback fires for a
    // fault.
    QCOMPARE(soap::FindFault(reply), std::optional<QString>(message));
    QVERIFY(reports.missing.isEmpty() && reports.unhandled.isEmpty());
}

void TestProtocol::readLeniently_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<QStringList>("unhandled");
    QTest::addColumn<QStringList>("missing");

    // %1 is the namespace and %2 the items of the mail list.
    const QString mail = QStringLiteral("<MailListResponse xmlns=\"%1\"><MailListResult>%2</MailListResult>"
                                        "</MailListResponse>");
    // A nil item is an absent record, dumped "nil". The ID "007" stays text, 4.5E+4 reads as 45000
    // and a Subject of one blank keeps its blank. -0.5 is a valid time, and CDATA content is taken
    // literally.
    QTest::newRow("nil item is an absent record")
        << "MailList"
        << mail.arg(
               NS,
               "<TMailHeader xsi:nil=\"true\" /><TMailHeader><ID>007</ID><RecvTime>4.5E+4</RecvTime>"
               "<From /><Subject> </Subject></TMailHeader><TMailHeader><ID>7</ID><RecvTime>-0.5</RecvTime>"
               "<From>a</From><Subject><![CDATA[<b>&]]></Subject></TMailHeader>")
        << QStringList{"nil", "TMailHeader{007|45000|| }", "TMailHeader{7|-0.5|a|<b>&}"} << QStringList{}
        << QStringList{};
    // The unknown Priority element is reported once, with its attribute and child as received, and
    // the other members still read.
    QTest::newRow("extra element reported once with its XML, record still read")
        << "MailList"
        << mail.arg(
               NS,
               "<TMailHeader><ID>m-1</ID><Priority level=\"2\">高<b/></Priority><RecvTime>45291.5</RecvTime>"
               "<From>x</From><Subject>y</Subject></TMailHeader>")
        << QStringList{"TMailHeader{m-1|45291.5|x|y}"}
        << QStringList{"TMailHeader|<Priority level=\"2\">高<b/></Priority>"} << QStringList{};
    // Only the first ID counts; the second one is treated as an unknown element.
    QTest::newRow("repeated member: the first counts, the second is unhandled")
        << "MailList"
        << mail.arg(NS, "<TMailHeader><ID>first</ID><ID>second</ID><RecvTime>1</RecvTime><From/><Subject/>"
                        "</TMailHeader>")
        << QStringList{"TMailHeader{first|1||}"} << QStringList{"TMailHeader|<ID>second</ID>"}
        << QStringList{};
    // This body uses no service namespace. Items and members match by local name in any namespace,
    // and the item may be named Item. Blanks around a number are allowed, and SubMode 1 reads as
    // true.
    QTest::newRow("items and members by local name in any namespace, any item name")
        << "ApprovalRequest"
        << "<a:ApprovalRequestResponse xmlns:a=\"urn:other\"><a:ApprovalRequestResult>"
           "<b:Item xmlns:b=\"urn:b\"><b:ID>A</b:ID><AddTime> 2.25 </AddTime><b:Title>t</b:Title>"
           "<b:SubMode>1</b:SubMode></b:Item></a:ApprovalRequestResult></a:ApprovalRequestResponse>"
        << QStringList{"TSanction{A|2.25|t|true}"} << QStringList{} << QStringList{};
    // The report keeps the element's single quotes and its entity as received, but not the newline
    // and indent before it.
    QTest::newRow("indented reply: the extra element as received, without the indent")
        << "MailList"
        << mail.arg(NS, "\n  <TMailHeader>\n    <ID>m-2</ID>\n    <Note a='1'>x &amp; y</Note>\n"
                        "    <RecvTime>2</RecvTime><From/><Subject/>\n  </TMailHeader>\n")
        << QStringList{"TMailHeader{m-2|2||}"} << QStringList{"TMailHeader|<Note a='1'>x &amp; y</Note>"}
        << QStringList{};
    // Note holds a non-number, yet the read succeeds, because only the result child is converted.
    QTest::newRow("a bad value in a child that is not the result")
        << "MsgDel"
        << QStringLiteral("<MsgDelResponse xmlns=\"%1\"><Note>abc</Note><MsgDelResult>3</MsgDelResult>"
                          "</MsgDelResponse>")
               .arg(NS)
        << QStringList{"3"} << QStringList{} << QStringList{};
    // A negative id from a refused login is an ordinary value here, and the Info text still reads.
    QTest::newRow("negative UniqID of a refused login")
        << "Login"
        << QStringLiteral(
               "<LoginResponse xmlns=\"%1\"><LoginResult><UniqID>-5</UniqID><Name/><Email/><Contact/>"
               "<Info>ロック中</Info></LoginResult></LoginResponse>")
               .arg(NS)
        << QStringList{"TUserInfo{-5||||ロック中}"} << QStringList{} << QStringList{};
    // The smallest 64-bit value reads, even with blanks around it.
    QTest::newRow("integers are 64-bit")
        << "SetLives"
        << QStringLiteral(
               "<SetLivesResponse xmlns=\"%1\"><SetLivesResult> -9223372036854775808 </SetLivesResult>"
               "</SetLivesResponse>")
               .arg(NS)
        << QStringList{"-9223372036854775808"} << QStringList{} << QStringList{};
    // With several children and no operation Result, a child named return in any letter case is
    // taken.
    QTest::newRow("of several children the one named Return")
        << "MsgDel"
        << QStringLiteral("<MsgDelResponse xmlns=\"%1\"><Note>9</Note><return>5</return></MsgDelResponse>")
               .arg(NS)
        << QStringList{"5"} << QStringList{} << QStringList{};
    // RESULT in capitals is also taken, because the name match ignores letter case.
    QTest::newRow("of several children the one named Result")
        << "MsgDel"
        << QStringLiteral("<MsgDelResponse xmlns=\"%1\"><Note>9</Note><RESULT>6</RESULT></MsgDelResponse>")
               .arg(NS)
        << QStringList{"6"} << QStringList{} << QStringList{};
    // The operation's own Result, in lower case, wins even though another element ending in Result
    // comes first.
    QTest::newRow("of several children the operation's Result")
        << "MsgDel"
        << QStringLiteral(
               "<MsgDelResponse xmlns=\"%1\"><OtherResult>8</OtherResult><msgdelresult>7</msgdelresult>"
               "</MsgDelResponse>")
               .arg(NS)
        << QStringList{"7"} << QStringList{} << QStringList{};
    // When no child has any of the names above, a child whose name ends in Result is taken.
    QTest::newRow("of several children one ending in Result")
        << "MsgDel"
        << QStringLiteral(
               "<MsgDelResponse xmlns=\"%1\"><Note>9</Note><OutResult>4</OutResult></MsgDelResponse>")
               .arg(NS)
        << QStringList{"4"} << QStringList{} << QStringList{};
    // The tag contains "header", so readLeniently adds a SOAP header before the body, and the
    // reader must skip it. The second item is nil by xsi:nil="1", and the unknown Extra is
    // reported.
    QTest::newRow("a SOAP header before the body")
        << "UserList"
        << QStringLiteral(
               "<UserListResponse xmlns=\"%1\"><UserListResult><TSearchUser><ID>3</ID><GroupName/>"
               "<KanaName/><KanjiName/><TelNo/><MailAddr/><Destination/><ComeBack/><Extra/></TSearchUser>"
               "<TSearchUser xsi:nil=\"1\"/></UserListResult></UserListResponse>")
               .arg(NS)
        << QStringList{"TSearchUser{3|||||||}", "nil"} << QStringList{"TSearchUser|<Extra/>"}
        << QStringList{};
}

void TestProtocol::readLeniently()
{
    QFETCH(QString, op);
    QFETCH(QString, body);
    QFETCH(QStringList, result);
    QFETCH(QStringList, unhandled);
    QFETCH(QStringList, missing);

    QByteArray reply = Envelope(body);
    // Only rows whose tag contains "header" get the extra SOAP header.
    if (QByteArray(QTest::currentDataTag()).contains("header"))
        reply.replace("<soap:Body>",
                      "<soap:Header><h:Session xmlns:h=\"urn:h\">1</h:Session></soap:Header><soap:Body>");
    Reports reports;
    QCOMPARE(ReadAs(op, reply, reports.events()), result);
    QCOMPARE(reports.unhandled, unhandled);
    QCOMPARE(reports.missing, missing);
}

void TestProtocol::readEncodings_data()
{
    QTest::addColumn<QByteArray>("reply");
    const QString text =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?><soap:Envelope "
                       "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                       "<UserListResponse xmlns=\"%2\"><UserListResult><TSearchUser><ID>1</ID>"
                       "<GroupName>営業部</GroupName><KanaName>ｶﾅ</KanaName><KanjiName>表示</KanjiName>"
                       "<TelNo/><MailAddr/><Destination/><ComeBack/></TSearchUser></UserListResult>"
                       "</UserListResponse></soap:Body></soap:Envelope>");
    // The three bytes EF BB BF are the UTF-8 byte-order mark, placed before the declaration.
    QTest::newRow("UTF-8 with byte-order mark") << "\xEF\xBB\xBF" + text.arg("utf-8", NS).toUtf8();
    // Little-endian bytes with a byte-order mark, while the declaration only says utf-16. The
    // reply must still read.
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    QTest::newRow("UTF-16 with byte-order mark") << QByteArray(utf16.encode(text.arg("utf-16", NS)));
    // Encoded in Shift_JIS as declared, half-width kana included.
    QStringEncoder sjis("Shift_JIS");
    QTest::newRow("Shift_JIS as declared") << QByteArray(sjis.encode(text.arg("Shift_JIS", NS)));
    QString spaced = text.arg("Shift_JIS", NS);
    // Tab, newline and blanks around = and single quotes around the name; the reader must still
    // find the encoding.
    spaced.replace(QStringLiteral("encoding=\"Shift_JIS\""), QStringLiteral("encoding \t=\n 'Shift_JIS'"));
    QTest::newRow("Shift_JIS in single quotes, blanks around =") << QByteArray(sjis.encode(spaced));
}

void TestProtocol::readEncodings()
{
    QFETCH(QByteArray, reply);
    Reports reports;
    // All four encodings must read to the same record.
    QCOMPARE(ReadAs(QStringLiteral("UserList"), reply, reports.events()),
             QStringList{"TSearchUser{1|営業部|ｶﾅ|表示||||}"});
}

void TestProtocol::unreadableReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("message");

    // Each row breaks the MailList fixture or uses a small document. Messages are compared by
    // prefix, because parser errors end with a line and column.
    const QByteArray full = Fixture(QStringLiteral("MailList.response.xml"));
    // Cut at half its length, the document ends inside an element.
    QTest::newRow("truncated") << full.left(full.size() / 2) << "MailList"
                               << "Premature end of document.";
    QTest::newRow("malformed") << QByteArray(full).replace("</Subject>", "</Subj>") << "MailList"
                               << "Opening and ending tag mismatch.";
    // An empty reply fails just like a truncated one.
    QTest::newRow("empty") << QByteArray() << "MailList"
                           << "Premature end of document.";
    QTest::newRow("unknown encoding") << QByteArray("<?xml version='1.0' encoding='x-nonsense'?><e/>") << "SetLives"
                                      << "The reply uses an unknown character encoding: x-nonsense";
    // A document whose root is not a SOAP envelope is named by its root element.
    QTest::newRow("HTML error page") << QByteArray("<html><body>Service Unavailable</body></html>")
                                     << "SetLives"
                                     << "The reply is not a SOAP envelope but <html>";
    // Any document type declaration is refused before entities are expanded, so both entity rows
    // give the same message.
    QTest::newRow("entity bomb") << QByteArray(
                                        "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY a \"aaaaaaaaaa\">"
                                        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><e>&b;</e>")
                                 << "SetLives"
                                 << "The reply carries a document type declaration";
    QTest::newRow("external entity") << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x SYSTEM "
                                                   "\"file:///etc/passwd\">]><e>&x;</e>")
                                     << "SetLives"
                                     << "The reply carries a document type declaration";
    // An envelope whose body holds no response element.
    QTest::newRow("body without response") << Envelope(QString()) << "SetLives"
                                           << "The SOAP reply's body is empty";
    // One above the largest 64-bit value.
    QTest::newRow("Int64 beyond 64 bits")
        << Envelope(QStringLiteral("<SetLivesResponse xmlns=\"%1\"><SetLivesResult>9223372036854775808"
                                   "</SetLivesResult></SetLivesResponse>")
                        .arg(NS))
        << "SetLives"
        << "The value \"9223372036854775808\" of <SetLivesResult> is not a valid Int64";
    // Hexadecimal notation does not count as an integer here.
    QTest::newRow("Int64 not a number")
        << Envelope(QStringLiteral("<SetLivesResponse xmlns=\"%1\"><SetLivesResult>0x10</SetLivesResult>"
                                   "</SetLivesResponse>")
                        .arg(NS))
        << "SetLives"
        << "The value \"0x10\" of <SetLivesResult> is not a valid Int64";
    // The decimal separator must be a point; a comma fails the Double.
    QTest::newRow("Double with a comma") << QByteArray(full).replace("39000.5", "39000,5") << "MailList"
                                         << "The value \"39000,5\" of <RecvTime> is not a valid Double";
    // Only the xsd:boolean forms are accepted, so a word such as yes fails (see booleanForms).
    QTest::newRow("Boolean as a word")
        << QByteArray(Fixture(QStringLiteral("ApprovalRequest.response.xml"))).replace(">true<", ">yes<")
        << "ApprovalRequest"
        << "The value \"yes\" of <SubMode> is not a valid Boolean";
    // The parser's message reads as a sentence, ending in a period, followed by its place.
    QTest::newRow("junk after the envelope: expat's words as a sentence")
        << QByteArray(Fixture(QStringLiteral("MailList.response.xml")).trimmed() + "<extra/>") << "MailList"
        << "Junk after document element. (line";
    // nbsp is not one of XML's predefined entities, and no DTD may define it.
    QTest::newRow("undeclared entity") << Envelope(QStringLiteral("<SetLivesResponse xmlns=\"%1\"><SetLivesResult>"
                                                                  "&nbsp;0</SetLivesResult></SetLivesResponse>")
                                                       .arg(NS))
                                       << "SetLives"
                                       << "Undefined entity. (line 1, column ";
    // The prefix p is declared nowhere.
    QTest::newRow("unbound prefix") << Envelope(QStringLiteral("<SetLivesResponse xmlns=\"%1\"><p:SetLivesResult>"
                                                               "0</p:SetLivesResult></SetLivesResponse>")
                                                    .arg(NS))
                                    << "SetLives"
                                    << "Unbound prefix. (line 1, column ";
    // Two hundred nested elements inside the response exceed the reader's depth limit.
    QTest::newRow("nesting beyond reason")
        << Envelope(QStringLiteral("<SetLivesResponse xmlns=\"%1\">").arg(NS) + QString("<a>").repeated(200) +
                    QString("</a>").repeated(200) + QStringLiteral("</SetLivesResponse>"))
        << "SetLives"
        << "The reply is nested too deeply";
}

void TestProtocol::unreadableReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, op);
    QFETCH(QString, message);
    try {
        // Empty events install no callbacks, so only the error is checked.
        ReadAs(op, reply, {});
        QFAIL("the reply must fail the call");
    } catch (const EServiceError &e) {
        // On failure the actual message is printed.
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
    }
}

// The text of a failed call, or the dumped result.
QStringList ReadOrError(const QString &op, const QByteArray &reply, const soap::ReplyEvents &events = {})
{
    try {
        // A failure becomes one line starting "error: ", so rows can expect results and failures
        // in the same column.
        return ReadAs(op, reply, events);
    } catch (const EServiceError &e) {
        return {QStringLiteral("error: ") + e.message()};
    }
}

void TestProtocol::resultPresence_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QStringList>("result");

    // Records and integers share this error when their result element is absent or nil.
    const QStringList noResult{"error: The reply holds no result"};
    QTest::newRow("empty Login response") << "Login"
                                          << "<LoginResponse xmlns=\"%1\"/>" << noResult;
    QTest::newRow("nil Login result")
        << "Login"
        << "<LoginResponse xmlns=\"%1\"><LoginResult xsi:nil=\"true\"/></LoginResponse>" << noResult;
    // A nil result counts as no result even when it has members inside.
    QTest::newRow("nil Login result with members")
        << "Login"
        << "<LoginResponse xmlns=\"%1\"><LoginResult xsi:nil=\"1\"><UniqID>4</UniqID></LoginResult>"
           "</LoginResponse>"
        << noResult;
    QTest::newRow("empty SetLives response")
        << "SetLives"
        << "<SetLivesResponse xmlns=\"%1\"></SetLivesResponse>" << noResult;
    QTest::newRow("nil SetLives result")
        << "SetLives"
        << "<SetLivesResponse xmlns=\"%1\"><SetLivesResult xsi:nil=\"true\"/></SetLivesResponse>" << noResult;
    // No child has a name that readLeniently accepts as the result, so there is nothing to read.
    QTest::newRow("several children, none a result")
        << "NotLives"
        << "<NotLivesResponse xmlns=\"%1\"><A>1</A><B>2</B></NotLivesResponse>" << noResult;
    // For lists, an absent or nil result is an empty list, unlike the records and integers above.
    QTest::newRow("empty MailList response is an empty list")
        << "MailList"
        << "<MailListResponse xmlns=\"%1\"/>" << QStringList{};
    QTest::newRow("nil MailList result is an empty list")
        << "MailList"
        << "<MailListResponse xmlns=\"%1\"><MailListResult xsi:nil=\"true\"/></MailListResponse>"
        << QStringList{};
    // An empty element is a record whose members keep their defaults: id 0 and empty texts.
    // Missing reports are not checked here.
    QTest::newRow("empty Login result element is a record without members")
        << "Login"
        << "<LoginResponse xmlns=\"%1\"><LoginResult/></LoginResponse>" << QStringList{"TUserInfo{0||||}"};
}

// A reply to another operation is no answer to this one, however its result reads.
void TestProtocol::anotherCallsResponse_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("response");
    QTest::addColumn<QString>("expected");

    // The reply is well formed, but it holds the Login response, so MailList refuses it rather
    // than finding no items.
    QTest::newRow("LoginResponse for MailList")
        << "MailList"
        << "<LoginResponse xmlns=\"%1\"><LoginResult><UniqID>7</UniqID><Name>n</Name><Email/><Contact/><Info/>"
           "</LoginResult></LoginResponse>"
        << "MailListResponse";
    QTest::newRow("SetLivesResponse for NotLives")
        << "NotLives"
        << "<SetLivesResponse xmlns=\"%1\"><SetLivesResult>0</SetLivesResult></SetLivesResponse>"
        << "NotLivesResponse";
    // A result without its response element is taken as the response and named in the error.
    QTest::newRow("a bare result for Login")
        << "Login"
        << "<LoginResult xmlns=\"%1\"><UniqID>7</UniqID></LoginResult>" << "LoginResponse";
}

void TestProtocol::anotherCallsResponse()
{
    QFETCH(QString, op);
    QFETCH(QString, response);
    QFETCH(QString, expected);
    Reports reports;
    const QStringList read = ReadOrError(op, Envelope(response.arg(NS)), reports.events());
    QCOMPARE(read.size(), 1);
    // The message starts with the element received and ends with the response name that was
    // expected.
    QVERIFY2(read[0].startsWith(QStringLiteral("error: The reply answers another call: <")), qPrintable(read[0]));
    QVERIFY2(read[0].endsWith(QStringLiteral("where <%1> was expected").arg(expected)), qPrintable(read[0]));
    // The read stops at the response element, before any item, so neither callback fires.
    QCOMPARE(reports.unhandled, QStringList{});
    QCOMPARE(reports.missing, QStringList{});

    // The letter case of the name is the server's affair.
    QCOMPARE(ReadOrError(QStringLiteral("SetLives"),
                         Envelope(QStringLiteral("<setlivesresponse xmlns=\"%1\"><SetLivesResult>3</SetLivesResult>"
                                                 "</setlivesresponse>")
                                      .arg(NS))),
             QStringList{"3"});
}

void TestProtocol::resultPresence()
{
    QFETCH(QString, op);
    QFETCH(QString, response);
    QFETCH(QStringList, result);
    // Responses hold %1 for the namespace, filled in here.
    QCOMPARE(ReadOrError(op, Envelope(response.arg(NS))), result);
}

void TestProtocol::reportLimit_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<QStringList>("unhandled");
    QTest::addColumn<QStringList>("missing");

    // Builds twelve distinct empty elements, X1 to X12, and the reports expected for the first
    // ten.
    QString twelve;
    QStringList firstTen;
    for (int i = 1; i <= 12; ++i) {
        twelve += QStringLiteral("<X%1/>").arg(i);
        if (i <= 10) firstTen << QStringLiteral("TMailHeader|<X%1/>").arg(i);
    }
    // Reports stop at ten, so X11 and X12 go unreported while the mail itself still reads.
    QTest::newRow("twelve extra elements: ten reported, the mail read")
        << "<TMailHeader><ID>a</ID>" + twelve +
               "<RecvTime>3</RecvTime><From>f</From><Subject>s</Subject></TMailHeader>"
        << QStringList{"TMailHeader{a|3|f|s}"} << firstTen << QStringList{};
    // Each bare item misses all four members: the first two items and half the third are told.
    QTest::newRow("missing members of many items count together")
        << QString("<TMailHeader/>").repeated(5) +
               "<TMailHeader><ID>z</ID><RecvTime>1</RecvTime><From/><Subject/>"
               "</TMailHeader>"
        << QStringList{"TMailHeader{|0||}", "TMailHeader{|0||}", "TMailHeader{|0||}",
                       "TMailHeader{|0||}", "TMailHeader{|0||}", "TMailHeader{z|1||}"}
        << QStringList{}
        << QStringList{"TMailHeader.ID", "TMailHeader.RecvTime", "TMailHeader.From", "TMailHeader.Subject",
                       "TMailHeader.ID", "TMailHeader.RecvTime", "TMailHeader.From", "TMailHeader.Subject",
                       "TMailHeader.ID", "TMailHeader.RecvTime"};
    // Item b reports Y1 to Y7 as it reads, then its three missing members at its end: ten in all.
    // Y8 in item c is therefore never reported, though c still reads.
    QTest::newRow("both kinds share the ten")
        << "<TMailHeader><ID>b</ID><Y1/><Y2/><Y3/><Y4/><Y5/><Y6/><Y7/></TMailHeader>"
           "<TMailHeader><ID>c</ID><RecvTime>2</RecvTime><From/><Subject/><Y8/></TMailHeader>"
        << QStringList{"TMailHeader{b|0||}", "TMailHeader{c|2||}"}
        << QStringList{"TMailHeader|<Y1/>", "TMailHeader|<Y2/>", "TMailHeader|<Y3/>", "TMailHeader|<Y4/>",
                       "TMailHeader|<Y5/>", "TMailHeader|<Y6/>", "TMailHeader|<Y7/>"}
        << QStringList{"TMailHeader.RecvTime", "TMailHeader.From", "TMailHeader.Subject"};
    // The reported markup is cut to its first 4096 characters and ends with U+2026. "<Big>" takes
    // 5 of them, so 4091 q follow.
    const QString big = QString(5000, QLatin1Char('q'));
    QTest::newRow("a long extra element is cut")
        << "<TMailHeader><ID>d</ID><Big>" + big +
               "</Big><RecvTime>1</RecvTime><From/><Subject/></TMailHeader>"
        << QStringList{"TMailHeader{d|1||}"}
        << QStringList{"TMailHeader|<Big>" + big.left(4096 - 5) + QChar(0x2026)} << QStringList{};
    // The start tag alone is 200000 characters long and spans several reads. The report is cut the
    // same way, with "<Big a=\"" taking 8 of the 4096, and leaves out the newline before the
    // element.
    const QString huge = QString(200000, QLatin1Char('q'));
    QTest::newRow("an extra element whose start tag spans several reads")
        << "<TMailHeader><ID>e</ID>\n<Big a=\"" + huge +
               "\"/><RecvTime>1</RecvTime><From/><Subject/></TMailHeader>"
        << QStringList{"TMailHeader{e|1||}"}
        << QStringList{"TMailHeader|<Big a=\"" + huge.left(4096 - 8) + QChar(0x2026)} << QStringList{};
    // Each item gives one unknown element, then four missing members. The first item makes 5
    // reports and the second 5 more, so the third reports nothing though it still reads.
    QTest::newRow("a flood of items reports ten and reads on")
        << QString("<TMailHeader><a/></TMailHeader>").repeated(3)
        << QStringList{"TMailHeader{|0||}", "TMailHeader{|0||}", "TMailHeader{|0||}"}
        << QStringList{"TMailHeader|<a/>", "TMailHeader|<a/>"}
        << QStringList{"TMailHeader.ID", "TMailHeader.RecvTime", "TMailHeader.From", "TMailHeader.Subject",
                       "TMailHeader.ID", "TMailHeader.RecvTime", "TMailHeader.From", "TMailHeader.Subject"};
}

void TestProtocol::reportLimit()
{
    QFETCH(QString, items);
    QFETCH(QStringList, result);
    QFETCH(QStringList, unhandled);
    QFETCH(QStringList, missing);
    Reports reports;
    // The items go into a MailList result, and every row is read as MailList.
    const QByteArray reply =
        Envelope(QStringLiteral(
                     "<MailListResponse xmlns=\"%1\"><MailListResult>%2</MailListResult></MailListResponse>")
                     .arg(NS, items));
    QCOMPARE(ReadAs(QStringLiteral("MailList"), reply, reports.events()), result);
    QCOMPARE(reports.unhandled, unhandled);
    QCOMPARE(reports.missing, missing);
}

void TestProtocol::forbiddenCharacters_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QString>("expected");

    // A reference to a code point XML 1.0 forbids is dropped rather than failing the read, and the
    // text on either side joins.
    QTest::newRow("&#x1;") << QByteArray("a&#x1;b") << "ab";
    QTest::newRow("&#x7; and &#x1B;") << QByteArray("&#x7;bell&#x1B;[0m") << "bell[0m";
    // The noncharacters U+FFFE and U+FFFF are dropped, in either letter case of hex.
    QTest::newRow("&#xFFFE; and &#xFFFF;") << QByteArray("x&#xFFFE;&#xffff;y") << "xy";
    // Decimal references are treated the same way: zero and 31 both go.
    QTest::newRow("&#0; decimal") << QByteArray("&#0;z&#31;") << "z";
    // References to surrogate halves, hex or decimal, are dropped.
    QTest::newRow("surrogates as references") << QByteArray("s&#xD800;&#56320;t") << "st";
    // Allowed references stay, including a character beyond the BMP and a CR. A CR written raw
    // would not survive XML's line-end handling.
    QTest::newRow("allowed references stay")
        << QByteArray("&#x41;&#9;&#12354;&#x1F600;&#xD;")
        << QString("A\t\u3042") + QString::fromUcs4(U"\U0001F600") + "\r";
    // The raw control bytes 0x01 and 0x1B are dropped as well; 0x7F is allowed in XML 1.0 and
    // stays.
    QTest::newRow("raw control characters") << QByteArray("r\x01"
                                                          "a\x1b"
                                                          "w\x7f")
                                            << "raw\x7f";
    // Inside CDATA "&#x1;" is plain text and stays, while the reference after the section is
    // dropped.
    QTest::newRow("inside CDATA the text stays") << QByteArray("<![CDATA[&#x1;]]>&#x1;") << "&#x1;";
    // Nothing inside the comment reaches the text, and the letters on either side join.
    QTest::newRow("a comment is no text") << QByteArray("c<!-- &#x1; -->d") << "cd";
    // &amp;#x1; is an escaped ampersand, so it reads as literal text; &#x41;&#x42; become AB.
    QTest::newRow("near misses are left alone") << QByteArray("&amp;#x1; &#x41;&#x42;") << "&#x1; AB";
}

void TestProtocol::forbiddenCharacters()
{
    QFETCH(QByteArray, from);
    QFETCH(QString, expected);
    // The bytes are inserted after the envelope is built, so they reach the reader unescaped. The
    // second mail shows that reading continues past them.
    const QByteArray reply =
        Envelope(QStringLiteral("<MailListResponse xmlns=\"%1\"><MailListResult><TMailHeader><ID>1</ID>"
                                "<RecvTime>2</RecvTime><From>@</From><Subject>rest</Subject></TMailHeader>"
                                "<TMailHeader><ID>2</ID><RecvTime>3</RecvTime><From>ok</From><Subject/>"
                                "</TMailHeader></MailListResult></MailListResponse>")
                     .arg(NS))
            .replace("<From>@</From>", "<From>" + from + "</From>");
    QCOMPARE(ReadOrError(QStringLiteral("MailList"), reply),
             (QStringList{"TMailHeader{1|2|" + expected + "|rest}", "TMailHeader{2|3|ok|}"}));
}

// What the filter drops is decided on the document the parser reads: a raw control character
// that closes a declaration for the parser closes it for the filter too.
void TestProtocol::forbiddenInDeclaration()
{
    // The extra namespace declaration gives the envelope's start tag an attribute value that the
    // hostile copy can put a reference into.
    const QByteArray plain =
        Envelope(QStringLiteral("<MailListResponse xmlns=\"%1\"><MailListResult><TMailHeader><ID>1</ID>"
                                "<RecvTime>2</RecvTime><From>f</From><Subject>s</Subject></TMailHeader>"
                                "</MailListResult></MailListResponse>")
                     .arg(NS))
            .replace("<soap:Envelope ", "<soap:Envelope xmlns:x=\"urn:x\" ");
    const QStringList expected{"TMailHeader{1|2|f|s}"};
    QCOMPARE(ReadOrError(QStringLiteral("MailList"), plain), expected);

    QByteArray hostile = plain;
    // Puts two NUL bytes inside the XML declaration and a &#0; reference into the namespace value.
    hostile.replace("utf-8\"?>", QByteArray("utf-8\"\0?\0>", 10)).replace("urn:x", "&#0;urn:x");
    // Confirms that both NULs made it into the document.
    QCOMPARE(hostile.count('\0'), 2);
    // The hostile document must read exactly like the plain one.
    QCOMPARE(ReadOrError(QStringLiteral("MailList"), hostile), expected);
    // The same without the reference: the two must read alike.
    QCOMPARE(ReadOrError(QStringLiteral("MailList"), QByteArray(hostile).replace("&#0;", "")), expected);
    // In a comment "&#0;" is no reference and stays; the comment is no text.
    QCOMPARE(ReadOrError(QStringLiteral("MailList"),
                         QByteArray(plain).replace("<From>f</From>", "<From>f<!-- &#0; \x01 --></From>")),
             expected);
}

// Texts far longer than any of a poll, between short ones, read whole.
void TestProtocol::longTexts()
{
    // 40000 copies of a three-byte character, 120000 bytes, followed by "end" to show that nothing
    // at the tail is lost.
    const QString kanji = QString(40000, QChar(0x6F22)) + QStringLiteral("end");
    // 100000 ASCII characters in the second mail's From, after a short From in the first mail.
    const QString latin = QString(100000, QLatin1Char('q'));
    const QByteArray reply =
        Envelope(QStringLiteral("<MailListResponse xmlns=\"%1\"><MailListResult>"
                                "<TMailHeader><ID>1</ID><RecvTime>2</RecvTime><From>短い</From><Subject>%2</Subject>"
                                "</TMailHeader><TMailHeader><ID>2</ID><RecvTime>3</RecvTime><From>%3</From>"
                                "<Subject>件名</Subject></TMailHeader></MailListResult></MailListResponse>")
                     .arg(NS, kanji, latin));
    QCOMPARE(ReadOrError(QStringLiteral("MailList"), reply),
             (QStringList{"TMailHeader{1|2|短い|" + kanji + "}", "TMailHeader{2|3|" + latin + "|件名}"}));
}

// Every length from one character to 80 bytes, with the multi-byte ones ending at each place
// of a block of sixteen bytes and after an ASCII start of every length.
void TestProtocol::textsOfEveryLength()
{
    // Thirteen code points of 4, 3, 4, 3, 3, 1, 2, 3, 3, 3, 3, 4 and 1 bytes: 37 bytes in UTF-8.
    const std::u32string pattern = U"\U0001F600\u8868\U0001F600\uFF8E\uFF9Fx\u00E9\u6F22\u5B57\u304B\u306A\U0001F600z";
    // ASCII starts of 0, 1 and 17 characters shift where each multi-byte character falls.
    for (const QString &start : {QString(), QStringLiteral("a"), QStringLiteral("abcdefghijklmnopq")}) {
        std::u32string chars;
        // The size is checked before each append, so the last text can pass 80 bytes by one
        // character.
        while (QString::fromUcs4(chars.data(), qsizetype(chars.size())).toUtf8().size() < 80) {
            // Takes the pattern's code points in turn, starting over when it runs out.
            chars += pattern[chars.size() % pattern.size()];
            const QString text = start + QString::fromUcs4(chars.data(), qsizetype(chars.size()));
            const QByteArray reply =
                Envelope(QStringLiteral("<MailListResponse xmlns=\"%1\"><MailListResult><TMailHeader><ID>1</ID>"
                                        "<RecvTime>2</RecvTime><From>%2</From><Subject/></TMailHeader>"
                                        "</MailListResult></MailListResponse>")
                             .arg(NS, text));
            // Each text must read back whole, with no character lost or split at any length.
            QCOMPARE(ReadOrError(QStringLiteral("MailList"), reply), QStringList{"TMailHeader{1|2|" + text + "|}"});
        }
    }
}

void TestProtocol::acrossChunks_data()
{
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<QStringList>("unhandled");

    // Each piece is placed at every offset around the reader's 64 KiB steps.
    QTest::newRow("forbidden reference")
        << QByteArray("<From>a&#x1B;b</From>") << QStringList{"TMailHeader{1|2|ab|}"} << QStringList{};
    QTest::newRow("allowed reference") << QByteArray("<From>a&#x3042;b</From>")
                                       << QStringList{"TMailHeader{1|2|a\u3042b|}"} << QStringList{};
    // "]]]>" closes the section and keeps one "]" as text.
    QTest::newRow("CDATA") << QByteArray("<From><![CDATA[&#x1;]]]></From>")
                           << QStringList{"TMailHeader{1|2|&#x1;]|}"} << QStringList{};
    // The extra element's report must leave out the newline and blank before it, wherever the
    // boundary falls.
    QTest::newRow("extra element") << QByteArray("<From/>\n <Extra k=\"v\">t&lt;</Extra>")
                                   << QStringList{"TMailHeader{1|2||}"}
                                   << QStringList{"TMailHeader|<Extra k=\"v\">t&lt;</Extra>"};
    // A three-byte and a four-byte character, so the boundary can split either one.
    QTest::newRow("multi-byte text") << QByteArray("<From>\xE6\xBC\xA2\xF0\x9F\x98\x80</From>")
                                     << QStringList{"TMailHeader{1|2|\u6F22" +
                                                    QString::fromUcs4(U"\U0001F600") + "|}"}
                                     << QStringList{};
    // Emoji among kanji and kana, in texts whose units are counted sixteen bytes at a time and
    // then byte by byte for the rest.
    const QByteArray mixed("\xF0\x9F\x98\x80\xE8\xA1\xA8\xF0\x9F\x98\x80\xEF\xBE\x8E\xEF\xBE\x9F"
                           "x\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xF0\x9F\x98\x80z");
    const QString mixedText =
        QString::fromUcs4(U"\U0001F600\u8868\U0001F600\uFF8E\uFF9Fx\u00E9\u6F22\u5B57\u304B\u306A\U0001F600z");
    // Three copies of the 37-byte pattern make 111 bytes.
    QTest::newRow("multi-byte text of 111 bytes")
        << "<From>" + mixed + mixed + mixed + "</From>"
        << QStringList{"TMailHeader{1|2|" + mixedText + mixedText + mixedText + "|}"} << QStringList{};
    // 37 bytes, plus the first 14 of the next copy (four whole characters, six UTF-16 units), plus
    // 13 ASCII letters, make 64.
    QTest::newRow("multi-byte text of 64 bytes")
        << "<From>" + mixed + mixed.left(14) + "abcdefghijklm</From>"
        << QStringList{"TMailHeader{1|2|" + mixedText + mixedText.left(6) + "abcdefghijklm|}"} << QStringList{};
    // One more ASCII letter makes 65 bytes, one past a multiple of sixteen.
    QTest::newRow("multi-byte text of 65 bytes")
        << "<From>" + mixed + mixed.left(14) + "abcdefghijklmn</From>"
        << QStringList{"TMailHeader{1|2|" + mixedText + mixedText.left(6) + "abcdefghijklmn|}"} << QStringList{};
    // The pattern once, 37 bytes.
    QTest::newRow("long multi-byte text")
        << QByteArray("<From>\xF0\x9F\x98\x80\xE8\xA1\xA8\xF0\x9F\x98\x80\xEF\xBE\x8E\xEF\xBE\x9F"
                      "x\xC3\xA9\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xF0\x9F\x98\x80z</From>")
        << QStringList{"TMailHeader{1|2|" + QString::fromUcs4(U"\U0001F600\u8868\U0001F600\uFF8E\uFF9Fx\u00E9\u6F22\u5B57\u304B\u306A\U0001F600z") + "|}"}
        << QStringList{};
    // Raw U+FFFE and U+FFFF are dropped, while the raw U+FFFD after them stays.
    QTest::newRow("raw U+FFFE and U+FFFF") << QByteArray("<From>a\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD"
                                                         "b</From>")
                                           << QStringList{"TMailHeader{1|2|a\uFFFDb|}"} << QStringList{};
    // A byte no UTF-8 decoder takes becomes U+FFFD; the text around it stays.
    QTest::newRow("bad UTF-8") << QByteArray("<From>\xE6\xBC\xA2\xFF"
                                             "x</From>")
                               << QStringList{"TMailHeader{1|2|\u6F22\uFFFDx|}"} << QStringList{};
    // Multi-byte text inside extra elements is reported as decoded characters.
    QTest::newRow("extra element with multi-byte text")
        << QByteArray("<From/><X>\xE6\xBC\xA2\xF0\x9F\x98\x80</X><Y>\xE6\xBC\xA2</Y>")
        << QStringList{"TMailHeader{1|2||}"}
        << QStringList{"TMailHeader|<X>\u6F22" + QString::fromUcs4(U"\U0001F600") + "</X>",
                       "TMailHeader|<Y>\u6F22</Y>"};
}

void TestProtocol::acrossChunks()
{
    QFETCH(QByteArray, piece);
    QFETCH(QStringList, result);
    QFETCH(QStringList, unhandled);
    // The envelope with its closing tags cut off, so the padding and the piece can go in before
    // the tail.
    const QByteArray head = Envelope(QStringLiteral("<MailListResponse xmlns=\"%1\"><MailListResult>"
                                                    "<TMailHeader><ID>1</ID><RecvTime>2</RecvTime>")
                                         .arg(NS))
                                .replace("</soap:Body></soap:Envelope>", "");
    const QByteArray tail =
        "<Subject/></TMailHeader></MailListResult></MailListResponse></soap:Body></soap:Envelope>";
    // 65536 bytes. The padding below positions the piece relative to this offset.
    const int step = 64 * 1024;
    // before runs from 0, where the piece starts exactly at the step, to the piece's size, where
    // it ends exactly there; every split point in between is tried too.
    for (int before = 0; before <= piece.size(); ++before) {
        // Blanks before the response put the piece's first `before` bytes ahead of the step.
        QByteArray reply = head;
        // The blanks before the response are whitespace the reader skips. With a 300-byte head and
        // before = 5, 65536 - 5 - 300 = 65231 blanks put the piece at offset 65531.
        reply.insert(reply.indexOf("<MailListResponse"), QByteArray(step - before - head.size(), ' '));
        reply += piece + tail;
        // Confirms that the padding arithmetic put the piece where intended.
        QCOMPARE(reply.indexOf(piece), step - before);
        Reports reports;
        QCOMPARE(ReadOrError(QStringLiteral("MailList"), reply, reports.events()), result);
        QCOMPARE(reports.unhandled, unhandled);
    }
}

void TestProtocol::dateTimeBounds_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");

    // 0100-01-01 is day -657434 and 9999-12-31 day 2958465 (1800 years with 436 leap days
    // before 1900-01-01, which is day 2; 8100 years with 1964 leap days after it).
    QTest::newRow("NaN") << "NaN" << false;
    // NaN and the infinities are valid xsd:double text, but none of them is a date-time.
    QTest::newRow("INF") << "INF" << false;
    QTest::newRow("-INF") << "-INF" << false;
    // 1E+20 is a finite double, far past the last day.
    QTest::newRow("1E+20") << "1E+20" << false;
    QTest::newRow("0100-01-01 00:00") << "-657434" << true;
    QTest::newRow("0100-01-01 12:00") << "-657434.5" << true;
    QTest::newRow("0099-12-31") << "-657435" << false;
    // Just before the end of the last allowed day, so still valid.
    QTest::newRow("9999-12-31 23:59:59") << "2958465.9999884" << true;
    // The fraction is so close to 1 that rounding carries into the next day, in year 10000.
    QTest::newRow("rounds to 10000-01-01") << "2958465.9999999998" << false;
    QTest::newRow("10000-01-01") << "2958466" << false;
}

// A valid row reads back as the same number. An invalid one fails with a message naming the value,
// the element and the year range.
void TestProtocol::dateTimeBounds()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    const QByteArray reply = MessageAddedAt(value);
    const QStringList read = ReadOrError(QStringLiteral("MsgBoard"), reply);
    if (valid)
        QCOMPARE(read, QStringList{QStringLiteral("TMsgComment{1|%1||||}").arg(Num(value.toDouble()))});
    else
        QCOMPARE(read, QStringList{QStringLiteral("error: The value \"%1\" of <AddTime> is not a date-time "
                                                  "between the years 100 and 9999")
                                       .arg(value)});
}

// Decimal date-times come out exactly as the C library reads them, in every form.
void TestProtocol::decimalDateTimes_data()
{
    QTest::addColumn<QString>("value");
    // Covers leading zeros, a leading or trailing point, signs including -0, more digits than a
    // double keeps, and values around 2^53 when the digits are read as one integer.
    for (const char *v : {"45291.375", "45291", "0.1", "-0.25", "-0", "00045291.5", "45291.0000000001",
                          "1234567.12345678", "2958465.99999999", "45291.416666666664", "45291.4166666666641",
                          "-657434.123456789", "1.", ".5", "-.5", "0.000000000000001", "45291.50000000000000000001",
                          // up to 2^53 as one integer, beyond it, and more than 19 digits
                          "900719.9254740992", "900719.9254740993", "2958465.1234567891",
                          "45291.12345678901234", "0000000000000000045291.25"})
        QTest::newRow(v) << QString::fromLatin1(v);
}

void TestProtocol::decimalDateTimes()
{
    QFETCH(QString, value);
    const QByteArray reply = MessageAddedAt(value);
    // Read without callbacks.
    const ArrayOfTMsgComment read = soap::ReadReply<ArrayOfTMsgComment>(reply, QStringLiteral("MsgBoard"));
    QCOMPARE(read.size(), 1);
    // strtod gives the reference reading of the same text.
    const double expected = std::strtod(value.toLatin1().constData(), nullptr);
    const double got = read[0]->AddTime;
    // Compares bytes, so -0 and 0 count as different, as they would not with ==.
    QVERIFY2(std::memcmp(&got, &expected, sizeof got) == 0,
             qPrintable(QStringLiteral("%1 read as %2, not %3").arg(value).arg(got, 0, 'g', 17).arg(expected, 0, 'g', 17)));
}

void TestProtocol::booleanForms_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("read"); // "1", "0" or the error
    // xsd:boolean allows true, false, 1 and 0. Surrounding blanks are trimmed, while other letter
    // cases and empty text fail.
    QTest::newRow("true") << "true" << "1";
    QTest::newRow("false") << "false" << "0";
    QTest::newRow("1") << "1" << "1";
    QTest::newRow("0") << "0" << "0";
    QTest::newRow("blanks around") << " true\n" << "1";
    QTest::newRow("capital") << "True" << "error: The value \"True\" of <SubMode> is not a valid Boolean";
    QTest::newRow("empty") << "" << "error: The value \"\" of <SubMode> is not a valid Boolean";
}

void TestProtocol::booleanForms()
{
    QFETCH(QString, value);
    QFETCH(QString, read);
    const QByteArray reply = Envelope(
        QStringLiteral("<ApprovalRequestResponse xmlns=\"%1\"><ApprovalRequestResult><TSanction><ID>a</ID>"
                       "<AddTime>45291</AddTime><Title/><SubMode>%2</SubMode></TSanction></ApprovalRequestResult>"
                       "</ApprovalRequestResponse>")
            .arg(NS, value));
    QString got;
    try {
        const ArrayOfTSanction items =
            soap::ReadReply<ArrayOfTSanction>(reply, QStringLiteral("ApprovalRequest"));
        // "?" marks any outcome other than exactly one non-nil item; no row expects it.
        got = items.size() == 1 && items[0] ? QString::number(int(items[0]->SubMode)) : QStringLiteral("?");
    } catch (const EServiceError &e) {
        got = QStringLiteral("error: ") + e.message();
    }
    QCOMPARE(got, read);
}

void TestProtocol::replyLimits_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("result");

    // The items replace "@" after the namespace is filled in, so they go in as raw bytes.
    const auto mails = [](const QByteArray &items) {
        return Envelope(QStringLiteral("<MailListResponse xmlns=\"%1\"><MailListResult>@</MailListResult>"
                                       "</MailListResponse>")
                            .arg(NS))
            .replace("@", items);
    };
    const QByteArray nilItem = "<TMailHeader xsi:nil=\"true\"/>";
    // 20000 items are allowed, and one more fails the reply.
    QTest::newRow("20000 items") << mails(nilItem.repeated(20000)) << "MailList"
                                 << QStringList(20000, QStringLiteral("nil"));
    QTest::newRow("20001 items") << mails(nilItem.repeated(20001)) << "MailList"
                                 << QStringList{"error: The reply holds more than 20000 items"};
    // Envelope, body, response, result, the item and its four members are nine elements.
    const QByteArray full = "<TMailHeader><ID>x</ID><RecvTime>1</RecvTime><From/><Subject/>";
    // The nine elements plus 300000 - 9 of <a/> make exactly 300000.
    QTest::newRow("300000 elements") << mails(full + QByteArray("<a/>").repeated(300000 - 9) +
                                              "</TMailHeader>")
                                     << "MailList" << QStringList{"TMailHeader{x|1||}"};
    // Adding 300000 - 8 of them makes 300001.
    QTest::newRow("300001 elements") << mails(full + QByteArray("<a/>").repeated(300000 - 8) +
                                              "</TMailHeader>")
                                     << "MailList"
                                     << QStringList{"error: The reply holds more than 300000 elements"};
    QByteArray big =
        Envelope(QStringLiteral("<SetLivesResponse xmlns=\"%1\"><SetLivesResult>0</SetLivesResult>"
                                "</SetLivesResponse>")
                     .arg(NS));
    // Spaces after the document's end pad the reply to exactly 16 MiB, 16777216 bytes, and it
    // still reads.
    QTest::newRow("16 MiB") << big + QByteArray(16 * 1024 * 1024 - big.size(), ' ') << "SetLives"
                            << QStringList{"0"};
    // A single byte past 16 MiB is refused.
    QTest::newRow("one byte more") << big + QByteArray(16 * 1024 * 1024 - big.size() + 1, ' ') << "SetLives"
                                   << QStringList{"error: The reply is larger than 16 MiB"};
}

void TestProtocol::replyLimits()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, op);
    QFETCH(QStringList, result);
    QCOMPARE(ReadOrError(op, reply), result);
    // The transport's reply limit and the reader's limit must be the same number.
    QCOMPARE(THTTPRIO::MaxReplyBytes, soap::MaxReplyBytes);
}

// Mail number `i` of a list: ID "m<i>", received on day 45000 + i.
QString Mail(int i, const QString &extra = {}, const QString &subject = {})
{
    // The sender's angle brackets are escaped here and read back unescaped, and extra goes after
    // the subject. A non-null subject, even an empty one, replaces the whole Subject element, so
    // "" gives a mail without a Subject.
    return QStringLiteral("<TMailHeader><ID>m%1</ID><RecvTime>%2</RecvTime><From>差出人 %1 &lt;a%1@example.jp&gt;</From>"
                          "%3%4</TMailHeader>")
        .arg(i)
        .arg(45000 + i)
        .arg(subject.isNull() ? QStringLiteral("<Subject>件名%1</Subject>").arg(i) : subject, extra);
}

QString MailDump(int i, const QString &subject = {})
{
    // What Mail(i) reads as; a given subject is used as the dumped text.
    return QStringLiteral("TMailHeader{m%1|%2|差出人 %1 <a%1@example.jp>|%3}")
        .arg(i)
        .arg(45000 + i)
        .arg(subject.isNull() ? QStringLiteral("件名%1").arg(i) : subject);
}

void TestProtocol::halvedLists_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("halved");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<QStringList>("unhandled");
    QTest::addColumn<QStringList>("missing");

    // Forty mails; `twist` changes mail i, `between` comes after it.
    const auto reply = [](const std::function<QString(int)> &twist, const QString &open = QStringLiteral("<MailListResult>"),
                          const QString &close = QStringLiteral("</MailListResult>"), const QString &after = {}) {
        // Forty mails, each passed through twist.
        QString items;
        for (int i = 0; i < 40; ++i)
            items += twist(i);
        // open, close and after let a row change what surrounds the items inside the response.
        return Envelope(QStringLiteral("<MailListResponse xmlns=\"%1\">").arg(NS) + open + items + close + after +
                        QStringLiteral("</MailListResponse>"));
    };
    const auto plain = [](int i) { return Mail(i); };
    QStringList all;
    for (int i = 0; i < 40; ++i)
        all << MailDump(i);

    // Rows marked true must be read in two halves when the cores allow it. Rows marked false must
    // fall back to one pass.
    QTest::newRow("plain") << reply(plain) << true << all << QStringList() << QStringList();
    // CRLF and indentation between the items.
    QTest::newRow("items on lines of their own")
        << reply([](int i) { return QStringLiteral("\r\n    ") + Mail(i); }) << true << all << QStringList()
        << QStringList();
    {
        // Prefixes every tag with p:, so "</" becomes "</p:".
        QString items;
        for (int i = 0; i < 40; ++i)
            items += Mail(i).replace(QLatin1String("<"), QLatin1String("<p:")).replace(QLatin1String("<p:/"),
                                                                                        QLatin1String("</p:"));
        // The prefix is declared on the response: the second half must know it too.
        const QByteArray prefixed =
            Envelope(QStringLiteral("<p:MailListResponse xmlns:p=\"%1\"><p:MailListResult>%2</p:MailListResult>"
                                    "</p:MailListResponse>")
                         .arg(NS, items));
        QTest::newRow("prefixed names") << prefixed << true << all << QStringList() << QStringList();
    }
    {
        QStringList nils = all;
        // Items 5 and 31 are nil, one in each half.
        nils[5] = nils[31] = QStringLiteral("nil");
        QTest::newRow("nil items in both halves")
            << reply([](int i) {
                   return i == 5 || i == 31 ? QStringLiteral("<TMailHeader xsi:nil=\"true\"/>") : Mail(i);
               })
            << true << nils << QStringList() << QStringList();
    }
    {
        // Reports in document order, at most ten, from both halves.
        QStringList unhandled;
        // Extras sit on mails 2, 5, 8 and so on. The first ten are on mails 2 to 29, so those on
        // 32, 35 and 38 go unreported: the limit holds across both halves.
        for (int i = 2; i < 40 && unhandled.size() < 10; i += 3)
            unhandled << QStringLiteral("TMailHeader|<Extra>e%1</Extra>").arg(i);
        QTest::newRow("reports from both halves")
            << reply([](int i) { return Mail(i, i % 3 == 2 ? QStringLiteral("<Extra>e%1</Extra>").arg(i) : QString()); })
            << true << all << unhandled << QStringList();
    }
    {
        QStringList noSubject = all;
        // Mails 30 to 32 have no Subject; each one reports it missing and dumps the field empty.
        for (int i = 30; i < 33; ++i)
            noSubject[i] = MailDump(i, QString(""));
        QTest::newRow("members missing in the second half")
            << reply([](int i) { return i >= 30 && i < 33 ? Mail(i, {}, QString("")) : Mail(i); }) << true
            << noSubject << QStringList() << QStringList{"TMailHeader.Subject", "TMailHeader.Subject", "TMailHeader.Subject"};
    }
    // An item tag quoted in a comment or a CDATA section throws the count off: one pass reads it.
    QTest::newRow("item quoted in a comment, first half")
        << reply([](int i) { return Mail(i) + (i == 8 ? QStringLiteral("<!-- <TMailHeader> -->") : QString()); })
        << false << all << QStringList() << QStringList();
    {
        QStringList quoted = all;
        // The CDATA section is read as the Subject's text.
        quoted[30] = MailDump(30, QStringLiteral("<TMailHeader>"));
        QTest::newRow("item quoted in CDATA, second half")
            << reply([](int i) {
                   return i == 30 ? Mail(i, {}, QStringLiteral("<Subject><![CDATA[<TMailHeader>]]></Subject>")) : Mail(i);
               })
            << false << quoted << QStringList() << QStringList();
    }
    {
        // Items are the array's children whatever their names; only the counted name is cut.
        QStringList other = all;
        // The extra item follows mail 30, so it becomes the 32nd child, index 31.
        other.insert(31, MailDump(99));
        QTest::newRow("item of another name in the second half")
            << reply([](int i) {
                   // Both of its tags become Mail, so it is an item with another name.
                   return Mail(i) + (i == 30 ? Mail(99).replace(QLatin1String("TMailHeader>"), QLatin1String("Mail>"))
                                             : QString());
               })
            << false << other << QStringList() << QStringList();
    }
    // A Result element after the result changes the response's shape, and the list is read in one
    // pass.
    QTest::newRow("another child after the result")
        << reply(plain, QStringLiteral("<MailListResult>"), QStringLiteral("</MailListResult>"),
                 QStringLiteral("<Result/>"))
        << false << all << QStringList() << QStringList();
    // Errors in the second half read as in one pass, with their place.
    QTest::newRow("tag mismatch in the second half")
        << reply([](int i) { return i == 33 ? Mail(i).replace(QLatin1String("</From>"), QLatin1String("</Fro>")) : Mail(i); })
        << false << QStringList{"error: Opening and ending tag mismatch. (line 1, column "} << QStringList()
        << QStringList();
    // The reported error must match what a single pass gives.
    QTest::newRow("bad value in the second half")
        << reply([](int i) {
               return i == 33 ? Mail(i).replace(QStringLiteral("<RecvTime>45033<"), QStringLiteral("<RecvTime>soon<"))
                              : Mail(i);
           })
        << false << QStringList{"error: The value \"soon\" of <RecvTime> is not a valid Double"} << QStringList()
        << QStringList();
    QTest::newRow("junk after the envelope")
        << reply(plain) + "<junk/>" << false << QStringList{"error: Junk after document element. (line 1, column "}
        << QStringList() << QStringList();
}

// A long list is read in two halves at once; whatever the reply, it reads as in one pass.
void TestProtocol::halvedLists()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, halved);
    QFETCH(QStringList, result);
    QFETCH(QStringList, unhandled);
    QFETCH(QStringList, missing);
    // Restores the default threshold when the test leaves, including when a failed check returns
    // early.
    const auto restore = qScopeGuard([] { soap::SetHalvingFrom(soap::DefaultHalvingFrom); });

    // A threshold of 1 makes every list eligible for halving.
    soap::SetHalvingFrom(1);
    Reports reports;
    const qint64 before = soap::HalvedReplies();
    const QStringList halves = ReadOrError(QStringLiteral("MailList"), reply, reports.events());
    // On a single core every list is read in one pass.
    cpu_set_t cores;
    // Counts the cores this process may run on.
    const bool twoCores = sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 1;
    // A halved row expects exactly one halved read on more than one core, and none on a single
    // core. Other rows expect none.
    QCOMPARE(soap::HalvedReplies() - before, halved && twoCores ? 1 : 0);
    // Errors carry a place, so they are compared by prefix.
    if (result.size() == 1 && result[0].startsWith(QLatin1String("error: "))) {
        QCOMPARE(halves.size(), 1);
        QVERIFY2(halves[0].startsWith(result[0]), qPrintable(halves[0]));
    } else {
        QCOMPARE(halves, result);
    }
    QCOMPARE(reports.unhandled, unhandled);
    QCOMPARE(reports.missing, missing);

    // The largest threshold turns halving off. The single-pass read must give the same lines and
    // the same reports.
    soap::SetHalvingFrom(std::numeric_limits<qint64>::max());
    Reports onePass;
    QCOMPARE(ReadOrError(QStringLiteral("MailList"), reply, onePass.events()), halves);
    QCOMPARE(onePass.unhandled, reports.unhandled);
    QCOMPARE(onePass.missing, reports.missing);
}

// ---------------------------------------------------------------------------------------
// Date-times

void TestProtocol::doubleToDateTime_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QDateTime>("expected");
    // Day -657434 is 0100-01-01, the first valid day.
    QTest::newRow("first day") << -657434.0 << QDateTime(QDate(100, 1, 1), QTime(0, 0));
    // The last millisecond of 9999-12-31.
    QTest::newRow("last millisecond")
        << 2958465.0 + 86399999.0 / 86400000.0 << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999));
    // The whole part -1 gives 1899-12-29. The fraction, counted forward, is so near a whole day
    // that it rounds up to one, landing on 1899-12-30 rather than going back a day.
    QTest::newRow("before the epoch, rounding up to midnight moves forwards")
        << -1.9999999999 << QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    // A value with no date gives an invalid QDateTime.
    QTest::newRow("NaN") << std::nan("") << QDateTime();
    QTest::newRow("infinity") << HUGE_VAL << QDateTime();
    QTest::newRow("-infinity") << -HUGE_VAL << QDateTime();
    QTest::newRow("beyond any integer") << 1e300 << QDateTime();
    QTest::newRow("year 99") << -657435.0 << QDateTime();
    QTest::newRow("year 10000") << 2958466.0 << QDateTime();
}

void TestProtocol::doubleToDateTime()
{
    QFETCH(double, value);
    QFETCH(QDateTime, expected);
    const QDateTime got = DoubleToDateTime(value);
    QCOMPARE(got, expected);
    // IsValidDateTime must agree with whether the conversion succeeds.
    QCOMPARE(IsValidDateTime(value), expected.isValid());
}

void TestProtocol::daylightSavingGap()
{
    // Berlin's clocks go from 02:00 to 03:00 on 2024-03-31, day 45382 (2024-01-01 is 45292,
    // then 31 + 29 + 30 days).
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library pick up the new zone.
    tzset();
    // 02:30 does not exist that day, and the result is 03:30.
    const QDateTime inGap = DoubleToDateTime(45382.0 + 2.5 / 24);
    const QDateTime beforeGap = DoubleToDateTime(45382.0 + 1.5 / 24);
    const QDateTime afterGap = DoubleToDateTime(45382.0 + 3.0 / 24);
    const QDateTime autumn = DoubleToDateTime(45592.0 + 2.5 / 24); // 2024-10-27, the hour that comes twice
    // Local times are worked out when asked, so ask before the zone goes back.
    const qint64 jumped = inGap.toMSecsSinceEpoch() - beforeGap.toMSecsSinceEpoch();
    const bool autumnValid = autumn.isValid();
    if (oldTz.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldTz);
    tzset();

    QVERIFY(inGap.isValid());
    QCOMPARE(inGap.date(), QDate(2024, 3, 31));
    QCOMPARE(inGap.time(), QTime(3, 30));
    QCOMPARE(beforeGap.time(), QTime(1, 30));
    QCOMPARE(afterGap.time(), QTime(3, 0));
    // 01:30 CET and 03:30 CEST are one real hour apart, 3600000 ms.
    QCOMPARE(jumped, qint64(3600 * 1000));
    QVERIFY(autumnValid);
    // The autumn hour that comes twice reads as 02:30.
    QCOMPARE(autumn.time(), QTime(2, 30));
}

// ---------------------------------------------------------------------------------------
// Writing

void TestProtocol::writeRequest_data()
{
    QTest::addColumn<QString>("op");
    // Parameters in order. Each row's tag names a request fixture.
    QTest::addColumn<QList<soap::Param>>("params");

    // Ids go as 64-bit integers.
    const auto id = [](qint64 v) { return soap::Param{QStringLiteral("UniqID"), v}; };
    const auto text = [](const char *name, const QString &v) { return soap::Param{QLatin1String(name), v}; };

    QTest::newRow("Login") << "Login"
                           << QList<soap::Param>{text("UserName", "taro"),
                                                 text("Password", "5eb65d433a752f20d1da4eb86c784c8a")};
    QTest::newRow("Login-badpass") << "Login"
                                   << QList<soap::Param>{
                                          text("UserName", "taro"),
                                          text("Password", "00000000000000000000000000000000")};
    QTest::newRow("Login-fault") << "Login"
                                 << QList<soap::Param>{text("UserName", "__fault__"),
                                                       text("Password", "5eb65d433a752f20d1da4eb86c784c8a")};
    QTest::newRow("SetLives") << "SetLives" << QList<soap::Param>{id(7)};
    QTest::newRow("NotLives") << "NotLives"
                              << QList<soap::Param>{id(7), text("Comment", "退席中"),
                                                    text("ComeBack", "未定")};
    // Pop3Chk is a boolean parameter.
    QTest::newRow("MailList") << "MailList" << QList<soap::Param>{id(7), {QStringLiteral("Pop3Chk"), true}};
    QTest::newRow("MailList-empty") << "MailList"
                                    << QList<soap::Param>{id(8), {QStringLiteral("Pop3Chk"), false}};
    QTest::newRow("MailList-fault") << "MailList"
                                    << QList<soap::Param>{id(9), {QStringLiteral("Pop3Chk"), false}};
    QTest::newRow("Schedule") << "Schedule"
                              << QList<soap::Param>{id(7), {QStringLiteral("BeforeMinute"), qint64(15)}};
    QTest::newRow("MsgBoard") << "MsgBoard" << QList<soap::Param>{id(7)};
    QTest::newRow("MsgBoard-nil") << "MsgBoard" << QList<soap::Param>{id(8)};
    QTest::newRow("MsgDel") << "MsgDel" << QList<soap::Param>{id(7), {QStringLiteral("MsgID"), qint64(1)}};
    QTest::newRow("ApprovalRequest") << "ApprovalRequest" << QList<soap::Param>{id(7)};
    // An array parameter holding two schedules.
    QTest::newRow("AppointmentReg")
        << "AppointmentReg"
        << QList<soap::Param>{
               id(7),
               {QStringLiteral("Schedules"),
                ArrayOfTSchedule{Sched(0, 45293.375, 45293.458333333336, 0, "新規 予定", "本社 5F"),
                                 Sched(201, 45292.375, 45292.5, 2, "打ち合わせ (変更)", QString())}}};
    QTest::newRow("AppointmentGet") << "AppointmentGet"
                                    << QList<soap::Param>{id(7),
                                                          {QStringLiteral("StartTime"), 45292.0},
                                                          {QStringLiteral("EndTime"), 45294.0}};
    QTest::newRow("UserList") << "UserList" << QList<soap::Param>{text("QueryStr", "営業")};
}

void TestProtocol::writeRequest()
{
    QFETCH(QString, op);
    QFETCH(QList<soap::Param>, params);
    const QByteArray expected =
        Fixture(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".request.xml"));
    // Both sides pass through Canonical before they are compared.
    QCOMPARE(Canonical(soap::WriteRequest(op, params)), Canonical(expected));
}

void TestProtocol::writeRequestForm()
{
    // The form ASP.NET expects: prefixed envelope, unprefixed request in the default namespace.
    const QByteArray xml = soap::WriteRequest(
        QStringLiteral("AppointmentReg"),
        {{QStringLiteral("UniqID"), qint64(-1)},
         {QStringLiteral("Schedules"), ArrayOfTSchedule{std::nullopt, Sched(1, 2, 3, 10, QString(), "")}}});
    // Exact prefix: the UTF-8 declaration, the three namespace attributes in this order, and the
    // request element in the default namespace without a prefix.
    QVERIFY(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
                           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                           "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                           "<AppointmentReg xmlns=\"http://tempuri.org/popup/VEZAZUR\"><UniqID>-1</UniqID>"));
    // An empty optional in the array is written as xsi:nil, and the double times 2 and 3 are
    // written without a fraction.
    QVERIFY2(
        xml.contains("<Schedules><TSchedule xsi:nil=\"true\"/><TSchedule><ID>1</ID><StartTime>2</StartTime>"
                     "<EndTime>3</EndTime><Status>10</Status><Comment></Comment></TSchedule></Schedules>"),
        xml.constData());
    // The SOAPAction is the namespace, a slash and the operation name.
    QCOMPARE(soap::Action(QStringLiteral("MsgDel")),
             QStringLiteral("http://tempuri.org/popup/VEZAZUR/MsgDel"));
}

void TestProtocol::writeText_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");
    // A lone blank must survive, because logout's NotLives sends one.
    QTest::newRow("single blank stays") << " "
                                        << " ";
    QTest::newRow("blanks around") << "  a  "
                                   << "  a  ";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("markup characters") << "<a href=\"x\">&amp;</a>"
                                       << "<a href=\"x\">&amp;</a>";
    // QXmlStreamReader turns a raw CR into LF, so reading back a CR shows the writer escaped it.
    QTest::newRow("line breaks, CR kept") << "1\r\n2\n3\r"
                                          << "1\r\n2\n3\r";
    QTest::newRow("tab") << "a\tb"
                         << "a\tb";
    // The "#13#10" token is plain text to the writer.
    QTest::newRow("schedule line-break token") << "a#13#10b"
                                               << "a#13#10b";
    QTest::newRow("Japanese, half-width kana, emoji") << "表ﾎﾟｯﾌﾟ\U0001F600"
                                                      << "表ﾎﾟｯﾌﾟ\U0001F600";
    // Characters XML cannot carry are dropped from the request.
    QTest::newRow("control characters XML cannot carry") << QString("a\x01"
                                                                    "b\x1F"
                                                                    "c") +
                                                                QChar(0xFFFF)
                                                         << "abc";
}

void TestProtocol::writeText()
{
    QFETCH(QString, value);
    QFETCH(QString, readBack);
    const QByteArray xml =
        soap::WriteRequest(QStringLiteral("UserList"), {{QStringLiteral("QueryStr"), value}});
    // Read back with Qt's own parser, independent of the reader under test.
    QXmlStreamReader r(xml);
    QString text;
    bool found = false;
    while (!r.atEnd()) {
        if (r.readNext() == QXmlStreamReader::StartElement && r.name() == QLatin1String("QueryStr")) {
            text = r.readElementText();
            found = true;
        }
    }
    // The written request must be well formed.
    QVERIFY2(!r.hasError(), qPrintable(r.errorString()));
    QVERIFY(found);
    QCOMPARE(text, readBack);
}

void TestProtocol::formatDouble_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Whole numbers are written without a decimal point.
    QTest::newRow("whole day") << 45292.0 << "45292";
    QTest::newRow("noon") << 39000.5 << "39000.5";
    QTest::newRow("11:00") << 45293.458333333336 << "45293.458333333336";
    QTest::newRow("10:00") << 45291.416666666664 << "45291.416666666664";
    // The shortest digits that read back to the same double.
    QTest::newRow("one second") << 45292.0 + 1.0 / 86400.0 << "45292.00001157408";
    QTest::newRow("before the epoch") << -1.25 << "-1.25";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("round number") << 40000.0 << "40000";
    QTest::newRow("a million") << 1e6 << "1000000";
    QTest::newRow("small") << 0.0001 << "0.0001";
    // 0.0001 stays decimal, while 0.00001 takes the exponent form with a signed two-digit
    // exponent.
    QTest::newRow("smaller") << 0.00001 << "1E-05";
    QTest::newRow("large") << 1e20 << "1E+20";
    // Infinities are written with the names xsd:double uses.
    QTest::newRow("infinity") << double(INFINITY) << "INF";
    QTest::newRow("minus infinity") << -double(INFINITY) << "-INF";
}

void TestProtocol::formatDouble()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(soap::FormatDouble(value), text);
    if (std::isfinite(value)) {
        const double back = text.toDouble();
        QVERIFY(std::memcmp(&back, &value, sizeof value) == 0);
    }
}

// No widgets are used here, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
