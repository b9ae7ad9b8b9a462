// Small helpers shared by the windows that are laid out in code.
#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>

class QLabel;
class QString;
class QWidget;

// The forms' Gothic face at 12 pixels, with the Linux Gothic fonts as fall-backs. Inline so
// that the platform layer's message boxes can speak in the same face without linking the forms.
inline QFont FormFont()
{
    QFont f(QStringList{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"),
                        QStringLiteral("IPAGothic")});
    f.setPixelSize(12);
    return f;
}

// A label sized to its text at x, y; its object name is `name`.
QLabel *FormLabel(QWidget *parent, const char *name, const QString &text, int x, int y);

// Relative luminance of a colour (0 black .. 1 white), as contrast rules measure it.
double Luminance(const QColor &c);
// Contrast ratio of two colours: 1 (none) to 21 (black on white).
double ContrastRatio(const QColor &a, const QColor &b);
// Black or white, whichever reads better on `background`: text on a fixed background
// must not take the desktop's text colour, which a dark palette makes light.
QColor TextColourOn(const QColor &background);
