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
#include <latch>
#include <set>
#include <string>
#include <thread>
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

// A folder below `base` whose path is exactly 4000 bytes long whatever the
// length of `base`, leaving room for a name of 94 bytes but not 254 (the
// system takes paths of up to 4095). Empty when it could not be made.
std::string DeepFolder(std::string deep) {
    constexpr size_t kFolderLength = 4000;
    if (deep.size() >= kFolderLength - 2) return {};
    while (deep.size() < kFolderLength) {
        // A step never leaves a room of one byte, which no "/name" fits.
        const size_t room = kFolderLength - deep.size();
        const size_t part = room <= 201 ? room - 1 : std::min<size_t>(200, room - 3);
        deep += "/" + std::string(part, 'd');
        if (mkdir(deep.c_str(), 0755) != 0) {
            ADD_FAILURE() << strerror(errno);
            return {};
        }
    }
    return deep;
}

// Stores an empty file for each received name in turn; the names stored.
std::vector<std::string> Arrive(const std::string& down, const std::vector<std::string>& received,
                                NameNumbering& numbering) {
    std::vector<std::string> names;
    for (const std::string& name : received) {
        CreateResult r = CreateReceivedFile(down, name, numbering);
        EXPECT_TRUE(r.ok()) << name << ": " << r.error;
        if (!r.ok()) return names;
        close(r.file.fd);
        names.push_back(r.file.fileName);
    }
    return names;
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
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A DOWN of its own: in the same folder, numbering would go on where
        // the row before stopped.
        down_ = temp_.File("DOWN" + std::to_string(++rowNumber));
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
    const std::string deep = DeepFolder(temp_.Path().string());
    ASSERT_FALSE(deep.empty());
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

// In a folder nobody else touches, going on where numbering stopped gives
// every file the name a search from the plain name gives it (a numbering
// that remembers nothing), also where names are shortened.
TEST_F(DownFolderTest, RememberedNumberingGivesTheNamesOfAFullSearch) {
    std::string hangul;
    for (int i = 0; i < 150; ++i) hangul += "한";
    const std::string longName = ToAnsi(hangul + ".txt");  // 450 bytes in UTF-8
    const std::string tooLongHere = std::string(250, 'n') + ".txt";
    const struct {
        const char* label;
        bool deep;  // in a folder whose path leaves room for 94 bytes
        std::vector<std::string> received;
        std::vector<std::string> expected;  // empty: a name, then numbered from 0
    } rows[] = {
        {"one name", false, {"a", "a", "a", "a"}, {"a", "a (0)", "a (1)", "a (2)"}},
        {"two names in turn",
         false,
         {"a.txt", "b.txt", "a.txt", "b.txt", "a.txt"},
         {"a.txt", "b.txt", "a (0).txt", "b (0).txt", "a (1).txt"}},
        {"folder parts dropped",
         false,
         {"x/a.txt", "y\\a.txt", "C:a.txt"},
         {"a.txt", "a (0).txt", "a (1).txt"}},
        {"a received name that looks numbered",
         false,
         {"a (0).txt", "a.txt", "a.txt", "a (0).txt"},
         {"a (0).txt", "a.txt", "a (1).txt", "a (0) (0).txt"}},
        {"fallback name", false, {"", "dir/", ".."}, {"received", "received (0)", "received (1)"}},
        {"shortened to NAME_MAX", false, {longName, longName, longName}, {}},
        {"shortened further for the path", true, {tooLongHere, tooLongHere, tooLongHere}, {}},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string base = temp_.File("row" + std::to_string(++rowNumber));
        std::string remembering = base + "/remembering", searching = base + "/searching";
        fs::create_directories(remembering);
        fs::create_directories(searching);
        if (row.deep) {
            remembering = DeepFolder(remembering);
            searching = DeepFolder(searching);
            ASSERT_FALSE(remembering.empty() || searching.empty());
        }
        NameNumbering numbering, searchEveryTime(0);
        const std::vector<std::string> names = Arrive(remembering, row.received, numbering);
        EXPECT_EQ(names, Arrive(searching, row.received, searchEveryTime));
        if (!row.expected.empty()) {
            EXPECT_EQ(names, row.expected);
            continue;
        }
        ASSERT_EQ(names.size(), row.received.size());
        for (size_t i = 0; i < names.size(); ++i) {
            const std::string suffix = i == 0 ? ".txt" : " (" + std::to_string(i - 1) + ").txt";
            EXPECT_TRUE(names[i].ends_with(suffix)) << names[i];
            EXPECT_LE(names[i].size(), row.deep ? 94u : 255u) << names[i];
        }
        // The last name is found again under its shortened form, so
        // numbering goes on after it rather than taking the freed first one.
        fs::remove(remembering + "/" + names[0]);
        const std::vector<std::string> next = Arrive(remembering, {row.received[0]}, numbering);
        ASSERT_EQ(next.size(), 1u);
        EXPECT_TRUE(next[0].ends_with(" (" + std::to_string(names.size() - 1) + ").txt"))
            << next[0];
    }
}

// Numbering goes on where it stopped: a name taken meanwhile by the user or
// a planted link is passed over and left as it is, and numbers freed below
// the last one are not gone back to. An emptied DOWN starts from the plain
// name again; another folder is numbered on its own.
TEST_F(DownFolderTest, NumberingGoesOnPastNamesTakenMeanwhile) {
    for (const char* expected : {"a.txt", "a (0).txt", "a (1).txt"})
        EXPECT_EQ(CreateName("a.txt"), expected);
    WriteFileBytes(Down("a (2).txt"), "the user's");
    const std::string target = temp_.File("target.txt");
    WriteFileBytes(target, "keep me");
    fs::create_symlink(target, Down("a (3).txt"));
    fs::remove(Down("a.txt"));
    fs::remove(Down("a (0).txt"));

    EXPECT_EQ(CreateName("a.txt"), "a (4).txt");
    EXPECT_EQ(CreateName("a.txt"), "a (5).txt");
    EXPECT_EQ(ReadFileBytes(Down("a (2).txt")), "the user's");
    EXPECT_EQ(ReadFileBytes(target), "keep me");

    fs::remove_all(down_);
    EXPECT_EQ(CreateName("a.txt"), "a.txt");
    EXPECT_EQ(CreateName("a.txt"), "a (0).txt");
    fs::remove(Down("a.txt"));
    EXPECT_EQ(CreateName("a.txt"), "a (1).txt");

    down_ = temp_.File("other DOWN");
    EXPECT_EQ(CreateName("a.txt"), "a.txt");
}

// Once every number from the remembered one up is taken, a number freed
// meanwhile further down is found, then the one after it; with nothing
// free the system's reason comes back.
TEST_F(DownFolderTest, WhenEveryLaterNumberIsTakenAFreedOneIsFound) {
    NameNumbering numbering(kRememberedNames, 5);  // the plain name and 0..4
    const auto arrive = [&] {
        CreateResult r = CreateReceivedFile(down_, "a", numbering);
        if (!r.ok()) return "failed: " + r.error;
        close(r.file.fd);
        return r.file.fileName;
    };
    for (const char* expected : {"a", "a (0)", "a (1)", "a (2)", "a (3)", "a (4)"})
        EXPECT_EQ(arrive(), expected);
    const std::string full = "failed: " + SystemErrorText(EEXIST);
    EXPECT_EQ(arrive(), full);

    fs::remove(Down("a (1)"));
    fs::remove(Down("a (3)"));
    EXPECT_EQ(arrive(), "a (1)");
    EXPECT_EQ(arrive(), "a (3)");
    EXPECT_EQ(arrive(), full);
    fs::remove(Down("a"));
    EXPECT_EQ(arrive(), "a");
}

// Connections served on several threads store the same name at once: each
// file gets a name of its own, none is opened twice.
TEST_F(DownFolderTest, ThreadsStoringOneNameAtOnceGetNamesOfTheirOwn) {
    constexpr int kThreads = 4;
    constexpr int kFilesEach = 150;
    std::vector<std::vector<std::pair<std::string, std::string>>> stored(kThreads);
    std::latch ready(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.arrive_and_wait();
            for (int i = 0; i < kFilesEach; ++i) {
                CreateResult r = CreateReceivedFile(down_, "same.bin");
                EXPECT_TRUE(r.ok()) << r.error;
                if (!r.ok()) return;
                const std::string content =
                    "thread " + std::to_string(t) + " file " + std::to_string(i);
                EXPECT_EQ(write(r.file.fd, content.data(), content.size()),
                          static_cast<ssize_t>(content.size()));
                close(r.file.fd);
                stored[t].emplace_back(r.file.fileName, content);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::set<std::string> names, expected{"same.bin"};
    for (int n = 0; n < kThreads * kFilesEach - 1; ++n)
        expected.insert("same (" + std::to_string(n) + ").bin");
    for (const auto& files : stored) {
        for (const auto& [name, content] : files) {
            EXPECT_TRUE(names.insert(name).second) << name << " given out twice";
            EXPECT_EQ(ReadFileBytes(Down(name)), content) << name;
        }
    }
    EXPECT_EQ(names, expected);
}

// The least recently used names are forgotten beyond the capacity: the
// search for a forgotten one starts from the plain name again.
TEST(NameNumberingTest, TheLeastRecentlyUsedNamesAreForgotten) {
    TempFolder temp;
    const std::string down = temp.File("DOWN");
    NameNumbering numbering(2);
    EXPECT_EQ(Arrive(down, {"a", "a", "b", "b", "a", "c"}, numbering),
              (std::vector<std::string>{"a", "a (0)", "b", "b (0)", "a (1)", "c"}));
    EXPECT_EQ(numbering.RememberedNames(), 2u);
    // The plain names freed: only a search from the plain name finds them.
    fs::remove(down + "/a");
    fs::remove(down + "/b");
    EXPECT_EQ(Arrive(down, {"a", "b"}, numbering), (std::vector<std::string>{"a (2)", "b"}));

    NameNumbering shared;
    std::vector<std::string> many;
    for (size_t i = 0; i < kRememberedNames + 50; ++i) many.push_back("n" + std::to_string(i));
    EXPECT_EQ(Arrive(down, many, shared).size(), many.size());
    EXPECT_EQ(shared.RememberedNames(), kRememberedNames);
}

}  // namespace
}  // namespace tolvane
