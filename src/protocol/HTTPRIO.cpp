#include "protocol/HTTPRIO.h"

#include "core/Cp932.h"
#include "protocol/DirectHttp.h"
#include "protocol/SoapXml.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// HTTP/2 and some servers send no reason phrase; the common ones are filled in.
QString ReasonPhrase(const QByteArray &sent, int code)
{
    if (!sent.trimmed().isEmpty()) return QString::fromLatin1(sent.trimmed());
    switch (code) {
    case 301:
        return QStringLiteral("Moved Permanently");
    case 302:
        return QStringLiteral("Found");
    case 304:
        return QStringLiteral("Not Modified");
    case 307:
        return QStringLiteral("Temporary Redirect");
    case 308:
        return QStringLiteral("Permanent Redirect");
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 413:
        return QStringLiteral("Payload Too Large");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    default:
        return QString();
    }
}

// Certificates trusted besides the system's store, where OpenSSL programs take them from.
// Bounded: a folder of thousands of files is read no further.
QList<QSslCertificate> ExtraTrust()
{
    constexpr int MaxFiles = 1000;
    QList<QSslCertificate> out;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    const QString dir = qEnvironmentVariable("SSL_CERT_DIR");
    // A location that is missing or unreadable adds nothing.
    if (!file.isEmpty() && QFileInfo(file).isFile()) out += QSslCertificate::fromPath(file, QSsl::Pem);
    if (!dir.isEmpty()) {
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
        for (qsizetype i = 0; i < entries.size() && i < MaxFiles; ++i)
            out += QSslCertificate::fromPath(entries[i].filePath(), QSsl::Pem);
    }
    return out;
}

