// The tune parser, the packed-data decoders and the tables, on tunes written
// byte by byte; damaged tunes are checked to end their lists at the damage
// without using a byte past those loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "audio/rad.h"
#include "audio/rad_format.h"
#include "rad_writer.h"
#include "recording_drivers.h"

namespace {

// Fixture for tests that work on the global rad_state. The tune's bytes lie in its buffer, and
// lists, patterns and riffs are kept as positions in that buffer, with RAD_NONE for "not there".
class RadFormat : public testing::Test {
protected:
    // googletest runs this before each test. The recording drivers are bound before the player is
    // started.
    void SetUp() override
    {
        drivers_bind();
        rec_reset();
        rad_startup();
    }

    // The bytes into the buffer; only the first `loaded` count as read (the
    // rest stay in the buffer, where a parser that overran would find them).
    void parse(const std::string &bytes, size_t loaded = std::string::npos)
    {
        // Protects the copy below from running past the buffer.
        ASSERT_LE(bytes.size(), RAD_TUNE_BYTES);
        memcpy(rad_state.tune.data(), bytes.data(), bytes.size());
        // The default npos is the largest size_t, so the minimum is then the whole tune. With 18
        // of 57 bytes loaded, tune_size is 18 and the other 39 bytes are only bait.
        rad_state.tune_size = static_cast<uint32_t>(std::min(loaded, bytes.size()));
        rad_init_tune(&rad_state);
    }

