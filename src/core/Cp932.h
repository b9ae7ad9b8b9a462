// Shift-JIS (code page 932) text, as the settings file, the cipher and the digest use it.
#pragma once

#include <QByteArray>
#include <QString>

// Characters without a CP932 form become "?", as the classic ANSI conversion does.
QByteArray ToCp932(const QString &text);
// Undecodable bytes become U+FFFD.
QString FromCp932(const QByteArray &bytes);
// Length of the text in CP932 bytes.
int Cp932Length(const QString &text);
// The longest prefix whose CP932 form has at most maxBytes bytes; never splits a character.
QString CutToCp932Bytes(const QString &text, int maxBytes);
