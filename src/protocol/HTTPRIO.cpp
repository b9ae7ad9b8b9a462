#include "protocol/HTTPRIO.h"

#include "core/Cp932.h"
#include "protocol/SoapXml.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL *handle = nullptr;
    QByteArray body;
    QByteArray statusLine; // the last one: interim responses come first
    bool tooLarge = false;
    bool sized = false;
};

size_t OnBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (qint64(t->body.size()) + qint64(bytes) > THTTPRIO::MaxReplyBytes) {
        t->tooLarge = true;
        return 0; // makes libcurl abort the transfer
    }
    if (!t->sized) {
        t->sized = true;
        // Grown piece by piece, a reply of megabytes is copied over and over into fresh
        // memory. The announced length is only a hint: within the limit, and never trusted
        // for anything else.
        curl_off_t length = -1;
        if (curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length > 0 && length <= THTTPRIO::MaxReplyBytes)
            t->body.reserve(qsizetype(length));
    }
    t->body.append(data, qsizetype(bytes));
    return bytes;
}

size_t OnHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    if (bytes > 5 && qstrncmp(data, "HTTP/", 5) == 0)
        t->statusLine = QByteArray(data, qsizetype(bytes)).trimmed();
    return bytes;
}

// HTTP/2 and some servers send no reason phrase; the common ones are filled in.
QString ReasonPhrase(const QByteArray &statusLine, long code)
{
    const QList<QByteArray> parts = statusLine.split(' ');
    if (parts.size() > 2) {
        const QByteArray reason = statusLine.mid(parts[0].size() + parts[1].size() + 2).trimmed();
        if (!reason.isEmpty()) return QString::fromLatin1(reason);
    }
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

struct CurlDeleter {
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// Certificate locations trusted besides the system's store, as OpenSSL programs take them.
struct ExtraTrust {
    QByteArray file = qgetenv("SSL_CERT_FILE");
    QByteArray dir = qgetenv("SSL_CERT_DIR");
    bool any() const { return !file.isEmpty() || !dir.isEmpty(); }
};

// Adds the extra locations to the store libcurl has filled from the system's, so that both
// are trusted (CURLOPT_CAINFO would replace the system's).
CURLcode AddExtraTrust(CURL *, void *sslContext, void *user)
{
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslContext));
    if (!store) return CURLE_OK;
    const auto *extra = static_cast<const ExtraTrust *>(user);
    // A location that is missing or unreadable adds nothing, as elsewhere; its errors must
    // not be taken for the handshake's.
    if (!extra->file.isEmpty()) X509_STORE_load_file(store, extra->file.constData());
    if (!extra->dir.isEmpty()) X509_STORE_load_path(store, extra->dir.constData());
    ERR_clear_error();
    return CURLE_OK;
}

// "scheme://host:port" of an endpoint.
QByteArray Origin(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return QStringLiteral("%1://%2:%3").arg(scheme, url.host().toLower()).arg(port).toUtf8();
}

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
        const QByteArray reply = m_client.Post(m_url, operation, soap::WriteRequest(operation, params));
        // Copies: a callback may pump events that reassign the client's handlers.
        const soap::ReplyEvents events{m_client.OnUnhandledNode, m_client.OnMemberDataNotReceived};
        return soap::ReadReply<T>(reply, operation, events);
    }

    THTTPRIO &m_client;
    const QString m_url;
};

} // namespace

// libcurl state kept between calls: the connection cache (shared by every handle of this
// client, so that calls reuse a kept-alive connection) and one handle, kept because it
// also remembers that its server asked for Basic authentication.
struct THTTPRIO::Connections {
    CURLSH *share = curl_share_init();
    CURL *kept = nullptr;
    QByteArray keptOrigin;
    bool busy = false;
    // Transfers under way; touched on the calling thread only.
    std::vector<Job *> jobs;
    // A call made while another waits (from an event handled meanwhile) transfers on a
    // second thread at the same time: the shared cache needs its locks.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    static void Lock(CURL *, curl_lock_data data, curl_lock_access, void *user)
    {
        static_cast<Connections *>(user)->locks[size_t(data)].lock();
    }
    static void Unlock(CURL *, curl_lock_data data, void *user)
    {
        static_cast<Connections *>(user)->locks[size_t(data)].unlock();
    }

