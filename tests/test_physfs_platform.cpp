// The DOS platform layer of PhysicsFS, through its own functions. PhysicsFS
// itself (Debian's) runs on its own layer; it is initialised here only for
// its allocator and error codes, with a counting allocator that can be told
// to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "physfs/physfs_platform_djgpp.h"
#include "temp_dir.h"

namespace {

// Blocks handed out by the counting allocator and not yet given back. PhysicsFS holds blocks of
// its own while it is initialised, so tests compare the count before and after a step and never
// expect zero.
int64_t live_cells = 0;
// While true, counting_malloc returns null. counting_realloc does not look at it. The flag is
// shared by the whole program, so a test that sets it must clear it again.
bool fail_allocations = false;

void *counting_malloc(PHYSFS_uint64 size)
{
    if (fail_allocations)
        return nullptr;
    live_cells++;
    return malloc(static_cast<size_t>(size));
}

// Only a null pointer makes a new block and raises the count; resizing an existing block leaves it
// as it was.
void *counting_realloc(void *p, PHYSFS_uint64 size)
{
    if (!p)
        live_cells++;
    return realloc(p, static_cast<size_t>(size));
}

// Freeing null is allowed and must not lower the count: take_dir passes on whatever the layer
// returned, null included.
void counting_free(void *p)
{
    if (p)
        live_cells--;
    free(p);
}

// googletest calls SetUp once before the first test and TearDown once after the last, so all tests
// share one initialised PhysicsFS and one error state.
class PhysfsEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The two null entries are the allocator's optional init and deinit hooks, which plain
        // malloc and free do not need.
        PHYSFS_Allocator a{nullptr, nullptr, counting_malloc, counting_realloc, counting_free};
        // Must come before PHYSFS_init, because PhysicsFS refuses to change its allocator once it
        // is initialised.
        ASSERT_NE(PHYSFS_setAllocator(&a), 0);
        ASSERT_NE(PHYSFS_init(nullptr), 0) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
        // PhysicsFS keeps a thread's error state from its first error on;
        // made now, it does not show in the counts of the tests.
        PHYSFS_setErrorCode(PHYSFS_ERR_OTHER_ERROR);
        // Reading the code also resets it, so the first test does not find the error made here.
        PHYSFS_getLastErrorCode();
    }
    void TearDown() override { PHYSFS_deinit(); }
};

// Registers the environment during static initialisation, before the tests run. googletest owns
// the object and deletes it. The variable exists only so that the call can stand at namespace
// scope.
const auto *environment = testing::AddGlobalTestEnvironment(new PhysfsEnvironment);

// Forgets any error recorded before.
void clear_error()
{
    // PhysicsFS hands out the last code and resets it to PHYSFS_ERR_OK in the same call. The tests
    // rely on this: each check of the code sees only what was recorded since the check before.
    PHYSFS_getLastErrorCode();
}

