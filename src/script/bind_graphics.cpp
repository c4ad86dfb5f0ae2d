// Engine functions for images, 9-slices, the screen and the palette.

#include <cstdlib>

#include "drivers.h"
#include "graphics/font.h"
#include "graphics/image.h"
#include "graphics/image_draw.h"
#include "graphics/palette.h"
#include "graphics/remap.h"
#include "graphics/text.h"
#include "log.h"
#include "script/bind_args.h"
#include "script/bindings.h"
#include "script/handles.h"
#include "script/script.h"

// Runs as the __gc of QLImage handles. handle_take clears the handle as it hands over the pointer,
// so a second call, or a handle whose load failed, passes null to image_destroy.
int lua_ql_image_gc(lua_State *L)
{
    image_destroy(static_cast<image *>(handle_take(L, 1, lua_ql_image_gc)));
    return 0;
}

// The handle keeps ownership, so the pointer is valid only while Lua keeps that userdata. The
// release function marks the kind: a QLFont handle carries another __gc and yields null here.
image *bind_image_arg(lua_State *L, int idx)
{
    return static_cast<image *>(handle_get(L, idx, lua_ql_image_gc));
}

namespace {

// The image argument 1 of the named engine function; a missing one writes the
// function's "invalid or missing" line.
image *bind_image_or_log(lua_State *L, const char *function)
{
    image *img = bind_image_arg(L, 1);
    if (!img)
        log_debug("%s: invalid or missing image pointer\n", function);
    return img;
}

// Position, flags and mask of a hit test, from argument 2 on.
struct hit_args {
    int16_t x, y;
    uint8_t flags;
    bool mask;
};

// Scripts give flags before mask, at 4 and 5, while the two collision functions take mask before
// flags, so callers must pass the fields by name and not in stack order.
hit_args bind_hit_args(lua_State *L)
{
    hit_args h;
    h.x = arg_i16(L, 2);
    h.y = arg_i16(L, 3);
    h.flags = arg_u8(L, 4);
    // Lua truth applies: nil or a missing argument gives false, but the number 0 gives true.
    h.mask = lua_toboolean(L, 5);
    return h;
}

}  // namespace

void bind_push_image(lua_State *L, image *img)
{
    *handle_push(L, "QLImage", lua_ql_image_gc) = img;
}

// Returns a QLImage handle, or nil when the load fails. The handle is made empty before the image
// is loaded, so a Lua error while making it cannot leave a loaded image without an owner.
int lua_ql_create_image(lua_State *L)
{
    // Counted before handle_push adds its own value to the stack. Two arguments leave the origin
    // at 0, 0, three set it, and a count of exactly 4 also sets the colour key, which otherwise
    // stays -1.
    int n = lua_gettop(L);
    int16_t origin_x = 0, origin_y = 0, colour_key = -1;
    // Every argument is checked before anything is allocated.
    if (n > 2) {
        origin_x = arg_i16(L, 2);
        origin_y = arg_i16(L, 3);
    }
    if (n == 4)
        colour_key = arg_i16(L, 4);
    void **block = handle_push(L, "QLImage", lua_ql_image_gc);
    // A file that fails part way keeps the rows it decoded, but is no image
    // for a script: the load's result decides.
    int32_t loaded = 0;
    image *img = image_create(lua_string_dup(L, 1, nullptr), origin_x, origin_y, colour_key, &loaded);
    if (!img || !loaded) {
        // Read before image_destroy, because the path may belong to the image. Without one the
        // message falls back to the script's argument.
        const char *path = img && img->path ? img->path : lua_tostring(L, 1);
        log_debug("lua_ql_create_image: unable to load image %s\n", path ? path : "(null)");
        image_destroy(img);
        // The empty handle stays below the nil, but a result count of 1 gives the script just the
        // top value. The collector later releases the handle with a null pointer.
        lua_pushnil(L);
        return 1;
    }
    *block = img;
    return 1;
}

