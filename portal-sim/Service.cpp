/*
 * Simulates the portal's SOAP web service over httplib. handlePost records each call in CallLog,
 * applies the configured delay and whatever Mischief hands out, then checks content type, XML,
 * envelope and SOAPAction, reads the parameters named in the operation table and runs Operations
 * against the Db under its lock. The result may be altered by transform before wire::response
 * serializes it, and the serialized reply may then be damaged for the malformed, truncated,
 * disconnect and oversize kinds. Clock supplies the service's current time, pinned or real, and
 * handleGet serves the WSDL and an index page.
 */
#include "Service.h"

#include "Db.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <iconv.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

using wire::Record;
using wire::Result;

// ---------------------------------------------------------------- Clock, CallLog, Mischief

double Clock::now() const
{
    // Days since 1899-12-30 with the time of day as the fraction, from local time unless a value
    // is pinned.
    std::lock_guard guard(mutex_);
    return pinned_ ? *pinned_ : wire::toOleDate(QDateTime::currentDateTime());
}

void Clock::pin(std::optional<double> at)
{
    std::lock_guard guard(mutex_);
    // nullopt unpins and returns to the real clock.
    pinned_ = at;
}

CallLog::Entry CallLog::add(QJsonObject entry)
{
    std::lock_guard guard(mutex_);
    // Entries are shared pointers, so after add returns the handler can keep adding keys to its
    // own entry through set, while all copies the current state under the same mutex.
    entries_.push_back(std::make_shared<QJsonObject>(std::move(entry)));
    // Returns the pointer to the new entry for later set calls.
    return entries_.back();
}

void CallLog::set(const Entry &entry, const QString &key, const QJsonValue &value)
{
    std::lock_guard guard(mutex_);
    entry->insert(key, value);
}

QJsonArray CallLog::all() const
{
    std::lock_guard guard(mutex_);
    QJsonArray out;
    for (const Entry &e : entries_)
        out.append(*e);
    return out;
}

void CallLog::clear()
{
    std::lock_guard guard(mutex_);
    entries_.clear();
}

bool Mischief::knownKind(const QString &kind)
{
    // The kinds that handlePost and transform act on.
    static const QStringList kinds = {"fault",        "http500",    "http401",       "malformed",
                                      "truncated",    "disconnect", "extra-element", "missing-member",
                                      "out-of-range", "nil",        "hang",          "oversize"};
    return kinds.contains(kind);
}

void Mischief::arm(const QString &kind, int count, const QJsonObject &options)
{
    std::lock_guard guard(mutex_);
    // Fixed mode: the same options, with kind added, are returned for the next count calls;
    // clearing kinds_ ends any random mode.
    options_ = options;
    options_.insert("kind", kind);
    remaining_ = count;
    kinds_.clear();
}

void Mischief::armRandom(double rate, const QStringList &kinds, quint32 seed, const QJsonObject &options)
{
    std::lock_guard guard(mutex_);
    // Random mode: each take fires with probability rate and picks one of kinds; remaining_ is
    // zeroed so no fixed count carries over, and the seed makes the sequence repeat.
    options_ = options;
    remaining_ = 0;
    rate_ = rate;
    kinds_ = kinds;
    random_.seed(seed);
}

void Mischief::disarm()
{
    // An empty kind, a count of 0 and no random kinds, so take returns an empty object.
    arm({}, 0, {});
}

QJsonObject Mischief::take()
{
    std::lock_guard guard(mutex_);
    // Random mode applies whenever kinds are set. A drawn word divided by 2^32 gives a value in
    // [0, 1); with rate 0.25 the call fires when the word is below 2^30, and otherwise returns an
    // empty object.
    if (!kinds_.isEmpty()) {
        // Plain arithmetic on the generator's words: the distributions of the standard
        // library may differ between its versions, and runs must repeat.
        if (double(random_()) / 4294967296.0 >= rate_) return {};
        QJsonObject chosen = options_;
        // A second draw picks the kind: with three kinds, a word of 7 gives 7 % 3 = 1, the second
        // kind.
        chosen.insert("kind", kinds_.at(qsizetype(random_() % quint32(kinds_.size()))));
        return chosen;
    }
    // Fixed mode counts down; once it reaches zero every call gets an empty object, which
    // handlePost reads as no misbehaviour.
    if (remaining_ <= 0) return {};
    --remaining_;
    return options_;
}

// ---------------------------------------------------------------- helpers

QString passwordDigest(const QString &password)
{
    // Hashes the CP932 encoding of the password, not its UTF-8; when the converter cannot be
    // opened or the text cannot be converted, the UTF-8 bytes are hashed instead. The result is 32
    // lowercase hex digits.
    QByteArray bytes = password.toUtf8();
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd != iconv_t(-1)) {
        // CP932 needs at most two bytes per character and UTF-8 at least one, so twice the input
        // size plus a margin always holds the output.
        QByteArray out(bytes.size() * 2 + 4, '\0');
        char *in = bytes.data();
        size_t inLeft = size_t(bytes.size());
        char *outPtr = out.data();
        size_t outLeft = size_t(out.size());
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != size_t(-1)) {
            // Drops the unused tail, leaving exactly the converted bytes.
            out.truncate(out.size() - int(outLeft));
            bytes = out;
        }
        iconv_close(cd);
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

