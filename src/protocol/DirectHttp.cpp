#include "protocol/DirectHttp.h"

#include <QMetaObject>
#include <QObject>

#include <http_parser.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http {

IdleConnections::~IdleConnections()
{
    for (const auto &[origin, fd] : m_idle)
        ::close(fd);
}

int IdleConnections::take(const QByteArray &origin)
{
    int fd = -1;
    {
        const std::lock_guard guard(m_lock);
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            if (it->first != origin) continue;
            fd = it->second;
            m_idle.erase(it);
            break;
        }
    }
    if (fd < 0) return -1;
    // Between replies an idle connection has nothing to read: anything there is the server's
    // close (or bytes no request asked for), and the connection is not used again.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void IdleConnections::put(const QByteArray &origin, int fd)
{
    int replaced = -1;
    {
        const std::lock_guard guard(m_lock);
        for (auto &[kept, keptFd] : m_idle)
            if (kept == origin) {
                replaced = std::exchange(keptFd, fd);
                break;
            }
        if (replaced < 0) m_idle.emplace_back(origin, fd);
    }
    if (replaced >= 0) ::close(replaced);
}

struct DirectExchange::State {
    std::shared_ptr<IdleConnections> idle;
    QByteArray host;
    QByteArray port;
    QByteArray origin;
    QString where;
    QByteArray request;
    qint64 maxBody = 0;
    int wake = -1; // an eventfd, written when the caller ends the exchange
    std::atomic<bool> ended{false};
    std::atomic<qint64> sent{0};
    std::atomic<qint64> received{0};
    std::atomic<bool> replied{false};
    std::function<void(const QByteArray &)> read; // the exchange thread's

    std::mutex lock;
    QObject *context = nullptr; // where the end is announced; null once the caller has let go
    std::function<void()> done; // the caller's thread only
    DirectResult result;        // the exchange thread's until it is announced

    ~State()
    {
        if (wake >= 0) ::close(wake);
    }
};

