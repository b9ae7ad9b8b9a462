// The reference portal, driven over real loopback HTTP.
#include "PortalSim.h"
#include "TestHttp.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Drives a portal simulator over loopback HTTP and checks its SOAP operations, admin interface,
// web pages and fault injection against expected replies. Most tests build an envelope with
// envelope(), send it through soapRequest and httpRequest, and read the answer back with parse()
// into a Reply. A Reply keeps the members of a single-record result in record and the members of
// each array element in items. One shared PortalSim is started once, then reset and reseeded from
// seed.json before every test, so a test may change its data freely; tests needing other start
// options (basic authentication, TLS, delay, demo data) start an instance of their own.
// misbehave() affects only the next counted calls, and pinClock() fixes the portal's now for
// time-dependent operations.
const QString kNs = QStringLiteral("http://tempuri.org/popup/VEZAZUR");

// Lower-case hex MD5 of the text's UTF-8 bytes; login tests send it as the Password, and the
// upper-case form of the same digest is expected to be refused.
QString md5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Reads a file from the data directory fixed at build time by PORTAL_TEST_DATA.
QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(PORTAL_TEST_DATA "/") + name);
    // A missing fixture aborts the whole run through qFatal instead of failing one check, because
    // every later comparison against it could not mean anything.
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}

// A request as the agent writes it: parameters are given as ready XML.
QByteArray envelope(const QString &op, const QString &params)
{
    // The params text is inserted verbatim, never escaped, so callers escape user text themselves
    // (userList uses toHtmlEscaped). %1 is reused for both tags: envelope("SetLives",
    // "<UniqID>7</UniqID>") yields a body holding <SetLives
    // xmlns=...><UniqID>7</UniqID></SetLives>.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
                          "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                          "<%1 xmlns=\"%2\">%3</%1></soap:Body></soap:Envelope>")
        .arg(op, kNs, params)
        .toUtf8();
}

using Members = QList<QPair<QString, QString>>;

// What a reply carries, read back leniently by local name.
struct Reply {
    // The raw reply is kept so tests can still check status, headers, body and transport error
    // next to the parsed fields.
    HttpReply http;
    // Set only by parse(): true when the body is non-empty and the XML reader raised no error, so
    // a truncated or cut-off body counts as not well-formed.
    bool wellFormed = false;
    QString faultCode;
    QString faultString;
    // True when some element opened at depth 4 inside the reply, but parse() turns it off again
    // when a faultcode was read.
    bool hasResult = false;
    // Holds the text of the depth-4 element, so it carries a value only when the result is a plain
    // value without child elements.
    QString resultText;   // an integer result
    // For record results each depth-5 child becomes a (name, text) pair; for array results the
    // item elements themselves land here too, with empty text.
    Members record;       // a record result (TUserInfo)
    // Each element is one array item's members in document order; items without members are not
    // recorded.
    QList<Members> items; // an array result

    // Linear search returning the first member of that name; the sentinel "<absent>" separates a
    // missing member from one present with empty text, which newMailRecords relies on.
    QString member(const QString &name) const
    {
        for (const auto &[n, v] : record)
            if (n == name) return v;
        return QStringLiteral("<absent>");
    }
    // Gathers the member from every item in order and skips items that lack it, so the list can be
    // shorter than items; userListReportsPresence counts on that for Destination.
    QStringList column(const QString &name) const
    {
        QStringList out;
        for (const Members &item : items)
            for (const auto &[n, v] : item)
                if (n == name) out << v;
        return out;
    }
};

// Walks the reply with a depth counter instead of matching names, so results are read whatever the
// operation or namespace. For <LoginResult><UniqID>7</UniqID></LoginResult> record becomes
// [(UniqID, 7)] and items stays empty. For
// <MailListResult><TMailHeader><ID>m-1</ID></TMailHeader></MailListResult> items becomes [[(ID,
// m-1)]].
Reply parse(const HttpReply &http)
{
    Reply r;
    r.http = http;
    QXmlStreamReader xml(http.body);
    int depth = 0; // 1 Envelope, 2 Body, 3 response, 4 result, 5 member or item, 6 item member
    Members current;
    QString text;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // Text restarts at every opening tag, so at a closing tag it holds only what followed
            // the innermost start.
            text.clear();
            if (depth == 4) r.hasResult = true;
            // An element at depth 5 may be an array item, so its member list starts empty here.
            if (depth == 5) current.clear();
        } else if (token == QXmlStreamReader::Characters) {
            text += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            const QString name = xml.name().toString();
            // In a fault, faultcode and faultstring sit at depth 4 below soap:Fault, which takes
            // the response's place at depth 3.
            if (depth == 4 && name == QLatin1String("faultcode"))
                r.faultCode = text;
            else if (depth == 4 && name == QLatin1String("faultstring"))
                r.faultString = text;
            else if (depth == 4)
                r.resultText = text;
            else if (depth == 5) {
                // Depth 5 is a member of a record or an item of an array; both are recorded, and
                // the tests read record through member() and items through column().
                r.record.append({name, text});
                // Only an element that had depth-6 children is taken as an array item.
                if (!current.isEmpty()) r.items.append(current);
            } else if (depth == 6)
                current.append({name, text});
            // Without this reset the closing item tag would see the last member's text and store
            // it under the item's name in record.
            if (depth == 6) text.clear();
            --depth;
        }
    }
    // QXmlStreamReader reports a premature end on an incomplete document, which is how truncated
    // replies are caught.
    r.wellFormed = !xml.hasError() && !http.body.isEmpty();
    // A fault with empty faultcode text would leave hasResult true; every fault the portal sends
    // carries a code, as listsNeedLogin checks.
    if (!r.faultCode.isEmpty()) r.hasResult = false;
    return r;
}

// The data every test starts from; the first users mirror the captured replies.
QJsonObject standardSeed()
{
    // Parsed again on each call; if the file is not a JSON object, fromJson yields a null document
    // and object() an empty one, which init() would then seed.
    return QJsonDocument::fromJson(fixture("seed.json")).object();
}

} // namespace

// Test object holding the shared simulator portal_; the helpers below wrap building, sending and
// parsing a call, and the private slots are QtTest cases, with each _data slot feeding the rows of
// its namesake.
class TestPortal : public QObject {
    Q_OBJECT

    PortalSim portal_;

    // Default timeout is ten seconds; hangBlocksOnlyItsCall lowers it to make the client give up
    // before the portal answers.
    Reply call(const QString &op, const QString &params, int timeoutMs = 10000)
    {
        // soapRequest gets the operation name as well as the body; refusedRequests shows the
        // portal checks the SOAPAction header against the body.
        HttpRequest r = soapRequest(portal_.serviceUrl(), op, envelope(op, params));
        r.timeoutMs = timeoutMs;
        return parse(httpRequest(r));
    }

    // Static because it talks to a separately started demo instance; returns the UniqID member's
    // text, or "<absent>" when the reply had no record.
    static QString demoLogin(PortalSim &demo)
    {
        const Reply r = parse(httpRequest(soapRequest(
            demo.serviceUrl(), "Login",
            envelope("Login", "<UserName>demo</UserName><Password>" + md5("demo") + "</Password>"))));
        return r.member("UniqID");
    }

    // Always asks for the demo user with UniqID 1, whom demoLogin must have logged in first; pop3
    // selects whether mailbox mail is listed as well.
    static Reply demoMail(PortalSim &demo, bool pop3)
    {
        const QString params =
            QStringLiteral("<UniqID>1</UniqID><Pop3Chk>%1</Pop3Chk>").arg(pop3 ? "true" : "false");
        return parse(httpRequest(soapRequest(demo.serviceUrl(), "MailList", envelope("MailList", params))));
    }

