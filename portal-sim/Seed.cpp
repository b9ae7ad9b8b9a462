/*
 * Loads JSON seed data into the store, checking every object against a fixed set of keys and
 * types, and writes users with their mail, schedules, messages and approvals in one transaction.
 * Any SeedError or DbError thrown midway rolls back the whole seed, so a rejected file leaves the
 * store as it was. kUserColumns maps the seed's user keys to columns, upsertUser creates or
 * updates each user, and seedTime turns the seed's time notations into days since 1899-12-30,
 * relative to the caller's now.
 */
#include "Seed.h"

#include "Db.h"
#include "Wire.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace {

// How a JSON value is checked and converted before it reaches SQL.
enum class Type { Text, Integer, Boolean };

struct Column {
    const char *key;
    const char *column; // fixed names only: they are spliced into SQL
    Type type;
};

// Each entry becomes one UPDATE in upsertUser, so only keys present in a seed object touch their
// column.
const Column kUserColumns[] = {
    {"name", "login", Type::Text},
    {"password", "password", Type::Text},
    {"passwordMd5", "password_md5", Type::Text},
    {"displayName", "display_name", Type::Text},
    {"email", "email", Type::Text},
    {"contact", "contact", Type::Text},
    {"info", "info", Type::Text},
    {"kana", "kana", Type::Text},
    {"kanji", "kanji", Type::Text},
    {"group", "group_name", Type::Text},
    {"tel", "tel", Type::Text},
    {"mailAddr", "mail_addr", Type::Text},
    {"refuseCode", "refuse_code", Type::Integer},
    {"refuseInfo", "refuse_info", Type::Text},
    {"present", "present", Type::Boolean},
    {"comment", "comment", Type::Text},
    {"comeBack", "come_back", Type::Text},
    {"loggedIn", "logged_in", Type::Boolean},
};

[[noreturn]] void fail(const QString &why)
{
    throw SeedError(why.toStdString());
}

// JSON null stores SQL NULL for every type; Boolean is stored as 0 or 1 because the columns are
// INTEGER.
QVariant columnValue(const QJsonValue &v, Type type, const QString &key)
{
    if (v.isNull()) return {};
    switch (type) {
    case Type::Text:
        if (!v.isString()) fail(key + " must be a string or null");
        return v.toString();
    case Type::Integer:
        if (!v.isDouble()) fail(key + " must be a number");
        return qint64(v.toInteger());
    case Type::Boolean:
        if (!v.isBool()) fail(key + " must be true or false");
        return qint64(v.toBool());
    }
    return {};
}

// Rejects unknown keys instead of ignoring them, so a misspelt field fails the seed rather than
// being dropped.
void checkKeys(const QJsonObject &o, const QStringList &allowed, const QString &where)
{
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!allowed.contains(it.key())) fail("unknown field \"" + it.key() + "\" in " + where);
}

// Absent and null both give SQL NULL; any other non-string fails.
QVariant optionalText(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) fail(QLatin1String(key) + " must be a string");
    return v.toString();
}

