/*
 * Makes positioned labels for forms laid out in code and chooses text colours by contrast:
 * Luminance linearises and weights the sRGB channels, ContrastRatio compares two luminances, and
 * TextColourOn turns one luminance into black or white.
 */
#include "FormKit.h"

#include <QLabel>

#include <algorithm>
#include <cmath>

QLabel *FormLabel(QWidget *parent, const char *name, const QString &text, int x, int y)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->adjustSize();
    l->move(x, y);
    return l;
}

double Luminance(const QColor &c)
{
    const auto channel = [](double v) {
        // A gamma-encoded channel of 0.5 becomes ((0.5 + 0.055) / 1.055)^2.4, about 0.21.
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double ContrastRatio(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor TextColourOn(const QColor &background)
{
    // Where the contrast with black equals that with white: (L + 0.05) / 0.05 = 1.05 / (L + 0.05).
    return Luminance(background) > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}
