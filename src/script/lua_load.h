// Lua chunks and modules from the virtual file system: loadfile, dofile, the
// Lua-file searcher of require and package.searchpath, all reading through the
// fs_ file layer. The C searchers and package.loadlib are removed, and the
// module paths are the stock defaults whatever LUA_PATH and LUA_CPATH say.
#pragma once

struct lua_State;

// Replaces loadfile, dofile and the package library's file access.
void luaload_install(lua_State *L);

// Loads a Lua file (source or precompiled) from the virtual file system, with
// chunk name "@" .. filename; a null filename reads the (empty) standard input.
// Returns a Lua status; on failure the message is on the stack.
int luaload_loadfilex(lua_State *L, const char *filename, const char *mode);