    Connections()
    {
        if (!share) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, Lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, Unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
            curl_share_setopt(share, CURLSHOPT_SHARE, data);
    }
    ~Connections()
    {
        if (kept) curl_easy_cleanup(kept);
        if (share) curl_share_cleanup(share); // after the handles that use it
    }

    CURL *open() const
    {
        CURL *h = curl_easy_init();
        if (!h) throw EServiceError(QStringLiteral("The HTTP client could not be started"));
        if (share) curl_easy_setopt(h, CURLOPT_SHARE, share);
        return h;
    }
};

// One transfer: the easy handle driven through a multi handle of its own, so that the
// caller can wake its thread the moment the call is cancelled.
struct THTTPRIO::Job {
    CURLM *multi = nullptr;
    std::atomic<bool> cancel{false};
    std::string multiError;

    Job() : multi(curl_multi_init()) {}
    ~Job()
    {
        if (multi) curl_multi_cleanup(multi);
    }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    void Cancel()
    {
        cancel = true;
        curl_multi_wakeup(multi);
    }

    // Runs on the transfer's thread. libcurl's own time-outs end it as with a blocking
    // transfer; the wait in between costs nothing but a poll of its sockets.
    CURLcode Run(CURL *handle) noexcept
    {
        if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
        CURLcode rc = CURLE_OK;
        int running = 1;
        while (!cancel) {
            CURLMcode mc = curl_multi_perform(multi, &running);
            if (mc == CURLM_OK && running) mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            if (mc != CURLM_OK) {
                multiError = curl_multi_strerror(mc);
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (!running) {
                int left = 0;
                while (CURLMsg *msg = curl_multi_info_read(multi, &left))
                    if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle) rc = msg->data.result;
                break;
            }
        }
        curl_multi_remove_handle(multi, handle);
        return cancel ? CURLE_ABORTED_BY_CALLBACK : rc;
    }
};

namespace {

// The kept handle while it is free, else one for this call alone. A server other than the
// kept handle's gets a fresh handle, so that credentials one server asked for never go
// unasked to another.
class Lease {
public:
    Lease(CURL *&kept, QByteArray &keptOrigin, bool &busy, const QByteArray &origin,
          const std::function<CURL *()> &open)
        : m_busy(busy)
    {
        if (busy) {
            m_own.reset(open());
            m_handle = m_own.get();
            return;
        }
        if (kept && keptOrigin != origin) {
            curl_easy_cleanup(kept);
            kept = nullptr;
        }
        if (!kept) kept = open();
        keptOrigin = origin;
        busy = true;
        m_kept = true;
        m_handle = kept;
    }
    ~Lease()
    {
        if (!m_kept) return;
        // Nothing of this call may be reached through the kept handle afterwards.
        for (CURLoption option :
             {CURLOPT_ERRORBUFFER, CURLOPT_HTTPHEADER, CURLOPT_POSTFIELDS, CURLOPT_WRITEDATA,
              CURLOPT_HEADERDATA, CURLOPT_SSL_CTX_DATA, CURLOPT_USERNAME, CURLOPT_PASSWORD})
            curl_easy_setopt(m_handle, option, nullptr);
        m_busy = false;
    }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    CURL *handle() const { return m_handle; }

private:
    bool &m_busy;
    bool m_kept = false;
    std::unique_ptr<CURL, CurlDeleter> m_own;
    CURL *m_handle = nullptr;
};

} // namespace

THTTPRIO::THTTPRIO()
{
    GlobalInit();
    m_connections = std::make_unique<Connections>();
}

THTTPRIO::~THTTPRIO() = default;

void THTTPRIO::CancelCalls()
{
    m_cancelled = true;
    for (Job *job : m_connections->jobs)
        job->Cancel();
}

RERARUzodPtr THTTPRIO::proxy()
{
    return std::make_unique<TRERARUzodProxy>(*this, m_url);
}

