// Lua's io library on the virtual file system: the stock library's functions
// with the C streams replaced by the fs_ ones. The standard streams are null
// handles, and print, warn, debug.debug and the panic handler, which would
// write to them, write nothing.
#include "script/lua_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <lua.hpp>

#include "fs_file.h"
#include "script/lua_load.h"

namespace {

const char *const IO_INPUT = "_IO_input";
const char *const IO_OUTPUT = "_IO_output";
constexpr int MAX_LINE_ARGS = 250;
constexpr int MAX_NUMBER_LENGTH = 200;

// A Lua file handle: the PhysicsFS file (null for the standard streams) and
// the function that closes it; a null closef marks a closed handle.
struct luaio_stream {
    PHYSFS_File *f;
    lua_CFunction closef;
};

bool luaio_is_closed(const luaio_stream *p)
{
    return p->closef == nullptr;
}

luaio_stream *luaio_check(lua_State *L)
{
    return static_cast<luaio_stream *>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
}

PHYSFS_File *luaio_tofile(lua_State *L)
{
    luaio_stream *p = luaio_check(L);
    if (luaio_is_closed(p))
        luaL_error(L, "attempt to use a closed file");
    return p->f;
}

// The C library's text for an errno value; a failure that set none says so.
const char *luaio_errno_text(int en)
{
    return en != 0 ? strerror(en) : "(no extra info)";
}

// The usual (fail, message, errno) triple of a failed file operation, or
// true. The file layer sets errno as the C library would; it is read first,
// before any Lua call can change it.
int luaio_result(lua_State *L, bool ok, const char *filename)
{
    int en = errno;
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    luaL_pushfail(L);
    if (filename)
        lua_pushfstring(L, "%s: %s", filename, luaio_errno_text(en));
    else
        lua_pushstring(L, luaio_errno_text(en));
    lua_pushinteger(L, en);
    return 3;
}

// A userdata for a handle not opened yet; closed until it gets a close function.
luaio_stream *luaio_new_prefile(lua_State *L)
{
    auto *p = static_cast<luaio_stream *>(lua_newuserdatauv(L, sizeof(luaio_stream), 0));
    p->f = nullptr;
    p->closef = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    return p;
}

int luaio_fclose(lua_State *L)
{
    luaio_stream *p = luaio_check(L);
    errno = 0;
    int res = fs_close(p->f);
    p->f = nullptr;
    return luaio_result(L, res == 0, nullptr);
}

luaio_stream *luaio_new_file(lua_State *L)
{
    luaio_stream *p = luaio_new_prefile(L);
    p->closef = luaio_fclose;
    return p;
}

int luaio_noclose(lua_State *L)
{
    luaio_stream *p = luaio_check(L);
    p->closef = luaio_noclose;  // standard files stay open
    luaL_pushfail(L);
    lua_pushliteral(L, "cannot close standard file");
    return 2;
}

int luaio_aux_close(lua_State *L)
{
    luaio_stream *p = luaio_check(L);
    lua_CFunction cf = p->closef;
    p->closef = nullptr;  // mark the handle closed
    return cf(L);         // close it
}

// Pushes a new handle on fname, or raises the C library's reason.
void luaio_open_or_raise(lua_State *L, const char *fname, const char *mode)
{
    luaio_stream *p = luaio_new_file(L);
    errno = 0;
    p->f = fs_fopen(fname, mode);
    if (!p->f)
        luaL_error(L, "cannot open file '%s' (%s)", fname, luaio_errno_text(errno));
}

bool luaio_check_mode(const char *mode)
{
    if (*mode == '\0' || !strchr("rwa", *mode++))
        return false;
    if (*mode == '+')
        mode++;
    return strspn(mode, "b") == strlen(mode);
}

PHYSFS_File *luaio_default_file(lua_State *L, const char *key)
{
    lua_getfield(L, LUA_REGISTRYINDEX, key);  // push the default file
    auto *p = static_cast<luaio_stream *>(lua_touserdata(L, -1));
    if (luaio_is_closed(p))
        luaL_error(L, "default %s file is closed", key + strlen("_IO_"));
    return p->f;
}

// ---- Reading ----------------------------------------------------------------

struct luaio_number_reader {
    PHYSFS_File *f;
    int c;  // the current look-ahead byte
    int n;  // bytes kept in buff
    char buff[MAX_NUMBER_LENGTH + 1];
};

// Keeps the look-ahead byte and reads the next one; false when the numeral
// is too long (it then reads as invalid).
bool luaio_nextc(luaio_number_reader *rn)
{
    if (rn->n >= MAX_NUMBER_LENGTH) {
        rn->buff[0] = '\0';
        return false;
    }
    rn->buff[rn->n++] = static_cast<char>(rn->c);
    rn->c = fs_fgetc(rn->f);
    return true;
}

bool luaio_test2(luaio_number_reader *rn, const char *set)
{
    if (rn->c == set[0] || rn->c == set[1])
        return luaio_nextc(rn);
    return false;
}

int luaio_read_digits(luaio_number_reader *rn, bool hex)
{
    int count = 0;
    while ((hex ? isxdigit(rn->c) : isdigit(rn->c)) && luaio_nextc(rn))
        count++;
    return count;
}

// Reads the longest prefix that can start a numeral, as Lua's own reader does,
// and pushes back the one look-ahead byte. Pushes the number, or nil.
bool luaio_read_number(lua_State *L, PHYSFS_File *f)
{
    luaio_number_reader rn;
    rn.f = f;
    rn.n = 0;
    int count = 0;
    bool hex = false;
    const char decp[2] = {lua_getlocaledecpoint(), '.'};
    do {
        rn.c = fs_fgetc(rn.f);
    } while (isspace(rn.c));
    luaio_test2(&rn, "-+");
    if (luaio_test2(&rn, "00")) {
        if (luaio_test2(&rn, "xX"))
            hex = true;
        else
            count = 1;  // the leading zero counts as a digit
    }
    count += luaio_read_digits(&rn, hex);
    if (luaio_test2(&rn, decp))
        count += luaio_read_digits(&rn, hex);
    if (count > 0 && luaio_test2(&rn, hex ? "pP" : "eE")) {
        luaio_test2(&rn, "-+");
        luaio_read_digits(&rn, false);
    }
    fs_ungetc(rn.c, rn.f);
    rn.buff[rn.n] = '\0';
    if (lua_stringtonumber(L, rn.buff))  // push the number when it is one
        return true;
    lua_pushnil(L);  // "result" to be removed
    return false;
}

// read(0): pushes "" and tells whether the file has more to give.
bool luaio_test_eof(lua_State *L, PHYSFS_File *f)
{
    int c = fs_fgetc(f);
    fs_ungetc(c, f);
    lua_pushliteral(L, "");
    return c != EOF;
}

// Pushes the next line, with its line end unless chop.
bool luaio_read_line(lua_State *L, PHYSFS_File *f, bool chop)
{
    luaL_Buffer b;
    int c = EOF;
    luaL_buffinit(L, &b);
    do {
        char *buff = luaL_prepbuffer(&b);  // room for LUAL_BUFFERSIZE bytes
        int i = 0;
        while (i < LUAL_BUFFERSIZE && (c = fs_fgetc(f)) != EOF && c != '\n')
            buff[i++] = static_cast<char>(c);
        luaL_addsize(&b, i);
    } while (c != EOF && c != '\n');
    if (!chop && c == '\n')
        luaL_addchar(&b, '\n');
    luaL_pushresult(&b);  // close buffer: push the line
    // A line was read when it ended in a newline or is not empty.
    return c == '\n' || lua_rawlen(L, -1) > 0;
}

void luaio_read_all(lua_State *L, PHYSFS_File *f)
{
    luaL_Buffer b;
    size_t nr;
    luaL_buffinit(L, &b);
    do {
        char *p = luaL_prepbuffer(&b);
        nr = fs_fread(p, 1, LUAL_BUFFERSIZE, f);
        luaL_addsize(&b, nr);
    } while (nr == LUAL_BUFFERSIZE);
    luaL_pushresult(&b);  // close buffer: push the contents
}

// Pushes up to n bytes. The buffer grows with what the file really gives
// (each step asks for at most as much again as was read so far), so a huge
// count costs no more memory than the rest of the file.
bool luaio_read_chars(lua_State *L, PHYSFS_File *f, size_t n)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t total = 0;
    while (total < n) {
        size_t ask = std::min(n - total, std::max<size_t>(LUAL_BUFFERSIZE, total));
        char *p = luaL_prepbuffsize(&b, ask);
        size_t nr = fs_fread(p, 1, ask, f);
        luaL_addsize(&b, nr);
        total += nr;
        if (nr < ask)
            break;  // the end of the file, or a failed read
    }
    luaL_pushresult(&b);  // close buffer: push the bytes
    return total > 0;
}

