// Naming and creating received files in DOWN: the name from the network is
// untrusted, nothing in DOWN is overwritten, nothing lands outside it.

#include "core/downfolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core_test_support.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

bool IsValidUtf8Prefix(const std::string& prefix, const std::string& whole) {
    return whole.starts_with(prefix) &&
           (prefix.size() == whole.size() ||
            (static_cast<unsigned char>(whole[prefix.size()]) & 0xC0) != 0x80);
}

TEST(LocalFileNameTest, LastComponentOrFallback) {
    const struct {
        std::string received;  // CP949 as it comes off the wire
        std::string stored;    // UTF-8
    } rows[] = {
        {"report.txt", "report.txt"},
        {ToAnsi("보고서 최종.hwp"), "보고서 최종.hwp"},
        {"..\\..\\x", "x"},
        {"../../x", "x"},
        {"C:x", "x"},
        {"C:\\Users\\kim\\a.txt", "a.txt"},
        {"/etc/passwd", "passwd"},
        {"a\\b/c:x", "x"},
        {"..\\.bashrc", ".bashrc"},
        {"...", "..."},
        {"", "received"},
        {".", "received"},
        {"..", "received"},
        {"dir/", "received"},
        {"dir\\..", "received"},
        {"C:", "received"},
        {std::string("a.txt\0../../b", 13), "a.txt"},
        {std::string("\0x", 2), "received"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(LocalFileName(row.received), row.stored) << testing::Hex(row.received);
    }
}

TEST(NumberedFileNameTest, NumbersGoBeforeTheExtension) {
    const struct {
        const char* name;
        int number;
        const char* expected;
    } rows[] = {
        {"a.txt", -1, "a.txt"}, {"a.txt", 0, "a (0).txt"},       {"a.txt", 1, "a (1).txt"},
        {"a", 0, "a (0)"},      {"a.b.txt", 12, "a.b (12).txt"}, {".bashrc", 0, " (0).bashrc"},
        {"a.", 3, "a (3)."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(NumberedFileName(row.name, row.number, 255), row.expected)
            << row.name << " #" << row.number;
    }
}

TEST(NumberedFileNameTest, LongNamesAreShortenedAtCharacterBoundaries) {
    std::string hangul;
    for (int i = 0; i < 100; ++i) hangul += "가";  // 3 bytes each in UTF-8
    const std::string name = hangul + ".txt";
    for (int number : {-1, 0, 99999}) {
        for (size_t limit : {size_t{255}, size_t{143}, size_t{100}}) {
            std::string shortened = NumberedFileName(name, number, limit);
            std::string suffix = number < 0 ? ".txt" : " (" + std::to_string(number) + ").txt";
            EXPECT_LE(shortened.size(), limit);
            EXPECT_GT(shortened.size(), limit - 3) << "cut more than one character";
            ASSERT_TRUE(shortened.ends_with(suffix)) << shortened;
            std::string base = shortened.substr(0, shortened.size() - suffix.size());
            EXPECT_TRUE(IsValidUtf8Prefix(base, hangul)) << shortened;
        }
    }
    // An "extension" longer than any real one is cut with the rest.
    std::string silly = "a." + std::string(300, 'x');
    EXPECT_EQ(NumberedFileName(silly, 0, 255), silly.substr(0, 255 - 4) + " (0)");
}

class DownFolderTest : public ::testing::Test {
protected:
    std::string Down(std::string_view name = {}) const {
        return name.empty() ? down_ : down_ + "/" + std::string(name);
    }
    // Creates the file, checks what every created file must be, closes it.
    std::string CreateName(std::string_view ansiName) {
        CreateResult r = CreateReceivedFile(down_, ansiName);
        EXPECT_TRUE(r.ok()) << r.error;
        if (!r.ok()) return {};
        EXPECT_EQ(r.file.path, Down(r.file.fileName));
        struct stat st {};
        EXPECT_EQ(fstat(r.file.fd, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u & ~CurrentUmask());
        close(r.file.fd);
        return r.file.fileName;
    }
    static mode_t CurrentUmask() {
        mode_t mask = umask(0);
        umask(mask);
        return mask;
    }

    TempFolder temp_;
    std::string down_ = temp_.File("DOWN");
};

TEST_F(DownFolderTest, FirstFreeNumberedNameIsCreated) {
    const struct {
        const char* label;
        std::vector<std::string> present;  // files already in DOWN
        std::string received;
        std::string expected;
    } rows[] = {
        {"free", {}, "report.txt", "report.txt"},
        {"two taken", {"report.txt", "report (0).txt"}, "report.txt", "report (1).txt"},
        {"gap is used", {"report.txt", "report (1).txt"}, "report.txt", "report (0).txt"},
        {"no extension", {"readme"}, "readme", "readme (0)"},
        {"numbers do not pile up", {"a.txt", "a (0).txt", "a (0) (0).txt"}, "a.txt", "a (1).txt"},
        {"folder parts dropped", {}, "..\\..\\x", "x"},
        {"fallback name numbered", {"received"}, "dir/", "received (0)"},
        {"hangul", {"자료.zip"}, ToAnsi("자료.zip"), "자료 (0).zip"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        fs::remove_all(down_);
        fs::create_directory(down_);
        for (const auto& name : row.present) WriteFileBytes(Down(name), "old " + name);
        EXPECT_EQ(CreateName(row.received), row.expected);
        // Nothing present was touched, and only the new file was added.
        for (const auto& name : row.present) EXPECT_EQ(ReadFileBytes(Down(name)), "old " + name);
        EXPECT_EQ(std::distance(fs::directory_iterator(down_), fs::directory_iterator()),
                  static_cast<long>(row.present.size() + 1));
    }
}

TEST_F(DownFolderTest, MissingDownIsCreatedAndNamesStayInside) {
    for (const char* received : {"../../escape.txt", "/etc/passwd", "C:..\\escape.txt"}) {
        CreateName(received);
    }
    EXPECT_TRUE(fs::is_directory(down_));
    EXPECT_TRUE(fs::exists(Down("escape.txt")));
    EXPECT_TRUE(fs::exists(Down("passwd")));
    EXPECT_TRUE(fs::exists(Down("escape (0).txt")));
    // Nothing beside DOWN.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp_.Path()), fs::directory_iterator()), 1);
}

TEST_F(DownFolderTest, SameNameTwiceWhileTheFirstIsOpen) {
    CreateResult first = CreateReceivedFile(down_, "same.bin");
    CreateResult second = CreateReceivedFile(down_, "same.bin");
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.file.fileName, "same.bin");
    EXPECT_EQ(second.file.fileName, "same (0).bin");
    ASSERT_EQ(write(first.file.fd, "one", 3), 3);
    ASSERT_EQ(write(second.file.fd, "two", 3), 3);
    close(first.file.fd);
    close(second.file.fd);
    EXPECT_EQ(ReadFileBytes(Down("same.bin")), "one");
    EXPECT_EQ(ReadFileBytes(Down("same (0).bin")), "two");
}

TEST_F(DownFolderTest, PlantedSymlinksAndFoldersAreNotFollowed) {
    fs::create_directory(down_);
    const std::string target = temp_.File("target.txt");
    WriteFileBytes(target, "keep me");
    fs::create_symlink(target, Down("secret.txt"));
    fs::create_symlink(temp_.File("nowhere.txt"), Down("secret (0).txt"));  // dangling
    fs::create_directory(Down("secret (1).txt"));

    CreateResult r = CreateReceivedFile(down_, "secret.txt");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.file.fileName, "secret (2).txt");
    ASSERT_EQ(write(r.file.fd, "payload", 7), 7);
    close(r.file.fd);

    EXPECT_EQ(ReadFileBytes(target), "keep me");
    EXPECT_FALSE(fs::exists(temp_.File("nowhere.txt")));
    EXPECT_TRUE(fs::is_symlink(Down("secret.txt")));
    EXPECT_EQ(ReadFileBytes(Down("secret (2).txt")), "payload");
}

TEST_F(DownFolderTest, TooLongNameIsShortenedKeepingItsExtension) {
    // 150 syllables: 300 bytes on the wire, 450 bytes of UTF-8 on disk.
    std::string hangul;
    for (int i = 0; i < 150; ++i) hangul += "한";
    const std::string received = ToAnsi(hangul + ".txt");
    ASSERT_EQ(received.size(), 304u);

    std::string first = CreateName(received);
    std::string second = CreateName(received);
    for (const std::string& name : {first, second}) {
        EXPECT_LE(name.size(), 255u) << name;
        EXPECT_TRUE(name.ends_with(".txt")) << name;
        EXPECT_TRUE(fs::exists(Down(name))) << name;
    }
    EXPECT_TRUE(IsValidUtf8Prefix(first.substr(0, first.size() - 4), hangul));
    EXPECT_TRUE(second.ends_with(" (0).txt")) << second;
    EXPECT_TRUE(IsValidUtf8Prefix(second.substr(0, second.size() - 8), hangul));
}

// When the system refuses a name that fits NAME_MAX (here because the whole
// path would pass PATH_MAX), the name is shortened further, not dropped.
TEST_F(DownFolderTest, NameRefusedAsTooLongIsShortenedFurther) {
    // The folder path ends at exactly 4000 bytes whatever the temporary
    // folder's own length, leaving room for a name of 95 bytes but not 254.
    constexpr size_t kFolderLength = 4000;
    std::string deep = temp_.Path().string();
    ASSERT_LT(deep.size(), kFolderLength - 2);
    while (deep.size() < kFolderLength) {
        // A step never leaves a room of one byte, which no "/name" fits.
        const size_t room = kFolderLength - deep.size();
        const size_t part = room <= 201 ? room - 1 : std::min<size_t>(200, room - 3);
        deep += "/" + std::string(part, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << strerror(errno);
    }
    const std::string received = std::string(250, 'n') + ".txt";
    CreateResult r = CreateReceivedFile(deep, received);
    ASSERT_TRUE(r.ok()) << r.error;
    close(r.file.fd);
    EXPECT_LT(r.file.fileName.size(), received.size());
    EXPECT_TRUE(r.file.fileName.ends_with(".txt")) << r.file.fileName;
    EXPECT_TRUE(fs::exists(r.file.path));
}

TEST_F(DownFolderTest, UnusableDownGivesTheSystemsReason) {
    const std::string plainFile = temp_.File("plain");
    WriteFileBytes(plainFile, "x");
    const struct {
        const char* label;
        std::string down;
        int errorNumber;
    } rows[] = {
        {"DOWN is a regular file", plainFile, ENOTDIR},
        {"DOWN below a regular file", plainFile + "/DOWN", ENOTDIR},
    };
    for (const auto& row : rows) {
        CreateResult r = CreateReceivedFile(row.down, "a.txt");
        EXPECT_FALSE(r.ok()) << row.label;
        EXPECT_EQ(r.file.fd, -1) << row.label;
        EXPECT_EQ(r.error, SystemErrorText(row.errorNumber)) << row.label;
        EXPECT_EQ(r.error, strerror(row.errorNumber)) << row.label;
    }
    EXPECT_EQ(ReadFileBytes(plainFile), "x");
}

TEST_F(DownFolderTest, MissingFoldersAboveDownAreMade) {
    // An installed program receives into ~/Downloads/Tolvane, and a fresh
    // account may have no download folder yet.
    const std::string down = temp_.File("Downloads/Tolvane");
    CreateResult r = CreateReceivedFile(down, "a.txt");
    ASSERT_TRUE(r.ok()) << r.error;
    close(r.file.fd);
    EXPECT_EQ(r.file.path, down + "/a.txt");
}

}  // namespace
}  // namespace tolvane
