// The spine of the engine: start-up, the frame loop and the orderly shutdown.
#pragma once

#include <array>
#include <cstdint>

// Durations of the four timed phases of the last 16 frames, in milliseconds.
struct engine_timing {
    std::array<int32_t, 16> frame_times;    // threads (with a pending reset), input, events
    std::array<int32_t, 16> fb_draw_times;  // the script render pass
    std::array<int32_t, 16> fb_copy_times;  // back buffer to the hidden page
    std::array<int32_t, 16> flip_times;     // the page flip, which waits for the retrace
    int32_t frame_time_index;               // 0 to 15
};

extern engine_timing engine_times;

// Start-up; ends the process itself on --help, --version, a bad option and a
// missing "main.lua".
void engine_init(int argc, char **argv);
// One frame: threads, input, events, render, copy, console step, flip.
void engine_frame();
// Frames while the quit flag is clear, tested before the first frame too.
void engine_loop();
void engine_shutdown();
// The whole life of the process: start-up, loop, shutdown, then exit with the
// status of the game's quit event. Never returns.
[[noreturn]] void engine_main(int argc, char **argv);
