// Lua's file access on the virtual file system. Debian's Lua calls the C
// library's streams, so after the standard libraries are open this replaces
// every part of Lua that touches a stream: the io library (its handles wrap
// PhysicsFS files; the standard streams are null handles), the loaders and
// the module searcher (lua_load.h), print, warn, debug.debug and the panic
// handler. C modules cannot be loaded.
//
// Failures report what the C library would: the file layer sets errno, and
// the results are (fail, "name: message", errno) as in stock Lua.
#pragma once

struct lua_State;

void luaio_install(lua_State *L);
