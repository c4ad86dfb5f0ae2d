/*
 * Plays one sound at a time by programming the timer counter and speaker gate through
 * pcspeaker_drv, and loads banks of divisor sequences from files. The two buffer-playing calls
 * stop the old sound, put the new buffer into pcspeaker_state, lock it in memory and set the mode.
 * The ticks then act according to that mode, advancing the position and writing the next count.
 * When the data runs out, a tick sets the mode to idle but leaves the buffer allocated until the
 * next pcspeaker_stop. pcspeaker_init fills the pulse-length table that the sample tick reads.
 */
#include "audio/pcspeaker.h"

#include <cstdlib>
#include <cstring>

#include "drivers.h"
#include "fs_file.h"
#include "log.h"
#include "pc/djgpp.h"

// Static storage starts zeroed, which reads as idle with null buffers, so pcspeaker_stop can work
// on it even before pcspeaker_init has run.
pcspeaker_state_record pcspeaker_state;
std::array<uint8_t, 256> pcspeaker_pwm_table;

namespace {

constexpr uint32_t PIT_HZ = 1193180;
constexpr uint16_t DIVISOR_END = 0xFFFF;
constexpr uint16_t IFS_RATE = 140;
constexpr uint32_t IFS_HEADER = 16;
constexpr uint32_t IFS_ENTRY = 16;
constexpr uint32_t IFS_NAME = 12;

// The interrupt reads these, so they must not be paged out.
void pcspeaker_lock(const void *address, uint32_t size)
{
    _go32_dpmi_lock_data(const_cast<void *>(address), size);
}

// Inside the interrupt: the sound is over; its buffer waits for the main loop.
void pcspeaker_end()
{
    timer_drv->set_high_res(false);
    pcspeaker_state.mode = PCSPEAKER_IDLE;
    pcspeaker_drv->set_gate(false);
}

// A rest closes the gate but leaves the mode alone, so the data tick keeps counting towards the
// next divisor. The end mark finishes the sound even when more divisors follow it.
void pcspeaker_act_on_divisor(uint16_t divisor)
{
    if (divisor == 0)
        pcspeaker_drv->set_gate(false);
    else if (divisor == DIVISOR_END)
        pcspeaker_end();
    else
        pcspeaker_set_divisor(divisor);
}

}  // namespace

void pcspeaker_init()
{
    // A sound the game started before the drivers came up is stopped and its
    // buffer freed, rather than forgotten when the state is cleared.
    pcspeaker_stop();
    // Scales 0..255 to the timer cycles in one 16000 Hz tick: 255 gives 74, 128 gives 37, and 0 to
    // 3 round down to 0. The largest product, 255 * 1193180, still fits 32 bits.
    for (uint32_t v = 0; v < 256; v++)
        pcspeaker_pwm_table[v] = static_cast<uint8_t>(v * PIT_HZ / (255 * 16000));
    pcspeaker_state = pcspeaker_state_record{};
    pcspeaker_lock(&pcspeaker_state, sizeof pcspeaker_state);
    pcspeaker_lock(pcspeaker_pwm_table.data(), sizeof pcspeaker_pwm_table);
    pcspeaker_stop();
}

void pcspeaker_shutdown()
{
    pcspeaker_stop();
}

// Counter mode 3 is the timer's square wave, at PIT_HZ / divisor: 2711 sounds at about 440 Hz.
void pcspeaker_set_divisor(uint16_t divisor)
{
    pcspeaker_drv->set_counter_mode(3, true);
    pcspeaker_drv->write_counter16(divisor);
    pcspeaker_drv->set_gate(true);
}

