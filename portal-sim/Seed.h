// Loading users and their mail, schedules, messages and approvals from JSON.
#pragma once

#include <QJsonObject>

#include <stdexcept>

class Db;

struct SeedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Adds to the store: a user whose "id" (or, without one, "name") exists is
// updated field by field and gets the listed items in addition to its own.
// now: the store's current date-time, for times written as "now+15m".
void seedStore(Db &db, const QJsonObject &data, double now);

// A date-time of the seed: a number (days since 1899-12-30), an ISO date-time
// in local time, or "now", "now+N" / "now-N" with the unit m, h or d.
double seedTime(const QJsonValue &value, double now);
