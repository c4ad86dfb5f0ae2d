// The music service: loading through the file layer, the music tick on the
// recording timer, the command ring, fades, the queries, and the refusals of
// files that are no playable 2.1 tune.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/rad.h"
#include "audio/rad_format.h"
#include "audio/rad_service.h"
#include "fs.h"
#include "pc/djgpp.h"
#include "rad_writer.h"
#include "recording_drivers.h"
#include "temp_dir.h"

namespace {

using writes_t = std::vector<std::string>;

// The number of register writes in one chip reset. Tests use it as a count and as an offset: where
// a tick resets and then plays, entry RESET_WRITES of the list is the first write of the line.
constexpr size_t RESET_WRITES = 433;
// The writes of one line that loads an instrument and keys a single note in one channel. A change
// in how many registers a note touches shifts this count and the fixed offsets 4 and 25 used
// below.
constexpr size_t MINIMAL_LINE_WRITES = 28;

// A tune of speed 1 whose pattern 0 has a note on each of the given lines.
rad_writer_tune speed_one_tune(std::vector<uint8_t> lines, uint8_t flags = 0x01, uint16_t bpm = 0)
{
    // At speed 1 each tick plays one line, so tests can read the number of ticks from
    // rad_get_line(). The low flag bits hold the speed, and bpm counts when flag 0x20 is set.
    rad_writer_tune tune = rad_minimal_tune();
    tune.flags = flags;
    tune.bpm = bpm;
    std::vector<rad_writer_line> packed;
    for (uint8_t line : lines)
        packed.push_back({line, {rad_note(0, 1, 4, 1)}});
    tune.patterns = {{0, rad_pack_lines(packed)}};
    return tune;
}

// Gives each test a fresh service. The directory is a member, so it is built before SetUp and
// outlives TearDown, when the file layer closes.
class RadService : public testing::Test {
protected:
    temp_dir dir;

    void SetUp() override
    {
        drivers_bind();
        // The record is emptied before rad_startup(), so the startup test can tell that startup
        // itself makes no driver call.
        rec_reset();
        fs_init("quillamo", 0, nullptr);
        rad_startup();
    }
    void TearDown() override
    {
        rad_shutdown();
        fs_shutdown();
    }

    bool load(const std::string &name, const std::string &bytes)
    {
        // The file takes the whole way through the file layer, so size limits and refusals are
        // tested as a caller meets them. The result is that of rad_load() alone.
        write_host_file(name, bytes);
        bool ok = rad_load(name.c_str());
        return ok;
    }

    bool load(const std::string &name, const rad_writer_tune &tune)
    {
        return load(name, rad_write(tune));
    }

    // Millisecond ticks of the recording timer; the OPL writes they caused.
    writes_t run(uint32_t ms)
    {
        // Clearing before and after keeps each list to the writes of these ticks. A test that
        // wants the calls of a load or a shutdown must read them before it calls run().
        rec_clear_calls();
        rec_timer_tick(ms);
        writes_t w = rad_opl_writes(rec_calls());
        rec_clear_calls();
        return w;
    }

    // One music tick at 50 Hz.
    writes_t music_tick() { return run(20); }