void pcspeaker_tone(float frequency)
{
    // Set before the counter is touched, so that neither tick writes to it any more. A buffer from
    // an earlier sound stays owned by the state until the next pcspeaker_stop.
    pcspeaker_state.mode = PCSPEAKER_TONE;
    // Only the low 16 bits of the truncated quotient are used; a quotient that
    // is not finite gives 0 here rather than what the conversion would make.
    float quotient = static_cast<float>(PIT_HZ) / frequency;
    // The bounds lie just inside the int64_t range, and a NaN fails both comparisons. 440 Hz gives
    // 2711; 10 Hz gives 119318, which the cast to 16 bits turns into 53782.
    int64_t divisor = quotient > -9.2e18f && quotient < 9.2e18f ? static_cast<int64_t>(quotient) : 0;
    pcspeaker_set_divisor(static_cast<uint16_t>(divisor));
}

void pcspeaker_stop()
{
    // The interrupt must stop looking before a buffer goes.
    timer_drv->set_high_res(false);
    pcspeaker_state.mode = PCSPEAKER_IDLE;
    free(pcspeaker_state.sample);
    // Nulling the pointers lets this function run repeatedly, as free ignores null.
    pcspeaker_state.sample = nullptr;
    pcspeaker_state.sample_len = 0;
    free(pcspeaker_state.divisors);
    pcspeaker_state.divisors = nullptr;
    pcspeaker_state.divisor_count = 0;
    pcspeaker_state.step = 0;
    pcspeaker_state.accumulator = 0;
    pcspeaker_state.position = 0;
    pcspeaker_drv->set_gate(false);
}

void pcspeaker_play_sample(uint8_t *buffer, uint32_t length, uint32_t rate)
{
    if (!timer_drv->has_high_res()) {
        log_debug("pcspeaker_play_sample: High-resolution timer missing (DOS inside Windows?), "
                  "sample playback disabled\n");
        free(buffer);
        return;
    }
    uint8_t mode;
    if (rate == 8000)
        mode = PCSPEAKER_SAMPLE_8K;
    else if (rate == 16000)
        mode = PCSPEAKER_SAMPLE_16K;
    else {
        log_debug("pcspeaker_play_sample: audio must have a sample rate of 8000 or 16000\n");
        free(buffer);
        return;
    }
    // The refusals above return before this point, so a refused sample leaves the current sound
    // playing.
    pcspeaker_stop();
    pcspeaker_state.sample = buffer;
    pcspeaker_state.sample_len = length;
    pcspeaker_state.position = 0;
    pcspeaker_lock(buffer, length);
    // The tick acts as soon as it sees this mode, so the buffer, length and position must already
    // be in place.
    pcspeaker_state.mode = mode;
    timer_drv->set_high_res(true);
    // Mode 0 counts down once for every count written, so each 8-bit write from the sample tick
    // makes one pulse.
    pcspeaker_drv->set_counter_mode(0, false);
    pcspeaker_drv->set_gate(true);
}

void pcspeaker_sample_tick()
{
    uint32_t index;
    if (pcspeaker_state.mode == PCSPEAKER_SAMPLE_16K)
        index = pcspeaker_state.position;
    else if (pcspeaker_state.mode == PCSPEAKER_SAMPLE_8K)
        index = pcspeaker_state.position / 2;  // each sample lasts two ticks
    else
        return;
    // Tested before the read, so an empty sample ends at its first tick. Three samples at 8000 Hz
    // use positions 0 to 5; position 6 gives index 3 and ends the sound.
    if (index >= pcspeaker_state.sample_len) {
        pcspeaker_end();
        return;
    }
    pcspeaker_drv->write_counter8(pcspeaker_pwm_table[pcspeaker_state.sample[index]]);
    pcspeaker_state.position++;
}

