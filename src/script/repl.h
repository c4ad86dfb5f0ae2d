// The debug console: a Lua read-eval-print loop on the serial port, and the
// engine's print, which writes to that port.
//
// Once a frame the host hands the console the game's Lua state. What the
// terminal sent in that frame is split into lines, each compiled and run in
// the game's state; results go back rendered by the global `inspect`,
// tab-separated, errors as "quillamo: " and the message. The first input ever
// received only wakes the console (banner, Lua's notice line, prompt). The
// console's state lives for the whole run, across resets of the Lua state.
#pragma once

#include <cstddef>

struct lua_State;

// The per-frame step: reads what waits on the port and runs it.
void repl_update(lua_State *L);
// Compiles and runs one line (a trailing line feed is dropped). Expects the
// stack empty and leaves it empty; the caller runs it inside a protected call.
void repl_process_line(lua_State *L, const char *text, size_t length);
// Whether a failed compile (status) only lacks more input; the compiler's
// message is on top of the stack.
bool repl_is_incomplete(lua_State *L, int status);
// Message handler for the protected run of a line: the message with a
// traceback.
int repl_msghandler(lua_State *L);
// The console's print: each argument as inspect renders it, tab-separated,
// then a line feed, to the serial port.
int repl_print(lua_State *L);
// Stores repl_print as the global print.
void repl_install_print(lua_State *L);

// The console as at program start (inactive, no waiting chunk). The program
// never calls it; tests do, to start each case afresh.
void repl_reset();
