// How Lua arguments become engine values for the engine functions: integers
// take the engine value's width by dropping the high bits (no range check),
// numbers become 32-bit floats, colours are tables {r, g, b} of bytes.
#pragma once

#include <cstdint>
#include <lua.hpp>

inline int16_t arg_i16(lua_State *L, int arg)
{
    return static_cast<int16_t>(static_cast<uint16_t>(luaL_checkinteger(L, arg)));
}

inline uint16_t arg_u16(lua_State *L, int arg)
{
    return static_cast<uint16_t>(luaL_checkinteger(L, arg));
}

inline uint8_t arg_u8(lua_State *L, int arg)
{
    return static_cast<uint8_t>(luaL_checkinteger(L, arg));
}

inline int32_t arg_i32(lua_State *L, int arg)
{
    return static_cast<int32_t>(static_cast<uint32_t>(luaL_checkinteger(L, arg)));
}

inline float arg_float(lua_State *L, int arg)
{
    return static_cast<float>(luaL_checknumber(L, arg));
}

struct arg_colour_value {
    uint8_t r, g, b;
};

// Elements 1 to 3 of the table at arg, each read as a byte from the top of
// the stack (a non-integer raises the argument error for index -1).
inline arg_colour_value arg_colour(lua_State *L, int arg)
{
    uint8_t c[3];
    for (int i = 0; i < 3; i++) {
        lua_geti(L, arg, i + 1);
        c[i] = static_cast<uint8_t>(luaL_checkinteger(L, -1));
        lua_pop(L, 1);
    }
    return {c[0], c[1], c[2]};
}
