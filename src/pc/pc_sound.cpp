/*
 * Makes the run's sound in machine time by mixing the OPL's stereo output with the speaker's mono
 * signal. Catching up to a time produces the missing frames in chunks; each chunk goes to the WAV
 * recording, to a ring buffer for the front, or to both. Retrace starts drive this regularly, and
 * finishing the recording makes the last frames. A reset completes the old recording before it
 * restarts the frame count.
 */
#include "pc/pc_sound.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_front.h"
#include "pc/pc_machine.h"
#include "pc/pc_opl.h"
#include "pc/pc_retrace.h"

namespace {

constexpr size_t CHUNK = 1024;
// What the front may leave untaken: about 1.3 seconds.
constexpr size_t FRONT_FRAMES = 65536;
constexpr size_t WAV_HEADER = 44;
// Leaves room for the 36 header bytes that the RIFF size also counts, so that 32-bit field cannot
// overflow.
constexpr uint64_t WAV_MAX_DATA = 0xffffffffu - 36;

// Plain data only: the recording is completed by an exit handler, which may
// run after other static objects are gone.
struct sound_state {
    int64_t origin;
    uint64_t next;  // the next frame to make
    pc_front_sound speaker;
    bool front;     // the front listens
    FILE *file;     // the recording
    uint64_t recorded;
    bool write_failed;
    bool finishing;
    char path[4096];
    int16_t opl[2 * CHUNK];
    int16_t cone[CHUNK];
    int16_t mixed[2 * CHUNK];
    uint8_t bytes[4 * CHUNK];
    int16_t ring[2 * FRONT_FRAMES];
    size_t ring_first, ring_count;
};

sound_state sound{};

bool listened()
{
    return sound.file || sound.front;
}

// The first instant by which frame k - 1's span has ended.
int64_t time_of(uint64_t k)
{
    // Rounds up, while frames_until rounds down, so frames_until(time_of(k)) gives k again. The
    // product is 128 bits wide because a long run would overflow 64.
    __int128 ns = (static_cast<__int128>(k) * PC_NS_PER_S + PC_SOUND_RATE - 1) / PC_SOUND_RATE;
    return sound.origin + static_cast<int64_t>(ns);
}

uint64_t frames_until(int64_t t)
{
    if (t <= sound.origin)
        return 0;
    return static_cast<uint64_t>(static_cast<__int128>(t - sound.origin) * PC_SOUND_RATE /
                                 PC_NS_PER_S);
}

void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t *p, uint32_t v)
{
    put_le16(p, static_cast<uint16_t>(v));
    put_le16(p + 2, static_cast<uint16_t>(v >> 16));
}

void record(const int16_t *stereo, size_t frames)
{
    if (!sound.file)
        return;
    // The samples are split into bytes by hand, so the file is little-endian on any host. The
    // buffer holds one chunk, which limits frames to CHUNK.
    for (size_t i = 0; i < 2 * frames; i++)
        put_le16(sound.bytes + 2 * i, static_cast<uint16_t>(stereo[i]));
    if (fwrite(sound.bytes, 4, frames, sound.file) != frames)
        sound.write_failed = true;
    sound.recorded += frames;
}

void keep_for_front(const int16_t *stereo, size_t frames)
{
    if (!sound.front)
        return;
    for (size_t i = 0; i < frames; i++) {
        // When full, dropping the oldest frame frees the slot the new one takes: with ring_first
        // at 65535 it moves to 0, and the new frame lands in slot 65535.
        if (sound.ring_count == FRONT_FRAMES) {  // the oldest goes
            sound.ring_first = (sound.ring_first + 1) % FRONT_FRAMES;
            sound.ring_count--;
        }
        size_t at = (sound.ring_first + sound.ring_count) % FRONT_FRAMES;
        sound.ring[2 * at] = stereo[2 * i];
        sound.ring[2 * at + 1] = stereo[2 * i + 1];
        sound.ring_count++;
    }
}

// n must not exceed CHUNK, the size of the buffers. Both sources are rendered for the same span,
// and next moves on only at the end because time_of needs its old value.
void make_frames(size_t n)
{
    pc_opl_render(sound.opl, n);
    size_t got = pc_front_sound_render(&sound.speaker, time_of(sound.next + n), pc_speaker_duty,
                                       sound.cone, n);
    // The speaker may deliver fewer than n frames; the rest becomes silence, so no samples from an
    // earlier chunk are mixed in.
    std::fill(sound.cone + got, sound.cone + n, int16_t{0});
    for (size_t i = 0; i < n; i++)
        for (size_t side = 0; side < 2; side++) {
            // The sum is formed in 32 bits and then limited: 30000 + 10000 gives 32767 and does
            // not wrap to a negative sample.
            int32_t v = sound.opl[2 * i + side] + sound.cone[i];
            sound.mixed[2 * i + side] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
        }
    record(sound.mixed, n);
    keep_for_front(sound.mixed, n);
    sound.next += n;
}

