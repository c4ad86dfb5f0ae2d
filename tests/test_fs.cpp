// The virtual file system's set-up: what the search path holds after start-up
// with and without PATH arguments, the archive scan, the write directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <vector>

#include <physfs.h>

#include "fs.h"
#include "fs_file.h"
#include "log.h"
#include "temp_dir.h"
#include "zip_writer.h"

namespace {

// PhysicsFS gives the list as a null-terminated array that the caller must release with
// PHYSFS_freeList, so the entries are copied out first. The order is kept, because the tests
// compare it as the lookup order.
std::vector<std::string> search_path()
{
    std::vector<std::string> mounts;
    char **list = PHYSFS_getSearchPath();
    // A failed query gives null. It becomes an empty list, which makes the comparison in the test
    // fail instead of crashing the loop.
    if (!list)
        return mounts;
    for (char **item = list; *item; ++item)
        mounts.emplace_back(*item);
    PHYSFS_freeList(list);
    return mounts;
}

// Counts matches that don't overlap by restarting the search just past each hit. The line must not
// be empty, or the search would stay at the same place forever.
size_t count_of(const std::string &text, const std::string &line)
{
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++count;
    return count;
}

// Reads through the engine's own fs_ functions, so the text comes from whichever mount answers
// first for that path.
std::string read_virtual(const char *path)
{
    PHYSFS_File *f = fs_fopen(path, "r");
    // A marker instead of an empty string, so that a failed comparison tells a file that was not
    // found from one that is empty.
    if (!f)
        return "<missing>";
    std::string text;
    char chunk[256];
    size_t got;
    while ((got = fs_fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, got);
    fs_close(f);
    return text;
}

// The single entry holds the archive's own path as its text, so archives written under different
// names differ in content.
void write_small_zip(const std::string &path)
{
    write_zip_file(path, {{"inside.txt", path}});
}

// A GRP archive ("KenSilverman", entry count, 16-byte entries of a 12-byte
// name and a 4-byte size, then the data), which PhysicsFS would mount if its
// GRP archiver were left registered.
std::string grp_archive(const std::string &name, const std::string &data)
{
    // Writes the four bytes lowest first: 1 becomes 01 00 00 00. Shifting makes the result
    // independent of the host's byte order.
    auto put32 = [](std::string *out, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    std::string out = "KenSilverman";
    put32(&out, 1);
    std::string padded = name;
    // The name field has a fixed width: "INSIDE.TXT" has 10 characters and gets two zero bytes,
    // while a name longer than 12 would be cut.
    padded.resize(12, '\0');
    out += padded;
    put32(&out, static_cast<uint32_t>(data.size()));
    out += data;
    return out;
}

// Passes the paths the way main would pass its arguments. They are taken by value because fs_init
// wants writable char pointers, and the strings and the pointer array live only until this
// function returns.
void init_with(std::vector<std::string> paths)
{
    std::vector<char *> argv;
    for (std::string &path : paths)
        argv.push_back(path.data());
    fs_init("quillamo", static_cast<int32_t>(argv.size()), argv.data());
}

// Kept word for word with its newline, since one test uses it both for counting and for finding
// its exact place in the log.
const char *const TOO_MANY_LINE = "fs_init: More than 255 .QL files found! Please consolidate them\n";

// Gives each test a fresh directory and an open log, but leaves fs_init to the test, because how
// the file system is started is the thing being tested.
class FsSetup : public testing::Test {
protected:
    // Relative names in the tests resolve inside this directory. As a member it exists before
    // SetUp runs and is destroyed after TearDown, so the file system and the log are closed by
    // then.
    temp_dir dir;

    void SetUp() override { log_init(true); }
    void TearDown() override
    {
        // The file system goes down while the log is still open; only then is the log closed and
        // switched off for the next test.
        fs_shutdown();
        log_close();
        log_init(false);
    }
    // Tests read the log while it is still open, so they depend on each line having reached the
    // file by the time the call that logged it returns.
    static std::string log_text() { return read_host_file("quillamo.log"); }
};

// CBF43926 is the published check value of the CRC-32 that ZIP uses, taken over the digits 1 to 9.
// The fixtures' archives depend on this function, so a fault here would show up as puzzling mount
// or read failures elsewhere.
TEST(ZipWriter, Crc32MatchesTheStandardCheckValue)
{
    EXPECT_EQ(zip_crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(zip_crc32("", 0), 0u);
}

// The name same.txt is in all three mounts and must come from the first. The other two names exist
// in one mount each, which shows that a miss in an earlier mount goes on to the next.
TEST_F(FsSetup, EarlierMountHidesTheSameNameInLaterOnes)
{
    std::filesystem::create_directories("one");
    std::filesystem::create_directories("two/sub");
    write_host_file("one/same.txt", "from one");
    write_host_file("two/same.txt", "from two");
    write_host_file("two/sub/only.txt", "only in two");
    write_zip_file("three.zip", {{"same.txt", "from three"}, {"deep/only3.txt", "only in three"}});
    init_with({"one", "two", "three.zip"});

    EXPECT_EQ(search_path(), (std::vector<std::string>{"one", "two", "three.zip"}));
    EXPECT_EQ(read_virtual("same.txt"), "from one");
    EXPECT_EQ(read_virtual("sub/only.txt"), "only in two");
    EXPECT_EQ(read_virtual("deep/only3.txt"), "only in three");
    EXPECT_FALSE(fs_exists("nowhere.txt"));
}

TEST_F(FsSetup, PathArgumentsAreTheWholeSearchPath)
{
    std::filesystem::create_directories("data");
    write_small_zip("game.ql");
    write_small_zip("other.ql");
    write_host_file("main.lua", "-- only in the current directory\n");
    init_with({"data", "game.ql"});

    EXPECT_EQ(search_path(), (std::vector<std::string>{"data", "game.ql"}));
    EXPECT_FALSE(fs_exists("main.lua"));
    EXPECT_EQ(log_text(), "fs_mount: Adding data to search path\n"
                          "fs_mount: Adding game.ql to search path\n");
}

TEST_F(FsSetup, ScanMountsTheCurrentDirectoryThenArchivesInByteOrder)
{
    // Three names qualify. The others fail on their last extension: .bak for c.QL.bak, mixed case
    // for d.Ql, none for noext.
    for (const char *name : {"b.ql", "A.QL", "a.ql", "c.QL.bak", "d.Ql", "noext"})
        write_small_zip(name);
    fs_init("quillamo", 0, nullptr);

    // Byte order puts capitals before small letters, so A.QL comes before a.ql. The current
    // directory stands first, so loose files hide those of the same name in archives.
    EXPECT_EQ(search_path(), (std::vector<std::string>{".", "A.QL", "a.ql", "b.ql"}));
    EXPECT_EQ(log_text(), "fs_mount: Adding . to search path\n"
                          "fs_mount: Adding A.QL to search path\n"
                          "fs_mount: Adding a.ql to search path\n"
                          "fs_mount: Adding b.ql to search path\n");
}

// The scan goes by name alone: a name that is nothing but the extension counts, and so does a
// directory.
TEST_F(FsSetup, BareDotQlAndDirectoriesNamedLikeArchivesAreMounted)
{
    write_zip_file(".ql", {{"hidden.txt", "in the bare archive"}});
    std::filesystem::create_directories("levels.ql");
    write_host_file("levels.ql/level1.txt", "in the directory");
    fs_init("quillamo", 0, nullptr);

    EXPECT_EQ(search_path(), (std::vector<std::string>{".", ".ql", "levels.ql"}));
    EXPECT_EQ(read_virtual("hidden.txt"), "in the bare archive");
    // Through the mount of the current directory this file would be levels.ql/level1.txt. Finding
    // it under its short name proves that the directory was mounted itself.
    EXPECT_EQ(read_virtual("level1.txt"), "in the directory");
}

TEST_F(FsSetup, FilesInsideArchivesAreFoundAndRead)
{
    write_zip_file("GAME.QL", {{"main.lua", "print('hi')\n"}, {"rooms/hall.txt", "the hall"}});
    fs_init("quillamo", 0, nullptr);

    EXPECT_TRUE(fs_exists("main.lua"));
    EXPECT_TRUE(fs_exists("rooms/hall.txt"));
    EXPECT_EQ(read_virtual("main.lua"), "print('hi')\n");
    EXPECT_EQ(read_virtual("rooms/hall.txt"), "the hall");
}

TEST_F(FsSetup, ArchivesOtherThanZipAreRefusedAcrossRestarts)
{
    write_host_file("grp.ql", grp_archive("INSIDE.TXT", "grp data"));
    // The length is given explicitly because the bytes include a zero, where a plain C string
    // would end: 2 + 21 + 3 = 26.
    write_host_file("garbage.ql", std::string("\x13\x37not an archive at all\xff\x00\x01", 26));
    write_small_zip("ok.ql");
    // The GRP fixture is a real GRP archive: PhysicsFS with all its archivers takes it.
    ASSERT_NE(PHYSFS_init("quillamo"), 0);
    EXPECT_NE(PHYSFS_mount("grp.ql", "/", 1), 0);
    // The direct PhysicsFS session must end here, so that fs_init below starts the library itself.
    PHYSFS_deinit();

    // PHYSFS_init registers the library's archivers anew at every start, so the second round shows
    // that refusing them is repeated and not done just once.
    for (int round = 1; round <= 2; ++round) {
        fs_init("quillamo", 0, nullptr);
        EXPECT_EQ(search_path(), (std::vector<std::string>{".", "ok.ql"}))
            << "round " << round;
        EXPECT_FALSE(fs_exists("INSIDE.TXT"));
        fs_shutdown();
        std::string log = log_text();
        // The log stays open over both rounds and keeps growing, so the expected count equals the
        // round number.
        EXPECT_EQ(count_of(log, "fs_mount: Failed to add grp.ql to search path!\n"), static_cast<size_t>(round));
        EXPECT_EQ(count_of(log, "fs_mount: Failed to add garbage.ql to search path!\n"), static_cast<size_t>(round));
        EXPECT_EQ(count_of(log, "fs_mount: Adding ok.ql to search path\n"), static_cast<size_t>(round));
    }
}

TEST_F(FsSetup, ThreeHundredArchivesMountTheFirst256ListedInByteOrder)
{
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Mixes case in both name and extension: 0 gives part000.QL, 1 gives Part001.ql and 3
        // gives Part003.QL. Sorting therefore has to move entries, whatever order the directory
        // lists them in.
        snprintf(name, sizeof name, "%s%03d.%s", i % 2 ? "Part" : "part", i, i % 3 ? "ql" : "QL");
        write_small_zip(name);
    }
    // What the directory lists first, as the engine sees it.
    std::vector<std::string> expected;
    DIR *listing = opendir("./");
    ASSERT_NE(listing, nullptr);
    // Which 256 of the 300 are taken depends on the listing order, which the system doesn't
    // define. The expectation is therefore read from the same directory, after the last archive is
    // written. The limit applies before sorting, so sorting first would pick other files.
    while (const dirent *entry = readdir(listing)) {
        const char *dot = strrchr(entry->d_name, '.');
        if (dot && (strcmp(dot, ".ql") == 0 || strcmp(dot, ".QL") == 0) && expected.size() < 256)
            expected.emplace_back(entry->d_name);
    }
    closedir(listing);
    std::sort(expected.begin(), expected.end());
    // Added after the sort and outside the limit of 256, which covers archives only.
    expected.insert(expected.begin(), ".");

    fs_init("quillamo", 0, nullptr);
    EXPECT_EQ(search_path(), expected);
    std::string log = log_text();
    EXPECT_EQ(count_of(log, TOO_MANY_LINE), 1u);
    // 256 archives plus the current directory.
    EXPECT_EQ(count_of(log, "fs_mount: Adding "), 257u);
    // The message comes after the listing, before the archives are mounted.
    EXPECT_EQ(log.find(TOO_MANY_LINE), std::string("fs_mount: Adding . to search path\n").size());
}

// The bad path stands between two good ones, so the test would notice if a failure ended the loop
// or changed the order.
TEST_F(FsSetup, FailingPathIsLoggedOnceAndTheOthersStillMount)
{
    std::filesystem::create_directories("data");
    write_small_zip("more.ql");
    init_with({"data", "missing", "more.ql"});

    EXPECT_EQ(search_path(), (std::vector<std::string>{"data", "more.ql"}));
    EXPECT_EQ(log_text(), "fs_mount: Adding data to search path\n"
                          "fs_mount: Failed to add missing to search path!\n"
                          "fs_mount: Adding more.ql to search path\n");
}

TEST_F(FsSetup, WriteDirIsMountedOnceAtTheFrontAndReplacesTheOldOne)
{
    std::filesystem::create_directories("data");
    std::filesystem::create_directories("save");
    std::filesystem::create_directories("other");
    const std::string save = dir.path + "/save/";
    const std::string other = dir.path + "/other/";
    init_with({"data"});

    // Setting the same directory twice must leave one entry.
    fs_set_write_dir(save.c_str());
    fs_set_write_dir(save.c_str());
    EXPECT_EQ(search_path(), (std::vector<std::string>{save, "data"}));
    // Must stop the test on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(PHYSFS_getWriteDir(), nullptr);
    EXPECT_EQ(std::string(PHYSFS_getWriteDir()), save);

    fs_set_write_dir(other.c_str());
    // The former write directory leaves the search path too, so files saved there are no longer
    // found.
    EXPECT_EQ(search_path(), (std::vector<std::string>{other, "data"}));
    EXPECT_EQ(std::string(PHYSFS_getWriteDir()), other);
}

// The same name exists in both places. The write directory is mounted in front, so the saved copy
// hides the shipped one, which itself stays unchanged on disk.
TEST_F(FsSetup, FileWrittenToTheWriteDirIsReadBackFirst)
{
    std::filesystem::create_directories("data");
    std::filesystem::create_directories("save");
    write_host_file("data/state.txt", "shipped with the game");
    init_with({"data"});
    fs_set_write_dir((dir.path + "/save/").c_str());

    PHYSFS_File *f = fs_fopen("state.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_fwrite("written by the game", 1, 19, f), 19u);
    EXPECT_EQ(fs_close(f), 0);

    EXPECT_EQ(read_virtual("state.txt"), "written by the game");
    EXPECT_EQ(read_host_file("save/state.txt"), "written by the game");
    EXPECT_EQ(read_host_file("data/state.txt"), "shipped with the game");
}

}  // namespace