// Finds the user by id when one is given, otherwise by name; a user found neither way is created
// with just id and login, then every listed column is written. Returns the id the user's items
// attach to.
qint64 upsertUser(Db &db, const QJsonObject &u)
{
    QStringList allowed = {"id", "mail", "schedules", "messages", "approvals"};
    for (const Column &c : kUserColumns)
        allowed << QLatin1String(c.key);
    checkKeys(u, allowed, "user");

    std::optional<qint64> id;
    if (u.contains("id")) {
        // Negative ids are refused here to match the users CHECK.
        if (!u.value("id").isDouble() || u.value("id").toInteger() < 0) fail("user id must be a number >= 0");
        id = u.value("id").toInteger();
    }
    const QString login = u.value("name").toString();
    bool exists = false;
    // With an id, name is not used for the lookup, so a seed giving both can rename the user's
    // login.
    if (id) {
        exists = !db.query("SELECT 1 FROM users WHERE id = ?", {*id}).empty();
    } else if (!login.isEmpty()) {
        const auto rows = db.query("SELECT id FROM users WHERE login = ?", {login});
        if (!rows.empty()) {
            id = rows[0][0].toLongLong();
            exists = true;
        }
    }
    if (!exists) {
        if (!u.value("name").isString()) fail("a new user needs a \"name\" (the login name)");
        // Without an id the new user takes max(id)+1, or 1 on an empty table.
        if (!id) id = db.query("SELECT coalesce(max(id) + 1, 1) FROM users")[0][0].toLongLong();
        // The remaining columns, login included again, are written by the loop below.
        db.exec("INSERT INTO users(id, login) VALUES(?, ?)", {*id, login});
    }
    for (const Column &c : kUserColumns) {
        const QJsonValue v = u.value(QLatin1String(c.key));
        if (v.isUndefined()) continue;
        // login is NOT NULL, so name: null, which columnValue would pass on as NULL, is refused
        // here.
        if (c.type == Type::Text && QLatin1String(c.key) == QLatin1String("name") && !v.isString())
            fail("name must be a string");
        // authenticate returns refuse_code as the login's result, and non-negative results are
        // user ids, so a refusal must be negative. toInteger(-1) lets null and non-numbers past
        // this check: null clears the refusal, a non-number then fails in columnValue.
        if (QLatin1String(c.key) == QLatin1String("refuseCode") && v.toInteger(-1) >= 0)
            fail("refuseCode must be negative");
        // Column names come only from kUserColumns; the values are bound.
        db.exec(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(QLatin1String(c.column)),
                {columnValue(v, c.type, QLatin1String(c.key)), *id});
    }
    return *id;
}

// An absent list yields no items; a present value that is not an array fails.
QJsonArray items(const QJsonObject &u, const char *key)
{
    const QJsonValue v = u.value(QLatin1String(key));
    if (v.isUndefined()) return {};
    if (!v.isArray()) fail(QLatin1String(key) + " must be an array");
    return v.toArray();
}

QJsonObject item(const QJsonValue &v, const QStringList &allowed, const char *where)
{
    if (!v.isObject()) fail(QLatin1String(where) + " entries must be objects");
    checkKeys(v.toObject(), allowed, QLatin1String(where));
    return v.toObject();
}

// An absent or null id binds NULL, so INSERT OR REPLACE lets SQLite pick a new rowid.
QVariant optionalId(const QJsonObject &o)
{
    const QJsonValue v = o.value("id");
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isDouble()) fail("id must be a number");
    return qint64(v.toInteger());
}

} // namespace

// A number passes through unchanged as days since 1899-12-30, with the time of day as the
// fraction; absent or null means now.
double seedTime(const QJsonValue &value, double now)
{
    if (value.isUndefined() || value.isNull()) return now;
    if (value.isDouble()) return value.toDouble();
    const QString s = value.toString().trimmed();
    static const QRegularExpression relative(
        QStringLiteral("^now(?:\\s*([+-])\\s*(\\d+(?:\\.\\d+)?)\\s*([mhd]))?$"));
    const auto m = relative.match(s);
    if (m.hasMatch()) {
        // Bare "now".
        if (m.captured(1).isEmpty()) return now;
        // Example "now+15m": perDay 1440, offset 15/1440 ≈ 0.0104 days; "now-2h" subtracts 2/24.
        const double perDay = m.captured(3) == QLatin1String("m")   ? 1440
                              : m.captured(3) == QLatin1String("h") ? 24
                                                                    : 1;
        const double offset = m.captured(2).toDouble() / perDay;
        return m.captured(1) == QLatin1String("+") ? now + offset : now - offset;
    }
    // "today", "today+2d", "today+2d 09:30": a whole day from today's date, at a time of day,
    // so that the demo's week of schedule entries sits on real days and hours.
    static const QRegularExpression day(
        QStringLiteral("^today(?:\\s*([+-])\\s*(\\d+)\\s*d)?(?:\\s+(\\d{1,2}):(\\d{2}))?$"));
    const auto d = day.match(s);
    if (d.hasMatch()) {
        // Example with now 45000.7 and "today+2d 09:30": floor gives 45000, days 2, time 9/24 +
        // 30/1440 ≈ 0.3958, result ≈ 45002.3958. Captures that did not match are empty and count
        // as 0, so plain "today" is today's midnight.
        const double days = d.captured(2).toDouble() * (d.captured(1) == QLatin1String("-") ? -1 : 1);
        const double time = d.captured(3).toDouble() / 24 + d.captured(4).toDouble() / 1440;
        return std::floor(now) + days + time;
    }
    // Anything else must be an ISO 8601 date-time; it is taken to local time before conversion,
    // the same basis Clock uses for now.
    const QDateTime dt = QDateTime::fromString(s, Qt::ISODate);
    if (!dt.isValid()) fail("not a date-time: \"" + s + "\"");
    return wire::toOleDate(dt.toLocalTime());
}