// Collects a file through repeated reads until one returns 0 or less. An error ends the loop like
// the end of the file does, so it shows up as a string that is too short. A 26-byte file takes
// reads of 7, 7, 7 and 5 bytes and a last one of 0.
std::string read_all(void *handle)
{
    std::string bytes;
    char buffer[7];  // small, so that a file takes several reads
    for (;;) {
        PHYSFS_sint64 n = __PHYSFS_platformRead(handle, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // Appending by count keeps zero bytes, which a plain C string append would stop at.
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Opens, writes in one call and closes. A failed ASSERT leaves only this helper, not the test that
// called it; the test goes on and then fails on the file's contents.
void write_through_layer(const char *path, const std::string &bytes)
{
    void *h = __PHYSFS_platformOpenWrite(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(__PHYSFS_platformWrite(h, bytes.data(), bytes.size()),
              static_cast<PHYSFS_sint64>(bytes.size()));
    __PHYSFS_platformClose(h);
}

// Root passes the permission checks of the file system, so tests that take access away with chmod
// prove nothing for it and skip themselves.
bool running_as_root()
{
    return geteuid() == 0;
}

// In DOS text mode, byte 0x1A ends a file and "\r\n" is translated; the layer must do neither, in
// either direction.
TEST(PhysfsPlatform, EndOfFileAndLineEndBytesComeBackUnchanged)
{
    temp_dir dir;
    // The length is given because the text holds a zero byte. The literal is split after the first
    // \x1a because the "a" of "after" would otherwise be read as another hex digit of the escape.
    const std::string bytes("line\r\nnext\r\n\x1a" "after\x1a\r\n\0tail", 26);
    write_through_layer("data.bin", bytes);
    // Read back without the layer, so that a fault in writing cannot be hidden by the same fault
    // in reading.
    EXPECT_EQ(read_host_file("data.bin"), bytes);
    void *h = __PHYSFS_platformOpenRead("data.bin");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(__PHYSFS_platformFileLength(h), 26);
    EXPECT_EQ(read_all(h), bytes);
    char c;
    EXPECT_EQ(__PHYSFS_platformRead(h, &c, 1), 0);  // at the end
    EXPECT_EQ(__PHYSFS_platformTell(h), 26);
    // Offset 12 is the first 0x1A: "line\r\n" and "next\r\n" take 6 bytes each.
    EXPECT_EQ(__PHYSFS_platformSeek(h, 12), 1);
    EXPECT_EQ(__PHYSFS_platformTell(h), 12);
    EXPECT_EQ(__PHYSFS_platformRead(h, &c, 1), 1);
    EXPECT_EQ(c, '\x1a');
    __PHYSFS_platformClose(h);
}

TEST(PhysfsPlatform, WriteTruncatesAndAppendStartsAtTheEnd)
{
    temp_dir dir;
    // Longer than the "abc" written next, so any part that was not truncated would remain visible.
    write_host_file("f", "old contents");
    write_through_layer("f", "abc");
    EXPECT_EQ(read_host_file("f"), "abc");
    void *h = __PHYSFS_platformOpenAppend("f");
    ASSERT_NE(h, nullptr);
    // The position must be 3 before anything is written. O_APPEND alone would leave it at 0 until
    // the first write.
    EXPECT_EQ(__PHYSFS_platformTell(h), 3);
    EXPECT_EQ(__PHYSFS_platformWrite(h, "de", 2), 2);
    __PHYSFS_platformClose(h);
    EXPECT_EQ(read_host_file("f"), "abcde");
    // Appending to a file that does not exist creates it empty.
    h = __PHYSFS_platformOpenAppend("new");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(__PHYSFS_platformTell(h), 0);
    __PHYSFS_platformClose(h);
    EXPECT_TRUE(host_file_exists("new"));
}

TEST(PhysfsPlatform, DescriptorsAreClosedOnExec)
{
    temp_dir dir;
    write_host_file("f", "x");
    void *h = __PHYSFS_platformOpenRead("f");
    ASSERT_NE(h, nullptr);
    // The handle points to a cell that begins with the int descriptor; this test and the next one
    // depend on that layout.
    EXPECT_EQ(fcntl(*static_cast<int *>(h), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    __PHYSFS_platformClose(h);
}

TEST(PhysfsPlatform, ClosingFreesTheHandleCell)
{
    temp_dir dir;
    write_host_file("f", "x");
    int64_t before = live_cells;
    void *h = __PHYSFS_platformOpenRead("f");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(live_cells, before + 1);
    // Must be read before the close, which frees the cell that holds it.
    int fd = *static_cast<int *>(h);
    __PHYSFS_platformClose(h);
    EXPECT_EQ(live_cells, before);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the descriptor is gone too
}

// One failing call after another, each followed by a look at the code. As that look resets the
// code, a call that recorded nothing would show PHYSFS_ERR_OK and not the error before it.
TEST(PhysfsPlatform, FailuresRecordTheTranslatedError)
{
    temp_dir dir;
    write_host_file("file", "x");
    ASSERT_EQ(mkdir("full", 0700), 0);
    write_host_file("full/inside", "x");
    // A link to itself, so that resolving it can never end.
    ASSERT_EQ(symlink("loop", "loop"), 0);
    clear_error();

    EXPECT_EQ(__PHYSFS_platformOpenRead("missing"), nullptr);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);
    EXPECT_EQ(__PHYSFS_platformOpenRead("file/below"), nullptr);  // ENOTDIR
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);
    EXPECT_EQ(__PHYSFS_platformOpenWrite("full"), nullptr);  // EISDIR
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_A_FILE);
    EXPECT_EQ(__PHYSFS_platformOpenRead("loop"), nullptr);  // ELOOP
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_SYMLINK_LOOP);
    // 5000 characters are more than the host accepts in a file name, which gives ENAMETOOLONG.
    EXPECT_EQ(__PHYSFS_platformOpenRead(std::string(5000, 'n').c_str()), nullptr);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_BAD_FILENAME);
    EXPECT_EQ(__PHYSFS_platformDelete("full"), 0);  // ENOTEMPTY
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_DIR_NOT_EMPTY);
    EXPECT_EQ(__PHYSFS_platformDelete("missing"), 0);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);
    EXPECT_EQ(__PHYSFS_platformMkDir("full"), 0);  // EEXIST has no code of its own
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_OS_ERROR);
    PHYSFS_Stat st{};
    EXPECT_EQ(__PHYSFS_platformStat("missing", &st, 1), 0);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);

    EXPECT_EQ(__PHYSFS_platformMkDir("made"), 1);
    struct stat made {};
    ASSERT_EQ(stat("made", &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    // Delete takes an empty directory as well as a file; only "full" above was refused, because of
    // its content.
    EXPECT_EQ(__PHYSFS_platformDelete("made"), 1);
    EXPECT_EQ(__PHYSFS_platformDelete("file"), 1);
    EXPECT_FALSE(host_file_exists("file"));
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_OK);  // successes record nothing
}

