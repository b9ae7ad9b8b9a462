// A dark desktop palette, as Breeze Dark or Adwaita-dark give one, and a measure of how well
// what a widget painted reads on its background.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>

#include <algorithm>
#include <cmath>

inline QPalette DarkPalette()
{
    const QColor window(49, 54, 59), text(239, 240, 241), base(35, 38, 41);
    QPalette p(text, window, QColor(64, 70, 76), QColor(24, 26, 28), QColor(35, 38, 41), text,
               QColor(255, 255, 255), base, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Highlight, QColor(61, 174, 233));
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::ToolTipBase, window);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, QColor(41, 128, 185));
    return p;
}

// The application's palette for the lifetime of the object.
class ScopedAppPalette {
public:
    explicit ScopedAppPalette(const QPalette &palette) : m_old(QApplication::palette())
    {
        QApplication::setPalette(palette);
    }
    ~ScopedAppPalette() { QApplication::setPalette(m_old); }
    ScopedAppPalette(const ScopedAppPalette &) = delete;
    ScopedAppPalette &operator=(const ScopedAppPalette &) = delete;

private:
    QPalette m_old;
};

// Contrast ratio of two colours, 1 (none) to 21 (black on white); 4.5 is the usual minimum
// for text.
inline double ColourContrast(const QColor &a, const QColor &b)
{
    const auto lum = [](const QColor &c) {
        const auto ch = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a.toRgb()), lb = lum(b.toRgb());
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any pixel of `rect` has with `background`: what the text painted
// there reaches at the core of its strokes.
inline double TextContrast(const QImage &image, const QRect &rect, const QColor &background)
{
    double best = 1.0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            best = std::max(best, ColourContrast(image.pixelColor(x, y), background));
    return best;
}
