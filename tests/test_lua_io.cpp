#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <sys/stat.h>

#include "fs.h"
#include "script/lua_io.h"
#include "temp_dir.h"
#include "zip_writer.h"

namespace {

// A Lua state with the standard libraries and the engine's stream layer, on a
// virtual file system of the given mounts (none: the current directory).
class LuaIo : public testing::Test {
protected:
    temp_dir dir;
    lua_State *L = nullptr;

    void start(std::vector<std::string> paths = {})
    {
        std::vector<char *> argv;
        for (std::string &p : paths)
            argv.push_back(p.data());
        fs_init("quillamo", static_cast<int32_t>(argv.size()), argv.data());
        L = luaL_newstate();
        luaL_openlibs(L);
        luaio_install(L);
    }

    void TearDown() override
    {
        if (L)
            lua_close(L);
        fs_shutdown();
    }

    // Runs a chunk that must succeed; returns what it returns, as text.
    std::string run(const std::string &code)
    {
        int base = lua_gettop(L);
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            std::string err = lua_tostring(L, -1);
            lua_settop(L, base);
            ADD_FAILURE() << err << "\nin:\n" << code;
            return "";
        }
        const char *s = luaL_tolstring(L, -1, nullptr);
        std::string out = s ? s : "";
        lua_settop(L, base);
        return out;
    }
};

TEST_F(LuaIo, FilesAreFoundAlongTheSearchPathAndInsideArchives)
{
    ASSERT_EQ(mkdir("data", 0755), 0);
    write_host_file("data/a.txt", "from data\nsecond\n");
    write_host_file("data/mod.lua", "return {name = 'data mod'}\n");
    write_zip_file("game.ql", {{"a.txt", "from the archive\n"},
                               {"b.txt", "only here\n"},
                               {"lib/zipmod.lua", "return 'zip ' .. select(1, ...)\n"},
                               {"chunk.lua", "#!/usr/bin/lua\nreturn debug.getinfo(1, 'Sl')\n"}});
    start({"data", "game.ql"});
    // The first mount hides the same name in later ones.
    EXPECT_EQ(run("local f = io.open('a.txt') local s = f:read('a') f:close() return s"), "from data\nsecond\n");
    EXPECT_EQ(run("return io.open('b.txt'):read('l')"), "only here");
    EXPECT_EQ(run("local t = {} for l in io.lines('a.txt') do t[#t+1] = l end return table.concat(t, '|')"),
              "from data|second");
    EXPECT_EQ(run("return dofile('mod.lua').name"), "data mod");
    // A first line starting with '#' is skipped but still counts as a line.
    EXPECT_EQ(run("local i = loadfile('chunk.lua')() return i.source .. ':' .. i.currentline"), "@chunk.lua:2");
    EXPECT_EQ(run("package.path = 'lib/?.lua' return require('zipmod')"), "zip zipmod");
    EXPECT_EQ(run("return package.searchpath('zipmod', 'nowhere/?.lua;lib/?.lua')"), "lib/zipmod.lua");
}

TEST_F(LuaIo, DefaultModulePathsNeverMatchAndCModulesCannotLoad)
{
    write_host_file("local.lua", "return 1\n");
    start();
    std::string err = run("local ok, e = pcall(require, 'local') return e");
    EXPECT_NE(err.find("no file './local.lua'"), std::string::npos) << err;
    EXPECT_EQ(run("return package.loadlib == nil and #package.searchers == 2"), "true");
    EXPECT_EQ(run("return select(2, pcall(io.popen, 'ls'))"), "'popen' not supported");
    EXPECT_EQ(run("return select('#', loadfile('missing.lua'))"), "2");
    EXPECT_NE(run("return select(2, loadfile('missing.lua'))").find("cannot open missing.lua"), std::string::npos);
}

