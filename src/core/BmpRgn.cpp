/*
 * Builds a mask of three cells per pixel each way, margin included, from the pixels that differ
 * from the top-left one. It then walks the mask's edge cells from its topmost, leftmost cell back
 * to that cell, keeping one point per pixel it reaches. OutlineOffset gives the shift into window
 * coordinates, and RegionFromBitmap adds that shift to a finished trace.
 */
#include "BmpRgn.h"

#include <array>

namespace {

constexpr std::uint32_t kRgb = 0x00ffffff;

class TMask {
public:
    // For a 2 × 1 picture whose right pixel differs from the left one, the mask is 12 × 9 cells,
    // and the cells at x 6–8, y 3–5 are set.
    explicit TMask(const TPixelView &picture)
        : m_w3(3 * (picture.Width + 2)), m_h3(3 * (picture.Height + 2)), m_cells(std::size_t(m_w3) * m_h3)
    {
        const std::uint32_t key = picture.Pixel(0, 0) & kRgb;
        for (int y = 0; y < picture.Height; ++y) {
            for (int x = 0; x < picture.Width; ++x) {
                if ((picture.Pixel(x, y) & kRgb) == key) continue;
                // The margin shifts every pixel by one.
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i)
                        m_cells[std::size_t(3 * (y + 1) + j) * m_w3 + 3 * (x + 1) + i] = true;
            }
        }
    }

    int Width() const { return m_w3; }
    int Height() const { return m_h3; }

    bool Inside(QPoint c) const
    {
        return c.x() >= 0 && c.y() >= 0 && c.x() < m_w3 && c.y() < m_h3 &&
               m_cells[std::size_t(c.y()) * m_w3 + c.x()];
    }

    // A set cell with any of its eight neighbours unset or off the grid; in the block above, that
    // is every cell but (7, 4).
    bool Edge(QPoint c) const
    {
        if (!Inside(c)) return false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if ((dx || dy) && !Inside(c + QPoint(dx, dy))) return true;
        return false;
    }

private:
    int m_w3, m_h3;
    std::vector<bool> m_cells;
};

QPoint PixelOf(QPoint cell)
{
    return {cell.x() / 3, cell.y() / 3};
}

} // namespace

TOutlineTrace TraceOutline(const TPixelView &picture)
{
    TOutlineTrace result;
    if (!picture.Bits || picture.Width <= 0 || picture.Height <= 0 || picture.Width > kMaxOutlinePicture ||
        picture.Height > kMaxOutlinePicture)
        return result;
    const TMask mask(picture);

    // The scan is row-major, so the start is the top-left corner of a block and always an edge
    // cell.
    std::optional<QPoint> start;
    for (int y = 0; y < mask.Height() && !start; ++y)
        for (int x = 0; x < mask.Width(); ++x)
            if (mask.Inside({x, y})) {
                start = QPoint(x, y);
                break;
            }
    if (!start) return result;
    const QPoint s = *start;

    const std::size_t room = std::size_t(picture.Width + 2) * (picture.Height + 2);
    std::vector<QPoint> points{PixelOf(s)};
    QPoint c = s;
    if (mask.Inside(s + QPoint(1, 0)))
        c = s + QPoint(1, 0);
    else if (mask.Inside(s + QPoint(0, 1)))
        c = s + QPoint(0, 1);
    // These are the last two cells, which the walk may not step back onto; cell (0, 0) lies in the
    // margin and is never set.
    QPoint p1 = s, p2(0, 0);

    static constexpr std::array<QPoint, 4> kSteps{QPoint(0, -1), QPoint(1, 0), QPoint(0, 1), QPoint(-1, 0)};
    // Every step enters a new edge cell; a walk longer than the mask has cells goes round
    // without reaching the start.
    const std::size_t maxSteps = std::size_t(mask.Width()) * mask.Height();
    for (std::size_t step = 0;; ++step) {
        std::optional<QPoint> next;
        // The order is up, right, down, left, and the first allowed edge cell wins. In the example
        // the walk goes from (7, 3) right to (8, 3), down the right side, back along the bottom
        // and up to (6, 4), whose step up reaches the start.
        for (const QPoint &d : kSteps) {
            const QPoint n = c + d;
            if (n != p1 && n != p2 && mask.Edge(n)) {
                next = n;
                break;
            }
        }
        if (!next || step > maxSteps) {
            result.StuckAt = c;
            return result;
        }
        if (*next == s) break;
        const QPoint pixel = PixelOf(*next);
        // Cells of one pixel give one point, so the example ends with the single point (2, 1).
        if (pixel != points.back()) {
            if (points.size() >= room) {
                result.StuckAt = c;
                return result;
            }
            points.push_back(pixel);
        }
        p2 = p1;
        p1 = c;
        c = *next;
    }
    result.Points = std::move(points);
    return result;
}

// For Single with FixedFrameWidth 3, FixedFrameHeight 3, CaptionHeight 19 and no menu, the result
// is (3, 22) − (1, 1) = (2, 21); None gives (−1, −1).
QPoint OutlineOffset(TBorderStyle style, const TFrameMetrics &m, bool hasMenu)
{
    QPoint frame;
    switch (style) {
    case TBorderStyle::None:
        break;
    case TBorderStyle::Single:
    case TBorderStyle::Dialog:
        frame = {m.FixedFrameWidth, m.FixedFrameHeight + m.CaptionHeight};
        break;
    case TBorderStyle::Sizeable:
        frame = {m.SizingFrameWidth, m.SizingFrameHeight + m.CaptionHeight};
        break;
    case TBorderStyle::ToolWindow:
        frame = {m.FixedFrameWidth, m.FixedFrameHeight + m.SmallCaptionHeight};
        break;
    case TBorderStyle::SizeToolWin:
        frame = {m.SizingFrameWidth, m.SizingFrameHeight + m.SmallCaptionHeight};
        break;
    }
    if (hasMenu) frame.ry() += m.MenuHeight;
    return frame - QPoint(1, 1);
}

std::optional<std::vector<QPoint>> RegionFromBitmap(const TPixelView &picture, QPoint offset)
{
    TOutlineTrace trace = TraceOutline(picture);
    if (trace.Points.empty()) return std::nullopt;
    for (QPoint &p : trace.Points)
        p += offset;
    return std::move(trace.Points);
}