namespace {

// A SOAPAction must be this namespace, a slash, then the operation name.
const QString kActionPrefix = wire::kServiceNs + '/';

// Failure inside an operation: a soap:Server fault with this message.
struct OperationFault {
    QString message;
};

// How each SOAP parameter is parsed; Schedules is an array of TSchedule records.
enum class Type { Text, Int64, Double, Boolean, Schedules };

struct Param {
    const char *name;
    Type type;
};

struct Operation {
    const char *name;
    std::vector<Param> params;
};

const std::vector<Operation> &operations()
{
    // Each operation's parameters in reading order; names are matched against child elements in
    // the service namespace, and a parameter absent from the request is left out of the params
    // object.
    static const std::vector<Operation> ops = {
        {"Login", {{"UserName", Type::Text}, {"Password", Type::Text}}},
        {"SetLives", {{"UniqID", Type::Int64}}},
        {"NotLives", {{"UniqID", Type::Int64}, {"Comment", Type::Text}, {"ComeBack", Type::Text}}},
        {"MailList", {{"UniqID", Type::Int64}, {"Pop3Chk", Type::Boolean}}},
        {"Schedule", {{"UniqID", Type::Int64}, {"BeforeMinute", Type::Int64}}},
        {"MsgBoard", {{"UniqID", Type::Int64}}},
        {"MsgDel", {{"UniqID", Type::Int64}, {"MsgID", Type::Int64}}},
        {"ApprovalRequest", {{"UniqID", Type::Int64}}},
        {"AppointmentReg", {{"UniqID", Type::Int64}, {"Schedules", Type::Schedules}}},
        {"AppointmentGet", {{"UniqID", Type::Int64}, {"StartTime", Type::Double}, {"EndTime", Type::Double}}},
        {"UserList", {{"QueryStr", Type::Text}}},
    };
    return ops;
}

// Linear search over the table; null for any name not in it.
const Operation *findOperation(const QString &name)
{
    for (const Operation &op : operations())
        if (name == QLatin1String(op.name)) return &op;
    return nullptr;
}

// A request that cannot be read; answered as soap:Client.
struct ReadFault {
    QString message;
};

// Formats a read failure with the offending element's line and column.
QString readError(const wire::Element &at, const QString &why)
{
    return QStringLiteral("There is an error in XML document (%1, %2). ---> %3")
        .arg(at.line)
        .arg(at.column)
        .arg(why);
}

// Scalars are parsed by wire's readers, and a parse error becomes a ReadFault pointing at the
// element. Text and Schedules map a nil element to JSON null; otherwise each TSchedule child
// becomes an object whose members are read recursively with the types below.
QJsonValue readValue(const wire::Element &e, Type type)
{
    try {
        switch (type) {
        case Type::Text:
            return e.nil ? QJsonValue() : QJsonValue(e.text);
        case Type::Int64:
            return QJsonValue(wire::readInt64(e.text));
        case Type::Double:
            return QJsonValue(wire::readDouble(e.text));
        case Type::Boolean:
            return QJsonValue(wire::readBoolean(e.text));
        case Type::Schedules:
            break;
        }
    } catch (const wire::ValueError &err) {
        throw ReadFault{readError(e, QString::fromStdString(err.what()))};
    }
    if (e.nil) return QJsonValue();
    static const std::vector<Param> members = {{"ID", Type::Int64},       {"StartTime", Type::Double},
                                               {"EndTime", Type::Double}, {"Status", Type::Int64},
                                               {"Subject", Type::Text},   {"Comment", Type::Text}};
    QJsonArray list;
    for (const wire::Element &item : e.children) {
        // Children in other namespaces or with other names are skipped; a nil TSchedule keeps its
        // place as null.
        if (item.ns != wire::kServiceNs || item.name != QLatin1String("TSchedule")) continue;
        if (item.nil) {
            list.append(QJsonValue());
            continue;
        }
        QJsonObject entry;
        for (const Param &m : members)
            if (const wire::Element *c = item.child(QLatin1String(m.name), wire::kServiceNs))
                entry.insert(QLatin1String(m.name), readValue(*c, m.type));
        list.append(entry);
    }
    return list;
}

std::optional<QString> textOf(const QVariant &v)
{
    // A NULL column gives nullopt, keeping it distinct from an empty string for wire::text.
    if (v.isNull()) return std::nullopt;
    return v.toString();
}

QVariant sqlText(const QJsonValue &v)
{
    // Only JSON strings become text; null, absent or other types bind SQL NULL.
    return v.isString() ? QVariant(v.toString()) : QVariant();
}

// Expects columns in the order id, start_time, end_time, status, subject, comment, as both
// schedule queries select them.
Record scheduleRecord(const Db::Row &r)
{
    return {wire::int64("ID", r[0].toLongLong()),  wire::dbl("StartTime", r[1].toDouble()),
            wire::dbl("EndTime", r[2].toDouble()), wire::int64("Status", r[3].toLongLong()),
            wire::text("Subject", textOf(r[4])),   wire::text("Comment", textOf(r[5]))};
}

// Maps every row through map, keeping the query's order.
std::vector<Record> records(const std::vector<Db::Row> &rows, Record (*map)(const Db::Row &))
{
    std::vector<Record> out;
    for (const Db::Row &r : rows)
        out.push_back(map(r));
    return out;
}

// "*" is the wildcard; a query without one matches names that start with it.
// Both sides are compared in NFKC, so half-width and full-width kana meet.
QRegularExpression kanaPattern(const QString &query)
{
    // Example: "ﾔﾏ" becomes "ヤマ", then "ヤマ*", giving ^ヤマ.*$; "*ダ" gives ^.*ダ$. Escaping keeps any
    // other regex characters literal.
    QString q = query.normalized(QString::NormalizationForm_KC);
    if (!q.contains('*')) q += '*';
    QStringList pieces;
    for (const QString &piece : q.split('*'))
        pieces << QRegularExpression::escape(piece);
    return QRegularExpression('^' + pieces.join(QLatin1String(".*")) + '$',
                              QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::DotMatchesEverythingOption);
}

QJsonValue header(const httplib::Request &req, const char *name)
{
    // Absent headers are logged as null, distinct from a header sent empty.
    if (!req.has_header(name)) return QJsonValue();
    return QString::fromStdString(req.get_header_value(name));
}

struct Reply {
    int status = 200;
    QByteArray body; // empty: no body at all
};

// Changes the result before serialization: extra-element appends a field to the record and to each
// array item, missing-member removes one, out-of-range replaces an integer result, and nil
// replaces the whole result. Other kinds leave it unchanged.
void transform(Result &result, const QJsonObject &mischief)
{
    const QString kind = mischief.value("kind").toString();
    auto eachRecord = [&](const std::function<void(Record &, bool isItem)> &f) {
        if (result.kind == Result::Kind::Record) f(result.record, false);
        for (Record &item : result.items)
            f(item, true);
    };
    if (kind == QLatin1String("extra-element")) {
        // name and value default to Extra and x.
        const QString name = mischief.value("name").toString(QStringLiteral("Extra"));
        const QString value = mischief.value("value").toString(QStringLiteral("x"));
        eachRecord([&](Record &r, bool) { r.push_back({name, value}); });
    } else if (kind == QLatin1String("missing-member")) {
        const QString member = mischief.value("member").toString();
        // Without a member option, a top-level record loses Email and each array item loses its
        // second field, e.g. RecvTime for a TMailHeader item; an item with a single field keeps
        // it.
        eachRecord([&](Record &r, bool isItem) {
            QString drop = member;
            if (drop.isEmpty() && !isItem)
                drop = QStringLiteral("Email");
            else if (drop.isEmpty() && r.size() > 1)
                drop = r[1].name;
            std::erase_if(r, [&](const wire::Field &f) { return f.name == drop; });
        });
    } else if (kind == QLatin1String("out-of-range") && result.kind == Result::Kind::Integer) {
        // Default 4294967296, one more than the largest 32-bit unsigned value.
        result.integer = mischief.value("value").toInteger(Q_INT64_C(4294967296));
    } else if (kind == QLatin1String("nil")) {
        result.kind = Result::Kind::Nil;
    }
}

} // namespace

