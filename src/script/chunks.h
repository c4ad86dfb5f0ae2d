// The Lua chunks compiled into the program, in the order the host runs them.
#pragma once

#include <array>
#include <cstddef>

struct script_chunk {
    const char *module;         // name in log lines: "inspect", "cbor", "boot"
    const char *chunk_name;     // given to the loader: "inspect.lo"
    const char *global;         // global that receives the first result, or null
    const unsigned char *data;  // precompiled with debug information
    size_t size;
};

extern const std::array<script_chunk, 3> script_chunks;

struct lua_State;

// Loads and runs one chunk with no message handler and stores its first
// result as its global. A failure ends the program with status 1, keeping
// the chunk's message and the traceback as the fatal error text.
void script_run_chunk(lua_State *L, const script_chunk &chunk);
