#include "script/lua_io.h"

#include <cctype>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <lua.hpp>
#include <physfs.h>

#include "fs_file.h"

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

// What went wrong, from the virtual file system's point of view.
const char *luaio_last_error(int *code)
{
    PHYSFS_ErrorCode err = PHYSFS_getLastErrorCode();
    *code = static_cast<int>(err);
    if (err == PHYSFS_ERR_OK)
        return "input/output error";
    return PHYSFS_getErrorByCode(err);
}

// The usual (fail, message, code) triple of a failed file operation, or true.
int luaio_result(lua_State *L, bool ok, const char *filename)
{
    if (ok) {
        lua_pushboolean(L, 1);
        return 1;
    }
    int code = 0;
    const char *msg = luaio_last_error(&code);
    luaL_pushfail(L);
    if (filename)
        lua_pushfstring(L, "%s: %s", filename, msg);
    else
        lua_pushstring(L, msg);
    lua_pushinteger(L, code);
    return 3;
}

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
    p->closef = nullptr;
    return cf(L);
}

void luaio_open_or_raise(lua_State *L, const char *fname, const char *mode)
{
    luaio_stream *p = luaio_new_file(L);
    p->f = fs_fopen(fname, mode);
    if (!p->f) {
        int code = 0;
        luaL_error(L, "cannot open file '%s' (%s)", fname, luaio_last_error(&code));
    }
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
    lua_getfield(L, LUA_REGISTRYINDEX, key);
    auto *p = static_cast<luaio_stream *>(lua_touserdata(L, -1));
    if (luaio_is_closed(p))
        luaL_error(L, "default %s file is closed", key + strlen("_IO_"));
    return p->f;
}

// Reading.

struct luaio_number_reader {
    PHYSFS_File *f;
    int c;
    int n;
    char buff[MAX_NUMBER_LENGTH + 1];
};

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
// and pushes it back the one look-ahead byte.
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
            count = 1;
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
    if (lua_stringtonumber(L, rn.buff))
        return true;
    lua_pushnil(L);
    return false;
}

bool luaio_test_eof(lua_State *L, PHYSFS_File *f)
{
    int c = fs_fgetc(f);
    fs_ungetc(c, f);
    lua_pushliteral(L, "");
    return c != EOF;
}

bool luaio_read_line(lua_State *L, PHYSFS_File *f, bool chop)
{
    luaL_Buffer b;
    int c = EOF;
    luaL_buffinit(L, &b);
    do {
        char *buff = luaL_prepbuffer(&b);
        int i = 0;
        while (i < LUAL_BUFFERSIZE && (c = fs_fgetc(f)) != EOF && c != '\n')
            buff[i++] = static_cast<char>(c);
        luaL_addsize(&b, i);
    } while (c != EOF && c != '\n');
    if (!chop && c == '\n')
        luaL_addchar(&b, '\n');
    luaL_pushresult(&b);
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
    luaL_pushresult(&b);
}

bool luaio_read_chars(lua_State *L, PHYSFS_File *f, size_t n)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    char *p = luaL_prepbuffsize(&b, n);
    size_t nr = fs_fread(p, 1, n, f);
    luaL_addsize(&b, nr);
    luaL_pushresult(&b);
    return nr > 0;
}

int luaio_g_read(lua_State *L, PHYSFS_File *f, int first)
{
    int nargs = lua_gettop(L) - 1;
    int n;
    bool success;
    fs_clearerr(f);
    if (nargs == 0) {
        success = luaio_read_line(L, f, true);
        n = first + 1;
    } else {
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
                p++;  // the old "*l" forms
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
                success = true;
                break;
            default:
                return luaL_argerror(L, n, "invalid format");
            }
        }
    }
    if (fs_ferror(f))
        return luaio_result(L, false, nullptr);
    if (!success) {
        lua_pop(L, 1);
        luaL_pushfail(L);
    }
    return n - first;
}

int luaio_readline(lua_State *L)
{
    auto *p = static_cast<luaio_stream *>(lua_touserdata(L, lua_upvalueindex(1)));
    int n = static_cast<int>(lua_tointeger(L, lua_upvalueindex(2)));
    if (luaio_is_closed(p))
        return luaL_error(L, "file is already closed");
    lua_settop(L, 1);
    luaL_checkstack(L, n, "too many arguments");
    for (int i = 1; i <= n; i++)
        lua_pushvalue(L, lua_upvalueindex(3 + i));
    n = luaio_g_read(L, p->f, 2);
    if (lua_toboolean(L, -n))
        return n;
    if (n > 1)
        return luaL_error(L, "%s", lua_tostring(L, -n + 1));
    if (lua_toboolean(L, lua_upvalueindex(3))) {
        lua_settop(L, 0);
        lua_pushvalue(L, lua_upvalueindex(1));
        luaio_aux_close(L);
    }
    return 0;
}

