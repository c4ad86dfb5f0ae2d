// RAD 2.1 tunes: the player record shared by the parser, the replay and the
// music service, the replay's constant tables, and the decoders of the packed
// pattern and riff data.
//
// The whole file stays in the record's buffer; pattern, riff and order data
// are decoded in place. Places in the buffer are byte offsets (RAD_NONE, 0,
// for none: no data ever starts at offset 0, which holds the signature), and
// every read is checked against the number of bytes actually loaded, so a
// damaged file can end a list or a track early but never make the player read
// outside the bytes it has.
#pragma once

#include <array>
#include <cstdint>

constexpr uint32_t RAD_TUNE_BYTES = 65536;
constexpr uint32_t RAD_PATH_BYTES = 256;
constexpr uint32_t RAD_INSTRUMENTS = 127;
constexpr uint32_t RAD_CHANNELS = 9;
constexpr uint32_t RAD_PATTERNS = 100;
constexpr uint32_t RAD_RIFFS = 10;
constexpr uint32_t RAD_RING = 256;
constexpr uint32_t RAD_MAX_NESTING = 8;
// Shortest file taken for a tune: the header with its BPM field.
constexpr uint32_t RAD_MIN_FILE = 20;
constexpr uint8_t RAD_VERSION = 0x21;
constexpr int32_t RAD_MAX_HERTZ = 1000;

// An offset into the tune buffer; RAD_NONE = no data.
using rad_pos = uint32_t;
constexpr rad_pos RAD_NONE = 0;

enum : uint8_t {
    RAD_KEY_ON = 1,     // key on at the next note-on
    RAD_KEY_OFF = 2,    // key off at the next note-on
    RAD_KEYED_ON = 4,   // the channel is keyed on
};

// Where a note comes from; each source has its own effect state.
enum rad_source : uint8_t {
    RAD_SRC_PATTERN = 0,
    RAD_SRC_RIFF = 1,
    RAD_SRC_INST_RIFF = 2,
};

enum : uint32_t {
    RAD_CMD_PLAY = 1,
    RAD_CMD_STOP = 2,
    RAD_CMD_VOLUME = 3,
    RAD_CMD_POSITION = 4,
    RAD_CMD_FADE_IN = 5,
    RAD_CMD_FADE_OUT = 6,
};

enum : uint8_t {
    RAD_FADE_NONE = 0,
    RAD_FADE_IN = 1,
    RAD_FADE_OUT = 2,
};

struct rad_instrument {
    std::array<uint8_t, 2> feedback;   // per operator pair, 0 to 15
    std::array<uint8_t, 2> panning;    // per operator pair, 0 to 3
    uint8_t algorithm;                 // 0 to 7; 7 is never played
    uint8_t detune;
    uint8_t volume;                    // 0 to 64
    uint8_t riff_speed;                // 0: the riff is not used
    rad_pos riff;
    // Per operator the values for registers 0x20, 0x40, 0x60, 0x80, 0xE0.
    std::array<std::array<uint8_t, 5>, 4> operators;
};

struct rad_effects {
    int8_t port_slide;    // frequency steps added per tick
    int8_t vol_slide;     // volume taken off per tick; negative raises it
    uint16_t tone_freq;   // tone-slide target
    uint8_t tone_octave;
    int8_t tone_speed;
    int8_t tone_dir;      // signed step per tick; 0 = no tone slide
};

struct rad_riff {
    rad_effects fx;
    rad_pos track;          // next stored line; none = no more lines
    rad_pos track_start;    // first stored line
    uint8_t line;           // next line number, 0 to 64
    uint8_t speed;
    uint8_t speed_count;    // ticks until the next line; 0 = stopped
    int8_t transpose_octave;  // 3 = none
    int8_t transpose_note;    // 12 = none
    uint8_t last_instrument;
};

struct rad_channel {
    uint8_t last_instrument;
    const rad_instrument *instrument;  // null after a reset
    uint8_t volume;                    // 0 to 64
    uint8_t detune_a;
    uint8_t detune_b;
    uint8_t key_flags;
    uint16_t frequency;                // sounding frequency number, without detune
    int8_t octave;
    rad_effects fx;
    rad_riff riff;                     // the channel riff
    rad_riff inst_riff;                // the instrument riff
};

