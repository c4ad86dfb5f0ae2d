// libFuzzer target for cbor.decode (src/cbor.lua). An error raised by the
// decoder is the expected answer to bad input; a crash, a hang or running out
// of memory is the fault. A value that decodes must also encode again: the
// decoder only builds what the encoder can write.
//
// The Lua interpreter is not instrumented, so the fuzzer would see no
// coverage of the decoder at all; a line hook feeds it pairs of consecutive
// source lines of cbor.lua through libFuzzer's extra counters instead.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t line_edge_count = 1 << 16;
__attribute__((section("__libfuzzer_extra_counters"), used))
uint8_t line_edges[line_edge_count];
int previous_line = 0;

void count_line(lua_State *L, lua_Debug *ar)
{
    if (!lua_getinfo(L, "l", ar))
        return;
    size_t edge = (static_cast<size_t>(previous_line) * 1024u +
                   static_cast<size_t>(ar->currentline)) % line_edge_count;
    if (line_edges[edge] != 255)
        ++line_edges[edge];
    previous_line = ar->currentline;
}

struct fuzz_state {
    lua_State *L = nullptr;
    int decode_ref = LUA_NOREF;
    int encode_ref = LUA_NOREF;
};

fuzz_state *fuzz_open()
{
    static fuzz_state st;
    if (st.L)
        return &st;
    st.L = luaL_newstate();
    luaL_openlibs(st.L);
    if (luaL_dofile(st.L, QUILLAMO_SOURCE_DIR "/src/cbor.lua") != LUA_OK ||
        !lua_istable(st.L, -1)) {
        fprintf(stderr, "fuzz_cbor: cannot load cbor.lua: %s\n", lua_tostring(st.L, -1));
        abort();
    }
    lua_getfield(st.L, -1, "decode");
    st.decode_ref = luaL_ref(st.L, LUA_REGISTRYINDEX);
    lua_getfield(st.L, -1, "encode");
    st.encode_ref = luaL_ref(st.L, LUA_REGISTRYINDEX);
    lua_settop(st.L, 0);
    lua_sethook(st.L, count_line, LUA_MASKLINE, 0);
    return &st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_state *st = fuzz_open();
    lua_State *L = st->L;
    previous_line = 0;
    lua_rawgeti(L, LUA_REGISTRYINDEX, st->encode_ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, st->decode_ref);
    lua_pushlstring(L, reinterpret_cast<const char *>(data), size);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_pcall(L, 1, 1, 0) != LUA_OK) {
        fprintf(stderr, "fuzz_cbor: decoded value does not encode: %s\n", lua_tostring(L, -1));
        abort();
    }
    lua_settop(L, 0);
    return 0;
}