    // Plain request against baseUrl, not the service URL, used for web pages and the service
    // description; the cookie, when given, goes out as a Cookie header.
    HttpReply get(const QString &path, const QByteArray &cookie = {})
    {
        HttpRequest r;
        r.url = portal_.baseUrl() + path;
        if (!cookie.isEmpty()) r.headers << "Cookie: " + cookie;
        return httpRequest(r);
    }

private slots:
    // Starts the shared portal once for the whole run; later tests assume it is listening.
    void initTestCase() { QVERIFY2(portal_.start(), qPrintable(portal_.errorString())); }

    // Runs before every test: reset empties the store, then the standard seed puts back the users
    // all tests expect, such as taro with UniqID 7 and two appointments.
    void init()
    {
        QVERIFY(portal_.reset());
        QVERIFY2(portal_.seed(standardSeed()), qPrintable(portal_.errorString()));
    }

    // Requests written like the captured ASP.NET traffic get replies identical
    // byte for byte to what that stack answered.
    void fixtureReplies_data()
    {
        // Columns: the fixture's base name, whose part before '-' names the operation; a
        // misbehaviour kind to inject for one call, or empty; the message for that injected fault;
        // the expected HTTP status.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mischief");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("status");
        QTest::newRow("Login") << "Login"
                               << ""
                               << "" << 200;
        QTest::newRow("SetLives") << "SetLives"
                                  << ""
                                  << "" << 200;
        QTest::newRow("NotLives") << "NotLives"
                                  << ""
                                  << "" << 200;
        QTest::newRow("MailList") << "MailList"
                                  << ""
                                  << "" << 200;
        QTest::newRow("MailList empty") << "MailList-empty"
                                        << ""
                                        << "" << 200;
        QTest::newRow("MsgBoard") << "MsgBoard"
                                  << ""
                                  << "" << 200;
        // The nil misbehaviour makes the reply carry no result element at all, which the fixture
        // has to match byte for byte.
        QTest::newRow("MsgBoard nil") << "MsgBoard-nil"
                                      << "nil"
                                      << "" << 200;
        QTest::newRow("MsgDel") << "MsgDel"
                                << ""
                                << "" << 200;
        QTest::newRow("ApprovalRequest") << "ApprovalRequest"
                                         << ""
                                         << "" << 200;
        QTest::newRow("AppointmentReg") << "AppointmentReg"
                                        << ""
                                        << "" << 200;
        QTest::newRow("AppointmentGet") << "AppointmentGet"
                                        << ""
                                        << "" << 200;
        // Injected faults come back with status 500 and the given message inside the SOAP fault.
        QTest::newRow("Login fault") << "Login-fault"
                                     << "fault"
                                     << "Injected fault for user __fault__" << 500;
        QTest::newRow("MailList fault") << "MailList-fault"
                                        << "fault"
                                        << "メールサーバーに接続できません" << 500;
    }
    // Sends the captured request file as is, not a request built by envelope(), so namespace
    // prefixes and whitespace are the captured ones.
    void fixtureReplies()
    {
        QFETCH(QString, name);
        QFETCH(QString, mischief);
        QFETCH(QString, message);
        QFETCH(int, status);
        // The misbehaviour is armed for one call only, so it hits exactly the request sent below.
        if (!mischief.isEmpty()) QVERIFY(portal_.misbehave(mischief, 1, {{"message", message}}));
        // "MailList-empty" and "MailList-fault" both yield "MailList"; names without '-' come back
        // whole.
        const QString op = name.section('-', 0, 0);
        const HttpReply reply =
            httpRequest(soapRequest(portal_.serviceUrl(), op, fixture(name + ".request.xml")));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
        // Compared as whole strings, so any difference in whitespace, member order or
        // empty-element form fails.
        QCOMPARE(QString::fromUtf8(reply.body), QString::fromUtf8(fixture(name + ".response.xml")));
    }

