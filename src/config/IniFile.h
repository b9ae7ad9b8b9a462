// A settings file read and written the way the Windows profile functions do, so that a
// file from a Windows installation reads the same here and ours reads the same there.
// Every call opens the file anew; nothing is kept open. A write changes only the lines it
// must: every other line goes back byte for byte, whatever its encoding or line ending.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <exception>

// A write that could not reach the file. The file is left as it was; the message names the
// file and, on a line of its own, the reason when it is known.
class EIniWriteError : public std::exception {
public:
    explicit EIniWriteError(const QString &path, const QString &reason = QString());
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

class TIniFile {
public:
    explicit TIniFile(QString path) : m_path(std::move(path)) {}
    const QString &FileName() const { return m_path; }

    // Section and key names match without regard to letter case; the first section of a
    // name wins. The stored text (at most 2047 CP932 bytes), or def when the key is absent.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // Decimal, or hex after "0x"/"0X"; anything else gives def.
    int ReadInteger(const QString &section, const QString &key, int def) const;
    bool ReadBool(const QString &section, const QString &key, bool def) const;
    QStringList ReadSection(const QString &section) const; // key names in order
    QStringList ReadSections() const;
    bool SectionExists(const QString &section) const;

    // Each write replaces the whole file at once through the checked writer (SafeWrite.h), the
    // old file left intact on failure; throws EIniWriteError, also when a file that is there
    // cannot be read, since writing would drop what it holds. The saved file is private to
    // its owner (0600). A line break in a name or value becomes a space, so that a value
    // can never start a line of its own; a value is cut to 2047 CP932 bytes as it reads back.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    // Removes the section together with any later copy of it under another letter case, so
    // that afterwards it reads as absent.
    void EraseSection(const QString &section);
    // The section's lines are replaced by these keys where the section stands (later copies
    // go, as with EraseSection), as one replacement of the file, so that a failure cannot
    // leave the section half written.
    void ReplaceSection(const QString &section, const QList<QPair<QString, QString>> &entries);

    // Integer text as the profile readers take it.
    static int ParseInteger(const QString &text, int def);

    // The writer's fixed temporary name and its test switch, under the names the settings
    // code has always used.
    static QString TemporaryPathOf(const QString &path);
    static void SetNamelessTemporaryAllowed(bool allowed);

private:
    void save(const QByteArray &bytes) const;

    QString m_path;
};
