// The beeper against a recording tone service that takes no time, and a smoke test of the
// real audio output (there may be no sound card).
#include "audio/ToneModule.h"
#include "notify/btOdeum.h"
#include "platform/ToneService.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

// A note as the tone service receives it; a rest arrives as frequency 0.
struct Note {
    // Hertz; 0 stands for a rest.
    int frequency = 0;
    int duration = 0;
    bool operator==(const Note &) const = default;
};
// Lets Note travel through QFETCH columns.
Q_DECLARE_METATYPE(Note)

char *toString(const Note &note)
{
    // QTest prints this string in failure messages and frees it afterwards.
    return QTest::toString(QStringLiteral("%1 Hz %2 ms").arg(note.frequency).arg(note.duration));
}

namespace {

// Used as the bound for every wait, so a hang shows up as a failed check instead of a stuck run.
constexpr auto Patience = 10s; // only a broken beeper waits this long

// Records every note at once; hold() keeps one note sounding until release().
class FakeTone : public ToneService {
public:
    // Records the note at once, then blocks for as long as this note's index is the held one. The
    // beeper's worker stays inside the call, which is how a test keeps a note sounding.
    void playTone(int frequencyHz, int durationMs) override
    {
        std::unique_lock lock(m_mutex);
        m_notes.append({frequencyHz, durationMs});
        // Taken under the lock, so the index matches this note's position even when notes arrive
        // from several threads.
        const int index = m_notes.size() - 1;
        // Waiters are woken before this call may block, so waitForNotes sees a held note.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_holdAt != index; });
    }
    void idle() override
    {
        std::lock_guard lock(m_mutex);
        ++m_idles;
        m_changed.notify_all();
    }

    // The note with this index (0 = the next one played) stays sounding until release().
    void hold(int index = 0)
    {
        std::lock_guard lock(m_mutex);
        // Counted from the notes already heard: with none heard yet, hold(3) holds the fourth note
        // played.
        m_holdAt = m_notes.size() + index;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // -1 never equals an index, so no note blocks from now on.
        m_holdAt = -1;
        m_changed.notify_all();
    }
    // Both waits return false once Patience runs out, which a QVERIFY turns into a failure.
    bool waitForNotes(int count) { return waitUntil([&] { return m_notes.size() >= count; }); }
    // Idle follows the last queued note: everything before it has been played.
    bool waitForIdle(int count = 1) { return waitUntil([&] { return m_idles >= count; }); }