    // Puts the bytes in place and returns their position. tune_size ends right behind them, so a
    // decoder that wants more has reached the end of the data. A literal passed here must hold no
    // zero byte, where its conversion to a string would stop.
    rad_pos cursor_at(const std::string &bytes)
    {
        // Decoder inputs are placed at offset 100 of an otherwise empty buffer.
        rad_state.tune.fill(0);
        memcpy(rad_state.tune.data() + 100, bytes.data(), bytes.size());
        rad_state.tune_size = static_cast<uint32_t>(100 + bytes.size());
        return 100;
    }
};

// The minimal tune's instrument with another number and volume. The tests use the volume as a mark
// that shows which definition was stored where.
rad_writer_instrument instrument(uint8_t number, uint8_t volume = 64)
{
    rad_writer_instrument inst = rad_minimal_tune().instruments[0];
    inst.number = number;
    inst.volume = volume;
    return inst;
}

// The curve equals its index up to 11, then flattens until it stays at 63 from 231 on.
TEST(RadTables, VolumeCurve)
{
    for (int i = 0; i <= 11; i++)
        EXPECT_EQ(rad_volume_curve[i], i);
    EXPECT_EQ(rad_volume_curve[12], 11);
    EXPECT_EQ(rad_volume_curve[13], 12);
    EXPECT_EQ(rad_volume_curve[54], 37);
    EXPECT_EQ(rad_volume_curve[55], 38);
    EXPECT_EQ(rad_volume_curve[128], 56);
    EXPECT_EQ(rad_volume_curve[230], 62);
    for (int i = 231; i <= 255; i++)
        EXPECT_EQ(rad_volume_curve[i], 63);
    // The curve never falls and never rises by more than 1, so on its way from 0 to 63 it leaves
    // out no volume.
    for (int i = 1; i < 256; i++) {
        EXPECT_GE(rad_volume_curve[i], rad_volume_curve[i - 1]);
        EXPECT_LE(rad_volume_curve[i] - rad_volume_curve[i - 1], 1);
    }
}

// Fixes the byte positions of the smallest tune. The damaged tunes below are cut at these offsets,
// so a change to rad_minimal_tune moves those cuts as well.
TEST_F(RadFormat, MinimalTuneLayout)
{
    rad_writer_tune tune = rad_minimal_tune();
    // Values that differ from each other, so that fields read in the wrong order would be noticed.
    tune.instruments[0].riff_speed = 5;
    tune.instruments[0].detune = 9;
    tune.instruments[0].feedback = {3, 12};
    tune.instruments[0].panning = {2, 1};
    tune.instruments[0].algorithm = 1;
    std::string bytes = rad_write(tune);
    ASSERT_EQ(bytes.size(), 57u);
    parse(bytes);
    EXPECT_EQ(rad_state.initialised, 1);
    EXPECT_EQ(rad_state.speed, 6);
    EXPECT_EQ(rad_state.hertz, 50);
    const rad_instrument &inst = rad_state.instruments[0];
    EXPECT_EQ(inst.algorithm, 1);
    EXPECT_EQ(inst.panning[0], 2);
    EXPECT_EQ(inst.panning[1], 1);
    EXPECT_EQ(inst.feedback[0], 3);
    EXPECT_EQ(inst.feedback[1], 12);
    EXPECT_EQ(inst.riff_speed, 5);
    EXPECT_EQ(inst.detune, 9);
    EXPECT_EQ(inst.volume, 64);
    EXPECT_EQ(inst.riff, RAD_NONE);
    EXPECT_EQ(inst.operators[1][1], 0x10);
    EXPECT_EQ(inst.operators[1][3], 0x77);
    // Description 18, instrument 19 to 44, end 45, order count 46, order 47,
    // pattern number 48, length 49-50, data 51.
    EXPECT_EQ(rad_state.order_count, 1);
    // A position in the tune buffer, not a copy of the list.
    EXPECT_EQ(rad_state.order_list, 47u);
    EXPECT_EQ(rad_state.patterns[0], 51u);
    EXPECT_EQ(rad_state.patterns[1], RAD_NONE);
    EXPECT_EQ(rad_state.registers[0], 0xFF);
    EXPECT_EQ(rad_state.registers[0x1FF], 0xFF);
    EXPECT_EQ(rad_state.master_volume, 63);
}

// The low five bits of the flags are the speed: 0x1F gives 31. Bit 5 says that a two-byte BPM
// follows, which moves the description from 18 to 20. The rate is then BPM * 2 / 5, so 125 gives
// 50 Hz. Bit 6 selects 18 Hz and wins over the BPM, whose bytes are still there. With neither bit
// the rate is 50 Hz.
TEST_F(RadFormat, HeaderFlagsGiveSpeedRateAndDescriptionStart)
{
    struct header_case {
        uint8_t flags;
        uint16_t bpm;
        uint8_t speed;
        int16_t hertz;
        uint32_t description;
    };
    const header_case cases[] = {
        {0x06, 0, 6, 50, 18},
        {0x46, 0, 6, 18, 18},
        {0x26, 125, 6, 50, 20},
        {0x26, 250, 6, 100, 20},
        {0x66, 125, 6, 18, 20},
        {0x1F, 0, 31, 50, 18},
    };
    for (const header_case &c : cases) {
        rad_writer_tune tune = rad_minimal_tune();
        tune.flags = c.flags;
        tune.bpm = c.bpm;
        tune.description = "a tune";
        parse(rad_write(tune));
        EXPECT_EQ(rad_state.speed, c.speed);
        EXPECT_EQ(rad_state.hertz, c.hertz);
        // The instrument list starts behind the description and its zero byte.
        EXPECT_EQ(rad_state.order_list, c.description + 7 + 26 + 1 + 1);
        // Would hold another byte if the instrument had been read from a wrong offset.
        EXPECT_EQ(rad_state.instruments[0].operators[0][2], 0xF0);
    }
}

// The check works on raw bytes before any parsing. It wants version 0x21, at least 20 bytes and a
// rate from 1 to 1000 Hz. It looks no further than the header: the tune cut to 20 bytes passes
// although its instrument is missing.
TEST_F(RadFormat, PlayableHeaders)
{
    struct playable_case {
        const char *what;
        uint8_t version, flags;
        uint16_t bpm;
        size_t cut;  // bytes kept; 0 = all
        bool playable;
    };
    // The division drops the remainder: BPM 2 gives 4 / 5 = 0 Hz, 3 gives 6 / 5 = 1, 2502 gives
    // 5004 / 5 = 1000 and 2503 gives 5006 / 5 = 1001.
    const playable_case cases[] = {
        {"2.1", 0x21, 0x06, 0, 0, true},
        {"version 2.0", 0x20, 0x06, 0, 0, false},
        {"19 bytes", 0x21, 0x06, 0, 19, false},
        {"20 bytes", 0x21, 0x06, 0, 20, true},
        {"BPM 2 is 0 Hz", 0x21, 0x26, 2, 0, false},
        {"BPM 3 is 1 Hz", 0x21, 0x26, 3, 0, true},
        {"BPM 2502 is 1000 Hz", 0x21, 0x26, 2502, 0, true},
        {"BPM 2503 is 1001 Hz", 0x21, 0x26, 2503, 0, false},
        {"the slow timer wins over BPM 0", 0x21, 0x66, 0, 0, true},
    };
    for (const playable_case &c : cases) {
        rad_writer_tune tune = rad_minimal_tune();
        tune.version = c.version;
        tune.flags = c.flags;
        tune.bpm = c.bpm;
        std::string bytes = rad_write(tune);
        if (c.cut)
            bytes.resize(c.cut);
        EXPECT_EQ(rad_tune_playable(reinterpret_cast<const uint8_t *>(bytes.data()),
                                    static_cast<uint32_t>(bytes.size())),
                  c.playable)
            << c.what;
    }
    // The largest BPM: 65535 * 2 = 131070 no longer fits 16 bits, so the product has to be formed
    // in a wider type. Divided by 5 it is 26214, which does fit an int16_t.
    EXPECT_EQ(rad_tick_rate(0x20, 65535), 26214);
}

TEST_F(RadFormat, EmptyInstrumentListIsOneZeroByte)
{
    rad_writer_tune tune = rad_minimal_tune();
    tune.instruments.clear();
    std::string bytes = rad_write(tune);
    // Byte 18 ends the empty description and byte 19 the empty instrument list; the order count
    // follows at 20 and the orders at 21, which is 26 bytes earlier than with one instrument.
    EXPECT_EQ(bytes[18], '\0');
    EXPECT_EQ(bytes[19], '\0');
    parse(bytes);
    EXPECT_EQ(rad_state.order_count, 1);
    EXPECT_EQ(rad_state.order_list, 21u);
}

TEST_F(RadFormat, AlgorithmSevenTakesSixBytesAndKeepsEarlierFields)
{
    rad_writer_tune tune = rad_minimal_tune();
    rad_writer_instrument seven;
    seven.number = 1;
    seven.algorithm = 7;
    seven.panning = {3, 0};
    seven.has_riff = true;
    seven.riff = rad_pack_lines({{0, {rad_note(0, 1, 1)}}});
    // Instrument 1 is defined twice, first in the ordinary form with volume 40, then with
    // algorithm 7. Instrument 2 comes last to show that the short form was stepped over by the
    // right number of bytes.
    tune.instruments = {instrument(1, 40), seven, instrument(2, 33)};
    std::string bytes = rad_write(tune);
    // Three leading bytes, six for algorithm 7, two for the riff length, then the riff.
    EXPECT_EQ(rad_write_instrument(seven).size(), 3u + 6u + 2u + seven.riff.size());
    parse(bytes);
    const rad_instrument &one = rad_state.instruments[0];
    EXPECT_EQ(one.algorithm, 7);
    EXPECT_EQ(one.panning[0], 3);
    EXPECT_EQ(one.volume, 40);  // from its first definition
    EXPECT_NE(one.riff, RAD_NONE);
    EXPECT_EQ(rad_state.tune[one.riff], 0x80);
    EXPECT_EQ(rad_state.instruments[1].volume, 33);
    EXPECT_EQ(rad_state.order_count, 1);
}

TEST_F(RadFormat, LoadingClearsTheInstrumentsOfTheTuneBefore)
{
    rad_writer_tune first = rad_minimal_tune();
    // Instrument numbers start at 1, so number 5 is stored at index 4.
    rad_writer_instrument with_riff = instrument(5);
    with_riff.has_riff = true;
    with_riff.riff_speed = 2;
    with_riff.riff = rad_pack_lines({{0, {rad_note(0, 1, 1)}}});
    first.instruments.push_back(with_riff);
    parse(rad_write(first));
    // Makes sure that there is something to clear; without it the checks below could pass for the
    // wrong reason.
    ASSERT_NE(rad_state.instruments[4].riff, RAD_NONE);

    parse(rad_write(rad_minimal_tune()));
    const rad_instrument &five = rad_state.instruments[4];
    EXPECT_EQ(five.riff, RAD_NONE);
    EXPECT_EQ(five.riff_speed, 0);
    EXPECT_EQ(five.volume, 0);
    EXPECT_EQ(rad_state.instruments[0].volume, 64);
}

// An order with bit 7 set is a jump to the entry in its low seven bits. Entry 1 (0x83) leads to
// entry 3, which holds another jump, 0x85. That one is not followed: its low bits are taken as
// pattern 5, and the order stays at 3. A list of jumps can therefore never hang the player.
TEST_F(RadFormat, OrderJumpIsFollowedOnce)
{
    rad_writer_tune tune = rad_minimal_tune();
    tune.orders = {0, 0x83, 1, 0x85, 2, 1};
    // Each pattern starts on a different line, and together with the minimal tune's pattern 0 the
    // numbers 0 to 5 all exist.
    for (uint8_t n = 1; n <= 5; n++)
        tune.patterns.push_back({n, rad_pack_lines({{n, {rad_note(0, 1, 4)}}})});
    parse(rad_write(tune));
    rad_state.order = 1;
    rad_pos track = rad_get_track(&rad_state);
    EXPECT_EQ(rad_state.order, 3);
    EXPECT_EQ(track, rad_state.patterns[5]);
    // Past the end: the first entry.
    rad_state.order = 6;
    EXPECT_EQ(rad_get_track(&rad_state), rad_state.patterns[0]);
    EXPECT_EQ(rad_state.order, 0);
}

TEST_F(RadFormat, OrdersOutsideTheListsPlayEmptyPatternsOrWrap)
{
    rad_writer_tune tune = rad_minimal_tune();
    // 0x90 is a jump to entry 16, and 120 is a number that no pattern can have.
    tune.orders = {0, 0x90, 120};
    parse(rad_write(tune));
    // A jump to entry 16 of 3 goes to entry 0.
    rad_state.order = 1;
    EXPECT_EQ(rad_get_track(&rad_state), rad_state.patterns[0]);
    EXPECT_EQ(rad_state.order, 0);
    // Pattern 120 does not exist.
    rad_state.order = 2;
    EXPECT_EQ(rad_get_track(&rad_state), RAD_NONE);
    // The order stays where it is: a missing pattern is played as an empty one and does not send
    // the tune back to its start.
    EXPECT_EQ(rad_state.order, 2);
}

// With no entries there is no first one to wrap to, so asking for a track must not read the list
// at all. The patterns behind the empty list are still found.
TEST_F(RadFormat, EmptyOrderListHasNoTrack)
{
    rad_writer_tune tune = rad_minimal_tune();
    tune.orders.clear();
    parse(rad_write(tune));
    EXPECT_EQ(rad_state.order_count, 0);
    EXPECT_EQ(rad_get_track(&rad_state), RAD_NONE);
    EXPECT_NE(rad_state.patterns[0], RAD_NONE);
}

TEST_F(RadFormat, DecodesEntries)
{
    uint8_t last = 0;
    // In an entry's first byte, bit 7 marks the last entry of a line, bits 6, 5 and 4 announce a
    // note, an instrument and an effect, and the low bits are the channel. 0xE3 has a note and an
    // instrument: 0x25 is octave 2, note 5, and 0x07 the instrument. 0x11 has only an effect, 0x0F
    // with parameter 3.
    rad_pos cursor = cursor_at("\xE3\x25\x07\x11\x0F\x03");
    // The result is bit 7: true for the last entry of a line.
    EXPECT_TRUE(rad_unpack_note(&rad_state, &cursor, &last));
    EXPECT_EQ(rad_state.note_num, 5);
    EXPECT_EQ(rad_state.octave_num, 2);
    EXPECT_EQ(rad_state.inst_num, 7);
    EXPECT_EQ(rad_state.effect_num, 0);
    EXPECT_EQ(last, 7);
    EXPECT_EQ(cursor, 103u);
    EXPECT_FALSE(rad_unpack_note(&rad_state, &cursor, &last));
    // Fields that an entry does not contain are set to 0 and do not keep the values of the entry
    // before.
    EXPECT_EQ(rad_state.note_num, 0);
    EXPECT_EQ(rad_state.inst_num, 0);
    EXPECT_EQ(rad_state.effect_num, 0x0F);
    EXPECT_EQ(rad_state.param, 3);
    EXPECT_EQ(cursor, 106u);
    // An entry without an instrument leaves the remembered one as it was.
    EXPECT_EQ(last, 7);
}

// 0x93 is bit 7, octave 1 and note 3. The first entry (0x40) has no instrument byte, so the
// remembered 9 is used. The second (0x60) brings its own 4, which wins and is remembered from then
// on.
TEST_F(RadFormat, NoteBitSevenUsesTheLastInstrumentUnlessOneIsGiven)
{
    uint8_t last = 9;
    // Note 3 octave 1 with bit 7; then the same with its own instrument 4.
    rad_pos cursor = cursor_at("\x40\x93\x60\x93\x04");
    rad_unpack_note(&rad_state, &cursor, &last);
    EXPECT_EQ(rad_state.note_num, 3);
    EXPECT_EQ(rad_state.octave_num, 1);
    EXPECT_EQ(rad_state.inst_num, 9);
    rad_unpack_note(&rad_state, &cursor, &last);
    EXPECT_EQ(rad_state.inst_num, 4);
    EXPECT_EQ(last, 4);
}

TEST_F(RadFormat, AnEntryCutByTheEndOfTheDataDecodesEmpty)
{
    uint8_t last = 2;
    rad_pos cursor = cursor_at("\xF0\x25\x07\x01");  // one byte short of its effect parameter
    // tune_size is 104, so this is the first byte behind the data. A decoder that ignored the size
    // would take it as the parameter and return a complete entry.
    rad_state.tune[104] = 0x09;                        // in the buffer, but not loaded
    // True, "last entry", so that a loop over the entries of a line ends here.
    EXPECT_TRUE(rad_unpack_note(&rad_state, &cursor, &last));
    EXPECT_EQ(cursor, RAD_NONE);
    EXPECT_EQ(rad_state.note_num, 0);
    EXPECT_EQ(rad_state.inst_num, 0);
    EXPECT_EQ(rad_state.effect_num, 0);
    // Instrument 7 was already in the loaded bytes, but a cut entry counts as nothing and must not
    // change the remembered instrument.
    EXPECT_EQ(last, 2);
    cursor = RAD_NONE;
    // Decoding from RAD_NONE is allowed and gives the same empty last entry, so callers need not
    // test the position first.
    EXPECT_TRUE(rad_unpack_note(&rad_state, &cursor, &last));
    EXPECT_EQ(cursor, RAD_NONE);
}

TEST_F(RadFormat, SkipToLine)
{
    // Lines 2 (two entries), 5, 9 of a pattern.
    std::string pattern = rad_pack_lines({{2, {rad_note(0, 1, 4), rad_effect(1, 0x0A, 3)}},
                                          {5, {rad_note(2, 1, 4, 3)}},
                                          {9, {rad_note(3, 1, 4)}}});
    rad_pos start = cursor_at(pattern);
    EXPECT_EQ(rad_skip_to_line(&rad_state, start, 0, false), start);
    EXPECT_EQ(rad_skip_to_line(&rad_state, start, 2, false), start);
    EXPECT_EQ(rad_skip_to_line(&rad_state, start, 3, false), start + 1 + 2 + 3);
    EXPECT_EQ(rad_skip_to_line(&rad_state, start, 5, false), start + 1 + 2 + 3);
    EXPECT_EQ(rad_skip_to_line(&rad_state, start, 9, false), start + 6 + 4);
    EXPECT_EQ(rad_skip_to_line(&rad_state, start, 10, false), RAD_NONE);
    EXPECT_EQ(rad_skip_to_line(&rad_state, RAD_NONE, 0, false), RAD_NONE);

    // A channel riff's line holds one entry, whatever its bit 7 says.
    std::string riff = std::string("\x01") + rad_pack_entry(rad_note(0, 1, 4), false) + "\x84" +
                       rad_pack_entry(rad_note(0, 2, 4), true);
    start = cursor_at(riff);
    EXPECT_EQ(rad_skip_to_line(&rad_state, start, 4, true), start + 3);
    // Read as a pattern, line 1 runs on into the byte 0x84 as its last entry.
    EXPECT_EQ(rad_skip_to_line(&rad_state, start, 4, false), start + 4);
}

// ---- Damaged tunes ------------------------------------------------------------

struct damage_case {
    const char *what;
    std::function<std::string()> bytes;
    size_t loaded;  // bytes counted as read; npos = all
    std::function<void()> check;
};

std::string minimal_bytes()
{
    return rad_write(rad_minimal_tune());
}

// The cuts follow the layout of the minimal tune: 18 stops just before the description's zero
// byte, 40 inside the instrument, 47 behind the order count, and 53 two bytes into the pattern
// data.
const damage_case DAMAGE_CASES[] = {
    {"description without its zero byte", [] { return minimal_bytes(); }, 18,
     [] {
         EXPECT_EQ(rad_state.instruments[0].volume, 0);
         EXPECT_EQ(rad_state.order_count, 0);
         // Damage does not make the parser refuse the tune; it just ends up with empty lists.
         EXPECT_EQ(rad_state.initialised, 1);
     }},
    {"instrument cut short", [] { return minimal_bytes(); }, 40,
     [] {
         // An instrument that is not complete is dropped as a whole, not kept with the fields that
         // were there.
         EXPECT_EQ(rad_state.instruments[0].volume, 0);
         EXPECT_EQ(rad_state.order_count, 0);
     }},
    {"order list cut short", [] { return minimal_bytes(); }, 47,
     [] {
         EXPECT_EQ(rad_state.instruments[0].volume, 64);
         // The count byte says 1, but the entry itself was not loaded, so neither count nor
         // position is kept.
         EXPECT_EQ(rad_state.order_count, 0);
         EXPECT_EQ(rad_state.order_list, RAD_NONE);
     }},
    {"pattern data cut short", [] { return minimal_bytes(); }, 53,
     [] {
         EXPECT_EQ(rad_state.order_count, 1);
         EXPECT_EQ(rad_state.patterns[0], RAD_NONE);
     }},
    {"pattern length past the end",
     [] {
         rad_writer_tune t = rad_minimal_tune();
         // Written as the pattern's length in place of the real one; 600 bytes are far more than
         // the tune has.
         t.patterns[0].claimed = 600;
         return rad_write(t);
     },
     std::string::npos,
     [] {
         EXPECT_EQ(rad_state.order_count, 1);
         EXPECT_EQ(rad_state.patterns[0], RAD_NONE);
     }},
    {"instrument number above 127 is stepped over",
     [] {
         rad_writer_tune t = rad_minimal_tune();
         t.instruments = {instrument(200, 10), instrument(3, 20)};
         return rad_write(t);
     },
     std::string::npos,
     [] {
         // Number 3 follows the bad one, so it is found only if the bad one was skipped by its
         // exact length.
         EXPECT_EQ(rad_state.instruments[2].volume, 20);
         for (const rad_instrument &inst : rad_state.instruments)
             EXPECT_NE(inst.volume, 10);
         EXPECT_EQ(rad_state.order_count, 1);
     }},
    {"riff of channel 0 is stepped over",
     [] {
         rad_writer_tune t = rad_minimal_tune();
         // The high half of the byte is the riff, the low half the channel counted from 1: 0x32 is
         // stored as riffs[3][1], and 0x30 has no place in the table.
         t.riffs = {{0x30, rad_pack_lines({{0, {rad_note(0, 1, 1)}}})},
                    {0x32, rad_pack_lines({{0, {rad_note(0, 2, 1)}}})}};
         return rad_write(t);
     },
     std::string::npos,
     [] {
         EXPECT_NE(rad_state.riffs[3][1], RAD_NONE);
         for (int r = 0; r < 10; r++)
             for (int c = 0; c < 9; c++)
                 if (r != 3 || c != 1) {
                     EXPECT_EQ(rad_state.riffs[r][c], RAD_NONE);
                 }
     }},
    {"pattern number 100 ends the pattern list",
     [] {
         rad_writer_tune t = rad_minimal_tune();
         // Ends the pattern list with 100 as its closing number. The riff list behind it must
         // still be read, so the end has to be recognised without taking 100 for a pattern with a
         // length.
         t.pattern_end = 100;
         t.riffs = {{0x91, rad_pack_lines({{0, {rad_note(0, 1, 1)}}})}};
         return rad_write(t);
     },
     std::string::npos,
     [] {
         EXPECT_NE(rad_state.patterns[0], RAD_NONE);
         EXPECT_NE(rad_state.riffs[9][0], RAD_NONE);
     }},
    {"riff 10 ends the riff list",
     [] {
         rad_writer_tune t = rad_minimal_tune();
         // 0xA1 would be riff 10, one more than the table's last. The valid riff behind it must
         // stay unread, because the list is over.
         t.riffs = {{0xA1, rad_pack_lines({{0, {rad_note(0, 1, 1)}}})},
                    {0x11, rad_pack_lines({{0, {rad_note(0, 1, 1)}}})}};
         return rad_write(t);
     },
     std::string::npos, [] { EXPECT_EQ(rad_state.riffs[1][0], RAD_NONE); }},
    {"riff length past the end",
     [] {
         rad_writer_tune t = rad_minimal_tune();
         t.riffs = {{0x11, rad_pack_lines({{0, {rad_note(0, 1, 1)}}}), 200}};
         return rad_write(t);
     },
     std::string::npos, [] { EXPECT_EQ(rad_state.riffs[1][0], RAD_NONE); }},
    {"instrument riff length past the end",
     [] {
         rad_writer_tune t = rad_minimal_tune();
         t.instruments[0].has_riff = true;
         t.instruments[0].riff = rad_pack_lines({{0, {rad_note(0, 1, 1)}}});
         std::string bytes = rad_write(t);
         // A length of at least 0x7F00, 32512 bytes, in a tune of a few dozen.
         bytes[46] = '\x7F';  // the riff length's high byte
         return bytes;
     },
     std::string::npos,
     [] {
         EXPECT_EQ(rad_state.instruments[0].volume, 0);
         // With the riff's end unknown, nothing behind it can be located, so the orders are not
         // read either.
         EXPECT_EQ(rad_state.order_count, 0);
     }},
};

// Adds a table row as parameter to the fixture, so each row runs as a test of its own with a fresh
// SetUp.
class RadDamage : public RadFormat, public testing::WithParamInterface<damage_case> {};

TEST_P(RadDamage, ListsEndAtTheDamage)
{
    const damage_case &c = GetParam();
    parse(c.bytes(), c.loaded);
    c.check();
    // Whatever was kept lies inside the loaded bytes.
    for (rad_pos p : rad_state.patterns)
        if (p != RAD_NONE) {
            EXPECT_LT(p, rad_state.tune_size);
        }
    for (const rad_instrument &inst : rad_state.instruments)
        if (inst.riff != RAD_NONE) {
            EXPECT_LT(inst.riff, rad_state.tune_size);
        }
    // Without orders the sum is just order_list, which may be RAD_NONE; the check therefore also
    // relies on RAD_NONE not being larger than tune_size.
    EXPECT_LE(rad_state.order_list + rad_state.order_count, rad_state.tune_size);
}

INSTANTIATE_TEST_SUITE_P(Table, RadDamage, testing::ValuesIn(DAMAGE_CASES),
                         [](const testing::TestParamInfo<damage_case> &info) {
                             std::string name = info.param.what;
                             // googletest allows only letters, digits and underscores in these
                             // names, and they must be unique, so two rows may not differ in
                             // punctuation alone. "riff 10 ends the riff list" becomes
                             // "riff_10_ends_the_riff_list".
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

}  // namespace
