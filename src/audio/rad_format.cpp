#include "audio/rad_format.h"

#include <cstring>

rad_state_record rad_state;
int32_t rad_timer_id = 0;

// ---- Tables ------------------------------------------------------------------

// Per channel and operator: the offset added to the operator register bases
// 0x20, 0x40, 0x60, 0x80, 0xE0 (bit 8 selects the second bank).
const std::array<std::array<uint16_t, 4>, RAD_CHANNELS> rad_operator_offsets = {{
    {0x00B, 0x008, 0x003, 0x000},
    {0x00C, 0x009, 0x004, 0x001},
    {0x00D, 0x00A, 0x005, 0x002},
    {0x10B, 0x108, 0x103, 0x100},
    {0x10C, 0x109, 0x104, 0x101},
    {0x10D, 0x10A, 0x105, 0x102},
    {0x113, 0x110, 0x013, 0x010},
    {0x114, 0x111, 0x014, 0x011},
    {0x115, 0x112, 0x015, 0x012},
}};

// Per channel: the offset added to the channel register bases 0xA0, 0xB0, 0xC0
// for operators 0 and 1, and for operators 2 and 3.
const std::array<uint16_t, RAD_CHANNELS> rad_first_pair_channels = {
    0x003, 0x004, 0x005, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108};
const std::array<uint16_t, RAD_CHANNELS> rad_second_pair_channels = {
    0x000, 0x001, 0x002, 0x100, 0x101, 0x102, 0x006, 0x007, 0x008};

// Per algorithm: which operators are carriers, whose level follows the volumes.
const std::array<std::array<uint8_t, 4>, 8> rad_carrier_map = {{
    {1, 0, 0, 0},
    {1, 1, 0, 0},
    {1, 0, 0, 0},
    {1, 0, 0, 1},
    {1, 0, 1, 0},
    {1, 0, 1, 1},
    {1, 1, 1, 1},
    {0, 0, 0, 0},
}};

// Frequency numbers of notes 1 to 12.
const std::array<uint16_t, 12> rad_note_freq = {
    0x16B, 0x181, 0x198, 0x1B0, 0x1CA, 0x1E5, 0x202, 0x220, 0x241, 0x263, 0x287, 0x2AE};

// Operators 2 and 3 of a two-operator instrument: silent.
const std::array<uint8_t, 5> rad_blank_operator = {0x00, 0x3F, 0x00, 0xF0, 0x00};

// Bytes behind an entry byte, by its bits 4-6: effect (2), instrument (1), note (1).
const std::array<uint8_t, 8> rad_note_entry_sizes = {0, 2, 1, 3, 1, 3, 2, 4};

namespace {

// The first index at which each master volume from 12 to 63 occurs; below 12
// the curve is the identity.
constexpr std::array<uint8_t, 52> RAD_CURVE_STEPS = {
    13,  14,  15,  16,  18,  19,  20,  21,  23,  24,  26,  27,  29,
    30,  32,  33,  35,  37,  38,  40,  42,  44,  46,  48,  50,  52,
    55,  57,  59,  62,  65,  67,  70,  73,  77,  80,  84,  87,  92,
    96,  101, 106, 111, 117, 124, 132, 141, 151, 163, 179, 199, 231};

constexpr std::array<uint8_t, 256> rad_make_volume_curve()
{
    std::array<uint8_t, 256> curve{};
    uint8_t value = 0;
    size_t step = 0;
    for (size_t i = 0; i < curve.size(); i++) {
        if (i < 12)
            value = static_cast<uint8_t>(i);
        else if (step < RAD_CURVE_STEPS.size() && i == RAD_CURVE_STEPS[step]) {
            value = static_cast<uint8_t>(12 + step);
            step++;
        }
        curve[i] = value;
    }
    return curve;
}

}  // namespace

// Maps a volume 0 to 255 to a master volume 0 to 63.
const std::array<uint8_t, 256> rad_volume_curve = rad_make_volume_curve();

// ---- Format ------------------------------------------------------------------

