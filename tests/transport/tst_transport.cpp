// The SOAP client's HTTP transport against the reference portal over loopback.
#include "protocol/HTTPRIO.h"
#include "protocol/SoapXml.h"
#include "protocol/VEZAZUR.h"

#include "PortalSim.h"
#include "SoapKit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTest>
#include <QUrl>
#include <QXmlStreamReader>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

} // namespace

// Transport tests for THTTPRIO. Data-driven slots run once per row. A shared PortalSim is started
// once in initTestCase and restored in init before each row, while tests needing special servers
// build their own PortalSim or a ScriptedServer locally.
class TestTransport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void everyOperation_data();
    void everyOperation();
    void requestHeaders();
    void replyCallbacks_data();
    void replyCallbacks();
    void callFails_data();
    void callFails();
    void basicAuthentication_data();
    void basicAuthentication();
    void credentialsStayWithTheirServer();
    void connectionKept_data();
    void connectionKept();
    void changedServer();
    void callInsideCall();
    void overlappingCalls_data();
    void overlappingCalls();
    void stalledReply_data();
    void stalledReply();
    void extraTrust_data();
    void extraTrust();
    void httpsSelfSignedRefused();
    void hangingServerTimesOut();
    void closedPortFailsFast();
    void eventLoopRunsDuringCall_data();
    void eventLoopRunsDuringCall();
    void cancelEndsWaitingCall();
    void largeReply();
    void proxyFromEnvironment_data();
    void proxyFromEnvironment();
    void proxyUsed_data();
    void proxyUsed();
    void repliesOfEveryForm_data();
    void repliesOfEveryForm();
    void keptConnectionClosedByServer_data();
    void keptConnectionClosedByServer();
    void silentHostBoundsConnecting();
    void replyReadWhereItArrives_data();
    void replyReadWhereItArrives();

private:
    // Created in initTestCase and reused by every test. init resets it, seeds it and pins its
    // clock before each row, so logged calls and stored state never carry over between rows.
    std::unique_ptr<PortalSim> portal_;
};

namespace {

// Lower-case hex MD5 of the text's UTF-8 bytes; the refused Login row uses it to turn jiro's
// password into the form Login takes.
QString Md5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Fixture data for the portal. taro (id 7) carries the mail, schedules, messages and approvals
// that most rows read. hanako (id 12) is the one the UserList row finds. jiro (id 13) has a refuse
// code and text, which the refused Login row expects to see back as TUserInfo{-5||||ロック中}.
QJsonObject Seed()
{
    const QJsonObject taro{
        {"id", 7},
        {"name", "taro"},
        {"password", "secret"},
        {"displayName", "山田 太郎"},
        {"email", "taro@example.jp"},
        {"contact", "内線 1234"},
        {"info", "営業部 第一課"},
        {"kana", "ヤマダ タロウ"},
        {"kanji", "山田 太郎"},
        {"group", "営業部"},
        {"present", false},
        {"loggedIn", true},
        {"mail", QJsonArray{QJsonObject{{"id", "m-0001"},
                                        {"recvTime", 39000.5},
                                        {"from", "鈴木 一郎 <suzuki@example.jp>"},
                                        {"subject", "会議のお知らせ"}},
                            QJsonObject{{"id", "m-0002"},
                                        {"recvTime", 45291.40625},
                                        {"from", "bob@example.com"},
                                        {"subject", "Re: <test> & \"quotes\""},
                                        {"pop3", true}}}},
        {"schedules", QJsonArray{QJsonObject{{"id", 101},
                                             {"start", 45291.375},
                                             {"end", 45291.416666666664},
                                             {"status", 0},
                                             {"subject", "定例会議"},
                                             {"comment", "第3会議室"}},
                                 QJsonObject{{"id", 102},
                                             {"start", 45291.5},
                                             {"end", 45291.5625},
                                             {"status", 1},
                                             {"subject", "来客 (ABC社)"},
                                             {"comment", ""}},
                                 QJsonObject{{"id", 201},
                                             {"start", 45292.375},
                                             {"end", 45292.5},
                                             {"status", 2},
                                             {"subject", "打ち合わせ"}}}},
        {"messages", QJsonArray{QJsonObject{{"id", 1},
                                            {"addTime", 45290.5},
                                            {"from", "田中"},
                                            {"subject", "伝言"},
                                            {"comment", "折り返しお電話ください。"},
                                            {"request", "至急"}},
                                QJsonObject{{"id", 2},
                                            {"addTime", 45290.75},
                                            {"from", "受付"},
                                            {"subject", "来客"},
                                            {"comment", "ABC社 高橋様 来訪"},
                                            {"request", ""}}}},
        {"approvals",
         QJsonArray{
             QJsonObject{
                 {"id", "A-1001"}, {"addTime", 45289.25}, {"title", "出張申請 (大阪)"}, {"subMode", true}},
             QJsonObject{{"id", "A-1002"}, {"addTime", 45290}, {"title", "経費精算"}, {"subMode", false}}}}};
    // Her full-width kana is what the UserList row's half-width search "ｻﾄｳ" is expected to reach.
    const QJsonObject hanako{{"id", 12},
                             {"name", "hanako"},
                             {"password", "x"},
                             {"kana", "サトウ ハナコ"},
                             {"kanji", "佐藤 花子"},
                             {"group", "総務部"},
                             {"tel", "03-1234-0000"},
                             {"mailAddr", "hanako@example.jp"},
                             {"present", false},
                             {"comment", "外出"},
                             {"comeBack", "15:00"}};
    // refuseCode -5 and refuseInfo come back in the ID and Info members of the refused login's
    // TUserInfo, with the other texts empty.
    const QJsonObject jiro{
        {"id", 13}, {"name", "jiro"}, {"password", "pw"}, {"refuseCode", -5}, {"refuseInfo", "ロック中"}};
    // The portal's seed document is a single "users" array holding the three accounts.
    return {{"users", QJsonArray{taro, hanako, jiro}}};
}

// Ten minutes before the first seeded schedule entry.
constexpr double PortalNow = 45291.375 - 10.0 / 1440.0;

// Runs the call a table row names, with the parameters of the fixture of that name.
QStringList Perform(const QString &tag, RERARUzod &service)
{
    // Dispatches on the data tag rather than the op column, because two rows can share an
    // operation with different arguments, e.g. "Login refused" sends Login as jiro.
    if (tag == QLatin1String("Login"))
        return {
            // taro's password goes out as a fixed hex digest literal, while the jiro row computes
            // its digest with Md5 at run time.
            Dump(service.Login(QStringLiteral("taro"), QStringLiteral("5ebe2294ecd0e0f08eab7690d2a6ee69")))};
    if (tag == QLatin1String("Login refused"))
        return {Dump(service.Login(QStringLiteral("jiro"), Md5(QStringLiteral("pw"))))};
    if (tag == QLatin1String("SetLives")) return {QString::number(service.SetLives(7))};
    if (tag == QLatin1String("NotLives"))
        return {QString::number(service.NotLives(7, QStringLiteral("退席中"), QStringLiteral("未定")))};
    // Single spaces in both texts check that blanks reach the portal unchanged; everyOperation
    // later reads them back from taro's presence.
    if (tag == QLatin1String("NotLives blanks"))
        return {QString::number(service.NotLives(7, QStringLiteral(" "), QStringLiteral(" ")))};
    if (tag == QLatin1String("MailList")) return Dump(service.MailList(7, true));
    if (tag == QLatin1String("Schedule")) return Dump(service.Schedule(7, 15));
    if (tag == QLatin1String("MsgBoard")) return Dump(service.MsgBoard(7));
    if (tag == QLatin1String("MsgDel")) return {QString::number(service.MsgDel(7, 1))};
    if (tag == QLatin1String("ApprovalRequest")) return Dump(service.ApprovalRequest(7));
    // One new entry (id 0) and one edit of the seeded entry 201 with its comment cleared; the
    // expected result is 2, one per entry sent.
    if (tag == QLatin1String("AppointmentReg"))
        return {QString::number(
            service.AppointmentReg(7, {Sched(0, 45293.375, 45293.458333333336, 0, "新規 予定", "本社 5F"),
                                       Sched(201, 45292.375, 45292.5, 2, "打ち合わせ (変更)", QString())}))};
    // The range 45292 to 45294 covers only the seeded entry 201, so the row expects that single
    // schedule.
    if (tag == QLatin1String("AppointmentGet")) return Dump(service.AppointmentGet(7, 45292, 45294));
    if (tag == QLatin1String("UserList")) return Dump(service.UserList(QStringLiteral("ｻﾄｳ")));
    // A tag with no call here ends the whole run, rather than letting the row pass with an empty
    // result.
    qFatal("no call for %s", qPrintable(tag));
}

// Big enough that libcurl would ask for 100-continue unless told not to: more than 1 MiB.
ArrayOfTSchedule ManySchedules()
{
    // Each entry repeats a 3-character room name 40 times: 120 characters at 3 UTF-8 bytes each,
    // i.e. 360 bytes of comment per entry and about 2.16 MB over 6000 entries, before any XML
    // markup.
    ArrayOfTSchedule many;
    for (int i = 0; i < 6000; ++i)
        many << Sched(0, 45300 + i, 45300.5 + i, 1, QStringLiteral("予定 %1").arg(i),
                      QStringLiteral("会議室").repeated(40));
    return many;
}

// Sets (or, with an empty value, removes) an environment variable for a scope.
class ScopedEnv {
public:
    // Captures whether the variable existed and its old value before changing it, so the
    // destructor can restore exactly that state.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        // An empty value unsets the variable, so this class cannot set a variable to the empty
        // string.
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
    }
    // A variable that existed is restored, even with an empty old value; one that did not exist is
    // removed again.
    ~ScopedEnv() { m_had ? qputenv(m_name, m_old) : qunsetenv(m_name); }
    // Copying is deleted so only one object restores the variable.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Only the pointer is kept, so the name's storage must outlive this object;
    // proxyFromEnvironment keeps its names in a vector for that reason.
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// The client port of each logged call: calls on one connection share it.
QList<int> Ports(const QJsonArray &calls)
{
    // A missing remotePort reads as 0, which connectionKept rules out by checking the first port
    // is positive.
    QList<int> out;
    for (const QJsonValue &c : calls)
        out << c["remotePort"].toInt();
    return out;
}

// A loopback port that nothing listens on.
int ClosedPort()
{
    // Binding port 0 lets the kernel pick a free loopback port, getsockname reads which one, and
    // closing the socket leaves nothing listening there. The port could in principle be taken
    // again before the test uses it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// One answer of a ScriptedServer: raw bytes, and whether the connection closes after them.
// No bytes and a close: the request goes unanswered.
struct Step {
    // Written exactly as given, so a step can hold malformed, partial or several HTTP messages.
    QByteArray bytes;
    // When set, the server disconnects after writing the bytes and stops reading that connection's
    // buffer.
    bool close = false;
};

// A server that answers each request with the next step of its script, on whichever
// connection the request came. It records the connection of every request.
class ScriptedServer : public QObject {
public:
    // Listens on an ephemeral loopback port. Connections are numbered from 0 in arrival order, and
    // each request's number is appended to requests when its answer is sent.
    explicit ScriptedServer(QList<Step> steps) : m_steps(std::move(steps))
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several queued connections, so all pending
            // ones are taken in a loop.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                const int number = m_connections++;
                // The connection number is captured per socket so that requests on a reused
                // connection keep the same number.
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, number] { read(socket, number); });
            }
        });
    }
    QString url() const
    {
        // The path only has to look like a service endpoint; read() answers any request the same
        // way.
        return QStringLiteral("http://127.0.0.1:%1/zelvo/ws/VEZAZUR.asmx").arg(m_server.serverPort());
    }
    int connections() const { return m_connections; }
    // The connection of each request, in order.
    QList<int> requests;

