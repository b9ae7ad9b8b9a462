// The beeper: short melodies played by a worker thread, so that callers never wait.
#pragma once

#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ToneService;
class TbtBeeper;

// A fixed underlying type makes any int a valid value; those outside 0..12 play nothing.
enum TPresetSound : int {
    psOK,
    psError,
    psWelcome,
    psEmergency,
    psWrong,
    psCall,
    psOfficial,
    psDaze,
    psFall,
    psChord,
    psWhisle,
    psHanging,
    psClimb
};

// Kept as a setting of the component; no preset depends on it.
enum TBeatDuration : int { bd_500, bd_1000, bd_1500, bd_2000 };

// One note.
struct TCmd {
    quint16 Frequency = 0; // hertz; RestFrequency is silence
    qint32 Duration = 0;   // milliseconds
    bool operator==(const TCmd &) const = default;
};

constexpr quint16 RestFrequency = 1;

// The notes of a preset in playing order; empty for a value outside the presets.
std::vector<TCmd> PresetNotes(int Sound);

// A list guarded by a lock; every operation holds it for its whole length.
class TProtected {
public:
    int Count() const;
    void Clear();

protected:
    mutable std::mutex m_lock;
    std::deque<TCmd> m_list;
};

// The note queue, first in first out, and the wake-up of the worker that empties it.
class TQueueList : public TProtected {
public:
    void PushBack(const TCmd &Cmd);
    // One lock for the whole melody, so that melodies queued at once never interleave.
    void PushBack(const std::vector<TCmd> &Cmds);
    // The first command; none when the queue is empty or stopped.
    std::optional<TCmd> PopFront();
    // As PopFront, but waits while the queue is empty; none only once stopped.
    std::optional<TCmd> WaitPopFront();
    // The stop request sits under the queue's lock so that a waiting worker cannot miss it.
    void Stop();
    bool Stopped() const;

private:
    std::condition_variable m_wake;
    bool m_stopped = false;
    bool m_waiting = false;
};

// The worker: takes notes from its beeper's queue and sounds them, one by one.
class TSoundThread : public QThread {
public:
    explicit TSoundThread(TbtBeeper &Beeper);
    // Ends the worker after the note it is sounding; notes still queued are not played.
    void RequestStop();
    bool StopRequested() const;

protected:
    void run() override;

private:
    TbtBeeper &m_beeper;
};

class TbtBeeper : public QObject {
    Q_OBJECT
public:
    // tone must outlive the beeper.
    explicit TbtBeeper(ToneService *tone, QObject *parent = nullptr);
    // Lets the current note finish, drops the rest.
    ~TbtBeeper() override;

    // Queues the preset's notes and returns at once.
    void PlayPreset(TPresetSound Sound);
    void PlayDefault();
    void AddNote(quint16 Frequency, qint32 Duration);
    // Sounds one note on the calling thread and returns when it is over: the worker's job.
    void PlayCommand(const TCmd &Cmd);

    TPresetSound DefaultSound() const { return m_defaultSound; }
    void SetDefaultSound(TPresetSound Sound) { m_defaultSound = Sound; }
    TBeatDuration BeatDuration() const { return m_beatDuration; }
    void SetBeatDuration(TBeatDuration Beat) { m_beatDuration = Beat; }

    TQueueList &Queue() { return m_queue; }
    TSoundThread *SoundThread() const { return m_thread.get(); }

private:
    friend class TSoundThread;
    void SoundIdle();

    ToneService *m_tone;
    TPresetSound m_defaultSound = psOK;
    TBeatDuration m_beatDuration = bd_1000;
    TQueueList m_queue;
    std::unique_ptr<TSoundThread> m_thread;
};