TEST(PhysfsPlatform, PermissionRefusedIsAPermissionError)
{
    if (running_as_root())
        GTEST_SKIP() << "root is never refused";
    temp_dir dir;
    write_host_file("secret", "x");
    // Mode 0 takes read access away from the owner too.
    ASSERT_EQ(chmod("secret", 0), 0);
    clear_error();
    EXPECT_EQ(__PHYSFS_platformOpenRead("secret"), nullptr);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_PERMISSION);
}

// Calls the translation directly, so it also covers values that are hard to provoke with real
// files. Whatever has no code of its own, including the impossible -1 and 100000, becomes
// PHYSFS_ERR_OS_ERROR; only 0 means no error.
TEST(PhysfsPlatform, ErrnoTable)
{
    struct {
        int errno_value;
        PHYSFS_ErrorCode code;
    } cases[] = {
        {0, PHYSFS_ERR_OK},
        {EACCES, PHYSFS_ERR_PERMISSION},
        {EPERM, PHYSFS_ERR_PERMISSION},
        {EBUSY, PHYSFS_ERR_BUSY},
        {EIO, PHYSFS_ERR_IO},
        {EISDIR, PHYSFS_ERR_NOT_A_FILE},
        {EMLINK, PHYSFS_ERR_NO_SPACE},
        {ENOSPC, PHYSFS_ERR_NO_SPACE},
        {ENAMETOOLONG, PHYSFS_ERR_BAD_FILENAME},
        {ENOENT, PHYSFS_ERR_NOT_FOUND},
        {ENOTDIR, PHYSFS_ERR_NOT_FOUND},
        {ENOMEM, PHYSFS_ERR_OUT_OF_MEMORY},
        {ENOTEMPTY, PHYSFS_ERR_DIR_NOT_EMPTY},
        {EROFS, PHYSFS_ERR_READ_ONLY},
        {ELOOP, PHYSFS_ERR_SYMLINK_LOOP},
        {EEXIST, PHYSFS_ERR_OS_ERROR},
        {EINVAL, PHYSFS_ERR_OS_ERROR},
        {EBADF, PHYSFS_ERR_OS_ERROR},
        {-1, PHYSFS_ERR_OS_ERROR},
        {100000, PHYSFS_ERR_OS_ERROR},
    };
    for (const auto &c : cases)
        EXPECT_EQ(physfs_djgpp_error_code(c.errno_value), c.code) << c.errno_value;
}

// What one enumeration delivered, and the answer that collect gives to each entry. A test sets the
// answer before it starts the enumeration.
struct listing {
    std::vector<std::string> names;
    std::vector<std::string> origdirs;
    PHYSFS_EnumerateCallbackResult answer = PHYSFS_ENUM_OK;
};

