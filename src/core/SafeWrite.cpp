#include "SafeWrite.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool namelessAllowed = true;

// errno, or EIO where a call failed without saying why (a write of nothing).
int lastError()
{
    return errno != 0 ? errno : EIO;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        errno = 0;
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC; // nothing taken: the device has no room left
        if (n <= 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

ESafeWriteError::ESafeWriteError(QString path, int errnum)
    : m_path(std::move(path)), m_errno(errnum),
      m_utf8((m_path + QLatin1String(": ") + FailureReason(errnum)).toUtf8())
{
}

QString ESafeWriteError::FailureReason(int errnum)
{
    switch (errnum) {
    case ENOSPC:
        return QStringLiteral("ディスクの空き容量が足りません");
    case EDQUOT:
        return QStringLiteral("ディスクの使用量の上限を超えました");
    case EFBIG:
        return QStringLiteral("ファイルが大きすぎます");
    case EACCES:
    case EPERM:
        return QStringLiteral("書き込みが許可されていません");
    case EROFS:
        return QStringLiteral("読み取り専用の場所です");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("フォルダがありません");
    case EISDIR:
        return QStringLiteral("同じ名前のフォルダがあります");
    case EIO:
        return QStringLiteral("ディスクの読み書きに失敗しました");
    default:
        return QString::fromLocal8Bit(std::strerror(errnum));
    }
}

QString SafeWriteTemporaryPath(const QString &path)
{
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".saving");
}

void SetSafeWriteNamelessAllowed(bool allowed)
{
    namelessAllowed = allowed;
}

void SafeWriteFile(const QString &shownPath, const QByteArray &bytes, SafeWriteMode mode)
{
    const auto fail = [&shownPath](int errnum) { throw ESafeWriteError(shownPath, errnum); };
    const QFileInfo info(shownPath);
    const QString target = info.isSymLink() ? info.symLinkTarget() : shownPath;
    const QByteArray path = QFile::encodeName(target);
    const QByteArray dir = QFile::encodeName(QFileInfo(target).absolutePath());
    const QByteArray temp = QFile::encodeName(SafeWriteTemporaryPath(target));

    mode_t perms = S_IRUSR | S_IWUSR;
    struct stat old {};
    if (::stat(path.constData(), &old) == 0) {
        // A file its owner made read-only stays as it is, as an in-place write would.
        if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0) fail(lastError());
        if (mode == SafeWriteMode::KeepMode) perms = old.st_mode & 07777;
    } else if (errno != ENOENT) {
        fail(lastError());
    }
    ::unlink(temp.constData()); // left by a save that was killed half-way

    // Preferably the new file has no name until it is complete, so that a save killed
    // half-way leaves nothing behind; where the file system cannot, it has a fixed one.
    bool named = !namelessAllowed;
    for (;;) {
        const int fd =
            named ? ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                  : ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0 && !named) {
            named = true;
            continue;
        }
        if (fd < 0) fail(lastError());
        const auto abandon = [&](int errnum) {
            ::close(fd);
            if (named) ::unlink(temp.constData());
            fail(errnum);
        };
        // Set before a byte is written: a private file is never readable by others, not even
        // while it is being written.
        if (::fchmod(fd, perms) != 0) abandon(lastError());
        if (!writeAll(fd, bytes)) abandon(lastError());
        if (::fsync(fd) != 0) abandon(lastError());
        if (!named) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, temp.constData(), AT_SYMLINK_FOLLOW) != 0) {
                ::close(fd);
                named = true;
                continue;
            }
        }
        // Some file systems report a failed write-back only here.
        if (::close(fd) != 0) {
            const int errnum = lastError();
            ::unlink(temp.constData());
            fail(errnum);
        }
        if (::rename(temp.constData(), path.constData()) != 0) {
            const int errnum = lastError();
            ::unlink(temp.constData());
            fail(errnum);
        }
        break;
    }
    // The rename itself must reach the disk for the save to survive a power cut; a folder
    // that cannot be flushed still holds a complete file.
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}
