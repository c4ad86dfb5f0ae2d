/*
 * Implements the platform calls PhysicsFS makes for files, directories, threads and mutexes over
 * POSIX-style runtime calls. An open turns a path into a small heap cell holding the descriptor;
 * read, write, seek, tell, length and flush take the descriptor from that cell, and close releases
 * both. Failed system calls mostly pass through one errno translation that sets PhysicsFS's error
 * code, after which the function returns its own failure value (null, 0 or -1). Memory handed to
 * PhysicsFS comes from its own allocator, so either side can free it.
 */
#include "physfs/physfs_platform_djgpp.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// DJGPP opens files in text mode unless told O_BINARY; the stand-in PC's
// runtime has no text mode, and there the flag is 0.
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

// getcwd's buffer; one byte more is kept for the trailing "/".
constexpr size_t CWD_SIZE = 512;

// Indexed by the runtime's errno numbers: 0 to 39 on DJGPP; wide enough here
// for every errno the table names in this runtime's numbering.
constexpr int ERRNO_TABLE_SIZE =
    std::max({40, EACCES + 1, EPERM + 1, EBUSY + 1, EIO + 1, EISDIR + 1, EMLINK + 1, ENOSPC + 1,
              ENAMETOOLONG + 1, ENOENT + 1, ENOTDIR + 1, ENOMEM + 1, ENOTEMPTY + 1, EROFS + 1,
              ELOOP + 1});

// Evaluated at compile time, so an errno added here but left out of ERRNO_TABLE_SIZE's list stops
// the build if it falls outside the table, instead of writing past it.
constexpr std::array<PHYSFS_ErrorCode, ERRNO_TABLE_SIZE> make_errno_table()
{
    std::array<PHYSFS_ErrorCode, ERRNO_TABLE_SIZE> t{};
    // The fill must come first: PHYSFS_ERR_OK is 0, so an errno without its own entry would
    // otherwise read as success and report_errno would drop the failure.
    t.fill(PHYSFS_ERR_OS_ERROR);
    t[0] = PHYSFS_ERR_OK;
    t[EACCES] = PHYSFS_ERR_PERMISSION;
    t[EPERM] = PHYSFS_ERR_PERMISSION;
    t[EBUSY] = PHYSFS_ERR_BUSY;
    t[EIO] = PHYSFS_ERR_IO;
    t[EISDIR] = PHYSFS_ERR_NOT_A_FILE;
    t[EMLINK] = PHYSFS_ERR_NO_SPACE;
    t[ENOSPC] = PHYSFS_ERR_NO_SPACE;
    t[ENAMETOOLONG] = PHYSFS_ERR_BAD_FILENAME;
    t[ENOENT] = PHYSFS_ERR_NOT_FOUND;
    t[ENOTDIR] = PHYSFS_ERR_NOT_FOUND;
    t[ENOMEM] = PHYSFS_ERR_OUT_OF_MEMORY;
    t[ENOTEMPTY] = PHYSFS_ERR_DIR_NOT_EMPTY;
    t[EROFS] = PHYSFS_ERR_READ_ONLY;
    t[ELOOP] = PHYSFS_ERR_SYMLINK_LOOP;
    return t;
}

constexpr std::array<PHYSFS_ErrorCode, ERRNO_TABLE_SIZE> errno_to_physfs_error =
    make_errno_table();

// Records the current errno, translated; errno 0 records nothing.
void report_errno()
{
    // errno is read at once, so callers must not make another call that could change it between
    // the failure and this function.
    PHYSFS_ErrorCode code = physfs_djgpp_error_code(errno);
    if (code != PHYSFS_ERR_OK)
        PHYSFS_setErrorCode(code);
}

void *physfs_malloc(PHYSFS_uint64 size)
{
    const PHYSFS_Allocator *a = PHYSFS_getAllocator();
    return a && a->Malloc ? a->Malloc(size) : nullptr;
}

