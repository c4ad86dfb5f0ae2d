// Lua's io library on the virtual file system: a 4 MiB line read with
// read('l') (a byte at a time through the file layer, as Lua's line reader
// works) and the same file read whole, from a mounted directory.
//
// For a count that does not depend on the machine's load, run it under
// callgrind: valgrind --tool=callgrind build-bench/bench/bench_lua_io
//   --benchmark_min_time=0.000001

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <string>
#include <unistd.h>

#include "fs.h"
#include "script/lua_io.h"

namespace {

constexpr size_t LINE_BYTES = 4 << 20;

struct lua_session {
    char dir[32] = "/tmp/ql-bench-XXXXXX";
    lua_State *L = nullptr;

    lua_session()
    {
        if (!mkdtemp(dir))
            abort();
        std::string path = std::string(dir) + "/long.txt";
        FILE *f = fopen(path.c_str(), "wb");
        std::string line(LINE_BYTES, 'q');
        fwrite(line.data(), 1, line.size(), f);
        fputs("\nend\n", f);
        fclose(f);
        char *paths[] = {dir};
        fs_init("quillamo", 1, paths);
        L = luaL_newstate();
        luaL_openlibs(L);
        luaio_install(L);
    }
    ~lua_session()
    {
        lua_close(L);
        fs_shutdown();
        remove((std::string(dir) + "/long.txt").c_str());
        rmdir(dir);
    }
    void run(const char *code)
    {
        if (luaL_dostring(L, code) != LUA_OK)
            abort();
        lua_settop(L, 0);
    }
};

void read_line(benchmark::State &state)
{
    lua_session s;
    for (auto _ : state)
        s.run("local f = io.open('long.txt') assert(#f:read('l') == 4 << 20) f:close()");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LINE_BYTES));
}

void read_all(benchmark::State &state)
{
    lua_session s;
    for (auto _ : state)
        s.run("local f = io.open('long.txt') assert(#f:read('a') > 4 << 20) f:close()");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * LINE_BYTES));
}

}  // namespace

BENCHMARK(read_line)->Unit(benchmark::kMillisecond);
BENCHMARK(read_all)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
