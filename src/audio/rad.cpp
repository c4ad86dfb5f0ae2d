/*
 * Runs the music service around the shared record rad_state. A load happens at once in the caller:
 * it checks the file, takes the tick out, replaces the bytes, parses them and registers the tick
 * again at the new tune's rate. Play, stop, volume, position and fades are queued, and
 * rad_timer_callback acts on them before it moves the fade and the replay on by one tick. Commands
 * therefore wait until a tick is registered and the chip is present, and those still waiting
 * during a load act on the new tune. rad_startup has to run first, as it sets the starting volumes
 * and locks the memory.
 */
#include "audio/rad.h"

#include <atomic>
#include <cstring>

#include "audio/rad_format.h"
#include "audio/rad_replay.h"
#include "audio/rad_service.h"
#include "drivers.h"
#include "fs_file.h"
#include "log.h"
#include "pc/djgpp.h"

namespace {

// The mask wraps ring indexes, which works only while RAD_RING is a power of two: (255 + 1) & 255
// is 0.
constexpr uint32_t RAD_RING_MASK = RAD_RING - 1;
constexpr uint8_t RAD_FULL_LEVEL = 255;

// The interrupt reads these, so they must not be paged out.
void rad_lock(const void *address, unsigned long size)
{
    _go32_dpmi_lock_data(const_cast<void *>(address), size);
}

// A table that the tick starts to read has to be added here as well.
void rad_lock_memory()
{
    rad_lock(&rad_state, sizeof rad_state);
    rad_lock(&rad_timer_id, sizeof rad_timer_id);
    rad_lock(rad_note_entry_sizes.data(), sizeof rad_note_entry_sizes);
    rad_lock(rad_second_pair_channels.data(), sizeof rad_second_pair_channels);
    rad_lock(rad_first_pair_channels.data(), sizeof rad_first_pair_channels);
    rad_lock(rad_note_freq.data(), sizeof rad_note_freq);
    rad_lock(rad_operator_offsets.data(), sizeof rad_operator_offsets);
    rad_lock(rad_carrier_map.data(), sizeof rad_carrier_map);
    rad_lock(rad_volume_curve.data(), sizeof rad_volume_curve);
    rad_lock(rad_blank_operator.data(), sizeof rad_blank_operator);
}

// One producer (the main loop), one consumer (the music tick). The entry is
// written before it is published; the oldest is dropped, with interrupts
// off, only when the ring is full.
void rad_push(uint32_t type, uint32_t argument)
{
    rad_state_record *st = &rad_state;
    uint32_t write = st->cmd_write;
    uint32_t next = (write + 1) & RAD_RING_MASK;
    int was_enabled = disable();
    // One slot stays empty so that equal indexes mean an empty ring: with cmd_write 255 and
    // cmd_read 0, next is 0, so cmd_read moves to 1 and the command in slot 0 is lost.
    if (next == st->cmd_read)
        st->cmd_read = (next + 1) & RAD_RING_MASK;
    // Interrupts come back on only if they were on at entry, so a caller that had them off keeps
    // them off.
    if (was_enabled)
        enable();
    st->commands[write] = rad_command{type, argument};
    std::atomic_signal_fence(std::memory_order_release);
    st->cmd_write = next;
}

// The master volume for the scripts' volume and the fade level.
void rad_apply_master(rad_state_record *st, uint8_t level)
{
    // Volume 128 at fade level 127 gives index 63, which the curve maps to master volume 41.
    st->master_volume = rad_volume_curve[st->volume * level / 255];
}

// A new master volume reaches notes already sounding only when their carrier levels are rewritten,
// so each channel is set again to the volume it already has.
void rad_apply_channel_volumes(rad_state_record *st)
{
    for (uint8_t ch = 0; ch < RAD_CHANNELS; ch++)
        rad_set_channel_volume(st, ch, st->channels[ch].volume);
}

uint32_t rad_fade_ticks(const rad_state_record *st, uint32_t milliseconds)
{
    // At 50 Hz, 2,000 ms make 100 ticks; 10 ms make 0, and rad_fade_step does nothing for a
    // duration of 0.
    return static_cast<uint32_t>(static_cast<uint32_t>(st->hertz) * milliseconds) / 1000;
}

void rad_command_position(rad_state_record *st, uint8_t order, uint8_t line)
{
    if (!st->initialised)
        return;
    // The reset clears order, line and playing, so it has to come before they are set.
    rad_reset(st);
    st->order = order < st->order_count ? order : 0;
    st->line = line;
    st->track = rad_skip_to_line(st, rad_get_track(st), line, false);
    st->playing = 1;
}

void rad_command_fade(rad_state_record *st, uint8_t mode, uint32_t milliseconds)
{
    st->fade_mode = mode;
    st->fade_elapsed = 0;
    st->fade_duration = rad_fade_ticks(st, milliseconds);
    if (mode != RAD_FADE_IN || !st->initialised)
        return;
    // A stopped tune may have been loaded before the chip was configured (by
    // the top level of "main.lua"): it starts on a freshly reset chip.
    if (!st->playing)
        rad_reset(st);
    st->playing = 1;
}

void rad_act(rad_state_record *st, const rad_command &cmd)
{
    switch (cmd.type) {
    case RAD_CMD_PLAY:
        if (st->initialised && !st->playing) {
            rad_reset(st);
            st->playing = 1;
        }
        break;
    case RAD_CMD_STOP:
        // The reset also rewinds, so a later play starts from the first order.
        if (st->initialised && st->playing)
            rad_reset(st);
        break;
    case RAD_CMD_VOLUME:
        st->volume = static_cast<uint8_t>(cmd.argument);
        // The current fade level stays in the product, so a volume change during a fade does not
        // end it.
        rad_apply_master(st, st->fade_level);
        if (st->playing)
            rad_apply_channel_volumes(st);
        break;
    case RAD_CMD_POSITION:
        rad_command_position(st, static_cast<uint8_t>(cmd.argument), static_cast<uint8_t>(cmd.argument >> 8));
        break;
    case RAD_CMD_FADE_IN:
        rad_command_fade(st, RAD_FADE_IN, cmd.argument);
        break;
    case RAD_CMD_FADE_OUT:
        rad_command_fade(st, RAD_FADE_OUT, cmd.argument);
        break;
    default:
        break;
    }
}

// The interval of the tune's tick rate; a rate the load would have refused
// keeps the interval the tick already has.
uint32_t rad_interval(const rad_state_record *st, uint32_t current)
{
    // Keeps out the -1 of a failed load and a zero divisor; 50 Hz gives 20 and 18 Hz gives 55.
    if (st->hertz < 1 || st->hertz > RAD_MAX_HERTZ)
        return current;
    return 1000u / static_cast<uint32_t>(st->hertz);
}

void rad_copy_path(rad_state_record *st, const char *path)
{
    size_t n = strnlen(path, RAD_PATH_BYTES - 1);
    memcpy(st->path.data(), path, n);
    st->path[n] = '\0';
}

// The file's size, or -1; the position is back at the start.
long rad_file_size(PHYSFS_File *file)
{
    if (fs_fseek(file, 0, SEEK_END) != 0)
        return -1;
    long size = fs_ftell(file);
    if (fs_fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

// Whether the file holds a tune this player takes: its size and its header,
// looked at before anything of the record is touched.
bool rad_file_acceptable(PHYSFS_File *file, const char *path, long size)
{
    if (size < 0 || size > static_cast<long>(RAD_TUNE_BYTES)) {
        log_debug("rad_load: %s is too large (%ld bytes)\n", path, size);
        return false;
    }
    uint8_t header[RAD_MIN_FILE] = {};
    // A file shorter than the header leaves got at 0, which rad_tune_playable refuses.
    uint32_t got = size >= static_cast<long>(RAD_MIN_FILE)
                       ? static_cast<uint32_t>(fs_fread(header, 1, RAD_MIN_FILE, file))
                       : 0;
    // The seek back lets rad_load read the tune from its first byte.
    if (fs_fseek(file, 0, SEEK_SET) != 0 || !rad_tune_playable(header, got)) {
        log_debug("rad_load: %s is not a playable RAD 2.1 tune\n", path);
        return false;
    }
    return true;
}

}  // namespace

void rad_startup()
{
    rad_state_record *st = &rad_state;
    memset(static_cast<void *>(st), 0, sizeof *st);
    st->fade_level = RAD_FULL_LEVEL;
    st->volume = 255;
    // 63 is what the volume curve gives for 255.
    st->master_volume = 63;
    rad_timer_id = 0;
    rad_lock_memory();
}

void rad_shutdown()
{
    // The tick goes first, so that it cannot write to the chip during or after the reset.
    opl_drv->remove_callback(rad_timer_id);
    if (rad_state.initialised)
        rad_reset(&rad_state);
    rad_timer_id = 0;
}

bool rad_load(const char *path)
{
    rad_state_record *st = &rad_state;
    PHYSFS_File *file = fs_fopen(path, "rb");
    if (!file)
        return false;
    if (!rad_file_acceptable(file, path, rad_file_size(file))) {
        fs_close(file);
        return false;
    }
    rad_copy_path(st, path);

    // From here on the tick does not run, so the record is the main loop's.
    if (rad_timer_id != 0)
        opl_drv->remove_callback(rad_timer_id);
    rad_timer_id = 0;
    // Silences the old tune's notes, which no tick would end any more.
    if (opl_drv->is_present() && st->initialised)
        rad_reset(st);
    st->tune_size = static_cast<uint32_t>(fs_fread(st->tune.data(), 1, RAD_TUNE_BYTES, file));
    fs_close(file);
    st->initialised = 0;
    st->playing = 0;
    // The file changed under us or was cut short while reading.
    if (!rad_tune_playable(st->tune.data(), st->tune_size)) {
        st->hertz = -1;
        log_debug("rad_load: could not read %s\n", path);
        return false;
    }

    rad_init_tune(st);
    if (opl_drv->is_present())
        rad_reset(st);
    else
        rad_rewind(st);
    uint32_t interval = rad_interval(st, 1000);
    // Registered last, because from here on the interrupt may change the record at any moment.
    rad_timer_id = opl_drv->add_callback(interval, rad_timer_callback, nullptr);
    log_debug("rad_load: Loaded %s, %u bytes, %d Hz\n", path, st->tune_size, st->hertz);
    return true;
}

void rad_play()
{
    rad_push(RAD_CMD_PLAY, 0);
}

void rad_stop()
{
    rad_push(RAD_CMD_STOP, 0);
}

void rad_set_volume(uint8_t volume)
{
    rad_push(RAD_CMD_VOLUME, volume);
}

void rad_set_position(uint8_t order, uint8_t line)
{
    rad_push(RAD_CMD_POSITION, static_cast<uint32_t>(order | line << 8));
}

void rad_fade_in(uint32_t milliseconds)
{
    rad_push(RAD_CMD_FADE_IN, milliseconds);
}

void rad_fade_out(uint32_t milliseconds)
{
    rad_push(RAD_CMD_FADE_OUT, milliseconds);
}

const char *rad_get_path()
{
    return rad_state.path.data();
}

uint8_t rad_get_volume()
{
    return rad_state.volume;
}

uint8_t rad_get_order()
{
    return rad_state.order;
}

uint8_t rad_get_line()
{
    return rad_state.line;
}

void rad_fade_step(rad_state_record *st)
{
    if (st->fade_mode == RAD_FADE_NONE || st->fade_duration == 0 || !st->playing)
        return;
    // A fade-in of 100 ticks reaches level 127 after 50 of them; a fade-out of that length starts
    // at 255 and has level 2 on its last step.
    uint32_t done = st->fade_mode == RAD_FADE_IN ? st->fade_elapsed : st->fade_duration - st->fade_elapsed;
    uint8_t level = static_cast<uint8_t>(done * 255u / st->fade_duration);
    if (level != st->fade_level) {
        st->fade_level = level;
        rad_apply_master(st, level);
        rad_apply_channel_volumes(st);
    }
    st->fade_elapsed++;
    if (st->fade_elapsed != st->fade_duration)
        return;
    if (st->fade_mode == RAD_FADE_OUT)
        rad_reset(st);
    st->fade_mode = RAD_FADE_NONE;
    // Back to full after either kind of fade, so a tune started later is not left silent.
    st->fade_level = RAD_FULL_LEVEL;
    rad_apply_master(st, RAD_FULL_LEVEL);
    if (st->playing)
        rad_apply_channel_volumes(st);
}

uint32_t rad_timer_callback(void *, int32_t, uint32_t interval)
{
    rad_state_record *st = &rad_state;
    if (!opl_drv->is_present())
        return interval;
    while (st->cmd_read != st->cmd_write) {
        uint32_t read = st->cmd_read;
        std::atomic_signal_fence(std::memory_order_acquire);
        rad_command cmd = st->commands[read];
        st->cmd_read = (read + 1) & RAD_RING_MASK;
        rad_act(st, cmd);
    }
    // The fade comes before the replay, so notes started in this tick already use the new master
    // volume.
    rad_fade_step(st);
    rad_update(st);
    return rad_interval(st, interval);
}