namespace {

constexpr uint32_t RAD_VERSION_AT = 16;
constexpr uint32_t RAD_FLAGS_AT = 17;
constexpr uint32_t RAD_BPM_AT = 18;
constexpr uint8_t RAD_FLAG_SPEED = 0x1F;
constexpr uint8_t RAD_FLAG_BPM = 0x20;
constexpr uint8_t RAD_FLAG_SLOW = 0x40;
constexpr uint8_t RAD_ALGORITHM_RIFF = 0x80;
constexpr uint8_t RAD_LAST = 0x80;
constexpr uint8_t RAD_LINE_MASK = 0x7F;
constexpr uint8_t RAD_MAX_PATTERN = 99;
constexpr uint8_t RAD_MAX_RIFF = 9;

// A cursor over the loaded bytes that fails, and stays failed, at the first
// read past them.
struct rad_reader {
    const rad_state_record *st;
    uint32_t pos;
    bool ok;
};

uint8_t rad_read8(rad_reader *r)
{
    if (!r->ok || r->pos >= r->st->tune_size) {
        r->ok = false;
        return 0;
    }
    return r->st->tune[r->pos++];
}

uint16_t rad_read16(rad_reader *r)
{
    uint16_t low = rad_read8(r);
    return static_cast<uint16_t>(low | rad_read8(r) << 8);
}

// Steps over n bytes; fails when they are not all loaded.
void rad_skip(rad_reader *r, uint32_t n)
{
    if (!r->ok || n > r->st->tune_size - r->pos) {
        r->ok = false;
        return;
    }
    r->pos += n;
}

// A 16-bit length and the data behind it: the data's offset, or none when the
// data runs past the loaded bytes.
rad_pos rad_read_block(rad_reader *r)
{
    uint16_t length = rad_read16(r);
    rad_pos data = r->pos;
    rad_skip(r, length);
    return r->ok ? data : RAD_NONE;
}

// One instrument record; stored only when it was read whole and its number
// has a slot.
void rad_read_instrument(rad_state_record *st, rad_reader *r, uint8_t number)
{
    rad_skip(r, rad_read8(r));  // the name
    uint8_t algorithm_byte = rad_read8(r);
    rad_instrument inst{};
    if (number <= RAD_INSTRUMENTS)
        inst = st->instruments[number - 1u];
    inst.algorithm = algorithm_byte & 7;
    inst.panning = {static_cast<uint8_t>(algorithm_byte >> 3 & 3),
                    static_cast<uint8_t>(algorithm_byte >> 5 & 3)};
    if (inst.algorithm < 7) {
        uint8_t feedback = rad_read8(r);
        inst.feedback = {static_cast<uint8_t>(feedback & 15), static_cast<uint8_t>(feedback >> 4)};
        uint8_t riff_detune = rad_read8(r);
        inst.riff_speed = riff_detune & 15;
        inst.detune = riff_detune >> 4;
        inst.volume = rad_read8(r);
        for (auto &op : inst.operators)
            for (auto &value : op)
                value = rad_read8(r);
    } else {
        rad_skip(r, 6);
    }
    inst.riff = algorithm_byte & RAD_ALGORITHM_RIFF ? rad_read_block(r) : RAD_NONE;
    if (r->ok && number <= RAD_INSTRUMENTS)
        st->instruments[number - 1u] = inst;
}

void rad_read_instruments(rad_state_record *st, rad_reader *r)
{
    for (uint8_t number = rad_read8(r); r->ok && number != 0; number = rad_read8(r))
        rad_read_instrument(st, r, number);
}

void rad_read_orders(rad_state_record *st, rad_reader *r)
{
    uint8_t count = rad_read8(r);
    rad_pos list = r->pos;
    rad_skip(r, count);
    if (!r->ok)
        return;
    st->order_count = count;
    st->order_list = list;
}

void rad_read_patterns(rad_state_record *st, rad_reader *r)
{
    for (uint8_t number = rad_read8(r); r->ok && number <= RAD_MAX_PATTERN; number = rad_read8(r)) {
        rad_pos data = rad_read_block(r);
        if (r->ok)
            st->patterns[number] = data;
    }
}

void rad_read_riffs(rad_state_record *st, rad_reader *r)
{
    while (r->ok) {
        uint32_t start = r->pos;
        uint8_t header = rad_read8(r);
        uint8_t riff = header >> 4, channel = header & 15;
        if (!r->ok || riff > RAD_MAX_RIFF || channel > RAD_CHANNELS) {
            r->pos = start;
            return;
        }
        rad_pos data = rad_read_block(r);
        // Channel 0 has no riff slot: the record is stepped over.
        if (r->ok && channel > 0)
            st->riffs[riff][channel - 1u] = data;
    }
}

}  // namespace

int32_t rad_tick_rate(uint8_t flags, uint16_t bpm)
{
    if (flags & RAD_FLAG_SLOW)
        return 18;
    if (flags & RAD_FLAG_BPM)
        return bpm * 2 / 5;
    return 50;
}