// The formats from stack index `first` on; each result is pushed, and the
// first that fails is replaced by fail.
int luaio_g_read(lua_State *L, PHYSFS_File *f, int first)
{
    int nargs = lua_gettop(L) - 1;
    int n;
    bool success;
    fs_clearerr(f);
    errno = 0;
    if (nargs == 0) {  // no formats: read a line
        success = luaio_read_line(L, f, true);
        n = first + 1;  // one result pushed
    } else {
        // ensure stack space for all results and for the auxiliary library's buffers
        luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
        success = true;
        for (n = first; nargs-- && success; n++) {
            if (lua_type(L, n) == LUA_TNUMBER) {
                auto l = static_cast<size_t>(luaL_checkinteger(L, n));
                success = l == 0 ? luaio_test_eof(L, f) : luaio_read_chars(L, f, l);
                continue;
            }
            const char *p = luaL_checkstring(L, n);
            if (*p == '*')
                p++;  // skip the optional '*' of the old formats
            switch (*p) {
            case 'n':
                success = luaio_read_number(L, f);
                break;
            case 'l':
                success = luaio_read_line(L, f, true);
                break;
            case 'L':
                success = luaio_read_line(L, f, false);
                break;
            case 'a':
                luaio_read_all(L, f);
                success = true;  // always succeeds
                break;
            default:
                return luaL_argerror(L, n, "invalid format");
            }
        }
    }
    if (fs_ferror(f))
        return luaio_result(L, false, nullptr);
    if (!success) {
        lua_pop(L, 1);       // remove the last result
        luaL_pushfail(L);    // push fail instead
    }
    return n - first;
}

