// Points an agent's settings file at a portal for the demo: base URL, user, password
// (stored encrypted for this computer), automatic login and checking. Other keys stay.
// The password comes from ZELVO_DEMO_PASSWORD or from one line of standard input, never
// from the command line, where every user of the machine can read it.
#include "config/Cipher.h"
#include "config/CipherKey.h"
#include "config/IniFile.h"
#include "platform/RealPlatform.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char kUsage[] = "usage: zelvo-demo-settings SETTINGS_FILE BASE_URL USER\n"
                          "  The password is read from the environment variable ZELVO_DEMO_PASSWORD\n"
                          "  or, when that is not set, as one line from standard input.\n";

// One line, without its break; a password longer than any sensible one is refused.
bool readPasswordLine(QByteArray &line)
{
    termios saved{};
    const bool tty = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        std::fputs("Password: ", stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    bool ok = true;
    for (int c; (c = std::getchar()) != EOF && c != '\n';) {
        if (line.size() >= 1024) {
            ok = false;
            break;
        }
        line += char(c);
    }
    if (tty) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (line.endsWith('\r')) line.chop(1);
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << kUsage;
        return 2;
    }
    QByteArray password = qgetenv("ZELVO_DEMO_PASSWORD");
    if (!qEnvironmentVariableIsSet("ZELVO_DEMO_PASSWORD") && !readPasswordLine(password)) {
        QTextStream(stderr) << "zelvo-demo-settings: the password line is too long\n";
        return 2;
    }
    CipherKeyText = RealSystemInfo().computerName() + CipherKeySuffix();
    const QString stored = EncryptText(QString::fromLocal8Bit(password));
    WipeBytes(password);
    try {
        TIniFile ini(args[1]);
        const QString S = QStringLiteral("SETTING");
        ini.WriteString(S, QStringLiteral("URL"), args[2]);
        ini.WriteString(S, QStringLiteral("USR"), args[3]);
        ini.WriteString(S, QStringLiteral("PWD"), stored);
        ini.WriteInteger(S, QStringLiteral("AUTOLOGIN"), 1);
        ini.WriteInteger(S, QStringLiteral("AUTOCHK"), 1);
        ini.WriteInteger(S, QStringLiteral("SCHALERM"), 1);
    } catch (const EIniWriteError &e) {
        QTextStream(stderr) << e.message() << '\n';
        return 1;
    }
    return 0;
}