void on_retrace_start(uint64_t retrace)
{
    // Uses the retrace's own start time, so the frames made depend on the schedule and not on when
    // the hook happens to run.
    pc_sound_catch_up(pc_retrace_start_ns(retrace));
}

void finish_at_exit()
{
    pc_sound_finish();
}

void open_recording(const std::string &path)
{
    snprintf(sound.path, sizeof sound.path, "%s", path.c_str());
    sound.file = fopen(sound.path, "wb");
    if (!sound.file)
        pc_fail("cannot write the sound recording %s", sound.path);
    uint8_t header[WAV_HEADER];
    // A placeholder for zero frames holds the space; pc_sound_finish writes the real sizes over
    // it.
    pc_sound_wav_header(0, header);
    if (fwrite(header, 1, sizeof header, sound.file) != sizeof header)
        sound.write_failed = true;
    sound.recorded = 0;
}

}  // namespace

void pc_sound_wav_header(uint64_t frames, uint8_t out[44])
{
    // Four bytes a frame, two 16-bit samples: 1000 frames give a data size of 4000 and a RIFF size
    // of 4036.
    uint32_t data = static_cast<uint32_t>(std::min(frames * 4, WAV_MAX_DATA));
    memcpy(out, "RIFF", 4);
    put_le32(out + 4, 36 + data);
    memcpy(out + 8, "WAVEfmt ", 8);
    put_le32(out + 16, 16);
    put_le16(out + 20, 1);  // PCM
    put_le16(out + 22, 2);
    put_le32(out + 24, PC_SOUND_RATE);
    put_le32(out + 28, PC_SOUND_RATE * 4);
    put_le16(out + 32, 4);
    put_le16(out + 34, 16);
    memcpy(out + 36, "data", 4);
    put_le32(out + 40, data);
}

void pc_sound_reset()
{
    static bool exit_handler = false;
    if (!exit_handler) {
        // Registered at the machine's first start, before any driver's: it
        // runs after theirs, so the recording holds what they do at exit.
        atexit(finish_at_exit);
        exit_handler = true;
    }
    // Must come before the new origin and frame number, which the old recording still needs for
    // its last frames.
    pc_sound_finish();
    sound.origin = pc_clock_now();
    sound.next = 0;
    pc_front_sound_reset(&sound.speaker, PC_SOUND_RATE, sound.origin);
    sound.ring_first = sound.ring_count = 0;
    sound.write_failed = false;
    const std::string &path = pc_config().sound_path;
    if (!path.empty())
        open_recording(path);
    // Registered at every reset, because the retrace's reset empties the hook lists.
    pc_retrace_on_start(on_retrace_start);
}

// Switching off discards the frames not yet taken, so a later listener does not hear old sound.
void pc_sound_listen(bool on)
{
    sound.front = on;
    if (!on)
        sound.ring_first = sound.ring_count = 0;
}

void pc_sound_catch_up(int64_t until_ns)
{
    // Without a listener nothing is rendered and next stands still.
    if (!listened())
        return;
    uint64_t end = frames_until(until_ns);
    // 2500 missing frames are made as 1024, 1024 and 452. A time already covered makes none.
    while (sound.next < end)
        make_frames(static_cast<size_t>(std::min<uint64_t>(end - sound.next, CHUNK)));
}

uint64_t pc_sound_frames()
{
    return sound.next;
}

// Hands over the oldest frames first and may return fewer than asked, even 0. The caller's buffer
// needs two samples per frame.
size_t pc_sound_take(int16_t *stereo, size_t max_frames)
{
    size_t n = std::min(max_frames, sound.ring_count);
    for (size_t i = 0; i < n; i++) {
        size_t at = (sound.ring_first + i) % FRONT_FRAMES;
        stereo[2 * i] = sound.ring[2 * at];
        stereo[2 * i + 1] = sound.ring[2 * at + 1];
    }
    sound.ring_first = (sound.ring_first + n) % FRONT_FRAMES;
    sound.ring_count -= n;
    return n;
}

void pc_sound_finish()
{
    // Without an open recording there is nothing to do, so the reset and the exit handler can both
    // call this.
    if (!sound.file || sound.finishing)
        return;
    // Making the last frames may start a stopped machine, whose reset comes
    // back here.
    sound.finishing = true;
    pc_sound_catch_up(pc_clock_now());
    uint8_t header[WAV_HEADER];
    pc_sound_wav_header(sound.recorded, header);
    if (fseek(sound.file, 0, SEEK_SET) != 0 ||
        fwrite(header, 1, sizeof header, sound.file) != sizeof header)
        sound.write_failed = true;
    // Closing flushes what is still buffered, so a write can fail as late as here.
    if (fclose(sound.file) != 0)
        sound.write_failed = true;
    sound.file = nullptr;
    if (sound.write_failed)
        fprintf(stderr, "pc: the sound recording %s is incomplete (a write failed)\n", sound.path);
    sound.finishing = false;
}
