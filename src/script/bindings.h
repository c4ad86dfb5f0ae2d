// The engine functions offered to Lua as globals, registered by the host in
// the order of script_bindings, which ends with a null name.
#pragma once

#include <lua.hpp>

struct image;

extern const luaL_Reg script_bindings[];

// Images and the screen.
int lua_ql_create_image(lua_State *L);
int lua_ql_get_image_dims(lua_State *L);
int lua_ql_get_image_origin(lua_State *L);
int lua_ql_set_image_origin(lua_State *L);
int lua_ql_font(lua_State *L);
int lua_ql_text(lua_State *L);
int lua_ql_font_gc(lua_State *L);
int lua_ql_clear_screen(lua_State *L);
int lua_ql_draw_image(lua_State *L);
int lua_ql_draw_9slice(lua_State *L);
int lua_ql_draw_line(lua_State *L);
int lua_ql_image_test_collision(lua_State *L);
int lua_ql_9slice_test_collision(lua_State *L);
int lua_ql_get_palette(lua_State *L);
int lua_ql_set_palette_remapper(lua_State *L);
int lua_ql_set_overscan_colour(lua_State *L);
int lua_ql_set_dither_hint(lua_State *L);
int lua_ql_get_screen_dims(lua_State *L);

// The release function of QLImage handles, and the image behind a handle.
int lua_ql_image_gc(lua_State *L);
image *bind_image_arg(lua_State *L, int idx);
// Pushes a QLImage handle owning img.
void bind_push_image(lua_State *L, image *img);
