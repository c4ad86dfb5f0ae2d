/*
 * Parses a WAV header into a WaveFile and then serves frames from its data chunk. wave_open zeroes
 * the record, opens the file and has wave_parse_header walk the chunks up to the data, filling the
 * structs that the getters, wave_tell, wave_seek and wave_read compute from. The current frame is
 * not stored but derived from the file position, so code that moves the file for its own ends must
 * put it back. Failures go to the per-thread g_err, which makes later tell, seek and read calls
 * return early until wave_err_clear; memory comes from g_allocator.
 */
#include "wave/wave.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs_file.h"

namespace {

// literal starts at 1 because the empty message is a string constant that must not reach
// wave_free.
thread_local wave_error g_err{WAVE_OK, const_cast<char *>(""), 1};

constexpr wave_allocator DEFAULT_ALLOCATOR{wave_default_malloc, wave_default_realloc,
                                           wave_default_free, nullptr};
wave_allocator g_allocator = DEFAULT_ALLOCATOR;

// The first character lands in the lowest byte, as le32 reads it from a file, so ids compare as
// plain integers: "RIFF" is 0x46464952. The array type admits four characters plus the terminator,
// which is why "fmt " carries its space.
constexpr uint32_t fourcc(const char (&id)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}

constexpr uint32_t ID_RIFF = fourcc("RIFF");
constexpr uint32_t ID_WAVE = fourcc("WAVE");
constexpr uint32_t ID_FMT = fourcc("fmt ");
constexpr uint32_t ID_FACT = fourcc("fact");
constexpr uint32_t ID_DATA = fourcc("data");
// The 16 bytes of basic fields, 2 of ext_size, 2 of valid bits, 4 of channel mask and 16 of
// subformat.
constexpr uint32_t FORMAT_BODY = 40;
constexpr uint32_t FACT_BODY = 4;

// An allocation that cannot fail quietly: the process ends as a failed
// assertion would, also in builds without assertions.
[[noreturn]] void wave_alloc_failed(const char *function, const char *expression)
{
    fprintf(stderr, "../src/wave/wave: %s: Assertion `%s' failed.\n", function, expression);
    abort();
}

void *wave_malloc(size_t size)
{
    return g_allocator.malloc(g_allocator.context, size);
}

void wave_free(void *pointer)
{
    if (pointer)
        g_allocator.free(g_allocator.context, pointer);
}

char *wave_strdup(const char *text)
{
    size_t n = strlen(text);
    auto *copy = static_cast<char *>(wave_malloc(n + 1));
    if (copy)
        memcpy(copy, text, n + 1);
    return copy;
}

// The formatted text in a new buffer, or null when formatting fails.
char *wave_vasprintf(const char *format, va_list args)
{
    // A va_list cannot be walked twice, so the measuring pass uses a copy and leaves args for the
    // pass that writes.
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0)
        return nullptr;
    auto *text = static_cast<char *>(wave_malloc(static_cast<size_t>(length) + 1));
    if (text && vsnprintf(text, static_cast<size_t>(length) + 1, format, args) < 0) {
        wave_free(text);
        return nullptr;
    }
    return text;
}

bool wave_err_pending()
{
    return g_err.code != WAVE_OK;
}

// At most one error is pending: a second one is dropped, the first kept.
// (The public calls return before they could record a second.)
__attribute__((format(printf, 2, 3))) void wave_err_set(int code, const char *format, ...)
{
    if (wave_err_pending())
        return;
    va_list args;
    va_start(args, format);
    // The message is null when formatting or allocation fails. The code is set regardless, so the
    // error still counts as pending, and wave_free accepts the null later.
    g_err.message = wave_vasprintf(format, args);
    va_end(args);
    g_err.code = code;
    g_err.literal = 0;
}

// Keeps the pointer without copying, so text must outlive the error; string literals do.
void wave_err_set_literal(int code, const char *text)
{
    if (wave_err_pending())
        return;
    g_err.code = code;
    g_err.message = const_cast<char *>(text);
    g_err.literal = 1;
}