void physfs_free(void *p)
{
    const PHYSFS_Allocator *a = PHYSFS_getAllocator();
    if (a && a->Free)
        a->Free(p);
}

// Valid only for a cell made by physfs_open and not yet closed.
int descriptor_of(void *opaque)
{
    return *static_cast<int *>(opaque);
}

// The three opens. Text translation is never wanted: line ends and
// end-of-file characters reach PhysicsFS as they are on disk. An append is a
// plain write positioned at the end once.
void *physfs_open(const char *filename, int flags)
{
    // O_APPEND is kept from the runtime because it would force each write to the end. Here a file
    // of 100 bytes starts at position 100, but after a seek to 10 the next write lands at 10.
    bool append = flags & O_APPEND;
    flags = (flags & ~O_APPEND) | O_BINARY;
    // Cleared so that a stale EINTR from an earlier call cannot keep the retry loop going.
    errno = 0;
    int fd;
    do {
        fd = open(filename, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        report_errno();
        return nullptr;
    }
    // Marks the descriptor to be closed on exec; if the flags cannot be read, the file is used
    // without the mark.
    int fd_flags = fcntl(fd, F_GETFD);
    if (fd_flags >= 0)
        fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC);
    if (append && lseek(fd, 0, SEEK_END) < 0) {
        // close may overwrite errno, so the seek's value is put back before it is reported.
        int seek_errno = errno;
        close(fd);
        errno = seek_errno;
        report_errno();
        return nullptr;
    }
    // Allocated last, so a failure here has only the descriptor to release.
    auto *cell = static_cast<int *>(physfs_malloc(sizeof(int)));
    if (!cell) {
        close(fd);
        PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    *cell = fd;
    return cell;
}

// A count the runtime's read and write cannot take is refused before the call.
bool length_fits(PHYSFS_uint64 len)
{
    // Also protects the later cast to size_t: with a 32-bit size_t, a length of 0x100000001 would
    // turn into 1.
    if (len <= static_cast<PHYSFS_uint64>(SSIZE_MAX))
        return true;
    PHYSFS_setErrorCode(PHYSFS_ERR_INVALID_ARGUMENT);
    return false;
}

// Leaves readonly unset; the caller fills it in. The symlink case arises only when the data came
// from lstat.
void physfs_stat_fill(const struct stat *st, PHYSFS_Stat *out)
{
    if (S_ISREG(st->st_mode)) {
        out->filetype = PHYSFS_FILETYPE_REGULAR;
        out->filesize = st->st_size;
    } else if (S_ISDIR(st->st_mode)) {
        out->filetype = PHYSFS_FILETYPE_DIRECTORY;
        out->filesize = 0;
    } else if (S_ISLNK(st->st_mode)) {
        out->filetype = PHYSFS_FILETYPE_SYMLINK;
        out->filesize = 0;
    } else {
        out->filetype = PHYSFS_FILETYPE_OTHER;
        out->filesize = st->st_size;
    }
    out->modtime = st->st_mtime;
    out->createtime = st->st_ctime;
    out->accesstime = st->st_atime;
}

// Any non-null value: the engine has one thread, so no mutex is ever needed.
char dummy_mutex;

}  // namespace

PHYSFS_ErrorCode physfs_djgpp_error_code(int errno_value)
{
    // Guards the index: -1 or a number past the table gives PHYSFS_ERR_OS_ERROR, while 0 gives
    // PHYSFS_ERR_OK.
    if (errno_value < 0 || errno_value >= ERRNO_TABLE_SIZE)
        return PHYSFS_ERR_OS_ERROR;
    return errno_to_physfs_error[static_cast<size_t>(errno_value)];
}