QJsonObject authorizationOf(const httplib::Request &req)
{
    // present records whether the header came at all. For Basic the base64 credentials are decoded
    // as UTF-8 and split at the first colon; without a colon the user is the whole text and the
    // password empty. For other schemes only the first word is kept.
    QJsonObject a{{"present", req.has_header("Authorization")}};
    const QString value = QString::fromStdString(req.get_header_value("Authorization"));
    if (value.startsWith(QLatin1String("Basic "), Qt::CaseInsensitive)) {
        const QString pair = QString::fromUtf8(QByteArray::fromBase64(value.mid(6).trimmed().toLatin1()));
        const qsizetype colon = pair.indexOf(':');
        a.insert("scheme", "Basic");
        a.insert("user", pair.left(colon));
        a.insert("password", colon < 0 ? QString() : pair.mid(colon + 1));
    } else if (!value.isEmpty()) {
        a.insert("scheme", value.section(' ', 0, 0));
    }
    return a;
}

// ---------------------------------------------------------------- Service

class Operations {
public:
    // Runs one parsed operation against the store; built anew for each call and holds only
    // references.
    Operations(Db &db, Clock &clock, Service &service) : db_(db), clock_(clock), service_(service) {}

    Result run(const QString &op, const QJsonObject &p)
    {
        // The store lock is held for the whole operation, so its reads and writes do not
        // interleave with other calls.
        auto g = db_.lock();
        // 0 when the operation has no UniqID.
        const qint64 uid = p.value("UniqID").toInteger();
        // These operations either need no session or report session problems as integer codes; the
        // rest go through requireSession below.
        if (op == QLatin1String("Login"))
            return login(p.value("UserName").toString(), p.value("Password").toString());
        if (op == QLatin1String("SetLives")) return presence(uid, true, {}, {});
        if (op == QLatin1String("NotLives"))
            return presence(uid, false, sqlText(p.value("Comment")), sqlText(p.value("ComeBack")));
        if (op == QLatin1String("MsgDel")) return msgDel(uid, p.value("MsgID").toInteger());
        if (op == QLatin1String("AppointmentReg")) return appointmentReg(uid, p.value("Schedules").toArray());
        if (op == QLatin1String("UserList")) return userList(p.value("QueryStr").toString());

        // For the list operations an unknown id or a logged-out user ends in a soap:Server fault.
        requireSession(uid);
        // Pop3Chk true makes the second condition true, so mail flagged pop3 is listed too; false
        // lists only mail with pop3 0.
        if (op == QLatin1String("MailList"))
            return Result::ofArray(
                "TMailHeader",
                records(db_.query("SELECT mail_id, recv_time, sender, subject FROM mail"
                                  " WHERE user_id = ? AND (pop3 = 0 OR ?) ORDER BY recv_time, seq",
                                  {uid, qint64(p.value("Pop3Chk").toBool())}),
                        [](const Db::Row &r) -> Record {
                            return {wire::text("ID", textOf(r[0])), wire::dbl("RecvTime", r[1].toDouble()),
                                    wire::text("From", textOf(r[2])), wire::text("Subject", textOf(r[3]))};
                        }));
        if (op == QLatin1String("Schedule")) {
            // Entries that have not started yet and start within the lead time.
            const double now = clock_.now();
            // Example: BeforeMinute 30 gives until = now + 30/1440 ≈ now + 0.0208 days; an entry
            // that started a minute ago is no longer listed.
            const double until = now + double(p.value("BeforeMinute").toInteger()) / 1440.0;
            return Result::ofArray(
                "TSchedule", records(db_.query("SELECT id, start_time, end_time, status, subject, comment"
                                               " FROM schedules WHERE user_id = ? AND start_time >= ?"
                                               " AND start_time <= ? ORDER BY start_time, id",
                                               {uid, now, until}),
                                     scheduleRecord));
        }
        // Only unread messages; MsgDel marks a message read, which removes it from this list.
        if (op == QLatin1String("MsgBoard"))
            return Result::ofArray(
                "TMsgComment",
                records(db_.query("SELECT id, add_time, sender, subject, comment, request FROM messages"
                                  " WHERE user_id = ? AND read = 0 ORDER BY add_time, id",
                                  {uid}),
                        [](const Db::Row &r) -> Record {
                            return {
                                wire::int64("ID", r[0].toLongLong()), wire::dbl("AddTime", r[1].toDouble()),
                                wire::text("From", textOf(r[2])),     wire::text("Subject", textOf(r[3])),
                                wire::text("Comment", textOf(r[4])),  wire::text("Request", textOf(r[5]))};
                        }));
        // All approvals of the user, with sub_mode sent as a boolean.
        if (op == QLatin1String("ApprovalRequest"))
            return Result::ofArray(
                "TSanction", records(db_.query("SELECT approval_id, add_time, title, sub_mode FROM approvals"
                                               " WHERE user_id = ? ORDER BY add_time, seq",
                                               {uid}),
                                     [](const Db::Row &r) -> Record {
                                         return {wire::text("ID", textOf(r[0])),
                                                 wire::dbl("AddTime", r[1].toDouble()),
                                                 wire::text("Title", textOf(r[2])),
                                                 wire::boolean("SubMode", r[3].toLongLong())};
                                     }));
        // AppointmentGet: entries overlapping [StartTime, EndTime); an entry
        // without duration counts when it lies in the period.
        const double from = p.value("StartTime").toDouble();
        // findOperation admits only names from the table, so AppointmentGet is the only operation
        // that reaches here.
        const double to = p.value("EndTime").toDouble();
        // Example with StartTime 10.0 and EndTime 11.0: 9.5–10.2 is listed because it ends after
        // 10.0, 10.5–10.5 because it starts inside the period, while 9.0–10.0 is not, ending
        // exactly at 10.0.
        return Result::ofArray(
            "TSchedule", records(db_.query("SELECT id, start_time, end_time, status, subject, comment"
                                           " FROM schedules WHERE user_id = ? AND start_time < ?"
                                           " AND (end_time > ? OR start_time >= ?) ORDER BY start_time, id",
                                           {uid, to, from, from}),
                                 scheduleRecord));
    }

private:
    // Integer results of the presence, message and appointment operations; authenticate's own
    // refusals also use -1 and -2, for an unknown login and a wrong password.
    enum Code : qint64 { Ok = 0, UnknownUser = -1, NotLoggedIn = -2, NoSuchMessage = -3, BadEntry = -4 };

