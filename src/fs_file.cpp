#include "fs_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "log.h"

namespace {

constexpr int32_t PUSHBACK_BYTES = 8192;
constexpr size_t PUSHBACK_TABLE_SIZE = 8192;
constexpr size_t TMPFILE_TABLE_SIZE = 64;
constexpr size_t PRINTF_BUFFER_SIZE = 8192;
constexpr int TMPFILE_NAME_TRIES = 1000;
// Read handles keep this much of the file in memory, so that byte-at-a-time
// readers (Lua's line and number reads) do not cost a file-system call a byte.
constexpr PHYSFS_uint64 READ_BUFFER_BYTES = 4096;

// Bytes pushed back on one handle; they come back out last-in first-out.
struct pushback_buffer {
    PHYSFS_File *handle = nullptr;
    std::array<uint8_t, PUSHBACK_BYTES> bytes{};
    int32_t count = 0;
};

// PhysicsFS handles read or write, never both, so a temporary file is two
// handles on one file: the caller holds the writing one, which also owns the
// position; reads go through the reading one, moved to that position first.
struct tmpfile_entry {
    PHYSFS_File *handle;
    PHYSFS_File *reader;
    std::string path;
};

// In the order the buffers were made.
std::vector<std::unique_ptr<pushback_buffer>> pushback_table;
std::vector<tmpfile_entry> tmpfile_table;
std::array<char, PRINTF_BUFFER_SIZE> fs_printf_buffer;

pushback_buffer *pushback_find(PHYSFS_File *f)
{
    for (auto &buffer : pushback_table)
        if (buffer->handle == f)
            return buffer.get();
    return nullptr;
}

int32_t pushback_waiting(PHYSFS_File *f)
{
    const pushback_buffer *buffer = pushback_find(f);
    return buffer ? buffer->count : 0;
}

// Frees every empty buffer; the others keep their order.
void pushback_compact()
{
    std::erase_if(pushback_table, [](const auto &buffer) { return buffer->count == 0; });
}

pushback_buffer *pushback_find_or_make(PHYSFS_File *f)
{
    if (pushback_buffer *found = pushback_find(f))
        return found;
    if (pushback_table.size() >= PUSHBACK_TABLE_SIZE)
        pushback_compact();
    if (pushback_table.size() >= PUSHBACK_TABLE_SIZE)
        return nullptr;
    auto buffer = std::make_unique<pushback_buffer>();
    buffer->handle = f;
    pushback_table.push_back(std::move(buffer));
    return pushback_table.back().get();
}

// Moves up to size pushed-back bytes into out, most recently pushed first.
size_t pushback_take(pushback_buffer *buffer, uint8_t *out, size_t size)
{
    size_t taken = 0;
    while (taken < size && buffer->count > 0)
        out[taken++] = buffer->bytes[static_cast<size_t>(--buffer->count)];
    return taken;
}

// Seeking empties a buffer but keeps it.
void pushback_drop(PHYSFS_File *f)
{
    if (pushback_buffer *buffer = pushback_find(f))
        buffer->count = 0;
}

void pushback_discard(PHYSFS_File *f)
{
    std::erase_if(pushback_table, [f](const auto &buffer) { return buffer->handle == f; });
}

tmpfile_entry *tmpfile_find(PHYSFS_File *f)
{
    for (tmpfile_entry &entry : tmpfile_table)
        if (entry.handle == f)
            return &entry;
    return nullptr;
}

// The handle to read from at f's position: f itself, or for a temporary file
// its reading handle moved to the writing handle's position.
PHYSFS_File *read_side(PHYSFS_File *f)
{
    tmpfile_entry *entry = tmpfile_find(f);
    if (!entry)
        return f;
    PHYSFS_sint64 position = PHYSFS_tell(f);
    if (position < 0 || !PHYSFS_flush(f) || !PHYSFS_seek(entry->reader, static_cast<PHYSFS_uint64>(position)))
        return nullptr;
    return entry->reader;
}

// Reads from the file itself, past the pushback store; -1 on failure.
PHYSFS_sint64 underlying_read(PHYSFS_File *f, void *out, size_t size)
{
    PHYSFS_File *reader = read_side(f);
    if (!reader)
        return -1;
    PHYSFS_sint64 got = PHYSFS_readBytes(reader, out, size);
    // A temporary file's position lives in its writing handle.
    if (reader != f && got > 0)
        PHYSFS_seek(f, static_cast<PHYSFS_uint64>(PHYSFS_tell(reader)));
    return got;
}

bool underlying_eof(PHYSFS_File *f)
{
    PHYSFS_File *reader = read_side(f);
    return !reader || PHYSFS_eof(reader);
}

// A name for a temporary file that the virtual file system accepts (relative,
// in the write directory, 8.3 for DOS) and that no mount holds yet.
std::string tmpfile_name()
{
    static uint32_t state = static_cast<uint32_t>(time(nullptr)) ^ (static_cast<uint32_t>(getpid()) << 16) ^ 1u;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < TMPFILE_NAME_TRIES; ++attempt) {
        // xorshift32: a new six-character stem each try.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::string name = "ql";
        uint32_t value = state;
        for (int i = 0; i < 6; ++i, value /= 36)
            name += digits[value % 36];
        name += ".tmp";
        if (!PHYSFS_exists(name.c_str()))
            return name;
    }
    return {};
}

