// Protection of stored credentials and the login digest. Texts are taken as CP932 bytes so
// that stored values and digests match existing installations.
#pragma once

#include <QByteArray>
#include <QString>

// MD5 of the text's bytes as 32 lower-case hex digits.
QString Md5Hex(const QString &text);
// DES-CFB8 under a key derived from CipherKeyText, then Base64.
QString EncryptText(const QString &text);
// Never fails: a value that was not made by EncryptText gives meaningless text.
QString DecryptText(const QString &text);

// The byte-level pieces, keyed by an explicit key text.
QByteArray DesCfb8(const QByteArray &keyText, const QByteArray &data, bool encrypt);
// Decodes only complete groups of four characters; anything outside the alphabet counts as zero bits.
QByteArray LenientBase64Decode(const QByteArray &text);