    // The indices wrap at 256, so the difference is masked: write 3 and read 250 give (3 - 250) &
    // 0xFF = 9. Equal indices mean empty, which is why the ring holds at most 255 commands.
    uint32_t waiting() const { return (rad_state.cmd_write - rad_state.cmd_read) & 0xFF; }
};

TEST_F(RadService, StartupLeavesNothingPlayingAtFullVolume)
{
    EXPECT_EQ(rad_get_volume(), 255);
    EXPECT_EQ(rad_state.master_volume, 63);
    EXPECT_EQ(rad_state.fade_level, 255);
    EXPECT_EQ(rad_state.initialised, 0);
    EXPECT_STREQ(rad_get_path(), "");
    // Id 0 stands for no registered tick; a load sets it to the id the driver returned.
    EXPECT_EQ(rad_timer_id, 0);
    EXPECT_TRUE(rec_calls().empty());
}

TEST_F(RadService, LoadResetsTheChipRegistersTheTickAndWaitsAtTheStart)
{
    rec_clear_calls();
    ASSERT_TRUE(load("tune.rad", rad_minimal_tune()));
    std::vector<std::string> calls = rec_calls();
    EXPECT_EQ(rad_opl_writes(calls).size(), RESET_WRITES);
    // The tick is registered after the reset writes, so no tick can run between the reset and the
    // end of the load.
    EXPECT_EQ(calls.back(), "opl.add_callback(20)");
    EXPECT_EQ(rec_calls_matching({"opl.remove_callback"}).size(), 0u);
    EXPECT_STREQ(rad_get_path(), "tune.rad");
    EXPECT_EQ(rad_timer_id, 1);
    EXPECT_EQ(rad_state.initialised, 1);
    EXPECT_EQ(rad_state.playing, 0);
    EXPECT_EQ(rad_state.tune_size, 57u);
    // A load does not start the tune: the tick runs but has nothing to write until a command asks
    // for play.
    EXPECT_TRUE(music_tick().empty());
    EXPECT_EQ(rec_timer_callback_count(), 1);

    // A second load removes the tick first and silences the old tune.
    rec_clear_calls();
    ASSERT_TRUE(load("other.rad", rad_minimal_tune()));
    calls = rec_calls();
    EXPECT_EQ(calls[0], "opl.remove_callback(1)");
    // One reset silences the old tune and one prepares the chip for the new one, 866 writes in
    // all.
    EXPECT_EQ(rad_opl_writes(calls).size(), 2 * RESET_WRITES);
    EXPECT_EQ(calls.back(), "opl.add_callback(20)");
    EXPECT_EQ(rec_timer_callback_count(), 1);
    EXPECT_STREQ(rad_get_path(), "other.rad");
}

TEST_F(RadService, TickRateSetsTheInterval)
{
    struct rate_case {
        uint8_t flags;
        uint16_t bpm;
        uint32_t interval;
    };
    // BPM becomes hertz as BPM * 2 / 5, and the interval is 1000 / hertz: 125 gives 50 Hz and 20
    // ms, 250 gives 100 Hz and 10 ms. Flag 0x40 selects the slow rate of about 18 Hz, 1000 / 18 =
    // 55 ms.
    const rate_case cases[] = {{0x01, 0, 20}, {0x41, 0, 55}, {0x21, 125, 20}, {0x21, 250, 10}};
    for (const rate_case &c : cases) {
        rec_clear_calls();
        ASSERT_TRUE(load("tune.rad", speed_one_tune({0}, c.flags, c.bpm)));
        EXPECT_EQ(rec_calls().back(), "opl.add_callback(" + std::to_string(c.interval) + ")");
        rad_play();
        run(c.interval);
        EXPECT_EQ(rad_get_line(), 1);
        // The tick returns its interval: the next comes that much later.
        run(c.interval - 1);
        EXPECT_EQ(rad_get_line(), 1);
        run(1);
        EXPECT_EQ(rad_get_line(), 2);
    }
}

TEST_F(RadService, PlayTwiceStartsOnceAndStopRewinds)
{
    ASSERT_TRUE(load("tune.rad", speed_one_tune({0, 1, 2})));
    rad_play();
    rad_play();
    writes_t first = music_tick();
    // A single reset in the count shows that the second play command found the tune playing and
    // did nothing.
    EXPECT_EQ(first.size(), RESET_WRITES + MINIMAL_LINE_WRITES);
    music_tick();
    EXPECT_EQ(rad_get_line(), 2);

    rad_stop();
    writes_t stop = music_tick();
    // The stop takes effect on the tick that reads it: the chip is reset and no line is played.
    EXPECT_EQ(stop.size(), RESET_WRITES);
    EXPECT_EQ(rad_state.playing, 0);
    EXPECT_EQ(rad_get_line(), 0);
    EXPECT_TRUE(music_tick().empty());

    rad_play();
    EXPECT_EQ(music_tick(), first);
    EXPECT_EQ(rad_get_line(), 1);
}

TEST_F(RadService, RingKeepsTheLast255Commands)
{
    for (uint32_t i = 0; i < 300; i++)
        rad_set_volume(static_cast<uint8_t>(i));
    // 300 pushes into 255 places drop the 45 oldest, so the oldest command left carries 45. The
    // arguments wrap as bytes: the last one is 299 & 0xFF = 43.
    ASSERT_EQ(waiting(), 255u);
    for (uint32_t k = 0; k < 255; k++) {
        const rad_command &cmd = rad_state.commands[(rad_state.cmd_read + k) & 0xFF];
        EXPECT_EQ(cmd.type, static_cast<uint32_t>(RAD_CMD_VOLUME));
        EXPECT_EQ(cmd.argument, (45 + k) & 0xFF) << k;
    }
    // A drop puts back the interrupt flag it found: pushed with interrupts
    // off, they stay off.
    EXPECT_EQ(disable(), 1);
    rad_set_volume(44);
    EXPECT_EQ(enable(), 0);
    EXPECT_EQ(waiting(), 255u);
    // The push of 44 dropped the oldest command, 45, so 46 is now first in line.
    EXPECT_EQ(rad_state.commands[rad_state.cmd_read].argument, 46u);
    EXPECT_EQ(rad_state.commands[(rad_state.cmd_write - 1) & 0xFF].argument, 44u);
    // Without a tune there is no tick; the commands wait for the first one.
    ASSERT_TRUE(load("tune.rad", rad_minimal_tune()));
    EXPECT_EQ(waiting(), 255u);
    // One tick drains the whole ring in order, so the last volume pushed is the one that stays.
    music_tick();
    EXPECT_EQ(waiting(), 0u);
    EXPECT_EQ(rad_get_volume(), 44);
}

TEST_F(RadService, UnknownCommandsAreIgnored)
{
    ASSERT_TRUE(load("tune.rad", rad_minimal_tune()));
    // Written straight into the ring, since the public calls push known types only. The volume
    // command behind it shows that the tick steps over the unknown one instead of stalling.
    rad_state.commands[rad_state.cmd_write] = {77, 0};
    rad_state.cmd_write = (rad_state.cmd_write + 1) & 0xFF;
    rad_set_volume(9);
    EXPECT_TRUE(music_tick().empty());
    EXPECT_EQ(rad_get_volume(), 9);
    EXPECT_EQ(waiting(), 0u);
}

TEST_F(RadService, VolumeFollowsTheCurve)
{
    ASSERT_TRUE(load("tune.rad", rad_minimal_tune()));
    rad_set_volume(128);
    music_tick();
    EXPECT_EQ(rad_get_volume(), 128);
    // The curve is not linear: half volume gives 56 of 63, where a straight line would give about
    // 31.
    EXPECT_EQ(rad_state.master_volume, 56);
    rad_set_volume(0);
    music_tick();
    EXPECT_EQ(rad_state.master_volume, 0);
}

TEST_F(RadService, FadeOutLasts50TicksThenStopsAndRewinds)
{
    ASSERT_TRUE(load("tune.rad", speed_one_tune({0})));
    rad_play();
    // The first tick takes the play command and its reset, so the counts below hold only what the
    // fade writes.
    music_tick();
    rad_fade_out(1000);
    music_tick();
    EXPECT_EQ(rad_state.fade_duration, 50u);
    EXPECT_EQ(rad_state.fade_level, 255);  // (50 - 0) * 255 / 50
    music_tick();
    EXPECT_EQ(rad_state.fade_level, 249);  // (50 - 1) * 255 / 50
    for (int t = 3; t <= 49; t++)
        music_tick();
    EXPECT_EQ(rad_state.playing, 1);
    EXPECT_EQ(rad_state.fade_level, 10);  // (50 - 48) * 255 / 50
    // Level 5 (master curve[5] = 5, carrier 63 - (63 * 5 >> 6) = 59), then
    // the stop.
    writes_t last = music_tick();
    ASSERT_EQ(last.size(), 1 + RESET_WRITES);
    EXPECT_EQ(last[0], "04B=3B");
    EXPECT_EQ(rad_state.playing, 0);
    EXPECT_EQ(rad_get_order(), 0);
    EXPECT_EQ(rad_get_line(), 0);
    // The level and master volume go back to full when the fade ends. If they stayed at the faded
    // values, the next play would start almost silent.
    EXPECT_EQ(rad_state.fade_mode, RAD_FADE_NONE);
    EXPECT_EQ(rad_state.fade_level, 255);
    EXPECT_EQ(rad_state.master_volume, 63);
    EXPECT_TRUE(music_tick().empty());
}

TEST_F(RadService, FadeInAfterLoadStartsSilentAndEndsAtFullVolume)
{
    ASSERT_TRUE(load("tune.rad", rad_minimal_tune()));
    rad_fade_in(1000);
    writes_t first = music_tick();
    ASSERT_EQ(first.size(), RESET_WRITES + MINIMAL_LINE_WRITES);
    // Master volume 0: the carrier at its quietest.
    EXPECT_EQ(first[RESET_WRITES + 4], "04B=3F");
    EXPECT_EQ(rad_state.fade_level, 0);
    EXPECT_EQ(rad_state.playing, 1);
    writes_t w;
    // Tick 1 ran above, so this loop ends on tick 50, the last of the 1000 ms fade.
    for (int t = 2; t <= 50; t++)
        w = music_tick();
    EXPECT_EQ(rad_state.fade_mode, RAD_FADE_NONE);
    EXPECT_EQ(rad_state.fade_level, 255);
    EXPECT_EQ(rad_state.master_volume, 63);
    // Full master volume leaves the carrier at 63 - (63 * 63 >> 6) = 1, not 0.
    EXPECT_EQ(w.back(), "04B=01");
}

TEST_F(RadService, FadeOfNoTicksDoesNothing)
{
    ASSERT_TRUE(load("tune.rad", speed_one_tune({0})));
    rad_play();
    music_tick();
    // 10 ms at 50 Hz is 0.5 ticks and rounds down to 0. The mode is still stored, but a fade of no
    // ticks neither divides by its length nor stops the tune.
    rad_fade_out(10);  // half a tick
    music_tick();
    EXPECT_EQ(rad_state.fade_mode, RAD_FADE_OUT);
    EXPECT_EQ(rad_state.fade_duration, 0u);
    EXPECT_EQ(rad_state.fade_level, 255);
    EXPECT_EQ(rad_state.playing, 1);
}

TEST_F(RadService, FadeOutOfAStoppedTuneWaitsForPlay)
{
    ASSERT_TRUE(load("tune.rad", speed_one_tune({0})));
    rad_fade_out(100);  // 5 ticks
    EXPECT_TRUE(music_tick().empty());
    EXPECT_EQ(rad_state.playing, 0);
    // The tick has taken the command, but the fade counts only while the tune plays. The play
    // below therefore gets all 5 ticks and stops on the fifth.
    EXPECT_EQ(rad_state.fade_elapsed, 0u);
    rad_play();
    for (int t = 0; t < 5; t++)
        music_tick();
    EXPECT_EQ(rad_state.playing, 0);
    EXPECT_EQ(rad_state.fade_mode, RAD_FADE_NONE);
}

TEST_F(RadService, PositionPlaysTheLineOnTheSameTick)
{
    rad_writer_tune tune = speed_one_tune({0});
    tune.orders = {0, 0, 1};
    tune.patterns.push_back({1, rad_pack_lines({{10, {rad_note(0, 3, 4, 1)}}, {16, {rad_note(0, 5, 4, 1)}}})});
    ASSERT_TRUE(load("tune.rad", tune));
    rad_set_position(2, 16);
    writes_t w = music_tick();
    ASSERT_EQ(w.size(), RESET_WRITES + MINIMAL_LINE_WRITES);
    EXPECT_EQ(w[RESET_WRITES + 25], "0A3=CA");
    EXPECT_EQ(rad_get_order(), 2);
    EXPECT_EQ(rad_get_line(), 17);
    EXPECT_EQ(rad_state.playing, 1);

    // Line 12 of order 2: the first stored line from there is 16.
    rad_set_position(2, 12);
    music_tick();
    EXPECT_EQ(rad_get_line(), 13);
    for (int t = 0; t < 3; t++)
        EXPECT_TRUE(music_tick().empty());
    EXPECT_TRUE(music_tick().size() > 0);

    // An order at or past the count plays order 0.
    rad_set_position(3, 0);
    w = music_tick();
    EXPECT_EQ(rad_get_order(), 0);
    // The offset still starts after a reset, so a position command resets the chip even while the
    // tune is playing.
    EXPECT_EQ(w[RESET_WRITES + 25], "0A3=6B");
}

TEST_F(RadService, FileSizeLimit)
{
    std::string big = rad_write(rad_minimal_tune());
    // Exactly 65536 bytes is the largest file taken. The zeros after the tune are kept in the size
    // but do not change what is played.
    big.resize(65536, '\0');
    ASSERT_TRUE(load("big.rad", big));
    EXPECT_EQ(rad_state.tune_size, 65536u);
    rad_play();
    EXPECT_EQ(music_tick().size(), RESET_WRITES + MINIMAL_LINE_WRITES);

    big.push_back('\0');
    rec_clear_calls();
    EXPECT_FALSE(load("bigger.rad", big));
    EXPECT_EQ(rec_calls_matching({"opl."}).size(), 0u);
    EXPECT_STREQ(rad_get_path(), "big.rad");
    EXPECT_EQ(rad_state.tune_size, 65536u);
    EXPECT_EQ(rad_state.playing, 1);
    EXPECT_EQ(rec_timer_callback_count(), 1);
}

// A file that is not a playable 2.1 tune is refused before anything changes,
// and the tune playing before plays on.
TEST_F(RadService, UnplayableFilesAreRefusedAndTheOldTunePlaysOn)
{
    struct refusal {
        const char *what;
        std::string bytes;
    };
    rad_writer_tune v20 = rad_minimal_tune();
    v20.version = 0x20;
    rad_writer_tune bpm2 = rad_minimal_tune();
    // Flag 0x20 turns on the BPM field. BPM 2 gives 2 * 2 / 5 = 0 Hz, which has no interval, and
    // 2503 gives 1001 Hz, whose interval would round down to 0 ms.
    bpm2.flags = 0x26;
    bpm2.bpm = 2;
    rad_writer_tune bpm2503 = bpm2;
    bpm2503.bpm = 2503;
    std::string short_file = rad_write(rad_minimal_tune()).substr(0, 19);
    const refusal refusals[] = {
        {"version 2.0", rad_write(v20)},
        {"19 bytes", short_file},
        {"empty", ""},
        {"BPM 2 (0 Hz)", rad_write(bpm2)},
        {"BPM 2503 (1001 Hz)", rad_write(bpm2503)},
    };
    // The opening tick and the five refusals each use up one line, so a note on every one of eight
    // lines leaves none of those ticks silent.
    ASSERT_TRUE(load("tune.rad", speed_one_tune({0, 1, 2, 3, 4, 5, 6, 7})));
    rad_play();
    music_tick();
    std::string before(rad_state.tune.begin(), rad_state.tune.begin() + 64);
    for (const refusal &r : refusals) {
        rec_clear_calls();
        EXPECT_FALSE(load("bad.rad", r.bytes)) << r.what;
        EXPECT_EQ(rec_calls_matching({"opl."}).size(), 0u) << r.what;
        EXPECT_STREQ(rad_get_path(), "tune.rad");
        EXPECT_EQ(std::string(rad_state.tune.begin(), rad_state.tune.begin() + 64), before);
        uint8_t line = rad_get_line();
        EXPECT_EQ(music_tick().size(), MINIMAL_LINE_WRITES) << r.what;  // the next line's note
        EXPECT_EQ(rad_get_line(), line + 1);
    }
    EXPECT_EQ(rec_timer_callback_count(), 1);
    EXPECT_EQ(rad_state.hertz, 50);
}

TEST_F(RadService, MissingFilesAreRefused)
{
    EXPECT_FALSE(rad_load(nullptr));
    EXPECT_FALSE(rad_load("missing.rad"));
    EXPECT_STREQ(rad_get_path(), "");
    EXPECT_EQ(rad_timer_id, 0);
}

TEST_F(RadService, LongPathsAreCutTo255Characters)
{
    std::string path;
    // Thirty parts of ten characters make 300, and the file name makes 305. The load succeeds, so
    // the file is opened by its full path and only the stored copy is cut.
    while (path.size() < 300) {
        path += "directory/";
        std::filesystem::create_directories(path);
    }
    path += "t.rad";
    ASSERT_TRUE(load(path, rad_minimal_tune()));
    EXPECT_EQ(std::string(rad_get_path()), path.substr(0, 255));
}

TEST_F(RadService, ANewTuneDoesNotInheritTheOldInstruments)
{
    // Tune 1 gives instrument 2 a riff; tune 2 plays instrument 2 without
    // defining it.
    rad_writer_tune first = rad_minimal_tune();
    rad_writer_instrument with_riff = first.instruments[0];
    with_riff.number = 2;
    with_riff.has_riff = true;
    with_riff.riff_speed = 1;
    with_riff.riff = rad_pack_lines({{0, {rad_note(1, 7, 2, 1)}}});
    first.instruments.push_back(with_riff);
    ASSERT_TRUE(load("first.rad", first));

    rad_writer_tune second = rad_minimal_tune();
    second.patterns = {{0, rad_pack_lines({{0, {rad_note(0, 1, 4, 2)}}})}};
    ASSERT_TRUE(load("second.rad", second));
    // Instruments are numbered from 1 in the tune and from 0 in the array, so this is instrument
    // 2.
    EXPECT_EQ(rad_state.instruments[1].riff, RAD_NONE);
    rad_play();
    writes_t w = music_tick();
    // The empty instrument loads and keys the note; no riff plays.
    EXPECT_EQ(w.size(), RESET_WRITES + MINIMAL_LINE_WRITES);
    EXPECT_EQ(rad_state.channels[0].inst_riff.speed_count, 0);
}

TEST_F(RadService, EmptyOrderListLoadsAndPlaysNothing)
{
    rad_writer_tune tune = rad_minimal_tune();
    tune.orders.clear();
    ASSERT_TRUE(load("tune.rad", tune));
    rad_play();
    // Play still resets the chip, but with no order there is no line to play, and the tune stays
    // in the playing state.
    EXPECT_EQ(music_tick().size(), RESET_WRITES);
    for (int t = 0; t < 400; t++)
        ASSERT_TRUE(music_tick().empty());
    EXPECT_EQ(rad_state.playing, 1);
}

TEST_F(RadService, WithoutAChipTheTickLeavesTheCommandsWaiting)
{
    rec_set_opl_present(false);
    rec_clear_calls();
    ASSERT_TRUE(load("tune.rad", rad_minimal_tune()));
    EXPECT_TRUE(rad_opl_writes(rec_calls()).empty());
    EXPECT_EQ(rad_state.initialised, 1);
    rad_play();
    EXPECT_TRUE(music_tick().empty());
    EXPECT_EQ(waiting(), 1u);
    // The callback hands back the interval it was given, which keeps it scheduled while the chip
    // is absent.
    EXPECT_EQ(rad_timer_callback(nullptr, rad_timer_id, 33), 33u);
    EXPECT_EQ(rec_timer_callback_count(), 1);

    rec_set_opl_present(true);
    // The play command waited in the ring and runs on the first tick that finds a chip.
    EXPECT_EQ(music_tick().size(), RESET_WRITES + MINIMAL_LINE_WRITES);
    EXPECT_EQ(waiting(), 0u);
}

// A tune loaded before the chip was configured (the top level of "main.lua"
// runs before the OPL driver starts) and then faded in plays on a reset chip.
TEST_F(RadService, FadeInOfAStoppedTuneResetsTheChipFirst)
{
    rec_set_opl_present(false);
    ASSERT_TRUE(load("tune.rad", rad_minimal_tune()));
    rec_set_opl_present(true);
    rad_fade_in(0);
    writes_t w = music_tick();
    ASSERT_EQ(w.size(), RESET_WRITES + MINIMAL_LINE_WRITES);
    // The reset ends by switching on OPL3 mode. The last write of the line sets key-on (20),
    // octave 4 (10) and the top frequency bits (1), together 31.
    EXPECT_EQ(w[RESET_WRITES - 1], "105=01");
    EXPECT_EQ(w.back(), "0B3=31");

    // A playing tune fades in from silence without a reset.
    rad_fade_in(1000);
    w = music_tick();
    EXPECT_EQ(w, writes_t{"04B=3F"});
    EXPECT_EQ(rad_state.fade_level, 0);
}

TEST_F(RadService, ShutdownRemovesTheTickAndSilences)
{
    rec_clear_calls();
    rad_shutdown();
    // Without a tune loaded, shutdown still asks for the removal of id 0 but writes nothing to the
    // chip.
    EXPECT_EQ(rec_calls(), std::vector<std::string>{"opl.remove_callback(0)"});

    ASSERT_TRUE(load("tune.rad", rad_minimal_tune()));
    rad_play();
    music_tick();
    rec_clear_calls();
    rad_shutdown();
    std::vector<std::string> calls = rec_calls();
    // The tick is removed before the chip is silenced, so no tick can play a note after the reset.
    // TearDown calls shutdown again, so a repeated call has to work.
    EXPECT_EQ(calls[0], "opl.remove_callback(1)");
    EXPECT_EQ(rad_opl_writes(calls).size(), RESET_WRITES);
    EXPECT_EQ(rad_timer_id, 0);
    EXPECT_EQ(rec_timer_callback_count(), 0);
    EXPECT_TRUE(run(100).empty());
}

}  // namespace