// The data pointer must be a listing. The strings are copied, so the checks do not depend on how
// long the layer's own pointers stay valid.
PHYSFS_EnumerateCallbackResult collect(void *data, const char *origdir, const char *name)
{
    auto *l = static_cast<listing *>(data);
    l->names.push_back(name);
    l->origdirs.push_back(origdir);
    return l->answer;
}

TEST(PhysfsPlatform, EnumerationHasNoDotEntries)
{
    temp_dir dir;
    ASSERT_EQ(mkdir("d", 0700), 0);
    write_host_file("d/a", "");
    // Starts with a dot but is a real entry: only "." and ".." may be left out, not every name
    // with a leading dot.
    write_host_file("d/.hidden", "");
    ASSERT_EQ(mkdir("d/sub", 0700), 0);
    listing l;
    // The third argument differs from the directory really read, which shows that it reaches the
    // callback untouched.
    EXPECT_EQ(__PHYSFS_platformEnumerate("d", collect, "as/given", &l), PHYSFS_ENUM_OK);
    // The host gives directory entries in no fixed order.
    std::sort(l.names.begin(), l.names.end());
    EXPECT_EQ(l.names, (std::vector<std::string>{".hidden", "a", "sub"}));
    EXPECT_EQ(l.origdirs, std::vector<std::string>(3, "as/given"));

    ASSERT_EQ(mkdir("empty", 0700), 0);
    listing none;
    EXPECT_EQ(__PHYSFS_platformEnumerate("empty", collect, "", &none), PHYSFS_ENUM_OK);
    EXPECT_TRUE(none.names.empty());
}

// Two files are present, so exactly one collected name proves that the first answer ended the
// enumeration.
TEST(PhysfsPlatform, EnumerationStopsWhenTheCallbackSays)
{
    temp_dir dir;
    ASSERT_EQ(mkdir("d", 0700), 0);
    write_host_file("d/a", "");
    write_host_file("d/b", "");
    clear_error();
    listing stop;
    // Stopping is a normal result and records no error, unlike the PHYSFS_ENUM_ERROR answer below,
    // which is recorded as PHYSFS_ERR_APP_CALLBACK.
    stop.answer = PHYSFS_ENUM_STOP;
    EXPECT_EQ(__PHYSFS_platformEnumerate("d", collect, "d", &stop), PHYSFS_ENUM_STOP);
    EXPECT_EQ(stop.names.size(), 1u);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_OK);

    listing fail;
    fail.answer = PHYSFS_ENUM_ERROR;
    EXPECT_EQ(__PHYSFS_platformEnumerate("d", collect, "d", &fail), PHYSFS_ENUM_ERROR);
    EXPECT_EQ(fail.names.size(), 1u);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_APP_CALLBACK);

    // Here the directory itself cannot be opened: the result is the same PHYSFS_ENUM_ERROR, but
    // the callback never runs and the code tells the two cases apart.
    listing missing;
    EXPECT_EQ(__PHYSFS_platformEnumerate("nowhere", collect, "nowhere", &missing),
              PHYSFS_ENUM_ERROR);
    EXPECT_TRUE(missing.names.empty());
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);
}

// A directory's text as the layer gives it; the buffer goes back to PhysicsFS.
std::string take_dir(char *text)
{
    // A null result turns into a text that matches no directory, so the comparison fails cleanly;
    // building a string from null is undefined.
    std::string s = text ? text : "(null)";
    // The buffer came from the counting allocator, so it must go back there to keep live_cells in
    // balance.
    counting_free(text);
    return s;
}

TEST(PhysfsPlatform, BaseUserAndPrefDirsAreTheCurrentDirectoryWithOneSlash)
{
    temp_dir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string expected = std::string(cwd) + "/";
    // The program path, the organisation and the application name have no influence: all three
    // calls give the same directory.
    EXPECT_EQ(take_dir(__PHYSFS_platformCalcBaseDir("/ignored/argv0")), expected);
    EXPECT_EQ(take_dir(__PHYSFS_platformCalcUserDir()), expected);
    EXPECT_EQ(take_dir(__PHYSFS_platformCalcPrefDir("org", "app")), expected);
    // The root already ends in "/".
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(take_dir(__PHYSFS_platformCalcBaseDir(nullptr)), "/");
}

