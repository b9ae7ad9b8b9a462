#include "ToneModule.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QByteArray>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// Short enough that a note is heard when it is played, long enough not to starve.
constexpr int BufferMs = 60;
constexpr int PollMs = 5;
// Audio the device has not taken yet; beyond this it has stalled and the oldest is dropped.
constexpr int MaxBacklogMs = 2000;
// How long the last notes may take to leave the device before the stream closes.
constexpr int MaxTailMs = 500;
constexpr int SettleMs = 100;

QAudioFormat toneFormat(const QAudioDevice &device)
{
    QAudioFormat format;
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    const int preferred = device.preferredFormat().sampleRate();
    for (int rate : {preferred, 48000, 44100, 22050, 16000, 8000}) {
        if (rate < 8000 || rate > 48000) continue;
        format.setSampleRate(rate);
        if (device.isFormatSupported(format)) return format;
    }
    return {};
}

QByteArray squareWave(int frequencyHz, int durationMs, int sampleRate)
{
    const qint64 samples = qint64(sampleRate) * durationMs / 1000;
    QByteArray pcm(samples * qsizetype(sizeof(qint16)), Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    // Tones at or above half the sample rate cannot be drawn; they become silence.
    if (frequencyHz <= 0 || 2 * qint64(frequencyHz) >= sampleRate) {
        std::fill(out, out + samples, qint16(0));
        return pcm;
    }
    const auto level = qint16(std::lround(AudioToneService::Amplitude * 32767));
    for (qint64 i = 0; i < samples; ++i)
        out[i] = ((2 * i * frequencyHz / sampleRate) % 2) ? qint16(-level) : level;
    return pcm;
}

// A sink belongs to the thread that made it; only there may it be stopped and freed.
void dispose(QAudioSink *sink)
{
    QThread *owner = sink->thread();
    if (!owner || owner == QThread::currentThread() || owner->isFinished()) {
        sink->stop();
        delete sink;
    } else {
        sink->deleteLater();
    }
}

} // namespace

// Samples wait in `pending` and go to the device as it asks for them: handing it more than
// its buffer at once loses sound on some servers.
struct AudioToneService::Stream {
    QAudioSink *sink = nullptr;
    QIODevice *io = nullptr;
    QByteArray pending;
    qsizetype sent = 0;  // bytes of `pending` already written
    qint64 notesUs = 0;  // length of the notes queued so far
    bool broken = false; // no usable output: silence until the next idle()

    qsizetype backlog() const { return pending.size() - sent; }

    void append(const QByteArray &pcm)
    {
        pending.remove(0, sent);
        sent = 0;
        const qsizetype cap = sink->format().bytesForDuration(qint64(MaxBacklogMs) * 1000);
        pending.append(pcm);
        if (pending.size() > cap) pending.remove(0, pending.size() - cap);
    }

    // Feeds the device as it asks, until `until`.
    void pump(SteadyClock::time_point until)
    {
        while (!broken && SteadyClock::now() < until) {
            if (backlog() == 0) {
                std::this_thread::sleep_until(until);
                return;
            }
            const qsizetype room = std::min<qsizetype>(sink->bytesFree(), backlog());
            const qint64 written = room > 0 ? io->write(pending.constData() + sent, room) : 0;
            if (written < 0 || sink->state() == QAudio::StoppedState) {
                broken = true;
                return;
            }
            sent += written;
            if (written == 0)
                std::this_thread::sleep_until(std::min(until, SteadyClock::now() + milliseconds(PollMs)));
        }
    }
};

AudioToneService::AudioToneService()
{
    // Brings the audio backend up on the constructing (user-interface) thread rather than
    // on the first worker that plays.
    (void)QMediaDevices::defaultAudioOutput();
}

AudioToneService::~AudioToneService()
{
    std::lock_guard lock(m_mutex);
    closeStream();
    // Qt 6.4's PulseAudio backend may crash at exit while the server still answers for a
    // stream just closed; a short pause lets those answers arrive first.
    if (m_lastClose) std::this_thread::sleep_until(*m_lastClose + milliseconds(SettleMs));
}

AudioToneService::Stream *AudioToneService::openStream()
{
    if (m_stream && m_stream->sink && m_stream->sink->thread() != QThread::currentThread()) closeStream();
    if (m_stream) return m_stream->broken ? nullptr : m_stream.get();

    m_stream = std::make_unique<Stream>();
    m_stream->broken = true;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return nullptr;
    const QAudioFormat format = toneFormat(device);
    if (!format.isValid()) return nullptr;
    auto *sink = new QAudioSink(device, format);
    sink->setBufferSize(format.bytesForDuration(qint64(BufferMs) * 1000));
    QIODevice *io = sink->start();
    if (!io || sink->error() != QAudio::NoError) {
        dispose(sink);
        return nullptr;
    }
    m_stream->sink = sink;
    m_stream->io = io;
    m_stream->broken = false;
    // The sink may only go on its own thread: close it there should that thread end first.
    QThread *here = QThread::currentThread();
    if (QCoreApplication *app = QCoreApplication::instance(); app && here != app->thread())
        QObject::connect(
            here, &QThread::finished, sink,
            [this] {
                std::lock_guard lock(m_mutex);
                closeStream();
            },
            Qt::DirectConnection);
    return m_stream.get();
}

void AudioToneService::closeStream()
{
    if (!m_stream) return;
    if (m_stream->sink) {
        dispose(m_stream->sink);
        m_lastClose = SteadyClock::now();
    }
    m_stream.reset();
}

void AudioToneService::playTone(int frequencyHz, int durationMs)
{
    std::lock_guard lock(m_mutex);
    if (durationMs <= 0) return;
    const auto end = SteadyClock::now() + milliseconds(durationMs);
    if (Stream *stream = openStream()) {
        const int rate = stream->sink->format().sampleRate();
        stream->append(squareWave(frequencyHz, durationMs, rate));
        stream->notesUs += qint64(durationMs) * 1000;
        stream->pump(end);
    }
    std::this_thread::sleep_until(end);
}

void AudioToneService::idle()
{
    std::lock_guard lock(m_mutex);
    if (Stream *stream = m_stream.get();
        stream && stream->sink && !stream->broken && stream->sink->thread() == QThread::currentThread()) {
        // Closing drops what the device still holds, so let the notes play out first. The
        // silence behind them fills the device's pre-buffer, without which a short melody
        // would never start.
        QAudioSink *sink = stream->sink;
        stream->append(QByteArray(sink->format().bytesForDuration(BufferMs * 1000), '\0'));
        const auto giveUp = SteadyClock::now() + milliseconds(MaxTailMs) +
                            std::chrono::microseconds(sink->format().durationForBytes(stream->backlog()));
        while (!stream->broken && SteadyClock::now() < giveUp &&
               (stream->backlog() > 0 || sink->processedUSecs() < stream->notesUs))
            stream->pump(std::min(giveUp, SteadyClock::now() + milliseconds(PollMs)));
    }
    closeStream(); // frees the device between melodies; the next one opens it again
}

extern "C" Q_DECL_EXPORT ToneService *zelvopop_create_tone_service()
{
    return new AudioToneService;
}