    qint64 session(qint64 uid)
    {
        const auto rows = db_.query("SELECT logged_in FROM users WHERE id = ?", {uid});
        if (rows.empty()) return UnknownUser;
        // logged_in is set by authenticate; nothing in this class clears it.
        return rows[0][0].toLongLong() ? Ok : NotLoggedIn;
    }

    void requireSession(qint64 uid)
    {
        const qint64 code = session(uid);
        if (code == UnknownUser)
            throw OperationFault{QStringLiteral("UniqID %1 のユーザーは存在しません").arg(uid)};
        if (code == NotLoggedIn)
            throw OperationFault{QStringLiteral("UniqID %1 はログインしていません").arg(uid)};
    }

    // The password is passed through as given, so a SOAP client must send the MD5 hex digest that
    // authenticate compares.
    Result login(const QString &user, const QString &password)
    {
        const LoginOutcome outcome = service_.authenticate(user, password);
        // A refusal still fills every member of the record, as the service's own class does.
        if (outcome.code < 0)
            return Result::ofRecord({wire::int64("UniqID", outcome.code), wire::text("Name", QString()),
                                     wire::text("Email", QString()), wire::text("Contact", QString()),
                                     wire::text("Info", outcome.info)});
        // authenticate succeeded, so the row with that id exists.
        const Db::Row r =
            db_.query("SELECT display_name, email, contact, info FROM users WHERE id = ?", {outcome.code})[0];
        // Default Info when the user's info column is NULL; a NULL display name leaves the name in
        // it empty.
        const QString greeting = QStringLiteral("ようこそ、%1 さん").arg(r[0].toString());
        return Result::ofRecord({wire::int64("UniqID", outcome.code), wire::text("Name", textOf(r[0])),
                                 wire::text("Email", textOf(r[1])), wire::text("Contact", textOf(r[2])),
                                 wire::text("Info", r[3].isNull() ? greeting : r[3].toString())});
    }

