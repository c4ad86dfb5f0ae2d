// libFuzzer target for the WAV reader (src/wave/wave.cpp): each input is a
// file opened through the virtual file system as the engine opens it. A
// refusal with its error record is the expected answer to bad input; a
// crash, a leak, an abort, a read outside the buffer or a frame read past the
// end of the data is the fault.
//
// The first input byte picks a form: odd, the rest is the file as it is;
// even, the rest gives a "fmt " body, an extra chunk and a data chunk whose
// claimed size may differ from what follows, written as a well-formed RIFF
// file, so that the reads start early instead of waiting for the fuzzer to
// find the chunk ids.
//
// A file that opens is then told, sought and read: from the start, from the
// end, past the end and by offsets taken from the input's last bytes (which
// are part of the file too), so the frame arithmetic meets fuzzed block
// aligns, channel counts and data sizes. Every error is read and cleared as
// the engine does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "drivers.h"
#include "fs.h"
#include "wave/wave.h"

// The video table of this target (the others are null_tables.cpp's): the
// reader reaches no device.
namespace {
const video_driver fuzz_video{};
}  // namespace

const video_driver &platform_video_driver = fuzz_video;

namespace {

// Reads from the input's tail, byte by byte; zeros once it runs out.
struct byte_source {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    int64_t next_offset()
    {
        uint32_t v = next() | next() << 8 | next() << 16;
        return (next() & 1) ? -static_cast<int64_t>(v) : v;
    }
};

void put_le32(std::string &out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((v >> shift) & 0xFF);
}

std::string take(byte_source &in, size_t count)
{
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes += static_cast<char>(in.next());
    return bytes;
}

std::string built_file(byte_source in)
{
    std::string chunks = "fmt ";
    uint32_t format_size = in.next() % 56;
    put_le32(chunks, format_size);
    chunks += take(in, format_size);
    if (format_size & 1)
        chunks += '\0';
    uint8_t extra = in.next();
    if (extra & 1) {
        chunks += (extra & 2) ? "fact" : "LIST";
        uint32_t extra_size = extra >> 2;
        put_le32(chunks, extra_size);
        chunks += take(in, extra_size);
        if (extra_size & 1)
            chunks += '\0';
    }
    chunks += "data";
    uint32_t claimed = in.next() | in.next() << 8 | in.next() << 16 | in.next() << 24;
    put_le32(chunks, claimed);
    chunks += take(in, in.size - in.at);
    std::string file = "RIFF";
    put_le32(file, static_cast<uint32_t>(4 + chunks.size()));
    return file + "WAVE" + chunks;
}

std::string work_dir;

void remove_work_dir()
{
    remove((work_dir + "/in.wav").c_str());
    remove(work_dir.c_str());
}

std::string fuzz_mount()
{
    static std::string file;
    if (!file.empty())
        return file;
    char pattern[] = "/tmp/quillamo-fuzz-wave-XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    work_dir = pattern;
    atexit(remove_work_dir);
    char *paths[] = {pattern};
    drivers_bind();
    fs_init("quillamo", 1, paths);
    file = std::string(pattern) + "/in.wav";
    return file;
}

// An error the reader reports must come with a code from its list.
void take_error()
{
    const wave_error *e = wave_err();
    if (e->code < WAVE_OK || e->code > WAVE_ERR_PARAM)
        abort();
    wave_err_clear();
}

// Reads up to `frames` frames and checks the count against the data left.
void read_frames(WaveFile *w, std::vector<uint8_t> &buffer, size_t frames)
{
    uint16_t align = w->format_chunk.block_align;
    size_t room = buffer.size() / align;
    if (frames > room)
        frames = room;
    uint64_t before = wave_tell(w);
    take_error();
    size_t got = wave_read(w, buffer.data(), frames);
    take_error();
    uint64_t length = wave_get_length(w);
    if (got > frames || (before <= length && got > length - before) || (before > length && got != 0))
        abort();
}

void exercise(WaveFile *w, byte_source ops)
{
    std::vector<uint8_t> buffer(1 << 16);
    wave_get_num_channels(w);
    wave_get_sample_rate(w);
    wave_get_sample_size(w);
    uint64_t in_file = wave_get_length_in_file(w);
    take_error();
    if (in_file > wave_get_length(w))
        abort();
    read_frames(w, buffer, 4096);
    wave_seek(w, 0, 0);
    take_error();
    read_frames(w, buffer, 4096);
    wave_seek(w, -1, 2);
    take_error();
    read_frames(w, buffer, 4);
    wave_seek(w, 3, 2);
    take_error();
    read_frames(w, buffer, 4);
    for (int i = 0; i < 4; ++i) {
        int origin = ops.next() % 4;
        wave_seek(w, ops.next_offset(), origin);
        take_error();
        read_frames(w, buffer, ops.next() * 16u);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fuzz_mount();
    if (size == 0)
        return 0;
    std::string file = (data[0] & 1) ? std::string(reinterpret_cast<const char *>(data) + 1, size - 1)
                                     : built_file(byte_source{data + 1, size - 1});
    FILE *out = fopen(path.c_str(), "wb");
    if (!out || fwrite(file.data(), 1, file.size(), out) != file.size())
        abort();
    fclose(out);
    WaveFile *w = wave_open("in.wav", WAVE_OPEN_READ);
    if (!w)
        abort();
    if (wave_err()->code == WAVE_OK) {
        size_t tail = size < 16 ? size : 16;
        exercise(w, byte_source{data + size - tail, tail});
    }
    take_error();
    wave_close(w);
    return 0;
}