    QList<Note> notes() const
    {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }
    int idles() const
    {
        std::lock_guard lock(m_mutex);
        return m_idles;
    }

private:
    bool waitUntil(const std::function<bool()> &done)
    {
        std::unique_lock lock(m_mutex);
        // One condition variable serves new notes, idles and release, so every change wakes every
        // waiter and each one checks its own condition.
        return m_changed.wait_for(lock, Patience, done);
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<Note> m_notes;
    int m_idles = 0;
    // A qsizetype so it compares directly with the list size.
    qsizetype m_holdAt = -1;
};

// One duration for every frequency: evenly(80, {523, 698}) gives two 80 ms notes.
QList<Note> evenly(int duration, std::initializer_list<int> frequencies)
{
    QList<Note> out;
    for (int f : frequencies)
        out.append({f, duration});
    return out;
}

Note rest(int duration)
{
    return {0, duration};
}

// The thirteen presets as the tone service must hear them.
QList<Note> expectedNotes(TPresetSound preset)
{
    switch (preset) {
    case psOK:
        return {{932, 100}, {988, 100}, {1046, 100}};
    case psError:
        return {{92, 150}, rest(200), {65, 500}};
    case psWelcome:
        return {{932, 100}, {988, 100}, {1046, 100}, rest(100), {1046, 100}, {988, 100}, {932, 100}};
    case psEmergency:
        return evenly(200, {698, 494, 698, 494, 698, 494, 698, 494});
    case psWrong:
        // 150 ms plus eleven 50 ms steps plus 100 and 200 ms add up to psWrong's 1000 ms.
        return QList<Note>{{261, 150}} + evenly(50, {247, 233, 220, 207, 196, 189, 174, 165, 155, 149, 138}) +
               QList<Note>{{131, 100}, {65, 200}};
    case psCall:
        return {{196, 650}, rest(100), {165, 500}};
    case psOfficial:
        return {{196, 200}, rest(50), {196, 200}, rest(50), {196, 200}, rest(50), {165, 700}, rest(100),
                {261, 200}, rest(50), {261, 200}, rest(50), {261, 200}, rest(50), {131, 700}};
    case psDaze:
        return evenly(100, {329, 311, 293, 311, 329, 311, 293, 311, 329, 311, 293, 311});
    case psFall:
        return evenly(100, {329, 311, 293, 311, 349, 329, 311, 329, 370, 349, 329, 349});
    case psChord:
        return evenly(80, {494, 466, 440, 415, 392, 370, 349, 329, 311, 293, 277, 261});
    case psWhisle:
        return evenly(80, {523, 698, 784, 1046});
    case psHanging:
        return evenly(80, {784, 1046, 830, 1109, 880, 1174, 932, 1244, 988, 1318, 1046, 1397});
    case psClimb:
        return evenly(80, {261, 277, 293, 311, 329, 349, 370, 392, 415, 440, 466, 494});
    }
    return {};
}

std::chrono::microseconds processCpuTime()
{
    // std::clock counts processor time for the whole process. Widening to qint64 before
    // multiplying by a million keeps the microsecond figure from overflowing.
    return std::chrono::microseconds(qint64(std::clock()) * 1000000 / CLOCKS_PER_SEC);
}

} // namespace

// Except for the audio-output cases, each test builds its own FakeTone and TbtBeeper, so nothing
// carries over between tests.
class TestBeeper : public QObject {
    Q_OBJECT
private slots:
    void presetNotes_data();
    void presetNotes();
    void singleNotes_data();
    void singleNotes();
    void defaults_data();
    void defaults();
    void outOfRangePlaysNothing_data();
    void outOfRangePlaysNothing();
    void playPresetReturnsAtOnce();
    void presetsFromTwoThreadsNeverInterleave();
    void destructionEndsAfterCurrentNote_data();
    void destructionEndsAfterCurrentNote();
    void workerIdlesQuietly();
    void everyNoteWakesTheIdleWorker();
    void audioToneService_data();
    void audioToneService();
    void audioToneServiceOnWorker();
    void moduleMadeOnAppThreadAtFirstNote();
    void appThreadWaitingForWorkerKeepsNoteLength();
    void withoutModuleNotesKeepTheirLength();
    void desktopSpeakerUsesAudioModule();
};

void TestBeeper::presetNotes_data()
{
    QTest::addColumn<int>("preset");
    QTest::addColumn<QList<Note>>("expected");
    QTest::addColumn<int>("totalMs");
    // Total lengths sum each melody's note and rest durations, for example psOfficial's 3000 ms.
    const std::pair<TPresetSound, int> totals[] = {
        {psOK, 300},     {psError, 850},  {psWelcome, 700}, {psEmergency, 1600}, {psWrong, 1000},
        {psCall, 1250},  {psOfficial, 3000}, {psDaze, 1200}, {psFall, 1200},     {psChord, 960},
        {psWhisle, 320}, {psHanging, 960}, {psClimb, 960}};
    // Indexed by the enum value, so the names have to follow the TPresetSound order from psOK at 0
    // to psClimb at 12.
    const char *names[] = {"psOK",   "psError", "psWelcome", "psEmergency", "psWrong",
                           "psCall", "psOfficial", "psDaze", "psFall",      "psChord",
                           "psWhisle", "psHanging", "psClimb"};
    for (auto [preset, total] : totals)
        QTest::newRow(names[preset]) << int(preset) << expectedNotes(preset) << total;
}

void TestBeeper::presetNotes()
{
    QFETCH(int, preset);
    QFETCH(QList<Note>, expected);
    QFETCH(int, totalMs);

    FakeTone tone;
    TbtBeeper beeper(&tone);
    beeper.PlayPreset(TPresetSound(preset));
    // The idle call comes after the last queued note, so every note has been recorded by then.
    QVERIFY(tone.waitForIdle());
    QCOMPARE(tone.notes(), expected);
    int sum = 0;
    for (const Note &n : tone.notes())
        sum += n.duration;
    QCOMPARE(sum, totalMs);
}

void TestBeeper::singleNotes_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("duration");
    QTest::addColumn<Note>("heard");
    // A note at 1 Hz reaches the tone service as a rest at 0 Hz.
    QTest::newRow("rest is silence, never a 1 Hz tone") << 1 << 30 << rest(30);
    QTest::newRow("30 Hz passes unchanged") << 30 << 40 << Note{30, 40};
    QTest::newRow("6000 Hz passes unchanged") << 6000 << 40 << Note{6000, 40};
    QTest::newRow("highest frequency") << 65535 << 10 << Note{65535, 10};
    // A zero-length note is still passed on.
    QTest::newRow("zero length") << 440 << 0 << Note{440, 0};
}

