// The member search's query history: a sorted list without case-blind duplicates, kept in
// a CP932 text file beside the settings file.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <exception>

// Locale order without regard to letter case; 0 only for texts equal but for case.
int HistoryCompare(const QString &a, const QString &b);
// Inserts the text in order; false (and no change) when an equal entry is there.
bool HistoryAdd(QStringList &list, const QString &text);
// The entries whose start equals the typed text, ASCII letters compared in upper case.
// Empty for an empty text.
QStringList HistoryMatches(const QStringList &list, const QString &typed);

// "ZelvoPop.his" in the settings file's folder.
QString HistoryPathFor(const QString &settingsPath);

class EHistoryWriteError : public std::exception {
public:
    explicit EHistoryWriteError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8())
    {
    }
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The history as read from its file. Entries are text; an entry whose bytes do not come
// back the same through CP932 (bytes CP932 cannot decode, or one of its twin codes) keeps
// them here, so that writing the history back changes nothing the user did not change.
struct THistoryFile {
    QStringList entries;
    QHash<QString, QByteArray> bytesOf;
    // The file is there but could not be read: writing the history would replace what it holds.
    bool unread = false;
};

// The whole file, however long; a missing file is an empty history.
THistoryFile ReadHistoryFile(const QString &path);
QStringList LoadHistoryFile(const QString &path);
// One entry a line, each ended by CR LF, replacing the file whole through the checked writer;
// the file is private to its owner. Entries found in bytesOf are written as those bytes.
// Throws EHistoryWriteError, the old file left as it was.
void SaveHistoryFile(const QString &path, const QStringList &list,
                     const QHash<QString, QByteArray> &bytesOf = {});
