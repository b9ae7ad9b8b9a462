/*
 * Implements the recording message boxes, the virtual clock with its timers, and the tray's
 * counters. showClosable runs show with a close callback that works only while the box is open,
 * and a box the program closes answers IDCANCEL. Each FakeTimer keeps its due time in the clock's
 * map: advance fires the earliest due timer, moves it on by its interval, and repeats until the
 * target time. wait moves time without firing anything and pulls overdue timers up to the current
 * time.
 */
#include "Fakes.h"

int FakeMessageBoxes::show(QWidget *owner, const QString &text, const QString &caption, MbIcon icon,
                           MbButtons buttons)
{
    calls.append({owner, text, caption, icon, buttons});
    if (onShow)
        onShow(calls.last());
    // Answers are used up in order; once they run out, every box answers IDOK.
    return answers.isEmpty() ? IDOK : answers.takeFirst();
}

int FakeMessageBoxes::showClosable(std::function<void()> &close, QWidget *owner, const QString &text,
                                   const QString &caption, MbIcon icon, MbButtons buttons)
{
    bool closed = false;
    // The callback refers to the local closed, so it is cleared after show returns; repeated calls
    // count as one close.
    close = [this, &closed] {
        if (closed) return;
        closed = true;
        ++programCloses;
    };
    const int answer = show(owner, text, caption, icon, buttons);
    close = nullptr;
    return closed ? IDCANCEL : answer;
}

class FakeTimer : public AgentTimer {
public:
    explicit FakeTimer(FakeClock *clock) : m_clock(clock) {}
    // The timer removes its own entry, so advance never calls a destroyed timer.
    ~FakeTimer() override { m_clock->disarm(this); }
    void setInterval(int ms) override
    {
        m_interval = ms;
        // A new interval while the timer runs restarts the countdown from now.
        if (m_enabled)
            m_clock->arm(this, m_clock->m_elapsed + ms);
    }
    int interval() const override { return m_interval; }
    void setEnabled(bool on) override
    {
        // Enabling an already enabled timer keeps its due time instead of resetting it.
        if (on == m_enabled)
            return;
        m_enabled = on;
        if (on)
            m_clock->arm(this, m_clock->m_elapsed + m_interval);
        else
            m_clock->disarm(this);
    }
    bool isEnabled() const override { return m_enabled; }

private:
    FakeClock *m_clock;
    int m_interval = 1000;
    bool m_enabled = false;
};

FakeClock::FakeClock() : m_now(QDate(2026, 12, 15), QTime(9, 0)) {}

void FakeClock::wait(int ms)
{
    waits.append(ms);
    // A blocking wait lets time pass without any timer being handled.
    m_now = m_now.addMSecs(ms);
    m_elapsed += ms;
    // An overdue timer fires once, at the next advance, with no catching up: a timer due at 1000
    // after wait(2500) becomes due at 2500.
    for (auto &[timer, due] : m_due)
        if (due < m_elapsed)
            due = m_elapsed;
}

std::unique_ptr<AgentTimer> FakeClock::createTimer() { return std::make_unique<FakeTimer>(this); }

void FakeClock::arm(AgentTimer *timer, qint64 due) { m_due[timer] = due; }
void FakeClock::disarm(AgentTimer *timer) { m_due.erase(timer); }

void FakeClock::advance(qint64 ms)
{
    const qint64 end = m_elapsed + ms;
    for (;;) {
        AgentTimer *next = nullptr;
        // Starting at end + 1 lets timers due exactly at end fire; on equal due times, the strict
        // < keeps the first in map order.
        qint64 nextDue = end + 1;
        for (const auto &[timer, due] : m_due)
            if (due < nextDue) {
                next = timer;
                nextDue = due;
            }
        if (!next)
            break;
        m_now = m_now.addMSecs(nextDue - m_elapsed);
        m_elapsed = nextDue;
        // The timer is moved on before its callback runs, so the callback may change or stop it;
        // qMax keeps an interval of 0 from firing forever at one instant.
        m_due[next] = nextDue + qMax(1, next->interval());
        if (next->onTimer)
            next->onTimer();
    }
    // Time still reaches end when no further timer is due.
    m_now = m_now.addMSecs(end - m_elapsed);
    m_elapsed = end;
}

void FakeTray::setIcon(const QIcon &) { ++iconChanges; }

void FakeTray::showMessage(const QString &title, const QString &text, int iconKind, int timeoutMs)
{
    balloons.append({title, text, iconKind, timeoutMs});
}
