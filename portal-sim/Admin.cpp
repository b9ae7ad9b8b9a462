/*
 * Installs the simulator's admin HTTP endpoints on an httplib server. They seed and reset the
 * store, read or clear the recorded calls, show one user's presence, appointments and messages,
 * arm or disarm misbehaviour, and read or pin the clock. Every handler captures db, service,
 * stall, clock and newMail by reference, so those objects must outlive the server. Replies go out
 * as JSON through json() and error(). body() and user() send their own 400 or 404 and return
 * nullopt, so a handler only has to return.
 */
#include "Admin.h"

#include "Db.h"
#include "NewMail.h"
#include "Seed.h"
#include "Service.h"
#include "Stall.h"

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Shared by every handler. An array becomes an array document; any other value goes through
// toObject(), which turns a non-object such as a number into {}.
void json(httplib::Response &res, const QJsonValue &value, int status = 200)
{
    res.status = status;
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    res.set_content(doc.toJson(QJsonDocument::Indented).toStdString(), "application/json");
}

void error(httplib::Response &res, int status, const QString &message)
{
    json(res, QJsonObject{{"error", message}}, status);
}

// Body as a JSON object; an empty body counts as {}.
std::optional<QJsonObject> body(const httplib::Request &req, httplib::Response &res)
{
    // A POST with no body reads as {}, so every option falls back to its default.
    if (req.body.empty()) return QJsonObject();
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &parseError);
    // Rejects both text that does not parse and valid JSON that is not an object, such as an
    // array.
    if (!doc.isObject()) {
        error(res, 400, "body must be a JSON object: " + parseError.errorString());
        return std::nullopt;
    }
    return doc.object();
}

// A NULL column comes out as JSON null rather than an empty string or 0.
QJsonValue nullable(const QVariant &v)
{
    return v.isNull() ? QJsonValue() : QJsonValue::fromVariant(v);
}

// The user named by ?user=LOGIN, or nullopt after answering 404.
std::optional<qint64> user(Db &db, const httplib::Request &req, httplib::Response &res)
{
    // A missing ?user= parameter gives an empty login, which matches no row and is answered with
    // 404.
    const QString login = QString::fromStdString(req.get_param_value("user"));
    const auto rows = db.query("SELECT id FROM users WHERE login = ?", {login});
    if (rows.empty()) {
        error(res, 404, "no user \"" + login + "\"");
        return std::nullopt;
    }
    return rows[0][0].toLongLong();
}

} // namespace