bool rad_tune_playable(const uint8_t *bytes, uint32_t size)
{
    if (size < RAD_MIN_FILE || bytes[RAD_VERSION_AT] != RAD_VERSION)
        return false;
    uint16_t bpm = static_cast<uint16_t>(bytes[RAD_BPM_AT] | bytes[RAD_BPM_AT + 1] << 8);
    int32_t hertz = rad_tick_rate(bytes[RAD_FLAGS_AT], bpm);
    return hertz >= 1 && hertz <= RAD_MAX_HERTZ;
}

void rad_init_tune(rad_state_record *st)
{
    st->patterns.fill(RAD_NONE);
    for (auto &riff : st->riffs)
        riff.fill(RAD_NONE);
    // An instrument the new tune leaves out must not keep the old tune's riff,
    // which would point into the new bytes.
    st->instruments = {};
    st->order_list = RAD_NONE;
    st->order_count = 0;

    rad_reader r{st, RAD_FLAGS_AT, true};
    uint8_t flags = rad_read8(&r);
    st->speed = flags & RAD_FLAG_SPEED;
    uint16_t bpm = flags & RAD_FLAG_BPM ? rad_read16(&r) : 0;
    st->hertz = static_cast<int16_t>(rad_tick_rate(flags, bpm));
    while (r.ok && rad_read8(&r) != 0) {
    }
    // A list cut short by the end of the file ends the parse there: the lists
    // behind it stay empty.
    rad_read_instruments(st, &r);
    if (r.ok)
        rad_read_orders(st, &r);
    if (r.ok)
        rad_read_patterns(st, &r);
    if (r.ok)
        rad_read_riffs(st, &r);

    st->registers.fill(0xFF);
    st->fade_elapsed = 0;
    st->fade_duration = 0;
    st->fade_mode = RAD_FADE_NONE;
    st->fade_level = 255;
    st->master_volume = rad_volume_curve[st->volume];
    st->initialised = 1;
}

int32_t rad_byte(const rad_state_record *st, rad_pos pos)
{
    if (pos == RAD_NONE || pos >= st->tune_size)
        return -1;
    return st->tune[pos];
}

bool rad_unpack_note(rad_state_record *st, rad_pos *cursor, uint8_t *last_instrument)
{
    st->note_num = 0;
    st->octave_num = 0;
    st->inst_num = 0;
    st->effect_num = 0;
    st->param = 0;
    int32_t entry = rad_byte(st, *cursor);
    if (entry < 0 || rad_note_entry_sizes[entry >> 4 & 7] >= st->tune_size - *cursor) {
        *cursor = RAD_NONE;
        return true;
    }
    const uint8_t *p = &st->tune[*cursor + 1];
    *cursor += 1u + rad_note_entry_sizes[entry >> 4 & 7];
    if (entry & 0x40) {
        uint8_t note = *p++;
        st->note_num = static_cast<int8_t>(note & 15);
        st->octave_num = static_cast<int8_t>(note >> 4 & 7);
        if (note & 0x80)
            st->inst_num = *last_instrument;
    }
    if (entry & 0x20) {
        st->inst_num = *p++;
        *last_instrument = st->inst_num;
    }
    if (entry & 0x10) {
        st->effect_num = *p++;
        st->param = *p;
    }
    return entry & RAD_LAST;
}

rad_pos rad_get_track(rad_state_record *st)
{
    if (st->order_count == 0)
        return RAD_NONE;
    if (st->order >= st->order_count)
        st->order = 0;
    uint8_t entry = st->tune[st->order_list + st->order];
    if (entry & 0x80) {
        // A jump past the end of the list goes to the first entry.
        uint8_t target = entry & 0x7F;
        st->order = target < st->order_count ? target : 0;
        entry = st->tune[st->order_list + st->order] & 0x7F;
    }
    // A pattern number above 99 has no data: an empty pattern.
    return entry <= RAD_MAX_PATTERN ? st->patterns[entry] : RAD_NONE;
}

rad_pos rad_skip_to_line(const rad_state_record *st, rad_pos start, uint32_t line, bool channel_riff)
{
    rad_pos pos = start;
    for (;;) {
        int32_t line_byte = rad_byte(st, pos);
        if (line_byte < 0)
            return RAD_NONE;
        if (static_cast<uint32_t>(line_byte & RAD_LINE_MASK) >= line)
            return pos;
        if (line_byte & RAD_LAST)
            return RAD_NONE;
        pos++;
        // The line's entries: one in a channel riff, else up to the last.
        for (;;) {
            int32_t entry = rad_byte(st, pos);
            if (entry < 0)
                return RAD_NONE;
            pos += 1u + rad_note_entry_sizes[entry >> 4 & 7];
            if (channel_riff || entry & RAD_LAST)
                break;
        }
    }
}
