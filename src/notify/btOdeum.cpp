/*
 * Plays short melodies without making callers wait. PlayPreset and AddNote append notes to a
 * locked queue. A single TSoundThread, started by the TbtBeeper constructor, pops each note and
 * sounds it through PlayCommand, blocking in WaitPopFront while the queue is empty. The destructor
 * stops the queue, joins the thread and drops whatever notes are left.
 */
#include "btOdeum.h"

#include "platform/ToneService.h"

#include <chrono>
#include <thread>

namespace {

constexpr quint16 R = RestFrequency;

// A times of 0 or less gives no notes. For example, repeat(4, two notes) gives eight.
std::vector<TCmd> repeat(int times, const std::vector<TCmd> &notes)
{
    std::vector<TCmd> out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), notes.begin(), notes.end());
    return out;
}

std::vector<TCmd> evenly(qint32 duration, std::initializer_list<quint16> frequencies)
{
    std::vector<TCmd> out;
    for (quint16 f : frequencies)
        out.push_back({f, duration});
    return out;
}

std::vector<TCmd> join(std::initializer_list<std::vector<TCmd>> parts)
{
    std::vector<TCmd> out;
    for (const auto &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The entries must stay in TPresetSound order, because PresetNotes indexes this table by the
// enum's value. The table is built once, on first use.
const std::vector<std::vector<TCmd>> &presetTable()
{
    static const std::vector<std::vector<TCmd>> table = {
        /* psOK */ {{932, 100}, {988, 100}, {1046, 100}},
        /* psError */ {{92, 150}, {R, 200}, {65, 500}},
        /* psWelcome */
        {{932, 100}, {988, 100}, {1046, 100}, {R, 100}, {1046, 100}, {988, 100}, {932, 100}},
        /* psEmergency */ repeat(4, {{698, 200}, {494, 200}}),
        /* psWrong */
        join({{{261, 150}},
              evenly(50, {247, 233, 220, 207, 196, 189, 174, 165, 155, 149, 138}),
              {{131, 100}, {65, 200}}}),
        /* psCall */ {{196, 650}, {R, 100}, {165, 500}},
        /* psOfficial */
        {{196, 200}, {R, 50}, {196, 200}, {R, 50}, {196, 200}, {R, 50}, {165, 700}, {R, 100},
         {261, 200}, {R, 50}, {261, 200}, {R, 50}, {261, 200}, {R, 50}, {131, 700}},
        /* psDaze */ repeat(3, evenly(100, {329, 311, 293, 311})),
        /* psFall */ evenly(100, {329, 311, 293, 311, 349, 329, 311, 329, 370, 349, 329, 349}),
        /* psChord */ evenly(80, {494, 466, 440, 415, 392, 370, 349, 329, 311, 293, 277, 261}),
        /* psWhisle */ evenly(80, {523, 698, 784, 1046}),
        /* psHanging */ evenly(80, {784, 1046, 830, 1109, 880, 1174, 932, 1244, 988, 1318, 1046, 1397}),
        /* psClimb */ evenly(80, {261, 277, 293, 311, 329, 349, 370, 392, 415, 440, 466, 494}),
    };
    return table;
}

} // namespace

std::vector<TCmd> PresetNotes(int Sound)
{
    const auto &table = presetTable();
    // Out-of-range values give an empty melody, which PushBack ignores.
    if (Sound < 0 || Sound >= int(table.size()))
        return {};
    return table[Sound];
}

// ---- TProtected, TQueueList

int TProtected::Count() const
{
    std::lock_guard lock(m_lock);
    return int(m_list.size());
}

void TProtected::Clear()
{
    std::lock_guard lock(m_lock);
    m_list.clear();
}

void TQueueList::PushBack(const TCmd &Cmd)
{
    std::lock_guard lock(m_lock);
    m_list.push_back(Cmd);
    // The condition is signalled only when the worker sleeps in WaitPopFront. m_waiting is read
    // under the same lock that it is set under.
    if (m_waiting)
        m_wake.notify_one();
}

void TQueueList::PushBack(const std::vector<TCmd> &Cmds)
{
    // An empty melody returns before taking the lock and wakes no one.
    if (Cmds.empty())
        return;
    std::lock_guard lock(m_lock);
    m_list.insert(m_list.end(), Cmds.begin(), Cmds.end());
    if (m_waiting)
        m_wake.notify_one();
}

std::optional<TCmd> TQueueList::PopFront()
{
    std::lock_guard lock(m_lock);
    // Once stopped, queued notes are never handed out, so they are dropped.
    if (m_stopped || m_list.empty())
        return std::nullopt;
    TCmd cmd = m_list.front();
    m_list.pop_front();
    return cmd;
}

std::optional<TCmd> TQueueList::WaitPopFront()
{
    std::unique_lock lock(m_lock);
    m_waiting = true;
    // The predicate rechecks after spurious wake-ups. Stop is checked first below, so it wins over
    // notes still queued.
    m_wake.wait(lock, [this] { return m_stopped || !m_list.empty(); });
    m_waiting = false;
    if (m_stopped)
        return std::nullopt;
    TCmd cmd = m_list.front();
    m_list.pop_front();
    return cmd;
}

void TQueueList::Stop()
{
    std::lock_guard lock(m_lock);
    m_stopped = true;
    m_wake.notify_all();
}

bool TQueueList::Stopped() const
{
    std::lock_guard lock(m_lock);
    return m_stopped;
}

// ---- TSoundThread

// A QThread rather than a bare thread: audio objects made while sounding need its event
// dispatcher.
TSoundThread::TSoundThread(TbtBeeper &Beeper) : m_beeper(Beeper)
{
    setObjectName(QStringLiteral("TSoundThread"));
}

void TSoundThread::RequestStop()
{
    m_beeper.m_queue.Stop();
}

bool TSoundThread::StopRequested() const
{
    return m_beeper.m_queue.Stopped();
}

void TSoundThread::run()
{
    TQueueList &queue = m_beeper.m_queue;
    // Tracks whether notes have sounded since the last idle, so that SoundIdle runs once per run
    // of notes rather than after each note. For example, psOK sounds its three notes back to back
    // and then idles once.
    bool sounding = false;
    for (;;) {
        // Tries without waiting first, so a queue that is already full plays with no idle in
        // between.
        std::optional<TCmd> cmd = queue.PopFront();
        if (!cmd) {
            if (queue.Stopped())
                break;
            if (sounding) {
                m_beeper.SoundIdle();
                sounding = false;
            }
            cmd = queue.WaitPopFront();
            if (!cmd)
                break;
        }
        m_beeper.PlayCommand(*cmd);
        sounding = true;
    }
    // A stop can arrive right after a note, so the tone service is idled on the way out.
    if (sounding)
        m_beeper.SoundIdle();
}

// ---- TbtBeeper

TbtBeeper::TbtBeeper(ToneService *tone, QObject *parent)
    : QObject(parent), m_tone(tone), m_thread(std::make_unique<TSoundThread>(*this))
{
    // Started at construction, so notes queued at once begin playing.
    m_thread->start(QThread::NormalPriority);
}

TbtBeeper::~TbtBeeper()
{
    // The order matters: stop, then wait for the note being sounded to end, then clear the rest.
    m_thread->RequestStop();
    m_thread->wait();
    m_queue.Clear();
}

void TbtBeeper::PlayPreset(TPresetSound Sound)
{
    m_queue.PushBack(PresetNotes(Sound));
}

void TbtBeeper::PlayDefault()
{
    PlayPreset(m_defaultSound);
}

void TbtBeeper::AddNote(quint16 Frequency, qint32 Duration)
{
    m_queue.PushBack(TCmd{Frequency, Duration});
}

void TbtBeeper::PlayCommand(const TCmd &Cmd)
{
    // The silence marker RestFrequency becomes frequency 0 for the tone service. Without a tone
    // service, the note's length is slept instead, so the queue keeps its timing.
    const int frequency = Cmd.Frequency == RestFrequency ? 0 : Cmd.Frequency;
    if (m_tone)
        m_tone->playTone(frequency, Cmd.Duration);
    else if (Cmd.Duration > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(Cmd.Duration));
}

void TbtBeeper::SoundIdle()
{
    if (m_tone)
        m_tone->idle();
}
