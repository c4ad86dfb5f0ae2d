/*
 * Gives Lua scripts the clock, log, event queue, mouse, serial console, hash and simplex noise,
 * and holds the table that names the engine functions for registration. A binding reads its
 * arguments by stack position, calls a driver or helper, and returns how many results it pushed.
 * Reset and quit do not act at once: lua_ql_reset and lua_ql_quit only queue an event. The host is
 * told when a script takes that event out through lua_ql_pump_event, so a script has to keep
 * pumping for either to get through.
 */
#include "script/bindings.h"

#include <cstdint>
#include <cstdlib>

#include "drivers.h"
#include "event.h"
#include "log.h"
#include "script/bind_args.h"
#include "script/bind_audio.h"
#include "script/script.h"
#include "script/simplex.h"
#include "siphash/halfsip.h"

namespace {

// Indexed by event type, so the order must follow the EVENT_ constants. A type added at or below
// EVENT_MOUSE_UP needs its name at the matching place, or the later events get the wrong names.
const char *const EVENT_TYPE_NAMES[] = {"null",    "start",     "quit",      "reset",  "keyDown",
                                        "keyUp",   "mouseMove", "mouseDown", "mouseUp"};

// Integer arguments take the engine value's width by dropping the high bits.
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

int lua_ql_using_touch(lua_State *L)
{
    lua_pushboolean(L, mouse_drv->using_touch());
    return 1;
}

int lua_ql_log(lua_State *L)
{
    // The script's text goes in as an argument and not as the format, so a percent sign in it is
    // printed as it is.
    log_debug("%s\n", luaL_checkstring(L, 1));
    return 0;
}

int lua_ql_log_error(lua_State *L)
{
    log_print("%s\n", luaL_checkstring(L, 1));
    return 0;
}

// Needs the table on top of the stack. The pushed value moves the table to -2, and lua_setfield
// pops the value again, so calls can follow one another.
void set_int_field(lua_State *L, const char *name, lua_Integer value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, name);
}

