#include "pc/pc_clock.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "pc/pc.h"
#include "pc/pc_cpu.h"
#include "pc/pc_machine.h"
#include "pc/pc_retrace.h"

namespace {

constexpr int MAX_POLL_SOURCES = 4;
// A host-clock wait sleeps at most this long at a time, so that the front
// (through the wait hook) is served often enough.
constexpr int64_t MAX_SLEEP_NS = 20 * PC_NS_PER_MS;
// Events at one instant beyond this mean a device that never moves on.
constexpr int STUCK_LIMIT = 100000;

struct poll_run {
    int repeats;
    int sources;
    std::array<uint32_t, MAX_POLL_SOURCES> source;
    std::array<uint32_t, MAX_POLL_SOURCES> value;
};

bool host_mode = false;
int64_t now_ns = 0;
// The earliest device event, kept until something may have moved it. Device
// schedules change only at the machine's own entry points (port accesses,
// calls, device events, input from outside), and each of those forgets it.
// An event is the first change after its computation; as time moves towards
// it without reaching it, it stays the first.
bool edge_known = false;
int64_t known_edge = PC_NEVER;
// A read may take the short way (pay its cost, nothing more) while the clock
// knows the next event, no switch-off waits and no interrupt may pass (on the
// host clock, also not inside a handler): set by a read that took the full
// way and delivered what was pending, forgotten with the event. Whatever could let an interrupt pass
// (a request, the interrupt flag, a port write, a handler's return) forgets it.
bool reads_hurry = false;
// On the host clock machine time is the host's, so a read's short way does
// not move it; the host's clock is looked at again after this many short
// reads, so that a poll still sees time pass (a read of the clock costs more
// than the read it times, and the driver's delay loops read dozens of them).
constexpr int HOST_HURRIED_READS = 16;
int host_reads_left = 0;
std::chrono::steady_clock::time_point host_origin;
poll_run run{};
void (*wait_hook)(int64_t) = nullptr;

void forget_edge()
{
    edge_known = false;
    reads_hurry = false;
}

int64_t host_elapsed()
{
    auto d = std::chrono::steady_clock::now() - host_origin;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Host clock, main program: machine time catches up with the host's, but one
// step never passes a whole retrace, so a program polling the retrace bit
// sees every retrace even when the host kept it from running for a while. It
// stops inside the retrace instead; later entries catch up the rest.
int64_t host_target()
{
    int64_t target = std::max(now_ns, host_elapsed());
    int64_t start = 0, end = 0;
    pc_retrace_next_window(now_ns, &start, &end);
    if (target >= end)
        target = start + (end - start) / 2;
    return target;
}

// Inside an interrupt handler even the host clock moves by the fixed costs:
// a burst of interrupts that fell due while the program was busy is then
// delivered one after the other at their own times, not all at once.
int64_t entry_target(int64_t cost)
{
    if (!host_mode || pc_cpu_depth() > 0)
        return now_ns + cost;
    return host_target();
}

void run_devices(int64_t t)
{
    int count = 0;
    const pc_device *const *devices = pc_devices(&count);
    for (int i = 0; i < count; i++)
        if (devices[i]->run_until)
            devices[i]->run_until(t);
    forget_edge();
}

// The front may feed input while the machine sleeps.
void sleep_ns(int64_t ns)
{
    if (wait_hook)
        wait_hook(ns);
    else
        std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
    forget_edge();
}

int64_t earliest_edge()
{
    int count = 0;
    const pc_device *const *devices = pc_devices(&count);
    int64_t edge = PC_NEVER;
    for (int i = 0; i < count; i++)
        if (devices[i]->next_edge)
            edge = std::min(edge, devices[i]->next_edge());
    return edge;
}

void restart_run(uint32_t source, uint32_t value)
{
    run.repeats = 0;
    run.sources = 1;
    run.source[0] = source;
    run.value[0] = value;
}

}  // namespace

void pc_clock_reset(bool host_clock)
{
    host_mode = host_clock;
    now_ns = 0;
    host_origin = std::chrono::steady_clock::now();
    run = {};
    forget_edge();
}

int64_t pc_clock_now()
{
    return now_ns;
}

bool pc_clock_is_host()
{
    return host_mode;
}

void pc_clock_set_wait_hook(void (*hook)(int64_t max_ns))
{
    wait_hook = hook;
}

int64_t pc_clock_next_edge()
{
    if (!edge_known) {
        known_edge = earliest_edge();
        edge_known = true;
    }
    return known_edge;
}

void pc_clock_machine_changed()
{
    forget_edge();
}

void pc_clock_advance_to(int64_t target)
{
    int stuck = 0;
    for (;;) {
        int64_t edge = pc_clock_next_edge();
        if (edge > target)
            break;
        if (edge > now_ns) {
            now_ns = edge;
            stuck = 0;
        } else if (++stuck > STUCK_LIMIT) {
            pc_crash("a device keeps an event due at %lld ns", static_cast<long long>(now_ns));
        }
        run_devices(now_ns);
        pc_cpu_deliver();
    }
    now_ns = std::max(now_ns, target);
}

void pc_clock_wait(int64_t limit)
{
    pc_ensure_started();
    pc_retrace_check_power_off();
    int64_t edge = std::min(pc_clock_next_edge(), limit);
    if (host_mode && pc_cpu_depth() == 0) {
        int64_t ahead = edge - host_elapsed();
        if (ahead > 0)
            sleep_ns(std::min(ahead, MAX_SLEEP_NS));
        pc_clock_advance_to(std::min(host_target(), limit));
    } else if (edge != PC_NEVER) {
        pc_clock_advance_to(std::max(edge, now_ns));
    }
    pc_cpu_deliver();
}

void pc_clock_enter(int64_t cost, bool ends_poll_run)
{
    pc_ensure_started();
    pc_retrace_check_power_off();
    if (ends_poll_run)
        pc_clock_break_run();
    pc_clock_advance_to(entry_target(cost));
    pc_cpu_deliver();
    // The call's own work follows and may move a device's next event.
    forget_edge();
}

void pc_clock_enter_read(int64_t cost)
{
    // The short way of a poll's reads: nothing can fall due before the read's
    // cost has passed, and nothing waits to be delivered.
    if (reads_hurry && run.repeats < PC_POLL_REPEATS && now_ns + cost < known_edge) {
        if (!host_mode) {
            now_ns += cost;
            return;
        }
        if (host_reads_left > 0) {
            host_reads_left--;
            return;
        }
    }
    pc_ensure_started();
    pc_retrace_check_power_off();
    if (run.repeats >= PC_POLL_REPEATS) {
        // Each source of the poll is read once more before the next wait, so a
        // loop that tests two registers sees a change in either.
        run.repeats = PC_POLL_REPEATS - run.sources;
        pc_clock_wait(PC_NEVER);
        return;
    }
    pc_clock_advance_to(entry_target(cost));
    pc_cpu_deliver();
    reads_hurry = edge_known && !pc_retrace_power_off_pending() && (!host_mode || pc_cpu_depth() == 0);
    host_reads_left = HOST_HURRIED_READS;
}

void pc_clock_read_done(uint32_t source, uint32_t value)
{
    for (int i = 0; i < run.sources; i++) {
        if (run.source[i] != source)
            continue;
        if (run.value[i] == value)
            run.repeats++;
        else
            restart_run(source, value);
        return;
    }
    if (run.sources == MAX_POLL_SOURCES) {
        restart_run(source, value);
        return;
    }
    run.source[run.sources] = source;
    run.value[run.sources] = value;
    run.sources++;
}

void pc_clock_break_run()
{
    run.repeats = 0;
    run.sources = 0;
}