    Result presence(qint64 uid, bool present, const QVariant &comment, const QVariant &comeBack)
    {
        // A non-zero session code is returned unchanged and nothing is written.
        if (const qint64 code = session(uid)) return Result::ofInteger(code);
        // SetLives clears comment and come_back by binding NULL; NotLives stores them, with
        // non-string values stored as NULL.
        db_.exec("UPDATE users SET present = ?, comment = ?, come_back = ? WHERE id = ?",
                 {qint64(present), comment, comeBack, uid});
        return Result::ofInteger(Ok);
    }

    Result msgDel(qint64 uid, qint64 msgId)
    {
        if (const qint64 code = session(uid)) return Result::ofInteger(code);
        // Only the user's own messages match; an unknown id or another user's message changes no
        // row and gives NoSuchMessage.
        const int changed =
            db_.exec("UPDATE messages SET read = 1 WHERE id = ? AND user_id = ?", {msgId, uid});
        return Result::ofInteger(changed ? Ok : NoSuchMessage);
    }

    // Stores each entry, overwriting the user's entry with the same start and
    // end; answers how many were stored. One bad entry refuses them all.
    Result appointmentReg(qint64 uid, const QJsonArray &entries)
    {
        // Every entry is checked before any write, so one entry ending before it starts returns
        // BadEntry with nothing stored.
        if (const qint64 code = session(uid)) return Result::ofInteger(code);
        for (const QJsonValue &v : entries)
            if (v.isObject() && v["EndTime"].toDouble() < v["StartTime"].toDouble())
                return Result::ofInteger(BadEntry);
        constexpr double sameTime = 1.0 / 86400 / 2; // half a second, in days
        qint64 stored = 0;
        // A transaction inside the lock that run already holds; the recursive mutex allows this,
        // and a DbError undoes entries already stored by this call.
        db_.transaction([&] {
            for (const QJsonValue &v : entries) {
                // Non-object entries are skipped and not counted.
                if (!v.isObject()) continue;
                const QJsonObject e = v.toObject();
                const double start = e["StartTime"].toDouble();
                const double end = e["EndTime"].toDouble();
                // An absent Status gives 0; non-string Subject and Comment become NULL.
                const QVariantList values = {e["Status"].toInteger(), sqlText(e["Subject"]),
                                             sqlText(e["Comment"])};
                // A range on start_time, so that the index finds it: a month of entries is
                // registered in one call.
                const auto same =
                    db_.query("SELECT id FROM schedules WHERE user_id = ? AND start_time > ? AND start_time < ?"
                              " AND abs(end_time - ?) < ? ORDER BY id LIMIT 1",
                              {uid, start - sameTime, start + sameTime, end, sameTime});
                // Example: an existing entry and a new one whose start and end each differ by 0.3
                // seconds count as the same, so the existing row gets the new status, subject and
                // comment and keeps its times.
                if (!same.empty())
                    db_.exec("UPDATE schedules SET status = ?, subject = ?, comment = ? WHERE id = ?",
                             values + QVariantList{same[0][0]});
                else
                    db_.exec("INSERT INTO schedules(user_id, start_time, end_time, status, subject, comment)"
                             " VALUES(?, ?, ?, ?, ?, ?)",
                             QVariantList{uid, start, end} + values);
                // Updates and inserts both count.
                ++stored;
            }
        });
        return Result::ofInteger(stored);
    }

