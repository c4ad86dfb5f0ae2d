// Lua's file access on the virtual file system. Debian's Lua calls the C
// library's streams, so after the standard libraries are open this replaces
// every part of Lua that touches a stream: the io library (its handles wrap
// PhysicsFS files; the standard streams are null handles), loadfile, dofile,
// the Lua-file searcher of require and package.searchpath, print, warn,
// debug.debug and the panic handler. C modules cannot be loaded.
#pragma once

struct lua_State;

void luaio_install(lua_State *L);

// Loads a Lua file (source or precompiled) from the virtual file system, with
// chunk name "@" .. filename; a null filename reads the (empty) standard input.
// Returns a Lua status; on failure the message is on the stack.
int luaio_loadfilex(lua_State *L, const char *filename, const char *mode);
