// The "stall" misbehaviour: a reply that stops half-way for a while, as from a server that
// stopped sending. Kept apart from the other misbehaviours because it acts on the reply
// after the service has written it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

class Stall {
public:
    void arm(int count, int ms)
    {
        std::lock_guard guard(mutex_);
        remaining_ = count;
        ms_ = ms;
    }
    void disarm() { arm(0, 0); }
    // The pause for one call, if the misbehaviour is armed.
    std::optional<int> take()
    {
        std::lock_guard guard(mutex_);
        if (remaining_ <= 0) return std::nullopt;
        --remaining_;
        return ms_;
    }
    // Waits ms, or less when the server stops.
    void pause(int ms)
    {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
    }
    void release()
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    int remaining_ = 0;
    int ms_ = 0;
    bool stopping_ = false;
};
