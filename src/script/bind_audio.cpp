// Engine functions for the audio: RAD music through the music service, the
// PC speaker (tones, divisor sequences, sound banks, 8-bit samples) and WAV
// files as sample sources. The player takes every buffer it is given, so it
// is always handed copies, never the buffers a handle owns.

#include <cstdlib>
#include <cstring>

#include "audio/pcspeaker.h"
#include "audio/rad.h"
#include "log.h"
#include "script/bind_args.h"
#include "script/bind_audio.h"
#include "script/handles.h"
#include "script/script.h"
#include "wave/wave.h"

namespace {

// More divisors than this are no sound effect but a mistake (about two hours
// at 140 steps a second), refused before anything is allocated.
constexpr lua_Integer MAX_DIVISORS = lua_Integer{1} << 20;

// A bank's records not yet handed to their handles, released by the collector
// should Lua run out of memory while the entries are made.
int lua_ql_pc_speaker_bank_gc(lua_State *L)
{
    pcspeaker_ifs_list_free(static_cast<pcspeaker_ifs_list *>(handle_take(L, 1, lua_ql_pc_speaker_bank_gc)));
    return 0;
}

}  // namespace

int lua_ql_wave_gc(lua_State *L)
{
    wave_close(static_cast<WaveFile *>(handle_take(L, 1, lua_ql_wave_gc)));
    return 0;
}

int lua_ql_pc_speaker_data_gc(lua_State *L)
{
    pcspeaker_data_free(static_cast<pcspeaker_data *>(handle_take(L, 1, lua_ql_pc_speaker_data_gc)));
    return 0;
}

int lua_ql_pc_speaker_tone(lua_State *L)
{
    pcspeaker_tone(arg_float(L, 1));
    return 0;
}

int lua_ql_pc_speaker_stop(lua_State *)
{
    pcspeaker_stop();
    return 0;
}

// The music functions return once the command is queued; the queries show
// what the music tick last left, not commands still waiting.
int lua_ql_rad_load(lua_State *L)
{
    // The service keeps its own copy of the path.
    char *path = lua_string_dup(L, 1, nullptr);
    bool loaded = rad_load(path);
    free(path);
    lua_pushboolean(L, loaded);
    return 1;
}

int lua_ql_rad_play(lua_State *)
{
    rad_play();
    return 0;
}

int lua_ql_rad_stop(lua_State *)
{
    rad_stop();
    return 0;
}

int lua_ql_rad_get_path(lua_State *L)
{
    lua_pushstring(L, rad_get_path());
    return 1;
}

int lua_ql_rad_get_volume(lua_State *L)
{
    lua_pushinteger(L, rad_get_volume());
    return 1;
}

int lua_ql_rad_set_volume(lua_State *L)
{
    rad_set_volume(arg_u8(L, 1));
    return 0;
}

int lua_ql_rad_get_position(lua_State *L)
{
    uint8_t order = rad_get_order();
    uint8_t line = rad_get_line();
    lua_pushinteger(L, order);
    lua_pushinteger(L, line);
    return 2;
}

int lua_ql_rad_set_position(lua_State *L)
{
    uint8_t order = arg_u8(L, 1);
    uint8_t line = arg_u8(L, 2);
    rad_set_position(order, line);
    return 0;
}

int lua_ql_rad_fade_in(lua_State *L)
{
    rad_fade_in(static_cast<uint32_t>(arg_i32(L, 1)));
    return 0;
}

int lua_ql_rad_fade_out(lua_State *L)
{
    rad_fade_out(static_cast<uint32_t>(arg_i32(L, 1)));
    return 0;
}

int lua_ql_wave(lua_State *L)
{
    // The handle exists before the file is opened, so nothing leaks if Lua
    // runs out of memory making it.
    void **block = handle_push(L, "QLWave", lua_ql_wave_gc);
    char *path = lua_string_dup(L, 1, nullptr);
    WaveFile *wave = wave_open(path, WAVE_OPEN_READ);
    free(path);
    if (!wave) {
        log_debug("lua_ql_wave: couldn't allocate wave!\n");
        lua_pushnil(L);
        return 1;
    }
    const wave_error *err = wave_err();
    if (err->code != WAVE_OK) {
        log_debug("lua_ql_wave: something bad happened - %d %s\n", err->code,
                  err->message ? err->message : "");
        wave_err_clear();
        wave_close(wave);
        lua_pushnil(L);
        return 1;
    }
    *block = wave;
    return 1;
}

