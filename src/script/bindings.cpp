#include "script/bindings.h"

#include <cstdint>

#include "drivers.h"
#include "event.h"
#include "log.h"
#include "script/script.h"
#include "script/simplex.h"
#include "siphash/halfsip.h"

namespace {

const char *const EVENT_TYPE_NAMES[] = {"null",    "start",     "quit",      "reset",  "keyDown",
                                        "keyUp",   "mouseMove", "mouseDown", "mouseUp"};

// Integer arguments take the engine value's width by dropping the high bits.
int32_t check_i32(lua_State *L, int arg)
{
    return static_cast<int32_t>(static_cast<uint32_t>(luaL_checkinteger(L, arg)));
}

float check_float(lua_State *L, int arg)
{
    return static_cast<float>(luaL_checknumber(L, arg));
}

int lua_ql_version(lua_State *L)
{
    lua_pushstring(L, "1.0.0");
    return 1;
}

int lua_ql_platform(lua_State *L)
{
    lua_pushstring(L, "dos");
    return 1;
}

int lua_ql_get_millis(lua_State *L)
{
    lua_pushinteger(L, static_cast<lua_Integer>(timer_drv->get_millis()));
    return 1;
}

int lua_ql_log(lua_State *L)
{
    log_debug("%s\n", luaL_checkstring(L, 1));
    return 0;
}

int lua_ql_log_error(lua_State *L)
{
    log_print("%s\n", luaL_checkstring(L, 1));
    return 0;
}

void set_int_field(lua_State *L, const char *name, lua_Integer value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
}

void push_event_fields(lua_State *L, event *e)
{
    switch (e->type) {
    case EVENT_QUIT:
        set_int_field(L, "status", e->quit.status);
        script_quit_pumped(e->quit.status);
        break;
    case EVENT_RESET:
        if (e->reset.state_path) {
            lua_pushstring(L, e->reset.state_path);
            lua_setfield(L, -2, "statePath");
        }
        // The host owns the path from here on.
        script_reset_pumped(e->reset.state_path);
        e->reset.state_path = nullptr;
        break;
    case EVENT_KEY_DOWN:
        lua_pushstring(L, e->key.key);
        lua_setfield(L, -2, "key");
        lua_pushboolean(L, e->key.is_repeat != 0);
        lua_setfield(L, -2, "isRepeat");
        set_int_field(L, "flags", e->key.flags);
        break;
    case EVENT_KEY_UP:
        lua_pushstring(L, e->key.key);
        lua_setfield(L, -2, "key");
        break;
    case EVENT_MOUSE_MOVE:
        set_int_field(L, "x", e->mouse.x);
        set_int_field(L, "y", e->mouse.y);
        set_int_field(L, "dx", e->mouse.dx);
        set_int_field(L, "dy", e->mouse.dy);
        break;
    case EVENT_MOUSE_DOWN:
    case EVENT_MOUSE_UP:
        set_int_field(L, "x", e->mouse.x);
        set_int_field(L, "y", e->mouse.y);
        set_int_field(L, "button", static_cast<int32_t>(e->mouse.button));
        break;
    default:
        break;
    }
}

int lua_ql_pump_event(lua_State *L)
{
    event *e = event_pop();
    if (!e) {
        lua_pushnil(L);
        return 1;
    }
    lua_createtable(L, 0, 6);
    lua_pushstring(L, "QLEvent");
    lua_setfield(L, -2, "_type");
    if (e->type > EVENT_MOUSE_UP)
        return 1;
    lua_pushstring(L, EVENT_TYPE_NAMES[e->type]);
    lua_setfield(L, -2, "type");
    push_event_fields(L, e);
    return 1;
}

int lua_ql_hash(lua_State *L)
{
    size_t len = 0;
    const char *src = luaL_checklstring(L, 1, &len);
    lua_pushinteger(L, static_cast<lua_Integer>(halfsip_hash32(src, len)));
    return 1;
}

int lua_ql_simplex_noise_1d(lua_State *L)
{
    lua_pushnumber(L, simplex_noise1d(check_float(L, 1)));
    return 1;
}

int lua_ql_simplex_noise_2d(lua_State *L)
{
    float x = check_float(L, 1);
    float y = check_float(L, 2);
    lua_pushnumber(L, simplex_noise2d(x, y));
    return 1;
}

int lua_ql_simplex_noise_3d(lua_State *L)
{
    float x = check_float(L, 1);
    float y = check_float(L, 2);
    float z = check_float(L, 3);
    lua_pushnumber(L, simplex_noise3d(x, y, z));
    return 1;
}

// The five fractal parameters, read in argument order.
struct fractal_args {
    float frequency, amplitude, lacunarity, persistence;
    int32_t octaves;
};

fractal_args check_fractal(lua_State *L)
{
    fractal_args a;
    a.frequency = check_float(L, 1);
    a.amplitude = check_float(L, 2);
    a.lacunarity = check_float(L, 3);
    a.persistence = check_float(L, 4);
    a.octaves = check_i32(L, 5);
    return a;
}

int lua_ql_simplex_fractal_1d(lua_State *L)
{
    fractal_args a = check_fractal(L);
    float x = check_float(L, 6);
    lua_pushnumber(L, simplex_fractal1d(a.frequency, a.amplitude, a.lacunarity, a.persistence,
                                        a.octaves, x));
    return 1;
}

int lua_ql_simplex_fractal_2d(lua_State *L)
{
    fractal_args a = check_fractal(L);
    float x = check_float(L, 6);
    float y = check_float(L, 7);
    lua_pushnumber(L, simplex_fractal2d(a.frequency, a.amplitude, a.lacunarity, a.persistence,
                                        a.octaves, x, y));
    return 1;
}

int lua_ql_simplex_fractal_3d(lua_State *L)
{
    fractal_args a = check_fractal(L);
    float x = check_float(L, 6);
    float y = check_float(L, 7);
    float z = check_float(L, 8);
    lua_pushnumber(L, simplex_fractal3d(a.frequency, a.amplitude, a.lacunarity, a.persistence,
                                        a.octaves, x, y, z));
    return 1;
}

int lua_ql_reset(lua_State *L)
{
    event *e = event_push(EVENT_RESET);
    e->reset.state_path = lua_string_dup(L, 1, nullptr);
    return 0;
}

int lua_ql_quit(lua_State *L)
{
    int32_t status = check_i32(L, 1);
    event_push(EVENT_QUIT)->quit.status = status;
    return 0;
}

}  // namespace

const luaL_Reg script_bindings[] = {
    {"_QLVersion", lua_ql_version},
    {"_QLPlatform", lua_ql_platform},
    {"_QLGetMillis", lua_ql_get_millis},
    {"_QLLog", lua_ql_log},
    {"_QLLogError", lua_ql_log_error},
    {"_QLPumpEvent", lua_ql_pump_event},
    {"_QLHash", lua_ql_hash},
    {"_QLSimplexNoise1D", lua_ql_simplex_noise_1d},
    {"_QLSimplexNoise2D", lua_ql_simplex_noise_2d},
    {"_QLSimplexNoise3D", lua_ql_simplex_noise_3d},
    {"_QLSimplexFractal1D", lua_ql_simplex_fractal_1d},
    {"_QLSimplexFractal2D", lua_ql_simplex_fractal_2d},
    {"_QLSimplexFractal3D", lua_ql_simplex_fractal_3d},
    {"_QLReset", lua_ql_reset},
    {"_QLQuit", lua_ql_quit},
    {nullptr, nullptr},
};