private:
    // Bytes are kept per socket until a whole request is there. The loop then answers every
    // complete request in the buffer, so two requests arriving in one read get two steps in order.
    void read(QTcpSocket *socket, int number)
    {
        QByteArray &in = m_pending[socket];
        in += socket->readAll();
        for (;;) {
            // Nothing is answered until the blank line ending the headers has arrived.
            const qsizetype head = in.indexOf("\r\n\r\n");
            if (head < 0) return;
            // Lowering the whole buffer makes the header match case-insensitive. 15 is the length
            // of "content-length:", e.g. "Content-Length: 42\r\n" yields " 42", trimmed to 42.
            // Without the header the body length is taken as 0.
            const qsizetype at = in.toLower().indexOf("content-length:");
            const qsizetype length =
                at < 0 ? 0 : in.mid(at + 15, in.indexOf("\r\n", at) - at - 15).trimmed().toInt();
            // Waits for the whole body: headers plus the 4-byte separator plus the announced
            // length.
            if (in.size() < head + 4 + length) return;
            // Drops exactly this request, leaving any bytes of a following request in the buffer.
            in.remove(0, head + 4 + length);
            requests << number;
            // Once the script is used up, every further request gets no bytes and a close, i.e. it
            // goes unanswered.
            const Step step = m_steps.isEmpty() ? Step{{}, true} : m_steps.takeFirst();
            socket->write(step.bytes);
            if (step.close) {
                // The buffer is dropped on close; any request bytes still in it are never
                // answered.
                m_pending.remove(socket);
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer m_server;
    QList<Step> m_steps;
    // Request bytes received but not yet answered, per socket; entries are removed only when a
    // step closes the connection.
    QHash<QTcpSocket *, QByteArray> m_pending;
    // Counts connections ever accepted, not those still open, which is what repliesOfEveryForm
    // compares.
    int m_connections = 0;
};

// A SetLives reply that says 0, as the service words it.
QByteArray SetLivesReply()
{
    // The captured SetLives response, reused as the body of scripted replies whose contents the
    // client must read as 0.
    return Fixture(QStringLiteral("SetLives.response.xml"));
}

// The length is the body's byte count, so the client reads exactly the body and can reuse the
// connection afterwards.
QByteArray WithLength(const QByteArray &body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Makes one SetLives(7) call and turns an EServiceError into its message, or returns "(no error)"
// on success. Exceptions of other types pass through to the test.
QString CallError(RERARUzod &service)
{
    try {
        service.SetLives(7);
    } catch (const EServiceError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

} // namespace

// A failure here aborts the whole test case, because every other test depends on the shared
// portal.
void TestTransport::initTestCase()
{
    portal_ = std::make_unique<PortalSim>();
    QVERIFY2(portal_->start(), qPrintable(portal_->errorString()));
}

// Runs before each row: reset clears state and logged calls, seed loads the fixture, and pinning
// the clock to PortalNow keeps time-dependent results, such as the single schedule from
// Schedule(7, 15), repeatable.
void TestTransport::init()
{
    QVERIFY(portal_->reset());
    QVERIFY(portal_->seed(Seed()));
    QVERIFY(portal_->pinClock(PortalNow));
}

// Each row's tag selects the call in Perform, result is the dumped reply, and missing lists the
// members the client reported as absent.
void TestTransport::everyOperation_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("result");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<bool>("sameAsFixture"); // the request matches the captured one

    // The dumped TUserInfo lists ID, display name, email, contact and info from taro's seed, in
    // that order.
    QTest::newRow("Login") << "Login"
                           << QStringList{"TUserInfo{7|山田 太郎|taro@example.jp|内線 1234|営業部 第一課}"}
                           << QStringList{} << true;
    // A refusal carries every member, the texts empty.
    QTest::newRow("Login refused") << "Login" << QStringList{"TUserInfo{-5||||ロック中}"} << QStringList{}
                                   << false;
    // Calls that return a number are dumped as that number; 0 is the seeded portal's answer for
    // these.
    QTest::newRow("SetLives") << "SetLives" << QStringList{"0"} << QStringList{} << true;
    QTest::newRow("NotLives") << "NotLives" << QStringList{"0"} << QStringList{} << true;
    QTest::newRow("NotLives blanks") << "NotLives" << QStringList{"0"} << QStringList{} << false;
    QTest::newRow("MailList")
        << "MailList"
        << QStringList{"TMailHeader{m-0001|39000.5|鈴木 一郎 <suzuki@example.jp>|会議のお知らせ}",
                       "TMailHeader{m-0002|45291.40625|bob@example.com|Re: <test> & \"quotes\"}"}
        << QStringList{} << true;
    QTest::newRow("Schedule")
        << "Schedule" << QStringList{"TSchedule{101|45291.375|45291.416666666664|0|定例会議|第3会議室}"}
        << QStringList{} << true;
    QTest::newRow("MsgBoard") << "MsgBoard"
                              << QStringList{"TMsgComment{1|45290.5|田中|伝言|折り返しお電話ください。|至急}",
                                             "TMsgComment{2|45290.75|受付|来客|ABC社 高橋様 来訪|}"}
                              << QStringList{} << true;
    QTest::newRow("MsgDel") << "MsgDel" << QStringList{"0"} << QStringList{} << true;
    QTest::newRow("ApprovalRequest") << "ApprovalRequest"
                                     << QStringList{"TSanction{A-1001|45289.25|出張申請 (大阪)|true}",
                                                    "TSanction{A-1002|45290|経費精算|false}"}
                                     << QStringList{} << true;
    // The service answers with the number of entries it took.
    QTest::newRow("AppointmentReg") << "AppointmentReg" << QStringList{"2"} << QStringList{} << true;
    // The portal leaves Comment out of this reply, so the client reports TSchedule.Comment through
    // OnMemberDataNotReceived and the dumped comment is empty.
    QTest::newRow("AppointmentGet") << "AppointmentGet"
                                    << QStringList{"TSchedule{201|45292.375|45292.5|2|打ち合わせ|}"}
                                    << QStringList{"TSchedule.Comment"} << true;
    // A half-width katakana search returning hanako's full-width kana.
    QTest::newRow("UserList") << "UserList"
                              << QStringList{"TSearchUser{12|総務部|サトウ ハナコ|佐藤 "
                                             "花子|03-1234-0000|hanako@example.jp|外出|15:00}"}
                              << QStringList{} << false;
}

void TestTransport::everyOperation()
{
    QFETCH(QString, op);
    QFETCH(QStringList, result);
    QFETCH(QStringList, missing);
    QFETCH(bool, sameAsFixture);
    // The tag, not op, is passed to Perform and names the request fixture compared below.
    const QString tag = QString::fromUtf8(QTest::currentDataTag());

    THTTPRIO client;
    QStringList unhandled, missed;
    // Both reply callbacks collect into lists so each row can check exactly what was reported and
    // in which order.
    client.OnUnhandledNode = [&](const QString &n, const QString &xml) { unhandled << n + '|' + xml; };
    client.OnMemberDataNotReceived = [&](const QString &c, const QString &m) { missed << c + '.' + m; };
    client.setUrl(portal_->serviceUrl());
    RERARUzodPtr service = client.proxy();
    // Dump turns the typed reply into strings, so one comparison covers every member.
    QCOMPARE(Perform(tag, *service), result);
    QCOMPARE(missed, missing);
    QCOMPARE(unhandled, QStringList());

    const QJsonArray calls = portal_->calls();
    // Exactly one logged call shows the client sent the request once, without retries.
    QCOMPARE(calls.size(), 1);
    const QJsonObject call = calls.first().toObject();
    QCOMPARE(call["operation"].toString(), op);
    QCOMPARE(call["status"].toInt(), 200);
    // Both sides go through Canonical so that formatting differences between the sent XML and the
    // captured request do not count.
    if (sameAsFixture)
        QCOMPARE(Canonical(call["body"].toString().toUtf8()),
                 Canonical(Fixture(tag + QStringLiteral(".request.xml"))));

    // What the portal did with the call.
    const QJsonObject taro = portal_->presence(QStringLiteral("taro"));
    // Besides the reply, each row checks the state the portal changed, read back through its own
    // accessors.
    if (tag == QLatin1String("SetLives")) QCOMPARE(taro["present"].toBool(), true);
    if (tag.startsWith(QLatin1String("NotLives"))) {
        QCOMPARE(taro["present"].toBool(), false);
        // The blanks row expects single spaces stored verbatim, so the texts were neither trimmed
        // nor dropped on the way.
        QCOMPARE(taro["comment"].toString(),
                 tag == QLatin1String("NotLives") ? QString("退席中") : QString(" "));
        QCOMPARE(taro["comeBack"].toString(),
                 tag == QLatin1String("NotLives") ? QString("未定") : QString(" "));
    }
    // MsgDel(7, 1) is expected to mark message 1 as read rather than remove it from the list.
    if (tag == QLatin1String("MsgDel"))
        QCOMPARE(portal_->messages(QStringLiteral("taro")).first()["read"].toBool(), true);
    if (tag == QLatin1String("AppointmentReg")) {
        QStringList stored;
        // Each appointment is rendered as "start-end status subject [comment]"; the comment goes
        // through toVariant so a missing or null value prints as empty.
        for (const QJsonValue &a : portal_->appointments(QStringLiteral("taro")))
            stored << QStringLiteral("%1-%2 %3 %4 [%5]")
                          .arg(Num(a["start"].toDouble()), Num(a["end"].toDouble()))
                          .arg(a["status"].toInt())
                          .arg(a["subject"].toString(), a["comment"].toVariant().toString());
        // The two untouched entries stay first, entry 201 keeps its times but gets the new subject
        // and an empty comment, and the new entry is added last: four in all.
        QCOMPARE(stored, (QStringList{"45291.375-45291.416666666664 0 定例会議 [第3会議室]",
                                      "45291.5-45291.5625 1 来客 (ABC社) []",
                                      "45292.375-45292.5 2 打ち合わせ (変更) []",
                                      "45293.375-45293.458333333336 0 新規 予定 [本社 5F]"}));
    }
}

// Checks the headers of a small and a more-than-1-MiB request against what the portal logged, and
// that OnBeforePost saw the exact bytes posted.
void TestTransport::requestHeaders()
{
    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    // The hook's copies of the request bodies, in call order.
    QList<QByteArray> hooked;
    client.OnBeforePost = [&](THTTPRIO &, const QByteArray &data) { hooked << data; };
    RERARUzodPtr service = client.proxy();
    // Changing the client's URL after proxy() must not move the proxy: both calls below still have
    // to reach the portal.
    client.setUrl(QStringLiteral("http://127.0.0.1:1/elsewhere")); // the proxy keeps its endpoint
    QCOMPARE(service->SetLives(7), 0);
    // 6000 is the number of entries in ManySchedules.
    QCOMPARE(service->AppointmentReg(7, ManySchedules()), 6000);

    const QJsonArray calls = portal_->calls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(hooked.size(), 2);
    QVERIFY(hooked[1].size() > 1024 * 1024);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject call = calls[i].toObject();
        const QString op = i == 0 ? QStringLiteral("SetLives") : QStringLiteral("AppointmentReg");
        QCOMPARE(call["userAgent"].toString(), QStringLiteral("ZelvoPopup"));
        QCOMPARE(call["contentType"].toString(), QStringLiteral("text/xml; charset=\"utf-8\""));
        QCOMPARE(call["soapAction"].toString(), "\"http://tempuri.org/popup/VEZAZUR/" + op + '"');
        // The announced length must equal the UTF-8 byte count of the body the portal received.
        QCOMPARE(call["contentLength"].toVariant().toString(),
                 QString::number(call["body"].toString().toUtf8().size()));
        // Neither an Expect header nor chunked encoding may appear, even on the large request: the
        // body goes out whole with its length.
        QVERIFY(call["expect"].isNull());
        QVERIFY(call["transferEncoding"].isNull());
        // No user name or password was set, so no Authorization header may be sent.
        QCOMPARE(call["authorization"]["present"].toBool(), false);
        QCOMPARE(hooked[i], call["body"].toString().toUtf8());
    }
}

// kind names a portal misbehaviour applied to the next reply. unhandled entries read "class|xml",
// missing entries "class.member", and result is the dump after the client has filled in what it
// could.
void TestTransport::replyCallbacks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QStringList>("unhandled");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("result");
    QTest::newRow("extra element in TUserInfo")
        << "extra-element"
        << "Login" << QStringList{"TUserInfo|<Extra>x</Extra>"} << QStringList{}
        << QStringList{"TUserInfo{7|山田 太郎|taro@example.jp|内線 1234|営業部 第一課}"};
    // The missing Email leaves an empty text in the dump.
    QTest::newRow("TUserInfo without Email")
        << "missing-member"
        << "Login" << QStringList{} << QStringList{"TUserInfo.Email"}
        << QStringList{"TUserInfo{7|山田 太郎||内線 1234|営業部 第一課}"};
    QTest::newRow("extra element in the one TSchedule")
        << "extra-element"
        << "Schedule" << QStringList{"TSchedule|<Extra>x</Extra>"} << QStringList{}
        << QStringList{"TSchedule{101|45291.375|45291.416666666664|0|定例会議|第3会議室}"};
    // Each of the two approvals reports its missing AddTime separately, and both dump 0 for it.
    QTest::newRow("each of two TSanction without AddTime")
        << "missing-member"
        << "ApprovalRequest" << QStringList{} << QStringList{"TSanction.AddTime", "TSanction.AddTime"}
        << QStringList{"TSanction{A-1001|0|出張申請 (大阪)|true}", "TSanction{A-1002|0|経費精算|false}"};
}

void TestTransport::replyCallbacks()
{
    QFETCH(QString, kind);
    QFETCH(QString, tag);
    QFETCH(QStringList, unhandled);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, result);

    THTTPRIO client;
    QStringList reported, missed;
    // The handlers are the caller's: they run on its thread, whichever thread read the reply.
    QSet<QThread *> threads;
    // Besides recording each report, both handlers record the thread they ran on.
    client.OnUnhandledNode = [&](const QString &n, const QString &xml) {
        reported << n + '|' + xml;
        threads << QThread::currentThread();
    };
    client.OnMemberDataNotReceived = [&](const QString &c, const QString &m) {
        missed << c + '.' + m;
        threads << QThread::currentThread();
    };
    client.setUrl(portal_->serviceUrl());
    // The misbehaviour applies to the next call only, as the clean SetLives at the end of this
    // test shows.
    QVERIFY(portal_->misbehave(kind));
    RERARUzodPtr service = client.proxy();
    QCOMPARE(Perform(tag, *service), result);
    QCOMPARE(reported, unhandled);
    QCOMPARE(missed, missing);
    // Rows where neither handler fires leave the set empty; otherwise every report must have come
    // on this, the calling thread.
    QVERIFY(threads.isEmpty() || threads == QSet<QThread *>{QThread::currentThread()});
    // The next call is clean again and reports nothing.
    reported.clear();
    missed.clear();
    // After the misbehaving reply the client keeps no state from it: the next call reports
    // nothing.
    QCOMPARE(service->SetLives(7), 0);
    QVERIFY(reported.isEmpty() && missed.isEmpty());
}

