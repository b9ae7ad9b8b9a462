// The sound alarm and the sound test, on virtual time with a silent speaker and WAV player.
#include "Fakes.h"

#include "agent/TMainForm.h"
#include "audio/WavModule.h"
#include "notify/btOdeum.h"
#include "platform/RealPlatform.h"
#include "platform/WavPlayer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLibrary>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using Note = QPair<int, int>;

namespace {
// What the speaker hears for one playing of each preset the alarm uses; 0 Hz is a rest.
const QList<Note> kCall{{196, 650}, {0, 100}, {165, 500}};
const QList<Note> kOfficial{{196, 200}, {0, 50},    {196, 200}, {0, 50},    {196, 200},
                            {0, 50},    {165, 700}, {0, 100},   {261, 200}, {0, 50},
                            {261, 200}, {0, 50},    {261, 200}, {0, 50},    {131, 700}};
const QList<Note> kFall{{329, 100}, {311, 100}, {293, 100}, {311, 100}, {349, 100}, {329, 100},
                        {311, 100}, {329, 100}, {370, 100}, {349, 100}, {329, 100}, {349, 100}};

// Appends n copies of the melody, so times(kCall, 2) holds six notes lasting 2500 ms in all; n of
// zero or less gives an empty list.
QList<Note> times(const QList<Note> &notes, int n)
{
    QList<Note> out;
    for (int i = 0; i < n; ++i)
        out += notes;
    return out;
}

// A RIFF/WAVE header with one "fmt " chunk of 16 bytes (40 for the extensible form).
QByteArray wavHeader(quint16 tag, int channels, int rate, int bits, quint16 subTag = 0)
{
    // Format tag 0xFFFE selects the extensible layout, whose fmt chunk is 40 bytes instead of 16
    // and carries the real sample type in its sub-format field.
    const bool extensible = tag == 0xFFFE;
    QByteArray fmt(extensible ? 40 : 16, '\0');
    char *p = fmt.data();
    // Fields at offsets 0, 2, 4, 8, 12 and 14 are tag, channels, sample rate, byte rate, block
    // align and bits per sample; 16-bit stereo at 44100 Hz gives byte rate 176400 and block align
    // 4.
    qToLittleEndian<quint16>(tag, p);
    qToLittleEndian<quint16>(quint16(channels), p + 2);
    qToLittleEndian<quint32>(quint32(rate), p + 4);
    qToLittleEndian<quint32>(quint32(rate * channels * bits / 8), p + 8);
    qToLittleEndian<quint16>(quint16(channels * bits / 8), p + 12);
    qToLittleEndian<quint16>(quint16(bits), p + 14);
    if (extensible) {
        // Extension size 22 at offset 16, then the first two bytes of the sub-format at offset 24;
        // the rest of the extension stays zero.
        qToLittleEndian<quint16>(22, p + 16);
        qToLittleEndian<quint16>(subTag, p + 24);
    }
    QByteArray out("RIFF....WAVE");
    // A chunk the reader must step over, odd-sized so that its padding byte counts.
    out += "LIST";
    // Three bytes of payload plus the pad byte appended below make the LIST chunk 12 bytes in all,
    // which the "cut inside the format" row counts on.
    QByteArray list(3, 'x');
    char len[4];
    qToLittleEndian<quint32>(quint32(list.size()), len);
    out += QByteArray(len, 4) + list + '\0';
    qToLittleEndian<quint32>(quint32(fmt.size()), len);
    out += "fmt " + QByteArray(len, 4) + fmt;
    // A data chunk of length zero: only the header is examined, so no samples are needed.
    out += QByteArray("data\0\0\0\0", 8);
    return out;
}
} // namespace

// Each slot runs between init() and cleanup(), so every test starts with a fresh form, fake
// platform and settings file.
class TestAlarm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void patternAlarm_data();
    void patternAlarm();
    void stopEndsPatternAlarm();
    void newAlarmRestartsCount();
    void wavAlarmRunsForItsLength();
    void wavAlarmStopsSoon_data();
    void wavAlarmStopsSoon();
    void sessionEndStopsWavAlarm();
    void unplayableWavFallsBackToPattern();
    void quotedFileNames_data();
    void quotedFileNames();
    void soundTestPattern();
    void soundTestWav();
    void soundTestWarns();
    void wavFormat_data();
    void wavFormat();
    void realPlayerRefusesWhatIsNoWav();
    void realPlayerFindsItsModule();
    void realClockHandlesEventsWhileWaiting();