int Port(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

// "scheme://host:port" of an endpoint.
QByteArray Origin(const QUrl &url)
{
    return QStringLiteral("%1://%2:%3").arg(url.scheme().toLower(), url.host().toLower()).arg(Port(url)).toUtf8();
}

// Whether a 401's challenges (several headers arrive joined by commas) offer Basic.
bool OffersBasic(const QByteArray &challenges)
{
    for (const QByteArray &part : challenges.split(',')) {
        const QByteArray word = part.trimmed().toLower();
        if (word.startsWith("basic") && (word.size() == 5 || word.at(5) == ' ')) return true;
    }
    return false;
}

// A reply read wherever the transport hands it over, its events held for the calling thread:
// their handlers belong there.
template <class T> struct ReadResult {
    struct Event {
        bool unhandled;
        QString name;
        QString detail;
    };
    std::optional<T> value;
    QList<Event> events;

    soap::ReplyEvents holder()
    {
        return {[this](const QString &n, const QString &x) { events.append({true, n, x}); },
                [this](const QString &c, const QString &m) { events.append({false, c, m}); }};
    }
    void raise(const soap::ReplyEvents &to) const
    {
        for (const Event &e : events) {
            if (e.unhandled && to.OnUnhandledNode) to.OnUnhandledNode(e.name, e.detail);
            if (!e.unhandled && to.OnMemberDataNotReceived) to.OnMemberDataNotReceived(e.name, e.detail);
        }
    }
};

class TRERARUzodProxy final : public RERARUzod {
public:
    TRERARUzodProxy(THTTPRIO &client, QString url) : m_client(client), m_url(std::move(url)) {}

    TUserInfo Login(const QString &UserName, const QString &Password) override
    {
        return Call<TUserInfo>(QStringLiteral("Login"), {{QStringLiteral("UserName"), UserName},
                                                         {QStringLiteral("Password"), Password}});
    }
    int SetLives(qint64 UniqID) override
    {
        return NarrowResult(Call<qint64>(QStringLiteral("SetLives"), {{QStringLiteral("UniqID"), UniqID}}));
    }
    int NotLives(qint64 UniqID, const QString &Comment, const QString &ComeBack) override
    {
        return NarrowResult(
            Call<qint64>(QStringLiteral("NotLives"), {{QStringLiteral("UniqID"), UniqID},
                                                      {QStringLiteral("Comment"), Comment},
                                                      {QStringLiteral("ComeBack"), ComeBack}}));
    }
    ArrayOfTMailHeader MailList(qint64 UniqID, bool Pop3Chk) override
    {
        return Call<ArrayOfTMailHeader>(QStringLiteral("MailList"), {{QStringLiteral("UniqID"), UniqID},
                                                                     {QStringLiteral("Pop3Chk"), Pop3Chk}});
    }
    ArrayOfTSchedule Schedule(qint64 UniqID, qint64 BeforeMinute) override
    {
        return Call<ArrayOfTSchedule>(
            QStringLiteral("Schedule"),
            {{QStringLiteral("UniqID"), UniqID}, {QStringLiteral("BeforeMinute"), BeforeMinute}});
    }
    ArrayOfTMsgComment MsgBoard(qint64 UniqID) override
    {
        return Call<ArrayOfTMsgComment>(QStringLiteral("MsgBoard"), {{QStringLiteral("UniqID"), UniqID}});
    }
    int MsgDel(qint64 UniqID, qint64 MsgID) override
    {
        return NarrowResult(Call<qint64>(QStringLiteral("MsgDel"), {{QStringLiteral("UniqID"), UniqID},
                                                                    {QStringLiteral("MsgID"), MsgID}}));
    }
    ArrayOfTSanction ApprovalRequest(qint64 UniqID) override
    {
        return Call<ArrayOfTSanction>(QStringLiteral("ApprovalRequest"),
                                      {{QStringLiteral("UniqID"), UniqID}});
    }
    int AppointmentReg(qint64 UniqID, const ArrayOfTSchedule &Schedules) override
    {
        return NarrowResult(
            Call<qint64>(QStringLiteral("AppointmentReg"),
                         {{QStringLiteral("UniqID"), UniqID}, {QStringLiteral("Schedules"), Schedules}}));
    }
    ArrayOfTSchedule AppointmentGet(qint64 UniqID, double StartTime, double EndTime) override
    {
        return Call<ArrayOfTSchedule>(QStringLiteral("AppointmentGet"),
                                      {{QStringLiteral("UniqID"), UniqID},
                                       {QStringLiteral("StartTime"), StartTime},
                                       {QStringLiteral("EndTime"), EndTime}});
    }
    ArrayOfTUser UserList(const QString &QueryStr) override
    {
        return Call<ArrayOfTUser>(QStringLiteral("UserList"), {{QStringLiteral("QueryStr"), QueryStr}});
    }

private:
    template <class T> T Call(const QString &operation, const QList<soap::Param> &params)
    {
        // Shared: a cancelled call returns while its reply may still be read.
        const auto result = std::make_shared<ReadResult<T>>();
        m_client.Post(m_url, operation, soap::WriteRequest(operation, params),
                      [result, operation](const QByteArray &reply) {
                          result->value = soap::ReadReply<T>(reply, operation, result->holder());
                      });
        // Copies: a callback may pump events that reassign the client's handlers.
        const soap::ReplyEvents events{m_client.OnUnhandledNode, m_client.OnMemberDataNotReceived};
        result->raise(events);
        return std::move(*result->value);
    }

    THTTPRIO &m_client;
    const QString m_url;
};

} // namespace

// Kept between calls: the access manager (it keeps a connection alive per server) and the
// server that asked for Basic authentication, which from then on gets the credentials up
// front. A call to another server forgets it, so that credentials one server asked for
// never go unasked to another.
struct THTTPRIO::Connections {
    std::unique_ptr<QNetworkAccessManager> manager;
    QByteArray lastOrigin;
    QByteArray basicOrigin;
    std::vector<Job *> jobs; // exchanges under way, innermost last
    // Kept connections of the direct path; its exchange threads may return them later.
    std::shared_ptr<http::IdleConnections> idle = std::make_shared<http::IdleConnections>();

    QNetworkAccessManager &managerHere()
    {
        // A manager serves the thread it was made in.
        if (!manager || manager->thread() != QThread::currentThread()) {
            manager = std::make_unique<QNetworkAccessManager>();
            manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        }
        return *manager;
    }
};

// One exchange under way.
struct THTTPRIO::Job {
    std::function<void()> stop; // ends the transfer at once
    QString why;                // our reason for ending it early, if any
    bool tooLarge = false;