void luaio_aux_lines(lua_State *L, bool toclose)
{
    int n = lua_gettop(L) - 1;
    luaL_argcheck(L, n <= MAX_LINE_ARGS, MAX_LINE_ARGS + 2, "too many arguments");
    lua_pushvalue(L, 1);
    lua_pushinteger(L, n);
    lua_pushboolean(L, toclose);
    lua_rotate(L, 2, 3);
    lua_pushcclosure(L, luaio_readline, 3 + n);
}

// Writing.

int luaio_g_write(lua_State *L, PHYSFS_File *f, int arg)
{
    int nargs = lua_gettop(L) - arg;
    bool status = true;
    for (; nargs--; arg++) {
        if (lua_type(L, arg) == LUA_TNUMBER) {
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

// The io library.

int io_close(lua_State *L)
{
    if (lua_isnone(L, 1))
        lua_getfield(L, LUA_REGISTRYINDEX, IO_OUTPUT);
    luaio_tofile(L);
    return luaio_aux_close(L);
}

int io_flush(lua_State *L)
{
    return luaio_result(L, fs_fflush(luaio_default_file(L, IO_OUTPUT)) == 0, nullptr);
}

int luaio_g_iofile(lua_State *L, const char *key, const char *mode)
{
    if (!lua_isnoneornil(L, 1)) {
        if (const char *filename = lua_tostring(L, 1)) {
            luaio_open_or_raise(L, filename, mode);
        } else {
            luaio_tofile(L);
            lua_pushvalue(L, 1);
        }
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, key);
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
        lua_pushnil(L);
    bool toclose;
    if (lua_isnil(L, 1)) {
        lua_getfield(L, LUA_REGISTRYINDEX, IO_INPUT);
        lua_replace(L, 1);
        luaio_tofile(L);
        toclose = false;
    } else {
        const char *filename = luaL_checkstring(L, 1);
        luaio_open_or_raise(L, filename, "r");
        lua_replace(L, 1);
        toclose = true;
    }
    luaio_aux_lines(L, toclose);
    if (!toclose)
        return 1;
    lua_pushnil(L);
    lua_pushnil(L);
    lua_pushvalue(L, 1);  // the file is the to-be-closed value
    return 4;
}

int io_open(lua_State *L)
{
    const char *filename = luaL_checkstring(L, 1);
    const char *mode = luaL_optstring(L, 2, "r");
    luaio_stream *p = luaio_new_file(L);
    luaL_argcheck(L, luaio_check_mode(mode), 2, "invalid mode");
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
    p->f = fs_tmpfile();
    return p->f ? 1 : luaio_result(L, false, nullptr);
}

int io_type(lua_State *L)
{
    luaL_checkany(L, 1);
    auto *p = static_cast<luaio_stream *>(luaL_testudata(L, 1, LUA_FILEHANDLE));
    if (!p)
        luaL_pushfail(L);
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

// Methods of file handles.

int f_close(lua_State *L)
{
    luaio_tofile(L);
    return luaio_aux_close(L);
}

int f_flush(lua_State *L)
{
    return luaio_result(L, fs_fflush(luaio_tofile(L)) == 0, nullptr);
}

int f_lines(lua_State *L)
{
    luaio_tofile(L);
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
    if (fs_fseek(f, offset, modes[op]) != 0)
        return luaio_result(L, false, nullptr);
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
    int res = fs_setvbuf(f, nullptr, modes[op], static_cast<size_t>(sz));
    return luaio_result(L, res == 0, nullptr);
}

int f_write(lua_State *L)
{
    PHYSFS_File *f = luaio_tofile(L);
    lua_pushvalue(L, 1);
    return luaio_g_write(L, f, 2);
}

int f_gc(lua_State *L)
{
    luaio_stream *p = luaio_check(L);
    if (!luaio_is_closed(p) && p->f)
        luaio_aux_close(L);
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
    {"__index", nullptr}, {"__gc", f_gc},           {"__close", f_gc},
    {"__tostring", f_tostring}, {nullptr, nullptr},
};

// A fresh "FILE*" metatable replaces the one the stock library registered.
void luaio_create_metatable(lua_State *L)
{
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, LUA_FILEHANDLE);
    lua_pushstring(L, LUA_FILEHANDLE);
    lua_setfield(L, -2, "__name");
    luaL_setfuncs(L, file_metamethods, 0);
    luaL_newlibtable(L, file_methods);
    luaL_setfuncs(L, file_methods, 0);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
}

void luaio_create_std_file(lua_State *L, const char *key, const char *name)
{
    luaio_stream *p = luaio_new_prefile(L);
    p->f = nullptr;  // the standard streams lead nowhere
    p->closef = luaio_noclose;
    if (key) {
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, key);
    }
    lua_setfield(L, -2, name);
}

void luaio_install_io(lua_State *L)
{
    luaio_create_metatable(L);
    luaL_newlib(L, io_functions);
    luaio_create_std_file(L, IO_INPUT, "stdin");
    luaio_create_std_file(L, IO_OUTPUT, "stdout");
    luaio_create_std_file(L, nullptr, "stderr");
    lua_pushvalue(L, -1);
    lua_setglobal(L, LUA_IOLIBNAME);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, LUA_IOLIBNAME);
    lua_pop(L, 2);
}

// Chunk loading.

struct luaio_load_state {
    int n;  // bytes waiting in buff before the file's own
    PHYSFS_File *f;
    char buff[BUFSIZ];
};

const char *luaio_reader(lua_State *, void *ud, size_t *size)
{
    auto *lf = static_cast<luaio_load_state *>(ud);
    if (lf->n > 0) {
        *size = static_cast<size_t>(lf->n);
        lf->n = 0;
    } else {
        if (fs_feof(lf->f))
            return nullptr;
        *size = fs_fread(lf->buff, 1, sizeof(lf->buff), lf->f);
    }
    return lf->buff;
}

int luaio_file_error(lua_State *L, const char *what, int fnameindex)
{
    int code = 0;
    const char *err = luaio_last_error(&code);
    const char *filename = lua_tostring(L, fnameindex) + 1;
    lua_pushfstring(L, "cannot %s %s: %s", what, filename, err);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

int luaio_skip_bom(luaio_load_state *lf)
{
    const char *p = "\xEF\xBB\xBF";
    int c;
    lf->n = 0;
    do {
        c = fs_fgetc(lf->f);
        if (c == EOF || c != *reinterpret_cast<const unsigned char *>(p++))
            return c;
        lf->buff[lf->n++] = static_cast<char>(c);
    } while (*p != '\0');
    lf->n = 0;  // the mark is dropped
    return fs_fgetc(lf->f);
}

// Skips a first line starting with '#' (a Unix script's line).
bool luaio_skip_comment(luaio_load_state *lf, int *cp)
{
    int c = *cp = luaio_skip_bom(lf);
    if (c != '#')
        return false;
    do {
        c = fs_fgetc(lf->f);
    } while (c != EOF && c != '\n');
    *cp = fs_fgetc(lf->f);
    return true;
}

int luaio_load_aux(lua_State *L, int status, int envidx)
{
    if (status == LUA_OK) {
        if (envidx != 0) {
            lua_pushvalue(L, envidx);
            if (!lua_setupvalue(L, -2, 1))
                lua_pop(L, 1);
        }
        return 1;
    }
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
}

int luaio_loadfile(lua_State *L)
{
    const char *fname = luaL_optstring(L, 1, nullptr);
    const char *mode = luaL_optstring(L, 2, nullptr);
    int env = !lua_isnone(L, 3) ? 3 : 0;
    return luaio_load_aux(L, luaio_loadfilex(L, fname, mode), env);
}

int luaio_dofile_continue(lua_State *L, int, lua_KContext)
{
    return lua_gettop(L) - 1;
}

int luaio_dofile(lua_State *L)
{
    const char *fname = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaio_loadfilex(L, fname, nullptr) != LUA_OK)
        return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, luaio_dofile_continue);
    return luaio_dofile_continue(L, 0, 0);
}

