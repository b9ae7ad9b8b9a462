/*
 * Launches the portal-sim executable as a child process, learns its two ports from its standard
 * output, and drives its JSON admin server over loopback HTTP. start() must succeed before
 * baseUrl(), serviceUrl() or any admin call means anything, because port_ and adminPort_ stay 0
 * until then. Every admin helper goes through adminJson(). That function turns a non-200 reply
 * into an undefined value and sets error_, so the bool wrappers only test for undefined.
 * MakeSelfSignedCertificate produces the files that Options.certFile and keyFile need for HTTPS.
 */
#include "PortalSim.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QUrl>

PortalSim::PortalSim() : PortalSim(Options{}) {}

PortalSim::PortalSim(Options options) : options_(std::move(options)) {}

PortalSim::~PortalSim()
{
    stop();
}

bool PortalSim::start()
{
    // Port 0 lets the system pick free ports; the real numbers come back on stdout.
    QStringList args = {"--port", "0", "--admin-port", "0"};
    if (!options_.base.isEmpty()) args << "--base" << options_.base;
    if (!options_.basicAuth.isEmpty()) args << "--basic-auth" << options_.basicAuth;
    // keyFile is passed only together with certFile, and the scheme in baseUrl() depends on
    // certFile alone.
    if (!options_.certFile.isEmpty()) args << "--cert" << options_.certFile << "--key" << options_.keyFile;
    if (options_.delayMs > 0) args << "--delay" << QString::number(options_.delayMs);
    if (options_.demo) args << "--demo";
    if (!options_.seedFile.isEmpty()) args << "--seed" << options_.seedFile;
    if (!options_.dbFile.isEmpty()) args << "--db" << options_.dbFile;
    args << options_.extraArgs;

    // Stderr of the simulator goes to the test's own stderr, which keeps stdout for the port lines
    // read below.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(PORTAL_SIM_PATH), args);
    if (!process_.waitForStarted(5000)) {
        error_ = "portal-sim did not start: " + process_.errorString();
        return false;
    }
    // The first two lines tell the ports once both servers listen.
    const QDeadlineTimer deadline(10000);
    QByteArray out;
    // Both the PORT and the ADMIN line are needed, in either order; any other line is skipped.
    while (!(port_ > 0 && adminPort_ > 0)) {
        // Lines already buffered raise no new readyRead, so canReadLine is checked first. Once the
        // 10 s deadline has passed, remainingTime() is 0, waitForReadyRead fails at once and the
        // error path runs, telling an exited process from a silent one.
        if (!process_.canReadLine() && !process_.waitForReadyRead(int(deadline.remainingTime()))) {
            error_ = process_.state() == QProcess::NotRunning
                         ? QStringLiteral("portal-sim ended (exit code %1)").arg(process_.exitCode())
                         : QStringLiteral("portal-sim did not report its ports");
            // A failed start leaves no process behind.
            stop();
            return false;
        }
        while (process_.canReadLine()) {
            // For example "PORT 43117\n" splits into "PORT" and "43117" and sets port_ to 43117; a
            // non-numeric value gives 0, so the loop keeps waiting.
            const QList<QByteArray> words = process_.readLine().trimmed().split(' ');
            if (words.size() == 2 && words[0] == "PORT")
                port_ = words[1].toInt();
            else if (words.size() == 2 && words[0] == "ADMIN")
                adminPort_ = words[1].toInt();
        }
    }
    return true;
}

void PortalSim::stop()
{
    // Returns at once when nothing runs, so the destructor may follow an explicit stop().
    if (process_.state() == QProcess::NotRunning) return;
    // Allows 3 s for a clean exit after terminate, then kills and waits up to 3 s more.
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

bool PortalSim::isRunning() const
{
    // A process that is still Starting counts as not running here.
    return process_.state() == QProcess::Running;
}

QString PortalSim::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(options_.certFile.isEmpty() ? "http" : "https")
        .arg(port_)
        .arg(options_.base);
}

QString PortalSim::serviceUrl() const
{
    return baseUrl() + QStringLiteral("/ws/VEZAZUR.asmx");
}

