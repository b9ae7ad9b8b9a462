#include "SettingsLocation.h"

#include "core/SafeWrite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString kFolderName = QStringLiteral("ZelvoPop");

bool below(const QString &path, const QString &root)
{
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// The same folder the agent's AppConfigLocation names, whatever the running program is called.
QString perUserFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           kFolderName;
}

QString pendingNotice;

// The whole file, or a null array when it cannot be read.
QByteArray readWhole(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return QByteArray();
    return bytes.isNull() ? QByteArray("") : bytes;
}

} // namespace

bool IsProgramFolder(const QString &folder)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    static const char *const roots[] = {"/usr",   "/opt",    "/bin",  "/sbin", "/lib", "/lib32",
                                        "/lib64", "/libx32", "/snap", "/app",  "/nix"};
    for (const char *root : roots)
        if (below(path, QString::fromLatin1(root))) return true;
    const QString home = QDir::homePath();
    return !home.isEmpty() && home != QLatin1String("/") && below(path, home + QStringLiteral("/.local/bin"));
}

bool IsUsersOwnFolder(const QString &folder)
{
    // Links resolved, so that a link from a home folder into /usr counts as /usr.
    const QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty() || IsProgramFolder(real) || IsProgramFolder(folder)) return false;
    const QByteArray native = QFile::encodeName(real);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // access() lets root write anywhere; the owner's write bit says whether the folder is meant to be
    // written.
    return st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) && ::access(native.constData(), W_OK) == 0;
}

QString SettingsFolderFor(const QString &executablePath)
{
    const QString beside = QFileInfo(executablePath).absolutePath();
    return IsUsersOwnFolder(beside) ? beside : perUserFolder();
}

QString SettingsFilePathFor(const QString &executablePath)
{
    const QString folder = SettingsFolderFor(executablePath);
    const QString beside = QFileInfo(executablePath).absolutePath();
    // Beside the executable the file keeps the executable's name, as existing installations have it.
    const QString name = folder == beside ? QFileInfo(executablePath).completeBaseName() : kFolderName;
    return folder + QLatin1Char('/') + name + QStringLiteral(".ini");
}

QString SettingsFolder()
{
    const QString folder = SettingsFolderFor(QCoreApplication::applicationFilePath());
    if (!QFileInfo::exists(folder)) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return folder;
}

QString SettingsFilePath()
{
    SettingsFolder();
    AdoptProgramFolderSettings(QCoreApplication::applicationFilePath());
    return SettingsFilePathFor(QCoreApplication::applicationFilePath());
}

QString AdoptProgramFolderSettings(const QString &executablePath)
{
    const QFileInfo exe(executablePath);
    const QString beside = exe.absolutePath();
    const QString target = SettingsFilePathFor(executablePath);
    if (QFileInfo(target).absolutePath() == beside) return QString();
    const QString source = beside + QLatin1Char('/') + exe.completeBaseName() + QStringLiteral(".ini");
    if (!QFileInfo(source).isFile() || QFileInfo::exists(target)) return QString();
    const QByteArray settings = readWhole(source);
    if (settings.isNull()) return QString();
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) return QString();
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    try {
        SafeWriteFile(target, settings, SafeWriteMode::Private);
        // The history has one name wherever it lies; one already kept per user is the newer.
        const QString history = QStringLiteral("/ZelvoPop.his");
        if (QFileInfo(beside + history).isFile() && !QFileInfo::exists(folder + history)) {
            const QByteArray queries = readWhole(beside + history);
            if (!queries.isNull()) SafeWriteFile(folder + history, queries, SafeWriteMode::Private);
        }
    } catch (const ESafeWriteError &e) {
        // The per-user file's first save says why it cannot be written.
        qWarning("%s", e.what());
        return QString();
    }
    pendingNotice = QStringLiteral("プログラムフォルダの設定ファイル %1 を %2 にコピーしました。"
                                   "これからの設定はこちらに保存されます。")
                        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target));
    return pendingNotice;
}

QString TakeSettingsNotice()
{
    return std::exchange(pendingNotice, QString());
}