void TestBeeper::singleNotes()
{
    QFETCH(int, frequency);
    QFETCH(int, duration);
    QFETCH(Note, heard);

    FakeTone tone;
    TbtBeeper beeper(&tone);
    beeper.AddNote(quint16(frequency), duration);
    QVERIFY(tone.waitForIdle());
    QCOMPARE(tone.notes(), QList<Note>{heard});
}

void TestBeeper::defaults_data()
{
    QTest::addColumn<bool>("agentSettings");
    QTest::addColumn<QList<Note>>("expected");
    QTest::newRow("component defaults: psOK") << false << expectedNotes(psOK);
    // The agent's beeper: psCall and bd_2000; the beat leaves the note lengths alone.
    QTest::newRow("agent: psCall, bd_2000") << true << expectedNotes(psCall);
}

void TestBeeper::defaults()
{
    QFETCH(bool, agentSettings);
    QFETCH(QList<Note>, expected);

    FakeTone tone;
    TbtBeeper beeper(&tone);
    // A new beeper defaults to psOK with a bd_1000 beat.
    QCOMPARE(beeper.DefaultSound(), psOK);
    QCOMPARE(beeper.BeatDuration(), bd_1000);
    if (agentSettings) {
        beeper.SetDefaultSound(psCall);
        beeper.SetBeatDuration(bd_2000);
    }
    beeper.PlayDefault();
    QVERIFY(tone.waitForIdle());
    QCOMPARE(tone.notes(), expected);
}

void TestBeeper::outOfRangePlaysNothing_data()
{
    QTest::addColumn<int>("value");
    QTest::newRow("-1") << -1;
    // 13 is one past psClimb, the last preset.
    QTest::newRow("13") << 13;
    QTest::newRow("INT_MIN") << INT_MIN;
    QTest::newRow("INT_MAX") << INT_MAX;
}

void TestBeeper::outOfRangePlaysNothing()
{
    QFETCH(int, value);

    FakeTone tone;
    TbtBeeper beeper(&tone);
    beeper.PlayPreset(TPresetSound(value));
    // An unknown preset is dropped before anything is queued.
    QCOMPARE(beeper.Queue().Count(), 0);
    // A known melody behind it shows that nothing else went through.
    beeper.PlayPreset(psWhisle);
    QVERIFY(tone.waitForIdle());
    QCOMPARE(tone.notes(), expectedNotes(psWhisle));
}