// kind and extra choose the portal's misbehaviour for one call; message is the start of the text
// the client's EServiceError must carry.
void TestTransport::callFails_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QString>("message"); // how the error text starts
    QTest::newRow("SOAP fault") << "fault" << QJsonObject{{"message", "データベースに接続できません"}}
                                << "Server was unable to process request. ---> データベースに接続できません";
    QTest::newRow("HTTP 500 without fault") << "http500" << QJsonObject{} << "HTTP 500 Internal Server Error";
    QTest::newRow("HTTP 401") << "http401" << QJsonObject{} << "HTTP 401 Unauthorized";
    QTest::newRow("malformed XML") << "malformed" << QJsonObject{} << "Opening and ending tag mismatch.";
    QTest::newRow("truncated XML") << "truncated" << QJsonObject{} << "Premature end of document.";
    // The portal drops the connection mid-call; only the start of the text is fixed.
    QTest::newRow("connection dropped") << "disconnect" << QJsonObject{} << "The connection closed";
    // Both oversize rows expect the same text, whether the length is announced up front or only
    // found while reading chunks.
    QTest::newRow("reply over 16 MiB, its length announced")
        << "oversize" << QJsonObject{{"announced", true}} << "The server's reply is larger than 16 MiB";
    QTest::newRow("reply over 16 MiB, in chunks")
        << "oversize" << QJsonObject{} << "The server's reply is larger than 16 MiB";
    // 4294967296 is 2^32, and -2147483649 is one below the smallest 32-bit signed value,
    // -2147483648; both must be refused rather than wrapped into range.
    QTest::newRow("code outside 32 bits")
        << "out-of-range" << QJsonObject{} << "Integer overflow: 4294967296 is outside the 32-bit range";
    QTest::newRow("code far below 32 bits") << "out-of-range" << QJsonObject{{"value", -2147483649LL}}
                                            << "Integer overflow: -2147483649 is outside the 32-bit range";
}

