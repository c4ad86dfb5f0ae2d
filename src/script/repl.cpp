#include "script/repl.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>

#include "drivers.h"
#include "log.h"

namespace {

constexpr const char *REPL_NAME = "quillamo";
constexpr const char *REPL_VERSION = "1.0.0";
constexpr const char *PROMPT = ">> ";
constexpr const char *PROMPT_MORE = " ... > ";
constexpr size_t LINE_BUFFER_SIZE = 1024;
// Room made on the stack before the results of a line are printed.
constexpr int PRINT_STACK_ROOM = 20;

// Input of the current frame, followed by a zero byte.
char line_buffer[LINE_BUFFER_SIZE];
int32_t repl_received = 0;
bool repl_active = false;
// An unfinished chunk waits in the global _repl_buffer.
bool repl_multiline = false;

const char *repl_prompt()
{
    return repl_multiline ? PROMPT_MORE : PROMPT;
}

// A broken stack invariant is a fault of the console itself: the program ends.
void repl_expect_stack(lua_State *L, int expected, const char *format)
{
    int n = lua_gettop(L);
    if (n != expected) {
        log_debug(format, n);
        exit(1);
    }
}

const char *repl_error_text(lua_State *L, int idx)
{
    const char *text = lua_tostring(L, idx);
    return text ? text : "(error message not a string)";
}

void repl_send_error(const char *message)
{
    serial_drv->printf("%s: ", REPL_NAME);
    serial_drv->printf("%s\n", message);
}

// Reports the error value on top of the stack and drops it.
void repl_report(lua_State *L)
{
    repl_send_error(repl_error_text(L, -1));
    lua_pop(L, 1);
}

// Sends bytes of any length through the driver's 32-bit count.
void repl_write(const char *bytes, size_t length)
{
    while (length > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
        serial_drv->write(reinterpret_cast<const uint8_t *>(bytes), n);
        bytes += n;
        length -= n;
    }
}

// Keeps the text on top of the stack as the waiting chunk and pops it.
void repl_keep_chunk(lua_State *L)
{
    lua_setglobal(L, "_repl_buffer");
    repl_multiline = true;
}

// A line outside a waiting chunk, compiled in its return form. Returns true
// when the line starts a chunk that waits for more; otherwise the compile
// result (chunk or message) is left alone on the stack.
bool repl_compile_line(lua_State *L, const char *text, size_t length, int *status)
{
    lua_pushlstring(L, text, length);
    // Built from the line's own bytes, never from the rest of the buffer.
    lua_pushliteral(L, "return ");
    lua_pushvalue(L, -2);
    lua_pushliteral(L, ";");
    lua_concat(L, 3);
    size_t code_length = 0;
    const char *code = lua_tolstring(L, -1, &code_length);
    *status = luaL_loadbufferx(L, code, code_length, "=stdin", nullptr);
    lua_remove(L, -2);
    repl_expect_stack(L, 2, "repl_process_line: expected 2 elements, got %d");
    if (repl_is_incomplete(L, *status)) {
        lua_pop(L, 1);
        repl_keep_chunk(L);
        return true;
    }
    lua_remove(L, -2);
    return false;
}

// A line inside a waiting chunk: the chunk, a line feed and the line,
// compiled as they stand. Returns true when the chunk still waits; otherwise
// the compile result is left alone on the stack. A chunk lost with the Lua
// state it was typed into (a reset) is dropped, and the line is taken on its
// own.
bool repl_compile_continued(lua_State *L, const char *text, size_t length, int *status)
{
    lua_getglobal(L, "_repl_buffer");
    if (!lua_isstring(L, -1)) {
        lua_pop(L, 1);
        log_debug("repl_process_line: the unfinished chunk is gone, starting afresh\n");
        repl_multiline = false;
        return repl_compile_line(L, text, length, status);
    }
    lua_pushliteral(L, "\n");
    lua_pushlstring(L, text, length);
    lua_concat(L, 3);
    repl_expect_stack(L, 1, "repl_process_line: expected 1 element, got %d");
    size_t code_length = 0;
    const char *code = lua_tolstring(L, -1, &code_length);
    *status = luaL_loadbufferx(L, code, code_length, "=repl", nullptr);
    if (repl_is_incomplete(L, *status)) {
        lua_pop(L, 1);
        repl_keep_chunk(L);
        return true;
    }
    repl_multiline = false;
    lua_remove(L, -2);
    return false;
}

// Prints the n values on the stack with the console's own print.
void repl_print_results(lua_State *L, int n)
{
    luaL_checkstack(L, PRINT_STACK_ROOM, "too many results to print");
    lua_pushcfunction(L, repl_print);
    lua_insert(L, 1);
    if (lua_pcall(L, n, 0, 0) != LUA_OK) {
        const char *message =
            lua_pushfstring(L, "error printing the output (%s)", repl_error_text(L, -1));
        repl_send_error(message);
        lua_settop(L, 0);
    }
}

// Runs the compiled chunk, alone on the stack, and prints what it returns.
void repl_run_chunk(lua_State *L)
{
    lua_pushcfunction(L, repl_msghandler);
    lua_insert(L, 1);
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_remove(L, 1);
    if (status != LUA_OK) {
        repl_report(L);
        return;
    }
    int n = lua_gettop(L);
    if (n > 0)
        repl_print_results(L, n);
}

// The protected body of one line: (text as a light pointer, length).
int repl_line_call(lua_State *L)
{
    const char *text = static_cast<const char *>(lua_touserdata(L, 1));
    auto length = static_cast<size_t>(lua_tointeger(L, 2));
    lua_settop(L, 0);
    repl_process_line(L, text, length);
    return 0;
}

// Runs one piece of the input inside one protected call, so that the
// console's own Lua calls (the waiting chunk kept in a global the game may
// guard with metamethods, strings built, stack room) cannot end the program.
// Such a failure is reported like an error of the line, and a chunk that was
// waiting is dropped.
void repl_run_piece(lua_State *L, const char *text, size_t length)
{
    int base = lua_gettop(L);
    if (!lua_checkstack(L, 3)) {
        log_debug("repl_update: no stack room to run a line\n");
        return;
    }
    lua_pushcfunction(L, repl_line_call);
    lua_pushlightuserdata(L, const_cast<char *>(text));
    lua_pushinteger(L, static_cast<lua_Integer>(length));
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
        repl_multiline = false;
        log_debug("repl_update: console error: %s\n", repl_error_text(L, -1));
        repl_send_error(repl_error_text(L, -1));
    }
    lua_settop(L, base);
}

