#include "script/script.h"

#include <cstdlib>
#include <cstring>
#include <lua.hpp>

#include "event.h"
#include "graphics/palette.h"
#include "log.h"
#include "script/bindings.h"
#include "script/chunks.h"
#include "script/lua_io.h"
#include "script/lua_load.h"
#include "script/repl.h"

namespace {

lua_State *script_L = nullptr;
char *script_error_text = nullptr;
int32_t script_exit_code = 0;
char *script_pending_state_path = nullptr;
bool script_reset_pending = false;
bool script_quit_pending = false;

void script_keep_error(const char *text)
{
    free(script_error_text);
    script_error_text = strdup(text ? text : "(error object is not a string)");
}

// A fatal script error: the text is kept, so that the video driver's shutdown
// shows it on the text screen once the program has ended, written to the log
// through `log` after the prefix, and the program ends with status 1.
using script_log_function = int32_t (*)(const char *format, ...);
[[noreturn]] void script_fatal(script_log_function log, const char *prefix, const char *text)
{
    script_keep_error(text);
    log("%s%s\n", prefix, script_error_text);
    exit(1);
}

// A report that is no string (a game may replace _QLWhoops, and a chunk run
// without a handler may raise any value) is named instead of passed on as a
// null text to the log or the kept copy.
const char *script_top_text(lua_State *L)
{
    const char *text = lua_tolstring(L, -1, nullptr);
    return text ? text : "(error object is not a string)";
}

void script_register_bindings(lua_State *L)
{
    const luaL_Reg *b = script_bindings;
    do {
        lua_pushcclosure(L, b->func, 0);
        lua_setglobal(L, b->name);
        b++;
    } while (b->name);
}

// A failed embedded chunk ends the program; the kept text holds the chunk's
// own message followed by the traceback, so the user sees what went wrong.
[[noreturn]] void script_chunk_failed(lua_State *L, const char *module)
{
    const char *message = script_top_text(L);
    log_debug("script_init(): %s: %s\n", module, message);
    luaL_traceback(L, L, nullptr, 1);
    lua_pushfstring(L, "%s\n%s", message, lua_tostring(L, -1));
    const char *report = lua_tostring(L, -1);
    script_fatal(log_print, lua_pushfstring(L, "script_init(): error loading %s: ", module), report);
}

}  // namespace

void script_run_chunk(lua_State *L, const script_chunk &chunk)
{
    int base = lua_gettop(L);
    const char *data = reinterpret_cast<const char *>(chunk.data);
    if (luaL_loadbufferx(L, data, chunk.size, chunk.chunk_name, nullptr) != LUA_OK ||
        lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK)
        script_chunk_failed(L, chunk.module);
    if (chunk.global) {
        // The module is the chunk's first result.
        if (lua_gettop(L) == base)
            lua_pushnil(L);
        lua_pushvalue(L, base + 1);
        lua_setglobal(L, chunk.global);
    }
    lua_settop(L, base);
}

namespace {

void script_run_main(lua_State *L)
{
    lua_getglobal(L, "_QLWhoops");
    int handler = lua_gettop(L);
    if (luaload_loadfilex(L, "main.lua", nullptr) != LUA_OK ||
        lua_pcall(L, 0, LUA_MULTRET, handler) != LUA_OK)
        script_fatal(log_print, "script_init(): error loading main: ", script_top_text(L));
    lua_settop(L, handler - 1);
}

void script_init()
{
    script_L = luaL_newstate();
    lua_State *L = script_L;
    luaL_openlibs(L);
    luaio_install(L);
    script_register_bindings(L);
    for (const script_chunk &chunk : script_chunks)
        script_run_chunk(L, chunk);
    script_run_main(L);
    // From here on print writes to the debug console's port; until now it
    // stayed silent, as the standard output leads nowhere.
    repl_install_print(L);
    if (!script_pending_state_path)
        event_push(EVENT_START);
}

// Calls a global pass function under _QLWhoops. Returns true on success; on
// failure the report is left on top of the stack above `base`.
bool script_call_pass(lua_State *L, const char *name, int base)
{
    lua_getglobal(L, "_QLWhoops");
    lua_getglobal(L, name);
    if (lua_pcall(L, 0, LUA_MULTRET, base + 1) == LUA_OK) {
        lua_settop(L, base);
        return true;
    }
    return false;
}

void script_load_pending_state(lua_State *L)
{
    log_debug("script_reset(): Loading state from filename %s\n", script_pending_state_path);
    int base = lua_gettop(L);
    lua_getglobal(L, "_QLWhoops");
    lua_getglobal(L, "_QLInitFromStateFile");
    lua_pushstring(L, script_pending_state_path);
    free(script_pending_state_path);
    script_pending_state_path = nullptr;
    if (lua_pcall(L, 1, LUA_MULTRET, base + 1) != LUA_OK)
        script_fatal(log_print, "script_reset(): error: ", script_top_text(L));
    lua_settop(L, base);
}

void script_reset()
{
    log_debug("script_reset(): Resetting Quillamo state!\n");
    lua_close(script_L);
    script_L = nullptr;
    palette_reset();
    script_init();
    script_reset_pending = false;
    if (script_pending_state_path)
        script_load_pending_state(script_L);
}

// The event and render passes log their errors and the game goes on; the
// stack is put back where it was, so a failing pass leaks nothing per frame.
void script_logged_pass(const char *name, const char *log_format)
{
    lua_State *L = script_L;
    if (!L)
        return;
    int base = lua_gettop(L);
    if (!script_call_pass(L, name, base))
        log_print(log_format, script_top_text(L));
    lua_settop(L, base);
}

}  // namespace

void script_start()
{
    if (script_L) {
        log_debug("script_init(): already started!");
        return;
    }
    script_init();
}

void script_run_threads()
{
    if (script_reset_pending)
        script_reset();
    lua_State *L = script_L;
    if (!L)
        return;
    int base = lua_gettop(L);
    // Shown on the text screen at exit; the log has it only in debug mode.
    if (!script_call_pass(L, "_QLRunThreads", base))
        script_fatal(log_debug, "", script_top_text(L));
}

void script_events()
{
    script_logged_pass("_QLEvents", "script_events(): error: %s\n");
}

void script_render()
{
    script_logged_pass("_QLRender", "script_render(): error: %s\n");
}

void script_repl_update()
{
    if (script_L)
        repl_update(script_L);
}

void script_shutdown()
{
    if (script_L) {
        lua_close(script_L);
        script_L = nullptr;
        script_quit_pending = true;
    }
    free(script_pending_state_path);
    script_pending_state_path = nullptr;
}

bool script_quit_requested()
{
    return script_quit_pending;
}

int32_t script_exit_status()
{
    return script_exit_code;
}

const char *script_last_error()
{
    return script_error_text;
}

void script_quit_pumped(int32_t status)
{
    script_quit_pending = true;
    script_exit_code = status;
}

void script_reset_pumped(char *state_path)
{
    script_reset_pending = true;
    free(script_pending_state_path);
    script_pending_state_path = state_path;
}

lua_State *script_lua_state()
{
    return script_L;
}

char *lua_string_dup(lua_State *L, int idx, size_t *len)
{
    size_t n = 0;
    const char *s = lua_tolstring(L, idx, &n);
    if (!s)
        return nullptr;
    auto *copy = static_cast<char *>(calloc(n + 1, 1));
    if (!copy)
        return nullptr;
    memcpy(copy, s, n);
    if (len)
        *len = n;
    return copy;
}