void TestTransport::callFails()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, extra);
    QFETCH(QString, message);

    THTTPRIO client;
    int reports = 0;
    // Any report counts, because a failed call must not hand partial reply data to the callbacks.
    client.OnUnhandledNode = [&](const QString &, const QString &) { ++reports; };
    client.OnMemberDataNotReceived = [&](const QString &, const QString &) { ++reports; };
    client.setUrl(portal_->serviceUrl());
    // The count 1 limits the misbehaviour to one call, and extra carries the row's parameters to
    // the portal.
    QVERIFY(portal_->misbehave(kind, 1, extra));
    RERARUzodPtr service = client.proxy();
    const QString error = CallError(*service);
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QCOMPARE(reports, 0);
    // The failure leaves the client usable: the second call goes through.
    QCOMPARE(CallError(*service), QStringLiteral("(no error)"));
}

// requests lists each request the portal saw, as "status scheme user:password" or "status -" when
// no credentials were sent. A guarded server first answers the anonymous request with 401, and the
// client then retries once with what it has.
void TestTransport::basicAuthentication_data()
{
    QTest::addColumn<bool>("guarded"); // the server asks for web / pa:ss
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("setInHook"); // as the controller does right before each request
    QTest::addColumn<bool>("large");     // a request of more than 1 MiB
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("requests"); // "status scheme user:password", "-" without credentials
    QTest::newRow("not asked, none") << false << ""
                                     << "" << false << false << "" << QStringList{"200 -"};
    // A user name with an empty password is still not sent while the server never asks.
    QTest::newRow("not asked, the default user") << false << "Administrator"
                                                 << "" << false << false << "" << QStringList{"200 -"};
    QTest::newRow("not asked, set in the hook") << false << "web"
                                                << "pa:ss" << true << false << "" << QStringList{"200 -"};
    // With no credentials to offer, the 401 ends the call after one request.
    QTest::newRow("none") << true << ""
                          << "" << false << false << "HTTP 401 Unauthorized" << QStringList{"401 -"};
    QTest::newRow("wrong password") << true << "web"
                                    << "guess" << false << false << "HTTP 401 Unauthorized"
                                    << QStringList{"401 -", "401 Basic web:guess"};
    // The password contains a colon, so the portal must split "webx:pa:ss" at the first colon
    // only: user webx, password pa:ss.
    QTest::newRow("wrong user") << true << "webx"
                                << "pa:ss" << true << false << "HTTP 401 Unauthorized"
                                << QStringList{"401 -", "401 Basic webx:pa:ss"};
    QTest::newRow("right") << true << "web"
                           << "pa:ss" << false << false << "" << QStringList{"401 -", "200 Basic web:pa:ss"};
    QTest::newRow("right, set in the hook")
        << true << "web"
        << "pa:ss" << true << false << "" << QStringList{"401 -", "200 Basic web:pa:ss"};
    // A request over 1 MiB must also be sent again whole after the 401.
    QTest::newRow("right, large request")
        << true << "web"
        << "pa:ss" << false << true << "" << QStringList{"401 -", "200 Basic web:pa:ss"};
}

void TestTransport::basicAuthentication()
{
    QFETCH(bool, guarded);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, setInHook);
    QFETCH(bool, large);
    QFETCH(QString, error);
    QFETCH(QStringList, requests);

    PortalSim::Options options;
    // The portal's credentials as one string: user web, password pa:ss.
    if (guarded) options.basicAuth = QStringLiteral("web:pa:ss");
    PortalSim portal(options);
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    QVERIFY(portal.seed(Seed()));

    THTTPRIO client;
    client.setUrl(portal.serviceUrl());
    // In the hook rows the client starts with wrong "stale" credentials; the hook replaces them
    // right before each request, so the retry must use the hook's values.
    client.setUserName(setInHook ? QStringLiteral("stale") : user);
    client.setPassword(setInHook ? QStringLiteral("stale") : password);
    qsizetype posted = 0;
    // posted keeps the size of the last body handed to the hook, for the Content-Length comparison
    // below.
    client.OnBeforePost = [&](THTTPRIO &http, const QByteArray &data) {
        posted = data.size();
        if (!setInHook) return;
        http.setUserName(user);
        http.setPassword(password);
    };
    RERARUzodPtr service = client.proxy();
    auto call = [&]() -> QString {
        try {
            if (large) return QString::number(service->AppointmentReg(7, ManySchedules()));
            return QString::number(service->SetLives(7));
        } catch (const EServiceError &e) {
            return e.message();
        }
    };
    // A successful call returns 6000 (entries registered) for the large request and 0 for
    // SetLives; otherwise the row's error text is expected.
    const QString expected = error.isEmpty() ? (large ? QStringLiteral("6000") : QStringLiteral("0")) : error;
    QCOMPARE(call(), expected);

    // Renders each logged call in the row's "status scheme user:password" form.
    auto sent = [](const QJsonArray &calls) {
        QStringList out;
        for (const QJsonValue &c : calls) {
            const QJsonObject auth = c["authorization"].toObject();
            out << QString::number(c["status"].toInt()) + ' ' +
                       (auth["present"].toBool() ? auth["scheme"].toString() + ' ' + auth["user"].toString() +
                                                       ':' + auth["password"].toString()
                                                 : QStringLiteral("-"));
        }
        return out;
    };
    const QJsonArray calls = portal.calls();
    QCOMPARE(sent(calls), requests);
    // A request answered with 401 goes out again whole. The portal refuses before it reads a
    // body, so what each announced is compared.
    for (const QJsonValue &c : calls)
        QCOMPARE(c["contentLength"].toString(), QString::number(posted));
    if (!error.isEmpty()) return;

    // Once asked, the same server gets them up front, and the request goes out once.
    QVERIFY(portal.clearCalls());
    QCOMPARE(call(), expected);
    QCOMPARE(sent(portal.calls()), QStringList{requests.last()});
}