// Makes the current directory a path of exactly `length` characters below
// the temporary directory, with components of at most 200 characters.
void enter_path_of_length(size_t length)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    size_t now = strlen(cwd);
    // At least three characters must be missing, enough for a slash and a name with one to spare.
    ASSERT_LT(now + 2, length);
    while (now < length) {
        // Each round adds a slash and a name. From 20 to 509 characters the names are 200, 200 and
        // 86 long: 20 + 201 + 201 + 87 = 509.
        size_t component = std::min<size_t>(200, length - now - 1);
        // A remainder of 1 would have room for the slash but not for a name. With 300 of 502
        // reached, a name of 200 would leave 1; with 199 the path is 500 long and a one-letter
        // name completes it.
        if (length - now - 1 - component == 1)  // leave room for a last "/x"
            component--;
        std::string name(component, 'p');
        ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
        ASSERT_EQ(chdir(name.c_str()), 0);
        now += 1 + component;
    }
    // Asks the system for the real length, so the tests do not rest on the sum kept here.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(strlen(cwd), length);
}

TEST(PhysfsPlatform, PathsThatFillTheBufferStillEndInOneSlash)
{
    // Lengths around a 512-byte buffer. With slash and terminator, 509 needs 511 bytes, 510
    // exactly 512, and 511 needs 513, one more than the buffer has.
    for (size_t length : {509u, 510u, 511u}) {
        // A new directory each round, so the path starts short again.
        temp_dir dir;
        enter_path_of_length(length);
        std::string base = take_dir(__PHYSFS_platformCalcBaseDir(nullptr));
        EXPECT_EQ(base.size(), length + 1) << length;
        EXPECT_EQ(base.back(), '/') << length;
        EXPECT_NE(base[length - 1], '/') << length;
    }
}

// The inner blocks end each temp_dir before the count is compared.
TEST(PhysfsPlatform, NoBaseDirWhenTheCurrentDirectoryCannotBeNamed)
{
    int64_t before = live_cells;
    {
        temp_dir dir;
        enter_path_of_length(600);  // beyond getcwd's 512 bytes
        clear_error();
        EXPECT_EQ(__PHYSFS_platformCalcBaseDir(nullptr), nullptr);
        EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_OS_ERROR);  // ERANGE
    }
    {
        temp_dir dir;
        ASSERT_EQ(mkdir("gone", 0700), 0);
        ASSERT_EQ(chdir("gone"), 0);
        // Removed by its full path while it is the current directory; the system then has no name
        // for it, and getcwd fails with ENOENT.
        ASSERT_EQ(rmdir((dir.path + "/gone").c_str()), 0);
        EXPECT_EQ(__PHYSFS_platformCalcBaseDir(nullptr), nullptr);
        EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_NOT_FOUND);
        EXPECT_EQ(__PHYSFS_platformCalcPrefDir("o", "a"), nullptr);
    }
    EXPECT_EQ(live_cells, before);  // every buffer went back
}

TEST(PhysfsPlatform, FailedAllocationsLeaveNothingBehind)
{
    temp_dir dir;
    write_host_file("f", "x");
    // open returns the lowest free descriptor. Its number is noted here and freed again, so that
    // the same number at the end shows that the failed open left none behind.
    int probe = open("f", O_RDONLY);
    ASSERT_GE(probe, 0);
    close(probe);
    clear_error();
    fail_allocations = true;
    EXPECT_EQ(__PHYSFS_platformCalcBaseDir(nullptr), nullptr);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_OK);  // nothing recorded
    // The file can be opened but the cell for the handle cannot be allocated. The layer must close
    // the descriptor and, unlike CalcBaseDir above, record the lack of memory.
    void *h = __PHYSFS_platformOpenRead("f");
    // Cleared before the checks, so that nothing after this point runs with failing allocations.
    fail_allocations = false;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(PHYSFS_getLastErrorCode(), PHYSFS_ERR_OUT_OF_MEMORY);
    int next = open("f", O_RDONLY);
    EXPECT_EQ(next, probe);  // the descriptor was closed again
    close(next);
}

