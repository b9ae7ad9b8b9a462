/*
 * Makes the real tone service only when the first note is played, on the application's thread, and
 * waits for it no longer than that note lasts; any time left is then played. State sits behind a
 * shared_ptr, so a queued request that runs after the QtToneService is gone finds nothing through
 * its weak_ptr and does nothing. The mutex guards service, requested and done; made wakes every
 * waiting player once done is set, whether or not a service came out of the factory.
 */
#include "ToneService.h"

#include "WavPlayer.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using SteadyClock = std::chrono::steady_clock;

struct QtToneService::State {
    Factory factory;
    mutable std::mutex mutex;
    std::condition_variable made;
    std::unique_ptr<ToneService> service;
    bool requested = false;
    bool done = false;

    // On the application's thread only, so never twice at once.
    void make()
    {
        {
            std::lock_guard lock(mutex);
            // A make() that was queued after the first one finished returns here, so the factory
            // runs at most once.
            if (done) return;
        }
        // The factory runs without the lock, so loaded() on another thread is not held up by a
        // slow module load.
        std::unique_ptr<ToneService> fresh;
        if (factory) fresh = factory();
        std::lock_guard lock(mutex);
        service = std::move(fresh);
        // done is set even when there is no factory or it returns null, so waiters stop waiting
        // and every later note takes the silent path.
        done = true;
        made.notify_all();
    }
};

namespace {
std::unique_ptr<ToneService> fromModule()
{
    using Create = ToneService *(*)();
    auto create = reinterpret_cast<Create>(AudioModuleEntry("zelvopop_create_tone_service"));
    return std::unique_ptr<ToneService>(create ? create() : nullptr);
}
} // namespace

QtToneService::QtToneService(Factory factory) : m_state(std::make_shared<State>())
{
    // An empty factory is replaced by the module lookup; a missing entry point there yields a null
    // service.
    m_state->factory = factory ? std::move(factory) : Factory(fromModule);
}

QtToneService::~QtToneService() = default;

ToneService *QtToneService::loaded() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->service.get();
}

void QtToneService::playTone(int frequencyHz, int durationMs)
{
    // A zero or negative length returns at once and loads nothing.
    if (durationMs <= 0) return;
    const auto end = SteadyClock::now() + std::chrono::milliseconds(durationMs);
    State &state = *m_state;
    std::unique_lock lock(state.mutex);
    if (!state.done) {
        QCoreApplication *app = QCoreApplication::instance();
        // With no application object there is no event loop to queue to, so this thread makes the
        // service; the lock is released because make() takes it itself.
        if (!app || app->thread() == QThread::currentThread()) {
            lock.unlock();
            state.make();
            lock.lock();
        } else if (!state.requested) {
            // The audio backend belongs on the application's thread. That thread may be
            // waiting for this one to finish, so the wait below ends with the note.
            std::weak_ptr<State> weak = m_state;
            QMetaObject::invokeMethod(
                app,
                [weak] {
                    if (auto alive = weak.lock()) alive->make();
                },
                Qt::QueuedConnection);
        }
        // Set on both paths, so only the first player on another thread queues a request and later
        // ones just wait.
        state.requested = true;
        // On timeout service is still null, so this note passes in silence; the next call does not
        // queue again but waits once more.
        state.made.wait_until(lock, end, [&] { return state.done; });
    }
    ToneService *service = state.service.get();
    lock.unlock();
    if (!service) {
        std::this_thread::sleep_until(end);
        return;
    }
    // What the wait for the module took comes off the first note.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now()).count();
    if (left > 0) service->playTone(frequencyHz, int(std::min<long long>(left, durationMs)));
}

void QtToneService::idle()
{
    // idle() never triggers the load; before the first note it does nothing.
    if (ToneService *service = loaded()) service->idle();
}
