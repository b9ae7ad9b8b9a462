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

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

// One folder per process, on tmpfs when there is one: the harnesses write for every input.
inline const QString &ScratchDir()
{
    static const QString dir = [] {
        QByteArray base = qgetenv("ZELVO_FUZZ_TMP");
        if (base.isEmpty()) base = QDir(QStringLiteral("/dev/shm")).exists() ? "/dev/shm" : "/tmp";
        QByteArray tmpl = base + "/zelvo-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        const QString path = QString::fromLocal8Bit(tmpl);
        static const QString cleanup = path;
        std::atexit([] { QDir(cleanup).removeRecursively(); });
        return path;
    }();
    return dir;
}

inline QString IniPath()
{
    return ScratchDir() + QStringLiteral("/ZelvoPop.ini");
}

// Starts each input afresh: only the file, readable by others as a fresh copy would be.
inline void PutFile(const QByteArray &bytes)
{
    QDir dir(ScratchDir());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
    QFile f(IniPath());
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::perror("scratch file");
        std::abort();
    }
    f.close();
    ::chmod(QFile::encodeName(IniPath()).constData(), 0644);
}

inline QByteArray FileBytes()
{
    QFile f(IniPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QStringList OtherFiles()
{
    QStringList names = QDir(ScratchDir()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeAll(QStringLiteral("ZelvoPop.ini"));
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