// Flushing is also tried on a handle with written data, to show that it succeeds there and leaves
// the contents right.
TEST(PhysfsPlatform, FlushOfAReadHandleDoesNothingAndSucceeds)
{
    temp_dir dir;
    write_host_file("f", "x");
    void *r = __PHYSFS_platformOpenRead("f");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(__PHYSFS_platformFlush(r), 1);
    __PHYSFS_platformClose(r);
    void *w = __PHYSFS_platformOpenAppend("f");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(__PHYSFS_platformWrite(w, "y", 1), 1);
    EXPECT_EQ(__PHYSFS_platformFlush(w), 1);
    __PHYSFS_platformClose(w);
    EXPECT_EQ(read_host_file("f"), "xy");
}

TEST(PhysfsPlatform, StatTellsTypeSizeTimesAndWriteAccess)
{
    temp_dir dir;
    write_host_file("file", "12345");
    ASSERT_EQ(mkdir("dir", 0700), 0);
    // The content makes sure that the size of 0 expected below does not come from an empty
    // directory.
    write_host_file("dir/content", std::string(100, 'x'));
    ASSERT_EQ(symlink("file", "link"), 0);
    struct stat host {};
    ASSERT_EQ(stat("file", &host), 0);

    PHYSFS_Stat st{};
    ASSERT_EQ(__PHYSFS_platformStat("file", &st, 1), 1);
    EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_REGULAR);
    EXPECT_EQ(st.filesize, 5);
    EXPECT_EQ(st.modtime, host.st_mtime);
    // The creation time is taken from st_ctime, which on POSIX is the last change of the inode.
    EXPECT_EQ(st.createtime, host.st_ctime);
    EXPECT_EQ(st.accesstime, host.st_atime);
    EXPECT_EQ(st.readonly, 0);

    ASSERT_EQ(__PHYSFS_platformStat("dir", &st, 1), 1);
    EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_DIRECTORY);
    EXPECT_EQ(st.filesize, 0);

    // The last argument says whether links are followed. With 0 the link itself is described, and
    // its size is 0 although the host would give 4, the length of "file".
    ASSERT_EQ(__PHYSFS_platformStat("link", &st, 0), 1);
    EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_SYMLINK);
    EXPECT_EQ(st.filesize, 0);
    ASSERT_EQ(__PHYSFS_platformStat("link", &st, 1), 1);  // followed
    EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_REGULAR);
    EXPECT_EQ(st.filesize, 5);

    // A character device is neither file, directory nor link.
    ASSERT_EQ(__PHYSFS_platformStat("/dev/null", &st, 1), 1);
    EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_OTHER);
}

// The file type is checked too: missing write access must change only the readonly field.
TEST(PhysfsPlatform, StatOfAFileWithoutWriteAccessIsReadOnly)
{
    if (running_as_root())
        GTEST_SKIP() << "root may write to any file";
    temp_dir dir;
    write_host_file("ro", "x");
    ASSERT_EQ(chmod("ro", 0444), 0);
    PHYSFS_Stat st{};
    ASSERT_EQ(__PHYSFS_platformStat("ro", &st, 1), 1);
    EXPECT_EQ(st.readonly, 1);
    EXPECT_EQ(st.filetype, PHYSFS_FILETYPE_REGULAR);
}

TEST(PhysfsPlatform, OneThreadAndMutexStubs)
{
    EXPECT_EQ(__PHYSFS_platformInit(), 1);
    __PHYSFS_platformDeinit();
    // The thread ID is a constant, since there is only one thread.
    EXPECT_EQ(__PHYSFS_platformGetThreadID(), reinterpret_cast<void *>(1));
    void *m = __PHYSFS_platformCreateMutex();
    // PhysicsFS takes a null mutex for a failure, so even the stub has to return something else.
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(__PHYSFS_platformGrabMutex(m), 1);
    __PHYSFS_platformReleaseMutex(m);
    __PHYSFS_platformDestroyMutex(m);
}

// Counts calls through the data pointer and ignores the drive name; with no drives it must never
// be called.
void count_drive(void *data, const char *)
{
    ++*static_cast<int *>(data);
}

TEST(PhysfsPlatform, NoCdRomDrives)
{
    int drives = 0;
    __PHYSFS_platformDetectAvailableCDs(count_drive, &drives);
    EXPECT_EQ(drives, 0);
}

}  // namespace
