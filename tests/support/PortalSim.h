// PortalSim: runs the reference portal (portal-sim) for a test, on free
// loopback ports, and drives its admin API.
//
//     PortalSim portal;                        // base folder "/zelvo", plain HTTP
//     QVERIFY2(portal.start(), qPrintable(portal.errorString()));
//     QVERIFY(portal.seed(QJsonObject{{"users", QJsonArray{QJsonObject{
//         {"id", 7}, {"name", "taro"}, {"password", "secret"}, {"displayName", "山田 太郎"}}}}}));
//     // point the code under test at portal.baseUrl() ...
//     QCOMPARE(portal.calls().size(), 1);
//
// The process stops when the object is destroyed. Every admin call blocks
// without running a Qt event loop. Calls that fail return false or an empty
// value and set errorString().
//
// Seed data (the JSON of seed(), also accepted by "portal-sim --seed FILE"):
//   {"users": [{
//      "id": 7,                     // UniqID (>= 0); optional for new users
//      "name": "taro",              // login name, compared exactly
//      "password": "secret",        // plain; Login expects MD5 hex of its CP932 bytes
//      "passwordMd5": "5ebe…",      // optional alternative to "password"
//      "displayName", "email", "contact", "info",   // TUserInfo (info: greeting on login)
//      "kana", "kanji", "group", "tel", "mailAddr", // TSearchUser
//      "present": true, "comment": "外出", "comeBack": "15:00",  // presence
//      "loggedIn": true,            // as if Login had succeeded
//      "refuseCode": -5, "refuseInfo": "…",        // Login refuses with this code
//      "mail":      [{"id": "m-1", "recvTime": T, "from", "subject", "pop3": false}],
//      "schedules": [{"id": 101, "start": T, "end": T, "status": 1, "subject", "comment"}],
//      "messages":  [{"id": 1, "addTime": T, "from", "subject", "comment", "request", "read": false}],
//      "approvals": [{"id": "A-1", "addTime": T, "title", "subMode": true}]}]}
// T is a date-time: a number (days since 1899-12-30, local time), an ISO
// date-time "2024-01-02T09:00", or "now", "now+15m", "now-2h", "now+1d", or a
// whole day from today's date, optionally at a time: "today", "today+2d 09:30".
// Seeding adds: an existing user (same id, or same name without id) is
// updated field by field and keeps its items. A missing string is null and
// left out of the reply records; "" is an empty element.
#pragma once

#include "TestHttp.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class PortalSim {
public:
    struct Options {
        QString base = QStringLiteral("/zelvo"); // base folder; "" for none
        QString basicAuth;                       // "user:password": require Basic auth
        QString certFile;                        // with keyFile: serve HTTPS
        QString keyFile;
        int delayMs = 0;   // delay of every SOAP call
        bool demo = false; // load the demo data set
        QString seedFile;  // a JSON file in the seed() form
        QString dbFile;    // SQLite file; empty: in memory
        QStringList extraArgs;
    };

    PortalSim();
    explicit PortalSim(Options options);
    ~PortalSim();
    PortalSim(const PortalSim &) = delete;
    PortalSim &operator=(const PortalSim &) = delete;

    // Starts the process and waits (up to 10 s) until it listens.
    bool start();
    void stop();
    bool isRunning() const;
    QString errorString() const { return error_; }

    int port() const { return port_; }
    int adminPort() const { return adminPort_; }
    // "http://127.0.0.1:PORT/zelvo" ("https://…" with a certificate): the
    // agent's base URL, without a trailing slash.
    QString baseUrl() const;
    // baseUrl() + "/ws/VEZAZUR.asmx".
    QString serviceUrl() const;

    // Admin API.
    bool seed(const QJsonObject &data);
    bool reset(); // empties the store, the call log, the misbehaviour and the clock pin
    // Every SOAP request received, oldest first. Each entry: "operation"
    // (from the SOAPAction, or null), "soapAction", "contentType", "userAgent",
    // "expect", "contentLength", "transferEncoding" (raw header values or null),
    // "authorization" {"present", "scheme", "user", "password"}, "body" (raw),
    // "params" (parsed parameters by name; Schedules as an array of objects),
    // "status" (HTTP status answered), "misbehaviour" (kind or null), "time",
    // "remoteAddr" and "remotePort" (the client's end of the connection: calls on one
    // connection share the port). With Basic authentication required, a request without
    // the right credentials is logged too, with status 401 and an empty body (the
    // portal refuses it unread; contentLength tells what it announced).
    QJsonArray calls();
    bool clearCalls();
    // {"user", "id", "present", "comment", "comeBack", "loggedIn"}; {} for an unknown user.
    QJsonObject presence(const QString &user);
    // [{"id", "start", "end", "status", "subject", "comment"}] ordered by start.
    QJsonArray appointments(const QString &user);
    // [{"id", "addTime", "from", "subject", "read"}] ordered by time.
    QJsonArray messages(const QString &user);
    // Misbehave on the next `count` SOAP calls. Kinds and their extra fields:
    //   "fault" {"message"}        soap:Server fault, HTTP 500
    //   "http500", "http401"       HTML error page (401 with WWW-Authenticate)
    //   "malformed"                reply with misnested closing tags
    //   "truncated"                the first half of the reply, consistent Content-Length
    //   "disconnect"               announces the full length, sends half, closes
    //   "extra-element" {"name", "value"}  one more element in every record (<Extra>x</Extra>)
    //   "missing-member" {"member"}        drops a member from every record (default:
    //                              Email of TUserInfo, the second member of array items)
    //   "out-of-range" {"value"}   integer results become 4294967296
    //   "nil"                      the result element is left out
    //   "hang" {"ms"}              waits ms (default 120000) before answering normally
    //   "stall" {"ms"}             sends the first half of the reply, waits ms (default
    //                              120000), then the rest
    //   "none"                     switches any misbehaviour off
    bool misbehave(const QString &kind, int count = 1, const QJsonObject &extra = {});
    // From now until misbehave("none") or reset(), each SOAP call independently misbehaves
    // with probability `rate`, in a kind drawn from `kinds` (any of the above but "stall"
    // and "none"); `extra` holds their fields ("ms" of a hang, "message" of a fault). The
    // same seed and the same calls in the same order misbehave the same way.
    bool misbehaveAtRandom(double rate, const QStringList &kinds, quint32 seed,
                           const QJsonObject &extra = {});
    // Pins the portal's clock (a T as in the seed data); unpinClock() returns to real time.
    bool pinClock(const QJsonValue &now);
    bool unpinClock();
    double now(); // the portal's current date-time

    // Any admin request; the reply's JSON is in body.
    HttpReply admin(const QByteArray &method, const QString &path, const QJsonObject &body = {});

private:
    QJsonValue adminJson(const QByteArray &method, const QString &path, const QJsonObject &body = {});

    Options options_;
    QProcess process_;
    int port_ = 0;
    int adminPort_ = 0;
    QString error_;
};

// Makes a self-signed certificate for 127.0.0.1 with the openssl command, as cert.pem and
// key.pem in `dir`. False (and an empty path) when openssl fails.
bool MakeSelfSignedCertificate(const QString &dir, QString *certFile, QString *keyFile);
