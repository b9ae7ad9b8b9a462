// portal-sim: the reference portal. See README.md beside this file.
#include "Admin.h"
#include "Db.h"
#include "NewMail.h"
#include "Pages.h"
#include "Seed.h"
#include "Service.h"
#include "Stall.h"

#include <httplib.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

const char *const kUsage = "usage: portal-sim [options]\n"
                           "  --port N            SOAP and web port (default 18080; 0 = any free port)\n"
                           "  --bind ADDR         address to listen on (default 127.0.0.1)\n"
                           "  --admin-port N      admin API port on 127.0.0.1 (default 0 = any free port)\n"
                           "  --db FILE           SQLite file (default: in memory)\n"
                           "  --base /PATH        base folder of the portal (default: none)\n"
                           "  --basic-auth U:P    require HTTP Basic authentication\n"
                           "  --cert FILE --key FILE   serve HTTPS\n"
                           "  --delay MS          delay every SOAP call\n"
                           "  --demo              load the demo data set\n"
                           "  --seed FILE.json    load a data set (the admin /seed form); may repeat\n"
                           "  --new-mail-every S  new mail for the user demo every S seconds (0 = never)\n"
                           "  --new-mail-limit N  at most N such mails (default 500)\n"
                           "The first two lines on stdout are \"PORT n\" and \"ADMIN n\".\n";

// Defaults when the option is not given; ":memory:" asks SQLite for a database that lives only as
// long as the process.
struct Options {
    int port = 18080;
    int adminPort = 0;
    QString bind = QStringLiteral("127.0.0.1");
    QString db = QStringLiteral(":memory:");
    QString base;
    QString basicAuth;
    QString cert;
    QString key;
    int delayMs = 0;
    bool demo = false;
    QStringList seeds;
    int newMailEvery = 0;
    int newMailLimit = 500;
};

// Exit status 2 marks a usage error, apart from 1 for a failure while running.
[[noreturn]] void usage(const QString &problem)
{
    std::fprintf(stderr, "portal-sim: %s\n%s", qPrintable(problem), kUsage);
    std::exit(2);
}

Options parse(int argc, char **argv)
{
    Options o;
    const QStringList args = [&] {
        QStringList l;
        for (int i = 1; i < argc; ++i)
            l << QString::fromLocal8Bit(argv[i]);
        return l;
    }();
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Consumes the next argument by advancing i, so the loop skips over the value; an option
        // given last with no value ends in usage.
        auto value = [&]() -> QString {
            if (i + 1 >= args.size()) usage(a + " needs a value");
            return args[++i];
        };
        auto number = [&]() -> int {
            bool ok = false;
            // Accepts only whole numbers of zero or more; for example "--port -1" or "--delay 1.5"
            // ends in usage.
            const int n = value().toInt(&ok);
            if (!ok || n < 0) usage(a + " needs a number >= 0");
            return n;
        };
        if (a == QLatin1String("--port"))
            o.port = number();
        else if (a == QLatin1String("--admin-port"))
            o.adminPort = number();
        else if (a == QLatin1String("--bind"))
            o.bind = value();
        else if (a == QLatin1String("--db"))
            o.db = value();
        else if (a == QLatin1String("--base"))
            o.base = value();
        else if (a == QLatin1String("--basic-auth"))
            o.basicAuth = value();
        else if (a == QLatin1String("--cert"))
            o.cert = value();
        else if (a == QLatin1String("--key"))
            o.key = value();
        else if (a == QLatin1String("--delay"))
            o.delayMs = number();
        else if (a == QLatin1String("--demo"))
            o.demo = true;
        else if (a == QLatin1String("--seed"))
            o.seeds << value();
        else if (a == QLatin1String("--new-mail-every"))
            o.newMailEvery = number();
        else if (a == QLatin1String("--new-mail-limit"))
            o.newMailLimit = number();
        else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else
            usage("unknown option " + a);
    }
    // Normalizes the base folder: "a/b/" becomes "/a/b", and a base made only of slashes becomes
    // empty, meaning the root.
    while (o.base.endsWith('/'))
        o.base.chop(1);
    if (!o.base.isEmpty() && !o.base.startsWith('/')) o.base.prepend('/');
    // Only the empty base or '/'-led segments of safe characters pass. Because of this, '.' is the
    // only regex metacharacter the route pattern built later has to escape.
    if (!QRegularExpression(QStringLiteral("^(/[A-Za-z0-9_.-]+)*$")).match(o.base).hasMatch())
        usage(QStringLiteral("--base may hold letters, digits, '_', '.', '-' and '/'"));
    // The whole "USER:PASS" text is what authorized compares the decoded header against.
    if (!o.basicAuth.isEmpty() && !o.basicAuth.contains(':'))
        usage(QStringLiteral("--basic-auth needs USER:PASS"));
    if (o.cert.isEmpty() != o.key.isEmpty()) usage(QStringLiteral("--cert and --key go together"));
    return o;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw SeedError("cannot read " + path.toStdString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject())
        throw SeedError(path.toStdString() + ": not a JSON object: " + error.errorString().toStdString());
    return doc.object();
}