// Alternates one client between a guarded portal and the shared unguarded one, twice, with
// credentials set throughout.
void TestTransport::credentialsStayWithTheirServer()
{
    PortalSim::Options options;
    options.basicAuth = QStringLiteral("web:pa:ss");
    PortalSim guarded(options);
    QVERIFY2(guarded.start(), qPrintable(guarded.errorString()));
    QVERIFY(guarded.seed(Seed()));

    THTTPRIO client;
    client.setUserName(QStringLiteral("web"));
    client.setPassword(QStringLiteral("pa:ss"));
    for (int round = 0; round < 2; ++round) {
        client.setUrl(guarded.serviceUrl());
        QCOMPARE(client.proxy()->SetLives(7), 0);
        client.setUrl(portal_->serviceUrl());
        QCOMPARE(client.proxy()->SetLives(7), 0);
    }
    // The unguarded portal never asked, so it must never receive the credentials.
    for (const QJsonValue &c : portal_->calls())
        QCOMPARE(c["authorization"]["present"].toBool(), false);
    // Back at the server that asked, it asks again: a new start is a new question.
    QStringList statuses;
    for (const QJsonValue &c : guarded.calls())
        statuses << QString::number(c["status"].toInt());
    QCOMPARE(statuses, (QStringList{"401", "200", "401", "200"}));
}