    void end(const QString &reason)
    {
        if (why.isEmpty()) why = reason;
        if (stop) stop();
    }
};

struct THTTPRIO::Exchange {
    int status = 0; // 0: no HTTP reply
    QByteArray reason;
    QByteArray challenges;
    QByteArray body;
    QString error; // the transport's text when there is no HTTP reply
    bool tooLarge = false;
    bool read = false; // the reader has had the body
    std::exception_ptr readFailure;
};

THTTPRIO::THTTPRIO() : m_connections(std::make_unique<Connections>()) {}

THTTPRIO::~THTTPRIO()
{
    // Replies still under way belong to the manager, which ends them.
    m_connections->manager.reset();
}

void THTTPRIO::CancelCalls()
{
    m_cancelled = true;
    for (Job *job : m_connections->jobs)
        job->end(QStringLiteral("The call was cancelled"));
}

RERARUzodPtr THTTPRIO::proxy()
{
    return std::make_unique<TRERARUzodProxy>(*this, m_url);
}

THTTPRIO::Proxy THTTPRIO::ProxyFromEnvironment(const QUrl &url)
{
    const auto env = [](const char *name) { return qEnvironmentVariable(name).trimmed(); };
    const QString host = url.host().toLower();
    QString noProxy = env("no_proxy");
    if (noProxy.isEmpty()) noProxy = env("NO_PROXY");
    for (QString entry : noProxy.split(u',', Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry == QLatin1String("*")) return {};
        if (entry.startsWith(u'.')) entry.remove(0, 1);
        if (!entry.isEmpty() && (host == entry || host.endsWith(u'.' + entry))) return {};
    }
    QString setting;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        setting = env("https_proxy");
        if (setting.isEmpty()) setting = env("HTTPS_PROXY");
    } else {
        setting = env("http_proxy");
    }
    if (setting.isEmpty()) setting = env("all_proxy");
    if (setting.isEmpty()) setting = env("ALL_PROXY");
    if (setting.isEmpty()) return {};
    if (!setting.contains(QLatin1String("://"))) setting.prepend(QLatin1String("http://"));
    const QUrl parsed(setting);
    Proxy proxy;
    const QString scheme = parsed.scheme().toLower();
    proxy.socks = scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h");
    proxy.host = parsed.host();
    proxy.port = quint16(parsed.port(1080));
    proxy.user = parsed.userName();
    proxy.password = parsed.password();
    return proxy;
}