int lua_ql_get_image_dims(lua_State *L)
{
    const image *img = bind_image_or_log(L, "lua_ql_get_image_dims");
    lua_pushinteger(L, img ? img->width : 0);
    lua_pushinteger(L, img ? img->height : 0);
    return 2;
}

int lua_ql_get_image_origin(lua_State *L)
{
    const image *img = bind_image_or_log(L, "lua_ql_get_image_origin");
    lua_pushinteger(L, img ? img->origin_x : 0);
    lua_pushinteger(L, img ? img->origin_y : 0);
    return 2;
}

int lua_ql_set_image_origin(lua_State *L)
{
    image *img = bind_image_or_log(L, "lua_ql_set_image_origin");
    if (!img)
        return 0;
    img->origin_x = arg_i16(L, 2);
    img->origin_y = arg_i16(L, 3);
    return 0;
}

int lua_ql_clear_screen(lua_State *)
{
    video_drv->clear();
    return 0;
}

int lua_ql_draw_image(lua_State *L)
{
    image *img = bind_image_or_log(L, "lua_ql_draw_image");
    if (!img)
        return 0;
    int16_t x = arg_i16(L, 2);
    int16_t y = arg_i16(L, 3);
    uint8_t flags = arg_u8(L, 4);
    image_draw(img, x, y, flags);
    return 0;
}

// The box and cuts of a 9-slice, from argument `first` on.
struct slice_args {
    uint16_t w, h;
    int16_t x1, y1, x2, y2;
};

// Reads six arguments in a row. Drawing passes first = 5, so w is argument 5 and y2 argument 10;
// the collision test passes 6 because its mask takes slot 5, so there y2 is argument 11.
slice_args bind_slice_args(lua_State *L, int first)
{
    slice_args s;
    s.w = arg_u16(L, first);
    s.h = arg_u16(L, first + 1);
    s.x1 = arg_i16(L, first + 2);
    s.y1 = arg_i16(L, first + 3);
    s.x2 = arg_i16(L, first + 4);
    s.y2 = arg_i16(L, first + 5);
    return s;
}

int lua_ql_draw_9slice(lua_State *L)
{
    image *img = bind_image_or_log(L, "lua_ql_draw_9slice");
    if (!img)
        return 0;
    int16_t x = arg_i16(L, 2);
    int16_t y = arg_i16(L, 3);
    uint8_t flags = arg_u8(L, 4);
    slice_args s = bind_slice_args(L, 5);
    image_draw_9slice(img, x, y, flags, s.w, s.h, s.x1, s.y1, s.x2, s.y2);
    return 0;
}

int lua_ql_draw_line(lua_State *L)
{
    int16_t x1 = arg_i16(L, 1);
    int16_t y1 = arg_i16(L, 2);
    int16_t x2 = arg_i16(L, 3);
    int16_t y2 = arg_i16(L, 4);
    uint8_t r = arg_u8(L, 5);
    uint8_t g = arg_u8(L, 6);
    uint8_t b = arg_u8(L, 7);
    video_drv->draw_line(x1, y1, x2, y2, r, g, b);
    return 0;
}

// A bad handle counts as a miss: the script gets false and the position is not read.
int lua_ql_image_test_collision(lua_State *L)
{
    const image *img = bind_image_or_log(L, "lua_ql_image_test_collision");
    if (!img) {
        lua_pushboolean(L, 0);
        return 1;
    }
    hit_args h = bind_hit_args(L);
    lua_pushboolean(L, image_test_collision(img, h.x, h.y, h.mask, h.flags));
    return 1;
}

int lua_ql_9slice_test_collision(lua_State *L)
{
    const image *img = bind_image_or_log(L, "lua_ql_9slice_test_collision");
    if (!img) {
        lua_pushboolean(L, 0);
        return 1;
    }
    hit_args h = bind_hit_args(L);
    slice_args s = bind_slice_args(L, 6);
    lua_pushboolean(L, image_test_collision_9slice(img, h.x, h.y, h.mask, h.flags, s.w, s.h, s.x1,
                                                   s.y1, s.x2, s.y2));
    return 1;
}