    Result userList(const QString &query)
    {
        std::vector<Record> hits;
        // A blank query answers an empty list rather than matching everyone.
        if (query.trimmed().isEmpty()) return Result::ofArray("TSearchUser", hits);
        const QRegularExpression pattern = kanaPattern(query);
        for (const Db::Row &r :
             db_.query("SELECT id, group_name, kana, kanji, tel, mail_addr, present, comment,"
                       " come_back FROM users ORDER BY id")) {
            // Users without kana are never found.
            if (r[2].isNull() ||
                !pattern.match(r[2].toString().normalized(QString::NormalizationForm_KC)).hasMatch())
                continue;
            // A present user gets a fixed Destination text and an empty ComeBack; otherwise their
            // comment and come_back are sent.
            const bool present = r[6].toLongLong();
            hits.push_back({wire::int64("ID", r[0].toLongLong()), wire::text("GroupName", textOf(r[1])),
                            wire::text("KanaName", textOf(r[2])), wire::text("KanjiName", textOf(r[3])),
                            wire::text("TelNo", textOf(r[4])), wire::text("MailAddr", textOf(r[5])),
                            wire::text("Destination", present ? QStringLiteral("在席") : textOf(r[7])),
                            wire::text("ComeBack", present ? QString() : textOf(r[8]))});
        }
        return Result::ofArray("TSearchUser", hits);
    }

    Db &db_;
    Clock &clock_;
    Service &service_;
};

Service::Service(Db &db, Clock &clock, QString base, int delayMs)
    : db_(db), clock_(clock), base_(std::move(base)), delayMs_(delayMs)
{
}

// Looks up the login and compares the caller's MD5 hex digest with the digest of the stored plain
// password or, when set, with the stored password_md5 in lowercase. An unknown login gives -1, a
// mismatch -2, a set refuse_code its own code and info; success marks the user logged in and
// returns the user id.
LoginOutcome Service::authenticate(const QString &login, const QString &passwordMd5)
{
    // Lock held so the lookup and the logged_in update happen as one step.
    auto g = db_.lock();
    const auto rows = db_.query(
        "SELECT id, password, password_md5, refuse_code, refuse_info FROM users WHERE login = ?", {login});
    if (rows.empty()) return {-1, QStringLiteral("ユーザーが存在しません")};
    const Db::Row &r = rows[0];
    // Only the stored password_md5 is lowercased, so the caller's digest must be lowercase hex to
    // match.
    const bool match = passwordMd5 == passwordDigest(r[1].toString()) ||
                       (!r[2].isNull() && passwordMd5 == r[2].toString().toLower());
    if (!match) return {-2, QStringLiteral("パスワードが違います")};
    // A refusal is checked after the password, so a wrong password is reported as such even for a
    // refused user.
    if (!r[3].isNull())
        return {r[3].toLongLong(), r[4].isNull() ? QStringLiteral("ログインできません") : r[4].toString()};
    // Sets the flag that session() checks for every later operation.
    db_.exec("UPDATE users SET logged_in = 1 WHERE id = ?", {r[0]});
    return {r[0].toLongLong(), {}};
}

void Service::releaseHangs()
{
    // Wakes every request waiting in a hang; while stopping_ is set, a later hang's wait returns
    // at once.
    std::lock_guard guard(hangMutex_);
    stopping_ = true;
    hangWake_.notify_all();
}

