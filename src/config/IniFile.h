// A settings file read and written the way the Windows profile functions do, so that a
// file from a Windows installation reads the same here and ours reads the same there.
// Every call opens the file anew; nothing is kept open.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <exception>

// A write that could not reach the file. The file is left as it was.
class EIniWriteError : public std::exception {
public:
    explicit EIniWriteError(const QString &path);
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

    // The stored text (at most 2047 characters), or def when the key is absent.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // Decimal, or hex after "0x"/"0X"; anything else gives def.
    int ReadInteger(const QString &section, const QString &key, int def) const;
    bool ReadBool(const QString &section, const QString &key, bool def) const;
    QStringList ReadSection(const QString &section) const; // key names in order
    QStringList ReadSections() const;
    bool SectionExists(const QString &section) const;

    // Each write replaces the whole file at once (new file, then rename); throws EIniWriteError.
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);
    void EraseSection(const QString &section);
    // EraseSection followed by writing these keys, as one replacement of the file, so that a
    // failure cannot leave the section half written.
    void ReplaceSection(const QString &section, const QList<QPair<QString, QString>> &entries);

    // Integer text as the profile readers take it.
    static int ParseInteger(const QString &text, int def);

private:
    QStringList readLines() const;
    void writeLines(const QStringList &lines) const;

    QString m_path;
};
