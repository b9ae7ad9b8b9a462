// Points an agent's settings file at a portal for the demo: base URL, user, password
// (stored encrypted for this computer), automatic login and checking. Other keys stay.
//   zelvo-demo-settings SETTINGS_FILE BASE_URL USER PASSWORD
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "platform/RealPlatform.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        QTextStream(stderr) << "usage: zelvo-demo-settings SETTINGS_FILE BASE_URL USER PASSWORD\n";
        return 2;
    }
    CipherKeyText = RealSystemInfo().computerName() + CipherKeySuffix();
    try {
        TIniFile ini(args[1]);
        const QString S = QStringLiteral("SETTING");
        ini.WriteString(S, QStringLiteral("URL"), args[2]);
        ini.WriteString(S, QStringLiteral("USR"), args[3]);
        ini.WriteString(S, QStringLiteral("PWD"), EncryptText(args[4]));
        ini.WriteInteger(S, QStringLiteral("AUTOLOGIN"), 1);
        ini.WriteInteger(S, QStringLiteral("AUTOCHK"), 1);
        ini.WriteInteger(S, QStringLiteral("SCHALERM"), 1);
    } catch (const EIniWriteError &e) {
        QTextStream(stderr) << e.message() << '\n';
        return 1;
    }
    return 0;
}