private:
    // The test button is live only while the alarm is switched on.
    void enableSoundTest()
    {
        // SpeedButton2 is the sound-test button; the QVERIFY fails the caller early if switching
        // the alarm on did not enable it.
        m_form->SoundEnabler->setChecked(true);
        QVERIFY(m_form->SpeedButton2->isEnabled());
    }
    // Waits for the beeper's worker to sound what was queued, then compares.
    void expectNotes(const QList<Note> &expected);
    // Milliseconds on the fake's virtual clock since init(), so timings here do not depend on how
    // fast the machine runs.
    qint64 msSinceStart(const QDateTime &t) const { return m_start.msecsTo(t); }

    // The temporary directory holds the form's ini file so that settings written by one test
    // cannot reach the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePlatform> m_fake;
    std::unique_ptr<TMainForm> m_form;
    QDateTime m_start;
};

void TestAlarm::init()
{
    // A new directory each time gives an ini path that has never been written.
    m_dir = std::make_unique<QTemporaryDir>();
    m_fake = std::make_unique<FakePlatform>();
    // The form gets the fake's platform, so everything it plays, waits for or shows lands in
    // m_fake's recorders.
    m_form = std::make_unique<TMainForm>(m_fake->platform(), m_dir->filePath(QStringLiteral("ZelvoPop.ini")));
    // Boxes shown while the form was being built are dropped, so a test sees only the boxes it
    // caused.
    m_fake->boxes.calls.clear();
    m_start = m_fake->clock.now();
}

void TestAlarm::cleanup()
{
    // The form goes first because it was built on m_fake's platform and must not outlive it.
    m_form.reset();
    m_fake.reset();
}

void TestAlarm::expectNotes(const QList<Note> &expected)
{
    // The beeper's worker plays on a real thread, outside the virtual clock, so the queue is
    // polled with events handled until it drains before the heard notes are compared.
    QTRY_COMPARE(m_form->btBeeper1->Queue().Count(), 0);
    QTRY_COMPARE(m_fake->tones.notes(), expected);
}

void TestAlarm::patternAlarm_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QList<Note>>("expected");
    // BeepList entries 0, 3 and 5 give the call, official and fall presets. Five seconds give five
    // calls of 1250 ms each but only three officials of 3000 ms, and four seconds give two.
    QTest::newRow("呼び出し音 5 s: five plays") << 0 << 5 << times(kCall, 5);
    QTest::newRow("オフィシャル 5 s: three plays") << 3 << 5 << times(kOfficial, 3);
    QTest::newRow("オフィシャル 4 s: two plays") << 3 << 4 << times(kOfficial, 2);
    QTest::newRow("ぐるぐる 1 s: one play") << 5 << 1 << kFall;
    // Index -1 leaves no preset chosen, and the timer still has to run out without a sound.
    QTest::newRow("no entry chosen: silence") << -1 << 3 << QList<Note>{};
}

