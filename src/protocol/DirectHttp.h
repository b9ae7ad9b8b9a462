// HTTP/1.1 to a server reached directly (plain HTTP, no proxy): each exchange is sent and
// answered on a worker thread while the calling thread's event loop runs, and hands its end
// over with one event. Qt Network, which serves TLS and proxies, moves every request and reply
// between its own HTTP thread and the caller in some twenty wake-ups; for the large replies of
// a poll over a direct intranet connection that was most of what the transfer cost beyond the
// wire. Replies are read by http-parser.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace http {

// Kept-alive connections, at most one per origin ("host:port" as the URL names it). Shared with
// the exchange threads, so that a connection can come back after its client has gone.
class IdleConnections {
public:
    IdleConnections() = default;
    ~IdleConnections();
    IdleConnections(const IdleConnections &) = delete;
    IdleConnections &operator=(const IdleConnections &) = delete;

    // The kept connection to `origin`, or -1. One the server has closed meanwhile is dropped.
    int take(const QByteArray &origin);
    void put(const QByteArray &origin, int fd);

private:
    std::mutex m_lock;
    std::vector<std::pair<QByteArray, int>> m_idle;
};

struct DirectResult {
    int status = 0; // 0: no complete HTTP reply
    QByteArray reason;
    QByteArray challenges; // the WWW-Authenticate headers, joined by ", "
    QByteArray body;
    QString error; // without a reply: why
    bool tooLarge = false;
    qint64 bodyBytes = 0;
    bool read = false;              // the exchange's reader has had the body
    std::exception_ptr readFailure; // what the reader threw
};

// One request and its reply. `done` runs on the constructing thread, from its event loop, once
// the exchange has ended; not after end() or the destructor. `read`, where given, gets the body
// of a successful (2xx) reply on the exchange's own thread as soon as the reply is in, before
// `done`: it must touch nothing the caller's thread uses meanwhile. It may still run after
// end(), and is destroyed on either thread.
class DirectExchange {
public:
    // `where` names the server in error texts ("host port 80"). `request` is the whole message.
    DirectExchange(std::shared_ptr<IdleConnections> idle, const QString &host, quint16 port, QString where,
                   QByteArray request, qint64 maxBodyBytes, std::function<void()> done,
                   std::function<void(const QByteArray &)> read = {});
    ~DirectExchange();
    DirectExchange(const DirectExchange &) = delete;
    DirectExchange &operator=(const DirectExchange &) = delete;

    // Ends the exchange at once; its connection is closed, not kept.
    void end();
    // Bytes of the request written and of the reply read so far (any thread may be writing).
    qint64 sent() const;
    qint64 received() const;
    // The whole reply is in: what is left is the reader's.
    bool replied() const;
    // After `done`: the reply, or why there is none.
    DirectResult result();

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::unique_ptr<QObject> m_context;
};

// Whether a TCP connection to an address given as such ("192.0.2.1", "::1") opens, when that
// is known at once: on a near host the handshake is over by the first look (on loopback
// always). Nothing waits; nullopt for a host name, or for an attempt still under way, which is
// dropped.
std::optional<bool> ConnectsAtOnce(const QString &address, quint16 port);

} // namespace http
