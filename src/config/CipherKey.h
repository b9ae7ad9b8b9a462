// The key text of the credential cipher: the computer name followed by the installation's
// six-character suffix. Set once at start-up, before the controller exists.
#pragma once

#include <QString>

extern QString CipherKeyText;

// The suffix this installation was built with.
QString CipherKeySuffix();
