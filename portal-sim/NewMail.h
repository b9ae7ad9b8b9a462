// Mail that keeps arriving for the demo user, so that someone trying the agent sees
// its alarm more than once.
#pragma once

#include <mutex>

class Clock;
class Db;

class NewMail {
public:
    // everySeconds 0: never. At most `limit` mails are added until restart().
    NewMail(Db &db, const Clock &clock, int everySeconds, int limit);

    // Adds one mail, received now, when a slot of the schedule has passed since the
    // last one. Runs before each SOAP call rather than on a timer, so that the portal's
    // clock (pinned or not) alone decides and a long pause brings one mail, not a flood.
    void catchUp();
    // After the store was emptied: the schedule starts again from now.
    void restart();

private:
    Db &db_;
    const Clock &clock_;
    double everyDays_;
    int limit_;
    std::mutex mutex_;
    double next_ = 0;
    int added_ = 0;
};
