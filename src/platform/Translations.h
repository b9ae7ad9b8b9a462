// Qt's own texts (file dialog, edit fields' context menus, standard buttons) in the language
// of the rest of the agent.
#pragma once

class QCoreApplication;
class QLocale;

// The desktop's locale, or Japanese where none is set (C or POSIX).
QLocale QtTextsLocale(const QLocale &system);
// Loads Qt's "qtbase" catalogue for that locale from Qt's translations folder and installs it
// on the application; false when the catalogue is missing (Qt's English stays).
bool InstallQtTranslations(QCoreApplication &app, const QLocale &system);