// One music command: its type, then the argument (a volume, order | line << 8,
// or milliseconds).
struct rad_command {
    uint32_t type;
    uint32_t argument;
};
static_assert(sizeof(rad_command) == 8);

struct rad_state_record {
    std::array<uint8_t, RAD_TUNE_BYTES> tune;
    uint32_t tune_size;                  // bytes of `tune` actually loaded
    std::array<char, RAD_PATH_BYTES> path;
    std::array<rad_instrument, RAD_INSTRUMENTS> instruments;  // number n at n - 1
    std::array<rad_channel, RAD_CHANNELS> channels;
    int16_t hertz;
    rad_pos order_list;
    std::array<rad_pos, RAD_PATTERNS> patterns;
    std::array<std::array<rad_pos, RAD_CHANNELS>, RAD_RIFFS> riffs;  // [riff][channel - 1]
    rad_pos track;                       // next stored line of the pattern playing
    uint8_t initialised;
    uint8_t playing;
    uint8_t speed;
    uint8_t order_count;
    uint8_t speed_count;
    uint8_t order;
    uint8_t line;
    uint8_t nesting;
    uint8_t volume;                      // the scripts' music volume, 0 to 255
    uint8_t master_volume;               // 0 to 63, scales every carrier level
    int8_t line_jump;                    // -1 = none
    std::array<uint8_t, 512> registers;  // shadow of the chip's registers
    // The entry just decoded.
    int8_t note_num;
    int8_t octave_num;
    uint8_t inst_num;
    uint8_t effect_num;
    uint8_t param;
    uint32_t fade_elapsed;
    uint32_t fade_duration;
    uint8_t fade_mode;
    uint8_t fade_level;
    std::array<rad_command, RAD_RING> commands;
    volatile uint32_t cmd_read;
    volatile uint32_t cmd_write;
};

extern rad_state_record rad_state;
// Id of the registered music tick; 0 = none.
extern int32_t rad_timer_id;

// ---- Tables ------------------------------------------------------------------

extern const std::array<std::array<uint16_t, 4>, RAD_CHANNELS> rad_operator_offsets;
extern const std::array<uint16_t, RAD_CHANNELS> rad_first_pair_channels;
extern const std::array<uint16_t, RAD_CHANNELS> rad_second_pair_channels;
extern const std::array<std::array<uint8_t, 4>, 8> rad_carrier_map;  // algorithm 7: none
extern const std::array<uint16_t, 12> rad_note_freq;
extern const std::array<uint8_t, 5> rad_blank_operator;
extern const std::array<uint8_t, 8> rad_note_entry_sizes;
extern const std::array<uint8_t, 256> rad_volume_curve;

// ---- Format ------------------------------------------------------------------

// The tick rate the header's flags (and BPM) give.
int32_t rad_tick_rate(uint8_t flags, uint16_t bpm);
// Whether the first bytes of a file make a tune this player can play: at
// least 20 bytes, version 2.1, a tick rate of 1 to 1,000 Hz.
bool rad_tune_playable(const uint8_t *bytes, uint32_t size);

// Parses the tune in `tune` (its first tune_size bytes), which the caller has
// found playable: instruments, orders, patterns, riffs; cancels any fade.
void rad_init_tune(rad_state_record *st);

// Decodes the entry at *cursor into the scratch fields and moves the cursor
// past it; *last_instrument is the remembered instrument of the channel or
// riff. Returns whether the entry was the last of its line. An entry that runs
// past the loaded bytes decodes as empty, sets *cursor to RAD_NONE and counts
// as the last.
bool rad_unpack_note(rad_state_record *st, rad_pos *cursor, uint8_t *last_instrument);
// The pattern data of the current order (the order index wraps to 0 at the
// end of the list, and exactly one jump is followed); none with no orders.
rad_pos rad_get_track(rad_state_record *st);
// The first stored line numbered `line` or more, from `start`; none when the
// data ends before it. A channel riff holds one entry a line.
rad_pos rad_skip_to_line(const rad_state_record *st, rad_pos start, uint32_t line, bool channel_riff);
// The byte at pos, or -1 at or past the loaded bytes.
int32_t rad_byte(const rad_state_record *st, rad_pos pos);
