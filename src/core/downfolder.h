#pragma once
// The DOWN folder: where received files are stored, and under which name.
//
// A received name is untrusted text from the network. Only its last
// component is used, and the file is always created new (O_EXCL, no symlink
// followed): a name already taken, by a file, a folder, a planted symlink or
// a transfer running at the same moment, gets the next free number instead,
// so nothing in DOWN is overwritten and nothing is written outside it.
//
// Numbering goes on where it stopped for the same name: the n-th file of one
// name costs a try or two, not n. What was remembered is only where to
// begin; the file is still created new, so a name taken meanwhile (by
// another transfer or the user) is passed over. Numbers freed meanwhile
// below the last one are not gone back to, but once the file created last is
// gone (DOWN emptied or made anew), or every later number is taken, the
// search starts from the plain name again. In a folder nobody else touches,
// the names are the same as when every file tried every number from the
// plain name up.

#include <climits>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tolvane {

// Stored instead of a received name that leaves nothing usable.
inline constexpr std::string_view kFallbackFileName = "received";
// The longest file name (in bytes) most file systems take; a shorter limit
// shows up as ENAMETOOLONG and is met by shortening further.
inline constexpr size_t kLongestFileName = NAME_MAX;
// Numbered names tried after the plain one before giving up.
inline constexpr int kMaxNumberedNames = 100000;
// Names whose numbering is remembered, over all DOWN folders. One connection
// carries mostly one name many times; a name forgotten costs one search from
// the plain name again. Each entry holds a path and a name (at most a few KB).
inline constexpr size_t kRememberedNames = 256;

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

// Where the search for a free name begins: the number (-1: the plain name)
// and the longest name the folder was found to take.
struct NumberingStart {
    int number = -1;
    size_t maxBytes = kLongestFileName;
    bool operator==(const NumberingStart&) const = default;
};

// Per DOWN folder and name, where the next search begins: the number after
// the last one created, with the length that creating it needed. The least
// recently used names are forgotten beyond `capacity` (0: nothing is
// remembered). A search tries the numbers below `numberLimit`. Safe to use
// from several threads at once.
class NameNumbering {
public:
    explicit NameNumbering(size_t capacity = kRememberedNames, int numberLimit = kMaxNumberedNames)
        : capacity_(capacity), numberLimit_(numberLimit) {}
    NameNumbering(const NameNumbering&) = delete;
    NameNumbering& operator=(const NameNumbering&) = delete;

    // Where to begin for `localName` in `downFolder`; the plain name when
    // nothing is remembered.
    NumberingStart Begin(const std::string& downFolder, const std::string& localName);
    // The name at `created` was just created: the next search begins after
    // it. The number only goes up, whichever of two threads reports first,
    // unless `restarted`: the search began from the plain name again although
    // a number was remembered, and what it found is where to go on.
    void Created(const std::string& downFolder, const std::string& localName,
                 NumberingStart created, bool restarted);
    size_t RememberedNames() const;
    int NumberLimit() const { return numberLimit_; }

private:
    using Entry = std::pair<std::string, NumberingStart>;  // key, the next start
    static std::string Key(const std::string& downFolder, const std::string& localName);

    const size_t capacity_;
    const int numberLimit_;
    mutable std::mutex mutex_;
    std::list<Entry> recent_;  // most recently used first
    // Views of the keys in `recent_`, whose nodes never move.
    std::unordered_map<std::string_view, std::list<Entry>::iterator> byKey_;
};

// Creates DOWN when missing, then a new empty file for the received name
// under the first free name from where `numbering` says to begin. Errors come
// back as text, never as exceptions.
CreateResult CreateReceivedFile(const std::string& downFolder, std::string_view ansiReceivedName,
                                NameNumbering& numbering);
// The same with the numbering the whole program shares.
CreateResult CreateReceivedFile(const std::string& downFolder, std::string_view ansiReceivedName);

// strerror's text for an errno value, safe to call from any thread.
std::string SystemErrorText(int errorNumber);

}  // namespace tolvane
