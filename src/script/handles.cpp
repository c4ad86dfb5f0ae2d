/*
 * Wraps engine pointers in Lua userdata: handle_push builds the block and its metatable, and
 * handle_block checks the kind for both handle_get and handle_take.
 */
#include "script/handles.h"

void **handle_push(lua_State *L, const char *name, lua_CFunction release)
{
    auto **block = static_cast<void **>(lua_newuserdatauv(L, sizeof(void *), 1));
    *block = nullptr;
    lua_createtable(L, 0, 2);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    lua_pushcfunction(L, release);
    lua_setfield(L, -2, "__gc");
    // Must come after __gc is stored: Lua marks an object for finalisation only if the field is
    // present when the metatable is set.
    lua_setmetatable(L, -2);
    return block;
}

namespace {

void **handle_block(lua_State *L, int idx, lua_CFunction release)
{
    auto **block = static_cast<void **>(lua_touserdata(L, idx));
    if (!block || !lua_getmetatable(L, idx))
        return nullptr;
    lua_getfield(L, -1, "__gc");
    bool same_kind = lua_tocfunction(L, -1) == release;
    // Drops the __gc value and the metatable, leaving the caller's stack as it was.
    lua_pop(L, 2);
    return same_kind ? block : nullptr;
}

}  // namespace

void *handle_get(lua_State *L, int idx, lua_CFunction release)
{
    void **block = handle_block(L, idx, release);
    return block ? *block : nullptr;
}

void *handle_take(lua_State *L, int idx, lua_CFunction release)
{
    void **block = handle_block(L, idx, release);
    if (!block)
        return nullptr;
    void *object = *block;
    *block = nullptr;
    return object;
}