void TestAlarm::patternAlarm()
{
    QFETCH(int, index);
    QFETCH(int, seconds);
    QFETCH(QList<Note>, expected);
    m_form->PatternSound->setChecked(true);
    m_form->BeepList->setCurrentIndex(index);
    m_form->SoundTimerSpin->setValue(seconds);

    m_form->StartAlarm();
    // SoundTimer stays enabled for as long as a pattern alarm is repeating.
    QVERIFY(m_form->SoundTimer->isEnabled());
    // Right after StartAlarm nothing is queued or heard yet, because the first play waits for the
    // first second to pass.
    QCOMPARE(m_form->btBeeper1->Queue().Count() + int(m_fake->tones.notes().size()),
             0); // first play after a second
    m_fake->clock.advance(1000);
    if (!expected.isEmpty())
        QVERIFY(!m_fake->tones.notes().isEmpty() || m_form->btBeeper1->Queue().Count() > 0);
    // Sixty seconds is far past every row's length, so the timer has to switch itself off rather
    // than wait for a stop.
    m_fake->clock.advance(60'000);
    expectNotes(expected);
    QVERIFY(!m_form->SoundTimer->isEnabled());
    QVERIFY(m_fake->wav.plays.isEmpty());
}

void TestAlarm::stopEndsPatternAlarm()
{
    m_form->PatternSound->setChecked(true);
    m_form->BeepList->setCurrentIndex(0);
    // With ten seconds set and a stop at 2.5 s, only the plays at 1 s and 2 s happen and twenty
    // more seconds add nothing.
    m_form->SoundTimerSpin->setValue(10);
    m_form->StartAlarm();
    m_fake->clock.advance(2500);
    m_form->StopAlarm();
    QVERIFY(!m_form->SoundTimer->isEnabled());
    m_fake->clock.advance(20'000);
    expectNotes(times(kCall, 2));
}

void TestAlarm::newAlarmRestartsCount()
{
    m_form->PatternSound->setChecked(true);
    m_form->BeepList->setCurrentIndex(0);
    m_form->SoundTimerSpin->setValue(3);
    m_form->StartAlarm();
    m_fake->clock.advance(2000);
    // A second StartAlarm at 2 s, after two plays, starts the three-second count again, which
    // gives 2 + 3 plays instead of 3.
    m_form->StartAlarm();
    m_fake->clock.advance(20'000);
    expectNotes(times(kCall, 2 + 3));
}

void TestAlarm::wavAlarmRunsForItsLength()
{
    m_form->FileSound->setChecked(true);
    m_form->SoundFileName->setText(QStringLiteral("/sounds/alarm.wav"));
    m_form->SoundTimerSpin->setValue(1);
    // Waits recorded while the form was being set up are cleared so that only the alarm's own
    // waits are checked.
    m_fake->clock.waits.clear();

    m_form->StartAlarm();
    // A WAV alarm does all its work inside StartAlarm: when the call returns, the file has been
    // started looping and already stopped.
    QCOMPARE(m_fake->wav.plays.size(), 1);
    QCOMPARE(m_fake->wav.plays[0].fileName, QStringLiteral("/sounds/alarm.wav"));
    QVERIFY(m_fake->wav.plays[0].loop);
    QCOMPARE(msSinceStart(m_fake->wav.plays[0].at), 0);
    QCOMPARE(m_fake->wav.stops.size(), 1);
    const qint64 stoppedAt = msSinceStart(m_fake->wav.stops[0]);
    // With a one-second limit checked every 250 ms, the stop can come up to one quarter second
    // late, hence 1000 to 1250.
    QVERIFY2(stoppedAt >= 1000 && stoppedAt <= 1250, qPrintable(QString::number(stoppedAt)));
    // Waited in quarter seconds with events handled, never blocked.
    QVERIFY(!m_fake->clock.eventWaits.isEmpty());
    for (int ms : m_fake->clock.eventWaits)
        QCOMPARE(ms, 250);
    QVERIFY(m_fake->clock.waits.isEmpty());
    QVERIFY(!m_form->SoundTimer->isEnabled());
    // A playable file means the beeper is never used.
    expectNotes({});
}

void TestAlarm::wavAlarmStopsSoon_data()
{
    QTest::addColumn<int>("clickAtMs");
    // 1100 ms falls between the looks at 1000 and 1250, 2000 lands exactly on one, and 1 ms comes
    // before the first.
    QTest::newRow("between two looks") << 1100;
    QTest::newRow("on a look") << 2000;
    QTest::newRow("right after the start") << 1;
}

void TestAlarm::wavAlarmStopsSoon()
{
    QFETCH(int, clickAtMs);
    m_form->FileSound->setChecked(true);
    m_form->SoundFileName->setText(QStringLiteral("/sounds/alarm.wav"));
    m_form->SoundTimerSpin->setValue(60);
    // A click of the user while the alarm waits, arriving through the event loop.
    auto click = m_fake->clock.createTimer();
    click->setInterval(clickAtMs);
    QDateTime clickedAt;
    click->onTimer = [&] {
        // The timer disables itself so that StopAlarm runs exactly once.
        click->setEnabled(false);
        clickedAt = m_fake->clock.now();
        m_form->StopAlarm();
    };
    click->setEnabled(true);

    m_form->StartAlarm();
    // StartAlarm returns only after the sound stops, so a valid time proves the click came in
    // during the wait and that StopAlarm ended it.
    QVERIFY(clickedAt.isValid());
    QVERIFY(!m_fake->wav.stops.isEmpty());
    const qint64 lag = clickedAt.msecsTo(m_fake->wav.stops.last());
    // The stop must follow the click within one 250 ms wait.
    QVERIFY2(lag >= 0 && lag <= 250, qPrintable(QString::number(lag)));
    QVERIFY(msSinceStart(m_fake->wav.stops.last()) <= clickAtMs + 250);
    QVERIFY(!m_form->SoundTimer->isEnabled());
    expectNotes({});
}

void TestAlarm::sessionEndStopsWavAlarm()
{
    m_form->FileSound->setChecked(true);
    m_form->SoundFileName->setText(QStringLiteral("/sounds/alarm.wav"));
    m_form->SoundTimerSpin->setValue(60);
    auto end = m_fake->clock.createTimer();
    // At 3100 ms the session end comes between the looks at 3000 and 3250, so the stop is due by
    // 3350.
    end->setInterval(3100);
    end->onTimer = [&] {
        end->setEnabled(false);
        // WMEndSession has to both stop the running WAV alarm and close the form.
        m_form->WMEndSession();
    };
    end->setEnabled(true);

    m_form->StartAlarm();
    QVERIFY(m_form->IsClosed());
    QCOMPARE(m_fake->wav.stops.size(), 1);
    const qint64 stoppedAt = msSinceStart(m_fake->wav.stops[0]);
    QVERIFY2(stoppedAt >= 3100 && stoppedAt <= 3350, qPrintable(QString::number(stoppedAt)));
    QVERIFY(!m_form->SoundTimer->isEnabled());
}

void TestAlarm::unplayableWavFallsBackToPattern()
{
    // The fake player refuses every file, so the single recorded play is a failed start.
    m_fake->wav.playable = false;
    m_form->FileSound->setChecked(true);
    m_form->SoundFileName->setText(QStringLiteral("/sounds/readme.wav"));
    m_form->BeepList->setCurrentIndex(3);
    m_form->SoundTimerSpin->setValue(5);

    m_form->StartAlarm();
    QCOMPARE(m_fake->wav.plays.size(), 1);
    // A failed start skips the waiting loop entirely and hands over to the pattern timer.
    QCOMPARE(msSinceStart(m_fake->clock.now()), 0); // no waiting for a sound that never started
    QVERIFY(m_form->SoundTimer->isEnabled());
    m_fake->clock.advance(10'000);
    // The fallback uses the BeepList preset, official at index 3, for the full five seconds: three
    // plays as in patternAlarm, and no warning box during an alarm.
    expectNotes(times(kOfficial, 3));
    QVERIFY(m_fake->boxes.calls.isEmpty());
}

void TestAlarm::quotedFileNames_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("played");
    // A leading quote runs up to the matching quote, a doubled quote inside stands for one quote,
    // and text after the close is dropped. A missing close takes the rest, and a name that does
    // not start with a quote is used as typed.
    QTest::newRow("quoted, with a blank") << "\"/home/u/my sounds/a.wav\""
                                          << "/home/u/my sounds/a.wav";
    QTest::newRow("doubled quotes inside") << "\"/s/say \"\"hi\"\".wav\""
                                           << "/s/say \"hi\".wav";
    QTest::newRow("text after the closing quote") << "\"/s/a.wav\" loud"
                                                  << "/s/a.wav";
    QTest::newRow("no closing quote") << "\"/s/a.wav"
                                      << "/s/a.wav";
    QTest::newRow("not quoted") << "/s/a \"b\".wav"
                                << "/s/a \"b\".wav";
}

void TestAlarm::quotedFileNames()
{
    QFETCH(QString, typed);
    QFETCH(QString, played);
    m_form->FileSound->setChecked(true);
    m_form->SoundFileName->setText(typed);
    m_form->SoundTimerSpin->setValue(1);

    m_form->StartAlarm();
    // The handler is called directly because the test button stays disabled here: SoundEnabler is
    // not checked. The alarm and the sound test must parse the name the same way.
    m_form->SpeedButton2Click();
    QCOMPARE(m_fake->wav.plays.size(), 2);
    QCOMPARE(m_fake->wav.plays[0].fileName, played);
    QCOMPARE(m_fake->wav.plays[1].fileName, played);
    // Only the alarm loops; the sound test plays once.
    QVERIFY(!m_fake->wav.plays[1].loop);
}

void TestAlarm::soundTestPattern()
{
    enableSoundTest();
    m_form->PatternSound->setChecked(true);
    // Index 5 is the fall preset, played once and with no repeating timer.
    m_form->BeepList->setCurrentIndex(5);
    m_form->SpeedButton2->click();
    expectNotes(kFall);
    QVERIFY(m_fake->wav.plays.isEmpty());
    QVERIFY(m_fake->boxes.calls.isEmpty());
    QVERIFY(!m_form->SoundTimer->isEnabled());
}

void TestAlarm::soundTestWav()
{
    enableSoundTest();
    m_form->FileSound->setChecked(true);
    m_form->SoundFileName->setText(QStringLiteral("/sounds/chime.wav"));
    m_form->SpeedButton2->click();
    QCOMPARE(m_fake->wav.plays.size(), 1);
    QCOMPARE(m_fake->wav.plays[0].fileName, QStringLiteral("/sounds/chime.wav"));
    QVERIFY(!m_fake->wav.plays[0].loop);
    // Played once and left to end by itself, without waiting.
    QVERIFY(m_fake->wav.stops.isEmpty());
    QCOMPARE(msSinceStart(m_fake->clock.now()), 0);
    // WavFileName is empty again once the sound test returns.
    QVERIFY(m_form->WavFileName.isEmpty());
    QVERIFY(m_fake->boxes.calls.isEmpty());
    expectNotes({});
}

void TestAlarm::soundTestWarns()
{
    enableSoundTest();
    m_fake->wav.playable = false;
    m_form->FileSound->setChecked(true);
    // Index 4 is ignored here: a failed WAV sound test falls back to the default sound, which is
    // heard as kCall.
    m_form->BeepList->setCurrentIndex(4); // not what the test plays: the default sound is
    m_form->SoundFileName->setText(QStringLiteral("/sounds/missing.wav"));
    QString nameDuringBox;
    // The name is captured while the box is showing, to prove WavFileName still holds the file
    // then and is cleared only afterwards.
    m_fake->boxes.onShow = [&](const BoxCall &) { nameDuringBox = m_form->WavFileName; };

    m_form->SpeedButton2->click();
    QCOMPARE(m_fake->boxes.calls.size(), 1);
    const BoxCall box = m_fake->boxes.calls[0];
    QCOMPARE(
        box.text,
        QStringLiteral("サウンドファイルが存在しないか、このＰＣに音声ファイルを実行する能力がありません。\n"
                       "そのためパターンサウンドを鳴らしました。"));
    QCOMPARE(box.caption, QStringLiteral("サウンドテスト"));
    QCOMPARE(box.icon, MbIcon::Warning);
    // The warning is owned by the form itself.
    QCOMPARE(box.owner, m_form.get());
    QCOMPARE(nameDuringBox, QStringLiteral("/sounds/missing.wav"));
    QVERIFY(m_form->WavFileName.isEmpty());
    expectNotes(kCall);
}

void TestAlarm::wavFormat_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("playable");
    QTest::addColumn<int>("sampleFormat");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    // PCM tag 1 maps to Int16 at 16 bits and UInt8 at 8 bits, tag 3 at 32 bits maps to Float, and
    // the extensible form with sub-format 1 is read like plain PCM.
    QTest::newRow("16-bit stereo") << wavHeader(1, 2, 44100, 16) << true << int(QAudioFormat::Int16) << 2
                                   << 44100;
    QTest::newRow("8-bit mono") << wavHeader(1, 1, 8000, 8) << true << int(QAudioFormat::UInt8) << 1 << 8000;
    QTest::newRow("32-bit float") << wavHeader(3, 2, 48000, 32) << true << int(QAudioFormat::Float) << 2
                                  << 48000;
    QTest::newRow("extensible 16-bit")
        << wavHeader(0xFFFE, 2, 22050, 16, 1) << true << int(QAudioFormat::Int16) << 2 << 22050;
    // 24-bit PCM, ADPCM with tag 2 (plain or as an extensible sub-format) and zero channels are
    // all rejected, so every later field can be left at zero.
    QTest::newRow("24-bit") << wavHeader(1, 2, 44100, 24) << false << 0 << 0 << 0;
    QTest::newRow("ADPCM") << wavHeader(2, 1, 22050, 4) << false << 0 << 0 << 0;
    QTest::newRow("extensible ADPCM") << wavHeader(0xFFFE, 1, 22050, 16, 2) << false << 0 << 0 << 0;
    QTest::newRow("no channels") << wavHeader(1, 0, 44100, 16) << false << 0 << 0 << 0;
    QTest::newRow("text") << QByteArray("this is not a sound\n") << false << 0 << 0 << 0;
    // A RIFF container whose form type is AVI instead of WAVE is refused.
    QTest::newRow("RIFF but not WAVE")
        << QByteArray("RIFF\x10\0\0\0AVI LIST\0\0\0\0", 20) << false << 0 << 0 << 0;
    QTest::newRow("cut inside the format")
        << wavHeader(1, 2, 44100, 16).left(12 + 12 + 8 + 10) << false << 0 << 0 << 0;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0 << 0;
}

void TestAlarm::wavFormat()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, playable);
    const std::optional<QAudioFormat> format = WavAudioFormat(head);
    QCOMPARE(format.has_value(), playable);
    // Rejected rows carry no format fields worth fetching.
    if (!playable) return;
    QFETCH(int, sampleFormat);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QCOMPARE(int(format->sampleFormat()), sampleFormat);
    QCOMPARE(format->channelCount(), channels);
    QCOMPARE(format->sampleRate(), rate);
}