void TestBeeper::playPresetReturnsAtOnce()
{
    FakeTone tone;
    TbtBeeper beeper(&tone);
    // Holds the first note that will be played.
    tone.hold();
    beeper.PlayPreset(psCall);
    QVERIFY(tone.waitForNotes(1));

    // The first note cannot end while it is held, so returning proves that callers do not
    // wait for the speaker. A separate thread turns a hang into a failure.
    auto calls = std::async(std::launch::async, [&] {
        beeper.PlayPreset(psOfficial);
        beeper.PlayDefault();
        beeper.AddNote(440, 10);
    });
    const bool returned = calls.wait_for(Patience) == std::future_status::ready;
    const int heardWhileHeld = tone.notes().size();
    // Released before any check, so a failing QVERIFY cannot leave the worker blocked and the
    // beeper's destructor waiting.
    tone.release();
    QVERIFY(returned);
    // Only the held note reached the service while the three calls were queued behind it.
    QCOMPARE(heardWhileHeld, 1);

    QVERIFY(tone.waitForIdle());
    // The queue keeps call order, and PlayDefault contributes psOK, the default here.
    const QList<Note> inOrder = expectedNotes(psCall) + expectedNotes(psOfficial) + expectedNotes(psOK) +
                                QList<Note>{{440, 10}};
    QCOMPARE(tone.notes(), inOrder);
}

void TestBeeper::presetsFromTwoThreadsNeverInterleave()
{
    FakeTone tone;
    TbtBeeper beeper(&tone);
    constexpr int Rounds = 2000;
    // The latch releases both threads together so that their calls really overlap.
    std::latch start(2);
    auto caller = [&](TPresetSound preset) {
        start.arrive_and_wait();
        for (int i = 0; i < Rounds; ++i)
            beeper.PlayPreset(preset);
    };
    std::thread a(caller, psOfficial), b(caller, psClimb);
    a.join();
    b.join();

    const QList<Note> official = expectedNotes(psOfficial), climb = expectedNotes(psClimb);
    // 2000 rounds of 15 official and 12 climb notes means 54000 notes.
    QVERIFY(tone.waitForNotes(Rounds * (official.size() + climb.size())));
    const QList<Note> heard = tone.notes();
    int officials = 0, climbs = 0;
    // Reads the heard notes as a chain of whole melodies; any note that does not begin a complete
    // melody fails the test.
    for (qsizetype at = 0; at < heard.size();) {
        if (heard.mid(at, official.size()) == official) {
            ++officials;
            at += official.size();
        } else if (heard.mid(at, climb.size()) == climb) {
            ++climbs;
            at += climb.size();
        } else {
            QFAIL(qPrintable(QStringLiteral("melodies mixed at note %1").arg(at)));
        }
    }
    QCOMPARE(officials, Rounds);
    QCOMPARE(climbs, Rounds);
}

void TestBeeper::destructionEndsAfterCurrentNote_data()
{
    QTest::addColumn<int>("heldNote");
    QTest::newRow("first note") << 0;
    // Note index 3 of psOfficial is a 50 ms rest, index 8 a 261 Hz note, and 14 is the final 131
    // Hz note.
    QTest::newRow("a rest") << 3;
    QTest::newRow("middle") << 8;
    QTest::newRow("last note, nothing left to drop") << 14;
}

void TestBeeper::destructionEndsAfterCurrentNote()
{
    QFETCH(int, heldNote);

    FakeTone tone;
    auto *beeper = new TbtBeeper(&tone);
    tone.hold(heldNote);
    beeper->PlayPreset(psOfficial);
    QVERIFY(tone.waitForNotes(heldNote + 1));

    // Taken before deletion; it is used only while the destructor is still waiting for the worker.
    TSoundThread *worker = beeper->SoundThread();
    std::atomic<bool> destroyed = false;
    // Deleted on a separate thread because the destructor blocks until the held note is released.
    std::thread owner([&] {
        delete beeper;
        destroyed = true;
    });
    QDeadlineTimer patience(Patience);
    // The destructor has to ask the worker to stop while the held note is still sounding.
    while (!worker->StopRequested() && !patience.hasExpired())
        std::this_thread::yield();
    const bool stopRequested = worker->StopRequested();
    // Read before release: at this point the destructor must still be waiting.
    const bool endedDuringNote = destroyed;
    tone.release();
    owner.join();

    QVERIFY(stopRequested);
    QVERIFY2(!endedDuringNote, "the destructor must wait for the sounding note");
    // Notes still queued after the held one are dropped instead of played.
    QCOMPARE(tone.notes(), expectedNotes(psOfficial).first(heldNote + 1));
    QCOMPARE(tone.idles(), 1); // the worker let the device go on its way out
}