QList<QSslCertificate> THTTPRIO::SystemRoots()
{
    // Reading the system's store takes over 100 ms: it is read once, on a thread of its own
    // while this thread's event loop goes on, and counts as a call under way meanwhile.
    static std::mutex lock;
    static std::optional<QList<QSslCertificate>> roots;
    {
        const std::lock_guard guard(lock);
        if (roots) return *roots;
    }
    QList<QSslCertificate> read;
    {
        QEventLoop loop;
        ++m_callsUnderWay;
        std::thread reader([&] {
            read = QSslConfiguration::systemCaCertificates();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        reader.join();
        --m_callsUnderWay;
    }
    const std::lock_guard guard(lock);
    if (!roots) roots = read;
    return *roots;
}

namespace {

// The bounds of one exchange while the caller's event loop runs: its whole time, the time until
// its request starts to go out, and a server that sends too little for too long. Each ends
// the exchange through `end` with the text the call fails with.
class Bounds {
public:
    struct Limits {
        int totalMs;
        int connectMs;
        int lowSpeedBytesPerSecond;
        int lowSpeedSeconds;
    };
    // `started`, where given, tells whether the request has started to go out; without it the
    // caller reports that through connected().
    Bounds(const Limits &limits, const QString &where, std::function<qint64()> received,
           std::function<qint64()> moved, std::function<void(const QString &)> end,
           std::function<bool()> started = {})
    {
        m_total.setSingleShot(true);
        m_connecting.setSingleShot(true);
        QObject::connect(&m_total, &QTimer::timeout, [limits, received, end] {
            end(QStringLiteral("Operation timed out after %1 milliseconds with %2 bytes received")
                    .arg(limits.totalMs)
                    .arg(received()));
        });
        QObject::connect(&m_connecting, &QTimer::timeout, [this, limits, where, started, end] {
            if (started && started())
                connected();
            else
                end(QStringLiteral("Connecting to %1 timed out after %2 milliseconds").arg(where).arg(limits.connectMs));
        });
        // A server that sends less than the low speed a second, second after second, has stopped.
        QObject::connect(&m_speed, &QTimer::timeout, [this, limits, moved, started, end] {
            if (started && !started()) return;
            const qint64 now = moved();
            m_slowTicks = now - m_movedBefore < limits.lowSpeedBytesPerSecond ? m_slowTicks + 1 : 0;
            m_movedBefore = now;
            if (m_slowTicks >= limits.lowSpeedSeconds)
                end(QStringLiteral("Operation too slow. Less than %1 bytes/sec transferred the last %2 seconds")
                        .arg(limits.lowSpeedBytesPerSecond)
                        .arg(limits.lowSpeedSeconds));
        });
        m_total.start(limits.totalMs);
        m_connecting.start(limits.connectMs);
        if (started) m_speed.start(1000);
    }

    // The request has started to go out: the connect bound is met and the speed check begins.
    void connected()
    {
        m_connecting.stop();
        if (!m_speed.isActive()) m_speed.start(1000);
    }

private:
    QTimer m_total;
    QTimer m_connecting;
    QTimer m_speed;
    qint64 m_movedBefore = 0; // bytes either way at the last tick of the speed check
    int m_slowTicks = 0;
};

// An exchange counted as under way, where CancelCalls reaches it, until leave() or the end of
// its scope.
template <class Job> class Enlisted {
public:
    Enlisted(std::vector<Job *> &jobs, int &count, Job &job) : m_jobs(jobs), m_count(count), m_job(job)
    {
        jobs.push_back(&job);
        ++count;
    }
    ~Enlisted() { leave(); }
    Enlisted(const Enlisted &) = delete;
    Enlisted &operator=(const Enlisted &) = delete;

    void leave()
    {
        if (std::exchange(m_left, true)) return;
        m_jobs.erase(std::find(m_jobs.begin(), m_jobs.end(), &m_job));
        --m_count;
    }

private:
    std::vector<Job *> &m_jobs;
    int &m_count;
    Job &m_job;
    bool m_left = false;
};

// The whole HTTP/1.1 message of a request the direct path sends.
QByteArray DirectRequest(const QNetworkRequest &request, const QByteArray &body)
{
    const QUrl &url = request.url();
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) target = "/";
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1 && url.port() != 80) host += ':' + QByteArray::number(url.port());
    QByteArray out = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    const auto add = [&out](const QByteArray &name, const QByteArray &value) {
        // A line break in a value would start a header of its own.
        if (value.contains('\r') || value.contains('\n'))
            throw EServiceError(QStringLiteral("The request header %1 holds a line break").arg(QString::fromLatin1(name)));
        out += name + ": " + value + "\r\n";
    };
    add("Content-Type", request.header(QNetworkRequest::ContentTypeHeader).toByteArray());
    for (const QByteArray &name : request.rawHeaderList())
        add(name, request.rawHeader(name));
    add("Content-Length", QByteArray::number(body.size()));
    out += "Connection: keep-alive\r\n\r\n";
    out.reserve(out.size() + body.size());
    out += body;
    return out;
}

} // namespace

