// The portal's SQLite store. Every statement goes through bound parameters.
#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

struct sqlite3;

struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Db {
public:
    using Row = std::vector<QVariant>; // NULL columns are invalid QVariants

    explicit Db(const QString &path); // ":memory:" for a store that lives with the process
    ~Db();
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;

    // Handlers run on many threads; hold this across statements that belong together.
    std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

    std::vector<Row> query(const QString &sql, const QVariantList &binds = {});
    // Returns the number of rows changed.
    int exec(const QString &sql, const QVariantList &binds = {});
    qint64 lastInsertId();
    // Runs work as one transaction; an exception rolls it back and passes on.
    void transaction(const std::function<void()> &work);

    void clear(); // drops all data, keeps the schema

private:
    void execScript(const char *sql);

    sqlite3 *db_ = nullptr;
    std::recursive_mutex mutex_;
};