void seedStore(Db &db, const QJsonObject &data, double now)
{
    // Only "users" is allowed at the top level; an object without it seeds nothing and still
    // succeeds.
    checkKeys(data, {"users"}, "seed");
    const QJsonValue users = data.value("users");
    if (!users.isUndefined() && !users.isArray()) fail("users must be an array");
    // All users go into one transaction, so a failure in a later user also undoes the earlier
    // ones.
    db.transaction([&] {
        for (const QJsonValue &uv : users.toArray()) {
            if (!uv.isObject()) fail("users entries must be objects");
            const QJsonObject u = uv.toObject();
            // Items are added to what the user already has; running the same seed again adds its
            // mail and approvals again.
            const qint64 userId = upsertUser(db, u);

            for (const QJsonValue &v : items(u, "mail")) {
                const QJsonObject m = item(v, {"id", "recvTime", "from", "subject", "pop3"}, "mail");
                // mail_id is only a text column here, so duplicates are not detected; an absent
                // pop3 counts as false.
                db.exec("INSERT INTO mail(user_id, mail_id, recv_time, sender, subject, pop3) "
                        "VALUES(?,?,?,?,?,?)",
                        {userId, optionalText(m, "id"), seedTime(m.value("recvTime"), now),
                         optionalText(m, "from"), optionalText(m, "subject"),
                         qint64(m.value("pop3").toBool())});
            }
            for (const QJsonValue &v : items(u, "schedules")) {
                const QJsonObject s =
                    item(v, {"id", "start", "end", "status", "subject", "comment"}, "schedules");
                const double start = seedTime(s.value("start"), now);
                // Without end an entry lasts one hour (1/24 day); an absent start means now
                // through seedTime.
                const double end = s.contains("end") ? seedTime(s.value("end"), now) : start + 1.0 / 24;
                // INSERT OR REPLACE replaces any existing schedule row with the same id, whichever
                // user owned it.
                db.exec("INSERT OR REPLACE INTO schedules(id, user_id, start_time, end_time, status, "
                        "subject, comment)"
                        " VALUES(?,?,?,?,?,?,?)",
                        {optionalId(s), userId, start, end, qint64(s.value("status").toInteger()),
                         optionalText(s, "subject"), optionalText(s, "comment")});
            }
            for (const QJsonValue &v : items(u, "messages")) {
                const QJsonObject m =
                    item(v, {"id", "addTime", "from", "subject", "comment", "request", "read"}, "messages");
                // The same replacement rule applies to messages; an absent read counts as unread.
                db.exec("INSERT OR REPLACE INTO messages(id, user_id, add_time, sender, subject, comment, "
                        "request, read)"
                        " VALUES(?,?,?,?,?,?,?,?)",
                        {optionalId(m), userId, seedTime(m.value("addTime"), now), optionalText(m, "from"),
                         optionalText(m, "subject"), optionalText(m, "comment"), optionalText(m, "request"),
                         qint64(m.value("read").toBool())});
            }
            for (const QJsonValue &v : items(u, "approvals")) {
                const QJsonObject a = item(v, {"id", "addTime", "title", "subMode"}, "approvals");
                // subMode is stored as 0 or 1 from a JSON boolean.
                db.exec("INSERT INTO approvals(user_id, approval_id, add_time, title, sub_mode) "
                        "VALUES(?,?,?,?,?)",
                        {userId, optionalText(a, "id"), seedTime(a.value("addTime"), now),
                         optionalText(a, "title"), qint64(a.value("subMode").toBool())});
            }
        }
    });
}
