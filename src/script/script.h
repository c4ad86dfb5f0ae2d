// The script host: owns the game's one Lua state, runs the embedded chunks and
// "main.lua", calls the three per-frame script passes, carries out resets, and
// holds the quit flag and exit status that end the frame loop and the text of a
// fatal script error for the video driver to show.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

void script_start();
void script_run_threads();
void script_events();
void script_render();
void script_repl_update();
void script_shutdown();
bool script_quit_requested();
int32_t script_exit_status();
// The kept text of the last fatal script error, or null.
const char *script_last_error();

// What pumping an event does to the host: a quit ends the loop after this
// frame with its status; a reset (which takes over the heap path, or null) is
// carried out at the start of the next thread pass.
void script_quit_pumped(int32_t status);
void script_reset_pumped(char *state_path);

// The game's Lua state, or null when there is none.
lua_State *script_lua_state();

// A new zero-filled heap copy, one byte longer than the text, of the string or
// number at idx (converted with lua_tolstring), or null for any other value.
char *lua_string_dup(lua_State *L, int idx, size_t *len);
