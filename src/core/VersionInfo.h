// The program's version resource: one string table per translation, read by name.
#pragma once

#include <QList>
#include <QMap>
#include <QString>

struct VersionStringTable {
    QString translation; // language and code page as eight hex digits, e.g. "041103A4"
    QMap<QString, QString> strings;
};

struct VersionResource {
    QList<VersionStringTable> tables;
};

// The table compiled into this program.
const VersionResource &ProgramVersionResource();

// The value of Name in the first translation's string table, at most 256 characters and
// cut at its first NUL; empty when the resource or the string is missing.
QString GetVersionString(const QString &Name, const VersionResource &resource = ProgramVersionResource());
