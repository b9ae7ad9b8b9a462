// The shape of the balloon window: a speech bubble with its tail to the lower right, on a
// background of one colour (the colour of the top-left pixel).
#pragma once

#include <QImage>

inline constexpr int kBalloonPictureWidth = 221;
inline constexpr int kBalloonPictureHeight = 140;

// Drawn without smoothing, so that every pixel is either background or bubble.
QImage BalloonPicture();
