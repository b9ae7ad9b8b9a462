// A settings file in a private scratch folder for the settings harnesses, and what they
// compare: every readable value, and the file's lines as bytes.
#pragma once

#include "FuzzSupport.h"

#include "config/IniFile.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

// One folder per process, on tmpfs when there is one: the harnesses write for every input.
inline const QByteArray &ScratchDirBytes()
{
    static const QByteArray dir = [] {
        QByteArray base = qgetenv("ZELVO_FUZZ_TMP");
        if (base.isEmpty()) base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        QByteArray tmpl = base + "/zelvo-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        static const QString cleanup = QFile::decodeName(tmpl);
        std::atexit([] { QDir(cleanup).removeRecursively(); });
        return tmpl;
    }();
    return dir;
}

inline const char *IniName()
{
    return "ZelvoPop.ini";
}

inline const QByteArray &IniPathBytes()
{
    static const QByteArray path = ScratchDirBytes() + '/' + IniName();
    return path;
}

inline const QString &IniPath()
{
    static const QString path = QFile::decodeName(IniPathBytes());
    return path;
}

[[noreturn]] inline void Broken(const char *what)
{
    std::perror(what);
    std::abort();
}

// Every name in the scratch folder, the settings file too.
template <typename Fn> void ForEachEntry(Fn fn)
{
    DIR *dir = ::opendir(ScratchDirBytes().constData());
    if (!dir) Broken("scratch folder");
    while (const dirent *e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) fn(e->d_name);
    ::closedir(dir);
}

// Starts each input afresh: only the file, readable by others as a fresh copy would be.
inline void PutFile(const QByteArray &bytes)
{
    ForEachEntry([](const char *name) {
        const QByteArray path = ScratchDirBytes() + '/' + name;
        ::unlink(path.constData());
    });
    const int fd = ::open(IniPathBytes().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) Broken("scratch file");
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Broken("scratch file");
        p += n;
        left -= n;
    }
    if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0) Broken("scratch file");
}

inline QByteArray FileBytes()
{
    const int fd = ::open(IniPathBytes().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return QByteArray();
    QByteArray bytes;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Broken("reading the scratch file");
        if (n == 0) break;
        bytes.append(buf, n);
    }
    ::close(fd);
    return bytes;
}

// Anything beside the settings file, of any type.
inline QStringList OtherFiles()
{
    QStringList names;
    ForEachEntry([&](const char *name) {
        if (std::strcmp(name, IniName()) != 0) names << QFile::decodeName(name);
    });
    return names;
}

// What a read gives for a key that is not there; no file can hold it as a value.
inline QString Absent()
{
    return QStringLiteral("\x01"
                          "absent");
}

inline bool Same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Lines as bytes; CR LF, LF and a lone CR each end a line.
inline QList<QByteArray> ByteLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n') continue;
        lines << bytes.mid(start, i - start);
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < bytes.size()) lines << bytes.mid(start);
    return lines;
}

// Every value the reading functions reach: first section of each name, first key of each name.
struct Snapshot {
    QStringList sections; // first spelling of each name
    QList<QList<QPair<QString, QString>>> keys;
    bool complete = true; // false when the file was too big to take in whole

    qsizetype indexOf(const QString &section) const
    {
        for (qsizetype i = 0; i < sections.size(); ++i)
            if (Same(sections[i], section)) return i;
        return -1;
    }
};

// The reading functions open the file on every call; the caps keep one input cheap.
inline Snapshot Take(const TIniFile &ini, int maxSections, int maxKeys)
{
    Snapshot s;
    for (const QString &name : ini.ReadSections()) {
        if (s.indexOf(name) >= 0) continue;
        if (s.sections.size() == maxSections) {
            s.complete = false;
            break;
        }
        s.sections << name;
        QList<QPair<QString, QString>> keys;
        for (const QString &key : ini.ReadSection(name)) {
            bool seen = false;
            for (const auto &kv : keys)
                seen = seen || Same(kv.first, key);
            if (seen) continue;
            if (keys.size() == maxKeys) {
                s.complete = false;
                break;
            }
            keys << qMakePair(key, ini.ReadString(name, key, fuzz::Absent()));
        }
        s.keys << keys;
    }
    return s;
}

} // namespace fuzz
