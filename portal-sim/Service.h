// The SOAP endpoint VEZAZUR.asmx: the eleven operations on the store, the call
// log and the misbehaviour that tests switch on.
#pragma once

#include "Wire.h"

#include <QJsonArray>
#include <QJsonObject>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

class Db;

// The portal's "now"; tests may pin it to a fixed date-time.
class Clock {
public:
    double now() const;
    void pin(std::optional<double> at);

private:
    mutable std::mutex mutex_;
    std::optional<double> pinned_;
};

// Every SOAP request received, for tests to read back.
class CallLog {
public:
    using Entry = std::shared_ptr<QJsonObject>;
    Entry add(QJsonObject entry);
    void set(const Entry &entry, const QString &key, const QJsonValue &value);
    QJsonArray all() const;
    void clear();
    std::size_t size() const
    {
        std::lock_guard guard(mutex_);
        return entries_.size();
    }
    // Adds `fields` to the oldest entry from index `from` on with this body and without a
    // "remotePort": the entry of a request that a handler has just answered.
    void tag(std::size_t from, const QString &body, const QJsonObject &fields)
    {
        std::lock_guard guard(mutex_);
        for (std::size_t i = from < entries_.size() ? from : 0; i < entries_.size(); ++i) {
            QJsonObject &e = *entries_[i];
            if (e.contains("remotePort") || e.value("body").toString() != body) continue;
            for (auto it = fields.begin(); it != fields.end(); ++it)
                e.insert(it.key(), it.value());
            return;
        }
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// A misbehaviour for the next `count` SOAP calls, or at random until switched off.
class Mischief {
public:
    static bool knownKind(const QString &kind);
    void arm(const QString &kind, int count, const QJsonObject &options);
    // Every call from now on misbehaves with probability `rate`, in a kind drawn from `kinds`.
    // The same seed and the same calls in the same order give the same misbehaviours.
    void armRandom(double rate, const QStringList &kinds, quint32 seed, const QJsonObject &options);
    void disarm();
    // The misbehaviour for one call, or an empty kind.
    QJsonObject take();

private:
    std::mutex mutex_;
    QJsonObject options_;
    int remaining_ = 0;
    double rate_ = 0;
    QStringList kinds_;
    std::mt19937 random_;
};

struct LoginOutcome {
    qint64 code = -1; // the user's id on success, a negative reason code otherwise
    QString info;
};

class Service {
public:
    Service(Db &db, Clock &clock, QString base, int delayMs);

    void handlePost(const httplib::Request &req, httplib::Response &res);
    void handleGet(const httplib::Request &req, httplib::Response &res, bool tls);

    // Checks a login name and the MD5 hex digest of the password; marks the user logged in.
    LoginOutcome authenticate(const QString &login, const QString &passwordMd5);

    CallLog &calls() { return calls_; }
    Mischief &mischief() { return mischief_; }
    // Wakes calls that hang on purpose, so that the server can stop.
    void releaseHangs();

private:
    Db &db_;
    Clock &clock_;
    QString base_;
    int delayMs_;
    CallLog calls_;
    Mischief mischief_;
    std::mutex hangMutex_;
    std::condition_variable hangWake_;
    bool stopping_ = false;
};

// Lower-case hex MD5 of the password's CP932 bytes, as the agent sends it.
QString passwordDigest(const QString &password);

// The request's Authorization header as the calls log shows it (scheme, Basic user and password).
QJsonObject authorizationOf(const httplib::Request &req);