void installAdmin(httplib::Server &server, Db &db, Service &service, Stall &stall, Clock &clock,
                  NewMail &newMail)
{
    // Seed times are read against clock.now(), so a pinned clock changes how they are placed. Any
    // std::exception from seeding becomes a 400 carrying its text.
    server.Post("/seed", [&](const httplib::Request &req, httplib::Response &res) {
        const auto data = body(req, res);
        if (!data) return;
        try {
            seedStore(db, *data, clock.now());
        } catch (const std::exception &e) {
            return error(res, 400, QString::fromUtf8(e.what()));
        }
        json(res, QJsonObject{{"ok", true}});
    });

    server.Post("/reset", [&](const httplib::Request &, httplib::Response &res) {
        // Returns every piece of state to its starting point: data, call log, both kinds of
        // misbehaviour, the clock pin and the new-mail source.
        db.clear();
        service.calls().clear();
        service.mischief().disarm();
        stall.disarm();
        clock.pin(std::nullopt);
        newMail.restart();
        json(res, QJsonObject{{"ok", true}});
    });

    server.Get("/calls",
               [&](const httplib::Request &, httplib::Response &res) { json(res, service.calls().all()); });
    server.Delete("/calls", [&](const httplib::Request &, httplib::Response &res) {
        service.calls().clear();
        json(res, QJsonObject{{"ok", true}});
    });

    server.Get("/presence", [&](const httplib::Request &req, httplib::Response &res) {
        const auto id = user(db, req, res);
        if (!id) return;
        // Indexing [0] relies on user() having just found a row with this id.
        const auto r = db.query(
            "SELECT login, present, comment, come_back, logged_in FROM users WHERE id = ?", {*id})[0];
        json(res, QJsonObject{{"user", r[0].toString()},
                              {"id", *id},
                              {"present", r[1].toLongLong() != 0},
                              {"comment", nullable(r[2])},
                              {"comeBack", nullable(r[3])},
                              {"loggedIn", r[4].toLongLong() != 0}});
    });

    server.Get("/appointments", [&](const httplib::Request &req, httplib::Response &res) {
        const auto id = user(db, req, res);
        if (!id) return;
        QJsonArray list;
        // Ordering by id as well keeps appointments that share a start time in a fixed order.
        for (const auto &r :
             db.query("SELECT id, start_time, end_time, status, subject, comment FROM schedules"
                      " WHERE user_id = ? ORDER BY start_time, id",
                      {*id}))
            list.append(QJsonObject{{"id", r[0].toLongLong()},
                                    {"start", r[1].toDouble()},
                                    {"end", r[2].toDouble()},
                                    {"status", r[3].toLongLong()},
                                    {"subject", nullable(r[4])},
                                    {"comment", nullable(r[5])}});
        json(res, list);
    });

    server.Get("/messages", [&](const httplib::Request &req, httplib::Response &res) {
        const auto id = user(db, req, res);
        if (!id) return;
        QJsonArray list;
        for (const auto &r : db.query("SELECT id, add_time, sender, subject, read FROM messages"
                                      " WHERE user_id = ? ORDER BY add_time, id",
                                      {*id}))
            list.append(QJsonObject{{"id", r[0].toLongLong()},
                                    {"addTime", r[1].toDouble()},
                                    {"from", nullable(r[2])},
                                    {"subject", nullable(r[3])},
                                    {"read", r[4].toLongLong() != 0}});
        json(res, list);
    });

    server.Post("/misbehave", [&](const httplib::Request &req, httplib::Response &res) {
        const auto options = body(req, res);
        if (!options) return;
        const QString kind = options->value("kind").toString();
        if (kind == QLatin1String("none")) {
            service.mischief().disarm();
            stall.disarm();
            return json(res, QJsonObject{{"ok", true}});
        }
        if (kind == QLatin1String("random")) {
            // The -1 default sends a missing or non-numeric rate into the range check. Because the
            // test is written as !(...), a NaN would also fail it.
            const double rate = options->value("rate").toDouble(-1);
            if (!(rate >= 0 && rate <= 1)) return error(res, 400, "rate must be 0 to 1");
            QStringList kinds;
            for (const QJsonValue &k : options->value("kinds").toArray()) {
                if (!Mischief::knownKind(k.toString()))
                    return error(res, 400, "unknown kind \"" + k.toString() + "\" in kinds");
                kinds << k.toString();
            }
            if (kinds.isEmpty()) return error(res, 400, "kinds must name at least one kind");
            // The seed defaults to 0 and must fit in 32 bits. For example, 4294967296 is refused
            // before the quint32 cast.
            const qint64 seed = options->value("seed").toInteger(0);
            if (seed < 0 || seed > 4294967295LL) return error(res, 400, "seed must be 0 to 4294967295");
            // ms is checked only when given. It is not removed below, so it reaches armRandom
            // through extra.
            if (options->contains("ms")) {
                const qint64 ms = options->value("ms").toInteger(-1);
                if (ms < 0 || ms > 3600000) return error(res, 400, "ms must be 0 to 3600000");
            }
            // Every option not consumed here, such as ms, is handed on to the random mischief.
            QJsonObject extra = *options;
            for (const char *key : {"kind", "rate", "kinds", "seed", "count"})
                extra.remove(QLatin1String(key));
            stall.disarm();
            service.mischief().armRandom(rate, kinds, quint32(seed), extra);
            return json(res, QJsonObject{{"ok", true}});
        }
        const bool stalls = kind == QLatin1String("stall");
        if (!stalls && !Mischief::knownKind(kind)) return error(res, 400, "unknown kind \"" + kind + "\"");
        // The count defaults to 1 when absent.
        const int count = int(options->value("count").toInteger(1));
        if (count < 1) return error(res, 400, "count must be 1 or more");
        // One misbehaviour at a time, whichever object plays it.
        if (stalls) {
            // A stall defaults to 120000 ms and is capped at one hour.
            const qint64 ms = options->value("ms").toInteger(120000);
            if (ms < 0 || ms > 3600000) return error(res, 400, "ms must be 0 to 3600000");
            service.mischief().disarm();
            stall.arm(count, int(ms));
        } else {
            stall.disarm();
            service.mischief().arm(kind, count, *options);
        }
        json(res, QJsonObject{{"ok", true}});
    });

    server.Get("/clock", [&](const httplib::Request &, httplib::Response &res) {
        json(res, QJsonObject{{"now", clock.now()}});
    });
    server.Post("/clock", [&](const httplib::Request &req, httplib::Response &res) {
        const auto options = body(req, res);
        if (!options) return;
        const QJsonValue at = options->value("now");
        try {
            // A null or absent "now" unpins the clock. Any other value is resolved by seedTime
            // against the current time, and parse errors become a 400.
            clock.pin(at.isNull() || at.isUndefined() ? std::nullopt
                                                      : std::optional<double>(seedTime(at, clock.now())));
        } catch (const std::exception &e) {
            return error(res, 400, QString::fromUtf8(e.what()));
        }
        // Echoes the time that now applies, which is the pinned value if one was just set.
        json(res, QJsonObject{{"now", clock.now()}});
    });
}
