// Lua cases for the script library: the real library runs inside the real
// script host on the recording driver tables, in a child process of its own
// per case (a fatal script error ends only that child). A case is a game's
// "main.lua", a few files beside it, and a list of steps: Lua run at the
// game's top level, frames at a scripted clock, events pushed as the drivers
// would push them, and checks of Lua values, recorded driver calls and log
// text. Every step yields one observation in the child; the parent compares
// them with the expectations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

enum class lua_op {
    run,         // Lua code at the top level (outside every thread); expects no error
    frame,       // clock to `time`, then threads, keyboard, mouse, events, render, copy, flip
    threads,     // clock to `time`, then the thread pass alone
    events,      // clock to `time`, then the event pass alone
    render,      // clock to `time`, then the render pass alone
    key_down,    // pushes a keyDown event (key, flags, repeat)
    key_up,      // pushes a keyUp event
    mouse_move,  // moves the pointer and pushes a mouseMove event
    mouse_down,  // moves the pointer and pushes a mouseDown event
    mouse_up,    // moves the pointer and pushes a mouseUp event
    pointer,     // moves the pointer without an event
    expect,      // the values of a Lua expression, shown as text
    calls,       // the driver calls with the prefixes since the last frame, pass or run step
    log_count,   // how often a text occurs in quillamo.log so far
};

struct lua_step {
    lua_op op = lua_op::run;
    std::string text;                   // code, expression, key name or log text
    std::string expected;               // expect: the values shown as text
    std::vector<std::string> prefixes;  // calls: which calls count
    std::vector<std::string> calls;     // calls: the expected list
    uint32_t time = 0;                  // frame and passes: the clock
    int32_t x = 0, y = 0, button = 0;   // mouse steps; key_down: x is the flags, y the repeat flag
    int32_t count = 0;                  // log_count
};

struct lua_case {
    std::string name;
    std::string main_lua;
    std::vector<lua_step> steps;
    std::vector<std::pair<std::string, std::string>> files = {};  // written beside main.lua
};

// Step makers.
lua_step lua_run(const std::string &code);
lua_step lua_frame(uint32_t time);
lua_step lua_threads(uint32_t time);
lua_step lua_events(uint32_t time);
lua_step lua_render(uint32_t time);
lua_step lua_key(const std::string &key, int32_t flags = 0, bool repeat = false);
lua_step lua_key_up(const std::string &key);
lua_step lua_mouse_move(int32_t x, int32_t y);
lua_step lua_mouse_down(int32_t x, int32_t y, int32_t button = 1);
lua_step lua_mouse_up(int32_t x, int32_t y, int32_t button = 1);
lua_step lua_pointer(int32_t x, int32_t y);
// The results of `return <expression>`, shown one by one and joined with ", ":
// nil, true, 12, 1.5, 2.0, "text" (quoted as %q, with a newline shown as \n), tables as {1, 2, k = v}
// (keys sorted, three levels deep), other values by their type name; a Lua
// error as "error: " and its message.
lua_step lua_expect(const std::string &expression, const std::string &expected);
lua_step lua_calls(const std::vector<std::string> &prefixes, const std::vector<std::string> &calls);
// The drawing calls: video.clear, video.blit_image and video.draw_line.
lua_step lua_draws(const std::vector<std::string> &calls);
lua_step lua_log_count(const std::string &text, int32_t count);
// Frames from `first` to `last` ms, every `step` ms.
std::vector<lua_step> lua_frames(uint32_t first, uint32_t last, uint32_t step);

// Runs the case and checks every observation with GoogleTest.
void lua_case_check(const lua_case &c);
void lua_cases_check(const std::vector<lua_case> &cases);

// The observations of one run, for tests that look at them another way; the
// last entry is the child's status, output and log when it did not end well.
std::vector<std::string> lua_case_observe(const lua_case &c);

// Like lua_case_observe, but in the current directory instead of a fresh
// one, so that the files a run leaves (save slots, the log) stay for the
// test and for the next run; `prepare`, when given, runs in the child with
// the game's Lua state once the host has started, before the first step
// (to register test functions, set limits). A child killed by a signal
// reports status -1 after what it observed.
std::vector<std::string> lua_case_observe_here(const lua_case &c,
                                               const std::function<void(lua_State *)> &prepare = {});

// An 8-bit indexed PNG of the size; palette 0 black (transparent), 1 red,
// 2 green, 3 blue; pixels row by row (all 1 when empty).
std::string lua_png(uint32_t width, uint32_t height, const std::vector<uint16_t> &pixels = {});

// A font for speech and narration, "talk.fnt" with its page "talk.png", to
// be written beside main.lua: every printable ASCII character is a 6 x 6
// glyph (a body with a one-pixel outline) advancing 7 pixels, the space
// advances 4, lines are 8 pixels high.
std::vector<std::pair<std::string, std::string>> lua_font_files();

// Lua helpers for the game's code, the expressions and the run steps, defined
// as globals before the game's "main.lua" runs:
//   err(f, ...)      the message of the error that f(...) raises, with a leading
//                    "source:line: " removed, or "no error"
//   show(...)        the values as the expect step shows them
//   test_room(t)     a QLRoom table with the fields of a room made as a
//                    320 x 200 room, camera at (160, 100) and origin
//                    (160, 100), then the fields of t
//   use_room(room)   makes `room` what QLCurrentRoom() answers
//   library_private(name)
//                    a private function or value of the library by its name:
//                    a local that a global function holds as an upvalue, or a
//                    field of a table held that way; nil when not found
