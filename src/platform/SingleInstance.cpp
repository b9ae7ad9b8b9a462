#include "SingleInstance.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
QString runtimeDirectory()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir(QString::fromLocal8Bit(xdg)).exists())
        return QString::fromLocal8Bit(xdg);
    return QDir::tempPath();
}
} // namespace

SingleInstance::SingleInstance(const QString &name, const QString &directory)
{
    const QString dir = directory.isEmpty() ? runtimeDirectory() : directory;
    // Outside a per-user directory the user id keeps desktops of different users apart.
    const QString file = directory.isEmpty() && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")
                             ? QStringLiteral("%1-%2.lock").arg(name).arg(getuid())
                             : name + QStringLiteral(".lock");
    m_path = dir + QLatin1Char('/') + file;
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SingleInstance::acquire()
{
    if (m_fd >= 0)
        return true;
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return true; // no place for a lock: better a second agent than none
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // The holder's pid, for people and tools that look at the lock.
    const QByteArray pid = QByteArray::number(qint64(getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        [[maybe_unused]] auto n = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    return true;
}
