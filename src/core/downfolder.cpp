#include "core/downfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <climits>
#include <cstring>

#include "core/codepage.h"

namespace tolvane {
namespace {

// The longest file name (in bytes) most file systems take; a shorter limit
// shows up as ENAMETOOLONG and is met by shortening further.
constexpr size_t kLongestName = NAME_MAX;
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

CreateResult CreateReceivedFile(const std::string& downFolder, std::string_view ansiReceivedName) {
    // The folder and, for an installed program, the download folder above it
    // may not exist yet.
    std::error_code error;
    std::filesystem::create_directories(downFolder, error);
    if (error) return Failure(error.value());

    const std::string localName = LocalFileName(ansiReceivedName);
    size_t maxBytes = kLongestName;
    int number = -1;  // the plain name first
    int lastError = EEXIST;
    while (number < kMaxNumberedNames) {
        std::string fileName = NumberedFileName(localName, number, maxBytes);
        std::string path = downFolder + "/" + fileName;
        // O_EXCL makes "is it free" and "take it" one step, so a name taken a
        // moment ago by another transfer is never truncated; with O_EXCL a
        // symlink counts as taken and is not followed.
        int fd = open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_WRONLY, 0644);
        if (fd >= 0) {
            CreateResult result;
            result.file = CreatedFile{fd, std::move(path), std::move(fileName)};
            return result;
        }
        lastError = errno;
        if (lastError == EINTR) continue;
        if (lastError == EEXIST) {
            ++number;
            continue;
        }
        if (lastError == ENAMETOOLONG && fileName.size() > kShortestName) {
            // This file system takes less than NAME_MAX: try a shorter name
            // with the same number rather than dropping the content.
            maxBytes = std::max(kShortestName, fileName.size() * 3 / 4);
            continue;
        }
        break;
    }
    return Failure(lastError);
}

}  // namespace tolvane