int lua_ql_pc_speaker_play_sample(lua_State *L)
{
    auto *wave = static_cast<WaveFile *>(handle_get(L, 1, lua_ql_wave_gc));
    if (!wave) {
        log_debug("lua_ql_pc_speaker_play_sample: invalid or missing wave pointer\n");
        return 0;
    }
    if (wave_get_sample_size(wave) != 1) {
        log_debug("lua_ql_pc_speaker_play_sample: wave needs to be 8-bit samples\n");
        return 0;
    }
    if (wave_get_num_channels(wave) != 1) {
        log_debug("lua_ql_pc_speaker_play_sample: wave needs to be mono\n");
        return 0;
    }
    uint32_t rate = wave_get_sample_rate(wave);
    if (rate != 8000 && rate != 16000) {
        log_debug("lua_ql_pc_speaker_play_sample: wave needs to have a sample rate of 8000 or 16000\n");
        return 0;
    }
    if (wave_seek(wave, 0, 0) != WAVE_OK) {
        wave_err_clear();
        return 0;
    }
    // A data chunk may claim more bytes than the file holds: only what the
    // file holds is allocated and read, and only what was read is played.
    uint64_t length = wave_get_length_in_file(wave);
    if (wave_err()->code != WAVE_OK || length > UINT32_MAX) {
        wave_err_clear();
        return 0;
    }
    auto *buffer = static_cast<uint8_t *>(malloc(length ? length : 1));
    if (!buffer)
        return 0;
    size_t frames = wave_read(wave, buffer, length);
    if (wave_err()->code != WAVE_OK) {
        wave_err_clear();
        free(buffer);
        return 0;
    }
    pcspeaker_play_sample(buffer, static_cast<uint32_t>(frames), rate);
    return 0;
}

int lua_ql_pc_speaker_play_data(lua_State *L)
{
    auto *data = static_cast<pcspeaker_data *>(handle_get(L, 1, lua_ql_pc_speaker_data_gc));
    if (!data) {
        log_debug("lua_ql_pc_speaker_play_data: invalid or missing ql_pc_speaker_data pointer\n");
        return 0;
    }
    size_t bytes = static_cast<size_t>(data->count) * sizeof(uint16_t);
    auto *copy = static_cast<uint16_t *>(malloc(bytes ? bytes : 1));
    if (!copy)
        return 0;
    if (bytes)
        memcpy(copy, data->divisors, bytes);
    pcspeaker_play_data(copy, data->count, data->rate);
    return 0;
}

int lua_ql_pc_speaker_load_ifs(lua_State *L)
{
    const char *path = luaL_checkstring(L, 1);
    void **guard = handle_push(L, "QLPCSpeakerBank", lua_ql_pc_speaker_bank_gc);
    int guard_index = lua_gettop(L);
    pcspeaker_ifs_list *bank = load_pc_speaker_ifs(path);
    if (!bank) {
        lua_pushnil(L);
        return 1;
    }
    *guard = bank;
    lua_createtable(L, static_cast<int>(bank->count), 0);
    for (uint32_t i = 0; i < bank->count; i++) {
        lua_createtable(L, 0, 3);
        lua_pushstring(L, "QLPCSpeakerData");
        lua_setfield(L, -2, "_type");
        if (bank->entries[i] && bank->entries[i]->name) {
            lua_pushstring(L, bank->entries[i]->name);
            lua_setfield(L, -2, "name");
        }
        void **block = handle_push(L, "QLPCSpeakerData", lua_ql_pc_speaker_data_gc);
        // The record belongs to its handle from here on.
        *block = bank->entries[i];
        bank->entries[i] = nullptr;
        lua_setfield(L, -2, "ptr");
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    // The list and its array are all that is left to free.
    pcspeaker_ifs_list_free(
        static_cast<pcspeaker_ifs_list *>(handle_take(L, guard_index, lua_ql_pc_speaker_bank_gc)));
    return 1;
}

int lua_ql_pc_speaker_data(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    uint16_t rate = arg_u16(L, 2);
    lua_Integer count = luaL_len(L, 1);
    luaL_argcheck(L, count >= 0 && count <= MAX_DIVISORS, 1, "at most 1048576 divisors expected");
    // Every element is checked before anything is allocated, so an argument
    // error leaks nothing; raw reads run no Lua code, so the second pass
    // reads what the first checked.
    for (lua_Integer i = 1; i <= count; i++) {
        lua_rawgeti(L, 1, i);
        luaL_checkinteger(L, -1);
        lua_pop(L, 1);
    }
    void **block = handle_push(L, "QLPCSpeakerData", lua_ql_pc_speaker_data_gc);
    auto *divisors = static_cast<uint16_t *>(calloc(count ? static_cast<size_t>(count) : 1, sizeof(uint16_t)));
    if (!divisors) {
        lua_pushnil(L);
        return 1;
    }
    for (lua_Integer i = 1; i <= count; i++) {
        lua_rawgeti(L, 1, i);
        divisors[i - 1] = static_cast<uint16_t>(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    pcspeaker_data *data = pcspeaker_data_new(divisors, static_cast<uint32_t>(count), rate, nullptr);
    if (!data) {
        lua_pushnil(L);
        return 1;
    }
    *block = data;
    return 1;
}