THTTPRIO::Exchange THTTPRIO::Run(const QNetworkRequest &request, const QByteArray &body, const ReplyReader &read)
{
    Connections &c = *m_connections;
    const QUrl &url = request.url();
    const Proxy proxy = ProxyFromEnvironment(url);
    // Where the connection goes, for the texts of its failures.
    const QString where = proxy.host.isEmpty()
                              ? QStringLiteral("%1 port %2").arg(url.host()).arg(Port(url))
                              : QStringLiteral("the proxy %1 port %2").arg(proxy.host).arg(proxy.port);
    const Bounds::Limits limits{m_timeoutMs, m_connectTimeoutMs, m_lowSpeedBytesPerSecond, m_lowSpeedSeconds};

    Job job;
    const auto end = [&job](const QString &reason) { job.end(reason); };
    Exchange result;
    QEventLoop loop;
    bool finished = false;

    // Plain HTTP straight to the server: on a thread of our own, one hand-over each way.
    if (proxy.host.isEmpty() && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0) {
        http::DirectExchange exchange(
            c.idle, url.host(QUrl::FullyEncoded), quint16(Port(url)), where, DirectRequest(request, body), MaxReplyBytes,
            [&] {
                finished = true;
                loop.quit();
            },
            read);
        job.stop = [&] {
            exchange.end();
            finished = true;
            loop.quit();
        };
        Enlisted enlisted(c.jobs, m_callsUnderWay, job);
        {
            // The limits are the network's: a reply that is in is not ended while it is read.
            const Bounds bounds(
                limits, where, [&] { return exchange.received(); },
                [&] { return exchange.received() + exchange.sent(); },
                [&](const QString &reason) {
                    if (!exchange.replied()) job.end(reason);
                },
                [&] { return exchange.sent() > 0; });
            if (!finished) loop.exec();
        }
        // Left early only when the application leaves all its loops: it is quitting, and
        // nothing more goes to the server.
        if (!finished) {
            m_cancelled = true;
            job.end(QStringLiteral("The call was cancelled"));
        }
        enlisted.leave();
        if (!job.why.isEmpty()) {
            result.error = job.why;
            return result;
        }
        http::DirectResult reply = exchange.result();
        result.tooLarge = reply.tooLarge;
        if (reply.tooLarge) return result;
        result.status = reply.status;
        result.reason = reply.reason;
        result.challenges = reply.challenges;
        result.body = std::move(reply.body);
        result.error = reply.error;
        result.read = reply.read;
        result.readFailure = reply.readFailure;
        return result;
    }

    QNetworkAccessManager &manager = c.managerHere();
    manager.setProxy(proxy.host.isEmpty()
                         ? QNetworkProxy(QNetworkProxy::NoProxy)
                         : QNetworkProxy(proxy.socks ? QNetworkProxy::Socks5Proxy : QNetworkProxy::HttpProxy,
                                         proxy.host, proxy.port, proxy.user, proxy.password));
    QNetworkReply *reply = manager.post(request, body);
    const QPointer<QNetworkReply> guarded(reply);
    job.stop = [guarded] {
        if (guarded) guarded->abort();
    };
    // The manager owns its replies too: whichever goes first, the reply goes once.
    const auto owner = qScopeGuard([guarded] { delete guarded.data(); });
    Enlisted enlisted(c.jobs, m_callsUnderWay, job);

    qint64 received = 0, sent = 0;
    const auto take = [&] {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0) return;
        if (result.body.size() + available > MaxReplyBytes) {
            job.tooLarge = true;
            job.end(QString());
            return;
        }
        // A reply of one piece is taken as it is read; pieces go into the room made for them.
        if (result.body.capacity() == 0)
            result.body = reply->readAll();
        else
            result.body.append(reply->read(available));
        received += available;
    };
    // What the manager holds unread is bounded too: past this it stops reading from the server
    // until this side has read.
    constexpr qint64 Unread = 1024 * 1024;
    reply->setReadBufferSize(Unread);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] {
        // A reply announced too large is refused before it comes; one that comes in pieces is
        // given its room at once, as a hint within the limit.
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > MaxReplyBytes) {
            job.tooLarge = true;
            job.end(QString());
        } else if (length > Unread && result.body.isEmpty()) {
            result.body.reserve(qsizetype(length));
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    Bounds bounds(limits, where, [&] { return received; }, [&] { return received + sent; }, end);
    // Connected once the first bytes go out (a large request takes a while to send).
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 bytes, qint64) {
        sent = bytes;
        if (bytes > 0) bounds.connected();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &loop, [&] { bounds.connected(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    if (!reply->isFinished()) loop.exec();
    // Left early only when the application leaves all its loops: it is quitting, and nothing
    // more goes to the server.
    if (!reply->isFinished()) {
        m_cancelled = true;
        job.end(QStringLiteral("The call was cancelled"));
    }
    if (!job.tooLarge) take();
    enlisted.leave();

    result.tooLarge = job.tooLarge;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && job.why.isEmpty() && !job.tooLarge) {
        result.status = status.toInt();
        result.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
        result.challenges = reply->rawHeader("WWW-Authenticate");
        // A reply cut short is no reply.
        if (reply->error() == QNetworkReply::RemoteHostClosedError) {
            result.status = 0;
            result.error = QStringLiteral("The connection closed after %1 bytes of the reply").arg(received);
        }
    } else if (!job.why.isEmpty()) {
        result.error = job.why;
    } else if (reply->error() == QNetworkReply::ConnectionRefusedError) {
        result.error = QStringLiteral("Failed to connect to %1: %2").arg(where, reply->errorString());
    } else {
        result.error = reply->errorString();
    }
    return result;
}

QByteArray THTTPRIO::Post(const QString &url, const QString &operation, const QByteArray &request,
                          const ReplyReader &read)
{
    if (m_cancelled) throw ECallCancelled();
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw EServiceError(QStringLiteral("Protocol \"%1\" not supported").arg(parsed.scheme()));
    if (parsed.host().isEmpty()) throw EServiceError(QStringLiteral("No host in the URL \"%1\"").arg(url));
    Connections &c = *m_connections;
    const QByteArray origin = Origin(parsed);
    if (c.lastOrigin != origin) {
        c.lastOrigin = origin;
        c.basicOrigin.clear();
    }

    QNetworkRequest http(parsed);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=\"utf-8\""));
    http.setRawHeader("SOAPAction", '"' + soap::Action(operation).toUtf8() + '"');
    http.setRawHeader("User-Agent", UserAgent);
    // Asked for nothing else, a server sends the reply as it is; Qt would otherwise ask for
    // compressed replies and inflate them without a bound.
    http.setRawHeader("Accept-Encoding", "identity");
    http.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    http.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    http.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (scheme == QLatin1String("https")) {
        // Touched only for https: the TLS library is loaded on first use.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> extra = ExtraTrust();
        // Added certificates turn off Qt's lookup in the system's store, so that store is
        // given in full beside them.
        if (!extra.isEmpty()) tls.setCaCertificates(SystemRoots() + extra);
        http.setSslConfiguration(tls);
    }

    if (OnBeforePost) OnBeforePost(*this, request);

    // Taken after the hook, which is where the controller refreshes them. They go out only to
    // a server that asked for Basic: up front once it has, else after its 401.
    const QByteArray user = ToCp932(m_userName);
    const QByteArray password = ToCp932(m_password);
    const bool credentials = !user.isEmpty() || !password.isEmpty();
    const QByteArray basic = "Basic " + (user + ':' + password).toBase64();
    if (credentials && c.basicOrigin == origin) http.setRawHeader("Authorization", basic);

    Exchange reply = Run(http, request, read);
    if (!m_cancelled && reply.status == 401 && credentials && !http.hasRawHeader("Authorization") &&
        OffersBasic(reply.challenges)) {
        c.basicOrigin = origin;
        http.setRawHeader("Authorization", basic);
        reply = Run(http, request, read);
    }
    // No longer under way: what waited for the call may be started from here.
    if (OnTransferEnded) OnTransferEnded();
    if (m_cancelled) throw ECallCancelled();
    if (reply.tooLarge)
        throw EServiceError(
            QStringLiteral("The server's reply is larger than %1 MiB").arg(MaxReplyBytes / (1024 * 1024)));
    if (reply.status == 0) throw EServiceError(reply.error);
    if (reply.status < 200 || reply.status > 299) {
        // ASP.NET sends faults with status 500: the fault string says more than the status.
        if (const std::optional<QString> fault = soap::FindFault(reply.body)) throw EServiceError(*fault);
        const QString reason = ReasonPhrase(reply.reason, reply.status);
        throw EServiceError(reason.isEmpty() ? QStringLiteral("HTTP %1").arg(reply.status)
                                             : QStringLiteral("HTTP %1 %2").arg(reply.status).arg(reason));
    }
    if (reply.readFailure) std::rethrow_exception(reply.readFailure);
    if (read && !reply.read) read(reply.body);
    return reply.body;
}
