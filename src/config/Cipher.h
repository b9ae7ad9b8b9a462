// Protection of stored credentials and the login digest. Texts are taken as CP932 bytes so
// that stored values and digests match existing installations.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// MD5 of the text's bytes as 32 lower-case hex digits.
QString Md5Hex(const QString &text);
// DES-CFB8 under a key derived from CipherKeyText, then Base64.
QString EncryptText(const QString &text);
// Never fails: a value that was not made by EncryptText gives meaningless text.
QString DecryptText(const QString &text);

// The byte-level pieces: the DES key of a key text (first half of its MD5), and DES in
// 8-bit cipher feedback with the IV E_K(0). Any 8-byte key is taken, weak ones included.
QByteArray CipherKeyOf(const QString &keyText);
QByteArray DesCfb8(const QByteArray &key8, const QByteArray &data, bool encrypt);
// Decodes only complete groups of four characters; anything outside the alphabet counts as zero bits.
QByteArray LenientBase64Decode(const QByteArray &text);

// Zeros a buffer that held a secret, in a way the compiler cannot drop as a dead store.
// The array is wiped where it lies; a shared one is not touched.
void WipeBytes(void *data, std::size_t size);
void WipeBytes(QByteArray &bytes);
