// Lua's chunk loader and module searcher on the virtual file system: stock
// Lua's loadfile, dofile, Lua-file searcher and searchpath, with the C streams
// replaced by the fs_ ones. Errors say what the C library would (errno, set by
// the file layer).
#include "script/lua_load.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <lua.hpp>

#include "fs_file.h"

namespace {

// ---- Chunk loading ----------------------------------------------------------

struct luaload_state {
    int n;  // bytes waiting in buff before the file's own
    PHYSFS_File *f;
    char buff[BUFSIZ];
};

const char *luaload_reader(lua_State *, void *ud, size_t *size)
{
    auto *lf = static_cast<luaload_state *>(ud);
    if (lf->n > 0) {  // are there pre-read bytes to be read?
        *size = static_cast<size_t>(lf->n);
        lf->n = 0;  // no more pre-read bytes
    } else {
        // A read may give bytes and reach the end at once; the next call must
        // then stop before reading again.
        if (fs_feof(lf->f))
            return nullptr;
        *size = fs_fread(lf->buff, 1, sizeof(lf->buff), lf->f);  // read a block
    }
    return lf->buff;
}

// Replaces the chunk name at fnameindex by the message "cannot <what> <name>",
// with the C library's reason when there is one.
int luaload_file_error(lua_State *L, const char *what, int fnameindex)
{
    int err = errno;
    const char *filename = lua_tostring(L, fnameindex) + 1;  // skip the '@'
    if (err != 0)
        lua_pushfstring(L, "cannot %s %s: %s", what, filename, strerror(err));
    else
        lua_pushfstring(L, "cannot %s %s", what, filename);
    lua_remove(L, fnameindex);
    return LUA_ERRFILE;
}

// Skips a UTF-8 byte-order mark; returns the first byte after it. Bytes of a
// partial mark stay in the buffer to be read.
int luaload_skip_bom(luaload_state *lf)
{
    const char *p = "\xEF\xBB\xBF";
    int c;
    lf->n = 0;
    do {
        c = fs_fgetc(lf->f);
        if (c == EOF || c != *reinterpret_cast<const unsigned char *>(p++))
            return c;
        lf->buff[lf->n++] = static_cast<char>(c);  // keep the byte to be read
    } while (*p != '\0');
    lf->n = 0;  // the mark is dropped
    return fs_fgetc(lf->f);
}

// Skips a first line starting with '#' (a Unix script's line); *cp is the
// first byte after what was skipped.
bool luaload_skip_comment(luaload_state *lf, int *cp)
{
    int c = *cp = luaload_skip_bom(lf);
    if (c != '#')
        return false;
    do {
        c = fs_fgetc(lf->f);
    } while (c != EOF && c != '\n');
    *cp = fs_fgetc(lf->f);  // the next byte after the comment
    return true;
}

// After a load: the chunk (with its environment set from envidx), or fail and
// the message.
int luaload_load_aux(lua_State *L, int status, int envidx)
{
    if (status == LUA_OK) {
        if (envidx != 0) {                 // an 'env' parameter?
            lua_pushvalue(L, envidx);      // the environment for the loaded function
            if (!lua_setupvalue(L, -2, 1))  // set it as the first upvalue
                lua_pop(L, 1);             // remove it when there is no upvalue
        }
        return 1;
    }
    luaL_pushfail(L);
    lua_insert(L, -2);  // put it before the error message
    return 2;           // return fail plus the message
}

int luaload_loadfile(lua_State *L)
{
    const char *fname = luaL_optstring(L, 1, nullptr);
    const char *mode = luaL_optstring(L, 2, nullptr);
    int env = !lua_isnone(L, 3) ? 3 : 0;  // the 'env' index, or 0 when there is none
    return luaload_load_aux(L, luaload_loadfilex(L, fname, mode), env);
}

int luaload_dofile_continue(lua_State *L, int, lua_KContext)
{
    return lua_gettop(L) - 1;  // everything but the file name
}

int luaload_dofile(lua_State *L)
{
    const char *fname = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (luaload_loadfilex(L, fname, nullptr) != LUA_OK)
        return lua_error(L);
    lua_callk(L, 0, LUA_MULTRET, 0, luaload_dofile_continue);  // call the chunk
    return luaload_dofile_continue(L, 0, 0);
}

// ---- Module search ----------------------------------------------------------

// Whether the file can be opened for reading (a directory cannot).
bool luaload_readable(const char *filename)
{
    PHYSFS_File *f = fs_fopen(filename, "r");
    if (!f)
        return false;
    fs_close(f);
    return true;
}

// The next name of a path list that was cut at its separators in place;
// null at the end.
const char *luaload_next_filename(char **path, char *end)
{
    char *name = *path;
    if (name == end)
        return nullptr;  // no more names
    if (*name == '\0') {
        *name = *LUA_PATH_SEP;  // put back the separator cut by the previous call
        name++;                 // skip it
    }
    char *sep = strchr(name, *LUA_PATH_SEP);  // find the next separator
    if (!sep)
        sep = end;  // the last name
    *sep = '\0';    // end the name here
    *path = sep;
    return name;
}

// Pushes the "no file 'x'" lines for every name of the path.
void luaload_push_not_found(lua_State *L, const char *path)
{
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    luaL_addstring(&b, "no file '");
    luaL_addgsub(&b, path, LUA_PATH_SEP, "'\n\tno file '");
    luaL_addstring(&b, "'");
    luaL_pushresult(&b);
}

// Pushes the first readable name of the path with name put in for the marks,
// and returns it; else pushes the "no file" lines and returns null.
const char *luaload_search_path(lua_State *L, const char *name, const char *path, const char *sep,
                                const char *dirsep)
{
    if (*sep != '\0' && strchr(name, *sep))
        name = luaL_gsub(L, name, sep, dirsep);  // replace sep by dirsep
    luaL_Buffer buff;
    luaL_buffinit(L, &buff);
    luaL_addgsub(&buff, path, LUA_PATH_MARK, name);  // add the path with the name in it
    luaL_addchar(&buff, '\0');
    char *pathname = luaL_buffaddr(&buff);  // writable list of file names
    char *end = pathname + luaL_bufflen(&buff) - 1;
    while (const char *filename = luaload_next_filename(&pathname, end)) {
        if (luaload_readable(filename))
            return lua_pushstring(L, filename);  // save and return the name
    }
    luaL_pushresult(&buff);  // push the path for the error message
    luaload_push_not_found(L, lua_tostring(L, -1));
    return nullptr;  // not found
}

int luaload_searchpath(lua_State *L)
{
    const char *f = luaload_search_path(L, luaL_checkstring(L, 1), luaL_checkstring(L, 2),
                                        luaL_optstring(L, 3, "."), luaL_optstring(L, 4, LUA_DIRSEP));
    if (f)
        return 1;
    // the error message is on top of the stack
    luaL_pushfail(L);
    lua_insert(L, -2);
    return 2;  // return fail plus the message
}

// require's searcher for Lua files: upvalue 1 is the package table.
int luaload_searcher_lua(lua_State *L)
{
    const char *name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char *path = lua_tostring(L, -1);
    if (!path)
        luaL_error(L, "'package.%s' must be a string", "path");
    const char *filename = luaload_search_path(L, name, path, ".", LUA_DIRSEP);
    if (!filename)
        return 1;  // the module is not found in this path: the "no file" lines
    if (luaload_loadfilex(L, filename, nullptr) == LUA_OK) {
        lua_pushstring(L, filename);  // the second argument to the module
        return 2;                     // return the open function and the file name
    }
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1),
                      filename, lua_tostring(L, -1));
}

