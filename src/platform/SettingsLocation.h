// Where the settings file and the search history live. A copied or self-built agent keeps
// them beside its executable, as it always has; an installed one keeps them per user, so
// that encrypted passwords are never shared between users or left where the user cannot
// write.
#pragma once

#include <QString>

// The folder of the settings file and the search history for the running executable;
// a per-user folder is created (private to the user) when missing.
QString SettingsFolder();
// The settings file in SettingsFolder().
QString SettingsFilePath();

// The same rule for any executable path, with the per-user folder taken from the
// environment (XDG_CONFIG_HOME, else ~/.config) + "/ZelvoPop".
QString SettingsFolderFor(const QString &executablePath);
QString SettingsFilePathFor(const QString &executablePath);

// A folder the desktop shares between programs or users: below /usr, /opt, /bin, /sbin,
// /lib*, /snap, /app, /nix, or the user's own ~/.local/bin.
bool IsProgramFolder(const QString &folder);
// Owned by the current user, writable and with its owner's write bit set, and not a
// program folder; root is no exception.
bool IsUsersOwnFolder(const QString &folder);

// An installed agent finds the settings file (and the search history) that an earlier run
// kept in its program folder, where it cannot write now: on first use, while the per-user
// file does not exist yet, both are copied there, so that the user's settings carry over.
// Answers the sentence that tells the user, or an empty text when nothing was copied; the
// sentence is also kept for TakeSettingsNotice().
QString AdoptProgramFolderSettings(const QString &executablePath);
// What the copy of this run has to tell the user, once; empty afterwards.
QString TakeSettingsNotice();