// Module search.

bool luaio_readable(const char *filename)
{
    PHYSFS_File *f = fs_fopen(filename, "r");
    if (!f)
        return false;
    fs_close(f);
    return true;
}

const char *luaio_next_filename(char **path, char *end)
{
    char *name = *path;
    if (name == end)
        return nullptr;
    if (*name == '\0') {
        *name = *LUA_PATH_SEP;  // put back the separator cut by the previous call
        name++;
    }
    char *sep = strchr(name, *LUA_PATH_SEP);
    if (!sep)
        sep = end;
    *sep = '\0';
    *path = sep;
    return name;
}

void luaio_push_not_found(lua_State *L, const char *path)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addstring(&b, "no file '");
    luaL_addgsub(&b, path, LUA_PATH_SEP, "'\n\tno file '");
    luaL_addstring(&b, "'");
    luaL_pushresult(&b);
}

const char *luaio_search_path(lua_State *L, const char *name, const char *path, const char *sep,
                              const char *dirsep)
{
    if (*sep != '\0' && strchr(name, *sep))
        name = luaL_gsub(L, name, sep, dirsep);
    luaL_Buffer buff;
    luaL_buffinit(L, &buff);
    luaL_addgsub(&buff, path, LUA_PATH_MARK, name);
    luaL_addchar(&buff, '\0');
    char *pathname = luaL_buffaddr(&buff);
    char *end = pathname + luaL_bufflen(&buff) - 1;
    while (const char *filename = luaio_next_filename(&pathname, end)) {
        if (luaio_readable(filename))
            return lua_pushstring(L, filename);
    }
    luaL_pushresult(&buff);
    luaio_push_not_found(L, lua_tostring(L, -1));
    return nullptr;
}

