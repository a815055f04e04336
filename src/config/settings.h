#pragma once
// The two stored settings: the nickname ("LoginID" in the settings file
// $XDG_CONFIG_HOME/Tolvane/Tolvane.conf) and the autostart entry
// $XDG_CONFIG_HOME/autostart/Tolvane.desktop. Every function reads or writes
// the files at once; nothing is cached or written later.

#include <QString>
#include <stdexcept>

namespace tolvane {

// A settings file or autostart entry could not be written or removed. The
// message (UTF-8) names the file and the reason.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest nickname kept from the settings file, in UTF-16 units.
inline constexpr int kLoginIDMaxChars = 127;

// The stored nickname; empty when the file or the key is missing. A value
// that is not plain text reads as its text form (a list as its items joined
// by ", "), or empty when it has none. Cut at a NUL and to 127 characters.
QString ReadLoginID();

// The extra announce addresses as written ("AnnounceTo", a comma-separated
// list); empty when missing.
QString ReadAnnounceTo();

// Why the settings file cannot be read (it exists but is a folder or not
// readable), or empty when it can, or does not exist yet.
QString SettingsProblem();

// Whether received chat lines and memos are announced by desktop
// notifications while the main window is hidden ("Notify"; on when missing).
bool ReadNotify();

// Whether the autostart entry file exists.
bool AutoRunExists();

// Registers the running program to start at logon under `valueName`
// (the entry's file base name, always "Tolvane"), then stores `nick` as
// LoginID. Creates missing folders. Throws SettingsError when either file
// cannot be written; the entry is written first.
void WriteAutoRun(const QString& valueName, const QString& nick);

// Removes the autostart entry `valueName`. A missing entry is no error; one
// that exists but cannot be removed throws SettingsError.
void DeleteAutoRun(const QString& valueName);

// Path of the autostart entry file for `valueName`.
QString AutoRunEntryPath(const QString& valueName);

// `path` as one double-quoted argument of a desktop entry's Exec= value,
// escaped so that a launcher hands it over unchanged: blanks, quotes, $, `,
// backslashes and % stay part of the one argument.
QString DesktopExecArgument(const QString& path);

}  // namespace tolvane
