/*
 * Loads the program's own optional modules by name, trying each candidate place in order and
 * handing back the first entry point found.
 */
#include "Modules.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

QStringList ModuleCandidates(const char *module)
{
    // Example: the module "zelvopop-gnome" gives "libzelvopop-gnome.so".
    const QString file = QStringLiteral("lib%1.so").arg(QLatin1String(module));
    const QString dir = QCoreApplication::applicationDirPath();
    return {dir + QLatin1Char('/') + file, dir + QStringLiteral("/../lib/zelvopop/") + file,
            QLatin1String(module)};
}

QFunctionPointer ModuleEntry(const char *module, const char *name, QString *error)
{
    QString reason;
    for (const QString &candidate : ModuleCandidates(module)) {
        // Missing paths are skipped so the reason comes from a file that exists; the bare name has
        // no slash and is always tried.
        if (candidate.contains(QLatin1Char('/')) && !QFileInfo::exists(candidate)) continue;
        // Never unloaded: what its entry points make lives until the end.
        QLibrary library(candidate);
        if (QFunctionPointer entry = library.resolve(name)) return entry;
        // Keeps only the last failure's reason; error is untouched on success.
        reason = library.errorString();
    }
    if (error) *error = reason;
    return nullptr;
}
