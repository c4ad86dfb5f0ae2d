#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <sys/stat.h>

#include "fs.h"
#include "run_program.h"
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
    // (Everything a case gives is turned into one line by show, below.)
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

// Renders every result of a call, " | " between them, the same way in the
// engine and in stock Lua.
const char *const SHOW =
    "local function show(...) local t = table.pack(...) "
    "for i = 1, t.n do t[i] = tostring(t[i]) end return table.concat(t, ' | ') end ";

// Runs one case in Debian's stock interpreter, in the current directory.
std::string run_stock(const std::string &code)
{
    write_host_file("stock-case.lua", std::string(SHOW) + "io.stdout:write(show(" + code + "))");
    run_result r = run_program("/usr/bin/lua5.4", {"/usr/bin/lua5.4", "stock-case.lua"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// What failing file calls report: the C library's message and errno, as stock
// Lua gives them. Cases marked stock are also run in stock Lua, which must
// give the same; the others differ there on purpose (a directory is no file
// to open here; a huge count reads what there is instead of failing for
// memory).
TEST_F(LuaIo, FailedCallsReportWhatTheCLibraryWould)
{
    struct io_case {
        const char *code;
        const char *expected;
        bool stock;
    };
    const io_case cases[] = {
        {"io.open('missing.txt')", "nil | missing.txt: No such file or directory | 2", true},
        {"io.open('')", "nil | : No such file or directory | 2", true},
        {"io.open('sub')", "nil | sub: Is a directory | 21", false},
        {"loadfile('missing.lua')", "nil | cannot open missing.lua: No such file or directory", true},
        {"loadfile('sub')", "nil | cannot open sub: Is a directory", false},
        {"loadfile('')", "nil | cannot open : No such file or directory", true},
        {"pcall(dofile, 'missing.lua')", "false | cannot open missing.lua: No such file or directory", true},
        {"pcall(io.lines, 'missing.txt')", "false | cannot open file 'missing.txt' (No such file or directory)", true},
        {"pcall(io.input, 'missing.txt')", "false | cannot open file 'missing.txt' (No such file or directory)", true},
        {"pcall(io.lines, 'sub')", "false | cannot open file 'sub' (Is a directory)", false},
        // The error of an earlier call is not reported again.
        {"(function() io.open('missing.txt') return io.open('f.txt'):seek('set', -1) end)()",
         "nil | Invalid argument | 22", true},
        {"io.open('f.txt'):write('x')", "nil | Bad file descriptor | 9", true},
        // A failed seek keeps the byte that read(0) looked at.
        {"(function() local f = io.open('f.txt') return f:read(2), f:read(0), f:seek('cur', -10) end)()",
         "12 |  | nil | Invalid argument | 22", true},
        {"(function() local f = io.open('f.txt') f:read(2) f:read(0) f:seek('cur', -10) "
         "local at = f:seek() return f:read('a'), at end)()",
         "abc | 2", true},
        {"(function() local f = io.open('f.txt') return f:seek('set', 100), f:read(1) end)()", "100 | nil", true},
        {"(function() local f = io.open('f.txt') f:read(2) return f:read(2^45) end)()", "abc", false},
        {"(function() local f = io.open('f.txt') return f:read(-1) end)()", "12abc", false},
        {"package.searchpath('nomod', '?.lua;')", "nil | no file 'nomod.lua'\n\tno file ''", true},
        {"(function() package.path = '?.lua;' return pcall(require, 'nomod') end)()",
         "false | module 'nomod' not found:\n\tno field package.preload['nomod']\n\tno file 'nomod.lua'\n"
         "\tno file ''",
         false},
        {"(function() package.path = '?;' return pcall(require, 'sub') end)()",
         "false | module 'sub' not found:\n\tno field package.preload['sub']\n\tno file 'sub'\n\tno file ''",
         false},
    };
    ASSERT_EQ(mkdir("sub", 0755), 0);
    write_host_file("f.txt", "12abc");
    start();
    for (const io_case &c : cases) {
        EXPECT_EQ(run(std::string(SHOW) + "return show(" + c.code + ")"), c.expected) << c.code;
        if (c.stock) {
            EXPECT_EQ(run_stock(c.code), c.expected) << "stock Lua: " << c.code;
        }
    }
}

// Writes go to the write directory only; what is refused says why.
TEST_F(LuaIo, RefusedWritesReportWhy)
{
    struct io_case {
        const char *code;
        const char *expected;
    };
    const io_case before[] = {
        {"io.open('out.txt', 'w')", "nil | out.txt: Permission denied | 13"},
        {"pcall(io.output, 'out.txt')", "false | cannot open file 'out.txt' (Permission denied)"},
    };
    const io_case after[] = {
        {"io.open('../out.txt', 'w')", "nil | ../out.txt: Permission denied | 13"},
        {"io.open('sub', 'w')", "nil | sub: Is a directory | 21"},
        {"io.open('nodir/out.txt', 'a')", "nil | nodir/out.txt: No such file or directory | 2"},
    };
    ASSERT_EQ(mkdir("sub", 0755), 0);
    write_host_file("f.txt", "12abc");
    start();
    for (const io_case &c : before)
        EXPECT_EQ(run(std::string(SHOW) + "return show(" + c.code + ")"), c.expected) << c.code;
    fs_set_write_dir(dir.path.c_str());
    for (const io_case &c : after)
        EXPECT_EQ(run(std::string(SHOW) + "return show(" + c.code + ")"), c.expected) << c.code;
    EXPECT_FALSE(host_file_exists("../out.txt"));
}

// Long lines and whole files come through the read buffer unchanged, across
// buffer boundaries, with seeks and pushback in between.
TEST_F(LuaIo, LongLinesAndSeeksAcrossTheReadBuffer)
{
    std::string line(300000, 'x');
    for (size_t i = 0; i < line.size(); i += 997)
        line[i] = static_cast<char>('a' + i % 26);
    write_host_file("long.txt", line + "\n" + line + "\nend");
    write_zip_file("long.ql", {{"zipped.txt", line + "\n" + "tail"}});
    start({".", "long.ql"});
    lua_pushlstring(L, line.data(), line.size());
    lua_setglobal(L, "expected");
    EXPECT_EQ(run("local f = io.open('long.txt') local a, b, c = f:read('l', 'l', 'l') "
                  "return tostring(a == expected and b == expected) .. ' ' .. c"),
              "true end");
    EXPECT_EQ(run("local f = io.open('zipped.txt') local a = f:read('L') f:seek('set', 4095) "
                  "local b = f:read(3) f:seek('cur', -2) local c = f:read(2) f:seek('end', -4) "
                  "return tostring(a == expected .. '\\n') .. ' ' .. b .. ' ' .. c .. ' ' .. f:read('a')"),
              "true " + line.substr(4095, 3) + " " + line.substr(4096, 2) + " tail");
    EXPECT_EQ(run("local n = 0 for l in io.lines('long.txt') do n = n + #l end return n"),
              std::to_string(2 * line.size() + 3));
}

}  // namespace
