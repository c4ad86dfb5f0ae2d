// libFuzzer target for the RAD tune parser and replay. The input is a tune
// file (its version byte forced to 2.1, so that most inputs reach the parser)
// behind two bytes that pick music commands to queue. A playable tune is
// parsed and then played for a few hundred ticks on an OPL table that checks
// every write. The bytes of the buffer behind those loaded are poisoned, so a
// read past the loaded data is reported, as is any crash, hang, write to a
// register outside the chip's 512, or write that the register shadow missed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sanitizer/asan_interface.h>

#include "audio/rad.h"
#include "audio/rad_format.h"
#include "audio/rad_replay.h"
#include "audio/rad_service.h"
#include "drivers.h"

// The video table of this target (the others are null_tables.cpp's): never used.
namespace {
const video_driver fuzz_video{};
}  // namespace

const video_driver &platform_video_driver = fuzz_video;

namespace {

constexpr uint32_t FUZZ_TICKS = 300;
constexpr uint32_t FUZZ_HEADER = 2;
constexpr uint32_t VERSION_AT = 16;

void fuzz_opl_write(uint16_t reg, uint8_t value)
{
    if (reg >= 0x200 || rad_state.registers[reg] != value)
        abort();
}

const opl_driver fuzz_opl = {
    .init = [] {},
    .shutdown = [] {},
    .write = fuzz_opl_write,
    .is_present = [] { return true; },
    .add_callback = [](uint32_t, timer_callback, void *) { return int32_t{1}; },
    .remove_callback = [](int32_t) { return true; },
};

// What the replay's records may hold after any tick.
void check_state(const rad_state_record *st)
{
    if (st->nesting != 0)
        abort();
    auto check_pos = [st](rad_pos p) {
        if (p != RAD_NONE && p > st->tune_size)
            abort();
    };
    check_pos(st->track);
    for (const rad_channel &c : st->channels) {
        if (c.instrument &&
            (c.instrument < st->instruments.data() || c.instrument >= st->instruments.data() + RAD_INSTRUMENTS))
            abort();
        check_pos(c.riff.track);
        check_pos(c.inst_riff.track);
        if (c.riff.line > 64 || c.inst_riff.line > 64)
            abort();
    }
}

// Two bytes of commands: bit 0 play, bit 1 a position, bit 2 a volume, bit 3
// a fade in, bit 4 a fade out, bit 5 a stop half-way; the second byte is the
// argument.
void queue_commands(uint8_t which, uint8_t argument)
{
    if (which & 1)
        rad_play();
    if (which & 2)
        rad_set_position(argument & 7, argument >> 2);
    if (which & 4)
        rad_set_volume(argument);
    if (which & 8)
        rad_fade_in(argument * 20u);
    if (which & 16)
        rad_fade_out(argument * 20u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < FUZZ_HEADER || size - FUZZ_HEADER > RAD_TUNE_BYTES)
        return 0;
    opl_drv = &fuzz_opl;
    rad_startup();
    rad_state_record *st = &rad_state;
    uint32_t length = static_cast<uint32_t>(size - FUZZ_HEADER);
    memcpy(st->tune.data(), data + FUZZ_HEADER, length);
    if (length > VERSION_AT)
        st->tune[VERSION_AT] = RAD_VERSION;
    st->tune_size = length;
    if (!rad_tune_playable(st->tune.data(), length))
        return 0;

    ASAN_POISON_MEMORY_REGION(st->tune.data() + length, RAD_TUNE_BYTES - length);
    rad_init_tune(st);
    rad_reset(st);
    queue_commands(data[0], data[1]);
    for (uint32_t t = 0; t < FUZZ_TICKS; t++) {
        if (t == FUZZ_TICKS / 2 && (data[0] & 32))
            rad_stop();
        if (t == FUZZ_TICKS / 3 && (data[0] & 64))
            rad_play();
        uint32_t interval = rad_timer_callback(nullptr, 1, 20);
        if (interval == 0 || interval > 1000)
            abort();
        check_state(st);
    }
    rad_shutdown();
    ASAN_UNPOISON_MEMORY_REGION(st->tune.data() + length, RAD_TUNE_BYTES - length);
    return 0;
}
