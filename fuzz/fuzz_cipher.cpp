// The credential cipher on any stored value and any text. A settings file may hold anything in
// PWD, so decrypting must take any text; and every text a user can type must come back from
// its stored form unchanged.
#include "FuzzSupport.h"

#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "core/Cp932.h"

#include <cstddef>
#include <cstdint>

namespace {

// Byte count of the lenient decoding, worked out from the groups alone.
qsizetype DecodedLength(const QByteArray &text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i + 4 <= text.size(); i += 4)
        n += text[i + 2] == '=' && text[i + 3] == '=' ? 1 : text[i + 3] == '=' ? 2 : 3;
    return n;
}

bool IsBase64(const QString &text)
{
    for (QChar c : text)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'+' && c != u'/' && c != u'=')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    CipherKeyText = QStringLiteral("FUZZHOST") + CipherKeySuffix();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Decoding: any stored text, as bytes and as Unicode.
    const QByteArray decoded = LenientBase64Decode(bytes);
    FUZZ_CHECK(decoded.size() == DecodedLength(bytes));
    DecryptText(QString::fromLatin1(bytes));
    DecryptText(QString::fromUtf8(bytes));

    // The byte cipher is its own inverse under any key, weak keys included.
    if (size >= 8) {
        const QByteArray key = bytes.left(8);
        const QByteArray plain = bytes.mid(8);
        const QByteArray cipher = DesCfb8(key, plain, true);
        FUZZ_CHECK(cipher.size() == plain.size());
        FUZZ_CHECK(DesCfb8(key, cipher, false) == plain);
    }

    // Round trip of text. Only text with a CP932 form can be stored at all; anything else
    // becomes "?" on the way, as in every other CP932 field.
    const QString text = QString::fromUtf8(bytes);
    const QString storable = FromCp932(ToCp932(text));
    const QString stored = EncryptText(text);
    const qsizetype n = ToCp932(text).size();
    FUZZ_CHECK(stored.size() == 4 * ((n + 2) / 3),
               QStringLiteral("%1 bytes gave %2").arg(n).arg(stored.size()));
    FUZZ_CHECK(IsBase64(stored), fuzz::Show(stored));
    FUZZ_CHECK(EncryptText(text) == stored);
    const QString back = DecryptText(stored);
    FUZZ_CHECK(back == storable,
               QStringLiteral("%1 came back as %2").arg(fuzz::Show(storable), fuzz::Show(back)));
    if (storable == text) FUZZ_CHECK(back == text);
    return 0;
}