// The same reuse check runs over plain HTTP and over TLS.
void TestTransport::connectionKept_data()
{
    QTest::addColumn<bool>("https");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void TestTransport::connectionKept()
{
    QFETCH(bool, https);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PortalSim::Options options;
    QString cert;
    // Only the https row makes a certificate; in the http row certFile stays empty and ScopedEnv
    // unsets SSL_CERT_FILE.
    if (https) QVERIFY(MakeSelfSignedCertificate(dir.path(), &options.certFile, &options.keyFile));
    // The generated certificate becomes the only trusted file, and SSL_CERT_DIR is unset, so no
    // other store decides the result.
    const ScopedEnv trust("SSL_CERT_FILE", options.certFile.toLocal8Bit());
    const ScopedEnv noDir("SSL_CERT_DIR", {});
    PortalSim portal(options);
    QVERIFY2(portal.start(), qPrintable(portal.errorString()));
    QVERIFY(portal.seed(Seed()));

    THTTPRIO client;
    client.setUrl(portal.serviceUrl());
    RERARUzodPtr service = client.proxy();
    QCOMPARE(service->SetLives(7), 0);
    QCOMPARE(service->MsgBoard(7).size(), 2);
    // Dropping the proxy and taking a new one must keep the client's open connection, as the third
    // logged call's port shows.
    service.reset();
    QCOMPARE(client.proxy()->ApprovalRequest(7).size(), 2); // a poll takes a fresh proxy

    // Three calls from one port means all three used one TCP connection.
    const QList<int> ports = Ports(portal.calls());
    QCOMPARE(ports.size(), 3);
    QVERIFY(ports[0] > 0);
    QCOMPARE(ports[1], ports[0]);
    QCOMPARE(ports[2], ports[0]);
}

// Walks one client through the shared portal by IP, the same portal by name, a second portal, and
// back to the first.
void TestTransport::changedServer()
{
    PortalSim other;
    QVERIFY2(other.start(), qPrintable(other.errorString()));
    QVERIFY(other.seed(Seed()));
    // Same port and path, only the host written as localhost.
    const QString byName =
        portal_->serviceUrl().replace(QLatin1String("127.0.0.1"), QLatin1String("localhost"));

    THTTPRIO client;
    for (const QString &url : {portal_->serviceUrl(), byName, other.serviceUrl(), portal_->serviceUrl()}) {
        client.setUrl(url);
        QCOMPARE(client.proxy()->SetLives(7), 0);
    }
    const QList<int> ports = Ports(portal_->calls());
    // The shared portal sees the first, second and fourth calls; the second portal sees the third.
    QCOMPARE(ports.size(), 3);
    QVERIFY(ports[1] != ports[0]); // another host name, another connection
    QCOMPARE(other.calls().size(), 1);
}

// Checks that a call made from inside another call, from the pre-post hook or from a reply
// callback, completes and shares the one connection.
void TestTransport::callInsideCall()
{
    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    RERARUzodPtr service = client.proxy();
    // The first call opens the connection that every later call, inner ones included, reuses.
    QCOMPARE(service->SetLives(7), 0);

    // A box shown by the hook or by a reply callback pumps events, and a timer may call the
    // service from there.
    QList<int> inner;
    bool nested = false;
    client.OnBeforePost = [&](THTTPRIO &, const QByteArray &) {
        // std::exchange lets only the first hook invocation call SetLives; the inner call runs the
        // hook again, finds nested already true and returns.
        if (std::exchange(nested, true)) return;
        inner << service->SetLives(7);
    };
    QCOMPARE(service->MsgBoard(7).size(), 2);
    client.OnBeforePost = nullptr;
    // The next reply carries extra elements, so OnUnhandledNode fires while MsgBoard is being
    // read, and each report makes an inner SetLives call.
    QVERIFY(portal_->misbehave(QStringLiteral("extra-element")));
    client.OnUnhandledNode = [&](const QString &, const QString &) { inner << service->SetLives(7); };
    QCOMPARE(service->MsgBoard(7).size(), 2);
    // One inner call came from the hook and two from the unhandled-node reports.
    QCOMPARE(inner, (QList<int>{0, 0, 0}));

    QStringList done;
    for (const QJsonValue &c : portal_->calls())
        done << c["operation"].toString() + ' ' + QString::number(c["status"].toInt());
    // The log order shows where each inner call ran: the hook's SetLives is logged before the
    // MsgBoard that was about to be posted, while the two callback calls follow the second
    // MsgBoard, whose reply they ran inside.
    QCOMPARE(done, (QStringList{"SetLives 200", "SetLives 200", "MsgBoard 200", "MsgBoard 200",
                                "SetLives 200", "SetLives 200"}));
    // The inner call borrowed the idle connection; no call needed a new one.
    const QList<int> ports = Ports(portal_->calls());
    // One distinct client port across all six calls.
    QCOMPARE(QSet<int>(ports.begin(), ports.end()).size(), 1);
}

// With hung 1 only the outer SetLives waits 400 ms and the inner MsgBoard is answered at once.
// With hung 2 the inner call, starting at 200 ms, also waits 400 ms and ends at about 600 ms,
// after the outer reply has already come.
void TestTransport::overlappingCalls_data()
{
    QTest::addColumn<int>("hung");    // calls the portal keeps waiting, 400 ms each
    QTest::addColumn<int>("innerAt"); // ms after the outer call's start
    // Either way the inner call returns first: it runs inside the outer one's wait.
    QTest::newRow("inner reply first") << 1 << 50;
    QTest::newRow("outer reply first, inner still waiting") << 2 << 200;
}

void TestTransport::overlappingCalls()
{
    QFETCH(int, hung);
    QFETCH(int, innerAt);
    // The first hung calls are each held 400 ms by the portal before it answers.
    QVERIFY(portal_->misbehave(QStringLiteral("hang"), hung, {{"ms", 400}}));
    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    RERARUzodPtr service = client.proxy();
    QStringList order;
    int inner = -1;
    // The timer can only fire while SetLives is still waiting, so the inner call runs inside the
    // outer call's wait.
    QTimer::singleShot(innerAt, [&] {
        inner = int(service->MsgBoard(7).size());
        order << "inner";
    });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(service->SetLives(7), 0);
    order << "outer";
    QCOMPARE(inner, 2);
    QCOMPARE(order, (QStringList{"inner", "outer"}));
    // The outer reply is taken as soon as the inner call is over, not left waiting for
    // a later event.
    const qint64 expected = hung == 1 ? 400 : innerAt + 400;
    // 50 ms below covers timer slack; up to 400 ms above allows a loaded machine but not a reply
    // left waiting for some unrelated later event.
    QVERIFY2(clock.elapsed() >= expected - 50 && clock.elapsed() < expected + 400,
             qPrintable(QString::number(clock.elapsed())));
    // No call is still counted once both have returned.
    QCOMPARE(client.CallsUnderWay(), 0);
}

// A 500 ms pause stays within the 3 s the client bears; a 60 s pause against a 1 s bound must end
// the call with curl's slow-transfer message.
void TestTransport::stalledReply_data()
{
    QTest::addColumn<int>("pauseMs");         // the portal stops half-way through the reply
    QTest::addColumn<int>("lowSpeedSeconds"); // how long the client bears it
    QTest::addColumn<QString>("error");
    QTest::newRow("short pause") << 500 << 3 << "";
    QTest::newRow("server stopped sending") << 60000 << 1 << "Operation too slow";
}

void TestTransport::stalledReply()
{
    QFETCH(int, pauseMs);
    QFETCH(int, lowSpeedSeconds);
    QFETCH(QString, error);

    QVERIFY(portal_->misbehave(QStringLiteral("stall"), 1, {{"ms", pauseMs}}));
    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    // Sets how many seconds of too slow a transfer the client accepts before ending the call.
    client.setLowSpeedSeconds(lowSpeedSeconds);
    RERARUzodPtr service = client.proxy();
    QElapsedTimer clock;
    clock.start();
    const QString result = CallError(*service);
    if (error.isEmpty())
        QCOMPARE(result, QStringLiteral("(no error)"));
    else
        QVERIFY2(result.startsWith(error), qPrintable(result));
    // Long before the total bound, and before the portal would have gone on.
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    // The first logged call has to be the stalled one, i.e. the call that was judged.
    QCOMPARE(portal_->calls().first()["misbehaviour"].toString(), QStringLiteral("stall"));
    QCOMPARE(CallError(*service), QStringLiteral("(no error)"));
}

void TestTransport::extraTrust_data()
{
    QTest::addColumn<QString>("file"); // SSL_CERT_FILE: "portal", "other", "missing" or none
    QTest::addColumn<bool>("dir");     // SSL_CERT_DIR: a hashed folder with the portal's certificate
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("error"); // part of the error text; empty: the call goes through
    QTest::newRow("neither") << "" << false << "127.0.0.1"
                             << "certificate";
    QTest::newRow("file") << "portal" << false << "127.0.0.1"
                          << "";
    QTest::newRow("folder") << "" << true << "127.0.0.1"
                            << "";
    QTest::newRow("file, other host name") << "portal" << false << "localhost"
                                           << "host name";
    QTest::newRow("folder, other host name") << "" << true << "localhost"
                                             << "host name";
    QTest::newRow("file of another certificate") << "other" << false << "127.0.0.1"
                                                 << "certificate";
    // A missing trust file does not stop the hashed folder from being used.
    QTest::newRow("file missing, folder") << "missing" << true << "127.0.0.1"
                                          << "";
    QTest::newRow("file missing") << "missing" << false << "127.0.0.1"
                                  << "certificate";
}

void TestTransport::extraTrust()
{
    QFETCH(QString, file);
    QFETCH(bool, dir);
    QFETCH(QString, host);
    QFETCH(QString, error);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // Separate folders keep the portal's and the other certificate's files apart and give the
    // hashed store a folder of its own.
    QVERIFY(QDir(work.path()).mkpath(QStringLiteral("portal")) &&
            QDir(work.path()).mkpath(QStringLiteral("other")) &&
            QDir(work.path()).mkpath(QStringLiteral("hashed")));
    PortalSim::Options options;
    QVERIFY(MakeSelfSignedCertificate(work.filePath(QStringLiteral("portal")), &options.certFile,
                                      &options.keyFile));
    QString otherCert, otherKey;
    if (file == QLatin1String("other"))
        QVERIFY(MakeSelfSignedCertificate(work.filePath(QStringLiteral("other")), &otherCert, &otherKey));
    const QString hashed = work.filePath(QStringLiteral("hashed"));
    if (dir) {
        QVERIFY(QFile::copy(options.certFile, hashed + QStringLiteral("/portal.pem")));
        QProcess rehash;
        // openssl rehash adds the hash-named links a certificate folder needs for lookup; 1031
        // checks that at least one "*.0" link now exists.
        rehash.start(QStringLiteral("openssl"), {QStringLiteral("rehash"), hashed});
        QVERIFY(rehash.waitForFinished(30000) && rehash.exitCode() == 0);
        QVERIFY(!QDir(hashed).entryList({QStringLiteral("*.0")}, QDir::Files).isEmpty());
    }
    // "missing" names a file that is never created, and no file gives an empty path, which
    // ScopedEnv turns into an unset variable.
    const QString bundle = file == QLatin1String("portal")    ? options.certFile
                           : file == QLatin1String("other")   ? otherCert
                           : file == QLatin1String("missing") ? work.filePath(QStringLiteral("none.pem"))
                                                              : QString();
    const ScopedEnv fileEnv("SSL_CERT_FILE", bundle.toLocal8Bit());
    const ScopedEnv dirEnv("SSL_CERT_DIR", dir ? hashed.toLocal8Bit() : QByteArray());

    PortalSim secure(options);
    QVERIFY2(secure.start(), qPrintable(secure.errorString()));
    QVERIFY(secure.seed(Seed()));
    THTTPRIO client;
    // Only the host part changes, so the port still points at this portal.
    client.setUrl(secure.serviceUrl().replace(QLatin1String("127.0.0.1"), host));
    RERARUzodPtr service = client.proxy();
    const QString result = CallError(*service);
    if (error.isEmpty()) {
        QCOMPARE(result, QStringLiteral("(no error)"));
        // A verified handshake lets exactly one call through to the portal.
        QCOMPARE(secure.calls().size(), 1);
    } else {
        QVERIFY2(result.contains(error, Qt::CaseInsensitive), qPrintable(result));
        // A refused handshake ends the call before any request is sent, so the portal logs
        // nothing.
        QCOMPARE(secure.calls().size(), 0);
    }
}

// The self-signed certificate is never added to any trust store here, so the call must fail
// verification and send nothing.
void TestTransport::httpsSelfSignedRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PortalSim::Options options;
    QVERIFY(MakeSelfSignedCertificate(dir.path(), &options.certFile, &options.keyFile));
    PortalSim secure(options);
    QVERIFY2(secure.start(), qPrintable(secure.errorString()));
    QVERIFY(secure.seed(Seed()));
    QVERIFY(secure.serviceUrl().startsWith(QLatin1String("https://")));

    THTTPRIO client;
    client.setUrl(secure.serviceUrl());
    RERARUzodPtr service = client.proxy();
    const QString error = CallError(*service);
    QVERIFY2(error.contains(QLatin1String("certificate"), Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(secure.calls().size(), 0); // nothing went to an unverified server
}

void TestTransport::hangingServerTimesOut()
{
    // The portal holds its reply 4 s while the client's bound is 1 s.
    QVERIFY(portal_->misbehave(QStringLiteral("hang"), 1, {{"ms", 4000}}));
    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    client.setTimeoutMs(1000);
    RERARUzodPtr service = client.proxy();
    QElapsedTimer clock;
    clock.start();
    const QString error = CallError(*service);
    QVERIFY2(error.contains(QLatin1String("timed out")), qPrintable(error));
    // At least about the 1 s bound, and well before the portal's 4 s answer.
    QVERIFY2(clock.elapsed() >= 900 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
}

void TestTransport::closedPortFailsFast()
{
    THTTPRIO client;
    // Nothing listens on this port, so connecting is refused at once.
    client.setUrl(QStringLiteral("http://127.0.0.1:%1/zelvo/ws/VEZAZUR.asmx").arg(ClosedPort()));
    RERARUzodPtr service = client.proxy();
    QElapsedTimer clock;
    clock.start();
    const QString error = CallError(*service);
    QVERIFY2(error.startsWith(QLatin1String("Failed to connect to 127.0.0.1 port")), qPrintable(error));
    // A refused connection must end the call quickly rather than wait out any timeout.
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestTransport::eventLoopRunsDuringCall_data()
{
    QTest::addColumn<QString>("kind"); // how the portal keeps the caller waiting
    QTest::newRow("no answer yet") << "hang";
    QTest::newRow("reply stops half-way") << "stall";
}

void TestTransport::eventLoopRunsDuringCall()
{
    QFETCH(QString, kind);
    // 1.5 s of waiting with a 50 ms timer: 30 ticks if the loop never stops; a blocked
    // loop gets at most one, after the call.
    QVERIFY(portal_->misbehave(kind, 1, {{"ms", 1500}}));
    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    RERARUzodPtr service = client.proxy();
    QTimer ticker;
    ticker.setInterval(50);
    QElapsedTimer clock;
    int ticks = 0;
    qint64 longestGap = 0, last = 0;
    int underWay = -1;
    // Each tick records the longest gap between ticks and how many calls were under way at that
    // moment.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        longestGap = qMax(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
        underWay = client.CallsUnderWay();
    });
    int endedDuring = 0;
    // +1 keeps "never called" (0) apart from "called with no call under way" (1).
    client.OnTransferEnded = [&] { endedDuring = client.CallsUnderWay() + 1; };
    clock.start();
    ticker.start();
    QCOMPARE(CallError(*service), QStringLiteral("(no error)"));
    ticker.stop();
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    // At least 10 of the possible 30 ticks, leaving room for a loaded machine.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    // No stretch of 500 ms went without a tick, so the loop was never held up for long during the
    // call.
    QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap)));
    // The last tick during the call saw exactly one call under way.
    QCOMPARE(underWay, 1);
    QCOMPARE(client.CallsUnderWay(), 0);
    QCOMPARE(endedDuring, 1); // told once, with the call no longer counted
}