// The stock search path, whatever LUA_PATH says; LUA_CPATH is ignored too.
const char *const LUALOAD_DEFAULT_PATH =
    "/usr/local/share/lua/5.4/?.lua;/usr/local/share/lua/5.4/?/init.lua;"
    "/usr/local/lib/lua/5.4/?.lua;/usr/local/lib/lua/5.4/?/init.lua;./?.lua;./?/init.lua";
const char *const LUALOAD_DEFAULT_CPATH = "/usr/local/lib/lua/5.4/?.so;/usr/local/lib/lua/5.4/loadall.so;./?.so";

void luaload_install_package(lua_State *L)
{
    lua_getglobal(L, LUA_LOADLIBNAME);  // push the package table
    lua_pushstring(L, LUALOAD_DEFAULT_PATH);
    lua_setfield(L, -2, "path");
    lua_pushstring(L, LUALOAD_DEFAULT_CPATH);
    lua_setfield(L, -2, "cpath");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushcfunction(L, luaload_searchpath);
    lua_setfield(L, -2, "searchpath");
    // Searchers: the preload one as it was, then ours for Lua files; no C searchers.
    lua_getfield(L, -1, "searchers");  // package, old searchers
    lua_rawgeti(L, -1, 1);             // package, old searchers, preload searcher
    lua_createtable(L, 2, 0);          // package, old searchers, preload searcher, new
    lua_insert(L, -2);                 // package, old searchers, new, preload searcher
    lua_rawseti(L, -2, 1);             // new[1] = preload searcher
    lua_pushvalue(L, -3);              // the package table, as the searcher's upvalue
    lua_pushcclosure(L, luaload_searcher_lua, 1);
    lua_rawseti(L, -2, 2);             // new[2] = the Lua-file searcher
    lua_setfield(L, -3, "searchers");  // package.searchers = new
    lua_pop(L, 2);                     // pop the old searchers and package
}

}  // namespace

