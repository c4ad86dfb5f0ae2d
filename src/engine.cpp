#include "engine.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "argparse/argparse.h"
#include "audio/rad.h"
#include "drivers.h"
#include "event.h"
#include "fs.h"
#include "graphics/palette.h"
#include "log.h"
#include "script/script.h"

engine_timing engine_times;

namespace {

const char *const ENGINE_VERSION = "1.0.0";
const char *const ENGINE_PLATFORM = "dos";

// Milliseconds between two clock reads; the clock wraps at 2^32.
int32_t engine_elapsed(uint32_t since)
{
    return static_cast<int32_t>(timer_drv->get_millis() - since);
}

// Parses the command line; prints the version and exits on -v/--version.
// Returns the count of PATH arguments, now at the front of argv, and whether
// debug logging was asked for.
int32_t engine_parse_command_line(int argc, char **argv, bool *log_requested)
{
    int32_t version = 0;
    int32_t log = 0;
    argparse_option options[] = {
        {ARGPARSE_OPT_BOOLEAN, 'h', "help", nullptr, "show this help message and exit",
         argparse_help_cb, 0, ARGPARSE_OPT_NONEG},
        {ARGPARSE_OPT_BOOLEAN, 'v', "version", &version, "print version and exit", nullptr, 0, 0},
        {ARGPARSE_OPT_BOOLEAN, 'l', "log", &log, "run with debug logging", nullptr, 0, 0},
        {ARGPARSE_OPT_END, 0, nullptr, nullptr, nullptr, nullptr, 0, 0},
    };
    const char *usages[] = {"quillamo [--version] [--log] PATH [PATH ...]", nullptr};
    argparse parser;
    argparse_init(&parser, options, usages, 0);
    int32_t count = argparse_parse(&parser, argc, const_cast<const char **>(argv));
    if (version != 0) {
        printf("Quillamo %s (%s)\n", ENGINE_VERSION, ENGINE_PLATFORM);
        exit(0);
    }
    *log_requested = log != 0;
    return count;
}

void engine_log_ring(const char *label, const std::array<int32_t, 16> &ring)
{
    const auto &t = ring;
    log_debug("%s%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d\n", label, t[0], t[1], t[2], t[3],
              t[4], t[5], t[6], t[7], t[8], t[9], t[10], t[11], t[12], t[13], t[14], t[15]);
}

}  // namespace

void engine_init(int argc, char **argv)
{
    drivers_bind();
    // The parser rewrites argv in place, so the program name is taken first.
    const char *program_name = argc > 0 ? argv[0] : "quillamo";
    bool log_requested = false;
    int32_t path_count = engine_parse_command_line(argc, argv, &log_requested);

    srand(static_cast<unsigned>(time(nullptr)));
    sys_drv->init();
    log_init(log_requested);
    fs_init(program_name, path_count, argv);
    rad_startup();
    event_init();
    if (!fs_exists("main.lua")) {
        puts("main.lua not found! Quillamo needs a main.lua file in order to start.");
        exit(1);
    }
    // The palette is reset before the game's top level runs, so colours that
    // "main.lua" sets up at its top level are kept.
    palette_reset();
    script_start();

    timer_drv->init();
    pcspeaker_drv->init();
    opl_drv->init();
    serial_drv->init();
    video_drv->init();
    mouse_drv->init();
    keyboard_drv->init();
}

void engine_frame()
{
    engine_timing &t = engine_times;
    int32_t i = t.frame_time_index;

    uint32_t t0 = timer_drv->get_millis();
    script_run_threads();
    keyboard_drv->update();
    mouse_drv->update();
    script_events();
    t.frame_times[i] = engine_elapsed(t0);

    t0 = timer_drv->get_millis();
    script_render();
    t.fb_draw_times[i] = engine_elapsed(t0);

    t0 = timer_drv->get_millis();
    video_drv->copy_to_vram();
    t.fb_copy_times[i] = engine_elapsed(t0);

    script_repl_update();

    // The flip waits for the vertical retrace: the only pacing of the loop.
    t0 = timer_drv->get_millis();
    video_drv->flip();
    t.flip_times[i] = engine_elapsed(t0);

    t.frame_time_index = (i + 1) & 15;
}

void engine_loop()
{
    while (!script_quit_requested())
        engine_frame();
}

void engine_shutdown()
{
    engine_log_ring("Last frame times: ", engine_times.frame_times);
    engine_log_ring("Last FB draw times: ", engine_times.fb_draw_times);
    engine_log_ring("Last FB copy times: ", engine_times.fb_copy_times);
    engine_log_ring("Last flip times: ", engine_times.flip_times);
    rad_shutdown();

    video_drv->shutdown();
    mouse_drv->shutdown();
    keyboard_drv->shutdown();
    serial_drv->shutdown();
    opl_drv->shutdown();
    pcspeaker_drv->shutdown();
    timer_drv->shutdown();
    sys_drv->shutdown();

    script_shutdown();
    event_shutdown();
    log_close();
    fs_shutdown();
}

void engine_main(int argc, char **argv)
{
    engine_init(argc, argv);
    engine_loop();
    engine_shutdown();
    exit(script_exit_status());
}