void Service::handlePost(const httplib::Request &req, httplib::Response &res)
{
    const QByteArray body = QByteArray::fromStdString(req.body);
    const QString rawAction = QString::fromStdString(req.get_header_value("SOAPAction"));
    QString action = rawAction.trimmed();
    // SOAPAction is normally quoted; the quotes are stripped before matching, but the fault
    // message quotes the raw header.
    if (action.size() >= 2 && action.startsWith('"') && action.endsWith('"'))
        action = action.mid(1, action.size() - 2);
    // Only the service namespace prefix plus a name from the table finds an operation; anything
    // else leaves op null and is answered as a soap:Client fault after the body checks.
    const Operation *op =
        action.startsWith(kActionPrefix) ? findOperation(action.mid(kActionPrefix.size())) : nullptr;

    // The call is logged before the delay and any misbehaviour, so even hung or broken calls
    // appear; params, misbehaviour and status are filled in later.
    const CallLog::Entry entry = calls_.add({
        {"time", QDateTime::currentDateTime().toString(Qt::ISODateWithMs)},
        {"operation", op ? QJsonValue(QLatin1String(op->name)) : QJsonValue()},
        {"soapAction", header(req, "SOAPAction")},
        {"authorization", authorizationOf(req)},
        {"contentType", header(req, "Content-Type")},
        {"userAgent", header(req, "User-Agent")},
        {"expect", header(req, "Expect")},
        {"contentLength", header(req, "Content-Length")},
        {"transferEncoding", header(req, "Transfer-Encoding")},
        {"body", QString::fromUtf8(body)},
        {"params", QJsonValue()},
    });

    // The configured delay applies to every POST before anything else.
    if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    // One take per request, so an armed count is used up even by requests that then fail.
    const QJsonObject mischief = mischief_.take();
    const QString kind = mischief.value("kind").toString();
    calls_.set(entry, "misbehaviour", kind.isEmpty() ? QJsonValue() : QJsonValue(kind));

    auto send = [&](const Reply &reply, const char *contentType = "text/xml; charset=utf-8") {
        calls_.set(entry, "status", reply.status);
        res.status = reply.status;
        if (!reply.body.isEmpty()) res.set_content(reply.body.toStdString(), contentType);
    };

    // A hang waits up to ms milliseconds (default 120000) or until releaseHangs, then answers
    // normally.
    if (kind == QLatin1String("hang")) {
        std::unique_lock lock(hangMutex_);
        hangWake_.wait_for(lock, std::chrono::milliseconds(mischief.value("ms").toInteger(120000)),
                           [&] { return stopping_; });
    } else if (kind == QLatin1String("http500")) {
        // Sent as HTML, not SOAP.
        return send({500, "<html><body><h1>Internal Server Error</h1></body></html>"},
                    "text/html; charset=utf-8");
    } else if (kind == QLatin1String("http401")) {
        res.set_header("WWW-Authenticate", "Basic realm=\"Zelvo\"");
        return send({401, "<html><body><h1>401 Unauthorized</h1></body></html>"}, "text/html; charset=utf-8");
    }

    auto answer = [&]() -> Reply {
        const QString contentType = QString::fromStdString(req.get_header_value("Content-Type"));
        // Only the media type before any ';' is checked, case-insensitively; anything not starting
        // with text/xml gets 415 with no body.
        if (!contentType.section(';', 0, 0).trimmed().startsWith(QLatin1String("text/xml"),
                                                                 Qt::CaseInsensitive))
            return {415, {}};
        // Unparseable XML gets a bare 400.
        const std::optional<wire::Element> doc = wire::parseDocument(body);
        if (!doc) return {400, {}};
        // Checked after parsing, so an unknown action with a broken body still gets 400.
        if (!op)
            return {500, wire::fault("soap:Client",
                                     "Server did not recognize the value of HTTP Header SOAPAction: " +
                                         rawAction + '.')};
        try {
            // The root must be a SOAP Envelope with a Body in the SOAP namespace.
            const wire::Element *bodyElement =
                doc->ns == wire::kSoapNs && doc->name == QLatin1String("Envelope")
                    ? doc->child("Body", wire::kSoapNs)
                    : nullptr;
            if (!bodyElement)
                throw ReadFault{readError(
                    *doc, QStringLiteral("<%1 xmlns='%2'> was not expected.").arg(doc->name, doc->ns))};
            if (bodyElement->children.empty())
                throw ReadFault{readError(*bodyElement, QStringLiteral("Root element is missing."))};
            // Only the first child of Body is read.
            const wire::Element &request = bodyElement->children.front();
            if (request.name != QLatin1String(op->name) || request.ns != wire::kServiceNs)
                throw ReadFault{readError(
                    request,
                    QStringLiteral("<%1 xmlns='%2'> was not expected.").arg(request.name, request.ns))};
            QJsonObject params;
            // Elements not named in the operation's table are ignored.
            for (const Param &p : op->params)
                if (const wire::Element *e = request.child(QLatin1String(p.name), wire::kServiceNs))
                    params.insert(QLatin1String(p.name), readValue(*e, p.type));
            calls_.set(entry, "params", params);

            // An injected fault is raised after the request has been read and its params logged,
            // so the operation does not run.
            if (kind == QLatin1String("fault"))
                throw OperationFault{mischief.value("message").toString(QStringLiteral("Injected fault"))};
            Result result = Operations(db_, clock_, *this).run(QLatin1String(op->name), params);
            // transform works on the result before serialization; the damage kinds below work on
            // the serialized text.
            transform(result, mischief);
            return {200, wire::response(QLatin1String(op->name), result)};
        } catch (const ReadFault &f) {
            // Read failures blame the client; operation failures and any other exception, DbError
            // included, blame the server.
            return {500, wire::fault("soap:Client", "Server was unable to read request. ---> " + f.message)};
        } catch (const OperationFault &f) {
            return {500,
                    wire::fault("soap:Server", "Server was unable to process request. ---> " + f.message)};
        } catch (const std::exception &e) {
            return {500, wire::fault("soap:Server", "Server was unable to process request. ---> " +
                                                        QString::fromLocal8Bit(e.what()))};
        }
    };

    // A reply without a body, such as 415 or 400, is sent untouched by the damage kinds.
    Reply reply = answer();
    if (reply.body.isEmpty()) return send(reply);
    if (kind == QLatin1String("malformed")) {
        // Closing tags in the wrong order: not well-formed.
        reply.body.replace("</soap:Body></soap:Envelope>", "</soap:Envelope></soap:Body>");
    } else if (kind == QLatin1String("truncated")) {
        // Half the bytes, cut wherever that falls, possibly inside a multibyte character.
        reply.body.truncate(reply.body.size() / 2);
    } else if (kind == QLatin1String("disconnect")) {
        // Promise the whole reply, send half, drop the connection.
        calls_.set(entry, "status", reply.status);
        res.status = reply.status;
        const std::string full = reply.body.toStdString();
        // The provider writes half and returns false, which makes httplib stop writing and close
        // the connection short of the announced length.
        res.set_content_provider(full.size(), "text/xml; charset=utf-8",
                                 [full](size_t, size_t, httplib::DataSink &sink) {
                                     sink.write(full.data(), full.size() / 2);
                                     return false;
                                 });
        return;
    } else if (kind == QLatin1String("oversize")) {
        // The reply followed by blanks up to `mib` MiB, its length announced or sent in chunks.
        calls_.set(entry, "status", reply.status);
        res.status = reply.status;
        // mib defaults to 17, i.e. 17 × 1024 × 1024 = 17825792 bytes.
        const auto total = size_t(mischief.value("mib").toInteger(17)) * 1024 * 1024;
        const auto piece = std::make_shared<std::string>(reply.body.toStdString());
        // The piece is the reply padded with spaces to at least 64 KiB; every write sends a prefix
        // of it, so the reply's text repeats through the stream.
        piece->resize(std::max<size_t>(piece->size(), 64 * 1024), ' ');
        // The next `n` bytes: the reply's text again, the blanks after it never read.
        auto write = [piece](size_t n, httplib::DataSink &sink) {
            return sink.write(piece->data(), std::min(n, piece->size()));
        };
        if (mischief.value("announced").toBool()) {
            res.set_content_provider(total, "text/xml; charset=utf-8",
                                     [write, total](size_t offset, size_t, httplib::DataSink &sink) {
                                         // httplib calls again at each offset until total bytes
                                         // are out; each call writes at most one piece.
                                         return write(total - offset, sink);
                                     });
        } else {
            auto sent = std::make_shared<size_t>(0);
            res.set_chunked_content_provider("text/xml; charset=utf-8",
                                             [write, sent, total](size_t, httplib::DataSink &sink) {
                                                 // Chunked: 64 KiB per call until sent reaches total,
                                                 // then done ends the stream.
                                                 if (*sent >= total) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const size_t n = std::min(total - *sent, size_t(64 * 1024));
                                                 *sent += n;
                                                 return write(n, sink);
                                             });
        }
        return;
    }
    send(reply);
}