// After PHYSFS_close of a temporary file's handle: delete the file and forget it.
void tmpfile_release(PHYSFS_File *f)
{
    auto entry = std::find_if(tmpfile_table.begin(), tmpfile_table.end(),
                              [f](const tmpfile_entry &e) { return e.handle == f; });
    if (entry == tmpfile_table.end())
        return;
    PHYSFS_close(entry->reader);
    PHYSFS_delete(entry->path.c_str());
    tmpfile_table.erase(entry);
}

unsigned long handle_number(const PHYSFS_File *f)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(f));
}

// The C library's errno for what PhysicsFS reported, so that callers written
// against the C streams (Lua's io library) report what they would there.
int errno_for(PHYSFS_ErrorCode code)
{
    switch (code) {
    case PHYSFS_ERR_OK:
        return 0;
    case PHYSFS_ERR_OUT_OF_MEMORY:
        return ENOMEM;
    case PHYSFS_ERR_NOT_FOUND:
    case PHYSFS_ERR_NOT_MOUNTED:
    case PHYSFS_ERR_BAD_FILENAME:
        return ENOENT;
    case PHYSFS_ERR_NOT_A_FILE:
        return EISDIR;
    case PHYSFS_ERR_READ_ONLY:
        return EROFS;
    case PHYSFS_ERR_PERMISSION:
    case PHYSFS_ERR_NO_WRITE_DIR:
    case PHYSFS_ERR_SYMLINK_FORBIDDEN:
    case PHYSFS_ERR_BAD_PASSWORD:
        return EACCES;
    case PHYSFS_ERR_NO_SPACE:
        return ENOSPC;
    case PHYSFS_ERR_OPEN_FOR_READING:
    case PHYSFS_ERR_OPEN_FOR_WRITING:
        return EBADF;
    case PHYSFS_ERR_INVALID_ARGUMENT:
    case PHYSFS_ERR_PAST_EOF:
        return EINVAL;
    case PHYSFS_ERR_SYMLINK_LOOP:
        return ELOOP;
    case PHYSFS_ERR_BUSY:
    case PHYSFS_ERR_FILES_STILL_OPEN:
        return EBUSY;
    case PHYSFS_ERR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case PHYSFS_ERR_DUPLICATE:
        return EEXIST;
    case PHYSFS_ERR_UNSUPPORTED:
        return ENOSYS;
    default:
        return EIO;
    }
}

// A PhysicsFS call has just failed: its error is read (which clears it) once,
// here, and becomes errno. A failure PhysicsFS gave no reason for leaves errno
// as the caller set it.
void fail_with_last_error()
{
    if (int e = errno_for(PHYSFS_getLastErrorCode()))
        errno = e;
}

// size * count, or false when it does not fit.
bool byte_count(size_t size, size_t count, size_t *total)
{
    return !__builtin_mul_overflow(size, count, total);
}

}  // namespace

namespace {

// Directories are not files: opening one (or the empty name, which is the
// root of the search path) for reading fails as the C library's open does,
// instead of giving a handle that reads nothing.
PHYSFS_ErrorCode directory_refusal(const char *path)
{
    if (*path == '\0')
        return PHYSFS_ERR_NOT_FOUND;
    PHYSFS_Stat st;
    if (PHYSFS_stat(path, &st) && st.filetype == PHYSFS_FILETYPE_DIRECTORY)
        return PHYSFS_ERR_NOT_A_FILE;
    return PHYSFS_ERR_OK;
}

PHYSFS_File *open_for_reading(const char *path, PHYSFS_ErrorCode *code)
{
    *code = directory_refusal(path);
    if (*code != PHYSFS_ERR_OK)
        return nullptr;
    PHYSFS_File *f = PHYSFS_openRead(path);
    if (!f) {
        *code = PHYSFS_getLastErrorCode();
        return nullptr;
    }
    // Without a buffer the handle is still usable, only slower.
    PHYSFS_setBuffer(f, READ_BUFFER_BYTES);
    return f;
}

}  // namespace

