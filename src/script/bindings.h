// The engine functions offered to Lua as globals, registered by the host in
// the order of this table, which ends with a null name.
#pragma once

#include <lua.hpp>

extern const luaL_Reg script_bindings[];