// The first input wakes the console; what it held is not run.
void repl_activate()
{
    repl_active = true;
    serial_drv->printf("┈┅━┥ Quillamo v%s - Console ┝━┅┈\n", REPL_VERSION);
    serial_drv->printf("%s\n\n", LUA_COPYRIGHT);
    serial_drv->printf("%s", repl_prompt());
    log_debug("repl_update: console activated!\n");
}

// Every line of the input up to the first zero byte, each with its line feed,
// then what follows the last line feed as one more line; one prompt after all.
void repl_run_input(lua_State *L)
{
    log_debug("line_buffer: %s\n", line_buffer);
    size_t end = strnlen(line_buffer, static_cast<size_t>(repl_received));
    size_t start = 0;
    for (size_t i = 0; i < end; i++) {
        if (line_buffer[i] == '\n') {
            repl_run_piece(L, line_buffer + start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start < end)
        repl_run_piece(L, line_buffer + start, end - start);
    serial_drv->printf("%s", repl_prompt());
}

}  // namespace

void repl_update(lua_State *L)
{
    if (serial_drv->rx_ready()) {
        uint32_t n = serial_drv->read(reinterpret_cast<uint8_t *>(line_buffer),
                                      LINE_BUFFER_SIZE - 1);
        repl_received = static_cast<int32_t>(std::min<uint32_t>(n, LINE_BUFFER_SIZE - 1));
    }
    if (repl_received > 0) {
        line_buffer[repl_received] = '\0';
        if (!repl_active)
            repl_activate();
        else
            repl_run_input(L);
    }
    repl_received = 0;
}

void repl_process_line(lua_State *L, const char *text, size_t length)
{
    if (length != 0 && text[length - 1] == '\n')
        length--;
    int status = LUA_OK;
    bool waits = repl_multiline ? repl_compile_continued(L, text, length, &status)
                                : repl_compile_line(L, text, length, &status);
    if (!waits) {
        if (status != LUA_OK)
            repl_report(L);
        else
            repl_run_chunk(L);
    }
    repl_expect_stack(L, 0, "repl_process_line: expected 0 elements, got %d");
}

bool repl_is_incomplete(lua_State *L, int status)
{
    if (status != LUA_ERRSYNTAX)
        return false;
    const char *message = lua_tostring(L, -1);
    if (!message)
        return false;
    log_debug("finding the mistake: %s\n", message);
    return strstr(message, "<eof> expected") || strstr(message, "near <eof>");
}

int repl_msghandler(lua_State *L)
{
    const char *message = lua_tostring(L, 1);
    if (!message) {
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING)
            return 1;
        message = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

int repl_print(lua_State *L)
{
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        lua_getglobal(L, "inspect");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t length = 0;
        const char *text = lua_tolstring(L, -1, &length);
        if (!text)
            return luaL_error(L, "'inspect' must return a string");
        if (i > 1)
            repl_write("\t", 1);
        repl_write(text, length);
        lua_pop(L, 1);
    }
    repl_write("\n", 1);
    return 0;
}

// A raw store: a game that guards its globals with metamethods cannot make
// this step of the start-up fail outside a protected call.
void repl_install_print(lua_State *L)
{
    lua_pushglobaltable(L);
    lua_pushliteral(L, "print");
    lua_pushcclosure(L, repl_print, 0);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

void repl_reset()
{
    repl_received = 0;
    repl_active = false;
    repl_multiline = false;
    line_buffer[0] = '\0';
}