void TestTransport::cancelEndsWaitingCall()
{
    QVERIFY(portal_->misbehave(QStringLiteral("hang"), 1, {{"ms", 30000}}));
    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    RERARUzodPtr service = client.proxy();
    // Fires at 300 ms, inside the wait of the SetLives call below.
    QTimer::singleShot(300, [&] { client.CancelCalls(); });
    QElapsedTimer clock;
    clock.start();
    bool cancelled = false;
    try {
        service->SetLives(7);
    } catch (const ECallCancelled &) {
        cancelled = true;
    }
    QVERIFY(cancelled);
    // Cancelled at 300 ms; the portal would have answered at 30 s.
    QVERIFY2(clock.elapsed() < 1300, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(client.CallsUnderWay(), 0);
    // Refused from now on without reaching the portal, until resumed.
    const int sent = int(portal_->calls().size());
    QVERIFY(CallError(*service).contains(QLatin1String("cancelled")));
    QCOMPARE(int(portal_->calls().size()), sent);
    // Only after ResumeCalls does the next call reach the portal again.
    client.ResumeCalls();
    QCOMPARE(CallError(*service), QStringLiteral("(no error)"));
    QCOMPARE(int(portal_->calls().size()), sent + 1);
}

// Each row sets what happens while the reply reader is held on the transport's thread.
void TestTransport::replyReadWhereItArrives_data()
{
    QTest::addColumn<QString>("what"); // happens while the reader holds the reply
    QTest::newRow("the time limit passes") << "limit";
    QTest::newRow("the calls are cancelled") << "cancel";
    QTest::newRow("the reader throws") << "throw";
}

void TestTransport::replyReadWhereItArrives()
{
    QFETCH(QString, what);
    THTTPRIO client;
    // Long enough for the reply to come in on a loaded machine; the reader then outlasts it.
    client.setTimeoutMs(1000);
    // started tells this thread the reader has begun, go lets the reader continue, and finished
    // signals the body was copied. The shared_ptr keeps this alive for a reader that may finish
    // after Post has returned.
    struct Shared {
        QSemaphore started, go, finished;
        QThread *thread = nullptr;
        QByteArray body;
    };
    const auto shared = std::make_shared<Shared>();
    // Runs on the thread that received the reply and blocks on go until this thread's timer allows
    // it.
    const THTTPRIO::ReplyReader reader = [shared, what](const QByteArray &body) {
        shared->thread = QThread::currentThread();
        shared->started.release();
        shared->go.acquire();
        shared->body = body;
        shared->finished.release();
        // Thrown after finished is released, so the throw row checks how the reader's exception
        // reaches the caller of Post.
        if (what == QLatin1String("throw")) throw EServiceError(QStringLiteral("unreadable"));
    };
    // A failed check must not leave the reader waiting.
    const auto release = qScopeGuard([shared] { shared->go.release(); });
    // This thread's loop goes on while the reply is read: it sees the reader start and acts.
    int ticks = 0;
    QTimer watch;
    watch.setInterval(10);
    // Polls every 10 ms. Once the reader has started: the cancel row cancels while it is held, the
    // limit row releases it 1200 ms later, past the 1000 ms time limit, and the throw row releases
    // it at once.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ++ticks;
        if (!shared->started.tryAcquire()) return;
        watch.stop();
        if (what == QLatin1String("cancel"))
            client.CancelCalls();
        else if (what == QLatin1String("limit"))
            QTimer::singleShot(1200, [shared] { shared->go.release(); });
        else
            shared->go.release();
    });
    watch.start();

    QString outcome;
    QByteArray returned;
    try {
        // Post takes the URL directly, so the client needs no URL here; the reader is handed the
        // raw reply body.
        returned = client.Post(portal_->serviceUrl(), QStringLiteral("SetLives"),
                               soap::WriteRequest(QStringLiteral("SetLives"), {{QStringLiteral("UniqID"), qint64(7)}}),
                               reader);
        outcome = QStringLiteral("returned");
    } catch (const ECallCancelled &) {
        outcome = QStringLiteral("cancelled");
    } catch (const EServiceError &e) {
        outcome = e.message();
    }
    // Read on the transport's thread, not on the waiting one.
    QVERIFY(shared->thread && shared->thread != QThread::currentThread());
    // Ticks during Post show this thread's loop ran while the reply was being read.
    QVERIFY(ticks > 0);
    if (what == QLatin1String("limit")) {
        // The reply was in before the limit passed: reading it is not the network's time.
        QCOMPARE(outcome, QStringLiteral("returned"));
        QVERIFY(returned.contains("SetLivesResult"));
        QCOMPARE(shared->body, returned);
    } else if (what == QLatin1String("cancel")) {
        // The call ends at once; the reader, still holding the reply, finishes on its own.
        QCOMPARE(outcome, QStringLiteral("cancelled"));
        // Nothing is released yet, so the call returned before the reader finished.
        QCOMPARE(shared->finished.available(), 0);
        shared->go.release();
        // Once released, the reader must finish on its own within 5 s and still hold the whole
        // reply.
        QVERIFY(shared->finished.tryAcquire(1, 5000));
        QVERIFY(shared->body.contains("SetLivesResult"));
        // Cancellation stays in force until resumed, so the final call below needs this.
        client.ResumeCalls();
    } else {
        QCOMPARE(outcome, QStringLiteral("unreadable"));
    }
    QCOMPARE(client.CallsUnderWay(), 0);
    // The client serves the next call.
    client.setUrl(portal_->serviceUrl());
    QCOMPARE(client.proxy()->SetLives(7), 0);
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"

namespace {
// Both spellings of each proxy variable. The proxy tests clear all of them first so the runner's
// own environment cannot change the result.
const char *const ProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                      "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
}

// proxy reads "kind host:port user:password", with an empty string for no proxy. The rows pin the
// lookup rules: only the lower-case http_proxy is taken for http, lower case wins over upper case
// for https, a missing port defaults to 1080, and a socks5h URL gives a socks proxy with its
// login.
void TestTransport::proxyFromEnvironment_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("env"); // name=value
    QTest::addColumn<QString>("proxy");   // "kind host:port user:password", "" for none
    const QString http = QStringLiteral("http://portal.example.com/zelvo");
    const QString https = QStringLiteral("https://portal.example.com/zelvo");
    QTest::newRow("nothing set") << http << QStringList{} << "";
    QTest::newRow("http_proxy") << http << QStringList{"http_proxy=http://proxy.example:3128"}
                                << "http proxy.example:3128 :";
    QTest::newRow("HTTP_PROXY is not taken") << http << QStringList{"HTTP_PROXY=http://proxy.example:3128"} << "";
    QTest::newRow("https: HTTPS_PROXY without scheme or port")
        << https << QStringList{"HTTPS_PROXY=proxy.example"} << "http proxy.example:1080 :";
    QTest::newRow("https: https_proxy before HTTPS_PROXY")
        << https << QStringList{"https_proxy=a.example:1", "HTTPS_PROXY=b.example:2"} << "http a.example:1 :";
    QTest::newRow("https: http_proxy is not for https") << https << QStringList{"http_proxy=proxy.example:3128"}
                                                          << "";
    QTest::newRow("all_proxy, socks with a login")
        << https << QStringList{"all_proxy=socks5h://me:pw@socks.example:1081"} << "socks socks.example:1081 me:pw";
    // ".example.com" covers portal.example.com, and spaces after the commas are skipped.
    QTest::newRow("no_proxy names the domain")
        << http << QStringList{"http_proxy=proxy.example:3128", "no_proxy=other.org, .example.com"} << "";
    // "ample.com" is only a suffix of the text, not of a domain label, so the proxy still applies.
    QTest::newRow("no_proxy names another domain ending alike")
        << http << QStringList{"http_proxy=proxy.example:3128", "NO_PROXY=ample.com"} << "http proxy.example:3128 :";
    QTest::newRow("no_proxy star") << http << QStringList{"http_proxy=proxy.example:3128", "no_proxy=*"} << "";
}

void TestTransport::proxyFromEnvironment()
{
    QFETCH(QString, url);
    QFETCH(QStringList, env);
    QFETCH(QString, proxy);
    // reserve is needed as well: a reallocation in push_back would move the names that the
    // ScopedEnv objects point at.
    std::vector<QByteArray> names; // outlives the ScopedEnv that point into it
    names.reserve(size_t(env.size()));
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    // Every proxy variable is cleared first, then the row's own are set.
    for (const char *name : ProxyVariables)
        scoped.push_back(std::make_unique<ScopedEnv>(name, QByteArray()));
    for (const QString &pair : env) {
        // section splits at the first '=' only, so e.g. "no_proxy=other.org, .example.com" keeps
        // all of its value.
        names.push_back(pair.section(u'=', 0, 0).toLatin1());
        scoped.push_back(std::make_unique<ScopedEnv>(names.back().constData(), pair.section(u'=', 1).toUtf8()));
    }
    const THTTPRIO::Proxy p = THTTPRIO::ProxyFromEnvironment(QUrl(url));
    // An empty host means no proxy and prints as the empty string the rows use.
    const QString got = p.host.isEmpty() ? QString()
                                         : QStringLiteral("%1 %2:%3 %4:%5")
                                               .arg(p.socks ? "socks" : "http", p.host)
                                               .arg(p.port)
                                               .arg(p.user, p.password);
    QCOMPARE(got, proxy);
}