void pcspeaker_play_data(uint16_t *buffer, uint32_t count, uint32_t rate)
{
    // The lower limit avoids dividing by zero below. The upper one keeps the step at 16 or more,
    // so a slow tick, which adds 16, never passes more than one divisor.
    if (rate < 1 || rate > 1000) {
        log_debug("pcspeaker_play_data: playback rate must be between 1 and 1000Hz");
        free(buffer);
        return;
    }
    pcspeaker_stop();
    // Comes after the stop, so an empty sequence still silences the previous sound; buffer[0]
    // below needs at least one entry.
    if (count == 0) {
        free(buffer);
        return;
    }
    pcspeaker_lock(buffer, count * 2);
    pcspeaker_state.step = static_cast<uint16_t>(16000 / rate);
    pcspeaker_state.accumulator = 0;
    pcspeaker_state.position = 0;
    pcspeaker_state.divisors = buffer;
    pcspeaker_state.divisor_count = count;
    // Published last, so the interrupt never sees a half-made sequence.
    pcspeaker_state.mode = PCSPEAKER_DATA;
    // The first divisor sounds at once, without waiting for a tick. The mode has to be set
    // beforehand: if this entry is the end mark, pcspeaker_end puts it back to idle.
    pcspeaker_act_on_divisor(buffer[0]);
}

void pcspeaker_data_tick()
{
    if (pcspeaker_state.mode != PCSPEAKER_DATA)
        return;
    // Sixteenths of a millisecond at either timer rate.
    pcspeaker_state.accumulator += timer_drv->get_high_res() ? 1 : 16;
    if (pcspeaker_state.accumulator < pcspeaker_state.step)
        return;
    pcspeaker_state.position++;
    // Carrying the remainder keeps the average rate even. At rate 140 the step is 114: eight slow
    // ticks make 128, leaving 14, and seven more make 126, leaving 12.
    pcspeaker_state.accumulator %= pcspeaker_state.step;
    if (pcspeaker_state.position >= pcspeaker_state.divisor_count) {
        pcspeaker_end();
        return;
    }
    pcspeaker_act_on_divisor(pcspeaker_state.divisors[pcspeaker_state.position]);
}

// Takes over both buffers even on failure, when it frees them, so the caller must not free them
// again.
pcspeaker_data *pcspeaker_data_new(uint16_t *divisors, uint32_t count, uint16_t rate, char *name)
{
    auto *data = static_cast<pcspeaker_data *>(malloc(sizeof(pcspeaker_data)));
    if (!data) {
        free(divisors);
        free(name);
        return nullptr;
    }
    *data = {divisors, count, rate, name};
    return data;
}

void pcspeaker_data_free(pcspeaker_data *data)
{
    if (!data)
        return;
    free(data->divisors);
    free(data->name);
    free(data);
}

void pcspeaker_ifs_list_free(pcspeaker_ifs_list *list)
{
    if (!list)
        return;
    // An entry may be null when its sound could not be allocated; pcspeaker_data_free skips it.
    for (uint32_t i = 0; i < list->count; i++)
        pcspeaker_data_free(list->entries[i]);
    free(list->entries);
    free(list);
}

