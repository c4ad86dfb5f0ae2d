// Engine objects handed to Lua: a full userdata holding one pointer, with a
// metatable of its own carrying the kind's name and release function. A
// handle is recognised by its release function, so a handle of another kind
// (or any other userdata) counts as missing.
#pragma once

#include <lua.hpp>

// Pushes a new handle of the kind with a null pointer; the caller stores the
// object with handle_set once it exists, so nothing leaks if Lua runs out of
// memory while the handle is made.
void **handle_push(lua_State *L, const char *name, lua_CFunction release);
// The object behind the handle at idx, or null when the value is not a handle
// of that kind or its object was already released.
void *handle_get(lua_State *L, int idx, lua_CFunction release);
// As handle_get, and clears the handle: for the release function, so a
// second release does nothing.
void *handle_take(lua_State *L, int idx, lua_CFunction release);
