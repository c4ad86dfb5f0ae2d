// The stdio-shaped file functions on PhysicsFS handles: pushback, positions,
// element counts, formatted output, temporary files, null handles, log lines.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <physfs.h>
#include <sys/resource.h>

#include "fs.h"
#include "fs_file.h"
#include "log.h"
#include "temp_dir.h"
#include "zip_writer.h"

namespace {

// Mirrors how the log prints a handle, as lower-case hex after 0x, so that whole log lines can be
// compared.
std::string pointer_text(const PHYSFS_File *f)
{
    char text[32];
    snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(f)));
    return text;
}

// Starts at the handle's current position and takes in pushed-back bytes first, so tests also use
// it to check what a seek or a push left behind.
std::string read_rest(PHYSFS_File *f)
{
    std::string text;
    char chunk[64];
    size_t got;
    while ((got = fs_fread(chunk, 1, sizeof chunk, f)) > 0)
        text.append(chunk, got);
    return text;
}

// The order of the names is unspecified, so callers rely only on the count, or on the name when
// there is just one.
std::vector<std::string> host_files(const std::string &directory)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

// Relative, 8.3 and in the write directory: "ql" and six of [0-9a-z], ".tmp".
bool is_temporary_name(const std::string &name)
{
    // The length is checked first: 2 + 6 + 4 = 12. The later comparison starts at index 8 and
    // would throw on a name shorter than that.
    if (name.size() != 12 || name.compare(0, 2, "ql") != 0 || name.compare(8, 4, ".tmp") != 0)
        return false;
    // Checks indexes 2 to 7. The casts matter because the ctype functions are undefined for
    // negative char values.
    for (size_t i = 2; i < 8; ++i)
        if (!isdigit(static_cast<unsigned char>(name[i])) && !islower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Mounts "data" (holding "ten.bin" = "0123456789" and "abc.txt" = "abc"),
// with no write directory until use_write_dir.
class FsFile : public testing::Test {
protected:
    // The directory that relative names resolve in; it outlives the shutdown in TearDown.
    temp_dir dir;

    void SetUp() override
    {
        std::filesystem::create_directories("data");
        write_host_file("data/ten.bin", "0123456789");
        write_host_file("data/abc.txt", "abc");
        // fs_init takes writable strings, so a local array is used instead of a literal.
        char data[] = "data";
        char *paths[] = {data};
        // The log is still off here. Tests that compare log text switch it on themselves, so the
        // mount line of this start is not in it.
        fs_init("quillamo", 1, paths);
    }
    void TearDown() override
    {
        fs_shutdown();
        log_close();
        log_init(false);
    }
    // May be called again while the directory exists: creating it is then a no-op, and setting the
    // same write directory keeps a single mount.
    void use_write_dir()
    {
        std::filesystem::create_directories("save");
        fs_set_write_dir((dir.path + "/save/").c_str());
    }
    static std::string log_text() { return read_host_file("quillamo.log"); }
};

TEST_F(FsFile, FgetcAtTheEndGivesEofAndFeofThenReportsIt)
{
    PHYSFS_File *f = fs_fopen("abc.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_feof(f), 0);
    EXPECT_EQ(fs_fgetc(f), 'a');
    EXPECT_EQ(fs_fgetc(f), 'b');
    EXPECT_EQ(fs_fgetc(f), 'c');
    EXPECT_EQ(fs_fgetc(f), EOF);
    // The third byte was the last one, and the read after it found nothing.
    EXPECT_EQ(fs_feof(f), 1);
    fs_close(f);
}

TEST_F(FsFile, PushedBackBytesComeFirstLastInFirstOut)
{
    PHYSFS_File *f = fs_fopen("abc.txt", "r");
    ASSERT_NE(f, nullptr);
    // 65 and 66 are 'A' and 'B'. The single read of three bytes below takes B, then A, then goes
    // on into the file for 'a', so one call must join both sources.
    EXPECT_EQ(fs_ungetc(65, f), 65);
    EXPECT_EQ(fs_ungetc(66, f), 66);
    char got[3] = {};
    EXPECT_EQ(fs_fread(got, 1, 3, f), 3u);
    EXPECT_EQ(std::string(got, 3), "BAa");

    // At the end of the file, waiting bytes keep feof at 0.
    EXPECT_EQ(read_rest(f), "bc");
    // Nothing waits and the file is at its end. Each push then turns this back to 0 until the last
    // waiting byte is read.
    EXPECT_EQ(fs_feof(f), 1);
    EXPECT_EQ(fs_ungetc('y', f), 'y');
    EXPECT_EQ(fs_ungetc('z', f), 'z');
    EXPECT_EQ(fs_feof(f), 0);
    EXPECT_EQ(fs_fgetc(f), 'z');
    EXPECT_EQ(fs_feof(f), 0);
    EXPECT_EQ(fs_fgetc(f), 'y');
    EXPECT_EQ(fs_feof(f), 1);
    EXPECT_EQ(fs_fgetc(f), EOF);
    fs_close(f);
}

TEST_F(FsFile, UngetcStoresTheLowByteAndRefusesEof)
{
    struct ungetc_case {
        int ch;
        int result;
        int next_read;  // what fs_fgetc gives afterwards
    };
    // The value is masked to its low byte: 0x141 & 0xff is 0x41, and -2 becomes 254. Only EOF
    // itself is refused, so the byte 255 stays distinct from it both as a result and when read
    // back.
    const ungetc_case cases[] = {
        {EOF, EOF, 'a'},   // nothing stored
        {0, 0, 0},
        {255, 255, 255},
        {0x141, 0x41, 0x41},
        {-2, 254, 254},
    };
    for (const ungetc_case &c : cases) {
        // A new handle for each case, so no pushed-back byte carries over into the next one.
        PHYSFS_File *f = fs_fopen("abc.txt", "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fs_ungetc(c.ch, f), c.result) << "ch " << c.ch;
        EXPECT_EQ(fs_fgetc(f), c.next_read) << "ch " << c.ch;
        fs_close(f);
    }
}

TEST_F(FsFile, OneHandleHoldsAtMost8192PushedBackBytes)
{
    PHYSFS_File *f = fs_fopen("abc.txt", "r");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(fs_ungetc(i & 255, f), i & 255) << "push " << i;
    // The refused byte must not be stored: the read below starts with the last accepted byte, 8191
    // & 255 = 255, and not with 'x'.
    EXPECT_EQ(fs_ungetc('x', f), EOF);

    std::vector<uint8_t> got(8192);
    EXPECT_EQ(fs_fread(got.data(), 1, got.size(), f), 8192u);
    // Last in, first out: byte 0 is push 8191, and byte 8191 is push 0.
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(got[static_cast<size_t>(i)], (8191 - i) & 255) << "byte " << i;
    EXPECT_EQ(fs_fgetc(f), 'a');
    fs_close(f);
}

TEST_F(FsFile, SeekAndRewindDropPushedBackBytes)
{
    PHYSFS_File *f = fs_fopen("ten.bin", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_fgetc(f), '0');
    EXPECT_EQ(fs_ungetc('Z', f), 'Z');
    // Had the pushed-back 'Z' survived the seek, it would be read here in place of the '4' at
    // offset 4.
    EXPECT_EQ(fs_fseek(f, 4, SEEK_SET), 0);
    EXPECT_EQ(fs_fgetc(f), '4');

    EXPECT_EQ(fs_ungetc('Y', f), 'Y');
    fs_rewind(f);
    EXPECT_EQ(fs_fgetc(f), '0');

    // Dropped at the end of the file too: nothing waits, so feof is 1.
    EXPECT_EQ(fs_ungetc('X', f), 'X');
    EXPECT_EQ(fs_fseek(f, 0, SEEK_END), 0);
    // The end is judged by position: this is 1 straight after the seek, without a failed read,
    // where the C library's feof would still give 0.
    EXPECT_EQ(fs_feof(f), 1);
    EXPECT_EQ(fs_fgetc(f), EOF);
    fs_close(f);
}

// As in the C library: pushing back steps the position back, and a seek from
// the current position starts there.
TEST_F(FsFile, FtellAndSeekFromCurrentCountPushedBackBytes)
{
    PHYSFS_File *f = fs_fopen("ten.bin", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_ftell(f), 0);
    EXPECT_EQ(fs_fgetc(f), '0');
    EXPECT_EQ(fs_fgetc(f), '1');
    EXPECT_EQ(fs_ftell(f), 2);
    EXPECT_EQ(fs_ungetc('1', f), '1');
    // The position is the file's own minus the bytes waiting: 2 - 1 = 1, then 2 - 2 = 0. A third
    // push would give -1 and is held at 0.
    EXPECT_EQ(fs_ftell(f), 1);
    EXPECT_EQ(fs_ungetc('0', f), '0');
    EXPECT_EQ(fs_ftell(f), 0);
    // More pushed back than read: the position stays at the start.
    EXPECT_EQ(fs_ungetc('!', f), '!');
    EXPECT_EQ(fs_ftell(f), 0);

    fs_rewind(f);
    EXPECT_EQ(fs_fgetc(f), '0');
    EXPECT_EQ(fs_ungetc('0', f), '0');
    // One byte read and one pushed back make the current position 0, so the target is 0 + 3 = 3.
    // Counting from the file's own position 1 would land on 4.
    EXPECT_EQ(fs_fseek(f, 3, SEEK_CUR), 0);
    EXPECT_EQ(fs_ftell(f), 3);
    EXPECT_EQ(fs_fgetc(f), '3');
    fs_close(f);
}

TEST_F(FsFile, FseekTargets)
{
    struct seek_case {
        long offset;
        int whence;
        int result;
        int next_read;  // after a successful seek; position 5 before each
    };
    // From position 5 in a file of 10 bytes: 5 + 2 = 7 and 10 - 3 = 7 are valid, while 5 - 6 and
    // 10 - 11 both give -1 and fail. Failure is reported as 1, not as the C library's -1.
    const seek_case cases[] = {
        {4, SEEK_SET, 0, '4'},
        {0, SEEK_SET, 0, '0'},
        {2, SEEK_CUR, 0, '7'},
        {-5, SEEK_CUR, 0, '0'},
        {-3, SEEK_END, 0, '7'},
        {0, SEEK_END, 0, EOF},
        {2, 7, 0, '2'},           // an unknown whence counts as from the start
        {-1, SEEK_SET, 1, 0},     // before the start
        {-6, SEEK_CUR, 1, 0},
        {-11, SEEK_END, 1, 0},
        {LONG_MAX, SEEK_CUR, 1, 0},  // the sum does not fit
    };
    PHYSFS_File *f = fs_fopen("ten.bin", "r");
    ASSERT_NE(f, nullptr);
    for (const seek_case &c : cases) {
        // An absolute seek gives each case the same start, whatever the one before it did.
        ASSERT_EQ(fs_fseek(f, 5, SEEK_SET), 0);
        EXPECT_EQ(fs_fseek(f, c.offset, c.whence), c.result) << c.offset << " whence " << c.whence;
        // For a failed seek next_read is only a filler, so it is not compared.
        if (c.result == 0) {
            EXPECT_EQ(fs_fgetc(f), c.next_read) << c.offset << " whence " << c.whence;
        }
    }
    fs_close(f);
}

TEST_F(FsFile, FreadCountsWholeElementsAndRefusesOverflowingSizes)
{
    PHYSFS_File *f = fs_fopen("ten.bin", "r");
    ASSERT_NE(f, nullptr);
    std::string buffer(12, '#');
    // Ten bytes hold two whole elements of four. The two bytes left over are still copied to the
    // buffer, but not counted.
    EXPECT_EQ(fs_fread(buffer.data(), 4, 3, f), 2u);
    EXPECT_EQ(buffer, "0123456789##");
    fs_close(f);

    f = fs_fopen("ten.bin", "r");
    ASSERT_NE(f, nullptr);
    buffer.assign(12, '#');
    // This size times 2 wraps around to 0 in size_t. The call must return 0 and leave both the
    // buffer and the position alone, as must a size or count of zero.
    EXPECT_EQ(fs_fread(buffer.data(), SIZE_MAX / 2 + 1, 2, f), 0u);
    EXPECT_EQ(fs_fread(buffer.data(), 0, 3, f), 0u);
    EXPECT_EQ(fs_fread(buffer.data(), 3, 0, f), 0u);
    EXPECT_EQ(buffer, std::string(12, '#'));
    EXPECT_EQ(fs_ftell(f), 0);
    fs_close(f);
}

TEST_F(FsFile, HandlesGoOneWayOnly)
{
    // The plus sign is accepted but adds nothing: a file opened with r+ can only be read, and the
    // refused write leaves the file on disk unchanged.
    PHYSFS_File *f = fs_fopen("abc.txt", "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_fwrite("xyz", 1, 3, f), 0u);
    EXPECT_EQ(fs_fgetc(f), 'a');
    fs_close(f);
    EXPECT_EQ(read_host_file("data/abc.txt"), "abc");

    use_write_dir();
    f = fs_fopen("new.txt", "w+");
    ASSERT_NE(f, nullptr);
    // The result counts elements, so five bytes as one element give 1.
    EXPECT_EQ(fs_fwrite("hello", 5, 1, f), 1u);
    EXPECT_EQ(fs_fwrite("hello", 1, 0, f), 0u);
    // Back at the start there are five bytes ahead, so the empty reads below come from the
    // direction of the handle and not from being at the end.
    fs_rewind(f);
    char got[5];
    EXPECT_EQ(fs_fread(got, 1, 5, f), 0u);
    EXPECT_EQ(fs_fgetc(f), EOF);
    EXPECT_EQ(fs_fflush(f), 0);
    fs_close(f);

    f = fs_fopen("new.txt", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fs_fwrite("!!", 1, 2, f), 2u);
    fs_close(f);
    // Append mode kept the earlier text, and the write with a count of zero added nothing to it.
    EXPECT_EQ(read_host_file("save/new.txt"), "hello!!");
}

TEST_F(FsFile, OpenAndCloseLogLines)
{
    // Switched on after the fixture's start, so the comparison can cover the whole log from its
    // first line.
    log_init(true);
    PHYSFS_File *f = fs_fopen("abc.txt", "rb");
    ASSERT_NE(f, nullptr);
    std::string opened = "fs_fopen: Opened abc.txt with ptr " + pointer_text(f) + "\n";
    EXPECT_EQ(fs_close(f), 0);
    EXPECT_EQ(fs_fopen("absent.txt", "r"), nullptr);
    // The failure line carries the PhysicsFS code as a decimal number. Opening with "rb" works
    // like "r", and the mode does not appear in the log.
    EXPECT_EQ(log_text(), opened + "fs_close: Closing file ptr " + pointer_text(f) + "\n" +
                              "fs_fopen: Failed to open file absent.txt: error " +
                              std::to_string(PHYSFS_ERR_NOT_FOUND) + "\n");
}

TEST_F(FsFile, WritingBeforeAWriteDirectoryFailsWithTheErrorCode)
{
    log_init(true);
    EXPECT_EQ(fs_fopen("out.txt", "w"), nullptr);
    EXPECT_EQ(fs_fopen("out.txt", "a"), nullptr);
    EXPECT_EQ(fs_tmpfile(), nullptr);
    std::string line = "fs_fopen: Failed to open file out.txt: error " + std::to_string(PHYSFS_ERR_NO_WRITE_DIR) + "\n";
    std::string log = log_text();
    // Compares only the lines of the two fs_fopen calls and leaves open what fs_tmpfile logs after
    // them.
    EXPECT_EQ(log.substr(0, 2 * line.size()), line + line);
    EXPECT_FALSE(host_file_exists("out.txt"));
    EXPECT_FALSE(host_file_exists("data/out.txt"));
}

// A failed open sets errno as the C library's open would, also with the debug
// log on (the log's own writes must not lose it); the log line keeps the
// PhysicsFS code.
TEST_F(FsFile, FailedOpensSetErrno)
{
    // Both directories must exist beforehand, so that opening them fails for being directories and
    // not for being absent.
    std::filesystem::create_directories("data/sub");
    std::filesystem::create_directories("save/dir");
    struct open_case {
        const char *path;
        const char *mode;
        bool with_write_dir;
        int error;
        PHYSFS_ErrorCode logged;
    };
    // Cases without a write directory must come first: once set, it stays until the shutdown at
    // the end of the pass. The path "nodir/out.txt" also shows that opening for writing does not
    // create missing directories.
    const open_case cases[] = {
        {"absent.txt", "r", false, ENOENT, PHYSFS_ERR_NOT_FOUND},
        {"", "r", false, ENOENT, PHYSFS_ERR_NOT_FOUND},
        {"sub", "r", false, EISDIR, PHYSFS_ERR_NOT_A_FILE},
        {"out.txt", "w", false, EACCES, PHYSFS_ERR_NO_WRITE_DIR},
        {"out.txt", "a", false, EACCES, PHYSFS_ERR_NO_WRITE_DIR},
        {"../out.txt", "w", true, EACCES, PHYSFS_ERR_BAD_FILENAME},
        {"dir", "w", true, EISDIR, PHYSFS_ERR_NOT_A_FILE},
        {"nodir/out.txt", "w", true, ENOENT, PHYSFS_ERR_NOT_FOUND},
    };
    for (bool logging : {false, true}) {
        log_init(logging);
        for (const open_case &c : cases) {
            if (c.with_write_dir)
                use_write_dir();
            // Cleared so that the code left by the case before cannot pass for this one;
            // neighbouring cases often expect the same value.
            errno = 0;
            EXPECT_EQ(fs_fopen(c.path, c.mode), nullptr) << c.path;
            EXPECT_EQ(errno, c.error) << c.path << " " << c.mode << (logging ? " with the log" : "");
        }
        log_close();
        // The restart removes the write directory, which the first cases of the second pass need
        // to be unset again.
        fs_shutdown();
        char data[] = "data";
        char *paths[] = {data};
        fs_init("quillamo", 1, paths);
    }
    std::string log = log_text();
    for (const open_case &c : cases) {
        std::string line = std::string("fs_fopen: Failed to open file ") + c.path + ": error " +
                           std::to_string(c.logged) + "\n";
        // Searches instead of comparing the whole log, which also holds the lines of mounts and
        // write directory changes. Only the second pass was logged.
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// A seek that fails leaves the handle as it was: position, pushed-back bytes
// and the bytes after them.
TEST_F(FsFile, FailedSeekChangesNothing)
{
    write_zip_file("data.ql", {{"zipped.txt", "0123456789"}});
    // A restart is needed because the mounts are given to fs_init, and the archive did not exist
    // when the fixture called it.
    fs_shutdown();
    char data[] = "data";
    char zip[] = "data.ql";
    char *paths[] = {data, zip};
    fs_init("quillamo", 2, paths);
    struct seek_case {
        const char *file;
        long offset;
        int whence;
        int error;
    };
    // With one byte waiting, the position is 1, so -10 from there is out of range. Offset 20 is
    // not negative and fits, so it is PhysicsFS that refuses it for the archive: the pushed-back
    // bytes may be dropped only after its seek has succeeded.
    const seek_case cases[] = {
        {"ten.bin", -10, SEEK_CUR, EINVAL},
        {"ten.bin", -1, SEEK_SET, EINVAL},
        {"ten.bin", -11, SEEK_END, EINVAL},
        {"ten.bin", LONG_MAX, SEEK_CUR, EINVAL},
        {"zipped.txt", 20, SEEK_SET, EINVAL},  // an archive cannot seek past its end
    };
    for (const seek_case &c : cases) {
        PHYSFS_File *f = fs_fopen(c.file, "r");
        ASSERT_NE(f, nullptr) << c.file;
        char two[2];
        ASSERT_EQ(fs_fread(two, 1, 2, f), 2u);
        ASSERT_EQ(fs_ungetc('X', f), 'X');
        errno = 0;
        EXPECT_EQ(fs_fseek(f, c.offset, c.whence), 1) << c.file << " " << c.offset;
        EXPECT_EQ(errno, c.error) << c.file << " " << c.offset;
        // Two bytes read less one pushed back.
        EXPECT_EQ(fs_ftell(f), 1) << c.file << " " << c.offset;
        // The 'X' still comes first and the file goes on at offset 2, so neither the waiting byte
        // nor the position was lost.
        EXPECT_EQ(read_rest(f), "X23456789") << c.file << " " << c.offset;
        fs_close(f);
    }
}

TEST_F(FsFile, FormattedOutputIsCutAt8191Characters)
{
    use_write_dir();
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += static_cast<char>('a' + i % 26);
    PHYSFS_File *f = fs_fopen("long.txt", "w");
    ASSERT_NE(f, nullptr);
    // The result is the number of characters written after the cut, not the full 10000 that the C
    // library's fprintf would report.
    EXPECT_EQ(fs_fprintf(f, "%s", text.c_str()), 8191);
    EXPECT_EQ(fs_fprintf(f, "|%d:%s|", 42, "ok"), 7);
    fs_close(f);
    // The short text follows directly on the cut one, so no terminating zero gets into the file.
    EXPECT_EQ(read_host_file("save/long.txt"), text.substr(0, 8191) + "|42:ok|");
}

TEST_F(FsFile, NullHandleGivesEveryFailureValue)
{
    char buffer[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(fs_fread(buffer, 1, 4, nullptr), 0u);
    // A read that fails must leave the caller's buffer as it was.
    EXPECT_EQ(std::string(buffer, 4), "keep");
    EXPECT_EQ(fs_fwrite(buffer, 1, 4, nullptr), 0u);
    EXPECT_EQ(fs_fgetc(nullptr), EOF);
    EXPECT_EQ(fs_ungetc('a', nullptr), EOF);
    // A null handle counts as being at its end, so a loop that reads until feof stops. It still
    // reports no error through fs_ferror.
    EXPECT_EQ(fs_feof(nullptr), 1);
    EXPECT_EQ(fs_ferror(nullptr), 0);
    // This call and fs_rewind return nothing; the check is that they come back without touching
    // the null handle.
    fs_clearerr(nullptr);
    EXPECT_EQ(fs_ftell(nullptr), -1);
    EXPECT_EQ(fs_fseek(nullptr, 0, SEEK_SET), 1);
    fs_rewind(nullptr);
    EXPECT_EQ(fs_fflush(nullptr), 1);
    EXPECT_EQ(fs_fprintf(nullptr, "%s", "text"), -1);
    EXPECT_EQ(fs_setvbuf(nullptr, nullptr, _IOFBF, 1024), 0);
    EXPECT_EQ(fs_close(nullptr), 1);
    // Fails although abc.txt exists: without an old handle, nothing is opened.
    EXPECT_EQ(fs_freopen("abc.txt", "r", nullptr), nullptr);
}

TEST_F(FsFile, NoErrorIndicatorAndSetvbufDoesNothing)
{
    PHYSFS_File *f = fs_fopen("abc.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_rest(f), "abc");
    EXPECT_EQ(fs_fgetc(f), EOF);
    EXPECT_EQ(fs_ferror(f), 0);
    fs_clearerr(f);
    // fs_clearerr changes nothing here, whereas the C library's clearerr would reset the
    // end-of-file state.
    EXPECT_EQ(fs_feof(f), 1);
    char buffer[16];
    EXPECT_EQ(fs_setvbuf(f, buffer, _IONBF, sizeof buffer), 0);
    EXPECT_EQ(fs_fflush(f), 0);
    fs_close(f);
}

TEST_F(FsFile, FreopenClosesTheOldHandleAndOpensANewOne)
{
    log_init(true);
    PHYSFS_File *old = fs_fopen("abc.txt", "r");
    ASSERT_NE(old, nullptr);
    // Left waiting on purpose, to show that closing the handle discards it.
    EXPECT_EQ(fs_ungetc('q', old), 'q');
    PHYSFS_File *f = fs_freopen("ten.bin", "rb", old);
    ASSERT_NE(f, nullptr);
    // The old handle's pushed-back byte went with it, even if the new handle
    // happens to reuse its address.
    EXPECT_EQ(read_rest(f), "0123456789");
    // The old handle is closed before the new file is opened, which is why the new one may get the
    // same address.
    EXPECT_EQ(log_text(), "fs_fopen: Opened abc.txt with ptr " + pointer_text(old) + "\n" +
                              "fs_close: Closing file ptr " + pointer_text(old) + "\n" +
                              "fs_fopen: Opened ten.bin with ptr " + pointer_text(f) + "\n");
    fs_close(f);
}

TEST_F(FsFile, TemporaryFileIsWrittenAndReadBackThroughOneHandle)
{
    use_write_dir();
    PHYSFS_File *f = fs_tmpfile();
    ASSERT_NE(f, nullptr);
    std::vector<std::string> names = host_files("save");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(is_temporary_name(names[0])) << names[0];

    EXPECT_EQ(fs_fwrite("hello world", 1, 11, f), 11u);
    EXPECT_EQ(fs_fprintf(f, " %d", 42), 3);
    // 11 bytes from fs_fwrite and 3 from the formatted " 42".
    EXPECT_EQ(fs_ftell(f), 14);
    fs_rewind(f);
    EXPECT_EQ(read_rest(f), "hello world 42");
    EXPECT_EQ(fs_feof(f), 1);

    // Reads and writes share one position.
    EXPECT_EQ(fs_fseek(f, 6, SEEK_SET), 0);
    char word[5];
    EXPECT_EQ(fs_fread(word, 1, 5, f), 5u);
    EXPECT_EQ(std::string(word, 5), "world");
    EXPECT_EQ(fs_ftell(f), 11);
    // Overwrites the blank at offset 11 directly after a read. The C library asks for a seek
    // between reading and writing, but here none is needed.
    EXPECT_EQ(fs_fwrite("X", 1, 1, f), 1u);
    EXPECT_EQ(fs_fgetc(f), '4');
    EXPECT_EQ(fs_ungetc('4', f), '4');
    // After 'X' at 11 and '4' at 12 the position is 13; the pushed-back byte takes it back to 12,
    // the same rule as for ordinary files.
    EXPECT_EQ(fs_ftell(f), 12);
    EXPECT_EQ(fs_fgetc(f), '4');
    EXPECT_EQ(fs_fgetc(f), '2');
    EXPECT_EQ(fs_fgetc(f), EOF);
    // The length is still 14, since the 'X' replaced a byte, so this lands on offset 11.
    EXPECT_EQ(fs_fseek(f, -3, SEEK_END), 0);
    EXPECT_EQ(read_rest(f), "X42");
    fs_rewind(f);
    EXPECT_EQ(read_rest(f), "hello worldX42");

    EXPECT_EQ(fs_close(f), 0);
    EXPECT_TRUE(host_files("save").empty());
}

TEST_F(FsFile, AtMost64TemporaryFilesAndEachIsDeletedOnClose)
{
    use_write_dir();
    std::vector<PHYSFS_File *> files;
    for (int i = 0; i < 64; ++i) {
        PHYSFS_File *f = fs_tmpfile();
        ASSERT_NE(f, nullptr) << "temporary file " << i;
        // The text is six characters up to "file 9" and seven from "file 10" on. Each file gets
        // its own number, so a mix-up between entries would show when reading back.
        EXPECT_EQ(fs_fprintf(f, "file %d", i), i < 10 ? 6 : 7);
        files.push_back(f);
    }
    EXPECT_EQ(std::set<PHYSFS_File *>(files.begin(), files.end()).size(), 64u);
    EXPECT_EQ(host_files("save").size(), 64u);
    // The 65th is refused while 64 are open.
    EXPECT_EQ(fs_tmpfile(), nullptr);

    EXPECT_EQ(fs_close(files[10]), 0);
    EXPECT_EQ(host_files("save").size(), 63u);
    files[10] = fs_tmpfile();
    ASSERT_NE(files[10], nullptr);
    // The later entries keep working after the gap in the table closed.
    fs_rewind(files[63]);
    EXPECT_EQ(read_rest(files[63]), "file 63");

    for (PHYSFS_File *f : files)
        EXPECT_EQ(fs_close(f), 0);
    EXPECT_TRUE(host_files("save").empty());
}

TEST_F(FsFile, TemporaryFilesLeftOpenAreDeletedAtShutdown)
{
    use_write_dir();
    for (int i = 0; i < 3; ++i) {
        PHYSFS_File *f = fs_tmpfile();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(fs_fwrite("left open", 1, 9, f), 9u);
    }
    EXPECT_EQ(host_files("save").size(), 3u);
    // The three handles are invalid after this, which is why the test does not close them itself.
    fs_shutdown();
    EXPECT_TRUE(host_files("save").empty());

    // The tables were emptied: a new start has room for 64 again.
    char data[] = "data";
    char *paths[] = {data};
    fs_init("quillamo", 1, paths);
    use_write_dir();
    std::vector<PHYSFS_File *> files;
    // Entries left over from before the shutdown would take up room: with three still counted, the
    // 62nd call would fail.
    for (int i = 0; i < 64; ++i) {
        files.push_back(fs_tmpfile());
        ASSERT_NE(files.back(), nullptr) << "temporary file " << i;
    }
    for (PHYSFS_File *f : files)
        fs_close(f);
}

// 8194 handles on one file, each with a file descriptor of its own, so that
// the pushback table can be filled.
TEST_F(FsFile, PushbackTableOf8192BuffersIsCompactedWhenFull)
{
    // The 256 on top leave room for the descriptors that the test program holds besides the
    // handles.
    constexpr rlim_t needed = 8194 + 256;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Only the soft limit can be raised freely, and no further than the hard one; if that is too
    // low, the test is skipped instead of failing.
    if (limit.rlim_cur < needed) {
        if (limit.rlim_max < needed)
            GTEST_SKIP() << "this process may not open " << needed << " files";
        limit.rlim_cur = needed;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    write_host_file("data/one.txt", "x");
    std::vector<PHYSFS_File *> handles;
    for (int i = 0; i < 8194; ++i) {
        handles.push_back(fs_fopen("one.txt", "r"));
        ASSERT_NE(handles.back(), nullptr) << "handle " << i;
    }
    // The first 8192 handles fill the table. These two have no buffer yet, so each push on them
    // needs a free place.
    PHYSFS_File *extra = handles[8192];
    PHYSFS_File *another = handles[8193];

    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(fs_ungetc('a' + i % 26, handles[static_cast<size_t>(i)]), 'a' + i % 26) << "handle " << i;
    // Each buffer still holds a byte, so there is nothing to free and the push is refused.
    EXPECT_EQ(fs_ungetc('e', extra), EOF);

    // Closing a handle frees its buffer.
    EXPECT_EQ(fs_close(handles[0]), 0);
    // Marks the handle as closed for the final loop, which skips null entries.
    handles[0] = nullptr;
    EXPECT_EQ(fs_ungetc('e', extra), 'e');
    // The place freed by the close went to the handle before, so the table is full again.
    EXPECT_EQ(fs_ungetc('n', another), EOF);

    // Emptied buffers stay until the table is full; then they are freed and
    // the buffers still holding bytes keep them.
    for (int i = 1; i < 8192; ++i) {
        if (i != 100) {
            // Takes the pushed-back byte and not the file's 'x', which leaves the buffer empty but
            // still in the table.
            ASSERT_EQ(fs_fgetc(handles[static_cast<size_t>(i)]), 'a' + i % 26) << "handle " << i;
        }
    }
    // The table holds 8190 emptied buffers and the two in use, 8192 in all. This push needs a
    // place and so sets off the clearing.
    EXPECT_EQ(fs_ungetc('n', another), 'n');
    // 100 % 26 is 22, so 'w' is expected. The byte must still belong to the same handle after the
    // buffers around it are gone.
    EXPECT_EQ(fs_fgetc(handles[100]), 'a' + 100 % 26);
    EXPECT_EQ(fs_fgetc(extra), 'e');
    EXPECT_EQ(fs_fgetc(another), 'n');
    // With its pushed-back byte used up, the handle goes on with the file's own first byte.
    EXPECT_EQ(fs_fgetc(another), 'x');

    for (PHYSFS_File *f : handles)
        if (f)
            fs_close(f);
}

}  // namespace
