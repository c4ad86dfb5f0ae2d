// The replay's register traces: what each tick writes to the chip for small
// tunes, worked out by hand from the packed data, the instrument and the
// volume formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/rad.h"
#include "audio/rad_format.h"
#include "audio/rad_replay.h"
#include "fs.h"
#include "rad_writer.h"
#include "recording_drivers.h"
#include "temp_dir.h"

namespace {

using writes_t = std::vector<std::string>;

// The hand-worked writes of the reset, of instrument 1 on channel 0 and of
// note 1 of octave 4 are shared with the end-to-end test (rad_writer.h).
const writes_t INSTRUMENT_1_CH0 = rad_minimal_instrument_writes();
// Writes are in the order they reach the chip, as "register=value" in hex. Together with the 23
// instrument writes before them, these 5 make up the 28 writes of a first played line.
const writes_t NOTE_1_OCTAVE_4_CH0 = rad_minimal_note_writes();

// The same note again: the key off now clears the key bit of 0x31.
const writes_t NOTE_1_AGAIN_CH0 = {"0B0=00", "0B3=11", "0A3=6B", "0B0=00", "0B3=31"};

// Joins the traces in argument order. The order matters because callers compare whole traces with
// EXPECT_EQ, so a write that comes too early fails just like a wrong value.
writes_t concat(std::initializer_list<writes_t> parts)
{
    writes_t all;
    for (const writes_t &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Compares the whole string, so the register and its value must both match. It ignores position
// and repeats, which suits cases where the surrounding writes are of no interest.
bool has(const writes_t &w, const std::string &write)
{
    return std::find(w.begin(), w.end(), write) != w.end();
}

// rfind with start position 0 can match only at the front of the string, so the count covers
// writes to one register whatever value they carry.
size_t count_prefix(const writes_t &w, const std::string &prefix)
{
    return static_cast<size_t>(std::count_if(
        w.begin(), w.end(), [&](const std::string &s) { return s.rfind(prefix, 0) == 0; }));
}

// Taken from the minimal tune so that INSTRUMENT_1_CH0 stays the right expectation for the tunes
// built here. Cases that alter the returned copy must adjust their expected writes as well.
rad_writer_instrument instrument_1()
{
    return rad_minimal_tune().instruments[0];
}

// A tune with instrument 1, one order (pattern 0) holding the lines, and the
// given speed flags.
rad_writer_tune tune_with(const std::vector<rad_writer_line> &lines, uint8_t flags = 0x06)
{
    rad_writer_tune tune;
    tune.flags = flags;
    tune.instruments = {instrument_1()};
    tune.orders = {0};
    tune.patterns = {{0, rad_pack_lines(lines)}};
    return tune;
}

// The tests work on the global rad_state and read the chip writes back from the recording drivers.
// SetUp binds the drivers and empties the record before rad_startup, so that nothing of an earlier
// test is left in the traces.
class RadReplay : public testing::Test {
protected:
    void SetUp() override
    {
        drivers_bind();
        rec_reset();
        rad_startup();
    }

    // The tune straight into the record, reset and playing; no file, no timer.
    void start(const rad_writer_tune &tune)
    {
        std::string bytes = rad_write(tune);
        // The size check has to come before the memcpy, because the tune buffer is a fixed
        // RAD_TUNE_BYTES long.
        ASSERT_LE(bytes.size(), RAD_TUNE_BYTES);
        memcpy(rad_state.tune.data(), bytes.data(), bytes.size());
        rad_state.tune_size = static_cast<uint32_t>(bytes.size());
        ASSERT_TRUE(rad_tune_playable(rad_state.tune.data(), rad_state.tune_size));
        // The tune is indexed first and then reset. The playing flag has to be set after
        // rad_reset, which clears it, and the record is emptied last so that the first tick() does
        // not return the 433 reset writes.
        rad_init_tune(&rad_state);
        rad_reset(&rad_state);
        rad_state.playing = 1;
        rec_clear_calls();
    }

    // Runs one replay step and empties the record afterwards, so each trace holds the writes of
    // exactly one tick.
    writes_t tick()
    {
        rad_update(&rad_state);
        writes_t w = rad_opl_writes(rec_calls());
        rec_clear_calls();
        return w;
    }

    std::vector<writes_t> ticks(uint32_t n)
    {
        std::vector<writes_t> all;
        for (uint32_t i = 0; i < n; i++)
            all.push_back(tick());
        return all;
    }
};

// ---- The minimal tune through the music service -----------------------------

class RadMinimalTune : public RadReplay {
protected:
    temp_dir dir;
    void SetUp() override
    {
        RadReplay::SetUp();
        fs_init("quillamo", 0, nullptr);
        std::string bytes = rad_write(rad_minimal_tune());
        // Pins the packed size, so that a change in the writer's output shows up here instead of
        // as a puzzling trace further on.
        ASSERT_EQ(bytes.size(), 57u);
        write_host_file("tune.rad", bytes);
        ASSERT_TRUE(rad_load("tune.rad"));
        rec_clear_calls();
    }
    // TearDown runs before the fixture's members are destroyed, so the file system is shut down
    // while the temporary directory still exists.
    void TearDown() override { fs_shutdown(); }

    // One music tick at 50 Hz.
    writes_t music_tick()
    {
        // 20 ms is one period at 50 Hz. Unlike tick(), this goes through the timer and the
        // service, so it also covers the work done around rad_update.
        rec_timer_tick(20);
        writes_t w = rad_opl_writes(rec_calls());
        rec_clear_calls();
        return w;
    }
};

TEST_F(RadMinimalTune, FirstTickAfterPlayResetsThenKeysTheNoteOn)
{
    rad_play();
    // The record is not cleared between rad_play and this tick, so the trace covers both. It
    // splits into 433 reset writes, 23 for the instrument and 5 for the note.
    writes_t w = music_tick();
    ASSERT_EQ(w.size(), 433u + 28u);
    writes_t reset(w.begin(), w.begin() + 433);
    writes_t line(w.begin() + 433, w.end());
    EXPECT_EQ(reset, rad_reset_writes());
    // The full comparison relies on the shared helper list. These literal ends check the list
    // itself: the two register banks alternate from 0x20 upwards, and 0x105, which holds the OPL3
    // mode bit, is written last.
    EXPECT_EQ((writes_t{reset.begin(), reset.begin() + 4}), (writes_t{"020=00", "120=00", "021=00", "121=00"}));
    EXPECT_EQ((writes_t{reset.end() - 5, reset.end()}),
              (writes_t{"001=20", "008=00", "0BD=00", "104=00", "105=01"}));
    EXPECT_EQ(line, concat({INSTRUMENT_1_CH0, NOTE_1_OCTAVE_4_CH0}));
    EXPECT_EQ(line.back(), "0B3=31");
}

TEST_F(RadMinimalTune, LaterTicksAreSilentUntilTheOrderWrapsAndPlaysTheLineAgain)
{
    rad_play();
    music_tick();
    // Speed 6: 64 lines of 6 ticks; only line 0 holds anything.
    for (int t = 2; t <= 64 * 6; t++) {
        writes_t w = music_tick();
        ASSERT_TRUE(w.empty()) << "tick " << t;
    }
    // Line 63 played on tick 379; the order wrapped to the start.
    EXPECT_EQ(rad_get_order(), 0);
    EXPECT_EQ(rad_get_line(), 0);
    writes_t again = music_tick();
    EXPECT_EQ(again, concat({INSTRUMENT_1_CH0, NOTE_1_AGAIN_CH0}));
    EXPECT_EQ(rad_get_order(), 0);
    EXPECT_EQ(rad_get_line(), 1);
}

TEST_F(RadMinimalTune, AtVolume128TheCarrierIsQuieter)
{
    // Master volume curve[128] = 56: operator 0's level is
    // 63 - ((63 * 64 >> 6) * 56 >> 6) = 63 - 55 = 8.
    rad_set_volume(128);
    rad_play();
    writes_t w = music_tick();
    ASSERT_EQ(w.size(), 433u + 28u);
    writes_t expected = concat({INSTRUMENT_1_CH0, NOTE_1_OCTAVE_4_CH0});
    // Only the carrier's level follows the master volume; the other 27 writes stay as they are. At
    // full volume the scale is 64 * 63 >> 6 = 63, which gives 63 - (63 * 63 >> 6) = 1, the value
    // replaced here.
    std::replace(expected.begin(), expected.end(), std::string("04B=01"), std::string("04B=08"));
    EXPECT_EQ(writes_t(w.begin() + 433, w.end()), expected);
    EXPECT_EQ(rad_state.master_volume, 56);

    // A volume change while playing rewrites the carrier in one step:
    // curve[32] = 26, scale 64 * 26 >> 6 = 26, 63 - (63 * 26 >> 6) = 38.
    rad_set_volume(32);
    writes_t change = music_tick();
    EXPECT_EQ(rad_state.master_volume, 26);
    // Level 38 is 0x26. The sounding note is neither keyed again nor is its instrument reloaded,
    // so this is the tick's single write.
    EXPECT_EQ(change, writes_t{"04B=26"});
}

// ---- The replay's steps -------------------------------------------------------

TEST_F(RadReplay, ResetWrites433RegistersAndRewinds)
{
    start(tune_with({{0, {rad_note(0, 1, 4, 1)}}}));
    tick();
    tick();
    // Tick 1 plays the line and loads the counter with the speed, 6; tick 2 counts it down to 5.
    // The reset puts it back to 1, so the first update after it plays a line at once.
    EXPECT_EQ(rad_state.speed_count, 5);
    rad_reset(&rad_state);
    writes_t w = rad_opl_writes(rec_calls());
    EXPECT_EQ(w, rad_reset_writes());
    EXPECT_EQ(rad_state.playing, 0);
    EXPECT_EQ(rad_state.speed_count, 1);
    EXPECT_EQ(rad_state.line, 0);
    EXPECT_EQ(rad_state.channels[0].instrument, nullptr);
    // The state keeps a copy of the chip's registers, with the second bank at index 0x100 and up.
    // The copy has to match what the reset wrote, because later writes take bits such as the key
    // bit from it.
    EXPECT_EQ(rad_state.registers[0x60], 0xFF);
    EXPECT_EQ(rad_state.registers[0x1F5], 0x00);
    EXPECT_EQ(rad_state.registers[0x105], 0x01);
}

TEST_F(RadReplay, NothingHappensUnlessPlaying)
{
    start(tune_with({{0, {rad_note(0, 1, 4, 1)}}}));
    rad_state.playing = 0;
    EXPECT_TRUE(tick().empty());
    // A stopped replay does not count down either, so playing resumes exactly where it was left.
    EXPECT_EQ(rad_state.speed_count, 1);
}

TEST_F(RadReplay, APatternRunningOffTheEndOfTheFileStopsThere)
{
    // The file ends inside line 0, after two entries neither flagged last;
    // behind the loaded bytes the buffer holds one more entry that would
    // sound note 7.
    rad_writer_tune tune = tune_with({});
    std::string data = std::string("\x80") + rad_pack_entry(rad_note(0, 1, 4, 1), false) +
                       rad_pack_entry(rad_note(0, 5, 4), false);
    tune.patterns = {{0, data}};
    std::string bytes = rad_write(tune);
    bytes.resize(bytes.size() - 2);  // no list ends
    std::string beyond = rad_pack_entry(rad_note(0, 7, 4), true);
    // The extra entry lies directly behind the loaded bytes but outside tune_size. A replay that
    // read on would add note 7 to the trace, so the comparison below shows that the size is
    // respected.
    memcpy(rad_state.tune.data() + bytes.size(), beyond.data(), beyond.size());
    memcpy(rad_state.tune.data(), bytes.data(), bytes.size());
    rad_state.tune_size = static_cast<uint32_t>(bytes.size());
    // These steps repeat those of start(), without its rad_tune_playable check.
    rad_init_tune(&rad_state);
    // Makes sure the cut pattern was still indexed. Otherwise the silent ticks further down could
    // simply mean that it was never found.
    ASSERT_NE(rad_state.patterns[0], RAD_NONE);
    rad_reset(&rad_state);
    rad_state.playing = 1;
    rec_clear_calls();
    EXPECT_EQ(tick(), concat({INSTRUMENT_1_CH0, NOTE_1_OCTAVE_4_CH0, {"0A3=CA", "0B0=00", "0B3=31"}}));
    // Running into the end drops the track, which keeps the rest of the pattern silent; the order
    // list still advances through all 64 lines.
    EXPECT_EQ(rad_state.track, RAD_NONE);
    for (int t = 2; t <= 64 * 6; t++)
        ASSERT_TRUE(tick().empty()) << "tick " << t;
    // The order wraps and the line plays again, cut at the same place.
    EXPECT_EQ(tick(), concat({INSTRUMENT_1_CH0, NOTE_1_AGAIN_CH0, {"0A3=CA", "0B0=00", "0B3=31"}}));
}

// Within an octave the frequency runs from 0x156 to 0x2AE, a span of 0x158. Leaving that range
// moves the octave by one and the frequency by the span, except at octaves 0 and 7, where it is
// held at the limit.
TEST_F(RadReplay, PortamentoCrossesAndStopsAtTheOctaveEnds)
{
    struct slide_case {
        uint16_t frequency;
        int8_t octave;
        int8_t step;
        uint16_t frequency_after;
        int8_t octave_after;
    };
    const slide_case cases[] = {
        {0x2A0, 3, 0x20, 0x168, 4},   // 0x2C0 - 0x158 in the next octave
        {0x2A0, 7, 0x20, 0x2AE, 7},   // top octave: held at the top
        {0x160, 0, -0x20, 0x156, 0},  // bottom octave: held at the bottom
        {0x160, 2, -0x20, 0x298, 1},  // 0x140 + 0x158 in the octave below
    };
    for (const slide_case &c : cases) {
        rad_state.channels[0].frequency = c.frequency;
        rad_state.channels[0].octave = c.octave;
        // Set again for each case, because the slide writes the octave and frequency bits into the
        // same register. The key bit of 0xB0 is not set, so the second pair is expected without
        // it.
        rad_state.registers[0xB3] = 0x20;  // keyed on: the key bit stays
        rec_clear_calls();
        rad_portamento(&rad_state, 0, &rad_state.channels[0].fx, c.step, false);
        EXPECT_EQ(rad_state.channels[0].frequency, c.frequency_after);
        EXPECT_EQ(rad_state.channels[0].octave, c.octave_after);
        char a[8], b_first[8], b_second[8];
        snprintf(a, sizeof a, "%02X", c.frequency_after & 0xFF);
        // The register holds the key bit, the octave from bit 2 and the top two bits of the
        // frequency. For octave 4 and 0x168 that is 0x20 | 0x10 | 0x01 = 0x31, with 0x68 going to
        // 0x0A3.
        snprintf(b_first, sizeof b_first, "%02X", 0x20 | c.octave_after << 2 | c.frequency_after >> 8);
        snprintf(b_second, sizeof b_second, "%02X", c.octave_after << 2 | c.frequency_after >> 8);
        EXPECT_EQ(rad_opl_writes(rec_calls()),
                  (writes_t{std::string("0A3=") + a, std::string("0B3=") + b_first,
                            std::string("0A0=") + a, std::string("0B0=") + b_second}));
    }
}

// Note 12 of octave 3 is the neutral transposition. A by_note of 5 lowers the note by 12 - 5 = 7,
// and a by_octave of 4 raises the octave by 4 - 3 = 1. So note 1 of octave 2 becomes note 6 of
// octave 1, then of octave 2.
TEST_F(RadReplay, TransposeShiftsNoteAndOctaveWithinRange)
{
    struct transpose_case {
        int8_t note, octave, by_note, by_octave, note_after, octave_after;
    };
    const transpose_case cases[] = {
        {1, 2, 5, 4, 6, 2},     // note 1 - 7 wraps into the octave below, +1 octave
        {1, 0, 5, 3, 1, 0},     // at octave 0 the note stops at 1
        {7, 6, 12, 6, 7, 7},    // octave limited to 7
        {7, 1, 12, 0, 7, 0},    // and to 0
        {15, 4, 1, 1, 15, 4},   // key off is not transposed
    };
    for (const transpose_case &c : cases) {
        // The note and octave are passed in the state and changed in place, so they have to be set
        // anew for each case.
        rad_state.note_num = c.note;
        rad_state.octave_num = c.octave;
        rad_transpose(&rad_state, c.by_note, c.by_octave);
        EXPECT_EQ(rad_state.note_num, c.note_after);
        EXPECT_EQ(rad_state.octave_num, c.octave_after);
    }
}

// ---- Effects and riffs as a table -----------------------------------------------

rad_writer_tune riff_tune(const std::vector<rad_writer_line> &pattern, uint8_t riff_header,
                          const std::vector<rad_writer_line> &riff_lines)
{
    // The riff header holds the riff number in its high nibble and the channel in its low one,
    // while effects name the same riff in decimal. Header 0x23 therefore belongs to effect value
    // 23, and 0x11 to 11.
    rad_writer_tune tune = tune_with(pattern);
    tune.riffs = {{riff_header, rad_pack_lines(riff_lines)}};
    return tune;
}

// The tune is a function, so it is built when the case runs and not while the table is
// initialised. The check gets the trace of all ticks and may also read rad_state, which then
// stands as the last tick left it.
struct effect_case {
    const char *name;
    std::function<rad_writer_tune()> tune;
    uint32_t ticks;
    std::function<void(const std::vector<writes_t> &)> check;
};

const effect_case EFFECT_CASES[] = {
    {"speed 6 plays a line every 6 ticks",
     [] { return tune_with({{0, {rad_note(0, 1, 4, 1)}}, {1, {rad_note(0, 5, 4)}}}); }, 8,
     [](const std::vector<writes_t> &w) {
         EXPECT_EQ(w[0], concat({INSTRUMENT_1_CH0, NOTE_1_OCTAVE_4_CH0}));
         for (int t = 1; t < 6; t++)
             EXPECT_TRUE(w[t].empty());
         // Note 5 without instrument: no key off, frequency 0x1CA, still keyed.
         EXPECT_EQ(w[6], (writes_t{"0A3=CA", "0B0=00", "0B3=31"}));
         EXPECT_TRUE(w[7].empty());
         EXPECT_EQ(rad_state.line, 2);
     }},
    {"line jump 32 starts the next order at its first line from 32",
     [] {
         rad_writer_tune t = tune_with({{10, {rad_effect(0, 0x0D, 32)}}}, 0x01);
         t.orders = {0, 1};
         t.patterns.push_back({1, rad_pack_lines({{16, {rad_note(0, 1, 4, 1)}}, {40, {rad_note(0, 5, 4, 1)}}})});
         return t;
     },
     20,
     [](const std::vector<writes_t> &w) {
         for (int t = 0; t < 19; t++)
             EXPECT_TRUE(w[t].empty()) << "tick " << t + 1;
         // Line 32 plays on tick 12, line 40 on tick 20; line 16 never.
         EXPECT_TRUE(has(w[19], "0A3=CA"));
         EXPECT_EQ(rad_state.order, 1);
         EXPECT_EQ(rad_state.line, 41);
     }},
    {"line jump 64 is ignored",
     [] {
         rad_writer_tune t = tune_with({{10, {rad_effect(0, 0x0D, 64)}}}, 0x01);
         t.orders = {0, 1};
         t.patterns.push_back({1, rad_pack_lines({{0, {rad_note(0, 1, 4, 1)}}})});
         return t;
     },
     11,
     [](const std::vector<writes_t> &) {
         EXPECT_EQ(rad_state.order, 0);
         EXPECT_EQ(rad_state.line, 11);
     }},
    {"an order jump is followed in the same step and the last order wraps",
     [] {
         rad_writer_tune t = tune_with({{0, {rad_note(0, 1, 4, 1)}}}, 0x01);
         // The top bit marks a jump and the low bits give the target, so 0x82 leads to order 2.
         // The jump takes no tick of its own: pattern 1 sounds on tick 65, straight after the 64
         // lines of pattern 0.
         t.orders = {0, 0x82, 1};
         t.patterns.push_back({1, rad_pack_lines({{0, {rad_note(0, 5, 4)}}})});
         return t;
     },
     129,
     [](const std::vector<writes_t> &w) {
         EXPECT_TRUE(has(w[0], "0A3=6B"));
         EXPECT_EQ(w[64], (writes_t{"0A3=CA", "0B0=00", "0B3=31"}));
         EXPECT_EQ(w[128], concat({INSTRUMENT_1_CH0, NOTE_1_AGAIN_CH0}));
     }},
    {"portamento up runs every tick of its line",
     [] { return tune_with({{0, {rad_note_effect(0, 12, 3, 1, 0x01, 0x20)}}}); }, 7,
     [](const std::vector<writes_t> &w) {
         // 0x2AE + 0x20 = 0x2CE crosses into octave 4 as 0x176, then 0x196.
         writes_t first_tail(w[0].end() - 4, w[0].end());
         // The slide already runs on the tick that plays the note, so its four writes follow those
         // of the instrument and the note. It rewrites both pairs, but only 0x0B3 carries the key
         // bit.
         EXPECT_EQ(first_tail, (writes_t{"0A3=76", "0B3=31", "0A0=76", "0B0=11"}));
         EXPECT_EQ(w[1], (writes_t{"0A3=96", "0B3=31", "0A0=96", "0B0=11"}));
         // The next line clears the slide.
         EXPECT_TRUE(w[6].empty());
     }},
    {"a tone slide down reaches its target and holds it",
     [] {
         return tune_with({{0, {rad_note(0, 5, 4, 1)}}, {1, {rad_note_effect(0, 1, 4, 0, 0x03, 0x40)}}});
     },
     13,
     [](const std::vector<writes_t> &w) {
         // The note of a tone slide is its target and is not keyed. From 0x1CA the first step
         // gives 0x18A; the next would reach 0x14A, below the target, and stops at 0x16B. The
         // writes go on each tick until the next line clears the slide.
         EXPECT_EQ(w[6], (writes_t{"0A3=8A", "0B3=31", "0A0=8A", "0B0=11"}));
         for (int t = 7; t < 12; t++)
             EXPECT_EQ(w[t], (writes_t{"0A3=6B", "0B3=31", "0A0=6B", "0B0=11"})) << "tick " << t + 1;
         EXPECT_TRUE(w[12].empty());
         EXPECT_EQ(rad_state.channels[0].frequency, 0x16B);
     }},
    {"volume slide 5 lowers the volume 5 a tick to 0",
     [] { return tune_with({{0, {rad_note_effect(0, 1, 4, 1, 0x0A, 5)}}}, 0x10); }, 14,
     [](const std::vector<writes_t> &w) {
         // Volume 59: scale 59 * 63 >> 6 = 58; 63 - (63 * 58 >> 6) = 6.
         EXPECT_EQ(w[0].back(), "04B=06");
         // From 64 the volume falls to 4 on tick 12. Tick 13 would give -1 and is held at 0, level
         // 0x3F, and the slide keeps writing that value.
         EXPECT_EQ(w[12], writes_t{"04B=3F"});
         EXPECT_EQ(w[13], writes_t{"04B=3F"});
         EXPECT_EQ(rad_state.channels[0].volume, 0);
     }},
    {"volume slide 55 raises the volume 5 a tick to 64",
     [] {
         // Values above 50 raise the volume by the excess, here 5. The instrument starts at 20 to
         // leave room to climb: tick 8 reaches 60, and tick 9 would reach 65 but is held at 64.
         rad_writer_tune t = tune_with({{0, {rad_note_effect(0, 1, 4, 1, 0x0A, 55)}}}, 0x10);
         t.instruments[0].volume = 20;
         return t;
     },
     10,
     [](const std::vector<writes_t> &w) {
         // 25, 30, ... 60 (scale 60 * 63 >> 6 = 59, 63 - (63 * 59 >> 6) = 5),
         // then 64 (scale 63, 63 - (63 * 63 >> 6) = 1) and held there.
         EXPECT_EQ(w[7], writes_t{"04B=05"});
         EXPECT_EQ(w[8], writes_t{"04B=01"});
         EXPECT_EQ(w[9], writes_t{"04B=01"});
         EXPECT_EQ(rad_state.channels[0].volume, 64);
     }},
    {"transposed riff 23 plays riff 2 of channel 3 shifted and not the note",
     [] {
         // The riff is listed under channel 3 but sounds on channel 0, where the effect stands.
         // Note 5 of octave 4 serves only as the shift, so no writes for it follow the riff's.
         return riff_tune({{0, {rad_note_effect(0, 5, 4, 0, 0x1D, 23)}}}, 0x23, {{0, {rad_note(0, 1, 2, 1)}}});
     },
     1,
     [](const std::vector<writes_t> &w) {
         // Riff note 1 of octave 2 shifted by note 5 and octave 4: note 6 (0x1E5), octave 2.
         EXPECT_EQ(w[0], concat({INSTRUMENT_1_CH0, {"0B0=00", "0B3=00", "0A3=E5", "0B0=00", "0B3=29"}}));
     }},
    {"riff 23 plays the riff's first line, then the note",
     [] {
         return riff_tune({{0, {rad_note_effect(0, 5, 4, 0, 0x1B, 23)}}}, 0x23, {{0, {rad_note(0, 1, 2, 1)}}});
     },
     1,
     [](const std::vector<writes_t> &w) {
         // Effect 0x1B leaves the riff's note unshifted. The pattern's note comes second and names
         // no instrument, so it just changes the frequency of the voice that the riff has keyed
         // on.
         EXPECT_EQ(w[0], concat({INSTRUMENT_1_CH0, {"0B0=00", "0B3=00", "0A3=6B", "0B0=00", "0B3=29"},
                                 {"0A3=CA", "0B0=00", "0B3=31"}}));
     }},
    {"a riff plays its lines at the tune's speed",
     [] {
         return riff_tune({{0, {rad_effect(0, 0x1B, 11)}}}, 0x11,
                          {{0, {rad_note(0, 1, 4, 1)}}, {2, {rad_note(0, 5, 4)}}});
     },
     13,
     [](const std::vector<writes_t> &w) {
         EXPECT_EQ(w[0], concat({INSTRUMENT_1_CH0, NOTE_1_OCTAVE_4_CH0}));
         EXPECT_EQ(w[12], (writes_t{"0A3=CA", "0B0=00", "0B3=31"}));
     }},
    {"riff 40 stops the channel riff",
     [] {
         return riff_tune({{0, {rad_effect(0, 0x1B, 11)}}, {1, {rad_effect(0, 0x1B, 40)}}}, 0x11,
                          {{0, {rad_note(0, 1, 4, 1)}}, {2, {rad_note(0, 5, 4)}}});
     },
     13,
     [](const std::vector<writes_t> &w) {
         EXPECT_EQ(w[0], concat({INSTRUMENT_1_CH0, NOTE_1_OCTAVE_4_CH0}));
         EXPECT_TRUE(w[12].empty());
         // A counter of 0 marks a riff as stopped, and its track is dropped too.
         EXPECT_EQ(rad_state.channels[0].riff.speed_count, 0);
         EXPECT_EQ(rad_state.channels[0].riff.track, RAD_NONE);
     }},
    {"a riff that starts itself stops at a nesting depth of 8",
     [] {
         return riff_tune({{0, {rad_effect(0, 0x1B, 11)}}}, 0x11, {{0, {rad_note_effect(0, 1, 4, 0, 0x1B, 11)}}});
     },
     1,
     [](const std::vector<writes_t> &w) {
         // Seven riff plays nest inside the pattern's; each sounds its note
         // (no instrument, never keyed: block 4, no key bit) as it unwinds.
         EXPECT_EQ(count_prefix(w[0], "0A3="), 7u);
         // Three writes for each of the 7 notes, with no instrument and no key off among them.
         EXPECT_EQ(w[0].size(), 21u);
         EXPECT_EQ(w[0][2], "0B3=11");
         // The depth is unwound completely, so the next tick can nest as far again.
         EXPECT_EQ(rad_state.nesting, 0);
     }},
    {"a tone slide with an instrument byte keeps the channel's instrument",
     [] {
         rad_writer_tune t = tune_with({{0, {rad_note(0, 1, 4, 1)}}, {1, {rad_note_effect(0, 5, 4, 2, 0x03, 1)}}});
         rad_writer_instrument two = instrument_1();
         two.number = 2;
         t.instruments.push_back(two);
         return t;
     },
     7,
     [](const std::vector<writes_t> &w) {
         // Instrument 2 exists, so the pointer would have moved to the second slot if the entry's
         // instrument byte had been taken.
         EXPECT_EQ(rad_state.channels[0].instrument, &rad_state.instruments[0]);
         // Only the slide: 0x16B + 1 toward 0x1CA.
         EXPECT_EQ(w[6], (writes_t{"0A3=6C", "0B3=31", "0A0=6C", "0B0=11"}));
     }},
    {"after a key off a note without instrument is silent, one with keys on",
     [] {
         return tune_with({{0, {rad_note(0, 1, 4, 1)}}, {1, {rad_note(0, 15, 0)}}, {2, {rad_note(0, 1, 4)}},
                           {3, {rad_note(0, 1, 4, 1)}}},
                          0x01);
     },
     4,
     [](const std::vector<writes_t> &w) {
         // Note 15 writes only the key off. The channel remembers that state: the following note
         // sets its frequency but leaves the key bit clear, until an entry with an instrument
         // turns the keys on again.
         EXPECT_EQ(w[1], (writes_t{"0B0=00", "0B3=11"}));
         EXPECT_EQ(w[2], (writes_t{"0A3=6B", "0B0=00", "0B3=11"}));
         EXPECT_EQ(w[3], concat({INSTRUMENT_1_CH0, {"0B0=00", "0B3=11", "0A3=6B", "0B0=00", "0B3=31"}}));
     }},
    {"an instrument riff sets operator registers and takes the note as its transposition",
     [] {
         rad_writer_tune t = tune_with({{0, {rad_note(0, 1, 4, 1)}}});
         t.instruments[0].has_riff = true;
         t.instruments[0].riff_speed = 1;
         // In an instrument riff the channel number of these effects selects the operator. The
         // feedback value 14 splits into pair 1 and feedback 4, giving 0x30 | 4 << 1 = 0x38. The
         // pattern's note sets the transposition and makes no writes itself.
         t.instruments[0].riff =
             rad_pack_lines({{0, {rad_effect(1, 0x16, 3), rad_effect(2, 0x1F, 10), rad_effect(0, 0x1E, 14)}}});
         return t;
     },
     2,
     [](const std::vector<writes_t> &w) {
         // Operator 0 multiplier 3, operator 1 level 63 - 10, feedback 4 of pair 1.
         EXPECT_EQ(w[0], concat({INSTRUMENT_1_CH0, {"02B=03", "048=35", "0C0=38"}}));
         EXPECT_TRUE(w[1].empty());
     }},
    {"loading an instrument and a volume change round differently",
     [] {
         rad_writer_tune t = tune_with({{0, {rad_note_effect(0, 1, 4, 1, 0x0C, 20)}}});
         // The level bits count attenuation, so 9 stands for a loudness of 63 - 9 = 54. With that
         // value the two ways of rounding give different levels; at the full 63 and volume 20,
         // they would both end at 18.
         t.instruments[0].operators[0][1] = 0x09;
         t.instruments[0].volume = 20;
         return t;
     },
     1,
     [](const std::vector<writes_t> &w) {
         // Loading: ((54 * 20 >> 6) * 63 >> 6) = 15, level 63 - 15 = 0x30.
         // Effect 0x0C 20: scale 20 * 63 >> 6 = 19, 54 * 19 >> 6 = 16, level 0x2F.
         ASSERT_EQ(w[0].size(), 23u + 5u + 1u);
         // Index 4 is the carrier's level within the instrument's writes: three pair registers
         // come first, then operator 0's first register.
         EXPECT_EQ(w[0][4], "04B=30");
         EXPECT_EQ(w[0].back(), "04B=2F");
     }},
    {"an instrument-riff entry with effect 0x12 is not transposed",
     [] {
         rad_writer_tune t = tune_with({{0, {rad_note(0, 5, 4, 1)}}});
         t.instruments[0].has_riff = true;
         t.instruments[0].riff_speed = 1;
         t.instruments[0].riff =
             rad_pack_lines({{0, {rad_note_effect(0, 1, 2, 0, 0x12, 0)}}, {1, {rad_note(0, 1, 2)}}});
         return t;
     },
     2,
     [](const std::vector<writes_t> &w) {
         // Line 0 as written (note 1, block 2); line 1 shifted by the pattern's
         // note 5 and octave 4 (note 6, 0x1E5); the pattern's note itself is
         // the riff's transposition and does not sound.
         EXPECT_EQ(w[0], concat({INSTRUMENT_1_CH0, {"0B0=00", "0B3=00", "0A3=6B", "0B0=00", "0B3=29"}}));
         // Effect 0x12 holds back the transposition for its own entry only. The riff runs at speed
         // 1, so its next line falls on tick 2 and is shifted as usual.
         EXPECT_EQ(w[1], (writes_t{"0A3=E5", "0B0=00", "0B3=29"}));
     }},
    {"a riff stops after line 63",
     [] {
         rad_writer_tune t = riff_tune({{0, {rad_effect(0, 0x1B, 11)}}}, 0x11,
                                       {{0, {rad_note(0, 1, 4, 1)}}, {63, {rad_note(0, 5, 4)}}});
         t.flags = 0x01;
         return t;
     },
     64,
     [](const std::vector<writes_t> &w) {
         EXPECT_EQ(w[63], (writes_t{"0A3=CA", "0B0=00", "0B3=31"}));
         // The counter stands one past the last line, and unlike a pattern the riff does not wrap.
         EXPECT_EQ(rad_state.channels[0].riff.line, 64);
         EXPECT_EQ(rad_state.channels[0].riff.speed_count, 0);
     }},
    {"an instrument riff naming its own instrument does not restart",
     [] {
         rad_writer_entry instrument_only;
         instrument_only.instrument = 1;
         rad_writer_tune t = tune_with({{0, {instrument_only}}});
         t.instruments[0].has_riff = true;
         t.instruments[0].riff_speed = 1;
         t.instruments[0].riff = rad_pack_lines({{0, {rad_note(0, 1, 4, 1)}}, {1, {rad_note(0, 5, 4)}}});
         return t;
     },
     2,
     [](const std::vector<writes_t> &w) {
         // The pattern's instrument, then the riff's: loaded again, keyed, not restarted.
         EXPECT_EQ(w[0], concat({INSTRUMENT_1_CH0, INSTRUMENT_1_CH0, NOTE_1_OCTAVE_4_CH0}));
         EXPECT_EQ(w[1], (writes_t{"0A3=CA", "0B0=00", "0B3=31"}));
     }},
    {"volume slide 49 lowers by 49, 50 does nothing",
     [] {
         rad_writer_tune t = tune_with({{0, {rad_note_effect(0, 1, 4, 1, 0x0A, 49), rad_note_effect(1, 1, 4, 1, 0x0A, 50)}}});
         return t;
     },
     2,
     [](const std::vector<writes_t> &w) {
         // Channel 0 at 15: scale 15 * 63 >> 6 = 14, 63 - (63 * 14 >> 6) = 50.
         EXPECT_EQ(w[0].back(), "04B=32");
         // 15 - 49 is held at 0. This is the only write of the tick, which shows that channel 1
         // has no slide running.
         EXPECT_EQ(w[1], writes_t{"04B=3F"});
         EXPECT_EQ(rad_state.channels[1].volume, 64);
         EXPECT_EQ(rad_state.channels[1].fx.vol_slide, 0);
     }},
    {"a four-operator instrument with detune and panning on channel 1",
     [] {
         rad_writer_tune t = tune_with({{0, {rad_note_effect(1, 1, 4, 2, 0x01, 2)}}});
         rad_writer_instrument four;
         four.number = 2;
         four.algorithm = 3;
         four.panning = {1, 2};
         // Feedback sits above the connection bit. The first pair gets 0x20 | 5 << 1 = 0x2A in
         // 0x0C4, and the second 0x10 | 7 << 1 | 1 = 0x1F in 0x0C1.
         four.feedback = {5, 7};
         four.detune = 3;
         four.volume = 64;
         // The second byte of each operator holds its level. Those of the two inner operators go
         // out unchanged as 0x10 and 0x15, because only carriers are scaled by the volume.
         four.operators = {{{0x21, 0x05, 0xF1, 0x72, 0x01},
                            {0x22, 0x10, 0xF2, 0x73, 0x02},
                            {0x23, 0x15, 0xF3, 0x74, 0x03},
                            {0x24, 0x20, 0xF4, 0x75, 0x04}}};
         t.instruments.push_back(four);
         return t;
     },
     1,
     [](const std::vector<writes_t> &w) {
         // Algorithm 3: four-operator bit 1, connection bit on the second
         // pair; carriers 0 (63 - (58 * 63 >> 6) = 6) and 3 (63 - (31 * 63 >> 6)
         // = 33). Detune 3: +2 on the first pair, -1 on the second. Then one
         // step of portamento 2 on both pairs.
         EXPECT_EQ(w[0], (writes_t{"104=02", "0C1=1F", "0C4=2A",
                                   "02C=21", "04C=06", "06C=F1", "08C=72", "0EC=01",
                                   "029=22", "049=10", "069=F2", "089=73", "0E9=02",
                                   "024=23", "044=15", "064=F3", "084=74", "0E4=03",
                                   "021=24", "041=21", "061=F4", "081=75", "0E1=04",
                                   "0B1=00", "0B4=00", "0A1=6A", "0A4=6D", "0B1=31", "0B4=31",
                                   "0A4=6F", "0B4=31", "0A1=6C", "0B1=31"}));
         // The channel keeps the frequency without detune: 0x16B + 2. The offsets are added when
         // the registers are written, giving 0x16F and 0x16C.
         EXPECT_EQ(rad_state.channels[1].frequency, 0x16D);
     }},
    {"an instrument of algorithm 7 is attached but never played",
     [] {
         rad_writer_tune t = tune_with({{0, {rad_note(0, 1, 4, 2)}}});
         rad_writer_instrument seven;
         seven.number = 2;
         seven.algorithm = 7;
         t.instruments.push_back(seven);
         return t;
     },
     1,
     [](const std::vector<writes_t> &w) {
         EXPECT_TRUE(w[0].empty());
         // The pointer moves to the slot of instrument 2 although neither the instrument nor the
         // note wrote a single register.
         EXPECT_EQ(rad_state.channels[0].instrument, &rad_state.instruments[1]);
     }},
    {"channels 9 to 15, notes 13 and 14, instruments above 127 and riffs above 9 are ignored",
     [] {
         return tune_with({{0,
                            {rad_note(12, 1, 4, 1), rad_note(0, 13, 4, 1), rad_note(1, 14, 4),
                             rad_note(2, 1, 4, 200), rad_note_effect(3, 0, 0, 0, 0x1B, 123)}}});
     },
     1,
     [](const std::vector<writes_t> &w) {
         // Channel 0: the instrument loads, note 13 does not sound. Channel 1:
         // nothing. Channel 2: note 1 without instrument (first pair 0x005).
         writes_t expected = INSTRUMENT_1_CH0;
         // The channel's trace ends after the 23 instrument writes: note 13 does not even cause a
         // key off.
         EXPECT_EQ(writes_t(w[0].begin(), w[0].begin() + 23), expected);
         EXPECT_EQ(writes_t(w[0].begin() + 23, w[0].end()), (writes_t{"0A5=6B", "0B2=00", "0B5=11"}));
         // Number 200 is dropped without dropping its note, which sets the frequency but has no
         // key bit, since no instrument has turned the keys on.
         EXPECT_EQ(rad_state.channels[2].instrument, nullptr);
         EXPECT_EQ(rad_state.channels[3].riff.speed_count, 0);
     }},
};

class RadEffects : public RadReplay, public testing::WithParamInterface<effect_case> {};

TEST_P(RadEffects, Case)
{
    const effect_case &c = GetParam();
    // start() leaves the tune playing with an empty record, and all ticks run before the check, so
    // a case sees only the final rad_state.
    start(c.tune());
    c.check(ticks(c.ticks));
}

INSTANTIATE_TEST_SUITE_P(Table, RadEffects, testing::ValuesIn(EFFECT_CASES),
                         [](const testing::TestParamInfo<effect_case> &info) {
                             std::string name = info.param.name;
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique within the suite. Two case names that differ only in
                             // punctuation would therefore clash. The cast keeps isalnum defined
                             // for negative char values.
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace
