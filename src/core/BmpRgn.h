// The outline of a picture's shape, traced so that a window can take the shape as its region.
// Pure logic: the caller hands over the pixels and turns the outline into a region.
#pragma once

#include <QPoint>

#include <cstdint>
#include <optional>
#include <vector>

// A picture as 32-bit pixels (0xAARRGGBB); only red, green and blue count.
struct TPixelView {
    const std::uint32_t *Bits = nullptr;
    int Width = 0;
    int Height = 0;
    // Pixels from one row's start to the next.
    int Stride = 0;
    std::uint32_t Pixel(int x, int y) const { return Bits[std::size_t(y) * Stride + x]; }
};

// Where the trace ended.
struct TOutlineTrace {
    // In pixels of the picture with a one-pixel margin round it; the last point may repeat
    // the first. Empty when there is no shape or the trace got stuck.
    std::vector<QPoint> Points;
    // The walk found no way on from this mask cell (three cells per pixel each way).
    std::optional<QPoint> StuckAt;
};

// Pictures larger than this either way get no outline: the mask costs nine cells a pixel.
inline constexpr int kMaxOutlinePicture = 4096;

// Every pixel that differs from the top-left one belongs to the shape. Each pixel of the
// picture, margin included, becomes 3 × 3 mask cells, so that a walk along the cells at the
// shape's edge can follow parts one pixel wide without crossing itself.
TOutlineTrace TraceOutline(const TPixelView &picture);

// How a window's frame moves its client area inside the window.
enum class TBorderStyle { None, Single, Dialog, Sizeable, ToolWindow, SizeToolWin };
struct TFrameMetrics {
    int FixedFrameWidth = 0, FixedFrameHeight = 0;
    int SizingFrameWidth = 0, SizingFrameHeight = 0;
    int CaptionHeight = 0, SmallCaptionHeight = 0;
    int MenuHeight = 0;
};

// What moves a traced outline into window coordinates: the margin taken off, the frame
// (and menu bar) added.
QPoint OutlineOffset(TBorderStyle style, const TFrameMetrics &metrics, bool hasMenu);

// The window's outline: the traced points moved by the offset; none when there is no shape.
std::optional<std::vector<QPoint>> RegionFromBitmap(const TPixelView &picture, QPoint offset);
