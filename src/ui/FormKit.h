// Small helpers shared by the windows that are laid out in code.
#pragma once

#include <QFont>

class QLabel;
class QString;
class QWidget;

// The forms' Gothic face at 12 pixels, with the Linux Gothic fonts as fall-backs.
QFont FormFont();
// A label sized to its text at x, y; its object name is `name`.
QLabel *FormLabel(QWidget *parent, const char *name, const QString &text, int x, int y);