void TestTransport::proxyUsed_data()
{
    QTest::addColumn<bool>("bypassed"); // no_proxy names the portal's host
    QTest::newRow("through the proxy, which is not there") << false;
    QTest::newRow("no_proxy: straight to the portal") << true;
}

// The proxy address points at a port nothing listens on, so any request routed through it fails
// and never reaches the portal.
void TestTransport::proxyUsed()
{
    QFETCH(bool, bypassed);
    const QByteArray proxy = QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort()).toLatin1();
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (const char *name : ProxyVariables)
        scoped.push_back(std::make_unique<ScopedEnv>(name, QByteArray()));
    const ScopedEnv viaProxy("http_proxy", proxy);
    const ScopedEnv direct("no_proxy", bypassed ? QByteArray("localhost,127.0.0.1") : QByteArray());
    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    RERARUzodPtr service = client.proxy();
    const QString error = CallError(*service);
    if (bypassed) {
        QCOMPARE(error, QStringLiteral("(no error)"));
        QCOMPARE(portal_->calls().size(), 1);
    } else {
        // The error has to mention the proxy, showing the call really went through it.
        QVERIFY2(error.contains(QLatin1String("proxy"), Qt::CaseInsensitive), qPrintable(error));
        QCOMPARE(portal_->calls().size(), 0);
    }
}

// A reply of several MiB comes in pieces (the client keeps at most 1 MiB unread) and is read whole.
void TestTransport::largeReply()
{
    QJsonObject seed = Seed();
    QJsonArray users = seed["users"].toArray();
    QJsonObject taro = users[0].toObject();
    QJsonArray mail;
    // The same %1 repeated four times is replaced in all places by one arg() call. Each copy is 14
    // CJK characters (42 UTF-8 bytes) plus "%1", i.e. 44 bytes before replacement.
    const QString subject = QStringLiteral("会議室の予約について（第%1版）").repeated(4);
    for (int i = 0; i < 12000; ++i)
        mail.append(QJsonObject{{"id", QStringLiteral("m-%1").arg(i, 5, 10, QChar('0'))},
                                {"recvTime", 45291.5 + i},
                                {"from", QStringLiteral("差出人 %1 <sender%1@example.jp>").arg(i)},
                                {"subject", subject.arg(i)}});
    // 4 × 44 = 176 bytes per subject × 12000 = 2,112,000 bytes, just above 2 MiB (2,097,152).
    QVERIFY(qint64(subject.toUtf8().size()) * 12000 > 2 * 1024 * 1024); // the subjects alone
    taro["mail"] = mail;
    users[0] = taro;
    seed["users"] = users;
    QVERIFY(portal_->reset());
    QVERIFY(portal_->seed(seed));

    THTTPRIO client;
    client.setUrl(portal_->serviceUrl());
    const ArrayOfTMailHeader read = client.proxy()->MailList(7, true);
    QCOMPARE(read.size(), 12000);
    // The last entry checks that nothing at the end of the reply was lost.
    QCOMPARE(read[11999]->ID, QStringLiteral("m-11999"));
    QCOMPARE(read[11999]->Subject, subject.arg(11999));
    QCOMPARE(read[4000]->From, QStringLiteral("差出人 4000 <sender4000@example.jp>"));
}

// The direct path reads replies in every form HTTP/1.1 allows; what is not HTTP fails the call.
void TestTransport::repliesOfEveryForm_data()
{
    // connections counts the server's connections after the call and one more: 1 means the second
    // call reused the first connection, 2 that it needed a new one.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closes"); // the server closes the connection after the reply
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("connections"); // the server's, after the call and one more
    const QByteArray body = SetLivesReply();
    QByteArray chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 100-byte chunks, each size written in hex, e.g. 100 becomes "64"; the last piece is shorter.
    for (qsizetype at = 0; at < body.size(); at += 100) {
        const QByteArray piece = body.mid(at, 100);
        chunked += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    // The zero-size chunk ends the body.
    chunked += "0\r\n\r\n";
    QTest::newRow("with its length") << WithLength(body) << false << "" << 1;
    QTest::newRow("in chunks") << chunked << false << "" << 1;
    QTest::newRow("after 100 Continue") << "HTTP/1.1 100 Continue\r\n\r\n" + WithLength(body) << false << "" << 1;
    // The rest would pass for the answer to the next request.
    QTest::newRow("followed by bytes nobody asked for")
        << WithLength(body) + "HTTP/1.1 200 OK\r\n" << false << "" << 2;
    QTest::newRow("HTTP/1.0 without a length, ended by the close")
        << "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body << true << "" << 2;
    // A non-HTTP protocol banner where a status line should be.
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << true << "The server's reply is not HTTP"
                              << 2;
    QTest::newRow("cut off in the headers")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << true << "The connection closed after 0 bytes" << 2;
    // chopped(10) removes the last 10 bytes, so the error must count body.size() - 10 bytes
    // received.
    QTest::newRow("cut off in the body")
        << WithLength(body).chopped(10) << true
        << QStringLiteral("The connection closed after %1 bytes").arg(body.size() - 10) << 2;
}

void TestTransport::repliesOfEveryForm()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, closes);
    QFETCH(QString, error);
    QFETCH(int, connections);
    // The row's reply answers the first request and a well-formed one the second; any third
    // request would go unanswered.
    ScriptedServer server({{reply, closes}, {WithLength(SetLivesReply())}});
    THTTPRIO client;
    client.setUrl(server.url());
    RERARUzodPtr service = client.proxy();
    const QString result = CallError(*service);
    if (error.isEmpty())
        QCOMPARE(result, QStringLiteral("(no error)"));
    else
        QVERIFY2(result.startsWith(error), qPrintable(result));
    // Whatever the first reply was, the next call succeeds.
    QCOMPARE(CallError(*service), QStringLiteral("(no error)"));
    QCOMPARE(server.connections(), connections);
    // Exactly two requests: the client never re-sent either call.
    QCOMPARE(server.requests.size(), 2);
}

void TestTransport::keptConnectionClosedByServer_data()
{
    QTest::addColumn<bool>("kept"); // the unanswered request came on a kept connection
    QTest::newRow("kept: sent again on a new connection") << true;
    QTest::newRow("new: the call fails, nothing is sent again") << false;
}

// A server may close a kept connection just as the next request goes out on it. That request
// goes out once more on a new connection; on a new connection the same is a failure.
void TestTransport::keptConnectionClosedByServer()
{
    QFETCH(bool, kept);
    // answer replies normally; unanswered closes the connection without sending a byte.
    const Step answer{WithLength(SetLivesReply())};
    const Step unanswered{{}, true};
    ScriptedServer server(kept ? QList<Step>{answer, unanswered, answer} : QList<Step>{unanswered, answer});
    THTTPRIO client;
    client.setUrl(server.url());
    RERARUzodPtr service = client.proxy();
    if (kept) {
        QCOMPARE(CallError(*service), QStringLiteral("(no error)"));
        QCOMPARE(CallError(*service), QStringLiteral("(no error)"));
        // The second request came on connection 0 and went unanswered; the client sent it once
        // more, on connection 1.
        QCOMPARE(server.requests, (QList<int>{0, 0, 1}));
    } else {
        // On a fresh connection the same silence is an error, and nothing is sent again.
        QCOMPARE(CallError(*service), QStringLiteral("The connection closed after 0 bytes of the reply"));
        QCOMPARE(server.requests, (QList<int>{0}));
        QCOMPARE(CallError(*service), QStringLiteral("(no error)"));
        // The next call opens connection 1 and is answered.
        QCOMPARE(server.requests, (QList<int>{0, 1}));
    }
}

// A host that drops the handshake (a listening socket whose queue is full) holds the call
// only until the connect bound, and the event loop runs meanwhile.
void TestTransport::silentHostBoundsConnecting()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The guard closes the listener however the test ends, including after a failed check.
    const auto closeListener = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0);
    // A backlog of 0 with no accept() call, so the queue fills and stays full.
    QVERIFY(::listen(fd, 0) == 0);
    QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
    const int port = ntohs(addr.sin_port);
    // One connection fills the queue; the kernel drops the handshakes after it.
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(filler.waitForConnected(2000));

    THTTPRIO client;
    client.setUrl(QStringLiteral("http://127.0.0.1:%1/zelvo/ws/VEZAZUR.asmx").arg(port));
    // The connect bound is 700 ms; the exact error text below checks that this bound, and not the
    // overall timeout, ended the call.
    client.setConnectTimeoutMs(700);
    RERARUzodPtr service = client.proxy();
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(50);
    QElapsedTimer clock;
    clock.start();
    const QString error = CallError(*service);
    QCOMPARE(error, QStringLiteral("Connecting to 127.0.0.1 port %1 timed out after 700 milliseconds").arg(port));
    QVERIFY2(clock.elapsed() >= 650 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    // At least 5 of the roughly 14 possible 50 ms ticks, showing the loop ran while connecting.
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QCOMPARE(client.CallsUnderWay(), 0);
}
