// What the machine's own modules share: the shape of a device, the settings
// in force, and the two ways the machine gives up.
#pragma once

#include <cstdint>
#include <numeric>
#include <string>

#include "pc/pc_settings.h"

constexpr int64_t PC_NEVER = INT64_MAX;

// One device of the machine. Devices with scheduled changes (timer counts,
// retraces, bytes on a line) answer next_edge with the machine time of the
// next one, and run_until(t) carries out every change due at or before t.
// Devices without them leave both null.
struct pc_device {
    const char *name;
    void (*reset)();
    int64_t (*next_edge)();
    void (*run_until)(int64_t t);
};

// a * NUM / DEN, rounded down or (round_up) up, as exact as in 128-bit
// arithmetic but without its division, which the clock's conversions between
// nanoseconds, dots and timer ticks would pay at every entry: with the ratio
// in lowest terms n / d and a = q * d + r, the result is q * n + r * n / d.
// Values outside the fast range (negative, or near the top of int64) take
// the 128-bit way, (a * NUM + (round_up ? DEN - 1 : 0)) / DEN truncated.
template <int64_t NUM, int64_t DEN>
int64_t pc_scale(int64_t a, bool round_up)
{
    constexpr int64_t n = NUM / std::gcd(NUM, DEN);
    constexpr int64_t d = DEN / std::gcd(NUM, DEN);
    static_assert(n > 0 && d > 0 && d - 1 <= (INT64_MAX - d) / n, "remainder term must fit");
    constexpr int64_t max_q = (INT64_MAX - n) / n;
    int64_t q = a / d;
    if (a < 0 || q > max_q) {
        __int128 scaled = static_cast<__int128>(a) * NUM + (round_up ? DEN - 1 : 0);
        return static_cast<int64_t>(scaled / DEN);
    }
    int64_t r = a - q * d;
    return q * n + (r * n + (round_up ? d - 1 : 0)) / d;
}

// Every device of the machine, in the order they are reset and run.
const pc_device *const *pc_devices(int *count);

// The settings the machine runs with (valid once it has started).
const pc_settings &pc_config();

// Starts the machine if it is not running: every entry point calls this.
void pc_ensure_started();

// The machine was told something it cannot run with (a bad setting, an
// unreadable file): a line "pc: ..." on standard error and exit status 125.
[[noreturn]] void pc_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The whole of a host file the machine was told to use (an input or terminal
// script); one it cannot read fails as above, naming what it is.
std::string pc_read_host_file(const std::string &path, const char *what);
// The program did what would crash a PC (an interrupt through an empty
// vector, a freed wrapper): a line on standard error, then abort.
[[noreturn]] void pc_crash(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Exit status when the machine is switched off after QUILLAMO_PC_POWER_OFF
// retraces, and when it cannot start.
constexpr int PC_EXIT_POWER_OFF = 124;
constexpr int PC_EXIT_MACHINE_FAILED = 125;