QByteArray THTTPRIO::Post(const QString &url, const QString &operation, const QByteArray &request)
{
    if (m_cancelled) throw ECallCancelled();
    const QUrl parsed(url);
    Connections &c = *m_connections;
    const Lease lease(c.kept, c.keptOrigin, c.busy, Origin(parsed), [&c] { return c.open(); });
    CURL *h = lease.handle();

    const QByteArray endpoint = parsed.toEncoded();
    const QByteArray userAgent = UserAgent;
    const QByteArray action = "SOAPAction: \"" + soap::Action(operation).toUtf8() + '"';
    std::unique_ptr<curl_slist, CurlDeleter> headers;
    for (const char *line : {"Content-Type: text/xml; charset=\"utf-8\"", action.constData(),
                             // Some IIS set-ups never answer a 100-continue handshake.
                             "Expect:"}) {
        curl_slist *grown = curl_slist_append(headers.get(), line);
        if (!grown) throw EServiceError(QStringLiteral("Out of memory"));
        headers.release();
        headers.reset(grown);
    }

    Transfer transfer;
    transfer.handle = h;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, endpoint.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(m_connectTimeoutMs));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(m_timeoutMs));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, long(m_lowSpeedBytesPerSecond));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(m_lowSpeedSeconds));
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(MaxReplyBytes));
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.constData());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    const ExtraTrust extraTrust;
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, extraTrust.any() ? AddExtraTrust : nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extraTrust);

    if (OnBeforePost) OnBeforePost(*this, request);

    // Taken after the hook, which is where the controller refreshes them. Basic alone would
    // go out with the first request; with "only" libcurl waits for the server's challenge
    // and then posts the request again with them.
    const QByteArray user = ToCp932(m_userName);
    const QByteArray password = ToCp932(m_password);
    const bool credentials = !user.isEmpty() || !password.isEmpty();
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC | CURLAUTH_ONLY));
    curl_easy_setopt(h, CURLOPT_USERNAME, credentials ? user.constData() : nullptr);
    curl_easy_setopt(h, CURLOPT_PASSWORD, credentials ? password.constData() : nullptr);

    const CURLcode rc = CURLcode(RunTransfer(h));
    if (m_cancelled) throw ECallCancelled();
    if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw EServiceError(
            QStringLiteral("The server's reply is larger than %1 MiB").arg(MaxReplyBytes / (1024 * 1024)));
    if (rc != CURLE_OK)
        throw EServiceError(error[0] ? QString::fromUtf8(error).trimmed()
                                     : QString::fromUtf8(curl_easy_strerror(rc)));

    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        // ASP.NET sends faults with status 500: the fault string says more than the status.
        if (const std::optional<QString> fault = soap::FindFault(transfer.body)) throw EServiceError(*fault);
        const QString reason = ReasonPhrase(transfer.statusLine, code);
        throw EServiceError(reason.isEmpty() ? QStringLiteral("HTTP %1").arg(code)
                                             : QStringLiteral("HTTP %1 %2").arg(code).arg(reason));
    }
    return transfer.body;
}

int THTTPRIO::RunTransfer(void *easy)
{
    CURL *handle = static_cast<CURL *>(easy);
    Job job;
    if (!job.multi) throw EServiceError(QStringLiteral("The HTTP client could not be started"));
    std::vector<Job *> &jobs = m_connections->jobs;
    jobs.push_back(&job);
    ++m_callsUnderWay;
    struct Done {
        THTTPRIO &client;
        Job &job;
        ~Done()
        {
            std::vector<Job *> &jobs = client.m_connections->jobs;
            jobs.erase(std::find(jobs.begin(), jobs.end(), &job));
            --client.m_callsUnderWay;
        }
    };
    CURLcode rc = CURLE_OK;
    {
        const Done done{*this, job};
        QCoreApplication *app = QCoreApplication::instance();
        if (app && QThread::currentThread() == app->thread()) {
            QEventLoop loop;
            std::atomic<bool> finished{false};
            std::thread worker([&] {
                rc = job.Run(handle);
                finished = true;
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            });
            loop.exec();
            // Left early only when the application leaves all its loops: it is quitting, and
            // nothing more goes to the server.
            if (!finished) {
                job.Cancel();
                m_cancelled = true;
            }
            worker.join();
        } else {
            // No event loop to keep: the transfer is waited for right here.
            rc = job.Run(handle);
        }
    }
    // No longer counted: what waited for the call may be started from here.
    if (OnTransferEnded) OnTransferEnded();
    if (!job.multiError.empty()) throw EServiceError(QString::fromStdString(job.multiError));
    return rc;
}