TEST_F(LuaIo, StandardStreamsAreNullHandles)
{
    start();
    EXPECT_EQ(run("local ok, msg = io.write('x') return tostring(ok) .. ' ' .. type(msg)"), "nil string");
    EXPECT_EQ(run("return tostring(io.stdout:write('x'))"), "nil");
    EXPECT_EQ(run("return tostring(io.stderr:write('x'))"), "nil");
    EXPECT_EQ(run("return tostring(io.read('l'))"), "nil");
    EXPECT_EQ(run("return tostring(io.stdin:read('a'))"), "");
    EXPECT_EQ(run("print('nothing', 1, {}) return 'printed'"), "printed");
    EXPECT_EQ(run("debug.debug() return 'back'"), "back");
    EXPECT_EQ(run("warn('lost') return 'warned'"), "warned");
    EXPECT_EQ(run("return select(2, io.stdout:close())"), "cannot close standard file");
    EXPECT_EQ(run("return io.type(io.stdout)"), "file");
    // With no standard input, loading from it gives an empty chunk.
    EXPECT_EQ(run("return select('#', loadfile()())"), "0");
}

TEST_F(LuaIo, WritingNeedsAWriteDirectory)
{
    start();
    EXPECT_EQ(run("local f, msg = io.open('out.txt', 'w') return tostring(f) .. ' ' .. type(msg)"), "nil string");
    fs_set_write_dir(dir.path.c_str());
    EXPECT_EQ(run("local f = assert(io.open('out.txt', 'w')) f:write('line ', 42, ' ', 1.5, '\\n') f:close()"
                  "return io.open('out.txt'):read('a')"),
              "line 42 1.5\n");
    EXPECT_EQ(read_host_file("out.txt"), "line 42 1.5\n");
    EXPECT_EQ(run("local f = io.open('out.txt', 'a') f:write('more') f:close() return io.open('out.txt'):read('a')"),
              "line 42 1.5\nmore");
    EXPECT_EQ(run("io.output('via-output.txt') io.write('default out') io.close() "
                  "return io.open('via-output.txt'):read('a')"),
              "default out");
    EXPECT_EQ(run("local ok, e = pcall(io.open, 'x', 'rw') return e"), "bad argument #2 to 'io.open' (invalid mode)");
}

TEST_F(LuaIo, ReadFormatsAndPositions)
{
    write_host_file("nums.txt", "  12 0x1F -3.5e2 word\nnext line\n");
    start();
    EXPECT_EQ(run("local f = io.open('nums.txt') local a, b, c = f:read('n', 'n', 'n') "
                  "return a .. ' ' .. b .. ' ' .. c .. ' ' .. math.type(a) .. ' ' .. math.type(c)"),
              "12 31 -350.0 integer float");
    // A failed number read takes nothing but what it looked at; the position
    // counts the byte pushed back.
    EXPECT_EQ(run("local f = io.open('nums.txt') f:read('n', 'n', 'n') local pos = f:seek() "
                  "local bad = f:read('n') return tostring(bad) .. ' ' .. pos .. ' ' .. f:read('l')"),
              "nil 16 word");
    EXPECT_EQ(run("local f = io.open('nums.txt') f:seek('set', 17) return f:read(4) .. '|' .. f:read('L')"),
              "word|\n");
    EXPECT_EQ(run("local f = io.open('nums.txt') f:read('a') return tostring(f:read(0)) .. ' ' .. "
                  "tostring(f:read('l')) .. ' ' .. f:read('a') .. '|' .. f:seek('end')"),
              "nil nil |32");
    EXPECT_EQ(run("local f = io.open('nums.txt') local r = {} for a in f:lines(5) do r[#r+1] = a end "
                  "return #r .. '[' .. r[1] .. ']' .. r[7]"),
              "7[  12 ]e\n");
    EXPECT_EQ(run("local f = io.open('nums.txt') f:close() return tostring(f) .. ' ' .. io.type(f) .. ' ' .. "
                  "select(2, pcall(f.read, f))"),
              "file (closed) closed file attempt to use a closed file");
}

}  // namespace