// The iterator of lines(): upvalues are the file, the number of formats, the
// close-at-end flag and the formats.
int luaio_readline(lua_State *L)
{
    auto *p = static_cast<luaio_stream *>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    if (luaio_is_closed(p))
        return luaL_error(L, "file is already closed");
    lua_settop(L, 1);
    luaL_checkstack(L, n, "too many arguments");
    for (int i = 1; i <= n; i++)  // push the formats
        lua_pushvalue(L, lua_upvalueindex(3 + i));
    n = luaio_g_read(L, p->f, 2);
    if (lua_toboolean(L, -n))  // read at least one value?
        return n;              // return them
    // first result is false: end of file or error
    if (n > 1)  // is there an error message?
        return luaL_error(L, "%s", lua_tostring(L, -n + 1));
    if (lua_toboolean(L, lua_upvalueindex(3))) {  // close the file at the end?
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));  // push the file
        luaio_aux_close(L);
    }
    return 0;
}

// With the file at index 1 and the formats above it: pushes the iterator.
void luaio_aux_lines(lua_State *L, bool toclose)
{
    int n = lua_gettop(L) - 1;  // number of formats
    luaL_argcheck(L, n <= MAX_LINE_ARGS, MAX_LINE_ARGS + 2, "too many arguments");
    lua_pushvalue(L, 1);          // file
    lua_pushinteger(L, n);        // number of formats
    lua_pushboolean(L, toclose);  // close at the end?
    lua_rotate(L, 2, 3);          // move the three values to their positions
    lua_pushcclosure(L, luaio_readline, 3 + n);
}

