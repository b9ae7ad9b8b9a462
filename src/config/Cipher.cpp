/*
 * Turns texts into CP932 bytes and derives from them an MD5 digest for the login and a DES key for
 * stored credentials. EncryptText and DecryptText share CipherKeyOf and DesCfb8, deriving the key
 * afresh from CipherKeyText on each call, so that text must be set first. Encryption ends in
 * padded Base64; decryption starts with a decoder that rejects nothing. The intermediate key,
 * digest and plain buffers are zeroed through WipeBytes before the functions return.
 */
#include "Cipher.h"

#include "CipherKey.h"
#include "core/Cp932.h"

#include <nettle/base64.h>
#include <nettle/des.h>
#include <nettle/md5.h>

#include <cstring> // explicit_bzero

namespace {

QByteArray md5(const QByteArray &bytes)
{
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, size_t(bytes.size()), reinterpret_cast<const uint8_t *>(bytes.constData()));
    QByteArray digest(MD5_DIGEST_SIZE, Qt::Uninitialized);
    md5_digest(&ctx, MD5_DIGEST_SIZE, reinterpret_cast<uint8_t *>(digest.data()));
    WipeBytes(&ctx, sizeof ctx); // its block buffer holds the last bytes fed
    return digest;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Anything else, '=' included, reads as zero bits.
    return 0;
}

} // namespace

void WipeBytes(void *data, std::size_t size)
{
    if (size > 0) explicit_bzero(data, size);
}

void WipeBytes(QByteArray &bytes)
{
    // Writing through data() on a shared array would detach it and wipe only the new copy, leaving
    // the shared bytes as they were.
    if (bytes.isEmpty() || !bytes.isDetached()) return;
    WipeBytes(bytes.data(), std::size_t(bytes.size()));
}

QString Md5Hex(const QString &text)
{
    QByteArray bytes = ToCp932(text);
    QByteArray digest = md5(bytes);
    const QString hex = QString::fromLatin1(digest.toHex());
    WipeBytes(bytes);
    WipeBytes(digest);
    return hex;
}

QByteArray CipherKeyOf(const QString &keyText)
{
    QByteArray bytes = ToCp932(keyText);
    QByteArray digest = md5(bytes);
    // The first 8 of the 16 MD5 bytes.
    const QByteArray key(digest.constData(), DES_KEY_SIZE); // a copy of its own, not a view
    WipeBytes(bytes);
    WipeBytes(digest);
    return key;
}

QByteArray DesCfb8(const QByteArray &key8, const QByteArray &data, bool encrypt)
{
    Q_ASSERT(key8.size() == DES_KEY_SIZE);
    des_ctx ctx;
    // The key comes from a digest: weak keys and parity are accepted as they are.
    des_set_key(&ctx, reinterpret_cast<const uint8_t *>(key8.constData()));
    uint8_t reg[DES_BLOCK_SIZE] = {};
    des_encrypt(&ctx, DES_BLOCK_SIZE, reg, reg); // IV = E_K(0)
    QByteArray out(data.size(), Qt::Uninitialized);
    uint8_t o[DES_BLOCK_SIZE];
    for (qsizetype i = 0; i < data.size(); ++i) {
        // Every byte costs one block encryption of the whole register, and only the first output
        // byte is used.
        des_encrypt(&ctx, DES_BLOCK_SIZE, o, reg);
        const uint8_t in = uint8_t(data[i]);
        const uint8_t res = in ^ o[0];
        const uint8_t fed = encrypt ? res : in; // the register always takes the cipher byte
        // The register shifts left one byte and takes the cipher byte at its end, so both
        // directions produce the same keystream.
        std::memmove(reg, reg + 1, DES_BLOCK_SIZE - 1);
        reg[DES_BLOCK_SIZE - 1] = fed;
        out[i] = char(res);
    }
    WipeBytes(&ctx, sizeof ctx);
    WipeBytes(reg, sizeof reg);
    WipeBytes(o, sizeof o);
    return out;
}

QByteArray LenientBase64Decode(const QByteArray &text)
{
    QByteArray out;
    // Trailing groups of one to three characters are dropped.
    for (qsizetype i = 0; i + 4 <= text.size(); i += 4) {
        const char *g = text.constData() + i;
        const quint32 v = quint32(base64Value(g[0])) << 18 | quint32(base64Value(g[1])) << 12 |
                          quint32(base64Value(g[2])) << 6 | quint32(base64Value(g[3]));
        out += char(v >> 16);
        // Padding counts only in the last two positions of a group: "==" yields one byte and a
        // single "=" yields two.
        if (g[2] == '=' && g[3] == '=') continue;
        out += char(v >> 8);
        if (g[3] == '=') continue;
        out += char(v);
    }
    return out;
}

QString EncryptText(const QString &text)
{
    if (text.isEmpty()) return QString();
    QByteArray key = CipherKeyOf(CipherKeyText);
    QByteArray plain = ToCp932(text);
    const QByteArray cipher = DesCfb8(key, plain, true);
    WipeBytes(key);
    WipeBytes(plain);
    // The output is padded, so its length is a multiple of four and LenientBase64Decode reads all
    // of it.
    QByteArray encoded(BASE64_ENCODE_RAW_LENGTH(cipher.size()), Qt::Uninitialized);
    base64_encode_raw(reinterpret_cast<char *>(encoded.data()), size_t(cipher.size()),
                      reinterpret_cast<const uint8_t *>(cipher.constData()));
    return QString::fromLatin1(encoded);
}

QString DecryptText(const QString &text)
{
    if (text.isEmpty()) return QString();
    // Characters outside Latin-1 become '?', which the decoder reads as zero bits.
    const QByteArray bytes = LenientBase64Decode(text.toLatin1());
    QByteArray key = CipherKeyOf(CipherKeyText);
    QByteArray plain = DesCfb8(key, bytes, false);
    // A wrong key or foreign input gives arbitrary bytes, read as CP932 all the same.
    const QString result = FromCp932(plain);
    WipeBytes(key);
    WipeBytes(plain);
    return result;
}