void wave_err_set_errno(const char *what, int error)
{
    wave_err_set(WAVE_ERR_OS, "%s() failed [errno %d: %s]", what, error, strerror(error));
}

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not fit
// after << 24.
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads size bytes as one item, so a partial read counts as failure. A size of 0 fails as well,
// which is how an empty fmt or fact chunk gets refused.
bool wave_read_exact(WaveFile *self, void *buffer, size_t size)
{
    if (size == 0 || fs_fread(buffer, size, 1, self->file) != 1) {
        wave_err_set_literal(WAVE_ERR_FORMAT, "Unexpected EOF");
        return false;
    }
    return true;
}

// Steps over bytes from the current position.
bool wave_skip(WaveFile *self, int64_t bytes)
{
    if (bytes == 0)
        return true;
    if (fs_fseek(self->file, static_cast<long>(bytes), SEEK_CUR) != 0) {
        wave_err_set_errno("fseek", errno);
        return false;
    }
    return true;
}

// The body's part beyond what was kept, and the pad byte that follows a
// chunk of odd size.
bool wave_skip_rest(WaveFile *self, uint32_t size, uint32_t kept)
{
    // kept must not exceed size, or the unsigned difference wraps. With size 41 and kept 40 this
    // steps over 1 byte of body and 1 of padding. The sum is 64-bit, so size 0xFFFFFFFF with its
    // pad byte does not wrap to 0.
    return wave_skip(self, static_cast<int64_t>(size - kept) + (size & 1));
}

bool wave_tell_into(WaveFile *self, int64_t *offset)
{
    long position = fs_ftell(self->file);
    if (position < 0) {
        wave_err_set_errno("ftell", errno);
        return false;
    }
    *offset = position;
    return true;
}

bool wave_read_format(WaveFile *self, uint32_t size)
{
    wave_format_chunk &f = self->format_chunk;
    // Cleared first so that a second fmt chunk replaces an earlier one completely.
    f = wave_format_chunk{};
    f.id = ID_FMT;
    f.size = size;
    if (!wave_tell_into(self, &f.offset))
        return false;
    // Zero-filled because a short chunk fills just its start: with a 16-byte body, ext_size and
    // the fields after it read as 0.
    uint8_t body[FORMAT_BODY] = {};
    uint32_t kept = size < FORMAT_BODY ? size : FORMAT_BODY;
    if (!wave_read_exact(self, body, kept))
        return false;
    f.format_tag = le16(body);
    f.num_channels = le16(body + 2);
    f.sample_rate = le32(body + 4);
    f.avg_bytes_per_sec = le32(body + 8);
    f.block_align = le16(body + 12);
    f.bits_per_sample = le16(body + 14);
    f.ext_size = le16(body + 16);
    f.valid_bits_per_sample = le16(body + 18);
    f.channel_mask = le32(body + 20);
    memcpy(f.subformat, body + 24, sizeof f.subformat);
    if (!wave_skip_rest(self, size, kept))
        return false;
    // Checked against the stored tag alone; the subformat bytes play no part. Tag 2, for example,
    // is refused with the text 0x00000002.
    switch (f.format_tag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
        return true;
    default:
        wave_err_set(WAVE_ERR_FORMAT, "Unsupported format tag: %#010x", f.format_tag);
        return false;
    }
}

bool wave_read_fact(WaveFile *self, uint32_t size)
{
    wave_fact_chunk &f = self->fact_chunk;
    f = wave_fact_chunk{};
    f.id = ID_FACT;
    f.size = size;
    if (!wave_tell_into(self, &f.offset))
        return false;
    uint8_t body[FACT_BODY] = {};
    uint32_t kept = size < FACT_BODY ? size : FACT_BODY;
    if (!wave_read_exact(self, body, kept))
        return false;
    // Kept for information: frame counts here come from the data chunk's size, not from this
    // value.
    f.sample_length = le32(body);
    return wave_skip_rest(self, size, kept);
}