void TestAlarm::realPlayerRefusesWhatIsNoWav()
{
    QtWavPlayer player;
    const QString text = m_dir->filePath(QStringLiteral("notes.wav"));
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("a text file renamed\n");
    f.close();
    const QString adpcm = m_dir->filePath(QStringLiteral("adpcm.wav"));
    QFile g(adpcm);
    QVERIFY(g.open(QIODevice::WriteOnly));
    // A real ADPCM header followed by 512 bytes of data, so the refusal has to come from the
    // format and not from a short file.
    g.write(wavHeader(2, 1, 22050, 4) + QByteArray(512, '\x11'));
    g.close();
    QVERIFY(!player.play(m_dir->filePath(QStringLiteral("missing.wav")), true));
    QVERIFY(!player.play(text, true));
    QVERIFY(!player.play(adpcm, false));
    // A directory and an empty name have to be refused like missing files.
    QVERIFY(!player.play(m_dir->path(), false));
    QVERIFY(!player.play(QString(), false));
    // stop() has to be harmless after nothing has played.
    player.stop();
}

void TestAlarm::realPlayerFindsItsModule()
{
    // Without its module the real player would refuse every file and the alarm would only
    // ever beep: one of the places it looks must hold it.
    bool found = false;
    // Loading each candidate until one exports the factory symbol; once one is found, the || skips
    // loading the rest.
    for (const QString &candidate : QtWavPlayer::moduleCandidates())
        found = found || QLibrary(candidate).resolve("zelvopop_create_wav_player") != nullptr;
    QVERIFY(found);
}

void TestAlarm::realClockHandlesEventsWhileWaiting()
{
    // Queued before the wait: a blocking wait would leave it for later.
    bool handled = false;
    // The lambda is queued on this object's thread and runs only when that thread handles events.
    QMetaObject::invokeMethod(
        this, [&] { handled = true; }, Qt::QueuedConnection);
    RealClock clock;
    // A zero-length wait still has to handle events already pending.
    clock.waitHandlingEvents(0);
    QVERIFY(handled);
}

QTEST_MAIN(TestAlarm)
#include "tst_alarm.moc"