// ---- Writing ----------------------------------------------------------------

// Writes the values from index arg on; the file must be on top of the stack.
int luaio_g_write(lua_State *L, PHYSFS_File *f, int arg)
{
    int nargs = lua_gettop(L) - arg;
    bool status = true;
    errno = 0;
    for (; nargs--; arg++) {
        if (lua_type(L, arg) == LUA_TNUMBER) {
            // optimisation: could be done exactly as for strings
            int len = lua_isinteger(L, arg)
                          ? fs_fprintf(f, LUA_INTEGER_FMT, static_cast<LUAI_UACINT>(lua_tointeger(L, arg)))
                          : fs_fprintf(f, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, arg)));
            status = status && len > 0;
        } else {
            size_t l;
            const char *s = luaL_checklstring(L, arg, &l);
            status = status && fs_fwrite(s, 1, l, f) == l;
        }
    }
    if (status)
        return 1;  // the file is already on top of the stack
    return luaio_result(L, false, nullptr);
}

// ---- The io library ---------------------------------------------------------

int io_close(lua_State *L)
{
    if (lua_isnone(L, 1))                              // no argument?
        lua_getfield(L, LUA_REGISTRYINDEX, IO_OUTPUT);  // use the default output
    luaio_tofile(L);  // make sure the argument is an open file
    return luaio_aux_close(L);
}

int io_flush(lua_State *L)
{
    PHYSFS_File *f = luaio_default_file(L, IO_OUTPUT);
    errno = 0;
    return luaio_result(L, fs_fflush(f) == 0, nullptr);
}

// io.input and io.output: set the default file from a name or a handle, then
// push the default file.
int luaio_g_iofile(lua_State *L, const char *key, const char *mode)
{
    if (!lua_isnoneornil(L, 1)) {
        if (const char *filename = lua_tostring(L, 1)) {
            luaio_open_or_raise(L, filename, mode);  // push the new file
        } else {
            luaio_tofile(L);  // check that it is a valid file handle
            lua_pushvalue(L, 1);
        }
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, key);  // return the current value
    return 1;
}

int io_input(lua_State *L)
{
    return luaio_g_iofile(L, IO_INPUT, "r");
}

int io_output(lua_State *L)
{
    return luaio_g_iofile(L, IO_OUTPUT, "w");
}

int io_lines(lua_State *L)
{
    if (lua_isnone(L, 1))
        lua_pushnil(L);  // at least one argument
    bool toclose;
    if (lua_isnil(L, 1)) {                              // no file name?
        lua_getfield(L, LUA_REGISTRYINDEX, IO_INPUT);  // get the default input
        lua_replace(L, 1);                              // put it at index 1
        luaio_tofile(L);                                // check that it is open
        toclose = false;                                // do not close it after iteration
    } else {
        const char *filename = luaL_checkstring(L, 1);
        luaio_open_or_raise(L, filename, "r");
        lua_replace(L, 1);  // put the file at index 1
        toclose = true;     // close it after iteration
    }
    luaio_aux_lines(L, toclose);  // push the iteration function
    if (!toclose)
        return 1;
    lua_pushnil(L);       // state
    lua_pushnil(L);       // control
    lua_pushvalue(L, 1);  // the file is the to-be-closed variable (4th result)
    return 4;
}

int io_open(lua_State *L)
{
    const char *filename = luaL_checkstring(L, 1);
    const char *mode = luaL_optstring(L, 2, "r");
    luaio_stream *p = luaio_new_file(L);
    luaL_argcheck(L, luaio_check_mode(mode), 2, "invalid mode");
    errno = 0;
    p->f = fs_fopen(filename, mode);
    return p->f ? 1 : luaio_result(L, false, filename);
}