int luaio_searchpath(lua_State *L)
{
    const char *f = luaio_search_path(L, luaL_checkstring(L, 1), luaL_checkstring(L, 2),
                                      luaL_optstring(L, 3, "."), luaL_optstring(L, 4, LUA_DIRSEP));
    if (f)
        return 1;
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;
}

int luaio_searcher_lua(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char *path = lua_tostring(L, -1);
    if (!path)
        luaL_error(L, "'package.%s' must be a string", "path");
    const char *filename = luaio_search_path(L, name, path, ".", LUA_DIRSEP);
    if (!filename)
        return 1;  // the "no file" message
    if (luaio_loadfilex(L, filename, nullptr) == LUA_OK) {
        lua_pushstring(L, filename);
        return 2;
    }
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1),
                      filename, lua_tostring(L, -1));
}

// The stock search path, whatever LUA_PATH says; LUA_CPATH is ignored too.
const char *const LUAIO_DEFAULT_PATH =
    "/usr/local/share/lua/5.4/?.lua;/usr/local/share/lua/5.4/?/init.lua;"
    "/usr/local/lib/lua/5.4/?.lua;/usr/local/lib/lua/5.4/?/init.lua;./?.lua;./?/init.lua";
const char *const LUAIO_DEFAULT_CPATH = "/usr/local/lib/lua/5.4/?.so;/usr/local/lib/lua/5.4/loadall.so;./?.so";

void luaio_install_package(lua_State *L)
{
    lua_getglobal(L, LUA_LOADLIBNAME);
    lua_pushstring(L, LUAIO_DEFAULT_PATH);
    lua_setfield(L, -2, "path");
    lua_pushstring(L, LUAIO_DEFAULT_CPATH);
    lua_setfield(L, -2, "cpath");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushcfunction(L, luaio_searchpath);
    lua_setfield(L, -2, "searchpath");
    // Searchers: the preload one as it was, then ours for Lua files; no C searchers.
    lua_getfield(L, -1, "searchers");
    lua_rawgeti(L, -1, 1);
    lua_createtable(L, 2, 0);
    lua_insert(L, -2);
    lua_rawseti(L, -2, 1);
    lua_pushvalue(L, -3);  // the package table, as the searcher's upvalue
    lua_pushcclosure(L, luaio_searcher_lua, 1);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, -3, "searchers");
    lua_pop(L, 2);
}

// What the standard streams would have carried goes nowhere: print still
// converts its arguments (so a failing __tostring raises), then writes nothing.
int luaio_print(lua_State *L)
{
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        luaL_tolstring(L, i, nullptr);
        lua_pop(L, 1);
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

int luaio_loadfilex(lua_State *L, const char *filename, const char *mode)
{
    luaio_load_state lf;
    int c;
    int fnameindex = lua_gettop(L) + 1;
    if (!filename) {
        lua_pushliteral(L, "=stdin");
        lf.f = nullptr;
    } else {
        lua_pushfstring(L, "@%s", filename);
        lf.f = fs_fopen(filename, "r");
        if (!lf.f)
            return luaio_file_error(L, "open", fnameindex);
    }
    lf.n = 0;
    if (luaio_skip_comment(&lf, &c))
        lf.buff[lf.n++] = '\n';  // keeps the line numbers right
    if (c == LUA_SIGNATURE[0]) {
        lf.n = 0;
        if (filename) {
            lf.f = fs_freopen(filename, "rb", lf.f);
            if (!lf.f)
                return luaio_file_error(L, "reopen", fnameindex);
            luaio_skip_comment(&lf, &c);
        }
    }
    if (c != EOF)
        lf.buff[lf.n++] = static_cast<char>(c);
    int status = lua_load(L, luaio_reader, &lf, lua_tostring(L, -1), mode);
    int readstatus = fs_ferror(lf.f);
    if (filename)
        fs_close(lf.f);
    if (readstatus) {
        lua_settop(L, fnameindex);
        return luaio_file_error(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

void luaio_install(lua_State *L)
{
    luaio_install_io(L);
    lua_pushcfunction(L, luaio_loadfile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, luaio_dofile);
    lua_setglobal(L, "dofile");
    lua_pushcfunction(L, luaio_print);
    lua_setglobal(L, "print");
    luaio_install_package(L);
    lua_getglobal(L, LUA_DBLIBNAME);
    lua_pushcfunction(L, luaio_debug_debug);
    lua_setfield(L, -2, "debug");
    lua_pop(L, 1);
    lua_setwarnf(L, luaio_warn, nullptr);
    lua_atpanic(L, luaio_panic);
}
