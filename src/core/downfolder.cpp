#include "core/downfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/codepage.h"

namespace tolvane {
namespace {

// Below this, shortening gives up: the length of the whole path is at fault.
constexpr size_t kShortestName = 16;

// strerror_r comes in two shapes: GNU returns the text, XSI fills the buffer.
[[maybe_unused]] const char* ErrorTextOf(const char* text, const char*) { return text; }
[[maybe_unused]] const char* ErrorTextOf(int rc, const char* buffer) {
    return rc == 0 ? buffer : "Unknown error";
}

// The first `maxBytes` bytes of UTF-8 text, shortened to a character boundary.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

CreateResult Failure(int errorNumber) {
    CreateResult result;
    result.error = SystemErrorText(errorNumber);
    return result;
}

struct Search {
    CreateResult result;
    NumberingStart created;  // the number and length limit of the name created
    int errorNumber = 0;     // why none was, when none was
};

// The name created last when numbering goes on at `next`.
std::string LastCreated(const std::string& localName, NumberingStart next) {
    return NumberedFileName(localName, next.number - 1, next.maxBytes);
}

// Whether anything, even a dangling link, has the name in the folder.
bool Exists(const std::string& folder, const std::string& fileName) {
    struct stat info {};
    return lstat((folder + "/" + fileName).c_str(), &info) == 0;
}

// Tries the names from `from` up to the number below `numberLimit` and
// creates the first that is free.
Search CreateFirstFree(const std::string& downFolder, const std::string& localName,
                       NumberingStart from, int numberLimit) {
    Search search;
    NumberingStart at = from;
    int lastError = EEXIST;
    while (at.number < numberLimit) {
        std::string fileName = NumberedFileName(localName, at.number, at.maxBytes);
        std::string path = downFolder + "/" + fileName;
        // O_EXCL makes "is it free" and "take it" one step, so a name taken a
        // moment ago by another transfer is never truncated; with O_EXCL a
        // symlink counts as taken and is not followed.
        int fd = open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_WRONLY, 0644);
        if (fd >= 0) {
            search.result.file = CreatedFile{fd, std::move(path), std::move(fileName)};
            search.created = at;
            return search;
        }
        lastError = errno;
        if (lastError == EINTR) continue;
        if (lastError == EEXIST) {
            ++at.number;
            continue;
        }
        if (lastError == ENAMETOOLONG && fileName.size() > kShortestName) {
            // This file system takes less than NAME_MAX: try a shorter name
            // with the same number rather than dropping the content.
            at.maxBytes = std::max(kShortestName, fileName.size() * 3 / 4);
            continue;
        }
        break;
    }
    search.errorNumber = lastError;
    search.result = Failure(lastError);
    return search;
}

}  // namespace

std::string SystemErrorText(int errorNumber) {
    char buffer[256] = {};
    return ErrorTextOf(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
}

std::string LocalFileName(std::string_view ansiReceivedName) {
    // The wire name sits in a zero-terminated field on the sending side;
    // whatever follows a NUL was never meant as part of the name.
    ansiReceivedName = ansiReceivedName.substr(0, ansiReceivedName.find('\0'));
    std::string name = FromAnsi(ansiReceivedName);
    // Folder parts of either system and a drive prefix. In UTF-8 these
    // characters never occur inside a multibyte sequence.
    size_t lastSeparator = name.find_last_of("\\/:");
    if (lastSeparator != std::string::npos) name.erase(0, lastSeparator + 1);
    if (name.empty() || name == "." || name == "..") return std::string(kFallbackFileName);
    return name;
}

std::string NumberedFileName(std::string_view localName, int number, size_t maxBytes) {
    size_t dot = localName.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? "" : localName.substr(dot);
    std::string_view base = localName.substr(0, localName.size() - extension.size());
    std::string suffix = number < 0 ? "" : " (" + std::to_string(number) + ")";

    if (base.size() + suffix.size() + extension.size() > maxBytes) {
        // A real extension is short; anything longer is part of the name
        // and is cut with it.
        if (extension.size() > maxBytes / 4) {
            base = localName;
            extension = "";
        }
        size_t fixed = suffix.size() + extension.size();
        base = Utf8Prefix(base, maxBytes > fixed ? maxBytes - fixed : 0);
    }
    std::string name;
    name.reserve(base.size() + suffix.size() + extension.size());
    name.append(base).append(suffix).append(extension);
    return name;
}

std::string NameNumbering::Key(const std::string& downFolder, const std::string& localName) {
    // Neither a path nor a local name holds a NUL.
    std::string key;
    key.reserve(downFolder.size() + 1 + localName.size());
    key.append(downFolder).append(1, '\0').append(localName);
    return key;
}

NumberingStart NameNumbering::Begin(const std::string& downFolder, const std::string& localName) {
    const std::string key = Key(downFolder, localName);
    std::lock_guard lock(mutex_);
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return {};
    recent_.splice(recent_.begin(), recent_, found->second);
    return found->second->second;
}

void NameNumbering::Created(const std::string& downFolder, const std::string& localName,
                            NumberingStart created, bool restarted) {
    if (capacity_ == 0) return;
    const NumberingStart next{created.number + 1, created.maxBytes};
    std::string key = Key(downFolder, localName);
    std::lock_guard lock(mutex_);
    auto found = byKey_.find(key);
    if (found != byKey_.end()) {
        NumberingStart& remembered = found->second->second;
        // Another thread may have created a higher number meanwhile; going
        // back would only cost tries on names it has taken.
        if (restarted || next.number > remembered.number) remembered = next;
        recent_.splice(recent_.begin(), recent_, found->second);
        return;
    }
    if (recent_.size() >= capacity_) {
        byKey_.erase(std::string_view(recent_.back().first));
        recent_.pop_back();
    }
    recent_.emplace_front(std::move(key), next);
    byKey_.emplace(recent_.front().first, recent_.begin());
}

size_t NameNumbering::RememberedNames() const {
    std::lock_guard lock(mutex_);
    return recent_.size();
}

CreateResult CreateReceivedFile(const std::string& downFolder, std::string_view ansiReceivedName,
                                NameNumbering& numbering) {
    // The folder and, for an installed program, the download folder above it
    // may not exist yet.
    std::error_code error;
    std::filesystem::create_directories(downFolder, error);
    if (error) return Failure(error.value());

    const std::string localName = LocalFileName(ansiReceivedName);
    const NumberingStart remembered = numbering.Begin(downFolder, localName);
    const int limit = numbering.NumberLimit();
    // When the file created last under this name is gone, DOWN was emptied
    // or made anew: the search starts from the plain name, as before the
    // first file of that name.
    bool restarted =
        remembered != NumberingStart{} && !Exists(downFolder, LastCreated(localName, remembered));
    Search search =
        CreateFirstFree(downFolder, localName, restarted ? NumberingStart{} : remembered, limit);
    if (search.errorNumber == EEXIST && remembered != NumberingStart{} && !restarted) {
        // Every number from the remembered one up is taken: look from the
        // plain name again for one freed meanwhile.
        restarted = true;
        search = CreateFirstFree(downFolder, localName, NumberingStart{}, limit);
    }
    if (search.result.ok()) numbering.Created(downFolder, localName, search.created, restarted);
    return std::move(search.result);
}

CreateResult CreateReceivedFile(const std::string& downFolder, std::string_view ansiReceivedName) {
    // Shared by every connection, whichever thread serves it.
    static NameNumbering shared;
    return CreateReceivedFile(downFolder, ansiReceivedName, shared);
}

}  // namespace tolvane