namespace {

using State = DirectExchange::State;

// Waits until `fd` is ready for `events`; false once the caller has ended the exchange.
bool WaitFor(const State &s, int fd, short events)
{
    pollfd p[2] = {{fd, events, 0}, {s.wake, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(p, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 && p[1].revents == 0;
    }
}

QString ErrorText(int error)
{
    const char *text = strerrordesc_np(error);
    return text ? QString::fromLatin1(text) : QStringLiteral("error %1").arg(error);
}

// A connection to `a` started without waiting: the socket, with `*failure` 0 once it is open,
// EINPROGRESS while it is under way, or why it failed (and -1 when there is no socket).
int StartConnect(const addrinfo &a, int *failure)
{
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        *failure = errno;
        return -1;
    }
    *failure = ::connect(fd, a.ai_addr, a.ai_addrlen) == 0 ? 0 : errno;
    return fd;
}

// The outcome of a connection StartConnect left under way, once its socket is writable.
int ConnectOutcome(int fd)
{
    int failure = 0;
    socklen_t size = sizeof failure;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 ? failure : errno;
}

// A new connection, each address of the name tried in turn; -1 with the reason otherwise.
int Connect(State &s, QString *error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *list = nullptr;
    if (::getaddrinfo(s.host.constData(), s.port.constData(), &hints, &list) != 0 || !list) {
        *error = QStringLiteral("Host %1 not found").arg(QString::fromLatin1(s.host));
        return -1;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, &freeaddrinfo);
    int lastError = ECONNREFUSED;
    for (const addrinfo *a = list; a && !s.ended; a = a->ai_next) {
        int failure = 0;
        const int fd = StartConnect(*a, &failure);
        if (fd < 0) {
            lastError = failure;
            continue;
        }
        if (failure == EINPROGRESS) {
            if (!WaitFor(s, fd, POLLOUT)) {
                ::close(fd);
                return -1;
            }
            failure = ConnectOutcome(fd);
        }
        if (failure == 0) {
            // The request goes out in one piece; nothing is gained by holding it back.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        lastError = failure;
        ::close(fd);
    }
    *error = QStringLiteral("Failed to connect to %1: %2").arg(s.where, ErrorText(lastError));
    return -1;
}

bool SendAll(State &s, int fd)
{
    const char *at = s.request.constData();
    qsizetype left = s.request.size();
    while (left > 0) {
        const ssize_t n = ::send(fd, at, size_t(left), MSG_NOSIGNAL);
        if (n > 0) {
            at += n;
            left -= n;
            s.sent += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(s, fd, POLLOUT)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// The reply as http-parser hands it over.
struct Reading {
    Reading(State &state, DirectResult &result) : s(state), r(result) {}

    State &s;
    DirectResult &r;
    QByteArray field;
    QByteArray value;
    bool inValue = false;
    bool complete = false;
    bool keepAlive = false;

    void header()
    {
        if (field.compare("www-authenticate", Qt::CaseInsensitive) == 0) {
            if (!r.challenges.isEmpty()) r.challenges += ", ";
            r.challenges += value.trimmed();
        }
        field.clear();
        value.clear();
        inValue = false;
    }
    static Reading &of(http_parser *p) { return *static_cast<Reading *>(p->data); }

    static int onBegin(http_parser *p)
    {
        Reading &rd = of(p);
        rd.r.reason.clear();
        rd.r.challenges.clear();
        rd.r.body.clear();
        rd.r.bodyBytes = 0;
        return 0;
    }
    static int onStatus(http_parser *p, const char *at, size_t length)
    {
        of(p).r.reason.append(at, qsizetype(length));
        return 0;
    }
    static int onField(http_parser *p, const char *at, size_t length)
    {
        Reading &rd = of(p);
        if (rd.inValue) rd.header();
        rd.field.append(at, qsizetype(length));
        return 0;
    }
    static int onValue(http_parser *p, const char *at, size_t length)
    {
        Reading &rd = of(p);
        rd.inValue = true;
        rd.value.append(at, qsizetype(length));
        return 0;
    }
    static int onHeadersComplete(http_parser *p)
    {
        Reading &rd = of(p);
        if (rd.inValue || !rd.field.isEmpty()) rd.header();
        if (!(p->flags & F_CONTENTLENGTH) || p->status_code < 200) return 0;
        // A reply announced too large is refused before it comes; one that fits gets its room.
        if (p->content_length > quint64(rd.s.maxBody)) {
            rd.r.tooLarge = true;
            return -1;
        }
        rd.r.body.reserve(qsizetype(p->content_length));
        return 0;
    }
    static int onBody(http_parser *p, const char *at, size_t length)
    {
        Reading &rd = of(p);
        if (rd.r.bodyBytes + qint64(length) > rd.s.maxBody) {
            rd.r.tooLarge = true;
            return -1;
        }
        rd.r.body.append(at, qsizetype(length));
        rd.r.bodyBytes += qint64(length);
        return 0;
    }
    static int onComplete(http_parser *p)
    {
        // An interim reply (100 Continue) is followed by the real one on the same connection.
        if (p->status_code < 200) return 0;
        Reading &rd = of(p);
        rd.complete = true;
        rd.r.status = int(p->status_code);
        rd.keepAlive = http_should_keep_alive(p) != 0;
        http_parser_pause(p, 1);
        return 0;
    }
};

constexpr http_parser_settings Settings = [] {
    http_parser_settings s{};
    s.on_message_begin = &Reading::onBegin;
    s.on_status = &Reading::onStatus;
    s.on_header_field = &Reading::onField;
    s.on_header_value = &Reading::onValue;
    s.on_headers_complete = &Reading::onHeadersComplete;
    s.on_body = &Reading::onBody;
    s.on_message_complete = &Reading::onComplete;
    return s;
}();

enum class Outcome {
    Complete,     // the reply is in; `keep` says whether the connection can serve again
    ClosedUnread, // the connection closed before a byte of the reply came
    Failed,       // the reason is in the result
    Ended,        // the caller ended the exchange
};

Outcome Receive(State &s, int fd, bool *keep)
{
    DirectResult &r = s.result;
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    Reading reading(s, r);
    parser.data = &reading;
    qint64 bytes = 0;
    char buffer[64 * 1024];
    const auto closed = [&] {
        r.error = QStringLiteral("The connection closed after %1 bytes of the reply").arg(r.bodyBytes);
        return Outcome::Failed;
    };
    for (;;) {
        if (!WaitFor(s, fd, POLLIN)) return Outcome::Ended;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) {
            if (bytes == 0) return Outcome::ClosedUnread;
            if (n == 0) {
                // A reply without a length ends with its connection.
                http_parser_execute(&parser, &Settings, nullptr, 0);
                if (reading.complete) {
                    *keep = false;
                    return Outcome::Complete;
                }
            }
            return closed();
        }
        bytes += n;
        s.received += n;
        const size_t used = http_parser_execute(&parser, &Settings, buffer, size_t(n));
        if (reading.complete) {
            // Bytes after the reply answer no request. A server that refuses a request may
            // answer before it has read the body, whose rest would then pass for the next
            // request: after anything but success the connection is not used again either.
            *keep = reading.keepAlive && used == size_t(n) && r.status >= 200 && r.status <= 299;
            return Outcome::Complete;
        }
        if (r.tooLarge) return Outcome::Failed;
        if (HTTP_PARSER_ERRNO(&parser) != HPE_OK) {
            r.error = QStringLiteral("The server's reply is not HTTP: %1")
                          .arg(QString::fromLatin1(http_errno_description(HTTP_PARSER_ERRNO(&parser))));
            return Outcome::Failed;
        }
    }
}

void Run(const std::shared_ptr<State> &s);
void Announce(const std::shared_ptr<State> &s);

// Threads for the exchanges, kept a while after their last one: a poll's calls follow each
// other closely, and waking a waiting thread costs less than starting one. Every exchange
// waiting to start has a thread of its own ready for it, so a call made while another waits
// for its reply never queues behind it.
class Workers {
public:
    static Workers &instance()
    {
        // Never destroyed: a thread may still wait on it while the program ends.
        static Workers *const workers = new Workers;
        return *workers;
    }

    void start(std::shared_ptr<State> exchange)
    {
        const std::lock_guard guard(m_lock);
        m_queue.push_back(std::move(exchange));
        if (m_queue.size() > m_idle) {
            try {
                std::thread([this] { work(); }).detach();
            } catch (...) {
                // No thread for it: the exchange never starts, and its caller hears why.
                m_queue.pop_back();
                throw;
            }
        }
        m_wake.notify_one();
    }

private:
    void work()
    {
        std::unique_lock lock(m_lock);
        ++m_idle;
        for (;;) {
            const bool got = m_wake.wait_for(lock, IdleLife, [this] { return !m_queue.empty(); });
            --m_idle;
            if (!got) return;
            const std::shared_ptr<State> next = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            Run(next);
            lock.lock();
            // Ready again before its caller hears of the end: the caller's next exchange, which
            // follows at once, finds this thread instead of starting another.
            ++m_idle;
            lock.unlock();
            Announce(next);
            lock.lock();
        }
    }

    static constexpr std::chrono::seconds IdleLife{30};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<State>> m_queue;
    size_t m_idle = 0;
};

void Announce(const std::shared_ptr<State> &s)
{
    const std::lock_guard guard(s->lock);
    if (!s->context) return;
    QMetaObject::invokeMethod(
        s->context,
        [s] {
            if (!s->ended && s->done) s->done();
        },
        Qt::QueuedConnection);
}

void Run(const std::shared_ptr<State> &s)
{
    DirectResult &r = s->result;
    // Ended before a thread took it up: nothing goes out.
    if (s->ended) return;
    int fd = s->idle->take(s->origin);
    // A kept connection the server closed just now gets the request once more, on a new one.
    for (bool reused = fd >= 0;; reused = false) {
        if (fd < 0) fd = Connect(*s, &r.error);
        if (fd < 0) break;
        bool keep = false;
        const bool sent = !s->ended && SendAll(*s, fd);
        const Outcome outcome = s->ended ? Outcome::Ended
                                : sent   ? Receive(*s, fd, &keep)
                                         : Outcome::ClosedUnread;
        if (outcome == Outcome::Complete && keep) {
            s->idle->put(s->origin, fd);
        } else {
            ::close(fd);
        }
        fd = -1;
        if (outcome == Outcome::ClosedUnread && reused && !s->ended) {
            r = DirectResult{};
            continue;
        }
        if (outcome == Outcome::ClosedUnread) r.error = QStringLiteral("The connection closed after 0 bytes of the reply");
        break;
    }
    if (s->read && r.status >= 200 && r.status <= 299 && !s->ended) {
        s->replied = true;
        try {
            s->read(r.body);
        } catch (...) {
            r.readFailure = std::current_exception();
        }
        r.read = true;
    }
}

} // namespace

DirectExchange::DirectExchange(std::shared_ptr<IdleConnections> idle, const QString &host, quint16 port, QString where,
                               QByteArray request, qint64 maxBodyBytes, std::function<void()> done,
                               std::function<void(const QByteArray &)> read)
    : m_state(std::make_shared<State>()), m_context(std::make_unique<QObject>())
{
    State &s = *m_state;
    s.idle = std::move(idle);
    s.host = host.toLatin1();
    s.port = QByteArray::number(port);
    s.origin = s.host + ':' + s.port;
    s.where = std::move(where);
    s.request = std::move(request);
    s.maxBody = maxBodyBytes;
    s.done = std::move(done);
    s.read = std::move(read);
    s.context = m_context.get();
    s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    Workers::instance().start(m_state);
}

DirectExchange::~DirectExchange()
{
    end();
    const std::lock_guard guard(m_state->lock);
    m_state->context = nullptr;
}

void DirectExchange::end()
{
    if (m_state->ended.exchange(true)) return;
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_state->wake, &one, sizeof one);
}

qint64 DirectExchange::sent() const
{
    return m_state->sent;
}

bool DirectExchange::replied() const
{
    return m_state->replied;
}

qint64 DirectExchange::received() const
{
    return m_state->received;
}

DirectResult DirectExchange::result()
{
    return std::move(m_state->result);
}

std::optional<bool> ConnectsAtOnce(const QString &address, quint16 port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo *list = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(address.toLatin1().constData(), service.constData(), &hints, &list) != 0 || !list)
        return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, &freeaddrinfo);
    int failure = 0;
    const int fd = StartConnect(*list, &failure);
    if (fd < 0) return std::nullopt;
    if (failure == EINPROGRESS) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, 0) == 1) failure = ConnectOutcome(fd);
    }
    ::close(fd);
    if (failure == EINPROGRESS) return std::nullopt;
    return failure == 0;
}

} // namespace http