// Walks the chunks up to the data; every error stops the walk, and on success
// the position is at the first byte of the data.
void wave_parse_header(WaveFile *self)
{
    uint8_t header[8];
    if (!wave_read_exact(self, header, 8))
        return;
    self->riff_chunk.id = le32(header);
    // Stored but not used as a limit; the walk is bounded by the data chunk or by the end of the
    // file.
    self->riff_chunk.size = le32(header + 4);
    if (self->riff_chunk.id != ID_RIFF) {
        wave_err_set_literal(WAVE_ERR_FORMAT, "Not a RIFF file");
        return;
    }
    if (!wave_read_exact(self, header, 4))
        return;
    self->riff_chunk.form = le32(header);
    if (self->riff_chunk.form != ID_WAVE) {
        wave_err_set_literal(WAVE_ERR_FORMAT, "Not a WAVE file");
        return;
    }
    if (!wave_tell_into(self, &self->riff_chunk.offset))
        return;
    // Each pass starts at a chunk header, so every branch that continues must leave the position
    // behind the chunk's body and padding. A file that runs out before a data chunk ends the walk
    // with "Unexpected EOF".
    for (;;) {
        if (!wave_read_exact(self, header, 8))
            return;
        uint32_t id = le32(header);
        uint32_t size = le32(header + 4);
        bool ok;
        // Leaves the loop without touching the body, so the position stays on the first frame and
        // chunks behind the data are not visited.
        if (id == ID_DATA) {
            self->data_chunk.id = id;
            self->data_chunk.size = size;
            if (!wave_tell_into(self, &self->data_chunk.offset))
                return;
            break;
        } else if (id == ID_FMT) {
            ok = wave_read_format(self, size);
        } else if (id == ID_FACT) {
            ok = wave_read_fact(self, size);
        } else {
            ok = wave_skip_rest(self, size, 0);
        }
        if (!ok)
            return;
    }
    // The id is still 0 from wave_init if no fmt chunk was met. Zero channels or block align must
    // be refused because tell, seek and read divide by them.
    if (self->format_chunk.id != ID_FMT)
        wave_err_set_literal(WAVE_ERR_FORMAT, "No fmt chunk before the data chunk");
    else if (self->format_chunk.num_channels == 0 || self->format_chunk.block_align == 0)
        wave_err_set(WAVE_ERR_FORMAT, "Invalid fmt chunk: %u channels, block align %u",
                     self->format_chunk.num_channels, self->format_chunk.block_align);
}

void wave_init(WaveFile *self, const char *path, uint32_t mode)
{
    *self = WaveFile{};
    // The record is already zeroed here, so after this or any later early return wave_close finds
    // either valid or null pointers.
    if (wave_err_pending())
        return;
    self->file = fs_fopen(path, "rb");
    if (!self->file) {
        // Copied at once so that the number and the text in the message describe the same failure.
        int error = errno;
        wave_err_set(WAVE_ERR_OS, "Error when opening %s [errno %d: %s]", path ? path : "(null)",
                     error, strerror(error));
        return;
    }
    self->name = wave_strdup(path);
    // Recorded as given; the file is opened for reading whatever it says, and wave_read tests the
    // bit.
    self->mode = mode;
    wave_parse_header(self);
}

void wave_finalize(WaveFile *self)
{
    wave_free(self->name);
    self->name = nullptr;
    if (self->file)
        fs_close(self->file);
    self->file = nullptr;
}

// Only a record whose header was accepted has frames to tell, seek and read.
bool wave_check_open(const WaveFile *self)
{
    // data_chunk.id is set before the fmt chunk is judged, so the id alone does not prove an
    // accepted header; the two divisors are tested as well.
    if (self && self->file && self->data_chunk.id == ID_DATA && self->format_chunk.block_align &&
        self->format_chunk.num_channels)
        return true;
    wave_err_set_literal(WAVE_ERR_PARAM, "Invalid WaveFile");
    return false;
}

}  // namespace