    void login_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("digest");
        // Expected UniqID: 0 or above is a user's ID; -1 means no such user, -2 a wrong password
        // and -5 a refusal by the portal, as the rows below show.
        QTest::addColumn<qint64>("uniqId");
        QTest::addColumn<QString>("info");
        QTest::newRow("good") << "taro" << md5("secret") << qint64(7) << "営業部 第一課";
        QTest::newRow("id 0 is a user") << "zero" << md5("zero") << qint64(0) << "ようこそ、Zero さん";
        // The digest is written out instead of computed by md5() here, which always hashes UTF-8;
        // the row checks the portal accepts it for this user.
        QTest::newRow("digest of CP932 bytes")
            << "kanji"
            << "3120e4d4a15a151cd4ddfa5313ebd9f8" << qint64(31) << "ようこそ、 さん";
        QTest::newRow("wrong password") << "taro" << md5("Secret") << qint64(-2) << "パスワードが違います";
        // Same digest in upper case is refused as a wrong password, so digests are compared as
        // lower-case text.
        QTest::newRow("upper-case digest")
            << "taro" << md5("secret").toUpper() << qint64(-2) << "パスワードが違います";
        // The user name is not trimmed: a trailing blank makes it an unknown user.
        QTest::newRow("trailing blank") << "taro " << md5("secret") << qint64(-1) << "ユーザーが存在しません";
        QTest::newRow("unknown") << "nobody" << md5("x") << qint64(-1) << "ユーザーが存在しません";
        QTest::newRow("refused by portal") << "suspended" << md5("pw") << qint64(-5) << "アカウント停止中";
    }
    void login()
    {
        QFETCH(QString, user);
        QFETCH(QString, digest);
        QFETCH(qint64, uniqId);
        QFETCH(QString, info);
        const Reply r =
            call("Login", QStringLiteral("<UserName>%1</UserName><Password>%2</Password>").arg(user, digest));
        QCOMPARE(r.http.status, 200);
        // UniqID is compared as a number, so leading zeros or a "+" in the reply would still pass.
        QCOMPARE(r.member("UniqID").toLongLong(), uniqId);
        QCOMPARE(r.member("Info"), info);
        if (uniqId < 0) {
            // A refusal carries every member, the texts empty.
            const Members expected{{"UniqID", QString::number(uniqId)},
                                   {"Name", ""},
                                   {"Email", ""},
                                   {"Contact", ""},
                                   {"Info", info}};
            // Member order matters in this comparison, since Members is a list.
            QCOMPARE(r.record, expected);
        } else {
            QCOMPARE(r.record.first().first, QString("UniqID"));
            // A successful login must also show up in the portal's own presence record, read
            // through the admin side.
            QVERIFY(portal_.presence(user).value("loggedIn").toBool());
        }
    }

    void presence_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("params");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("user");
        // Only the keys listed in a row's object are checked against the portal's presence; other
        // keys are ignored.
        QTest::addColumn<QJsonObject>("presence");
        QTest::newRow("absent") << "NotLives"
                                << "<UniqID>7</UniqID><Comment>会議中</Comment><ComeBack>15:00</ComeBack>"
                                << qint64(0) << "taro"
                                << QJsonObject{
                                       {"present", false}, {"comment", "会議中"}, {"comeBack", "15:00"}};
        // An empty Comment element is stored as "" while the missing ComeBack ends up null, so the
        // two cases stay apart.
        QTest::newRow("absent, empty and null texts")
            << "NotLives"
            << "<UniqID>7</UniqID><Comment />" << qint64(0) << "taro"
            << QJsonObject{{"present", false}, {"comment", ""}, {"comeBack", QJsonValue::Null}};
        QTest::newRow("present again") << "SetLives"
                                       << "<UniqID>7</UniqID>" << qint64(0) << "taro"
                                       << QJsonObject{{"present", true}, {"comment", QJsonValue::Null}};
        // No user is named, so presence() is skipped and only the code -1 is checked.
        QTest::newRow("unknown user") << "SetLives"
                                      << "<UniqID>99</UniqID>" << qint64(-1) << "" << QJsonObject{};
        // Code -2 for a user not logged in; hanako's seeded presence stays as it was, so the
        // refused call changed nothing.
        QTest::newRow("not logged in")
            << "NotLives"
            << "<UniqID>12</UniqID><Comment>x</Comment>" << qint64(-2) << "hanako"
            << QJsonObject{{"present", false}, {"comment", "外出"}, {"comeBack", "15:00"}};
    }
    void presence()
    {
        QFETCH(QString, op);
        QFETCH(QString, params);
        QFETCH(qint64, code);
        QFETCH(QString, user);
        QFETCH(QJsonObject, presence);
        const Reply r = call(op, params);
        QCOMPARE(r.http.status, 200);
        // Presence operations answer a bare integer, read from resultText.
        QCOMPARE(r.resultText.toLongLong(), code);
        // The unknown-user row has no presence to inspect.
        if (user.isEmpty()) return;
        const QJsonObject now = portal_.presence(user);
        // Iterates only over the expected keys; an empty object checks nothing.
        for (auto it = presence.begin(); it != presence.end(); ++it)
            QCOMPARE(now.value(it.key()), it.value());
    }

    void mailList_data()
    {
        QTest::addColumn<QString>("pop3Chk");
        QTest::addColumn<QStringList>("ids");
        // User 8 has no portal mail in the seed, so without Pop3Chk the list is empty.
        QTest::newRow("portal mail only") << "false" << QStringList{};
        QTest::newRow("with the mailbox") << "true" << QStringList{"m-0003"};
    }
    // Mail in the user's mailbox shows only when Pop3Chk asks for it.
    void mailList()
    {
        QFETCH(QString, pop3Chk);
        QFETCH(QStringList, ids);
        // Pop3Chk is sent as the literal text "true" or "false".
        const Reply r = call("MailList", "<UniqID>8</UniqID><Pop3Chk>" + pop3Chk + "</Pop3Chk>");
        QCOMPARE(r.http.status, 200);
        QCOMPARE(r.column("ID"), ids);
    }

    void msgDel_data()
    {
        QTest::addColumn<qint64>("uniqId");
        QTest::addColumn<qint64>("msgId");
        QTest::addColumn<qint64>("code");
        // IDs still listed on taro's message board after the delete; only a successful own delete
        // removes one.
        QTest::addColumn<QStringList>("unreadOfTaro");
        QTest::newRow("own message") << qint64(7) << qint64(1) << qint64(0) << QStringList{"2"};
        // -3 covers both a message ID that does not exist and a message of another user, so
        // neither can be told from the other.
        QTest::newRow("no such message") << qint64(7) << qint64(99) << qint64(-3) << QStringList{"1", "2"};
        QTest::newRow("another user's message")
            << qint64(7) << qint64(5) << qint64(-3) << QStringList{"1", "2"};
        // Checks "not logged in" (-2) against unknown user (-1).
        QTest::newRow("not logged in") << qint64(12) << qint64(5) << qint64(-2) << QStringList{"1", "2"};
        QTest::newRow("unknown user") << qint64(99) << qint64(1) << qint64(-1) << QStringList{"1", "2"};
    }
    void msgDel()
    {
        QFETCH(qint64, uniqId);
        QFETCH(qint64, msgId);
        QFETCH(qint64, code);
        QFETCH(QStringList, unreadOfTaro);
        const Reply del =
            call("MsgDel", QStringLiteral("<UniqID>%1</UniqID><MsgID>%2</MsgID>").arg(uniqId).arg(msgId));
        QCOMPARE(del.resultText.toLongLong(), code);
        // Reads the board back through the SOAP interface, so the deletion must be visible to the
        // client, not just in the store.
        QCOMPARE(call("MsgBoard", "<UniqID>7</UniqID>").column("ID"), unreadOfTaro);
        // hanako's first message must stay unread whatever taro's call did; deleting someone
        // else's message must not even mark it read.
        QCOMPARE(portal_.messages("hanako").first().toObject().value("read").toBool(), false);
    }

    void approvalRequest()
    {
        const Reply r = call("ApprovalRequest", "<UniqID>7</UniqID>");
        QCOMPARE(r.column("ID"), (QStringList{"A-1001", "A-1002"}));
        // Booleans are written as the texts "true" and "false".
        QCOMPARE(r.column("SubMode"), (QStringList{"true", "false"}));
        // User 8 has no approvals: the reply still parses but carries no items.
        QVERIFY(call("ApprovalRequest", "<UniqID>8</UniqID>").items.isEmpty());
    }

    // Operations that answer lists need a logged-in user; anything else is a fault.
    void listsNeedLogin_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("uniqId");
        QTest::addColumn<QString>("reason");
        // Five operations times two rows makes ten rows; every operation must refuse both a user
        // not logged in (12) and an unknown one (99).
        for (const char *op : {"MailList", "Schedule", "MsgBoard", "ApprovalRequest", "AppointmentGet"}) {
            QTest::newRow(qPrintable(QString(op) + " not logged in")) << op << "12"
                                                                      << "はログインしていません";
            QTest::newRow(qPrintable(QString(op) + " unknown")) << op << "99"
                                                                << "のユーザーは存在しません";
        }
    }
    void listsNeedLogin()
    {
        QFETCH(QString, op);
        QFETCH(QString, uniqId);
        QFETCH(QString, reason);
        const Reply r = call(op, "<UniqID>" + uniqId + "</UniqID>");
        QCOMPARE(r.http.status, 500);
        QCOMPARE(r.faultCode, QString("soap:Server"));
        // The fault text joins a fixed prefix, the UniqID as sent and the reason, separated by
        // single spaces.
        QCOMPARE(r.faultString, "Server was unable to process request. ---> UniqID " + uniqId + " " + reason);
    }

    void schedule_data()
    {
        QTest::addColumn<int>("beforeMinute");
        QTest::addColumn<QStringList>("subjects");
        QTest::newRow("none ahead") << 0 << QStringList{};
        QTest::newRow("15 minutes") << 15 << QStringList{"+5m", "+15m"};
        QTest::newRow("one hour") << 60 << QStringList{"+5m", "+15m", "+16m"};
        QTest::newRow("two days") << 2880 << QStringList{"+5m", "+15m", "+16m", "+1d"};
    }
    void schedule()
    {
        QFETCH(int, beforeMinute);
        QFETCH(QStringList, subjects);
        // Fixes the portal's now, in days, so the "now+..." start times in the seed resolve to
        // fixed instants.
        QVERIFY(portal_.pinClock(45300.5));
        QJsonArray entries;
        // Entries are seeded out of order and include one in the past; the expected subjects are
        // sorted by start, so the portal must sort and drop past entries.
        for (const char *at : {"-10m", "+16m", "+5m", "+1d", "+15m"})
            entries.append(QJsonObject{{"start", QString("now") + at}, {"subject", QString(at)}});
        // Seeding with only an id changes the existing user 7, which needs no name, and gives it
        // these schedules.
        QVERIFY(portal_.seed({{"users", QJsonArray{QJsonObject{{"id", 7}, {"schedules", entries}}}}}));
        const Reply r =
            call("Schedule",
                 QStringLiteral("<UniqID>7</UniqID><BeforeMinute>%1</BeforeMinute>").arg(beforeMinute));
        QCOMPARE(r.http.status, 200);
        // The window includes its end: with 15 minutes "+15m" is listed but "+16m" is not, and 0
        // lists nothing.
        QCOMPARE(r.column("Subject"), subjects);
    }

    void appointmentGet_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QStringList>("ids");
        // Rows show that a period overlapping an appointment returns it, while one that only
        // touches a boundary, as in the last two rows, returns nothing.
        QTest::newRow("both") << 45292.0 << 45294.0 << QStringList{"201", "0"};
        QTest::newRow("inside one") << 45292.4 << 45292.45 << QStringList{"201"};
        QTest::newRow("running into the period") << 45293.4 << 45294.0 << QStringList{"0"};
        QTest::newRow("between, touching the end") << 45292.5 << 45293.0 << QStringList{};
        QTest::newRow("ending at the start") << 45291.0 << 45292.375 << QStringList{};
    }
    void appointmentGet()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QStringList, ids);
        // 17 significant digits make each double read back to the same value, e.g. 45292.4 goes
        // out as 45292.400000000001; fewer digits could move a boundary case to the other side.
        const Reply r = call("AppointmentGet", QStringLiteral("<UniqID>7</UniqID><StartTime>%1</StartTime>"
                                                              "<EndTime>%2</EndTime>")
                                                   .arg(from, 0, 'g', 17)
                                                   .arg(to, 0, 'g', 17));
        QCOMPARE(r.column("ID"), ids);
    }

    void appointmentReg_data()
    {
        QTest::addColumn<QString>("schedules");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QStringList>("subjects"); // all of taro's entries afterwards, by start
        // Template for one TSchedule: ID 0, start, end, status and subject; rows join several
        // copies.
        const QString entry =
            QStringLiteral("<TSchedule><ID>0</ID><StartTime>%1</StartTime><EndTime>%2</EndTime>"
                           "<Status>%3</Status><Subject>%4</Subject></TSchedule>");
        // Expected code 2 for two stored entries: the first has the start of an existing
        // appointment and replaces its subject, the second is added.
        QTest::newRow("new and overwritten") << entry.arg("45292.375", "45292.5", "1", "上書き") +
                                                    entry.arg("45295.5", "45295.75", "3", "新規")
                                             << qint64(2) << QStringList{"上書き", "新規 予定", "新規"};
        // Same start with another end is not an overwrite: the entry is added beside the existing
        // one.
        QTest::newRow("same start, other end") << entry.arg("45292.375", "45292.4", "1", "別") << qint64(1)
                                               << QStringList{"打ち合わせ (変更)", "別", "新規 予定"};
        // An empty Schedules element stores nothing and answers 0.
        QTest::newRow("nothing") << "" << qint64(0) << QStringList{"打ち合わせ (変更)", "新規 予定"};
        // One entry whose end precedes its start makes the call answer -4 and store neither entry,
        // not even the valid one.
        QTest::newRow("end before start refuses all")
            << entry.arg("45296", "45297", "1", "良") + entry.arg("45298", "45297", "1", "悪") << qint64(-4)
            << QStringList{"打ち合わせ (変更)", "新規 予定"};
    }
    void appointmentReg()
    {
        QFETCH(QString, schedules);
        QFETCH(qint64, code);
        QFETCH(QStringList, subjects);
        const Reply r = call("AppointmentReg", "<UniqID>7</UniqID><Schedules>" + schedules + "</Schedules>");
        QCOMPARE(r.resultText.toLongLong(), code);
        QStringList stored;
        // Read from the store through the admin side, in the order the portal keeps, which the
        // column note gives as by start.
        for (const QJsonValue &a : portal_.appointments("taro"))
            stored << a["subject"].toString();
        QCOMPARE(stored, subjects);
    }

    void userList_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");
        // A half-width kana query without wildcards matches from the start of the reading; the
        // middle-without-wildcard row finds nothing.
        QTest::newRow("prefix") << "ﾔﾏﾀﾞ" << QStringList{"7"};
        QTest::newRow("wildcards") << "*ﾊﾅ*" << QStringList{"12"};
        QTest::newRow("leading wildcard") << "*ﾀﾛｳ" << QStringList{"7"};
        // A full-width query finds the same user as its half-width form, so the portal compares
        // kana without regard to width.
        QTest::newRow("full-width kana") << "ヤマダ" << QStringList{"7"};
        // A lone * lists every user with a kana reading, in ID order, user 0 included.
        QTest::newRow("everyone with a kana") << "*" << QStringList{"0", "7", "8", "12"};
        QTest::newRow("middle without wildcard") << "ﾀﾛｳ" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        // % and .* are matched as plain characters, so they find nobody.
        QTest::newRow("SQL wildcards are text") << "%" << QStringList{};
        QTest::newRow("regex characters are text") << ".*" << QStringList{};
    }
    void userList()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);
        // The query is escaped before going into the XML, since envelope() inserts params
        // verbatim.
        const Reply r = call("UserList", "<QueryStr>" + query.toHtmlEscaped() + "</QueryStr>");
        QCOMPARE(r.http.status, 200);
        QCOMPARE(r.column("ID"), ids);
    }

    void userListReportsPresence()
    {
        // Makes taro absent with a comment and a return time before listing.
        QCOMPARE(
            call("NotLives", "<UniqID>7</UniqID><Comment>出張</Comment><ComeBack>明日</ComeBack>").resultText,
            QString("0"));
        const Reply r = call("UserList", "<QueryStr>*</QueryStr>");
        // The list is in ID order, which ties the Destination and ComeBack columns to users 7 and
        // 12 only because column() skips users without those members.
        QCOMPARE(r.column("ID"), (QStringList{"0", "7", "8", "12"}));
        // Never present and never absent with a comment: no destination at all.
        QCOMPARE(r.column("Destination"), (QStringList{"出張", "外出"}));
        // hanako keeps her seeded absence, listed after taro's new one.
        QCOMPARE(r.column("ComeBack"), (QStringList{"明日", "15:00"}));
        QCOMPARE(call("SetLives", "<UniqID>7</UniqID>").resultText, QString("0"));
        const Reply back = call("UserList", "<QueryStr>ﾔﾏﾀﾞ</QueryStr>");
        // Once present again, taro's destination is the fixed presence text instead of his old
        // comment.
        QCOMPARE(back.column("Destination"), QStringList{"在席"});
        // ComeBack is still sent, as an empty element, rather than left out; column() alone could
        // not tell these apart, so the body is searched.
        QVERIFY(back.http.body.contains("<ComeBack />"));
    }

    // Doubles come out in the shortest form that reads back the same, as .NET writes them.
    void doubleForm_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("half") << 39000.5 << "39000.5";
        QTest::newRow("17 digits") << 45291.416666666664 << "45291.416666666664";
        QTest::newRow("whole") << 45290.0 << "45290";
        // 1E+20 and 1E+15 are written in exponent form with a capital E and signed exponent, while
        // 15 digits (next row) stay fixed.
        QTest::newRow("1E+20") << 1e20 << "1E+20";
        QTest::newRow("1E+15") << 1e15 << "1E+15";
        QTest::newRow("fifteen digits") << 123456789012345.0 << "123456789012345";
        QTest::newRow("small fixed") << 0.0001 << "0.0001";
        // 0.0001 stays fixed while 0.00001 switches to exponent form, with at least two exponent
        // digits.
        QTest::newRow("small scientific") << 0.00001 << "1E-05";
        QTest::newRow("negative") << -1.5 << "-1.5";
        QTest::newRow("zero") << 0.0 << "0";
    }
    void doubleForm()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        // The mail record carries only an id and recvTime; the value goes into the store as a JSON
        // number.
        QJsonArray mail{QJsonObject{{"id", "d"}, {"recvTime", value}}};
        QVERIFY(portal_.seed({{"users", QJsonArray{QJsonObject{{"id", 8}, {"mail", mail}}}}}));
        const Reply r = call("MailList", "<UniqID>8</UniqID><Pop3Chk>false</Pop3Chk>");
        // RecvTime is compared as text, so the exact digits the portal writes are checked, not
        // just the value.
        QCOMPARE(r.column("RecvTime"), QStringList{text});
    }

    // Requests a real ASP.NET stack refuses are refused the same way.
    void refusedRequests_data()
    {
        // Columns: the exact header lines to send, the raw body, the expected status and the
        // expected fault code and text; positions in the text are written as (L, C).
        QTest::addColumn<QList<QByteArray>>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("faultCode");
        QTest::addColumn<QString>("faultString");
        // Uses the captured Login request as the body for most rows, varying headers or namespace
        // around it.
        const QByteArray login = fixture("Login.request.xml");
        const QByteArray ct = "Content-Type: text/xml; charset=utf-8";
        const QByteArray action = "SOAPAction: \"http://tempuri.org/popup/VEZAZUR/Login\"";
        QTest::newRow("no SOAPAction") << QList<QByteArray>{ct} << login << 500 << "soap:Client"
                                       << "Server did not recognize the value of HTTP Header SOAPAction: .";
        QTest::newRow("unknown SOAPAction")
            << QList<QByteArray>{ct, "SOAPAction: \"http://tempuri.org/popup/VEZAZUR/Logout\""} << login
            << 500 << "soap:Client"
            << "Server did not recognize the value of HTTP Header SOAPAction: "
               "\"http://tempuri.org/popup/VEZAZUR/Logout\".";
        // An unquoted SOAPAction is still accepted: status 200 with no fault.
        QTest::newRow("unquoted SOAPAction")
            << QList<QByteArray>{ct, "SOAPAction: http://tempuri.org/popup/VEZAZUR/Login"} << login << 200
            << ""
            << "";
        // Changing the namespace makes the body element unexpected, which is a client fault read
        // while parsing.
        QTest::newRow("wrong namespace")
            << QList<QByteArray>{ct, action}
            << QByteArray(login).replace("tempuri.org/popup/VEZAZUR", "example.org/x") << 500 << "soap:Client"
            << "Server was unable to read request. ---> There is an error in XML document (L, C). ---> "
               "<Login xmlns='http://example.org/x'> was not expected.";
        // A SOAPAction that does not match the body element also fails while reading, naming the
        // element that was found.
        QTest::newRow("body of another operation")
            << QList<QByteArray>{ct, "SOAPAction: \"http://tempuri.org/popup/VEZAZUR/SetLives\""} << login
            << 500 << "soap:Client"
            << "Server was unable to read request. ---> There is an error in XML document (L, C). ---> "
               "<Login xmlns='http://tempuri.org/popup/VEZAZUR'> was not expected.";
        // A non-numeric UniqID fails as a format error at read time, not as an unknown user.
        QTest::newRow("not a number")
            << QList<QByteArray>{ct, "SOAPAction: \"http://tempuri.org/popup/VEZAZUR/SetLives\""}
            << envelope("SetLives", "<UniqID>seven</UniqID>") << 500 << "soap:Client"
            << "Server was unable to read request. ---> There is an error in XML document (L, C). ---> "
               "Input string was not in a correct format.";
        // XML that does not parse is refused with 400 and no SOAP fault.
        QTest::newRow("malformed") << QList<QByteArray>{ct, action} << QByteArray("<soap:Envelope><oops>")
                                   << 400 << ""
                                   << "";
        QTest::newRow("DTD") << QList<QByteArray>{ct, action}
                             << QByteArray("<!DOCTYPE x [<!ENTITY a \"aaaa\">]>") + login.mid(39) << 400 << ""
                             << "";
        // A non-XML content type is refused with 415 before the body is read.
        QTest::newRow("not XML content")
            << QList<QByteArray>{"Content-Type: application/json", action} << login << 415 << ""
            << "";
    }
    void refusedRequests()
    {
        QFETCH(QList<QByteArray>, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, faultCode);
        QFETCH(QString, faultString);
        // Built by hand, not through soapRequest, so exactly the listed headers are sent.
        HttpRequest req;
        req.method = "POST";
        req.url = portal_.serviceUrl();
        req.headers = headers;
        req.body = body;
        const Reply r = parse(httpRequest(req));
        QCOMPARE(r.http.status, status);
        QCOMPARE(r.faultCode, faultCode);
        // Where in the document ASP.NET points is its own; only the form matters here.
        QCOMPARE(QString(r.faultString).replace(QRegularExpression("\\(\\d+, \\d+\\)"), "(L, C)"),
                 faultString);
        // Plain HTTP refusals must come with an empty body.
        if (status == 400 || status == 415) QVERIFY(r.http.body.isEmpty());
    }

    void misbehaviour_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("wellFormed"); // 1 yes, 0 no, -1 not XML at all
        QTest::addColumn<QString>("contains");
        QTest::addColumn<QString>("lacks");
        // Only these three operations are called; the params map below has a request for each.
        const QString login = "Login", setLives = "SetLives", mail = "MailList";
        QTest::newRow("fault")
            << "fault" << QJsonObject{{"message", "保守中"}} << setLives << 500 << 1
            << "<faultstring>Server was unable to process request. ---&gt; 保守中</faultstring>"
            << "SetLivesResponse";
        // Plain HTTP errors answer HTML instead of SOAP, so the body must not contain "soap:".
        QTest::newRow("http500") << "http500" << QJsonObject{} << setLives << 500 << -1
                                 << "Internal Server Error"
                                 << "soap:";
        QTest::newRow("http401") << "http401" << QJsonObject{} << setLives << 401 << -1 << "401"
                                 << "soap:";
        // The malformed reply still contains the result element, but the document as a whole does
        // not parse.
        QTest::newRow("malformed") << "malformed" << QJsonObject{} << setLives << 200 << 0
                                   << "<SetLivesResult>0</SetLivesResult>"
                                   << "";
        QTest::newRow("truncated") << "truncated" << QJsonObject{} << login << 200 << 0 << "<soap:Envelope"
                                   << "</soap:Envelope>";
        QTest::newRow("extra element") << "extra-element" << QJsonObject{} << login << 200 << 1
                                       << "<Info>営業部 第一課</Info><Extra>x</Extra></LoginResult>"
                                       << "";
        QTest::newRow("extra element in items")
            << "extra-element" << QJsonObject{} << mail << 200 << 1
            << "<Subject>会議のお知らせ</Subject><Extra>x</Extra></TMailHeader>"
            << "";
        // Without a member name the second record member is dropped: Email after Name for Login,
        // RecvTime after ID for mail items.
        QTest::newRow("missing Email")
            << "missing-member" << QJsonObject{} << login << 200 << 1 << "<Name>山田 太郎</Name><Contact>"
            << "<Email>";
        QTest::newRow("missing 2nd member of items")
            << "missing-member" << QJsonObject{} << mail << 200 << 1 << "<ID>m-0001</ID><From>"
            << "<RecvTime>";
        QTest::newRow("missing named member") << "missing-member" << QJsonObject{{"member", "Info"}} << login
                                              << 200 << 1 << "<Contact>内線 1234</Contact></LoginResult>"
                                              << "";
        // The result is a value too large for a 32-bit integer.
        QTest::newRow("out of range") << "out-of-range" << QJsonObject{} << setLives << 200 << 1
                                      << "<SetLivesResult>4294967296</SetLivesResult>"
                                      << "";
        // The response element is sent with no result inside it.
        QTest::newRow("nil result") << "nil" << QJsonObject{} << mail << 200 << 1 << "<MailListResponse xmlns"
                                    << "MailListResult";
    }
    void misbehaviour()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(int, wellFormed);
        QFETCH(QString, contains);
        QFETCH(QString, lacks);
        // Parameters that succeed for taro (UniqID 7), so the follow-up call below is expected to
        // come back as a normal 200.
        const QMap<QString, QString> params = {
            {"Login", "<UserName>taro</UserName><Password>" + md5("secret") + "</Password>"},
            {"SetLives", "<UniqID>7</UniqID>"},
            {"MailList", "<UniqID>7</UniqID><Pop3Chk>false</Pop3Chk>"}};
        // Arms the misbehaviour for exactly one call.
        QVERIFY(portal_.misbehave(kind, 1, extra));
        const Reply r = call(op, params[op]);
        const QString body = QString::fromUtf8(r.http.body);
        QCOMPARE(r.http.status, status);
        // wellFormed -1 means the reply is not XML at all, so the HTML content type is checked
        // instead.
        if (wellFormed >= 0)
            QCOMPARE(r.wellFormed, bool(wellFormed));
        else
            QVERIFY(r.http.header("Content-Type").startsWith("text/html"));
        QVERIFY2(body.contains(contains), qPrintable(body));
        if (!lacks.isEmpty()) QVERIFY2(!body.contains(lacks), qPrintable(body));
        // A 401 must offer Basic authentication, as a real server would.
        if (kind == "http401") QVERIFY(r.http.header("WWW-Authenticate").startsWith("Basic"));
        // The call log records which misbehaviour the last call got.
        QCOMPARE(portal_.calls().last()["misbehaviour"].toString(), kind);
        // Only the next call misbehaves.
        const Reply after = call(op, params[op]);
        // The armed count is used up, so this call is ordinary again.
        QCOMPARE(after.http.status, 200);
        QVERIFY(after.wellFormed && after.hasResult);
    }

    void misbehaviourCountsCalls()
    {
        // A count of 2 spoils the next two calls.
        QVERIFY(portal_.misbehave("http500", 2));
        QList<int> statuses;
        for (int i = 0; i < 3; ++i)
            statuses << call("SetLives", "<UniqID>7</UniqID>").http.status;
        // The third call is normal once the count runs out.
        QCOMPARE(statuses, (QList<int>{500, 500, 200}));
        // Arming "fault" for five calls and then "none" leaves the next call normal, so a new
        // misbehave replaces what is still pending.
        QVERIFY(portal_.misbehave("fault", 5));
        QVERIFY(portal_.misbehave("none"));
        QCOMPARE(call("SetLives", "<UniqID>7</UniqID>").http.status, 200);
    }

    void disconnectCutsTheReplyShort()
    {
        // With no count given, the disconnect applies to the next call.
        QVERIFY(portal_.misbehave("disconnect"));
        const Reply r = call("Login", "<UserName>taro</UserName><Password>" + md5("secret") + "</Password>");
        // The connection closes mid-reply, so the client reports a transport error instead of a
        // status.
        QVERIFY2(!r.http.error.isEmpty(), "the transfer should fail");
        QVERIFY(!r.wellFormed);
    }

    // A hanging call holds its own connection only: admin and other calls go on.
    void hangBlocksOnlyItsCall()
    {
        // The hang is held for 3000 ms, longer than the 1000 ms client timeout used below.
        QVERIFY(portal_.misbehave("hang", 1, {{"ms", 3000}}));
        QElapsedTimer clock;
        clock.start();
        // Client timeout of 1000 ms, so this call gives up long before the portal would answer.
        const Reply hung = call("SetLives", "<UniqID>7</UniqID>", 1000);
        QVERIFY2(!hung.http.error.isEmpty(), "the client should time out");
        // Well under the 3000 ms hang: the client gave up on time.
        QVERIFY(clock.elapsed() < 2500);
        QCOMPARE(call("SetLives", "<UniqID>7</UniqID>").resultText, QString("0"));
        // Both calls are logged, and the admin request answering this arrives while the first call
        // still hangs.
        QCOMPARE(portal_.calls().size(), 2);
        // Still under 3000 ms, so neither the second call nor the admin request waited for the
        // hung one.
        QVERIFY(clock.elapsed() < 2500);
    }

    void callLog()
    {
        // Empties the log so the single call below is its only entry.
        QVERIFY(portal_.clearCalls());
        // The result 1 is the number of entries stored by this registration.
        QCOMPARE(call("AppointmentReg",
                      "<UniqID>7</UniqID><Schedules><TSchedule><ID>0</ID><StartTime>45296.5"
                      "</StartTime><EndTime>45296.75</EndTime><Status>10</Status><Subject>全日"
                      "</Subject><Comment /></TSchedule></Schedules>")
                     .resultText,
                 QString("1"));
        const QJsonArray calls = portal_.calls();
        QCOMPARE(calls.size(), 1);
        const QJsonObject c = calls.first().toObject();
        QCOMPARE(c["operation"].toString(), QString("AppointmentReg"));
        // The logged SOAPAction keeps its quotes and the content type keeps the quoted charset, as
        // soapRequest sends them.
        QCOMPARE(c["soapAction"].toString(), QString("\"http://tempuri.org/popup/VEZAZUR/AppointmentReg\""));
        QCOMPARE(c["contentType"].toString(), QString("text/xml; charset=\"utf-8\""));
        QCOMPARE(c["userAgent"].toString(), QString("ZelvoPopup"));
        // soapRequest sends neither Expect nor Transfer-Encoding; absent headers are logged as
        // null.
        QVERIFY(c["expect"].isNull());
        QVERIFY(c["transferEncoding"].isNull());
        // Content-Length must match the UTF-8 size of the logged body, so the body is logged
        // whole.
        QCOMPARE(c["contentLength"].toString().toInt(), c["body"].toString().toUtf8().size());
        QCOMPARE(c["authorization"]["present"].toBool(), false);
        QCOMPARE(c["status"].toInt(), 200);
        // Parameters are logged decoded into typed JSON: UniqID as an integer.
        QCOMPARE(c["params"]["UniqID"].toInteger(), 7);
        // Array parameters become a JSON array; each TSchedule turns into an object.
        const QJsonObject entry = c["params"]["Schedules"][0].toObject();
        // Times become doubles, Status an integer, and the empty Comment element an empty string.
        QCOMPARE(entry, (QJsonObject{{"ID", 0},
                                     {"StartTime", 45296.5},
                                     {"EndTime", 45296.75},
                                     {"Status", 10},
                                     {"Subject", "全日"},
                                     {"Comment", ""}}));
        QVERIFY(portal_.clearCalls());
        QVERIFY(portal_.calls().isEmpty());
    }

    void serviceDescription()
    {
        // The service description is served at the .asmx path with the ?wsdl query.
        const HttpReply r = get("/ws/VEZAZUR.asmx?wsdl");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), QByteArray("text/xml; charset=utf-8"));
        QVERIFY(r.body.contains("<wsdl:service name=\"VOZIV\">"));
        QVERIFY(r.body.contains("<wsdl:port name=\"RERARUzod\" binding=\"tns:RERARUzod\">"));
        // The address in the description must be the running instance's own service URL, port
        // included.
        QVERIFY(r.body.contains("<soap:address location=\"" + portal_.serviceUrl().toUtf8() + "\" />"));
    }

    void seedRefusesMistakes_data()
    {
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QString>("error");
        // Misspelled fields are refused by name instead of ignored.
        QTest::newRow("unknown field") << QByteArray(R"({"users": [{"name": "a", "pasword": "x"}]})")
                                       << "unknown field \"pasword\" in user";
        // A user whose id is not already in the store needs a login name.
        QTest::newRow("new user without name")
            << QByteArray(R"({"users": [{"id": 40}]})") << "a new user needs a \"name\" (the login name)";
        // Date-time fields reject text that is neither a number nor a recognised form.
        QTest::newRow("bad time") << QByteArray(R"({"users": [{"id": 7, "mail": [{"recvTime": "soon"}]}]})")
                                  << "not a date-time: \"soon\"";
    }
    void seedRefusesMistakes()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QString, error);
        // Posts to the admin route directly, not through seed(), to see the status and the error
        // body.
        const HttpReply r = portal_.admin("POST", "/seed", QJsonDocument::fromJson(seed).object());
        QCOMPARE(r.status, 400);
        QCOMPARE(QJsonDocument::fromJson(r.body)["error"].toString(), error);
        // taro keeps both seeded appointments, so a refused seed changes nothing at all.
        QCOMPARE(portal_.appointments("taro").size(), 2); // nothing half-applied
    }

    // The portal's pages as the agent's browser window uses them.
    void loginPage_data()
    {
        // Only the password changes between rows; the user is always taro.
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("right password") << "secret" << true;
        QTest::newRow("wrong password") << "geheim" << false;
    }
    void loginPage()
    {
        QFETCH(QString, password);
        QFETCH(bool, loggedIn);
        // Without a session the home page redirects to the login form.
        const HttpReply home = get("/index.aspx");
        QCOMPARE(home.status, 302);
        // The redirect targets are compared as exact header texts.
        QCOMPARE(home.header("Location"), QByteArray("/zelvo/com/frm/com_disp_login.aspx"));

        const HttpReply form = get("/com/frm/com_disp_login.aspx");
        QCOMPARE(form.status, 200);
        QVERIFY(form.body.contains("<title>Zelvo ログイン</title>"));
        QVERIFY(form.body.contains("name=\"txt_userid\""));
        QVERIFY(form.body.contains("type=\"password\" name=\"txt_pass\""));
        QVERIFY(form.body.contains("<input type=\"image\" name=\"ibtn_login\""));

        HttpRequest post;
        post.method = "POST";
        post.url = portal_.baseUrl() + "/com/frm/com_disp_login.aspx";
        post.headers << "Content-Type: application/x-www-form-urlencoded";
        // The image button's click coordinates go with the form, as a browser posts them.
        post.body = "txt_userid=taro&txt_pass=" + QUrl::toPercentEncoding(password) +
                    "&ibtn_login.x=12&ibtn_login.y=7";
        const HttpReply posted = httpRequest(post);
        // Keeps only the name=value part of the cookie before the first ';'; with no Set-Cookie
        // header this is empty.
        const QByteArray cookie = posted.header("Set-Cookie").split(';').first();
        if (!loggedIn) {
            QCOMPARE(posted.status, 200);
            // A failed login sets no session cookie and shows the form again with a refusal text.
            QVERIFY(cookie.isEmpty());
            QVERIFY(posted.body.contains("パスワードが違います"));
            return;
        }
        QCOMPARE(posted.status, 302);
        QCOMPARE(posted.header("Location"), QByteArray("/zelvo/index.aspx"));
        // A successful login answers with a redirect and a session cookie.
        QVERIFY(cookie.startsWith("ZelvoSession="));

        // The cookie alone must be enough to reach the home page.
        const HttpReply page = get("/index.aspx", cookie);
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<title>Zelvo ホーム</title>"));
        QVERIFY(page.body.contains("ようこそ、山田 太郎 さん"));
        // The home page opens pages in a new window.
        QVERIFY(page.body.contains("target=\"_blank\""));
        QVERIFY(page.body.contains("window.open("));
        QCOMPARE(get("/com/frm/com_disp_notice.aspx", cookie).status, 200);
        // Logout redirects.
        QCOMPARE(get("/com/frm/com_disp_logout.aspx", cookie).status, 302);
        // After logout the same cookie no longer opens the home page, so the session has ended.
        QCOMPARE(get("/index.aspx", cookie).status, 302);
    }

    void basicAuthentication_data()
    {
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<int>("status");
        QTest::newRow("none") << "" << 401;
        QTest::newRow("wrong password") << "web:nope" << 401;
        // The password holds a colon; it only succeeds if the credentials are split at the first
        // colon.
        QTest::newRow("right") << "web:pa:ss" << 200;
    }
    void basicAuthentication()
    {
        QFETCH(QString, credentials);
        QFETCH(int, status);
        PortalSim::Options options;
        // A separate instance with Basic authentication on, seeded from its own file with taro.
        options.basicAuth = "web:pa:ss";
        options.seedFile = QFINDTESTDATA("data/seed-taro.json");
        PortalSim guarded(options);
        QVERIFY2(guarded.start(), qPrintable(guarded.errorString()));
        HttpRequest req =
            soapRequest(guarded.serviceUrl(), "SetLives", envelope("SetLives", "<UniqID>7</UniqID>"));
        // An empty credentials string sends no Authorization header, as the log check below
        // expects.
        req.basicAuth = credentials;
        const HttpReply soap = httpRequest(req);
        QCOMPARE(soap.status, status);
        HttpRequest page;
        page.url = guarded.baseUrl() + "/com/frm/com_disp_login.aspx";
        page.basicAuth = credentials;
        QCOMPARE(httpRequest(page).status, status);
        if (status == 401) {
            // The refused call asks for Basic credentials for a fixed realm.
            QCOMPARE(soap.header("WWW-Authenticate"), QByteArray("Basic realm=\"Zelvo\""));
            // The refused call is logged, with the credentials it carried.
            const QJsonArray calls = guarded.calls();
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls[0]["status"].toInt(), 401);
            QCOMPARE(calls[0]["operation"].toString(), QString("SetLives"));
            // The call is logged even though it was refused, and records whether credentials came
            // with it.
            QCOMPARE(calls[0]["authorization"]["present"].toBool(), !credentials.isEmpty());
            if (!credentials.isEmpty())
                QCOMPARE(calls[0]["authorization"]["user"].toString() + ':' +
                             calls[0]["authorization"]["password"].toString(),
                         credentials);
        } else {
            // With the right credentials the call runs normally, and the log splits user and
            // password at the first colon.
            QCOMPARE(parse(soap).resultText, QString("0"));
            const QJsonObject auth = guarded.calls().first()["authorization"].toObject();
            QCOMPARE(auth,
                     (QJsonObject{
                         {"present", true}, {"scheme", "Basic"}, {"user", "web"}, {"password", "pa:ss"}}));
        }
    }

    void https_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("certificate trusted") << true;
        QTest::newRow("certificate unknown") << false;
    }
    void https()
    {
        QFETCH(bool, trusted);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString cert, key;
        // Makes a self-signed certificate and key in the temporary directory; the directory
        // removes them when the test ends.
        QVERIFY(MakeSelfSignedCertificate(dir.path(), &cert, &key));

        PortalSim::Options options;
        options.certFile = cert;
        options.keyFile = key;
        options.seedFile = QFINDTESTDATA("data/seed-taro.json");
        PortalSim secure(options);
        QVERIFY2(secure.start(), qPrintable(secure.errorString()));
        // With a certificate given, the instance serves HTTPS on the loopback address.
        QVERIFY(secure.baseUrl().startsWith("https://127.0.0.1:"));

        HttpRequest req = soapRequest(
            secure.serviceUrl(), "Login",
            envelope("Login", "<UserName>taro</UserName><Password>" + md5("secret") + "</Password>"));
        // Trust comes only from naming the same certificate as the CA file.
        if (trusted) req.caFile = cert;
        const Reply r = parse(httpRequest(req));
        if (trusted) {
            QCOMPARE(r.http.status, 200);
            QCOMPARE(r.member("Name"), QString("山田 太郎"));
        } else {
            // An untrusted certificate fails the handshake: status 0 and an error mentioning the
            // certificate.
            QCOMPARE(r.http.status, 0);
            QVERIFY2(r.http.error.contains("certificate", Qt::CaseInsensitive), qPrintable(r.http.error));
        }
    }

    void delayOption()
    {
        PortalSim::Options options;
        // Each reply is held back by at least 300 ms.
        options.delayMs = 300;
        options.seedFile = QFINDTESTDATA("data/seed-taro.json");
        PortalSim slow(options);
        QVERIFY2(slow.start(), qPrintable(slow.errorString()));
        QElapsedTimer clock;
        clock.start();
        const HttpReply r =
            httpRequest(soapRequest(slow.serviceUrl(), "SetLives", envelope("SetLives", "<UniqID>7</UniqID>")));
        QCOMPARE(r.status, 200);
        // Only a lower bound is checked, so a slow machine cannot fail the test.
        QVERIFY(clock.elapsed() >= 300);
    }

    void demoDataSet()
    {
        PortalSim::Options options;
        // The demo data set replaces the seed; its user is "demo" with password "demo".
        options.demo = true;
        PortalSim demo(options);
        QVERIFY2(demo.start(), qPrintable(demo.errorString()));
        HttpRequest login = soapRequest(
            demo.serviceUrl(), "Login",
            envelope("Login", "<UserName>demo</UserName><Password>" + md5("demo") + "</Password>"));
        const Reply r = parse(httpRequest(login));
        // The demo user has UniqID 1.
        QCOMPARE(r.member("UniqID"), QString("1"));
        const QString uid = "<UniqID>1</UniqID>";
        // Each list operation must return at least one item for the demo user.
        for (const auto &[op, params] :
             QList<QPair<QString, QString>>{{"MailList", uid + "<Pop3Chk>true</Pop3Chk>"},
                                            {"Schedule", uid + "<BeforeMinute>30</BeforeMinute>"},
                                            {"MsgBoard", uid},
                                            {"ApprovalRequest", uid},
                                            {"UserList", "<QueryStr>*</QueryStr>"}}) {
            const Reply list = parse(httpRequest(soapRequest(demo.serviceUrl(), op, envelope(op, params))));
            // The operation name is the failure message, so the empty list is named.
            QVERIFY2(!list.items.isEmpty(), qPrintable(op));
        }
    }

    // The demo's new mail follows the portal's clock: a mail when a slot of the pace has
    // passed, one only after a long pause, none beyond the limit, none without the option.
    // The demo user starts with three mails (one in the mailbox, asked for here).
    void newMailPace_data()
    {
        // Command-line options passed to the portal; none leaves new mail off.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QList<double>>("minutes"); // clock pins, from the start of the test
        QTest::addColumn<QList<int>>("counts");     // mails listed at each pin
        // Without the option no mail is ever added, even after a day.
        QTest::newRow("off by default")
            << QStringList{} << QList<double>{0, 4, 60, 1440} << QList<int>{3, 3, 3, 3};
        // One mail per 180 s: a mail appears at 4 min (one slot of 3 min passed) and another at 7
        // min (two slots).
        QTest::newRow("every three minutes") << QStringList{"--new-mail-every", "180"}
                                             << QList<double>{0, 2, 4, 5, 7} << QList<int>{3, 3, 4, 4, 5};
        // After 60 min only one mail is added, not twenty, and the pace counts again from there:
        // the next one at 63.5 min.
        QTest::newRow("one after a long pause, then the pace again")
            << QStringList{"--new-mail-every", "180"} << QList<double>{60, 61, 63.5} << QList<int>{4, 4, 5};
        // One per 60 s with a limit of 2: mails at 1.5 and 2.5 min, then none even after a day.
        QTest::newRow("stops at the limit") << QStringList{"--new-mail-every", "60", "--new-mail-limit", "2"}
                                            << QList<double>{1.5, 2.5, 3.5, 1440} << QList<int>{4, 5, 5, 5};
    }
    // Pins the clock at each listed minute and counts the demo user's mail, mailbox included,
    // after every pin.
    void newMailPace()
    {
        QFETCH(QStringList, args);
        QFETCH(QList<double>, minutes);
        QFETCH(QList<int>, counts);
        PortalSim::Options options;
        options.demo = true;
        options.extraArgs = args;
        PortalSim demo(options);
        QVERIFY2(demo.start(), qPrintable(demo.errorString()));
        // Minutes are added as fractions of a day: one minute is 1/1440.
        const double start = demo.now();
        QCOMPARE(demoLogin(demo), QString("1"));
        for (qsizetype i = 0; i < minutes.size(); ++i) {
            // Pins are absolute, taken from the start of the test, so each row's list of minutes
            // must rise.
            QVERIFY(demo.pinClock(start + minutes[i] / 1440));
            const Reply list = demoMail(demo, true);
            QCOMPARE(list.http.status, 200);
            // The message gives the count and the minute where they differ.
            QVERIFY2(
                list.items.size() == counts[i],
                qPrintable(QStringLiteral("%1 mails at +%2 min").arg(list.items.size()).arg(minutes[i])));
        }
    }

    // A new mail is an ordinary portal mail: received at the portal's now, with an ID of
    // its own, a sender and a subject that change from one to the next.
    void newMailRecords()
    {
        PortalSim::Options options;
        options.demo = true;
        // One new mail per 180 s, so one appears by minute 4 and one more by minute 7.
        options.extraArgs = QStringList{"--new-mail-every", "180"};
        PortalSim demo(options);
        QVERIFY2(demo.start(), qPrintable(demo.errorString()));
        const double start = demo.now();
        QCOMPARE(demoLogin(demo), QString("1"));
        // The demo user starts with three mails, whose IDs each new mail must differ from.
        QStringList ids = demoMail(demo, true).column("ID");
        QCOMPARE(ids.size(), 3);
        QStringList subjects;
        for (const double minute : {4.0, 7.0}) {
            const double at = start + minute / 1440;
            QVERIFY(demo.pinClock(at));
            const Reply list = demoMail(demo, false); // not mailbox mail: listed without Pop3Chk
            QVERIFY(!list.items.isEmpty());
            // Wraps the last item in a Reply so member() and its "<absent>" sentinel can be used
            // on it.
            Reply last;
            last.record = list.items.last();
            QVERIFY2(!ids.contains(last.member("ID")), qPrintable(last.member("ID")));
            QVERIFY(!last.member("ID").isEmpty());
            ids << last.member("ID");
            // RecvTime must match the pinned time to within 1e-8 of a day, under a millisecond.
            QVERIFY(qAbs(last.member("RecvTime").toDouble() - at) < 1e-8);
            // From and Subject must be present and not empty.
            QVERIFY(!last.member("From").isEmpty() && last.member("From") != QLatin1String("<absent>"));
            QVERIFY(!last.member("Subject").isEmpty() && last.member("Subject") != QLatin1String("<absent>"));
            QVERIFY(!subjects.contains(last.member("Subject")));
            subjects << last.member("Subject");
        }
    }

    // A demo left running stops growing after 500 new mails unless told otherwise.
    void newMailDefaultLimit()
    {
        PortalSim::Options options;
        options.demo = true;
        // One mail per minute with no limit given, so the default limit applies.
        options.extraArgs = QStringList{"--new-mail-every", "60"};
        PortalSim demo(options);
        QVERIFY2(demo.start(), qPrintable(demo.errorString()));
        const double start = demo.now();
        QCOMPARE(demoLogin(demo), QString("1"));
        const QByteArray setLives = envelope("SetLives", "<UniqID>1</UniqID>");
        // 501 pins half a minute past each whole minute, so a slot has always passed; a SetLives
        // call at each pin is enough for the portal to catch up.
        for (int minute = 1; minute <= 501; ++minute) {
            QVERIFY(demo.pinClock(start + (minute + 0.5) / 1440));
            QCOMPARE(httpRequest(soapRequest(demo.serviceUrl(), "SetLives", setLives)).status, 200);
        }
        // Three starting mails plus 500 new ones: the 501st slot adds nothing.
        QCOMPARE(demoMail(demo, true).items.size(), 3 + 500);
    }

    // Emptying the store starts the pace and the limit again from the real clock.
    void newMailAfterReset()
    {
        PortalSim::Options options;
        options.demo = true;
        // One mail per minute with a limit of one, so the limit is reached after a single mail.
        options.extraArgs = QStringList{"--new-mail-every", "60", "--new-mail-limit", "1"};
        PortalSim demo(options);
        QVERIFY2(demo.start(), qPrintable(demo.errorString()));
        QCOMPARE(demoLogin(demo), QString("1"));
        // The clock can also be pinned with a text relative to the portal's now.
        QVERIFY(demo.pinClock("now+2m"));
        QCOMPARE(demoMail(demo, true).items.size(), 4);
        QVERIFY(demo.reset());
        // After reset only the demo user returns, marked logged in so no Login call is needed, and
        // with no mail of its own.
        QVERIFY(demo.seed(QJsonObject{
            {"users", QJsonArray{QJsonObject{{"id", 1}, {"name", "demo"}, {"loggedIn", true}}}}}));
        // Reset restarted the pace from the real clock, so minutes now count from this new
        // reading.
        const double start = demo.now();
        QVERIFY(demo.pinClock(start + 0.5 / 1440));
        // Half a minute in, no slot has passed yet.
        QCOMPARE(demoMail(demo, true).items.size(), 0);
        QVERIFY(demo.pinClock(start + 2.0 / 1440));
        QCOMPARE(demoMail(demo, true).items.size(), 1);
        QVERIFY(demo.pinClock(start + 4.0 / 1440));
        // The limit of one was counted again from the reset, so no second mail appears.
        QCOMPARE(demoMail(demo, true).items.size(), 1);
    }
};

// Runs the test object without a GUI application; the moc include follows because TestPortal is
// declared in this file.
QTEST_GUILESS_MAIN(TestPortal)
#include "tst_portal.moc"