int io_popen(lua_State *L)
{
    return luaL_error(L, "'popen' not supported");
}

int io_read(lua_State *L)
{
    return luaio_g_read(L, luaio_default_file(L, IO_INPUT), 1);
}

int io_tmpfile(lua_State *L)
{
    luaio_stream *p = luaio_new_file(L);
    errno = 0;
    p->f = fs_tmpfile();
    return p->f ? 1 : luaio_result(L, false, nullptr);
}

int io_type(lua_State *L)
{
    luaL_checkany(L, 1);
    auto *p = static_cast<luaio_stream *>(luaL_testudata(L, 1, LUA_FILEHANDLE));
    if (!p)
        luaL_pushfail(L);  // not a file
    else if (luaio_is_closed(p))
        lua_pushliteral(L, "closed file");
    else
        lua_pushliteral(L, "file");
    return 1;
}

int io_write(lua_State *L)
{
    return luaio_g_write(L, luaio_default_file(L, IO_OUTPUT), 1);
}

// ---- Methods of file handles ------------------------------------------------

int f_close(lua_State *L)
{
    luaio_tofile(L);  // make sure the argument is an open file
    return luaio_aux_close(L);
}

int f_flush(lua_State *L)
{
    PHYSFS_File *f = luaio_tofile(L);
    errno = 0;
    return luaio_result(L, fs_fflush(f) == 0, nullptr);
}

int f_lines(lua_State *L)
{
    luaio_tofile(L);  // check that it is an open file
    luaio_aux_lines(L, false);
    return 1;
}

int f_read(lua_State *L)
{
    return luaio_g_read(L, luaio_tofile(L), 2);
}

int f_seek(lua_State *L)
{
    static const int modes[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    static const char *const names[] = {"set", "cur", "end", nullptr};
    PHYSFS_File *f = luaio_tofile(L);
    int op = luaL_checkoption(L, 2, "cur", names);
    lua_Integer p3 = luaL_optinteger(L, 3, 0);
    auto offset = static_cast<long>(p3);
    luaL_argcheck(L, static_cast<lua_Integer>(offset) == p3, 3, "not an integer in proper range");
    errno = 0;
    if (fs_fseek(f, offset, modes[op]) != 0)
        return luaio_result(L, false, nullptr);  // error
    lua_pushinteger(L, static_cast<lua_Integer>(fs_ftell(f)));
    return 1;
}

int f_setvbuf(lua_State *L)
{
    static const int modes[] = {_IONBF, _IOFBF, _IOLBF};
    static const char *const names[] = {"no", "full", "line", nullptr};
    PHYSFS_File *f = luaio_tofile(L);
    int op = luaL_checkoption(L, 2, nullptr, names);
    lua_Integer sz = luaL_optinteger(L, 3, LUAL_BUFFERSIZE);
    errno = 0;
    int res = fs_setvbuf(f, nullptr, modes[op], static_cast<size_t>(sz));
    return luaio_result(L, res == 0, nullptr);
}

int f_write(lua_State *L)
{
    PHYSFS_File *f = luaio_tofile(L);
    lua_pushvalue(L, 1);  // push the file to be returned
    return luaio_g_write(L, f, 2);
}

int f_gc(lua_State *L)
{
    luaio_stream *p = luaio_check(L);
    if (!luaio_is_closed(p) && p->f)
        luaio_aux_close(L);  // ignore closed and incompletely open files
    return 0;
}

int f_tostring(lua_State *L)
{
    luaio_stream *p = luaio_check(L);
    if (luaio_is_closed(p))
        lua_pushliteral(L, "file (closed)");
    else
        lua_pushfstring(L, "file (%p)", static_cast<void *>(p->f));
    return 1;
}

const luaL_Reg io_functions[] = {
    {"close", io_close}, {"flush", io_flush},     {"input", io_input}, {"lines", io_lines},
    {"open", io_open},   {"output", io_output},   {"popen", io_popen}, {"read", io_read},
    {"tmpfile", io_tmpfile}, {"type", io_type},   {"write", io_write}, {nullptr, nullptr},
};

const luaL_Reg file_methods[] = {
    {"read", f_read},   {"write", f_write}, {"lines", f_lines},     {"flush", f_flush},
    {"seek", f_seek},   {"close", f_close}, {"setvbuf", f_setvbuf}, {nullptr, nullptr},
};

const luaL_Reg file_metamethods[] = {
    {"__index", nullptr},  // placeholder
    {"__gc", f_gc},
    {"__close", f_gc},
    {"__tostring", f_tostring},
    {nullptr, nullptr},
};

// A fresh "FILE*" metatable replaces the one the stock library registered.
void luaio_create_metatable(lua_State *L)
{
    lua_newtable(L);                                  // metatable for file handles
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, LUA_FILEHANDLE);  // registry.FILE* = metatable
    lua_pushstring(L, LUA_FILEHANDLE);
    lua_setfield(L, -2, "__name");                    // metatable.__name = "FILE*"
    luaL_setfuncs(L, file_metamethods, 0);            // add the metamethods
    luaL_newlibtable(L, file_methods);                // create the method table
    luaL_setfuncs(L, file_methods, 0);                // add the methods
    lua_setfield(L, -2, "__index");                   // metatable.__index = method table
    lua_pop(L, 1);                                    // pop the metatable
}