PHYSFS_File *fs_fopen(const char *path, const char *mode)
{
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    bool writing = strchr(mode, 'w') || strchr(mode, 'a');
    PHYSFS_File *f = nullptr;
    PHYSFS_ErrorCode code = PHYSFS_ERR_OK;
    if (strchr(mode, 'w'))
        f = PHYSFS_openWrite(path);
    else if (strchr(mode, 'a'))
        f = PHYSFS_openAppend(path);
    else
        f = open_for_reading(path, &code);
    if (f) {
        log_debug("fs_fopen: Opened %s with ptr 0x%lx\n", path, handle_number(f));
        return f;
    }
    if (writing)
        code = PHYSFS_getLastErrorCode();
    log_debug("fs_fopen: Failed to open file %s: error %d\n", path, static_cast<int>(code));
    // Set after the log line, whose own file calls may touch errno. A name
    // outside the write directory is refused, not missing.
    if (writing && code == PHYSFS_ERR_BAD_FILENAME)
        errno = EACCES;
    else if (int e = errno_for(code))
        errno = e;
    return nullptr;
}

PHYSFS_File *fs_freopen(const char *path, const char *mode, PHYSFS_File *old)
{
    if (!old) {
        errno = EBADF;
        return nullptr;
    }
    fs_close(old);
    return fs_fopen(path, mode);
}

int fs_close(PHYSFS_File *f)
{
    if (!f) {
        errno = EBADF;
        return 1;
    }
    log_debug("fs_close: Closing file ptr 0x%lx\n", handle_number(f));
    bool closed = PHYSFS_close(f) != 0;
    if (!closed)
        fail_with_last_error();
    pushback_discard(f);
    tmpfile_release(f);
    return closed ? 0 : 1;
}

size_t fs_fread(void *buf, size_t size, size_t count, PHYSFS_File *f)
{
    size_t total;
    if (!f) {
        errno = EBADF;
        return 0;
    }
    if (size == 0 || count == 0)
        return 0;
    if (!byte_count(size, count, &total)) {
        errno = EINVAL;
        return 0;
    }
    auto *out = static_cast<uint8_t *>(buf);
    size_t got = 0;
    if (pushback_buffer *buffer = pushback_find(f))
        got = pushback_take(buffer, out, total);
    if (got < total) {
        PHYSFS_sint64 read = underlying_read(f, out + got, total - got);
        if (read > 0)
            got += static_cast<size_t>(read);
        else if (read < 0)
            fail_with_last_error();
    }
    return got / size;
}

size_t fs_fwrite(const void *buf, size_t size, size_t count, PHYSFS_File *f)
{
    size_t total;
    if (!f) {
        errno = EBADF;
        return 0;
    }
    if (size == 0 || count == 0)
        return 0;
    if (!byte_count(size, count, &total)) {
        errno = EINVAL;
        return 0;
    }
    PHYSFS_sint64 written = PHYSFS_writeBytes(f, buf, total);
    if (written < 0 || static_cast<size_t>(written) < total)
        fail_with_last_error();
    return written > 0 ? static_cast<size_t>(written) / size : 0;
}

int fs_fgetc(PHYSFS_File *f)
{
    if (!f) {
        errno = EBADF;
        return EOF;
    }
    uint8_t byte;
    pushback_buffer *buffer = pushback_find(f);
    if (buffer && pushback_take(buffer, &byte, 1) == 1)
        return byte;
    PHYSFS_sint64 read = underlying_read(f, &byte, 1);
    if (read == 1)
        return byte;
    if (read < 0)
        fail_with_last_error();
    return EOF;
}

int fs_ungetc(int ch, PHYSFS_File *f)
{
    if (!f || ch == EOF)
        return EOF;
    pushback_buffer *buffer = pushback_find_or_make(f);
    if (!buffer || buffer->count >= PUSHBACK_BYTES)
        return EOF;
    auto byte = static_cast<uint8_t>(ch & 255);
    buffer->bytes[static_cast<size_t>(buffer->count++)] = byte;
    return byte;
}

int fs_feof(PHYSFS_File *f)
{
    if (!f)
        return 1;
    if (pushback_waiting(f) > 0)
        return 0;
    return underlying_eof(f) ? 1 : 0;
}

int fs_ferror(PHYSFS_File *)
{
    return 0;
}

void fs_clearerr(PHYSFS_File *)
{
}

