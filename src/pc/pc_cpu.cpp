/*
 * Keeps the interrupt flag, the nesting depth and the handler table, and runs handlers as plain
 * nested C++ calls. pc_cpu_deliver takes requests from the interrupt controller one by one and
 * hands each to pc_cpu_interrupt, whose locals hold the outer flag and vector until the handler
 * returns.
 */
#include "pc/pc_cpu.h"

#include <array>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_machine.h"
#include "pc/pc_pic.h"

namespace {

bool iflag = true;
int depth = 0;
int current_vector = -1;
std::array<pc_vector, 256> vectors{};

}  // namespace

void pc_cpu_reset()
{
    iflag = true;
    depth = 0;
    current_vector = -1;
    vectors.fill(pc_vector{});
}

bool pc_cpu_iflag()
{
    return iflag;
}

void pc_cpu_set_iflag(bool on)
{
    iflag = on;
    pc_clock_machine_changed();
}

pc_vector pc_cpu_vector(int vector)
{
    // The cast wraps the index into the table: 256 reads entry 0, -1 entry 255.
    return vectors[static_cast<uint8_t>(vector)];
}

void pc_cpu_set_vector(int vector, pc_vector v)
{
    vectors[static_cast<uint8_t>(vector)] = v;
}

int pc_cpu_depth()
{
    return depth;
}

int pc_cpu_current_vector()
{
    return current_vector;
}

void pc_cpu_call(uintptr_t offset)
{
    if (offset == 0)
        pc_crash("jump to address 0 through an interrupt vector");
    reinterpret_cast<void (*)()>(offset)();
}

void pc_cpu_interrupt(int vector, uintptr_t offset)
{
    bool saved_flag = iflag;  // pushed with the flags
    iflag = false;            // interrupt gate
    int saved_vector = current_vector;
    current_vector = vector;
    depth++;
    // Whatever a poll loop was watching may change in the handler.
    pc_clock_break_run();
    pc_cpu_call(offset);
    depth--;
    current_vector = saved_vector;
    iflag = saved_flag;  // iret
    pc_clock_machine_changed();
}

void pc_cpu_deliver()
{
    while (iflag) {
        int vector = pc_pic_acknowledge();
        if (vector < 0)
            return;
        pc_cpu_interrupt(vector, vectors[static_cast<uint8_t>(vector)].offset);
    }
}

int disable()
{
    // Entered before the flag is cleared, so requests due by now are still delivered if it was
    // set.
    pc_clock_enter(PC_FLAG_COST_NS, false);
    bool was = iflag;
    iflag = false;
    return was ? 1 : 0;
}

int enable()
{
    pc_ensure_started();
    bool was = iflag;
    // Set before the clock entry, so that requests held back until now are delivered inside this
    // call.
    iflag = true;
    pc_clock_enter(PC_FLAG_COST_NS, false);
    return was ? 1 : 0;
}