void TestBeeper::workerIdlesQuietly()
{
    FakeTone tone;
    TbtBeeper beeper(&tone);

    // A spinning worker would burn about as much processor time as the wall clock passes.
    auto cpuDuring = [](std::chrono::milliseconds wall) {
        const auto before = processCpuTime();
        std::this_thread::sleep_for(wall);
        return processCpuTime() - before;
    };
    // Less than 30 ms of processor time over 100 ms of sleep; a worker polling in a loop would use
    // about as much as the wall clock.
    QVERIFY(cpuDuring(100ms) < 30ms);
    QCOMPARE(tone.notes().size(), 0);
    // No idle before the first note, so the device is not touched until something plays.
    QCOMPARE(tone.idles(), 0);

    beeper.PlayPreset(psOK);
    QVERIFY(tone.waitForIdle());
    QCOMPARE(beeper.Queue().Count(), 0);
    QVERIFY(cpuDuring(100ms) < 30ms);
    QCOMPARE(tone.notes(), expectedNotes(psOK));
    // One idle after the melody, and the worker goes quiet again.
    QCOMPARE(tone.idles(), 1);
}

void TestBeeper::everyNoteWakesTheIdleWorker()
{
    // Each note finds the worker idle or about to be; a lost wake-up would strand it.
    FakeTone tone;
    TbtBeeper beeper(&tone);
    constexpr int Notes = 500;
    // Waiting for each note before queueing the next means every note arrives while the worker is
    // idle or about to be.
    for (int i = 0; i < Notes; ++i) {
        beeper.AddNote(quint16(100 + i), 1);
        QVERIFY2(tone.waitForNotes(i + 1), qPrintable(QStringLiteral("note %1 stayed queued").arg(i)));
    }
    // The last of 500 notes has frequency 100 + 499.
    QCOMPARE(tone.notes().last(), (Note{100 + Notes - 1, 1}));
}

void TestBeeper::audioToneService_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("atLeastMs");
    // Real audio output: playTone has to last at least the note's length, even for a rest or for
    // 30000 Hz, above half of common sample rates.
    QTest::newRow("5 ms tone") << 440 << 5 << 5;
    QTest::newRow("5 ms rest") << 0 << 5 << 5;
    QTest::newRow("above half the sample rate") << 30000 << 5 << 5;
    QTest::newRow("zero length") << 440 << 0 << 0;
    // Zero and negative lengths return without a delay.
    QTest::newRow("negative length") << 440 << -5 << 0;
}

void TestBeeper::audioToneService()
{
    QFETCH(int, frequency);
    QFETCH(int, duration);
    QFETCH(int, atLeastMs);

    AudioToneService tone;
    QElapsedTimer clock;
    clock.start();
    tone.playTone(frequency, duration);
    const qint64 took = clock.elapsed();
    tone.idle();
    QVERIFY2(took >= atLeastMs, qPrintable(QString::number(took)));
    QVERIFY2(took < 2000, qPrintable(QString::number(took))); // guards against a hang only
}

void TestBeeper::audioToneServiceOnWorker()
{
    AudioToneService tone;
    {
        // The beeper is destroyed at the end of this block, with its three notes possibly still
        // queued.
        TbtBeeper beeper(&tone);
        beeper.AddNote(440, 5);
        beeper.AddNote(RestFrequency, 5);
        beeper.AddNote(880, 5);
    }
    // And straight from a thread of its own, device let go there.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        tone.playTone(440, 5);
        tone.idle();
    }));
    worker->start();
    QVERIFY(worker->wait(QDeadlineTimer(Patience)));
}