void Service::handleGet(const httplib::Request &req, httplib::Response &res, bool tls)
{
    bool wsdl = false;
    // Any query parameter named wsdl in any case, with or without a value, selects the WSDL.
    for (const auto &[key, value] : req.params)
        wsdl = wsdl || QString::fromStdString(key).compare(QLatin1String("wsdl"), Qt::CaseInsensitive) == 0;
    // Built from the request's scheme and Host header, so the WSDL and the index page point back
    // at the address the client used.
    const QString location =
        QStringLiteral("%1://%2%3/ws/VEZAZUR.asmx")
            .arg(tls ? "https" : "http", QString::fromStdString(req.get_header_value("Host")), base_);
    if (wsdl) {
        QFile file(QStringLiteral(":/portal-sim/VEZAZUR.wsdl"));
        file.open(QIODevice::ReadOnly);
        QByteArray text = file.readAll();
        // The service address stored in the WSDL resource is replaced with that one.
        text.replace("http://127.0.0.1:18080/ws/VEZAZUR.asmx", location.toUtf8());
        res.set_content(text.toStdString(), "text/xml; charset=utf-8");
        return;
    }
    QString page =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>VOZIV Web Service</title>"
                       "</head><body><h1>VOZIV</h1><p>Operations of RERARUzod:</p><ul>");
    // Lists every operation of the table.
    for (const Operation &op : operations())
        page += QStringLiteral("<li>%1</li>").arg(QLatin1String(op.name));
    page += QStringLiteral("</ul><p><a href=\"%1?WSDL\">Service description</a></p></body></html>")
                .arg(location.toHtmlEscaped());
    res.set_content(page.toUtf8().toStdString(), "text/html; charset=utf-8");
}
