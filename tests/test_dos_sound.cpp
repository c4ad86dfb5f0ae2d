// The DOS OPL and PC-speaker drivers on the stand-in PC, seen through its
// port trace: chip detection, the register write protocol, the clears, and
// the speaker's tones, samples and divisor sequences driven by the timer
// interrupt.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "audio/pcspeaker.h"
#include "dos/dos.h"
#include "log.h"
#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_opl.h"
#include "temp_dir.h"

namespace {

constexpr int64_t MS = PC_NS_PER_MS;

struct port_write {
    int64_t us;
    uint16_t port;
    uint8_t value;
};

std::string text_of(const port_write &w)
{
    char text[16];
    snprintf(text, sizeof text, "%04x %02x", w.port, w.value);
    return text;
}

using strings = std::vector<std::string>;

class DosSound : public testing::Test {
protected:
    temp_dir dir;
    std::vector<port_write> trace;

    void TearDown() override
    {
        stop_drivers();
        log_close();
    }
    void start(std::vector<std::string> settings = {})
    {
        settings.push_back("QUILLAMO_PC_CLOCK=virtual");
        settings.push_back("QUILLAMO_PC_TRACE=" + dir.path + "/trace.txt");
        pc_reset_with(settings);
        timer_drv = &dos_timer_driver;
        opl_drv = &dos_opl_driver;
        pcspeaker_drv = &dos_pcspeaker_driver;
        log_init(true);
        timer_drv->init();
    }
    void stop_drivers()
    {
        if (pcspeaker_drv)
            pcspeaker_drv->shutdown();
        if (opl_drv)
            opl_drv->shutdown();
        if (timer_drv)
            timer_drv->shutdown();
    }
    // Ends the machine so that its trace is complete, and reads it.
    void finish()
    {
        stop_drivers();
        pc_stop();
        std::istringstream in(read_host_file(dir.path + "/trace.txt"));
        long long us;
        unsigned port, value;
        std::string line;
        while (std::getline(in, line))
            if (sscanf(line.c_str(), "%lld %x %x", &us, &port, &value) == 3)
                trace.push_back(
                    {us, static_cast<uint16_t>(port), static_cast<uint8_t>(value)});
    }
    // A mark between the writes made so far and those to come: the trace
    // counts whole microseconds, and writes are at least one apart.
    static int64_t now_us() { return pc_now_ns() / PC_NS_PER_US + 1; }
    // The writes in [from, to) to ports in [low, high].
    std::vector<port_write> writes(int64_t from, int64_t to, uint16_t low, uint16_t high) const
    {
        std::vector<port_write> out;
        for (const port_write &w : trace)
            if (w.us >= from && w.us < to && w.port >= low && w.port <= high)
                out.push_back(w);
        return out;
    }
    // The same as texts, without the interrupt controller's acknowledgements.
    strings texts(int64_t from, int64_t to) const
    {
        strings out;
        for (const port_write &w : writes(from, to, 0, 0xFFFF))
            if (w.port != 0x20)
                out.push_back(text_of(w));
        return out;
    }
    static std::string log_text() { return read_host_file("quillamo.log"); }
};

strings opl_detection_writes()
{
    return {"0388 04", "0389 60", "0388 04", "0389 80", "0388 02", "0389 ff",
            "0388 04", "0389 21", "0388 04", "0389 60", "0388 04", "0389 80"};
}

// Registers 1 to 245 cleared, bank 0 then bank 1 for each.
strings opl_clear_writes()
{
    strings out;
    char text[16];
    for (int r = 1; r <= 245; r++) {
        for (int bank = 0; bank < 2; bank++) {
            snprintf(text, sizeof text, "%04x %02x", bank ? 0x38A : 0x388, r);
            out.push_back(text);
            out.push_back(bank ? "038b 00" : "0389 00");
        }
    }
    return out;
}

strings opl_texts(const std::vector<port_write> &w)
{
    strings out;
    for (const port_write &x : w)
        out.push_back(text_of(x));
    return out;
}

TEST_F(DosSound, OplDetection)
{
    struct {
        const char *kind;
        const char *found_line;
        bool present;
    } cases[] = {
        {"opl3", "dos:opl_init: found Yamaha OPL3\n", true},
        {"opl2", "dos:opl_init: found Yamaha OPL2\n", true},
        {"none", "dos:opl_init: Yamaha OPL not found: ff ff\n", false},
    };
    for (const auto &c : cases) {
        trace.clear();
        start({std::string("QUILLAMO_PC_OPL=") + c.kind});
        size_t log_start = log_text().size();
        int64_t t0 = now_us();
        opl_drv->init();
        int64_t t1 = now_us();
        EXPECT_EQ(opl_drv->is_present(), c.present) << c.kind;
        opl_drv->shutdown();
        int64_t t2 = now_us();
        opl_drv->shutdown();  // the second call, as from the exit handler
        int64_t t3 = now_us();
        std::string log = log_text().substr(log_start);
        EXPECT_EQ(log, std::string("dos:opl_init: Detecting Yamaha OPL chip...\n") + c.found_line)
            << c.kind;
        EXPECT_FALSE(opl_drv->is_present());
        finish();

        strings expected = opl_detection_writes();
        if (c.present) {
            strings clear = opl_clear_writes();
            expected.insert(expected.end(), clear.begin(), clear.end());
        }
        EXPECT_EQ(opl_texts(writes(t0, t1, 0x388, 0x38B)), expected) << c.kind;
        EXPECT_EQ(opl_texts(writes(t1, t2, 0x388, 0x38B)),
                  c.present ? opl_clear_writes() : strings{})
            << c.kind;
        EXPECT_TRUE(writes(t2, t3, 0x388, 0x38B).empty()) << c.kind;

        // The protocol's delays: 6 status reads after the index, 36 after the
        // data; and timer 1 gets at least a millisecond to run out.
        std::vector<port_write> w = writes(t0, t1, 0x388, 0x38B);
        ASSERT_GE(w.size(), 12u);
        EXPECT_GE(w[1].us - w[0].us, 7) << c.kind;
        EXPECT_GE(w[2].us - w[1].us, 37) << c.kind;
        EXPECT_GE(w[8].us - w[7].us, 1000) << c.kind;
    }
}

TEST_F(DosSound, OplWritesReachOnlyAnOpl3)
{
    for (const char *kind : {"opl3", "opl2", "none"}) {
        trace.clear();
        start({std::string("QUILLAMO_PC_OPL=") + kind});
        opl_drv->init();
        int64_t t0 = now_us();
        opl_drv->write(0x105, 0x3F);
        opl_drv->write(0x0B0, 0x21);
        int64_t t1 = now_us();
        bool opl3 = strcmp(kind, "opl3") == 0;
        EXPECT_EQ(pc_opl_register(1, 0x05), opl3 ? 0x3F : 0x00) << kind;
        finish();
        EXPECT_EQ(opl_texts(writes(t0, t1, 0x388, 0x38B)),
                  opl3 ? (strings{"038a 05", "038b 3f", "0388 b0", "0389 21"}) : strings{})
            << kind;
    }
}

// Stands for the music tick: keys two voices on every millisecond.
uint32_t key_two_voices(void *, int32_t, uint32_t)
{
    if (opl_drv->is_present()) {
        opl_drv->write(0x0B0, 0x31);
        opl_drv->write(0x1B0, 0x31);
    }
    return 1;
}

TEST_F(DosSound, OplClearCannotInterleaveWithTheMusicTick)
{
    start();
    opl_drv->init();
    int32_t id = opl_drv->add_callback(1, key_two_voices, nullptr);
    pc_run_for(5 * MS);
    EXPECT_EQ(pc_opl_keyed(), 2);
    int64_t t0 = now_us();
    opl_drv->shutdown();  // with the tick still registered, as at a fatal exit
    int64_t t1 = now_us();
    pc_run_for(10 * MS);
    EXPECT_EQ(pc_opl_keyed(), 0);
    for (int r = 1; r <= 245; r++) {
        EXPECT_EQ(pc_opl_register(0, static_cast<uint8_t>(r)), 0) << r;
        EXPECT_EQ(pc_opl_register(1, static_cast<uint8_t>(r)), 0) << r;
    }
    int64_t t2 = now_us();
    opl_drv->remove_callback(id);
    finish();
    // The clear's writes are whole pairs, nothing of the tick between them,
    // and the tick writes nothing after.
    EXPECT_EQ(opl_texts(writes(t0, t1, 0x388, 0x38B)), opl_clear_writes());
    EXPECT_TRUE(writes(t1, t2, 0x388, 0x38B).empty());
    // The detection, both clears and the ticks' writes all kept the chip's timing.
    EXPECT_EQ(pc_opl_early_writes(), 0u);
}

class DosSpeaker : public DosSound {
protected:
    void start_speaker()
    {
        start();
        pcspeaker_drv->init();
    }
};

TEST_F(DosSpeaker, ToneAndHardwareSlots)
{
    start_speaker();
    int64_t t0 = now_us();
    pcspeaker_tone(440.0f);  // divisor 2711
    int64_t t1 = now_us();
    struct {
        uint16_t mode;
        bool lohi;
    } modes[] = {{3, true}, {0, false}, {7, true}, {2, false}, {1, true}};
    for (const auto &m : modes)
        pcspeaker_drv->set_counter_mode(m.mode, m.lohi);
    pcspeaker_drv->write_counter8(0x25);
    pcspeaker_drv->write_counter16(0x1234);
    int64_t t2 = now_us();
    outportb(0x61, 0x0F);
    pcspeaker_drv->set_gate(false);
    uint8_t after_off = inportb(0x61);
    pcspeaker_drv->set_gate(true);
    uint8_t after_on = inportb(0x61);
    int64_t t3 = now_us();
    finish();

    strings tone = texts(t0, t1);
    ASSERT_EQ(tone.size(), 4u);
    EXPECT_EQ(strings(tone.begin(), tone.begin() + 3),
              (strings{"0043 b6", "0042 97", "0042 0a"}));
    EXPECT_EQ(tone[3].substr(0, 5), "0061 ");
    EXPECT_EQ(std::stoul(tone[3].substr(5), nullptr, 16) & 3, 3u);
    EXPECT_EQ(texts(t1, t2), (strings{"0043 b6", "0043 90", "0043 b6", "0043 94", "0043 b2",
                                      "0042 25", "0042 34", "0042 12"}));
    // The gate leaves the other bits of port 0x61 as they were.
    EXPECT_EQ(after_off & 0x0F, 0x0C);
    EXPECT_EQ(after_on & 0x0F, 0x0F);
    EXPECT_EQ(writes(t2, t3, 0x61, 0x61).size(), 3u);
}

uint8_t *samples(uint32_t n, uint8_t value)
{
    auto *buffer = static_cast<uint8_t *>(malloc(n));
    memset(buffer, value, n);
    return buffer;
}

uint16_t *divisors(const std::vector<uint16_t> &values)
{
    auto *buffer = static_cast<uint16_t *>(malloc(values.size() * sizeof(uint16_t)));
    memcpy(buffer, values.data(), values.size() * sizeof(uint16_t));
    return buffer;
}

TEST_F(DosSpeaker, SamplesPlayAtTheHighRateAndEndInTheInterrupt)
{
    struct {
        uint32_t rate;
        size_t pulses;
    } cases[] = {{8000, 200}, {16000, 100}};
    for (const auto &c : cases) {
        trace.clear();
        start_speaker();
        int64_t t0 = now_us();
        pcspeaker_play_sample(samples(100, 128), 100, c.rate);
        int64_t t1 = now_us();
        EXPECT_TRUE(timer_drv->get_high_res());
        ASSERT_TRUE(pc_run_until([] { return pcspeaker_state.mode == PCSPEAKER_IDLE; }, 50 * MS));
        int64_t t2 = now_us();
        EXPECT_FALSE(timer_drv->get_high_res());
        uint32_t m = timer_drv->get_millis();
        pc_run_for(20 * MS);
        EXPECT_GE(timer_drv->get_millis() - m, 19u);  // the clock runs on
        finish();

        strings begin = texts(t0, t1);
        ASSERT_EQ(begin.size(), 9u);
        // The stop that every start begins with, the high rate, one-byte mode 0.
        EXPECT_EQ(strings(begin.begin(), begin.begin() + 3),
                  (strings{"0043 34", "0040 a9", "0040 04"}));
        EXPECT_EQ(strings(begin.begin() + 4, begin.begin() + 8),
                  (strings{"0043 34", "0040 4a", "0040 00", "0043 90"}));
        std::vector<port_write> pulses = writes(t1, t2, 0x42, 0x42);
        EXPECT_EQ(pulses.size(), c.pulses) << c.rate;
        for (const port_write &p : pulses)
            EXPECT_EQ(p.value, 37);  // sample value 128
        strings end = texts(t1, t2 + 1);
        ASSERT_GE(end.size(), 4u);
        EXPECT_EQ(strings(end.end() - 4, end.end() - 1), (strings{"0043 34", "0040 a9", "0040 04"}));
        EXPECT_EQ(end.back().substr(0, 5), "0061 ");
        EXPECT_EQ(std::stoul(end.back().substr(5), nullptr, 16) & 3, 0u);
    }
}

TEST_F(DosSpeaker, SequenceAt140StepsEvery7Point125Milliseconds)
{
    start_speaker();
    std::vector<uint16_t> values;
    for (uint16_t d = 1000; d < 1010; d++)
        values.push_back(d);
    pcspeaker_play_data(divisors(values), 10, 140);
    int64_t t0 = now_us();
    ASSERT_TRUE(pc_run_until([] { return pcspeaker_state.mode == PCSPEAKER_IDLE; }, 200 * MS));
    int64_t t1 = now_us();
    finish();
    // The low byte of each divisor the ticks load, and the millisecond ticks
    // between them: 8 ticks to the first (128 sixteenths, 14 over), then 7, ...
    std::vector<port_write> loads;
    for (const port_write &w : writes(t0, t1, 0x42, 0x42))
        if (w.value != 0x03)  // the high byte of every divisor here
            loads.push_back(w);
    ASSERT_EQ(loads.size(), 9u);
    std::vector<int64_t> steps;
    for (size_t i = 1; i < loads.size(); i++) {
        EXPECT_EQ(loads[i].value, static_cast<uint8_t>(values[i + 1]));
        steps.push_back((loads[i].us - loads[i - 1].us + 500) / 1000);
    }
    EXPECT_EQ(steps, (std::vector<int64_t>{7, 7, 7, 7, 7, 7, 7, 8}));
}

TEST_F(DosSpeaker, SequenceOfToneRestToneAndEnd)
{
    start_speaker();
    int64_t t0 = now_us();
    pcspeaker_play_data(divisors({3000, 0, 3000, 0xFFFF}), 4, 1000);
    ASSERT_TRUE(pc_run_until([] { return pcspeaker_state.mode == PCSPEAKER_IDLE; }, 10 * MS));
    int64_t t1 = now_us();
    int64_t t2 = now_us();
    pcspeaker_play_data(divisors({0, 3000, 0xFFFF}), 3, 1000);  // starts with a rest
    int64_t t3 = now_us();
    finish();
    strings seq = texts(t0, t1);
    // Port 0x61's other bits follow the timer's OUT; only gate and data matter.
    for (std::string &s : seq)
        if (s.substr(0, 4) == "0061")
            s = (std::stoul(s.substr(5), nullptr, 16) & 3) ? "gate on" : "gate off";
    EXPECT_EQ(seq, (strings{"0043 34", "0040 a9", "0040 04", "gate off",              // stop
                            "0043 b6", "0042 b8", "0042 0b", "gate on",               // 3000
                            "gate off",                                              // rest
                            "0043 b6", "0042 b8", "0042 0b", "gate on",               // 3000
                            "0043 34", "0040 a9", "0040 04", "gate off"}));          // end
    strings rest = texts(t2, t3);
    ASSERT_EQ(rest.size(), 5u);
    EXPECT_EQ(std::stoul(rest[4].substr(5), nullptr, 16) & 3, 0u);
}

TEST_F(DosSpeaker, RefusedSampleLeavesTheSequencePlaying)
{
    start_speaker();
    pcspeaker_play_data(divisors({3000, 3000, 3000, 3000, 3000}), 5, 10);
    size_t log_start = log_text().size();
    pcspeaker_play_sample(samples(10, 128), 10, 11025);
    EXPECT_EQ(log_text().substr(log_start),
              "pcspeaker_play_sample: audio must have a sample rate of 8000 or 16000\n");
    EXPECT_EQ(pcspeaker_state.mode, PCSPEAKER_DATA);
    EXPECT_FALSE(timer_drv->get_high_res());
    pc_run_for(150 * MS);
    EXPECT_EQ(pcspeaker_state.position, 1u);  // 10 divisors a second
    finish();
}

}  // namespace
