// The WAV reader: walks the RIFF/WAVE chunks of a file opened through the
// engine's file layer, keeps the format description and reads frames (one
// sample of every channel, block_align bytes) from the data chunk.
//
// Errors are not returned by value alone: they are left in a per-thread
// error record that the caller reads with wave_err and clears with
// wave_err_clear. While an error is pending, every call that could record
// another (open, tell, seek, read) returns at once with its failure value
// and leaves the pending error as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include <physfs.h>

enum : uint32_t {
    WAVE_OPEN_READ = 1,
    WAVE_OPEN_WRITE = 2,
    WAVE_OPEN_APPEND = 4,
};

enum : int {
    WAVE_OK = 0,
    WAVE_ERR_OS = 1,      // the file layer failed; the message has errno and its text
    WAVE_ERR_FORMAT = 2,  // the file's contents
    WAVE_ERR_MODE = 3,    // an operation the open mode does not allow
    WAVE_ERR_PARAM = 4,   // a bad argument
};

enum : uint16_t {
    WAVE_FORMAT_PCM = 1,
    WAVE_FORMAT_IEEE_FLOAT = 3,
    WAVE_FORMAT_ALAW = 6,
    WAVE_FORMAT_MULAW = 7,
};

struct wave_error {
    int code;
    char *message;
    int literal;  // 1: message is a literal, not to be freed
};

struct wave_riff_chunk {
    uint32_t id, size, form;
    int64_t offset;  // the file position behind the form
};

// The "fmt " chunk: its header, the position of its body and its first 40
// body bytes as stored (fields beyond a shorter chunk are 0).
struct wave_format_chunk {
    uint32_t id, size;
    int64_t offset;
    uint16_t format_tag, num_channels;
    uint32_t sample_rate, avg_bytes_per_sec;
    uint16_t block_align, bits_per_sample, ext_size, valid_bits_per_sample;
    uint32_t channel_mask;
    uint8_t subformat[16];
};

struct wave_fact_chunk {
    uint32_t id, size;
    int64_t offset;
    uint32_t sample_length;
};

struct wave_data_chunk {
    uint32_t id, size;
    int64_t offset;  // the file position of the first frame
};

struct WaveFile {
    PHYSFS_File *file;  // null when opening failed
    char *name;
    uint32_t mode;
    uint32_t write_flag;  // used only when writing; 0 when reading
    wave_riff_chunk riff_chunk;
    wave_format_chunk format_chunk;
    wave_fact_chunk fact_chunk;
    wave_data_chunk data_chunk;
};

// The allocator the module uses; each function takes the context first. The
// defaults (null context) call malloc, realloc and free and end the process
// when an allocation fails.
struct wave_allocator {
    void *(*malloc)(void *context, size_t size);
    void *(*realloc)(void *context, void *pointer, size_t size);
    void (*free)(void *context, void *pointer);
    void *context;
};

void *wave_default_malloc(void *context, size_t size);
void *wave_default_realloc(void *context, void *pointer, size_t size);
void wave_default_free(void *context, void *pointer);
// Replaces the allocator; null restores the defaults. Records must be closed
// with the allocator they were opened with.
void wave_set_allocator(const wave_allocator *allocator);

// A new record for the path, or null only when it cannot be allocated.
// Whether the file opened and its header was accepted is in wave_err: the
// caller checks it after the call, and on an error reports it, clears it and
// closes the record. On success the position is at the first frame.
WaveFile *wave_open(const char *path, uint32_t mode);
// Closes the file (a failed close is ignored) and frees the record; null is ignored.
void wave_close(WaveFile *self);

wave_error *wave_err();
void wave_err_clear();

uint16_t wave_get_num_channels(const WaveFile *self);
uint32_t wave_get_sample_rate(const WaveFile *self);
// Bytes per sample: block_align / num_channels (0 without channels).
uint16_t wave_get_sample_size(const WaveFile *self);
// Frames the data chunk claims: its size / block_align (0 without a block align).
uint64_t wave_get_length(const WaveFile *self);
// Frames of the data chunk that the file really holds: the claimed length,
// cut where the file ends. Records an error and returns 0 when the file's
// length cannot be learned; the position is kept.
uint64_t wave_get_length_in_file(WaveFile *self);

// origin 0: from the first frame; 1: from the current frame; 2: from the end.
// 0, or the error code, which is also left in wave_err (a pending error's
// code when one was pending).
int wave_seek(WaveFile *self, int64_t offset, int origin);
// Frames read into buffer (room for frames × block_align bytes); never past
// the end of the data chunk or of the file.
size_t wave_read(WaveFile *self, void *buffer, size_t frames);
// The current frame, or all ones on an error.
uint64_t wave_tell(WaveFile *self);