void TestBeeper::moduleMadeOnAppThreadAtFirstNote()
{
    FakeTone *made = nullptr;
    QList<QThread *> madeOn;
    // The factory records which thread runs it and keeps a pointer to the module it returns.
    QtToneService speaker([&] {
        madeOn.append(QThread::currentThread());
        auto tone = std::make_unique<FakeTone>();
        made = tone.get();
        return tone;
    });
    // Neither construction nor idle builds the module; only a note does.
    QCOMPARE(speaker.loaded(), nullptr); // nothing before the first note
    speaker.idle();
    QCOMPARE(speaker.loaded(), nullptr);

    std::unique_ptr<QThread> worker(QThread::create([&] {
        speaker.playTone(440, 1000);
        speaker.playTone(880, 40);
        speaker.idle();
    }));
    worker->start();
    // Polling with events handled lets this thread run the factory the worker is waiting on; a
    // blocking wait would shut it out.
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);

    // The factory ran exactly once, on the application's thread and not the worker's.
    QCOMPARE(madeOn, QList<QThread *>{QThread::currentThread()});
    QVERIFY(made && speaker.loaded() == made);
    const QList<Note> notes = made->notes();
    QCOMPARE(notes.size(), 2);
    // The first note loses only what making the module took.
    QCOMPARE(notes[0].frequency, 440);
    // The time spent building the module comes off the first note's 1000 ms; anything at 500 ms or
    // less means the note was cut too much.
    QVERIFY2(notes[0].duration > 500 && notes[0].duration <= 1000,
             qPrintable(QString::number(notes[0].duration)));
    QCOMPARE(notes[1], (Note{880, 40}));
    QCOMPARE(made->idles(), 1);
}

void TestBeeper::appThreadWaitingForWorkerKeepsNoteLength()
{
    // The beeper's owner waits for its worker on the application's thread: the worker must
    // not wait for that thread beyond its note.
    int makes = 0;
    FakeTone *made = nullptr;
    QtToneService speaker([&] {
        ++makes;
        auto tone = std::make_unique<FakeTone>();
        made = tone.get();
        return tone;
    });
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QThread> worker(QThread::create([&] { speaker.playTone(440, 50); }));
    worker->start();
    // This blocking wait keeps the application's thread busy, so the module cannot be built yet
    // and the note must still last its full 50 ms.
    QVERIFY(worker->wait(QDeadlineTimer(Patience)));
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= 50 && took < 2000, qPrintable(QString::number(took)));
    QCOMPARE(makes, 0);

    // Made once the application's thread gets to it; later notes are heard in full.
    QTRY_COMPARE(makes, 1);
    worker.reset(QThread::create([&] { speaker.playTone(660, 30); }));
    worker->start();
    QVERIFY(worker->wait(QDeadlineTimer(Patience)));
    QCOMPARE(makes, 1);
    // Notes played after the module exists go to it in full.
    QCOMPARE(made->notes(), QList<Note>{(Note{660, 30})});
}

void TestBeeper::withoutModuleNotesKeepTheirLength()
{
    int makes = 0;
    QtToneService speaker([&] {
        ++makes;
        // A factory that returns nothing leaves the service without a module, but each note still
        // takes its length.
        return std::unique_ptr<ToneService>();
    });
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer clock;
        clock.start();
        speaker.playTone(440, 30);
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= 30 && took < 2000, qPrintable(QString::number(took)));
    }
    speaker.idle();
    // After one failed attempt the factory is not called again.
    QCOMPARE(makes, 1); // tried once only
    QCOMPARE(speaker.loaded(), nullptr);
}

void TestBeeper::desktopSpeakerUsesAudioModule()
{
    QtToneService speaker;
    // Called on the application's thread, so the default factory can run right away and build the
    // audio module.
    speaker.playTone(440, 5);
    speaker.idle();
    QVERIFY(dynamic_cast<AudioToneService *>(speaker.loaded()));
}

QTEST_GUILESS_MAIN(TestBeeper)
#include "tst_beeper.moc"
