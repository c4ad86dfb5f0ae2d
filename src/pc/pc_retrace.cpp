/*
 * Works out the retrace edges in machine time from dot counts and carries them out. The device
 * reports the next edge, and running it up to a time performs the due starts and ends, which call
 * the registered hooks. The end of the configured retrace only marks a switch-off as due; a later
 * check from an entry point ends the process.
 */
#include "pc/pc_retrace.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_cpu.h"
#include "pc/pc_front.h"
#include "pc/pc_input.h"

namespace {

constexpr size_t MAX_HOOKS = 8;
constexpr int64_t POWER_OFF_PATIENCE_NS = 100 * PC_NS_PER_MS;

using hook_list = std::array<void (*)(uint64_t), MAX_HOOKS>;

struct retrace_state {
    uint64_t count;
    bool active;
    bool power_off_due;
    int64_t power_off_since;
    bool switched_off;
};

retrace_state retrace{};
hook_list start_hooks{};
hook_list end_hooks{};

int64_t time_of_dot(int64_t dot)
{
    return pc_scale<PC_NS_PER_S, PC_VGA_DOT_HZ>(dot, true);
}

// Retrace 1 starts at dot 329,600 and retrace 2 at dot 688,800.
int64_t start_dot(uint64_t n)
{
    return static_cast<int64_t>(n - 1) * PC_VGA_FRAME_DOTS + PC_RETRACE_START_DOT;
}

void call(const hook_list &hooks, uint64_t n)
{
    for (auto hook : hooks)
        if (hook)
            hook(n);
}

void add(hook_list *hooks, void (*hook)(uint64_t))
{
    for (auto &slot : *hooks) {
        if (!slot) {
            slot = hook;
            return;
        }
    }
    pc_crash("too many retrace hooks");
}

// The count and the flag change first, so the input events and the hooks already see retrace n
// running.
void begin(uint64_t n)
{
    retrace.count = n;
    retrace.active = true;
    pc_input_deliver(n);
    call(start_hooks, n);
}

void end(uint64_t n)
{
    retrace.active = false;
    call(end_hooks, n);
    // Tested after the hooks, so they still run for the last retrace. Retraces count from 1, so a
    // setting of 0 never matches.
    if (n == pc_config().power_off) {
        retrace.power_off_due = true;
        retrace.power_off_since = pc_clock_now();
    }
}

int64_t retrace_next_edge()
{
    if (retrace.active)
        return pc_retrace_end_ns(retrace.count);
    return pc_retrace_start_ns(retrace.count + 1);
}

// The flag makes starts and ends alternate, so a jump over several frames still performs each edge
// in order. An edge exactly at t is included.
void retrace_run_until(int64_t t)
{
    for (;;) {
        if (retrace.active && pc_retrace_end_ns(retrace.count) <= t)
            end(retrace.count);
        else if (!retrace.active && pc_retrace_start_ns(retrace.count + 1) <= t)
            begin(retrace.count + 1);
        else
            return;
    }
}

void retrace_reset()
{
    retrace = retrace_state{};
    start_hooks.fill(nullptr);
    end_hooks.fill(nullptr);
}

}  // namespace

const pc_device pc_retrace_device = {"retrace", retrace_reset, retrace_next_edge,
                                     retrace_run_until};

int64_t pc_retrace_start_ns(uint64_t n)
{
    return time_of_dot(start_dot(n));
}

int64_t pc_retrace_end_ns(uint64_t n)
{
    return time_of_dot(start_dot(n) + PC_RETRACE_DOTS);
}

bool pc_retrace_active()
{
    return retrace.active;
}

void pc_retrace_next_window(int64_t t, int64_t *start, int64_t *end)
{
    int64_t dot = pc_scale<PC_VGA_DOT_HZ, PC_NS_PER_S>(t, false);
    // The frame holding t gives the first candidate, and a retrace that has already started by t
    // is passed over. At 13.5 ms the dot is about 339,862, so n is 1; retrace 1 started at about
    // 13.09 ms, so the answer is retrace 2.
    uint64_t n = static_cast<uint64_t>(dot / PC_VGA_FRAME_DOTS) + 1;
    if (pc_retrace_start_ns(n) <= t)
        n++;
    *start = pc_retrace_start_ns(n);
    *end = pc_retrace_end_ns(n);
}

void pc_retrace_on_start(void (*hook)(uint64_t retrace))
{
    add(&start_hooks, hook);
}

void pc_retrace_on_end(void (*hook)(uint64_t retrace))
{
    add(&end_hooks, hook);
}

void pc_retrace_check_power_off()
{
    // Closing the window switches the machine off under the same rules.
    if (!retrace.power_off_due && pc_front_switch_off_requested()) {
        retrace.power_off_due = true;
        retrace.power_off_since = pc_clock_now();
    }
    if (!retrace.power_off_due || retrace.switched_off)
        return;
    bool patience_over = pc_clock_now() - retrace.power_off_since >= POWER_OFF_PATIENCE_NS;
    if (pc_cpu_depth() > 0 && !patience_over)
        return;
    // Set before exit, so an exit handler that enters the machine again returns above and does not
    // call exit a second time.
    retrace.switched_off = true;
    fflush(stdout);
    exit(PC_EXIT_POWER_OFF);
}

bool pc_retrace_power_off_pending()
{
    return retrace.power_off_due && !retrace.switched_off;
}

uint64_t pc_retrace_count()
{
    pc_ensure_started();
    return retrace.count;
}