long fs_ftell(PHYSFS_File *f)
{
    if (!f) {
        errno = EBADF;
        return -1;
    }
    PHYSFS_sint64 position = PHYSFS_tell(f);
    if (position < 0) {
        fail_with_last_error();
        return -1;
    }
    // Bytes pushed back step the position back, as in the C library; more of
    // them than the position leaves it at the start.
    position -= pushback_waiting(f);
    return static_cast<long>(std::max<PHYSFS_sint64>(position, 0));
}

namespace {

// Where a seek would go, or -1 (errno set) when it cannot go there.
PHYSFS_sint64 seek_target(PHYSFS_File *f, long offset, int whence)
{
    PHYSFS_sint64 base = 0;
    if (whence == SEEK_CUR) {
        base = fs_ftell(f);
    } else if (whence == SEEK_END) {
        base = PHYSFS_fileLength(f);
        if (base < 0)
            fail_with_last_error();
    }
    if (base < 0)
        return -1;
    PHYSFS_sint64 target;
    if (__builtin_add_overflow(base, static_cast<PHYSFS_sint64>(offset), &target) || target < 0) {
        errno = EINVAL;
        return -1;
    }
    return target;
}

}  // namespace

// A seek that fails leaves the handle as it was: its position and the bytes
// pushed back on it.
int fs_fseek(PHYSFS_File *f, long offset, int whence)
{
    if (!f) {
        errno = EBADF;
        return 1;
    }
    PHYSFS_sint64 target = seek_target(f, offset, whence);
    if (target < 0)
        return 1;
    PHYSFS_sint64 before = PHYSFS_tell(f);
    if (!PHYSFS_seek(f, static_cast<PHYSFS_uint64>(target))) {
        fail_with_last_error();
        // A failed seek may have dropped the read buffer; going back to where
        // the handle was refills it from the right place.
        int saved = errno;
        if (before >= 0)
            PHYSFS_seek(f, static_cast<PHYSFS_uint64>(before));
        errno = saved;
        return 1;
    }
    pushback_drop(f);
    return 0;
}

void fs_rewind(PHYSFS_File *f)
{
    if (!f)
        return;
    if (PHYSFS_seek(f, 0))
        pushback_drop(f);
    else
        fail_with_last_error();
}

int fs_fflush(PHYSFS_File *f)
{
    if (!f) {
        errno = EBADF;
        return 1;
    }
    if (PHYSFS_flush(f))
        return 0;
    fail_with_last_error();
    return 1;
}

int fs_vfprintf(PHYSFS_File *f, const char *fmt, va_list args)
{
    if (!f) {
        errno = EBADF;
        return -1;
    }
    int length = vsnprintf(fs_printf_buffer.data(), fs_printf_buffer.size(), fmt, args);
    if (length < 0)
        return -1;
    // What did not fit is cut off: the buffer holds at most 8191 characters.
    size_t held = std::min(static_cast<size_t>(length), fs_printf_buffer.size() - 1);
    PHYSFS_sint64 written = PHYSFS_writeBytes(f, fs_printf_buffer.data(), held);
    if (written < 0 || static_cast<size_t>(written) < held)
        fail_with_last_error();
    return static_cast<int>(written);
}

int fs_fprintf(PHYSFS_File *f, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = fs_vfprintf(f, fmt, args);
    va_end(args);
    return result;
}

int fs_setvbuf(PHYSFS_File *, char *, int, size_t)
{
    return 0;
}

PHYSFS_File *fs_tmpfile()
{
    if (tmpfile_table.size() >= TMPFILE_TABLE_SIZE) {
        errno = EMFILE;
        return nullptr;
    }
    std::string path = tmpfile_name();
    if (path.empty()) {
        errno = EEXIST;
        return nullptr;
    }
    PHYSFS_File *f = fs_fopen(path.c_str(), "wb+");
    if (!f)
        return nullptr;
    // The write directory is at the front of the search path, and the name is
    // in no other mount, so this finds the file just made.
    PHYSFS_File *reader = PHYSFS_openRead(path.c_str());
    if (!reader) {
        fail_with_last_error();
        PHYSFS_close(f);
        PHYSFS_delete(path.c_str());
        return nullptr;
    }
    tmpfile_table.push_back({f, reader, std::move(path)});
    return f;
}

void fs_file_shutdown()
{
    pushback_table.clear();
    pushback_table.shrink_to_fit();
    for (tmpfile_entry &entry : tmpfile_table) {
        PHYSFS_close(entry.handle);
        PHYSFS_close(entry.reader);
        PHYSFS_delete(entry.path.c_str());
    }
    tmpfile_table.clear();
}