// Expects the event table on top and leaves it there. Types without a case, such as the null
// event, keep just the fields set by lua_ql_pump_event.
void push_event_fields(lua_State *L, event *e)
{
    switch (e->type) {
    case EVENT_QUIT:
        set_int_field(L, "status", e->quit.status);
        // The host learns of the quit here, at the moment the script receives the event, and not
        // when lua_ql_quit queued it.
        script_quit_pumped(e->quit.status);
        break;
    case EVENT_RESET:
        // Lua makes its own copy of the path, so this has to come before the string is handed to
        // the host. Without a path the field stays unset and reads as nil.
        if (e->reset.state_path) {
            lua_pushstring(L, e->reset.state_path);
            lua_setfield(L, -2, "statePath");
        }
        // The host owns the path from here on.
        script_reset_pumped(e->reset.state_path);
        // The event must not keep a pointer to a string that the host now owns and may free.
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

// Returns one event per call, or nil when the queue is empty, so a script can loop until nil to
// drain it.
int lua_ql_pump_event(lua_State *L)
{
    event *e = event_pop();
    if (!e) {
        lua_pushnil(L);
        return 1;
    }
    // Six is the largest field count, reached by mouseMove: _type, type, x, y, dx and dy. It only
    // reserves space, so a larger event would still work.
    lua_createtable(L, 0, 6);
    lua_pushstring(L, "QLEvent");
    lua_setfield(L, -2, "_type");
    // A higher type would index past the end of EVENT_TYPE_NAMES. The script then gets a table
    // with _type alone.
    if (e->type > EVENT_MOUSE_UP)
        return 1;
    lua_pushstring(L, EVENT_TYPE_NAMES[e->type]);
    lua_setfield(L, -2, "type");
    push_event_fields(L, e);
    return 1;
}

int lua_ql_get_mouse_pos(lua_State *L)
{
    int32_t x = mouse_drv->get_x();
    int32_t y = mouse_drv->get_y();
    lua_pushinteger(L, x);
    lua_pushinteger(L, y);
    return 2;
}

// The device name is required even when closing: luaL_checkstring raises an error without it,
// before either driver call. As the flag follows Lua truth, 0 opens the device.
int lua_ql_set_debug_console(lua_State *L)
{
    bool enable = lua_toboolean(L, 1);
    const char *device = luaL_checkstring(L, 2);
    if (enable)
        serial_drv->open_device(device);
    else
        serial_drv->close_device();
    return 0;
}

// The driver takes name, version, id: the reverse of the Lua order.
int lua_ql_set_game_info(lua_State *L)
{
    // Id and name must be strings or numbers, or an error is raised. The version is optional and
    // reaches the driver as null when it is nil.
    const char *id = luaL_checkstring(L, 1);
    const char *version = lua_tostring(L, 2);
    const char *name = luaL_checkstring(L, 3);
    sys_drv->set_game_info(name, version, id);
    return 0;
}

int lua_ql_get_app_data_path(lua_State *L)
{
    char *path = sys_drv->get_app_data_path();
    if (!path) {
        lua_pushnil(L);
        return 1;
    }
    // Lua copies the string, so the driver's allocated path can be freed right after.
    lua_pushstring(L, path);
    free(path);
    return 1;
}

// The length comes from Lua and not from a terminator, so zero bytes inside the string are hashed
// too.
int lua_ql_hash(lua_State *L)
{
    size_t len = 0;
    const char *src = luaL_checklstring(L, 1, &len);
    lua_pushinteger(L, static_cast<lua_Integer>(halfsip_hash32(src, len)));
    return 1;
}

int lua_ql_simplex_noise_1d(lua_State *L)
{
    lua_pushnumber(L, simplex_noise1d(arg_float(L, 1)));
    return 1;
}

int lua_ql_simplex_noise_2d(lua_State *L)
{
    // Read into locals first, because C++ does not fix the order in which the arguments of a call
    // are evaluated.
    float x = arg_float(L, 1);
    float y = arg_float(L, 2);
    lua_pushnumber(L, simplex_noise2d(x, y));
    return 1;
}

int lua_ql_simplex_noise_3d(lua_State *L)
{
    float x = arg_float(L, 1);
    float y = arg_float(L, 2);
    float z = arg_float(L, 3);
    lua_pushnumber(L, simplex_noise3d(x, y, z));
    return 1;
}

// The five fractal parameters, read in argument order.
struct fractal_args {
    float frequency, amplitude, lacunarity, persistence;
    int32_t octaves;
};

// These take arguments 1 to 5 in all three fractal functions, so the coordinates start at 6: the
// 3D form reads x, y and z from 6, 7 and 8.
fractal_args check_fractal(lua_State *L)
{
    fractal_args a;
    a.frequency = arg_float(L, 1);
    a.amplitude = arg_float(L, 2);
    a.lacunarity = arg_float(L, 3);
    a.persistence = arg_float(L, 4);
    a.octaves = arg_i32(L, 5);
    return a;
}

int lua_ql_simplex_fractal_1d(lua_State *L)
{
    fractal_args a = check_fractal(L);
    float x = arg_float(L, 6);
    lua_pushnumber(L, simplex_fractal1d(a.frequency, a.amplitude, a.lacunarity, a.persistence,
                                        a.octaves, x));
    return 1;
}

int lua_ql_simplex_fractal_2d(lua_State *L)
{
    fractal_args a = check_fractal(L);
    float x = arg_float(L, 6);
    float y = arg_float(L, 7);
    lua_pushnumber(L, simplex_fractal2d(a.frequency, a.amplitude, a.lacunarity, a.persistence,
                                        a.octaves, x, y));
    return 1;
}

int lua_ql_simplex_fractal_3d(lua_State *L)
{
    fractal_args a = check_fractal(L);
    float x = arg_float(L, 6);
    float y = arg_float(L, 7);
    float z = arg_float(L, 8);
    lua_pushnumber(L, simplex_fractal3d(a.frequency, a.amplitude, a.lacunarity, a.persistence,
                                        a.octaves, x, y, z));
    return 1;
}

int lua_ql_reset(lua_State *L)
{
    event *e = event_push(EVENT_RESET);
    // The event needs its own copy, since Lua may collect the script's string before the event is
    // pumped. push_event_fields later passes that copy to the host.
    e->reset.state_path = lua_string_dup(L, 1, nullptr);
    return 0;
}

int lua_ql_quit(lua_State *L)
{
    // Read before the push, so an argument error leaves no quit event in the queue.
    int32_t status = arg_i32(L, 1);
    event_push(EVENT_QUIT)->quit.status = status;
    return 0;
}

}  // namespace

// The registration order is fixed; the audio functions join at their places.
const luaL_Reg script_bindings[] = {
    {"_QLVersion", lua_ql_version},
    {"_QLPlatform", lua_ql_platform},
    {"_QLGetMillis", lua_ql_get_millis},
    {"_QLUsingTouch", lua_ql_using_touch},
    {"_QLPCSpeakerTone", lua_ql_pc_speaker_tone},
    {"_QLPCSpeakerStop", lua_ql_pc_speaker_stop},
    {"_QLRadLoad", lua_ql_rad_load},
    {"_QLRadPlay", lua_ql_rad_play},
    {"_QLRadStop", lua_ql_rad_stop},
    {"_QLRadGetPath", lua_ql_rad_get_path},
    {"_QLRadGetVolume", lua_ql_rad_get_volume},
    {"_QLRadSetVolume", lua_ql_rad_set_volume},
    {"_QLRadGetPosition", lua_ql_rad_get_position},
    {"_QLRadSetPosition", lua_ql_rad_set_position},
    {"_QLRadFadeIn", lua_ql_rad_fade_in},
    {"_QLRadFadeOut", lua_ql_rad_fade_out},
    {"_QLWave", lua_ql_wave},
    {"_QLPCSpeakerPlaySample", lua_ql_pc_speaker_play_sample},
    {"_QLPCSpeakerPlayData", lua_ql_pc_speaker_play_data},
    {"_QLPCSpeakerLoadIFS", lua_ql_pc_speaker_load_ifs},
    {"_QLPCSpeakerData", lua_ql_pc_speaker_data},
    {"_QLImage", lua_ql_create_image},
    {"_QLGetImageDims", lua_ql_get_image_dims},
    {"_QLGetImageOrigin", lua_ql_get_image_origin},
    {"_QLSetImageOrigin", lua_ql_set_image_origin},
    {"_QLFont", lua_ql_font},
    {"_QLText", lua_ql_text},
    {"_QLClearScreen", lua_ql_clear_screen},
    {"_QLDrawImage", lua_ql_draw_image},
    {"_QLDraw9Slice", lua_ql_draw_9slice},
    {"_QLDrawLine", lua_ql_draw_line},
    {"_QLImageTestCollision", lua_ql_image_test_collision},
    {"_QL9SliceTestCollision", lua_ql_9slice_test_collision},
    {"_QLLog", lua_ql_log},
    {"_QLLogError", lua_ql_log_error},
    {"_QLPumpEvent", lua_ql_pump_event},
    {"_QLGetMousePos", lua_ql_get_mouse_pos},
    {"_QLGetPalette", lua_ql_get_palette},
    {"_QLSetPaletteRemapper", lua_ql_set_palette_remapper},
    {"_QLSetOverscanColour", lua_ql_set_overscan_colour},
    {"_QLSetDitherHint", lua_ql_set_dither_hint},
    {"_QLSetDebugConsole", lua_ql_set_debug_console},
    {"_QLSetGameInfo", lua_ql_set_game_info},
    {"_QLGetAppDataPath", lua_ql_get_app_data_path},
    {"_QLGetScreenDims", lua_ql_get_screen_dims},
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
