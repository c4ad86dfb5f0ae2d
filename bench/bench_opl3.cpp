// The OPL3 model's cost: one second of sound (49,716 frames, rendered in the
// machine's chunks of 1,024) with every channel playing, in the voices music
// uses, and with the chip silent. The counter "percent_of_real_time" is the
// share of one core the chip takes while it plays in real time.
//
// For a count that does not depend on the machine's load, run it under
// callgrind (one iteration each): valgrind --tool=callgrind
//   build-bench/bench/bench_opl3 --benchmark_min_time=0.000001

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "pc/pc_opl3_synth.h"

namespace {

constexpr size_t CHUNK = 1024;

constexpr uint8_t MOD[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0a, 0x10, 0x11, 0x12};
constexpr uint8_t CAR[9] = {0x03, 0x04, 0x05, 0x0b, 0x0c, 0x0d, 0x13, 0x14, 0x15};

struct chip_run {
    std::unique_ptr<pc_opl3_chip> chip = std::make_unique<pc_opl3_chip>();
    std::vector<int16_t> out = std::vector<int16_t>(2 * CHUNK);

    chip_run()
    {
        pc_opl3_reset(chip.get(), true);
        w(0x105, 0x01);
        w(0xbd, 0xc0);  // deep tremolo and vibrato
    }
    void w(uint16_t reg, uint8_t value) { pc_opl3_write(chip.get(), reg, value); }

    // A held note: modulator with feedback and key scaling, carrier with
    // tremolo on every other channel and vibrato on every third.
    void voice(int ch, uint8_t c0)
    {
        uint16_t bank = static_cast<uint16_t>((ch / 9) << 8);
        int c = ch % 9;
        uint8_t carrier20 = static_cast<uint8_t>(0x21 | (ch % 2 ? 0x80 : 0) | (ch % 3 ? 0 : 0x40));
        const uint8_t mod_regs[5] = {0x32, 0x52, 0xf4, 0x05, 0x01};
        const uint8_t car_regs[5] = {carrier20, 0x04, 0xf2, 0x16, 0x00};
        for (int i = 0; i < 5; i++) {
            static constexpr uint8_t BASES[5] = {0x20, 0x40, 0x60, 0x80, 0xe0};
            w(static_cast<uint16_t>(bank | (BASES[i] + MOD[c])), mod_regs[i]);
            w(static_cast<uint16_t>(bank | (BASES[i] + CAR[c])), car_regs[i]);
        }
        w(static_cast<uint16_t>(bank | (0xc0 + c)), c0);
    }
    void key(int ch, uint16_t fnum, uint8_t block)
    {
        uint16_t bank = static_cast<uint16_t>((ch / 9) << 8);
        int c = ch % 9;
        w(static_cast<uint16_t>(bank | (0xa0 + c)), static_cast<uint8_t>(fnum));
        w(static_cast<uint16_t>(bank | (0xb0 + c)),
          static_cast<uint8_t>(0x20 | (block << 2) | (fnum >> 8)));
    }
    void second()
    {
        for (size_t done = 0; done < PC_OPL3_RATE; done += CHUNK) {
            size_t n = std::min<size_t>(CHUNK, PC_OPL3_RATE - done);
            pc_opl3_render(chip.get(), out.data(), n);
            benchmark::DoNotOptimize(out.data());
        }
    }
};

// Renders a second of sound each iteration; the time taken against the
// second it lasts.
void measure(benchmark::State &state, chip_run *run)
{
    std::chrono::duration<double> spent{};
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        run->second();
        spent += std::chrono::steady_clock::now() - start;
    }
    double iterations = static_cast<double>(state.iterations());
    state.counters["percent_of_real_time"] = 100 * spent.count() / iterations;
    state.counters["operators"] = static_cast<double>(run->chip->work) / iterations / PC_OPL3_RATE;
}

void BM_opl3_18_two_operator_channels(benchmark::State &state)
{
    chip_run run;
    for (int ch = 0; ch < PC_OPL3_CHANNELS; ch++) {
        run.voice(ch, 0x36);
        run.key(ch, static_cast<uint16_t>(0x16b + 29 * ch), static_cast<uint8_t>(2 + ch % 5));
    }
    measure(state, &run);
}
BENCHMARK(BM_opl3_18_two_operator_channels)->Unit(benchmark::kMillisecond);

void BM_opl3_6_four_operator_and_6_two_operator_voices(benchmark::State &state)
{
    chip_run run;
    run.w(0x104, 0x3f);
    for (int ch = 0; ch < PC_OPL3_CHANNELS; ch++)
        run.voice(ch, ch % 9 >= 3 && ch % 9 < 6 ? 0x01 : 0x36);
    for (int ch = 0; ch < PC_OPL3_CHANNELS; ch++)
        if (ch % 9 < 3 || ch % 9 >= 6)
            run.key(ch, static_cast<uint16_t>(0x181 + 23 * ch), static_cast<uint8_t>(3 + ch % 4));
    measure(state, &run);
}
BENCHMARK(BM_opl3_6_four_operator_and_6_two_operator_voices)->Unit(benchmark::kMillisecond);

void BM_opl3_15_channels_and_5_drums(benchmark::State &state)
{
    chip_run run;
    for (int ch = 0; ch < PC_OPL3_CHANNELS; ch++) {
        run.voice(ch, 0x36);
        if (ch < 6 || ch > 8)
            run.key(ch, static_cast<uint16_t>(0x198 + 31 * ch), static_cast<uint8_t>(2 + ch % 5));
    }
    run.key(6, 0x158, 2);
    run.key(7, 0x200, 4);
    run.key(8, 0x1c0, 3);
    run.w(0xbd, 0xff);
    measure(state, &run);
}
BENCHMARK(BM_opl3_15_channels_and_5_drums)->Unit(benchmark::kMillisecond);

void BM_opl3_silent(benchmark::State &state)
{
    chip_run run;
    for (int ch = 0; ch < PC_OPL3_CHANNELS; ch++)
        run.voice(ch, 0x36);  // set up, never keyed
    measure(state, &run);
}
BENCHMARK(BM_opl3_silent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
