// The tables of a PC without devices, on which the program runs until the
// stand-in PC's drivers replace them: every slot is callable and does nothing,
// the clock follows the host's monotonic clock, and the flip waits one refresh
// interval of a 70 Hz display so the loop is paced as on real hardware.

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "drivers.h"
#include "fs.h"
#include "script/script.h"

namespace {

uint32_t nd_millis()
{
    using namespace std::chrono;
    // Set at the first call, not at program start, so readings count from about 0 there. The
    // 32-bit result wraps after 2^32 ms, about 49.7 days.
    static const steady_clock::time_point start = steady_clock::now();
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// Returns the current directory with a trailing slash, or "./" when getcwd fails. The string comes
// from strdup, so the caller must free it, as nd_set_game_info does.
char *nd_app_data_path()
{
    char cwd[PATH_MAX];
    std::string path = getcwd(cwd, sizeof cwd) ? cwd : ".";
    return strdup((path + "/").c_str());
}

void nd_set_game_info(const char *, const char *, const char *)
{
    char *path = nd_app_data_path();
    fs_set_write_dir(path);
    free(path);
}

// One counter serves both the timer and the OPL table, so their ids never coincide; the first id
// is 1, which keeps 0 unused.
int32_t nd_last_id = 0;

int32_t nd_add_callback(uint32_t, timer_callback, void *)
{
    return ++nd_last_id;  // registered, but no timer interrupt ever runs it
}

void nd_video_shutdown()
{
    if (const char *text = script_last_error())
        printf("%s\n", text);
}

void nothing() {}
void nothing_bool(bool) {}
bool no() { return false; }
bool no_id(int32_t) { return false; }
int32_t zero() { return 0; }
// Returns the time asked for, not the time slept, which may be longer.
uint32_t nd_sleep(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return ms;
}
int32_t nd_serial_printf(const char *, ...)
{
    return 0;
}

void nd_flip()
{
    // 1000000 / 14268 is about 70.09 flips a second. The sleep comes on top of the caller's own
    // work, so a real frame lasts somewhat longer.
    std::this_thread::sleep_for(std::chrono::microseconds(14268));
}

const system_driver nd_system = {nothing, nd_set_game_info, nd_app_data_path, nothing};
// The tables are filled by position, so the order must match the driver struct's members; two
// swapped entries of the same signature would still compile. nd_millis fills two slots here, which
// therefore read the same clock.
const timer_driver nd_timer = {nothing,         nothing, nd_millis, nd_millis, nd_sleep,
                               nd_add_callback, no_id,   no,        no,        nothing_bool};
const keyboard_driver nd_keyboard = {nothing, nothing, nothing, nothing_bool,
                                     [](const char *) { return false; }};
const mouse_driver nd_mouse = {nothing, nothing, nothing, zero, zero,
                               [](int32_t) { return false; }, no};
const serial_driver nd_serial = {
    nothing,
    nothing,
    [](const char *) {},
    nothing,
    no,
    no,
    []() -> uint8_t { return 0; },
    [](uint8_t *, uint32_t) -> uint32_t { return 0; },
    [](uint8_t) {},
    [](const uint8_t *, uint32_t) -> uint32_t { return 0; },
    nd_serial_printf,
};
const opl_driver nd_opl = {nothing, nothing, [](uint16_t, uint8_t) {}, no, nd_add_callback, no_id};
const pcspeaker_driver nd_pcspeaker = {nothing, nothing, nothing_bool,
                                       [](uint16_t, bool) {}, [](uint8_t) {}, [](uint16_t) {}};
// The last entry reports a fixed size of 320 x 200 and writes through both pointers, so neither
// may be null.
const video_driver nd_video = {
    nothing,
    nd_video_shutdown,
    nothing,
    [](image *, int16_t, int16_t, uint8_t, int16_t, int16_t, int16_t, int16_t) {},
    [](int16_t, int16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t) {},
    nothing,
    nd_flip,
    [](uint8_t) {},
    [](hw_image *) {},
    [](int32_t, int32_t) {},
    [](uint8_t, uint8_t, uint8_t) {},
    [](uint16_t *w, uint16_t *h) {
        *w = 320;
        *h = 200;
    },
};

}  // namespace

// These are the names that main.cpp binds to the DOS drivers, so a program can link only one of
// the two sources. Each reference binds to an object with static storage, so it is valid before
// any static constructor runs.
const system_driver &platform_system_driver = nd_system;
const timer_driver &platform_timer_driver = nd_timer;
const keyboard_driver &platform_keyboard_driver = nd_keyboard;
const mouse_driver &platform_mouse_driver = nd_mouse;
const serial_driver &platform_serial_driver = nd_serial;
const opl_driver &platform_opl_driver = nd_opl;
const pcspeaker_driver &platform_pcspeaker_driver = nd_pcspeaker;
const video_driver &platform_video_driver = nd_video;