void *wave_default_malloc(void *, size_t size)
{
    // malloc(0) may return null, which would be mistaken for a failed allocation, so at least 1
    // byte is requested.
    void *p = malloc(size ? size : 1);
    if (!p)
        wave_alloc_failed("wave_default_malloc", "p != NULL");
    return p;
}

void *wave_default_realloc(void *, void *pointer, size_t size)
{
    void *ptr = realloc(pointer, size ? size : 1);
    if (!ptr)
        wave_alloc_failed("wave_default_realloc", "ptr != NULL");
    return ptr;
}

void wave_default_free(void *, void *pointer)
{
    free(pointer);
}

void wave_set_allocator(const wave_allocator *allocator)
{
    // The struct is copied, so the caller's need not live on, but whatever its context points to
    // must.
    g_allocator = allocator ? *allocator : DEFAULT_ALLOCATOR;
}

WaveFile *wave_open(const char *path, uint32_t mode)
{
    auto *self = static_cast<WaveFile *>(wave_malloc(sizeof(WaveFile)));
    if (!self)
        return nullptr;
    // The result of opening is left in wave_err; the record is returned even on failure and still
    // has to be closed.
    wave_init(self, path, mode);
    return self;
}

void wave_close(WaveFile *self)
{
    if (!self)
        return;
    // Has to come first, as it reads the name and file out of the record freed next.
    wave_finalize(self);
    wave_free(self);
}

wave_error *wave_err()
{
    return &g_err;
}

void wave_err_clear()
{
    if (!wave_err_pending())
        return;
    // Formatted messages belong to the allocator, literals do not. The reset afterwards drops the
    // pointer, so clearing twice frees once.
    if (!g_err.literal)
        wave_free(g_err.message);
    g_err = wave_error{WAVE_OK, const_cast<char *>(""), 1};
}

uint16_t wave_get_num_channels(const WaveFile *self)
{
    return self->format_chunk.num_channels;
}

uint32_t wave_get_sample_rate(const WaveFile *self)
{
    return self->format_chunk.sample_rate;
}

uint16_t wave_get_sample_size(const WaveFile *self)
{
    const wave_format_chunk &f = self->format_chunk;
    return f.num_channels ? static_cast<uint16_t>(f.block_align / f.num_channels) : 0;
}

uint64_t wave_get_length(const WaveFile *self)
{
    const wave_format_chunk &f = self->format_chunk;
    // The division drops an incomplete last frame: 10 bytes with a block align of 4 are 2 frames.
    return f.block_align ? self->data_chunk.size / f.block_align : 0;
}

uint64_t wave_get_length_in_file(WaveFile *self)
{
    if (wave_err_pending() || !wave_check_open(self))
        return 0;
    long position = fs_ftell(self->file);
    if (position < 0) {
        wave_err_set_errno("ftell", errno);
        return 0;
    }
    // A failed seek changes nothing.
    if (fs_fseek(self->file, 0, SEEK_END) != 0) {
        wave_err_set_errno("fseek", errno);
        return 0;
    }
    long end = fs_ftell(self->file);
    // Saved before the seek back, which may overwrite errno.
    int tell_error = errno;
    // Tried even when the ftell before it failed, so that the caller's position is kept whenever
    // possible.
    bool back = fs_fseek(self->file, position, SEEK_SET) == 0;
    if (end < 0 || !back) {
        wave_err_set_errno(end < 0 ? "ftell" : "fseek", end < 0 ? tell_error : errno);
        return 0;
    }
    // With data at 44, the file's end at 1044 and a block align of 4, 1000 bytes or 250 frames are
    // there; a chunk claiming 1000 frames is cut to 250. A file that ends before the data gives 0.
    int64_t bytes = end > self->data_chunk.offset ? end - self->data_chunk.offset : 0;
    uint64_t in_file = static_cast<uint64_t>(bytes) / self->format_chunk.block_align;
    uint64_t length = wave_get_length(self);
    return in_file < length ? in_file : length;
}

