// The agent's SOAP client HTTPRIO1: one HTTP(S) POST per call, and the RERARUzod proxy on top
// of it. A call returns its result like a plain function, but the calling thread's event loop
// keeps running meanwhile, so the agent paints, animates and answers D-Bus while the server
// thinks: plain HTTP straight to the server goes out and comes back on a worker thread
// (DirectHttp.h), HTTPS and everything through a proxy through Qt Network, which moves
// its sockets to a thread of its own.
#pragma once

#include "protocol/VEZAZUR.h"

#include <QByteArray>
#include <QList>
#include <QString>

class QNetworkRequest;
class QSslCertificate;
class QUrl;

#include <functional>
#include <memory>

class THTTPRIO {
public:
    // Bounded, so that a server that never answers cannot hold the agent forever.
    static constexpr int DefaultConnectTimeoutMs = 15'000;
    static constexpr int DefaultTimeoutMs = 120'000;
    // A server that sends less than this many bytes a second for this long has stopped
    // sending: the call fails then, long before the total bound.
    static constexpr int DefaultLowSpeedBytesPerSecond = 100;
    static constexpr int DefaultLowSpeedSeconds = 30;
    // Larger replies are refused; the service's biggest lists stay far below this.
    static constexpr qint64 MaxReplyBytes = 16 * 1024 * 1024; // equals soap::MaxReplyBytes
    static constexpr const char *UserAgent = "ZelvoPopup";

    THTTPRIO();
    ~THTTPRIO();
    THTTPRIO(const THTTPRIO &) = delete;
    THTTPRIO &operator=(const THTTPRIO &) = delete;

    // The endpoint (ServiceUrl).
    void setUrl(const QString &url) { m_url = url; }
    QString url() const { return m_url; }
    // HTTP Basic credentials as CP932 bytes, as the Windows agent sends them. They go out only
    // once a server has answered 401 with a Basic challenge, and from then on up front to
    // that same server; with both empty they never go out.
    void setUserName(const QString &userName) { m_userName = userName; }
    QString userName() const { return m_userName; }
    void setPassword(const QString &password) { m_password = password; }
    QString password() const { return m_password; }
    // Milliseconds; 0 or less restores the default.
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms > 0 ? ms : DefaultConnectTimeoutMs; }
    int connectTimeoutMs() const { return m_connectTimeoutMs; }
    // The whole exchange, connecting included.
    void setTimeoutMs(int ms) { m_timeoutMs = ms > 0 ? ms : DefaultTimeoutMs; }
    int timeoutMs() const { return m_timeoutMs; }
    // Stalled-server detection; 0 or less restores the default.
    void setLowSpeedSeconds(int seconds)
    {
        m_lowSpeedSeconds = seconds > 0 ? seconds : DefaultLowSpeedSeconds;
    }
    int lowSpeedSeconds() const { return m_lowSpeedSeconds; }
    void setLowSpeedBytesPerSecond(int bytes)
    {
        m_lowSpeedBytesPerSecond = bytes > 0 ? bytes : DefaultLowSpeedBytesPerSecond;
    }
    int lowSpeedBytesPerSecond() const { return m_lowSpeedBytesPerSecond; }

    // HTTPRIO1HTTPWebNode1BeforePost: runs once per call after the request's headers are set
    // and right before it is sent. User name and password set on HTTPReqResp here are the
    // ones this request carries (and stay set on the client).
    std::function<void(THTTPRIO &HTTPReqResp, const QByteArray &Data)> OnBeforePost;
    // HTTPRIO1Converter1UnhandledNode: once per child element of a reply record that matches
    // no member (Name: record type such as "TMailHeader"; NodeXML: the element as received).
    std::function<void(const QString &Name, const QString &NodeXML)> OnUnhandledNode;
    // HTTPRIO1Converter1MemberDataNotReceived: once per member a reply record leaves out.
    std::function<void(const QString &ClassName, const QString &Member)> OnMemberDataNotReceived;
    // The two reply callbacks run synchronously while the reply is read; reading goes on
    // afterwards. An exception thrown by a callback ends the call with that exception.

    // The service interface bound to the current url(). The client must outlive the proxy.
    RERARUzodPtr proxy();

    // One exchange: posts `request` to `url` with SOAPAction "<namespace>/<operation>" and
    // returns the reply body of a successful HTTP status. Throws EServiceError with the
    // transport's text, the SOAP fault string, or "HTTP <code> <reason>". Calls share one
    // kept-alive connection per server; a call started while another is under way (from a
    // hook that pumps events) gets a connection of its own.
    // TLS trusts the system's store plus the bundle SSL_CERT_FILE and the certificates in the
    // folder SSL_CERT_DIR names, read at each call. The proxy comes from the environment as
    // command-line tools take it (see ProxyFromEnvironment).
    // `read`, where given, reads that body before Post returns, and what it throws Post throws.
    // For plain HTTP it runs on the transport's own thread as soon as the reply is in, where the
    // reply's bytes were just written, so it must touch nothing this thread uses meanwhile; it
    // may still be running when a cancelled or timed-out Post has returned.
    using ReplyReader = std::function<void(const QByteArray &)>;
    QByteArray Post(const QString &url, const QString &operation, const QByteArray &request,
                    const ReplyReader &read = {});

    // Calls whose transfer is under way: while there are any, the calling thread is inside
    // Post, running its event loop.
    int CallsUnderWay() const { return m_callsUnderWay; }
    // Runs on the calling thread each time a transfer has ended, before Post returns or
    // throws: what waited for the call can be started from here (queued, not inside it).
    std::function<void()> OnTransferEnded;
    // Ends every transfer under way at once (their calls throw ECallCancelled) and refuses
    // new calls the same way until ResumeCalls(): for an agent that is closing.
    void CancelCalls();
    void ResumeCalls() { m_cancelled = false; }
    bool CallsCancelled() const { return m_cancelled; }

    // The proxy for `url`: "http_proxy" for http (lower case only: a CGI sets HTTP_PROXY from
    // a request header), "https_proxy" or "HTTPS_PROXY" for https, else "all_proxy" or
    // "ALL_PROXY"; none for a host "no_proxy" or "NO_PROXY" lists (a name, a domain it
    // ends in, or "*"). Empty host: no proxy. Socks 5 for "socks5://" and "socks5h://".
    struct Proxy {
        bool socks = false;
        QString host;
        quint16 port = 0;
        QString user, password;
    };
    static Proxy ProxyFromEnvironment(const QUrl &url);

private:
    struct Job;
    struct Exchange;
    // One request and its reply, the calling thread's event loop running meanwhile.
    Exchange Run(const QNetworkRequest &request, const QByteArray &body, const ReplyReader &read);
    // The system's CA certificates, read once per process.
    QList<QSslCertificate> SystemRoots();
    struct Connections;
    std::unique_ptr<Connections> m_connections;
    QString m_url;
    QString m_userName;
    QString m_password;
    int m_connectTimeoutMs = DefaultConnectTimeoutMs;
    int m_timeoutMs = DefaultTimeoutMs;
    int m_lowSpeedSeconds = DefaultLowSpeedSeconds;
    int m_lowSpeedBytesPerSecond = DefaultLowSpeedBytesPerSecond;
    int m_callsUnderWay = 0;
    bool m_cancelled = false;
};

// A call ended, or refused, because the agent is closing.
class ECallCancelled : public EServiceError {
public:
    ECallCancelled() : EServiceError(QStringLiteral("The call was cancelled: the agent is closing")) {}
};