namespace {

// Reads a little-endian value at an absolute offset. It clears *ok on failure but never sets it,
// so several reads can share one flag; the result counts only while *ok holds.
uint16_t ifs_read_u16(PHYSFS_File *f, long offset, bool *ok)
{
    uint8_t b[2] = {0, 0};
    if (fs_fseek(f, offset, SEEK_SET) != 0 || fs_fread(b, 1, 2, f) != 2)
        *ok = false;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// The directory's data offsets, each checked to lie after the directory,
// inside the file and not before the previous one; empty when they do not.
bool ifs_read_offsets(PHYSFS_File *f, uint32_t n, uint32_t length, uint32_t *offsets)
{
    bool ok = true;
    uint32_t previous = IFS_HEADER + IFS_ENTRY * n;
    for (uint32_t i = 0; i < n && ok; i++) {
        offsets[i] = ifs_read_u16(f, static_cast<long>(IFS_HEADER + IFS_ENTRY * i), &ok);
        // Equal offsets pass and give an empty sound. This order also keeps end - offset in
        // ifs_read_sound from wrapping below zero.
        ok = ok && offsets[i] >= previous && offsets[i] <= length;
        previous = offsets[i];
    }
    return ok;
}

pcspeaker_data *ifs_read_sound(PHYSFS_File *f, uint32_t index, uint32_t offset, uint32_t end)
{
    // At most 12 of these 16 zeroed bytes are filled, so the name is always terminated.
    auto *name = static_cast<char *>(calloc(16, 1));
    // An odd last byte is dropped.
    uint32_t count = (end - offset) / 2;
    auto *divisors = static_cast<uint16_t *>(calloc(count ? count : 1, sizeof(uint16_t)));
    if (!name || !divisors) {
        free(name);
        free(divisors);
        return nullptr;
    }
    fs_fseek(f, static_cast<long>(IFS_HEADER + IFS_ENTRY * index + 4), SEEK_SET);
    fs_fread(name, 1, IFS_NAME, f);
    fs_fseek(f, static_cast<long>(offset), SEEK_SET);
    uint8_t pair[2];
    // A short read leaves the remaining divisors at 0, which play as rests, while count keeps its
    // full value.
    for (uint32_t i = 0; i < count && fs_fread(pair, 1, 2, f) == 2; i++)
        divisors[i] = static_cast<uint16_t>(pair[0] | (pair[1] << 8));
    return pcspeaker_data_new(divisors, count, IFS_RATE, name);
}

pcspeaker_ifs_list *ifs_read_bank(PHYSFS_File *f, const char *path)
{
    fs_fseek(f, 0, SEEK_END);
    long end_of_file = fs_ftell(f);
    bool ok = end_of_file >= 0 && end_of_file <= 0xFFFFFFFFL;
    uint32_t length = ok ? static_cast<uint32_t>(end_of_file) : 0;
    uint16_t first = ifs_read_u16(f, IFS_HEADER, &ok);
    // The directory ends where the first sound begins.
    uint32_t n = ok && first >= IFS_HEADER ? (first - IFS_HEADER) / IFS_ENTRY : 0;
    // Asking for at least one element means a null result can only be a failed allocation, even
    // for an empty directory.
    auto *offsets = static_cast<uint32_t *>(calloc(n ? n : 1, sizeof(uint32_t)));
    auto *list = static_cast<pcspeaker_ifs_list *>(calloc(1, sizeof(pcspeaker_ifs_list)));
    auto *entries = static_cast<pcspeaker_data **>(calloc(n ? n : 1, sizeof(pcspeaker_data *)));
    ok = ok && first >= IFS_HEADER && offsets && list && entries &&
         ifs_read_offsets(f, n, length, offsets);
    if (!ok) {
        log_debug("load_pc_speaker_ifs: file %s is not an Inverse Frequency Sound file\n", path);
        free(offsets);
        free(list);
        free(entries);
        return nullptr;
    }
    list->entries = entries;
    for (uint32_t i = 0; i < n; i++) {
        // A sound runs up to the next one's offset, the last to the end of the file.
        uint32_t end = i + 1 < n ? offsets[i + 1] : length;
        entries[i] = ifs_read_sound(f, i, offsets[i], end);
        // Grows even when the sound came back null, so indices keep matching the directory.
        list->count = i + 1;
    }
    free(offsets);
    return list;
}

}  // namespace

pcspeaker_ifs_list *load_pc_speaker_ifs(const char *path)
{
    PHYSFS_File *f = fs_fopen(path, "rb");
    if (!f) {
        log_debug("load_pc_speaker_ifs: could not open file %s\n", path);
        return nullptr;
    }
    char signature[4] = {1, 1, 1, 1};
    // memcmp also checks the zero byte after the letters, which a string comparison would not do.
    if (fs_fread(signature, 1, 4, f) != 4 || memcmp(signature, "SND\0", 4) != 0) {
        log_debug("load_pc_speaker_ifs: file %s is not an Inverse Frequency Sound file\n", path);
        fs_close(f);
        return nullptr;
    }
    pcspeaker_ifs_list *list = ifs_read_bank(f, path);
    fs_close(f);
    return list;
}