uint64_t wave_tell(WaveFile *self)
{
    if (wave_err_pending() || !wave_check_open(self))
        return UINT64_MAX;
    long position = fs_ftell(self->file);
    if (position == -1) {
        wave_err_set_errno("ftell", errno);
        return UINT64_MAX;
    }
    if (position < self->data_chunk.offset) {
        wave_err_set_literal(WAVE_ERR_PARAM, "Position before the data chunk");
        return UINT64_MAX;
    }
    // Rounds down, so a position inside a frame counts as that frame.
    return static_cast<uint64_t>(position - self->data_chunk.offset) / self->format_chunk.block_align;
}

int wave_seek(WaveFile *self, int64_t offset, int origin)
{
    if (wave_err_pending())
        return g_err.code;
    if (!wave_check_open(self))
        return g_err.code;
    int64_t base = 0;
    if (origin == 1) {
        // wave_tell's failure value is all ones, which would become -1 as a base, so the pending
        // error is checked before it is used.
        uint64_t current = wave_tell(self);
        if (wave_err_pending())
            return g_err.code;
        base = static_cast<int64_t>(current);
    } else if (origin == 2) {
        base = static_cast<int64_t>(wave_get_length(self));
    } else if (origin != 0) {
        wave_err_set_literal(WAVE_ERR_PARAM, "Invalid seek");
        return WAVE_ERR_PARAM;
    }
    int64_t target = 0;
    // Signed and 64-bit, so that the limit below is computed without mixing signs. That limit
    // divides instead of multiplying, which keeps offset + target * align within long.
    const int64_t align = self->format_chunk.block_align;
    // No upper bound but the file position's range.
    if (__builtin_add_overflow(offset, base, &target) || target < 0 ||
        target > (LONG_MAX - self->data_chunk.offset) / align) {
        wave_err_set_literal(WAVE_ERR_PARAM, "Invalid seek");
        return WAVE_ERR_PARAM;
    }
    // With 250 frames, data at 44 and a block align of 4, offset -10 from the end gives frame 240
    // and file position 1004.
    if (fs_fseek(self->file, static_cast<long>(self->data_chunk.offset + target * align), SEEK_SET) != 0) {
        wave_err_set_errno("fseek", errno);
        return WAVE_ERR_OS;
    }
    return WAVE_OK;
}

size_t wave_read(WaveFile *self, void *buffer, size_t frames)
{
    if (wave_err_pending())
        return 0;
    if (!self || !(self->mode & WAVE_OPEN_READ)) {
        wave_err_set_literal(WAVE_ERR_MODE, "This WaveFile is not readable");
        return 0;
    }
    if (!wave_check_open(self))
        return 0;
    uint64_t length = wave_get_length(self);
    uint64_t current = wave_tell(self);
    if (wave_err_pending())
        return 0;
    // Past the end of the data (after a seek beyond it) no frame is left.
    uint64_t left = current < length ? length - current : 0;
    // Keeps the read inside the data chunk, so chunks stored behind it are not returned as sound.
    uint64_t wanted = frames < left ? frames : left;
    if (wanted == 0)
        return 0;
    uint16_t channels = wave_get_num_channels(self);
    // Counts in samples, not frames: 100 stereo frames are requested as 200 elements.
    size_t elements = fs_fread(buffer, wave_get_sample_size(self), wanted * channels, self->file);
    // A short count by itself is no error, since the file may end before the claimed length; the
    // stream's error flag tells the two apart.
    if (fs_ferror(self->file)) {
        int error = errno;
        wave_err_set(WAVE_ERR_OS, "Error when reading %s [errno %d: %s]",
                     self->name ? self->name : "(null)", error, strerror(error));
        return 0;
    }
    // Reports complete frames: 5 stereo samples read count as 2.
    return elements / channels;
}
