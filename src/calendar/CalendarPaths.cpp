// Where the settings put the calendar file, known to the agent without loading the calendar
// module.
#include "ICalStore.h"
#include "config/IniFile.h"

QString TICalStore::PathFromSettings(const QString &settingsPath)
{
    const QString file = TIniFile(settingsPath)
                             .ReadString(QStringLiteral("CALENDAR"), QStringLiteral("FILE"), QString())
                             .trimmed();
    return file.isEmpty() ? DefaultPath() : file;
}
