#pragma once

#include <QPixmap>

// The 127 × 50 banner of the version dialog. Built once; needs a QGuiApplication to exist.
QPixmap VersionPicture();
