/*
 * Holds the program's compiled-in version strings as one string table, and looks a name up in the
 * first table of a resource, keeping at most 256 characters.
 */
#include "VersionInfo.h"

#include "VersionStrings.h"

const VersionResource &ProgramVersionResource()
{
    // Built once, on the first call; the values come from the macros of VersionStrings.h.
    static const VersionResource resource{{VersionStringTable{
        QStringLiteral("041103A4"),
        {
            {QStringLiteral("CompanyName"), QStringLiteral(ZELVO_COMPANY_NAME)},
            {QStringLiteral("FileDescription"), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ")},
            {QStringLiteral("FileVersion"), QStringLiteral(ZELVO_FILE_VERSION)},
            {QStringLiteral("InternalName"), QStringLiteral("ZelvoPop")},
            {QStringLiteral("LegalCopyright"), QStringLiteral(ZELVO_LEGAL_COPYRIGHT)},
            {QStringLiteral("OriginalFilename"), QStringLiteral("ZelvoPop")},
            {QStringLiteral("ProductName"), QStringLiteral("ZelvoPop")},
            {QStringLiteral("ProductVersion"), QStringLiteral(ZELVO_FILE_VERSION)},
            {QStringLiteral("SpecialBuild"), QStringLiteral(ZELVO_SPECIAL_BUILD)},
        }}}};
    return resource;
}

QString GetVersionString(const QString &Name, const VersionResource &resource)
{
    if (resource.tables.isEmpty())
        return QString();
    const auto &table = resource.tables.first();
    const auto it = table.strings.constFind(Name);
    if (it == table.strings.constEnd())
        return QString();
    // The map lookup above matches names exactly. A value "1.2", NUL, "x" comes back as "1.2", and
    // a value of 300 characters keeps its first 256.
    QString value = it->left(256);
    if (const qsizetype nul = value.indexOf(QChar(0)); nul >= 0)
        value.truncate(nul);
    return value;
}
