/*
 * Installs Qt's own qtbase catalogue for the desktop's locale, with Japanese standing in when the
 * locale is C.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QLocale QtTextsLocale(const QLocale &system)
{
    return system.language() == QLocale::C ? QLocale(QLocale::Japanese, QLocale::Japan) : system;
}

bool InstallQtTranslations(QCoreApplication &app, const QLocale &system)
{
    // Parented to the application so an installed translator lives as long as it does; a failed
    // load deletes it at once.
    auto *translator = new QTranslator(&app);
    if (!translator->load(QtTextsLocale(system), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
