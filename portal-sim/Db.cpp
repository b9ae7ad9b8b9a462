/*
 * Wraps one SQLite connection for the whole portal behind a recursive mutex. The constructor opens
 * or creates the file, turns on foreign keys and creates any missing tables, so a fresh path
 * yields an empty store with the full schema. query, exec, lastInsertId, transaction and clear
 * each take the lock, then use the file-local Statement to prepare, bind by position, step and
 * convert rows. Any SQLite failure surfaces as DbError carrying SQLite's message.
 */
#include "Db.h"

#include <sqlite3.h>

namespace {

const char *const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users(
  id INTEGER PRIMARY KEY CHECK(id >= 0),
  login TEXT NOT NULL UNIQUE,
  password TEXT,
  password_md5 TEXT,
  display_name TEXT, email TEXT, contact TEXT, info TEXT,
  kana TEXT, kanji TEXT, group_name TEXT, tel TEXT, mail_addr TEXT,
  refuse_code INTEGER, refuse_info TEXT,
  present INTEGER NOT NULL DEFAULT 0, comment TEXT, come_back TEXT,
  logged_in INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS mail(
  seq INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  mail_id TEXT, recv_time REAL NOT NULL, sender TEXT, subject TEXT, pop3 INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS schedules(
  id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  start_time REAL NOT NULL, end_time REAL NOT NULL, status INTEGER NOT NULL DEFAULT 0,
  subject TEXT, comment TEXT);
CREATE INDEX IF NOT EXISTS schedules_by_start ON schedules(user_id, start_time);
CREATE TABLE IF NOT EXISTS messages(
  id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  add_time REAL NOT NULL, sender TEXT, subject TEXT, comment TEXT, request TEXT,
  read INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS approvals(
  seq INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  approval_id TEXT, add_time REAL NOT NULL, title TEXT, sub_mode INTEGER NOT NULL DEFAULT 0);
)sql";

// Owns one prepared statement for the length of a single call; the destructor finalizes it even
// when bind or step throws.
class Statement {
public:
    Statement(sqlite3 *db, const QString &sql) : db_(db)
    {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &stmt_, nullptr) != SQLITE_OK)
            throw DbError(std::string("prepare: ") + sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }

    // Binds positionally, entry i to SQL parameter i+1. Null variants become SQL NULL, doubles
    // REAL, and bool and the integer types INTEGER (true is 1); anything else goes through
    // toString as text, copied by SQLITE_TRANSIENT because the QByteArray dies at the end of the
    // iteration.
    void bind(const QVariantList &binds)
    {
        for (int i = 0; i < binds.size(); ++i) {
            const QVariant &v = binds[i];
            int rc;
            if (v.isNull()) {
                rc = sqlite3_bind_null(stmt_, i + 1);
            } else if (v.typeId() == QMetaType::Double) {
                rc = sqlite3_bind_double(stmt_, i + 1, v.toDouble());
            } else if (v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::Int ||
                       v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt) {
                rc = sqlite3_bind_int64(stmt_, i + 1, v.toLongLong());
            } else {
                const QByteArray s = v.toString().toUtf8();
                rc = sqlite3_bind_text(stmt_, i + 1, s.constData(), int(s.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) throw DbError(std::string("bind: ") + sqlite3_errmsg(db_));
        }
    }

    // True while a row is ready, false once the statement has finished; any other result code
    // throws.
    bool step()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw DbError(std::string("step: ") + sqlite3_errmsg(db_));
    }

    // Converts the current row by each column's stored type: INTEGER to qint64, REAL to double,
    // NULL to an invalid QVariant, and everything else, blobs included, to a UTF-8 QString.
    Db::Row row() const
    {
        Db::Row r;
        const int n = sqlite3_column_count(stmt_);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER:
                r.emplace_back(qint64(sqlite3_column_int64(stmt_, i)));
                break;
            case SQLITE_FLOAT:
                r.emplace_back(sqlite3_column_double(stmt_, i));
                break;
            case SQLITE_NULL:
                r.emplace_back();
                break;
            default:
                r.emplace_back(
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i)),
                                      sqlite3_column_bytes(stmt_, i)));
            }
        }
        return r;
    }

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

} // namespace

Db::Db(const QString &path)
{
    // FULLMUTEX makes SQLite serialize its own use of the connection; the class mutex is still
    // needed to group statements that belong together.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // A handle can come back even when opening fails and must then be closed; a null handle
        // means SQLite could not allocate one.
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw DbError("cannot open database " + path.toStdString() + ": " + why);
    }
    execScript("PRAGMA foreign_keys = ON;");
    execScript(kSchema);
}

Db::~Db()
{
    sqlite3_close(db_);
}

void Db::execScript(const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string why = err ? err : "unknown error";
        sqlite3_free(err);
        throw DbError(why);
    }
}

std::vector<Db::Row> Db::query(const QString &sql, const QVariantList &binds)
{
    // The mutex is recursive, so a caller already holding lock(), such as a transaction's work,
    // can call this again on the same thread.
    auto guard = lock();
    Statement st(db_, sql);
    st.bind(binds);
    std::vector<Row> rows;
    while (st.step())
        rows.push_back(st.row());
    return rows;
}

int Db::exec(const QString &sql, const QVariantList &binds)
{
    auto guard = lock();
    Statement st(db_, sql);
    st.bind(binds);
    // Runs the statement to completion and discards any rows it yields.
    while (st.step()) {
    }
    // Counts only this statement's changes, because the lock keeps other threads from running a
    // statement in between.
    return sqlite3_changes(db_);
}

qint64 Db::lastInsertId()
{
    // The id belongs to the last insert on the connection, so a caller must hold lock() across its
    // insert and this call to get its own row's id.
    auto guard = lock();
    return sqlite3_last_insert_rowid(db_);
}

void Db::transaction(const std::function<void()> &work)
{
    auto guard = lock();
    // BEGIN does not nest in SQLite: work that calls transaction again makes that BEGIN throw
    // DbError, which rolls this transaction back.
    execScript("BEGIN");
    try {
        work();
    } catch (...) {
        execScript("ROLLBACK");
        throw;
    }
    execScript("COMMIT");
}

void Db::clear()
{
    auto guard = lock();
    // Runs as one script under the lock; afterwards new user ids start again from 1, since they
    // are computed from max(id).
    execScript("DELETE FROM mail; DELETE FROM schedules; DELETE FROM messages; DELETE FROM approvals;"
               "DELETE FROM users;");
}
