/*
 * Finds the sample format of a WAV file from its first bytes and plays the file through a sound
 * effect object, so that an unplayable file is turned down before anything is handed to the audio
 * stack. play stops any earlier sound, reads at most HeadBytes, asks WavAudioFormat for a format,
 * and checks that the default output device supports it. Only then does it point the single,
 * reused effect object at the file. The exported C function hands out a new player to a caller
 * that finds it by name.
 */
#include "WavModule.h"

#include <QAudioDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>
#include <QtEndian>

namespace {
// Format tags as stored in the first two bytes of a "fmt " chunk.
constexpr quint16 FormatPcm = 1;
constexpr quint16 FormatFloat = 3;
constexpr quint16 FormatExtensible = 0xFFFE;

// RIFF stores its numbers little-endian; the caller must make sure the bytes exist.
quint16 u16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}
} // namespace

std::optional<QAudioFormat> WavAudioFormat(const QByteArray &head)
{
    // A WAV file opens with 12 bytes: "RIFF", a four-byte size that is not checked here, and
    // "WAVE".
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return std::nullopt;
    // Chunks follow one another, each padded to an even length; "fmt " describes the samples.
    qsizetype pos = 12;
    // The loop needs a full 8-byte chunk header (tag and size) inside head. A file whose "fmt "
    // chunk lies past the bytes read answers nullopt.
    while (pos + 8 <= head.size()) {
        const char *chunk = head.constData() + pos;
        const quint32 size = u32(chunk + 4);
        if (QByteArray(chunk, 4) != "fmt ") {
            // Skips header, body and pad byte: a 17-byte chunk advances pos by 8 + 17 + 1 = 26.
            pos += 8 + qsizetype(size) + (size & 1);
            continue;
        }
        // The basic fmt body is 16 bytes: tag, channels, rate, byte rate, block align and bits,
        // all of which must lie inside head.
        if (size < 16 || pos + 8 + 16 > head.size()) return std::nullopt;
        const char *fmt = chunk + 8;
        quint16 tag = u16(fmt);
        const int channels = u16(fmt + 2);
        const int rate = int(u32(fmt + 4));
        const int bits = u16(fmt + 14);
        // The extensible form names the real format in the first two bytes of its sub-format.
        if (tag == FormatExtensible) {
            // The sub-format starts 24 bytes into the body, so the extensible form needs a 40-byte
            // body.
            if (size < 40 || pos + 8 + 40 > head.size()) return std::nullopt;
            tag = u16(fmt + 24);
        }
        QAudioFormat format;
        format.setChannelCount(channels);
        format.setSampleRate(rate);
        // Only 8-, 16- and 32-bit integer PCM and 32-bit float are accepted; every other tag and
        // width answers nullopt.
        if (tag == FormatPcm && bits == 8)
            format.setSampleFormat(QAudioFormat::UInt8);
        else if (tag == FormatPcm && bits == 16)
            format.setSampleFormat(QAudioFormat::Int16);
        else if (tag == FormatPcm && bits == 32)
            format.setSampleFormat(QAudioFormat::Int32);
        else if (tag == FormatFloat && bits == 32)
            format.setSampleFormat(QAudioFormat::Float);
        else
            return std::nullopt;
        if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000 || !format.isValid())
            return std::nullopt;
        return format;
    }
    return std::nullopt;
}

ModuleWavPlayer::ModuleWavPlayer() = default;
ModuleWavPlayer::~ModuleWavPlayer() = default;

bool ModuleWavPlayer::play(const QString &fileName, bool loop)
{
    // Stops first, so an earlier sound ends even when the new file is refused.
    stop();
    const QFileInfo info(fileName);
    if (fileName.isEmpty() || !info.isFile()) return false;
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    const std::optional<QAudioFormat> format = WavAudioFormat(file.read(HeadBytes));
    if (!format) return false;
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(*format)) return false;
    // One effect object is kept across calls and moved to whatever is the default device now.
    if (!m_effect)
        m_effect = std::make_unique<QSoundEffect>(device);
    else
        m_effect->setAudioDevice(device);
    m_effect->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    m_effect->setLoopCount(loop ? QSoundEffect::Infinite : 1);
    m_effect->play();
    // Reports failure only when the effect already shows Error; a source still loading counts as
    // success.
    return m_effect->status() != QSoundEffect::Error;
}

void ModuleWavPlayer::stop()
{
    if (m_effect) m_effect->stop();
}

extern "C" Q_DECL_EXPORT WavPlayer *zelvopop_create_wav_player()
{
    return new ModuleWavPlayer;
}