int luaload_loadfilex(lua_State *L, const char *filename, const char *mode)
{
    luaload_state lf;
    int c;
    int fnameindex = lua_gettop(L) + 1;  // index of the file name on the stack
    if (!filename) {
        lua_pushliteral(L, "=stdin");
        lf.f = nullptr;  // the standard input is a null handle
    } else {
        lua_pushfstring(L, "@%s", filename);
        errno = 0;
        lf.f = fs_fopen(filename, "r");
        if (!lf.f)
            return luaload_file_error(L, "open", fnameindex);
    }
    lf.n = 0;
    if (luaload_skip_comment(&lf, &c))  // read the initial portion
        lf.buff[lf.n++] = '\n';          // add a newline to keep the line numbers right
    if (c == LUA_SIGNATURE[0]) {         // a precompiled chunk?
        lf.n = 0;                        // drop the newline put there
        if (filename) {                  // a real file?
            errno = 0;                   // no stale errors
            lf.f = fs_freopen(filename, "rb", lf.f);  // reopen in binary mode
            if (!lf.f)
                return luaload_file_error(L, "reopen", fnameindex);
            luaload_skip_comment(&lf, &c);  // read the initial portion again
        }
    }
    if (c != EOF)
        lf.buff[lf.n++] = static_cast<char>(c);  // the first byte is to be read
    errno = 0;                                   // no errors so far
    int status = lua_load(L, luaload_reader, &lf, lua_tostring(L, -1), mode);
    int readstatus = fs_ferror(lf.f);
    if (filename)
        fs_close(lf.f);  // close the file (even on errors)
    if (readstatus) {
        lua_settop(L, fnameindex);  // ignore the results of lua_load
        return luaload_file_error(L, "read", fnameindex);
    }
    lua_remove(L, fnameindex);
    return status;
}

void luaload_install(lua_State *L)
{
    lua_pushcfunction(L, luaload_loadfile);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, luaload_dofile);
    lua_setglobal(L, "dofile");
    luaload_install_package(L);
}
