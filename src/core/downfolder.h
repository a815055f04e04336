#pragma once
// The DOWN folder: where received files are stored, and under which name.
//
// A received name is untrusted text from the network. Only its last
// component is used, and the file is always created new (O_EXCL, no symlink
// followed): a name already taken, by a file, a folder, a planted symlink or
// a transfer running at the same moment, gets the next free number instead,
// so nothing in DOWN is overwritten and nothing is written outside it.

#include <string>
#include <string_view>

namespace tolvane {

// Stored instead of a received name that leaves nothing usable.
inline constexpr std::string_view kFallbackFileName = "received";
// Numbered names tried after the plain one before giving up.
inline constexpr int kMaxNumberedNames = 100000;

// The name a received file is stored under, before numbering: the CP949 name
// cut at a NUL, decoded to UTF-8, everything up to the last '\\', '/' or ':'
// dropped; "", "." and ".." become kFallbackFileName.
std::string LocalFileName(std::string_view ansiReceivedName);

// The name tried for `number` (-1: the plain name): "a.txt" -> "a (0).txt",
// "a" -> "a (0)", the extension being everything from the last dot. When the
// result would be longer than `maxBytes`, the part before the extension is
// shortened (the whole name when the extension itself is too long), always
// at a UTF-8 character boundary.
std::string NumberedFileName(std::string_view localName, int number, size_t maxBytes);

struct CreatedFile {
    int fd = -1;           // open for writing, empty; the caller closes it
    std::string path;      // downFolder + "/" + fileName
    std::string fileName;  // UTF-8, numbering included
};

struct CreateResult {
    CreatedFile file;
    std::string error;  // the system's reason when no file could be created
    bool ok() const { return file.fd >= 0; }
};

// Creates DOWN when missing, then a new empty file for the received name
// under the first free name. Errors come back as text, never as exceptions.
CreateResult CreateReceivedFile(const std::string& downFolder, std::string_view ansiReceivedName);

// strerror's text for an errno value, safe to call from any thread.
std::string SystemErrorText(int errorNumber);

}  // namespace tolvane