bool authorized(const httplib::Request &req, const QString &expected)
{
    const QString header = QString::fromStdString(req.get_header_value("Authorization"));
    // The scheme name is matched case-insensitively; a missing or non-Basic header fails.
    if (!header.startsWith(QLatin1String("Basic "), Qt::CaseInsensitive)) return false;
    // The credentials are decoded from base64 after the six-character "Basic " prefix and must
    // equal "USER:PASS" exactly.
    return QString::fromUtf8(QByteArray::fromBase64(header.mid(6).trimmed().toLatin1())) == expected;
}

// Where the request came from: tests tell connections apart by the client's port.
QJsonObject peer(const httplib::Request &req)
{
    return {{"remoteAddr", QString::fromStdString(req.remote_addr)}, {"remotePort", req.remote_port}};
}

// The log entry of a SOAP request refused for want of credentials, in the form of the
// service's own entries.
QJsonObject refusedCall(const httplib::Request &req)
{
    auto header = [&](const char *name) {
        // A header the request lacks is logged as JSON null rather than as an empty string.
        return req.has_header(name) ? QJsonValue(QString::fromStdString(req.get_header_value(name)))
                                    : QJsonValue();
    };
    QString action = QString::fromStdString(req.get_header_value("SOAPAction")).trimmed();
    if (action.size() >= 2 && action.startsWith('"') && action.endsWith('"'))
        action = action.mid(1, action.size() - 2);
    const QString prefix = wire::kServiceNs + '/';
    QJsonObject entry{
        {"time", QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
        {"operation", action.startsWith(prefix) ? QJsonValue(action.mid(prefix.size())) : QJsonValue()},
        {"soapAction", header("SOAPAction")},
        {"authorization", authorizationOf(req)},
        {"contentType", header("Content-Type")},
        {"userAgent", header("User-Agent")},
        {"expect", header("Expect")},
        {"contentLength", header("Content-Length")},
        {"transferEncoding", header("Transfer-Encoding")},
        {"body", QString::fromUtf8(QByteArray::fromStdString(req.body))},
        {"params", QJsonValue()},
        {"misbehaviour", QJsonValue()},
        {"status", 401},
    };
    // The peer fields are merged in last.
    const QJsonObject from = peer(req);
    for (auto it = from.begin(); it != from.end(); ++it)
        entry.insert(it.key(), it.value());
    return entry;
}

// Sends the first half of the reply, waits, then the rest.
void stallReply(httplib::Response &res, Stall &stall, int ms)
{
    // The body is moved out and captured by the provider lambda, while the declared length stays
    // the full size.
    const std::string full = std::move(res.body);
    res.body.clear();
    const std::string contentType = res.get_header_value("Content-Type");
    // set_content_provider sets its own Content-Type header, so the one the service wrote is
    // removed first.
    res.headers.erase("Content-Type");
    res.set_content_provider(full.size(), contentType,
                             [full, ms, &stall](size_t offset, size_t, httplib::DataSink &sink) {
                                 // On the first call, half is written, the thread waits, then the
                                 // rest goes out. With 1001 bytes: 500, the pause, then 501. A
                                 // failed first write returns false, which aborts the reply.
                                 if (offset == 0) {
                                     if (!sink.write(full.data(), full.size() / 2)) return false;
                                     // The pause runs when httplib writes the body, after the
                                     // handler has returned. Stall::release cuts it short at
                                     // shutdown.
                                     stall.pause(ms);
                                     offset = full.size() / 2;
                                 }
                                 return sink.write(full.data() + offset, full.size() - offset);
                             });
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN); // a client that gave up must not end the server
    const Options o = parse(argc, argv);

    try {
        Db db(o.db);
        Clock clock;
        // Data sets load before any port opens, the demo set first, then each --seed in the order
        // given.
        if (o.demo) seedStore(db, readJson(QStringLiteral(":/portal-sim/demo.json")), clock.now());
        for (const QString &seed : o.seeds)
            seedStore(db, readJson(seed), clock.now());

        Service service(db, clock, o.base, o.delayMs);
        NewMail newMail(db, clock, o.newMailEvery, o.newMailLimit);
        Stall stall;
        Pages pages(db, service, o.base);

        const bool tls = !o.cert.isEmpty();
        std::unique_ptr<httplib::Server> web;
        if (tls) {
            auto ssl = std::make_unique<httplib::SSLServer>(o.cert.toLocal8Bit().constData(),
                                                            o.key.toLocal8Bit().constData());
            // An unusable certificate or key stops start-up here instead of failing at the first
            // connection.
            if (!ssl->is_valid())
                throw std::runtime_error("cannot use certificate " + o.cert.toStdString() + " with key " +
                                         o.key.toStdString());
            web = std::move(ssl);
        } else {
            web = std::make_unique<httplib::Server>();
        }
        // Calls that hang on purpose hold a thread each; keep plenty for the rest.
        web->new_task_queue = [] { return new httplib::ThreadPool(64); };
        // As a web server in front of the service does: a connection serves many requests.
        web->set_keep_alive_max_count(100);
        // A reply goes out as headers and body in two writes; with Nagle the second waits
        // for the client's delayed acknowledgement of the first, some 40 ms a call.
        web->set_tcp_nodelay(true);
        if (!o.basicAuth.isEmpty()) {
            // Runs before routing for every request, pages included. Only a POST to the asmx path
            // is also added to the call log, so refused SOAP calls show up there.
            web->set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
                if (authorized(req, o.basicAuth)) return httplib::Server::HandlerResponse::Unhandled;
                if (req.method == "POST" &&
                    QString::fromStdString(req.path).endsWith(QLatin1String("/ws/VEZAZUR.asmx")))
                    service.calls().add(refusedCall(req));
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"Zelvo\"");
                res.set_content("<html><body><h1>401 Unauthorized</h1></body></html>",
                                "text/html; charset=utf-8");
                return httplib::Server::HandlerResponse::Handled;
            });
        }
        const std::string asmx =
            QString(o.base).replace('.', QLatin1String("\\.")).toStdString() + "/ws/VEZAZUR\\.asmx";
        web->Post(asmx, [&](const httplib::Request &req, httplib::Response &res) {
            // The log's size before handling lets tag find the entries this call adds.
            const std::size_t mark = service.calls().size();
            // Taking the stall before handling means each POST, answered or not, uses up one armed
            // stall.
            const std::optional<int> pause = stall.take();
            // Mail that came due since the last call is added first, so this call can already see
            // it.
            newMail.catchUp();
            service.handlePost(req, res);
            QJsonObject fields = peer(req);
            if (pause) {
                fields.insert("misbehaviour", "stall");
                stallReply(res, stall, *pause);
            }
            // Each entry added by this call is tagged with the request body and the peer fields,
            // plus "misbehaviour": "stall" when the reply is stalled.
            service.calls().tag(mark, QString::fromUtf8(QByteArray::fromStdString(req.body)), fields);
        });
        web->Get(asmx, [&](const httplib::Request &req, httplib::Response &res) {
            service.handleGet(req, res, tls);
        });
        pages.install(*web);

        httplib::Server admin;
        // The admin API has its own small pool, so it still answers while the web pool's threads
        // are held by hanging calls.
        admin.new_task_queue = [] { return new httplib::ThreadPool(8); };
        admin.set_tcp_nodelay(true);
        installAdmin(admin, db, service, stall, clock, newMail);

        const std::string bind = o.bind.toStdString();
        // Port 0 asks for any free port and gets the chosen number back; a fixed port maps the
        // bool result to that port or to -1.
        const int port =
            o.port == 0 ? web->bind_to_any_port(bind) : (web->bind_to_port(bind, o.port) ? o.port : -1);
        if (port < 0) throw std::runtime_error("cannot listen on " + bind + ":" + std::to_string(o.port));
        const int adminPort = o.adminPort == 0
                                  ? admin.bind_to_any_port("127.0.0.1")
                                  : (admin.bind_to_port("127.0.0.1", o.adminPort) ? o.adminPort : -1);
        if (adminPort < 0)
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(o.adminPort));
        if (o.bind != QLatin1String("127.0.0.1") && o.bind != QLatin1String("::1") &&
            o.bind != QLatin1String("localhost"))
            std::fprintf(stderr, "portal-sim: warning: listening on %s, not only on loopback\n",
                         bind.c_str());

        std::printf("PORT %d\nADMIN %d\n", port, adminPort);
        // stdout is fully buffered when it is a pipe, so without the flush a parent reading the
        // PORT and ADMIN lines would wait while listen blocks.
        std::fflush(stdout);

        std::thread adminThread([&] { admin.listen_after_bind(); });
        // Blocks until the web server stops.
        web->listen_after_bind();
        // Calls still waiting, whether hanging or stalled, are woken so their threads can finish;
        // only then is the admin server stopped and its thread joined.
        service.releaseHangs();
        stall.release();
        admin.stop();
        adminThread.join();
    } catch (const std::exception &e) {
        // Start-up failures such as an unreadable seed, a port in use or a bad certificate end
        // here with exit status 1.
        std::fprintf(stderr, "portal-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
