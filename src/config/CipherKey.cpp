/*
 * Holds the cipher key text, empty until start-up sets it, and this build's suffix.
 */
#include "CipherKey.h"

QString CipherKeyText;

QString CipherKeySuffix() { return QStringLiteral(ZELVO_CIPHER_KEY_SUFFIX); }