// With the io table on top: io[name] = a null handle, also the default file
// under the registry key when there is one.
void luaio_create_std_file(lua_State *L, const char *key, const char *name)
{
    luaio_stream *p = luaio_new_prefile(L);
    p->f = nullptr;  // the standard streams lead nowhere
    p->closef = luaio_noclose;
    if (key) {
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, key);  // add the file to the registry
    }
    lua_setfield(L, -2, name);  // add the file to the module
}

void luaio_install_io(lua_State *L)
{
    luaio_create_metatable(L);
    luaL_newlib(L, io_functions);  // new module
    luaio_create_std_file(L, IO_INPUT, "stdin");
    luaio_create_std_file(L, IO_OUTPUT, "stdout");
    luaio_create_std_file(L, nullptr, "stderr");
    lua_pushvalue(L, -1);
    lua_setglobal(L, LUA_IOLIBNAME);  // _G.io = module
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, LUA_IOLIBNAME);  // package.loaded.io = module
    lua_pop(L, 2);                       // pop package.loaded and the module
}

// ---- What would reach the standard streams ----------------------------------

// print still converts its arguments (so a failing __tostring raises), then
// writes nothing.
int luaio_print(lua_State *L)
{
    int n = lua_gettop(L);  // number of arguments
    for (int i = 1; i <= n; i++) {
        luaL_tolstring(L, i, nullptr);  // convert the argument to a string
        lua_pop(L, 1);                  // and drop it
    }
    return 0;
}

int luaio_debug_debug(lua_State *)
{
    return 0;  // no standard input to read commands from
}

void luaio_warn(void *, const char *, int) {}

int luaio_panic(lua_State *)
{
    return 0;  // the message would go to the standard error stream, a null handle
}

}  // namespace

void luaio_install(lua_State *L)
{
    luaio_install_io(L);
    luaload_install(L);
    lua_pushcfunction(L, luaio_print);
    lua_setglobal(L, "print");
    lua_getglobal(L, LUA_DBLIBNAME);  // push the debug library
    lua_pushcfunction(L, luaio_debug_debug);
    lua_setfield(L, -2, "debug");     // debug.debug = ours
    lua_pop(L, 1);                    // pop the debug library
    lua_setwarnf(L, luaio_warn, nullptr);
    lua_atpanic(L, luaio_panic);
}
