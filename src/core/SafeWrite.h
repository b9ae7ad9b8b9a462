// The one way the agent replaces a file of its own (settings, search history, calendar):
// the new content goes to a new file, every write, the flush to the disk and the close are
// checked, and only then does it take the old file's name. On any failure the old file
// stays exactly as it was and the error says which file and why.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

class ESafeWriteError : public std::exception {
public:
    ESafeWriteError(QString path, int errnum);
    const QString &path() const noexcept { return m_path; }
    int errnum() const noexcept { return m_errno; }
    // What went wrong, in the user's words ("ディスクの空き容量が足りません").
    QString reason() const { return FailureReason(m_errno); }
    const char *what() const noexcept override { return m_utf8.constData(); }

    static QString FailureReason(int errnum);

private:
    QString m_path;
    int m_errno;
    QByteArray m_utf8;
};

enum class SafeWriteMode {
    Private,  // 0600 whatever the old file or the umask said: the file holds secrets or habits
    KeepMode, // the old file's permissions (shared with other programs); 0600 for a new file
};

// Replaces path with bytes; a path that is a link is replaced where the link points.
// Throws ESafeWriteError and leaves the old file untouched.
void SafeWriteFile(const QString &path, const QByteArray &bytes, SafeWriteMode mode = SafeWriteMode::Private);

// The fixed name a save writes through where the system cannot keep the new file nameless
// until it is complete; a leftover from a killed save is removed by the next.
QString SafeWriteTemporaryPath(const QString &path);
// For tests: save through that named file even where a nameless one is possible.
void SetSafeWriteNamelessAllowed(bool allowed);