// Returns an array of {r, g, b} arrays. Lua arrays start at 1, so palette index 0 is found at key
// 1 and index 15 at key 16.
int lua_ql_get_palette(lua_State *L)
{
    lua_createtable(L, 256, 0);
    for (int32_t i = 0; i < palette_count; i++) {
        const palette_colour &c = palette_rgb[static_cast<size_t>(i)];
        lua_createtable(L, 3, 0);
        lua_pushinteger(L, c.r);
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, c.g);
        lua_rawseti(L, -2, 2);
        lua_pushinteger(L, c.b);
        lua_rawseti(L, -2, 3);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int lua_ql_set_palette_remapper(lua_State *L)
{
    int32_t remapper = arg_i32(L, 1);
    int32_t mode = arg_i32(L, 2);
    video_drv->set_palette_remapper(remapper, mode);
    return 0;
}

// Anything but a table, nil included, selects 0, 0, 0. The palette index and the driver's colour
// come from the same value and must change together.
int lua_ql_set_overscan_colour(lua_State *L)
{
    arg_colour_value c{0, 0, 0};
    if (lua_istable(L, 1))
        c = arg_colour(L, 1);
    overscan_index = palette_get_index(c.r, c.g, c.b);
    video_drv->set_overscan_colour(c.r, c.g, c.b);
    return 0;
}

// The three colours must be tables: luaL_checktype raises an error for anything else before a
// value is converted.
int lua_ql_set_dither_hint(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 3, LUA_TTABLE);
    luaL_checktype(L, 4, LUA_TTABLE);
    arg_colour_value s = arg_colour(L, 1);
    int32_t dither = arg_i32(L, 2);
    arg_colour_value a = arg_colour(L, 3);
    arg_colour_value b = arg_colour(L, 4);
    palette_colour src{s.r, s.g, s.b}, ca{a.r, a.g, a.b}, cb{b.r, b.g, b.b};
    palette_set_dither_hint(&src, static_cast<uint32_t>(dither), &ca, &cb);
    return 0;
}

int lua_ql_get_screen_dims(lua_State *L)
{
    uint16_t w = 0, h = 0;
    video_drv->get_screen_dims(&w, &h);
    lua_pushinteger(L, w);
    lua_pushinteger(L, h);
    return 2;
}

int lua_ql_font_gc(lua_State *L)
{
    destroy_font(static_cast<font *>(handle_take(L, 1, lua_ql_font_gc)));
    return 0;
}

int lua_ql_font(lua_State *L)
{
    void **block = handle_push(L, "QLFont", lua_ql_font_gc);
    font *f = create_font(lua_string_dup(L, 1, nullptr));
    if (!f) {
        lua_pushnil(L);
        return 1;
    }
    *block = f;
    return 1;
}

// Renders text to a new QLImage handle, or returns nil. Text and font stay in stack slots 1 and 2
// throughout, which keeps both alive if making the handle starts a collection.
int lua_ql_text(lua_State *L)
{
    size_t length = 0;
    const char *text = luaL_checklstring(L, 1, &length);
    auto *f = static_cast<font *>(handle_get(L, 2, lua_ql_font_gc));
    if (!f) {
        log_debug("lua_ql_text: invalid or missing font\n");
        lua_pushnil(L);
        return 1;
    }
    uint16_t width = arg_u16(L, 3);
    int32_t align = arg_i32(L, 4);
    image_colour colour{arg_u8(L, 5), arg_u8(L, 6), arg_u8(L, 7)};
    image_colour border{arg_u8(L, 8), arg_u8(L, 9), arg_u8(L, 10)};
    // Every argument is read before anything is made, so nothing leaks on an error.
    void **block = handle_push(L, "QLImage", lua_ql_image_gc);
    text_layout *layout = create_text_layout(text, length, f, width, align);
    image *img = layout ? text_to_image(layout, colour, border) : nullptr;
    destroy_text_layout(layout);
    if (!img) {
        lua_pushnil(L);
        return 1;
    }
    *block = img;
    return 1;
}
