/*
 * Tests the PC speaker player and its sound-bank loader by comparing what they do to recording
 * drivers that log every speaker and timer call as text. No real interrupt runs, so the tests call
 * the tick functions by hand and count how many it takes to advance or end a sound. The fixture
 * starts and shuts down the player around each playback test, while the bank tests build files in
 * memory, write them to a temporary directory and load them back. Player state is global, so a
 * sound left running carries into whatever is called next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/pcspeaker.h"
#include "fs.h"
#include "log.h"
#include "recording_drivers.h"
#include "temp_dir.h"

namespace {

class PcSpeaker : public testing::Test {
protected:
    void SetUp() override
    {
        drivers_bind();
        rec_reset();
        pcspeaker_init();
        // Start-up makes speaker calls of its own; dropping them here lets a test's first
        // expectation list just the calls it caused.
        rec_clear_calls();
    }
    void TearDown() override { pcspeaker_shutdown(); }

    // The speaker slots called since the last look, timer-rate calls included.
    std::vector<std::string> speaker_calls()
    {
        std::vector<std::string> calls =
            rec_calls_matching({"pcspeaker.", "timer.set_high_res"});
        // The matches are copied out before the clear, so two looks in a row never report the same
        // call twice.
        rec_clear_calls();
        return calls;
    }
};

// The buffer comes from malloc because the player keeps the pointer and releases it when it stops;
// a vector's own storage would be gone once the call returned.
uint16_t *divisors(std::vector<uint16_t> values)
{
    auto *buffer = static_cast<uint16_t *>(malloc(values.size() * sizeof(uint16_t)));
    memcpy(buffer, values.data(), values.size() * sizeof(uint16_t));
    return buffer;
}

uint8_t *samples(uint32_t n, uint8_t value)
{
    auto *buffer = static_cast<uint8_t *>(malloc(n));
    memset(buffer, value, n);
    return buffer;
}

TEST_F(PcSpeaker, PulseTableAndToneDivisor)
{
    // Entries scale the sample byte to a pulse length of 0 to 74, rounded down: 3 still gives 0
    // and 4 is the first to give 1. One 16 kHz tick lasts about 74.6 counts of the 1193182 Hz
    // timer, so even the longest pulse fits inside it.
    EXPECT_EQ(pcspeaker_pwm_table[0], 0);
    EXPECT_EQ(pcspeaker_pwm_table[3], 0);
    EXPECT_EQ(pcspeaker_pwm_table[4], 1);
    EXPECT_EQ(pcspeaker_pwm_table[128], 37);
    EXPECT_EQ(pcspeaker_pwm_table[254], 74);
    EXPECT_EQ(pcspeaker_pwm_table[255], 74);
    // 1193182 / 440 is about 2711.8, and the expected 2711 shows that the fraction is cut off, not
    // rounded.
    pcspeaker_tone(440.0f);
    EXPECT_EQ(speaker_calls(), (std::vector<std::string>{"pcspeaker.set_counter_mode(3,1)",
                                                          "pcspeaker.write_counter16(2711)",
                                                          "pcspeaker.set_gate(1)"}));
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_TONE);
}

TEST_F(PcSpeaker, SequencePlaysToneRestToneThenStops)
{
    // A divisor of 0 is a rest that closes the gate, and 0xFFFF ends the sequence: the third tick
    // reaches it at index 3 and stops, before the count of 4 has run out.
    pcspeaker_play_data(divisors({3000, 0, 3000, 0xFFFF}), 4, 1000);
    EXPECT_EQ(pcspeaker_state.step, 16);
    std::vector<std::string> calls = speaker_calls();
    // The stop that every start begins with, then the first divisor at once.
    EXPECT_EQ(calls, (std::vector<std::string>{"timer.set_high_res(0)", "pcspeaker.set_gate(0)",
                                                "pcspeaker.set_counter_mode(3,1)",
                                                "pcspeaker.write_counter16(3000)",
                                                "pcspeaker.set_gate(1)"}));
    // At the normal rate each tick is 16 sixteenths: one divisor per tick at 1000 Hz.
    pcspeaker_data_tick();
    EXPECT_EQ(speaker_calls(), std::vector<std::string>{"pcspeaker.set_gate(0)"});
    pcspeaker_data_tick();
    EXPECT_EQ(speaker_calls(), (std::vector<std::string>{"pcspeaker.set_counter_mode(3,1)",
                                                          "pcspeaker.write_counter16(3000)",
                                                          "pcspeaker.set_gate(1)"}));
    pcspeaker_data_tick();
    EXPECT_EQ(speaker_calls(), (std::vector<std::string>{"timer.set_high_res(0)", "pcspeaker.set_gate(0)"}));
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_IDLE);
    // The buffer is still held until the main loop stops the player.
    EXPECT_NE(pcspeaker_state.divisors, nullptr);
    pcspeaker_stop();
    EXPECT_EQ(pcspeaker_state.divisors, nullptr);
}

TEST_F(PcSpeaker, SequenceAt140StepsAfterEightThenSevenTicks)
{
    pcspeaker_play_data(divisors({0, 100, 200, 300, 400}), 5, 140);
    // The step is the length of one divisor in sixteenths of a millisecond: 16000 / 140 = 114.3,
    // cut to 114.
    EXPECT_EQ(pcspeaker_state.step, 114);
    std::vector<int> ticks_to_step;
    int ticks = 0;
    uint32_t position = 0;
    while (pcspeaker_state.mode == PCSPEAKER_DATA && ticks_to_step.size() < 3) {
        pcspeaker_data_tick();
        ticks++;
        if (pcspeaker_state.position != position) {
            position = pcspeaker_state.position;
            ticks_to_step.push_back(ticks);
            ticks = 0;
        }
    }
    // Seven ticks add only 112, so the first step needs an eighth: 128 - 114 leaves 14. Carrying
    // that over, 14 + 112 = 126 passes after seven ticks and leaves 12, then 124 passes too.
    // Resetting the remainder to zero would give 8, 8, 8 and slow the sequence.
    EXPECT_EQ(ticks_to_step, (std::vector<int>{8, 7, 7}));
    // At the high rate each tick counts one sixteenth.
    pcspeaker_stop();
    pcspeaker_play_data(divisors({0, 100}), 2, 1000);
    // This has to follow the start, because starting a sequence first stops the old sound, and
    // that switches the high rate off again.
    timer_drv->set_high_res(true);
    for (int i = 0; i < 15; i++)
        pcspeaker_data_tick();
    EXPECT_EQ(pcspeaker_state.position, 0u);
    pcspeaker_data_tick();
    EXPECT_EQ(pcspeaker_state.position, 1u);
}

TEST_F(PcSpeaker, SamplesEndAfterTheirTicks)
{
    // Ticks come at 16 kHz, so a 16000 Hz sample uses one tick per byte and an 8000 Hz sample
    // holds each byte for two: 100 bytes take 200 ticks.
    struct {
        uint32_t rate;
        int ticks;
    } cases[] = {{8000, 200}, {16000, 100}};
    for (auto c : cases) {
        SCOPED_TRACE(c.rate);
        pcspeaker_play_sample(samples(100, 128), 100, c.rate);
        EXPECT_TRUE(timer_drv->get_high_res());
        rec_clear_calls();
        int ticks = 0;
        // The cap of 1000 turns a sound that fails to end into a failed expectation instead of a
        // hang.
        while (pcspeaker_state.mode != PCSPEAKER_IDLE && ticks < 1000) {
            pcspeaker_sample_tick();
            ticks++;
        }
        // The tick that finds the end stops the sound without a pulse.
        EXPECT_EQ(ticks, c.ticks + 1);
        std::vector<std::string> pulses = rec_calls_matching({"pcspeaker.write_counter8"});
        EXPECT_EQ(pulses.size(), static_cast<size_t>(c.ticks));
        // Each byte is 128, which the pulse table maps to 37.
        EXPECT_EQ(pulses.front(), "pcspeaker.write_counter8(37)");
        EXPECT_FALSE(timer_drv->get_high_res());
    }
}

TEST_F(PcSpeaker, RefusedSamplesLeaveTheCurrentSoundPlaying)
{
    temp_dir dir;
    log_init(true);
    // The refused calls below must be turned down before the player stops the current sound, or
    // the mode would no longer be PCSPEAKER_DATA. The test keeps no pointer to the buffers it
    // hands over, so it cannot free the refused ones itself.
    pcspeaker_play_data(divisors({500, 600}), 2, 100);
    pcspeaker_play_sample(samples(10, 1), 10, 11025);
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_DATA);
    pcspeaker_play_data(divisors({1}), 1, 1001);
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_DATA);
    // The next call uses 8000, a valid rate, so that the missing timer is the sole reason to
    // refuse it.
    rec_set_has_high_res(false);
    pcspeaker_play_sample(samples(10, 1), 10, 8000);
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_DATA);
    // No divisors: the current sound stops and nothing plays.
    pcspeaker_play_data(divisors({1}), 0, 100);
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_IDLE);
    log_close();
    log_init(false);
    // The comparison is exact, and the playback rate message has no newline, so the message after
    // it continues on the same line.
    EXPECT_EQ(read_host_file("quillamo.log"),
              "pcspeaker_play_sample: audio must have a sample rate of 8000 or 16000\n"
              "pcspeaker_play_data: playback rate must be between 1 and 1000Hz"
              "pcspeaker_play_sample: High-resolution timer missing (DOS inside Windows?), "
              "sample playback disabled\n");
}

TEST_F(PcSpeaker, ToneKeepsAnEarlierBufferUntilTheNextStop)
{
    pcspeaker_play_sample(samples(10, 200), 10, 16000);
    // A tone changes the mode without releasing the sample, which stays allocated until a stop;
    // the tick checks the mode and so leaves the leftover buffer alone.
    pcspeaker_tone(1000.0f);
    EXPECT_NE(pcspeaker_state.sample, nullptr);
    pcspeaker_sample_tick();  // the sample's tick no longer acts
    EXPECT_TRUE(rec_calls_matching({"pcspeaker.write_counter8"}).empty());
    pcspeaker_stop();
    EXPECT_EQ(pcspeaker_state.sample, nullptr);
}

TEST_F(PcSpeaker, StartUpStopsASoundStartedBeforeIt)
{
    pcspeaker_play_data(divisors({700, 800}), 2, 10);
    rec_clear_calls();
    pcspeaker_init();  // the leak checker sees the buffer freed
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_IDLE);
    EXPECT_EQ(pcspeaker_state.divisors, nullptr);
    EXPECT_EQ(speaker_calls().back(), "pcspeaker.set_gate(0)");
}

// An "Inverse Frequency Sound" bank: the signature, 12 unread bytes, the
// directory and the data.
std::string ifs_bank(const std::vector<std::pair<std::string, std::vector<uint16_t>>> &sounds,
                     std::string tail = "")
{
    // The explicit length keeps the zero byte, where a plain literal would end after three
    // characters.
    std::string header("SND\0", 4);
    header += std::string(12, 'x');
    std::string data;
    std::string directory;
    // Offsets count from the start of the file. The data follows 16 header bytes and 16 bytes per
    // entry, so three sounds put the first at 64.
    uint32_t offset = 16 + 16 * static_cast<uint32_t>(sounds.size());
    for (const auto &[name, values] : sounds) {
        uint32_t at = offset + static_cast<uint32_t>(data.size());
        // The offset is stored low byte first in two bytes, so a bank built here must stay below
        // 65536 bytes. Two filler bytes and twelve name bytes complete the 16-byte entry.
        directory += static_cast<char>(at & 0xFF);
        directory += static_cast<char>(at >> 8);
        directory += "uu";
        std::string padded = name.substr(0, 12);
        // Short names are filled with zeros, but a name of twelve characters leaves no terminator
        // in the file, so the loader has to supply one.
        padded.resize(12, '\0');
        directory += padded;
        for (uint16_t v : values) {
            data += static_cast<char>(v & 0xFF);
            data += static_cast<char>(v >> 8);
        }
    }
    return header + directory + data + tail;
}

TEST(PcSpeakerBank, LoadsEverySoundAt140PerSecond)
{
    temp_dir dir;
    write_host_file("bank.snd", ifs_bank({{"BEEP", {1000, 2000}}, {"TWELVECHARSX", {3}}, {"LAST", {4, 5}}},
                                         "\x07"));
    fs_init("quillamo", 0, nullptr);
    pcspeaker_ifs_list *list = load_pc_speaker_ifs("bank.snd");
    ASSERT_NE(list, nullptr);
    // No count is stored; it follows from the first offset, where the directory ends: (64 - 16) /
    // 16 = 3.
    ASSERT_EQ(list->count, 3u);
    EXPECT_STREQ(list->entries[0]->name, "BEEP");
    EXPECT_STREQ(list->entries[1]->name, "TWELVECHARSX");
    EXPECT_EQ(list->entries[0]->rate, 140);
    // A sound's length is the gap to the next offset: the sounds start at 64, 68 and 70, giving 2
    // and 1 divisors. The last has 75 - 70 = 5 bytes, hence 2.
    EXPECT_EQ(list->entries[0]->count, 2u);
    EXPECT_EQ(list->entries[0]->divisors[1], 2000);
    EXPECT_EQ(list->entries[1]->count, 1u);
    // The last runs to the end of the file; the odd last byte is ignored.
    EXPECT_EQ(list->entries[2]->count, 2u);
    EXPECT_EQ(list->entries[2]->divisors[1], 5);
    pcspeaker_ifs_list_free(list);
    fs_shutdown();
}

TEST(PcSpeakerBank, BadBanksAreRefused)
{
    temp_dir dir;
    // The two sounds start at 48 and 50 in a 52-byte file, and their directory entries sit at
    // bytes 16 and 32. The edits below therefore change the offsets to 40, 0x7F32 and 8.
    std::string good = ifs_bank({{"A", {1}}, {"B", {2}}});
    std::string descending = good;
    descending[32] = static_cast<char>(40);  // second sound before the first
    std::string beyond = good;
    beyond[33] = static_cast<char>(0x7F);    // second offset far past the end
    std::string tiny = good;
    tiny[16] = 8;                            // first offset inside the header
    struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"not-snd", "SNX" + good.substr(3)},
        {"short", "SN"},
        {"descending", descending},
        {"beyond", beyond},
        {"tiny", tiny},
    };
    fs_init("quillamo", 0, nullptr);
    log_init(true);
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_host_file(c.name, c.bytes);
        EXPECT_EQ(load_pc_speaker_ifs(c.name), nullptr);
    }
    EXPECT_EQ(load_pc_speaker_ifs("missing"), nullptr);
    log_close();
    log_init(false);
    // The log is searched rather than compared whole, so the wording for the other bad banks is
    // left open.
    std::string log = read_host_file("quillamo.log");
    EXPECT_NE(log.find("load_pc_speaker_ifs: file not-snd is not an Inverse Frequency Sound file\n"),
              std::string::npos);
    EXPECT_NE(log.find("load_pc_speaker_ifs: could not open file missing\n"), std::string::npos);
    fs_shutdown();
}

}  // namespace