extern "C" {

int __PHYSFS_platformInit(void)
{
    return 1;
}

void __PHYSFS_platformDeinit(void) {}

void __PHYSFS_platformDetectAvailableCDs(PHYSFS_StringCallback, void *) {}

// The current directory with one trailing "/". The buffer has a byte beyond
// getcwd's size, so even a path that fills it gets its "/". When getcwd fails
// the error is recorded and the buffer freed: there is no base directory.
char *__PHYSFS_platformCalcBaseDir(const char *)
{
    auto *buffer = static_cast<char *>(physfs_malloc(CWD_SIZE + 1));
    if (!buffer)
        return nullptr;
    if (!getcwd(buffer, CWD_SIZE)) {
        report_errno();
        physfs_free(buffer);
        return nullptr;
    }
    size_t n = strlen(buffer);
    // The n == 0 test keeps buffer[n - 1] in bounds, and a root such as "/" is left alone. With a
    // path of 511 characters the slash goes to index 511 and the terminator to 512, the last byte.
    if (n == 0 || buffer[n - 1] != '/') {
        buffer[n] = '/';
        buffer[n + 1] = '\0';
    }
    return buffer;
}

char *__PHYSFS_platformCalcUserDir(void)
{
    return __PHYSFS_platformCalcBaseDir(nullptr);
}

char *__PHYSFS_platformCalcPrefDir(const char *, const char *)
{
    // Organisation and application are ignored, so programs started in the same directory share
    // their preferences.
    return __PHYSFS_platformCalcBaseDir(nullptr);
}

PHYSFS_EnumerateCallbackResult __PHYSFS_platformEnumerate(const char *dirname,
                                                          PHYSFS_EnumerateCallback callback,
                                                          const char *origdir,
                                                          void *callbackdata)
{
    DIR *dir = opendir(dirname);
    if (!dir) {
        report_errno();
        return PHYSFS_ENUM_ERROR;
    }
    PHYSFS_EnumerateCallbackResult result = PHYSFS_ENUM_OK;
    while (result == PHYSFS_ENUM_OK) {
        const dirent *entry = readdir(dir);
        if (!entry)
            break;
        const char *name = entry->d_name;
        // Passing these on would lead a recursive walk back into the same directory or its parent.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        // The name lives in readdir's entry, so a callback that wants to keep it must copy it. Any
        // result but PHYSFS_ENUM_OK ends the loop; a plain stop is returned without setting an
        // error.
        result = callback(callbackdata, origdir, name);
        if (result == PHYSFS_ENUM_ERROR)
            PHYSFS_setErrorCode(PHYSFS_ERR_APP_CALLBACK);
    }
    closedir(dir);
    return result;
}

int __PHYSFS_platformMkDir(const char *path)
{
    // Makes one level only. A missing parent gives ENOENT, reported as not found; an existing path
    // gives EEXIST, which has no table entry and becomes PHYSFS_ERR_OS_ERROR.
    if (mkdir(path, 0700) != 0) {
        report_errno();
        return 0;
    }
    return 1;
}

void *__PHYSFS_platformOpenRead(const char *filename)
{
    return physfs_open(filename, O_RDONLY);
}

void *__PHYSFS_platformOpenWrite(const char *filename)
{
    return physfs_open(filename, O_WRONLY | O_CREAT | O_TRUNC);
}

void *__PHYSFS_platformOpenAppend(const char *filename)
{
    return physfs_open(filename, O_WRONLY | O_CREAT | O_APPEND);
}

PHYSFS_sint64 __PHYSFS_platformRead(void *opaque, void *buffer, PHYSFS_uint64 len)
{
    if (!length_fits(len))
        return -1;
    ssize_t n;
    do {
        // A failure with EINTR means nothing was transferred, so repeating the call loses no data.
        // A short count is returned as it is, and 0 means end of file.
        n = read(descriptor_of(opaque), buffer, static_cast<size_t>(len));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        report_errno();
        return -1;
    }
    assert(static_cast<PHYSFS_uint64>(n) <= len);
    return n;
}

PHYSFS_sint64 __PHYSFS_platformWrite(void *opaque, const void *buffer, PHYSFS_uint64 len)
{
    if (!length_fits(len))
        return -1;
    ssize_t n;
    do {
        // A partial write is not continued here: the caller gets the smaller count.
        n = write(descriptor_of(opaque), buffer, static_cast<size_t>(len));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        report_errno();
        return -1;
    }
    assert(static_cast<PHYSFS_uint64>(n) <= len);
    return n;
}

int __PHYSFS_platformSeek(void *opaque, PHYSFS_uint64 pos)
{
    if (lseek(descriptor_of(opaque), static_cast<off_t>(pos), SEEK_SET) == -1) {
        report_errno();
        return 0;
    }
    return 1;
}

PHYSFS_sint64 __PHYSFS_platformTell(void *opaque)
{
    // Moving by 0 from the current position reports it without changing it.
    off_t pos = lseek(descriptor_of(opaque), 0, SEEK_CUR);
    if (pos == -1) {
        report_errno();
        return -1;
    }
    return pos;
}

PHYSFS_sint64 __PHYSFS_platformFileLength(void *opaque)
{
    struct stat st {};
    // Asks the descriptor for its size, so the read or write position stays where it was.
    if (fstat(descriptor_of(opaque), &st) == -1) {
        report_errno();
        return -1;
    }
    return st.st_size;
}

// Nothing of a file opened for reading waits to be written.
int __PHYSFS_platformFlush(void *opaque)
{
    int fd = descriptor_of(opaque);
    int flags = fcntl(fd, F_GETFL);
    // The access mode is a masked field, not a single bit, hence the comparison. If the flags
    // cannot be read, the sync is tried anyway.
    if (flags >= 0 && (flags & O_ACCMODE) == O_RDONLY)
        return 1;
    int rc;
    do {
        rc = fsync(fd);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) {
        report_errno();
        return 0;
    }
    return 1;
}

void __PHYSFS_platformClose(void *opaque)
{
    // Copied out first because the cell is freed below. That happens even if close fails, and the
    // failure is not reported, so the handle is dead after this call either way.
    int fd = descriptor_of(opaque);
    int rc;
    do {
        rc = close(fd);
    } while (rc == -1 && errno == EINTR);
    physfs_free(opaque);
}

int __PHYSFS_platformDelete(const char *path)
{
    // remove takes files and empty directories alike; ENOTEMPTY reaches the caller as
    // PHYSFS_ERR_DIR_NOT_EMPTY.
    if (remove(path) != 0) {
        report_errno();
        return 0;
    }
    return 1;
}

int __PHYSFS_platformStat(const char *filename, PHYSFS_Stat *stat, const int follow)
{
    struct stat st {};
    // The :: is needed because the parameter named stat hides the function. Without follow, a link
    // is described itself rather than its target.
    int rc = follow ? ::stat(filename, &st) : lstat(filename, &st);
    if (rc == -1) {
        report_errno();
        return 0;
    }
    physfs_stat_fill(&st, stat);
    // Any failure of access counts as read-only, and its errno is not recorded. access follows
    // links, so for a link this tells about the target even when follow is 0.
    stat->readonly = access(filename, W_OK) == -1 ? 1 : 0;
    return 1;
}

void *__PHYSFS_platformGetThreadID(void)
{
    // One constant id makes all callers the same thread to PhysicsFS, so they share one error
    // state.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(1));
}

void *__PHYSFS_platformCreateMutex(void)
{
    // All mutexes are this one static byte, which is why destroying one frees nothing.
    return &dummy_mutex;
}

void __PHYSFS_platformDestroyMutex(void *) {}

int __PHYSFS_platformGrabMutex(void *)
{
    // Reports success without blocking, so nested grabs cannot deadlock.
    return 1;
}

void __PHYSFS_platformReleaseMutex(void *) {}

}  // extern "C"