HttpReply PortalSim::admin(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    HttpRequest r;
    r.method = method;
    // The admin server is always plain HTTP on adminPort_, even when the SOAP side uses HTTPS.
    r.url = QStringLiteral("http://127.0.0.1:%1%2").arg(adminPort_).arg(path);
    // Only POST sends a body; GET and DELETE ignore whatever body holds.
    if (method == "POST") {
        r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        r.headers << "Content-Type: application/json";
    }
    return httpRequest(r);
}

QJsonValue PortalSim::adminJson(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    const HttpReply reply = admin(method, path, body);
    // The body is parsed before the status check so that the error text can use the server's
    // "error" field.
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    if (reply.status != 200) {
        error_ = QStringLiteral("admin %1 %2: %3 %4")
                     .arg(QString::fromLatin1(method), path)
                     .arg(reply.status)
                     .arg(reply.error.isEmpty() ? doc.object().value("error").toString() : reply.error);
        qWarning("PortalSim: %s", qPrintable(error_));
        return QJsonValue::Undefined;
    }
    // A 200 reply whose body is not JSON still yields an empty object, not Undefined.
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

bool PortalSim::seed(const QJsonObject &data)
{
    return !adminJson("POST", "/seed", data).isUndefined();
}

bool PortalSim::reset()
{
    return !adminJson("POST", "/reset").isUndefined();
}

QJsonArray PortalSim::calls()
{
    // On failure the undefined value becomes an empty array, which looks the same as an empty log;
    // only errorString() tells them apart.
    return adminJson("GET", "/calls").toArray();
}

bool PortalSim::clearCalls()
{
    return !adminJson("DELETE", "/calls").isUndefined();
}

static QString userQuery(const QString &path, const QString &user)
{
    // Percent-encoding keeps spaces, '&' or non-ASCII names in one query value, so "a b" becomes
    // "?user=a%20b".
    return path + QStringLiteral("?user=") + QString::fromLatin1(QUrl::toPercentEncoding(user));
}

QJsonObject PortalSim::presence(const QString &user)
{
    return adminJson("GET", userQuery("/presence", user)).toObject();
}

QJsonArray PortalSim::appointments(const QString &user)
{
    return adminJson("GET", userQuery("/appointments", user)).toArray();
}

QJsonArray PortalSim::messages(const QString &user)
{
    return adminJson("GET", userQuery("/messages", user)).toArray();
}

bool PortalSim::misbehave(const QString &kind, int count, const QJsonObject &extra)
{
    // Keys "kind" and "count" in extra are overwritten.
    QJsonObject body = extra;
    body.insert("kind", kind);
    body.insert("count", count);
    return !adminJson("POST", "/misbehave", body).isUndefined();
}

bool PortalSim::misbehaveAtRandom(double rate, const QStringList &kinds, quint32 seed,
                                  const QJsonObject &extra)
{
    QJsonObject body = extra;
    body.insert("kind", "random");
    body.insert("rate", rate);
    body.insert("kinds", QJsonArray::fromStringList(kinds));
    // Widened to qint64 so that every quint32, up to 4294967295, goes into the JSON as a positive
    // integer.
    body.insert("seed", qint64(seed));
    return !adminJson("POST", "/misbehave", body).isUndefined();
}

bool PortalSim::pinClock(const QJsonValue &now)
{
    return !adminJson("POST", "/clock", QJsonObject{{"now", now}}).isUndefined();
}

bool PortalSim::unpinClock()
{
    // A null "now" on the same endpoint as pinClock releases the pin.
    return !adminJson("POST", "/clock", QJsonObject{{"now", QJsonValue::Null}}).isUndefined();
}

double PortalSim::now()
{
    // Gives 0.0 when the admin call fails.
    return adminJson("GET", "/clock").toObject().value("now").toDouble();
}

bool MakeSelfSignedCertificate(const QString &dir, QString *certFile, QString *keyFile)
{
    const QString cert = dir + QStringLiteral("/cert.pem");
    const QString key = dir + QStringLiteral("/key.pem");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    // A 30 s timeout, a crash or a nonzero exit code all count as failure, and both output paths
    // are then cleared.
    const bool ok = openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
                    openssl.exitCode() == 0;
    *certFile = ok ? cert : QString();
    *keyFile = ok ? key : QString();
    return ok;
}
