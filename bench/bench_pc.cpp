// The stand-in PC's own cost: what the VGA driver and the frame loop ask of
// the machine each frame, without the engine's drawing.
//
//   bench_pc list | count CASE N | time [REPS], as bench/harness.h says;
//   without arguments (or with options meant for the other benchmarks,
//   which scripts/bench.sh hands to every one) the same as time.
//
// Under callgrind, memcpy of large blocks counts one instruction a byte (it
// moves them with rep movsb): the frame case's copies of the back page, and
// the machine's copies into the window when the plane shown changes, weigh
// much more in its counts than in its times.
//
// Every case runs on the virtual clock with the timer at 1 kHz, as the engine
// programs it, and a handler that counts the tick and acknowledges it.
//   frame          one frame as the driver makes it: near pointers on, the
//                  four planes of the back page copied in one by one under
//                  their map mask (an 8 x 8 square moved since that page was
//                  last copied), near pointers off, the start address set,
//                  then the retrace waited for to begin and to end
//   retrace_wait   only the wait for a retrace to begin and end
//   unchanged_look a map mask write with nothing written since the card last
//                  looked at the window
//   plane_walk     map masks 1, 2, 4, 8 over planes that differ everywhere,
//                  nothing written (the window shows each plane in turn)

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "harness.h"

namespace {

constexpr uint32_t PAGE_BYTES = 16000;
constexpr uint16_t TIMER_DIVISOR = 1193;  // 1,000 Hz

uint8_t *window()
{
    return reinterpret_cast<uint8_t *>(__djgpp_conventional_base + 0xa0000);
}

void out_indexed(uint16_t port, uint8_t index, uint8_t value)
{
    outportb(port, index);
    outportb(static_cast<uint16_t>(port + 1), value);
}

void map_mask(uint8_t mask)
{
    out_indexed(0x3c4, 0x02, mask);
}

volatile uint32_t ticks = 0;

void timer_tick()
{
    ticks = ticks + 1;
    outportb(0x20, 0x20);
}

// Mode 13h unchained, the timer at 1 kHz with its handler.
void machine_up()
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_FRONT=headless"});
    REGS r{};
    r.x.ax = 0x0013;
    int86(0x10, &r, &r);
    out_indexed(0x3c4, 0x04, 0x06);
    out_indexed(0x3d4, 0x14, 0x00);
    out_indexed(0x3d4, 0x17, 0xe3);
    _go32_dpmi_seginfo v{};
    v.pm_offset = reinterpret_cast<uintptr_t>(&timer_tick);
    v.pm_selector = _go32_my_cs();
    disable();
    _go32_dpmi_set_protected_mode_interrupt_vector(8, &v);
    outportb(0x43, 0x34);
    outportb(0x40, static_cast<uint8_t>(TIMER_DIVISOR));
    outportb(0x40, static_cast<uint8_t>(TIMER_DIVISOR >> 8));
    enable();
}

bool in_retrace()
{
    return (inportb(0x3da) & 0x08) != 0;
}

void wait_retrace()
{
    while (!in_retrace()) {
    }
    while (in_retrace()) {
    }
}

// ---- frame --------------------------------------------------------------------

std::vector<uint8_t> back(4 * PAGE_BYTES);
uint32_t page = 0;
int square = 0;

// An 8 x 8 square of colour c at step s of its walk along the rows.
void draw_square(int s, uint8_t c)
{
    int x0 = (s * 3) % 312, y0 = (s / 104) % 192;
    for (int y = y0; y < y0 + 8; y++)
        for (int x = x0; x < x0 + 8; x++)
            back[static_cast<size_t>(x % 4) * PAGE_BYTES + static_cast<size_t>(y) * 80 + x / 4] = c;
}

void frame_setup()
{
    machine_up();
    for (size_t i = 0; i < back.size(); i++)
        back[i] = static_cast<uint8_t>(i * 7 / 5);
}

void frame_run()
{
    draw_square(square, 0);
    draw_square(++square, 15);
    __djgpp_nearptr_enable();
    for (int p = 0; p < 4; p++) {
        map_mask(static_cast<uint8_t>(1 << p));
        memcpy(window() + page, &back[static_cast<size_t>(p) * PAGE_BYTES], PAGE_BYTES);
    }
    __djgpp_nearptr_disable();
    while (in_retrace()) {
    }
    disable();
    out_indexed(0x3d4, 0x0c, static_cast<uint8_t>(page >> 8));
    out_indexed(0x3d4, 0x0d, static_cast<uint8_t>(page));
    enable();
    page = page ? 0 : PAGE_BYTES;
    wait_retrace();
}

// ---- the others -----------------------------------------------------------------

void retrace_wait_setup()
{
    machine_up();
}

void retrace_wait_run()
{
    wait_retrace();
}

void unchanged_look_setup()
{
    machine_up();
    map_mask(0x01);
}

void unchanged_look_run()
{
    map_mask(0x01);
}

void plane_walk_setup()
{
    machine_up();
    __djgpp_nearptr_enable();
    for (int p = 0; p < 4; p++) {
        map_mask(static_cast<uint8_t>(1 << p));
        for (uint32_t o = 0; o < 0x10000; o++)
            window()[o] = static_cast<uint8_t>(o + p * 64 + 1);
    }
    __djgpp_nearptr_disable();
}

void plane_walk_run()
{
    for (int p = 0; p < 4; p++)
        map_mask(static_cast<uint8_t>(1 << p));
}

const bench_case CASES[] = {
    {"frame", 0, frame_setup, frame_run},
    {"retrace_wait", 0, retrace_wait_setup, retrace_wait_run},
    {"unchanged_look", 0, unchanged_look_setup, unchanged_look_run},
    {"plane_walk", 0, plane_walk_setup, plane_walk_run},
};

}  // namespace

int main(int argc, char **argv)
{
    return bench_main("bench_pc", CASES, argc, argv);
}
