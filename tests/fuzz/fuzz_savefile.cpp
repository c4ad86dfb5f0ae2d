// libFuzzer target for the save-file reader of the script library: the real
// library runs in the real script host, over the virtual file system, on a
// small game (fuzz_game below), and reads the input as slot 0. For each
// file:
//   - QLGetSaveStateSummary(0) never raises, whatever the file holds;
//   - QLLoadState(0) never raises;
//   - a file that QLLoadState accepts (it queues the reset) loads: in a
//     fresh state, as after the reset, _QLInitFromStateFile raises nothing,
//     since there an error would end the game.
// A crash, a hang (a runaway bound below) or a broken rule is the fault.
//
// The Lua interpreter is not instrumented and compares strings without
// memcmp, so the fuzzer could neither see coverage nor get past the magic
// and the chunk ids on its own. A line hook feeds it pairs of consecutive
// lines of the library through libFuzzer's extra counters, and the first
// input byte picks how the rest becomes the file:
//   0  the bytes as they are
//   1  the magic, then the bytes
//   2  the magic and version 2, 0, then the bytes
//   3  the magic and version 1, 0, then the bytes (the older form's CBOR)
//   4  a sound header of five chunks, then a DATA chunk holding the bytes
//   5  chunks spelled by the bytes: an id from a list, a length that is
//      right or off, a payload
//   6  a state table built by FuzzState in the game from the bytes (vars,
//      actors, rooms, current room of every shape), encoded by the library's
//      own CBOR encoder into a file of either form
#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers.h"
#include "event.h"
#include "fs.h"
#include "graphics/palette.h"
#include "log.h"
#include "script/script.h"

// The video table of this target (the others are null_tables.cpp's, but for
// the system and timer slots set below): nothing is drawn; rooms ask for the
// screen's size.
namespace {
void fuzz_screen_dims(uint16_t *width, uint16_t *height)
{
    *width = 320;
    *height = 200;
}

video_driver fuzz_video_table()
{
    video_driver v{};
    v.get_screen_dims = fuzz_screen_dims;
    return v;
}
const video_driver fuzz_video = fuzz_video_table();
}  // namespace

const video_driver &platform_video_driver = fuzz_video;

namespace {

std::string work_dir;

// The system slots the game's start-up and the save functions call: the
// write directory is the work directory, as the current directory on DOS.
char *fuzz_app_data_path()
{
    return strdup((work_dir + "/").c_str());
}

void fuzz_set_game_info(const char *, const char *, const char *)
{
    fs_set_write_dir((work_dir + "/").c_str());
}

uint32_t fuzz_millis()
{
    return 0;
}

void do_nothing() {}

const system_driver fuzz_system{
    .init = do_nothing,
    .set_game_info = fuzz_set_game_info,
    .get_app_data_path = fuzz_app_data_path,
    .shutdown = do_nothing,
};

timer_driver fuzz_timer_table()
{
    timer_driver t{};
    t.get_millis = fuzz_millis;
    t.get_ticks = fuzz_millis;
    return t;
}
const timer_driver fuzz_timer = fuzz_timer_table();

// Two rooms, one with walk boxes, three actors, handlers for both rooms;
// _QLReset is replaced so that an accepted load is only noted. FuzzState
// builds a save file from bytes.
const char *const fuzz_game = R"lua(
QLSetGameInfo('fuzz', '1.0', 'Fuzz')
_QLReset = function(path) fuzz_reset = path end
hall = QLRoom('hall', 640, 200)
QLRoomSetWalkBoxes(hall, {
    QLWalkBox(QLPoint(10, 100), QLPoint(300, 100), QLPoint(300, 190), QLPoint(10, 190)),
    QLWalkBox(QLPoint(300, 120), QLPoint(600, 120), QLPoint(620, 180), QLPoint(300, 180)),
})
yard = QLRoom('yard', 320, 400)
QLAddRoom(hall) QLAddRoom(yard)
QLRoomAddObject(yard, QLBackground(nil, 0, 0, 3))
hero, cat, ghost = QLActor('hero', 20, 150), QLActor('cat', 5, 6, 2), QLActor('ghost')
QLAddActor(hero) QLAddActor(cat) QLAddActor(ghost)
QLActorSetRoom(hero, hall, 20, 150)
QLActorSetRoom(cat, yard)
hall.camera_actor = hero
for _, name in ipairs({'hall', 'yard'}) do
    QLOnRoomLoad(name, function() end)
    QLOnRoomUnload(name, function() end)
end
QLSwitchRoom('hall')

local NAMES = {'hero', 'cat', 'ghost', 'hall', 'yard', 'nobody', '', 'fuzz'}
local KEYS = {'vars', 'actors', 'rooms', 'current_room', 'name', 'room', 'x', 'y', 'z',
              'facing', 'camera_actor', 'game_id', 'ql_version', 'timestamp'}

function FuzzState(bytes)
    local at = 0
    local function r()
        at = at + 1
        return bytes:byte(at) or 0
    end
    local function pick(list) return list[r() % #list + 1] end
    local value
    local function scalar()
        local k = r() % 10
        if k == 0 then return r() - 128
        elseif k == 1 then return string.unpack('<i8', string.char(r(), r(), r(), r(), r(), r(), r(), r()))
        elseif k == 2 then return (r() - 128) / 7
        elseif k == 3 then return 0 / 0
        elseif k == 4 then return (r() % 2 == 0) and math.huge or -math.huge
        elseif k == 5 then return pick(NAMES)
        elseif k == 6 then return r() % 2 == 0
        elseif k == 7 then return math.mininteger
        elseif k == 8 then return 1e300
        end
        return bytes:sub(at + 1, at + r() % 8)
    end
    local function record(depth)
        local t = {}
        for _ = 1, r() % 8 do t[pick(KEYS)] = value(depth + 1) end
        return t
    end
    local function list(depth, of)
        local t = {}
        for i = 1, r() % 6 do t[i] = of(depth + 1) end
        return t
    end
    value = function(depth)
        local k = r() % 8
        if depth > 3 or k < 5 then return scalar() end
        if k == 5 then return record(depth) end
        if k == 6 then return list(depth, value) end
        local t = {}
        for i = 1, r() % 4 do t[r() % 5 - 1] = value(depth + 1) end
        return t
    end
    -- An actor or room record: a name and positions most of the time.
    local function place(depth)
        local t = {name = pick(NAMES)}
        if r() % 4 ~= 0 then t.room = pick(NAMES) end
        for _, key in ipairs({'x', 'y', 'z', 'facing', 'camera_actor'}) do
            local k = r() % 4
            if k == 1 then t[key] = r() * 3 - 100 elseif k == 2 then t[key] = scalar()
            elseif k == 3 then t[key] = value(depth + 1) end
        end
        return t
    end
    local function field(of)
        local k = r() % 4
        if k == 0 then return nil elseif k == 1 then return value(1) end
        return of(1)
    end
    local data = {
        vars = field(record),
        actors = field(function(depth) return list(depth, place) end),
        rooms = field(function(depth) return list(depth, place) end),
        current_room = (r() % 3 == 0) and value(1) or pick(NAMES),
    }
    local flags = r()
    local header = {
        ql_version = (flags & 1 == 0) and '1.0.0' or nil,
        game_id = (flags & 2 == 0) and 'fuzz' or pick(NAMES),
        game_version = '1.0', name = pick(NAMES), timestamp = '2024-01-01T00:00:00',
    }
    if flags & 4 ~= 0 then
        for k, v in pairs(header) do data[k] = v end
        return 'QUILLAMO\1\0' .. cbor.encode(data)
    end
    local out = {'QUILLAMO\2\0'}
    for _, c in ipairs({{'QLVR', 'ql_version'}, {'GMVR', 'game_version'}, {'GMID', 'game_id'},
                        {'NAME', 'name'}, {'TIME', 'timestamp'}}) do
        local v = header[c[2]]
        if v ~= nil then out[#out + 1] = c[1] .. string.pack('<s4', v) end
    end
    out[#out + 1] = 'DATA' .. string.pack('<s4', cbor.encode(data))
    return table.concat(out)
end

-- The summary and the load request of slot 0: nil, or what went wrong.
function FuzzRead()
    fuzz_reset = nil
    local ok, err = pcall(QLGetSaveStateSummary, 0)
    if not ok then return 'QLGetSaveStateSummary raised: ' .. tostring(err) end
    ok, err = pcall(QLLoadState, 0)
    if not ok then return 'QLLoadState raised: ' .. tostring(err) end
    return nil
end
)lua";

// Coverage: pairs of consecutive lines of the library's chunks.
constexpr size_t line_edge_count = 1 << 16;
__attribute__((section("__libfuzzer_extra_counters"), used))
uint8_t line_edges[line_edge_count];
int previous_line = 0;

// A runaway bound: so many hook calls of 1000 instructions each end the call.
constexpr int64_t max_count_hooks = 200000;
int64_t count_hooks = 0;

void hook(lua_State *L, lua_Debug *ar)
{
    if (ar->event == LUA_HOOKCOUNT) {
        if (++count_hooks > max_count_hooks)
            luaL_error(L, "runaway: more than %d instructions", static_cast<int>(max_count_hooks * 1000));
        return;
    }
    if (!lua_getinfo(L, "Sl", ar) || ar->source[0] != '@')
        return;
    size_t edge = (static_cast<size_t>(previous_line) * 1024u + static_cast<size_t>(ar->currentline)) %
                  line_edge_count;
    if (line_edges[edge] != 255)
        ++line_edges[edge];
    previous_line = ar->currentline;
}

[[noreturn]] void fault(const char *what, const char *detail)
{
    fprintf(stderr, "fuzz_savefile: %s: %s\n", what, detail ? detail : "(no message)");
    abort();
}

void remove_work_dir()
{
    remove((work_dir + "/SAVE.000").c_str());
    remove((work_dir + "/main.lua").c_str());
    remove(work_dir.c_str());
}

void write_file(const std::string &name, const std::string &bytes)
{
    FILE *f = fopen((work_dir + "/" + name).c_str(), "wb");
    if (!f)
        fault("cannot write", name.c_str());
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A fresh script state for the game, as at start-up and after a reset.
lua_State *fresh_state()
{
    script_shutdown();
    event_init();
    palette_reset();
    script_start();
    lua_State *L = script_lua_state();
    if (!L)
        fault("no Lua state", nullptr);
    lua_sethook(L, hook, LUA_MASKLINE | LUA_MASKCOUNT, 1000);
    return L;
}

// The game's state; the first call makes the work directory and starts the
// host.
lua_State *fuzz_open()
{
    static bool started = false;
    if (started)
        return script_lua_state();
    started = true;
    char pattern[] = "/tmp/quillamo-fuzz-savefile-XXXXXX";
    // Mounted, not entered: libFuzzer keeps its files in the current directory.
    if (!mkdtemp(pattern))
        abort();
    work_dir = pattern;
    atexit(remove_work_dir);
    write_file("main.lua", fuzz_game);
    drivers_bind();
    sys_drv = &fuzz_system;
    timer_drv = &fuzz_timer;
    log_init(false);
    char *paths[] = {pattern};
    fs_init("quillamo", 1, paths);
    return fresh_state();
}

const char *const chunk_ids[] = {"QLVR", "GMVR", "GMID", "NAME", "TIME", "DATA", "XTRA", "DAT"};

std::string le32(uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

std::string chunk(const std::string &id, const std::string &payload)
{
    return id + le32(static_cast<uint32_t>(payload.size())) + payload;
}

// Chunks spelled by the bytes: an id byte, a length byte (its top bits say
// whether the stored length is right, one more, far more or one less), and
// the payload.
std::string spelled_chunks(const std::string &in)
{
    std::string out = "QUILLAMO\x02";
    out += '\0';
    size_t at = 0;
    while (at + 2 <= in.size()) {
        const uint8_t id = static_cast<uint8_t>(in[at]);
        const uint8_t len = static_cast<uint8_t>(in[at + 1]);
        at += 2;
        std::string payload = in.substr(at, len & 0x3f);
        at += payload.size();
        uint32_t stored = static_cast<uint32_t>(payload.size());
        switch (len >> 6) {
            case 1: stored += 1; break;
            case 2: stored += 0x10000000u; break;
            case 3: stored = stored ? stored - 1 : 0xffffffffu; break;
            default: break;
        }
        if (chunk_ids[id % 8] == std::string("GMID") && (id & 0x80))
            payload = "fuzz";
        out += chunk_ids[id % 8] + le32(stored) + payload;
    }
    return out + in.substr(at);
}

std::string file_from(lua_State *L, const uint8_t *data, size_t size)
{
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    switch (data[0] % 7) {
        case 0: return rest;
        case 1: return "QUILLAMO" + rest;
        case 2: return std::string("QUILLAMO\x02\x00", 10) + rest;
        case 3: return std::string("QUILLAMO\x01\x00", 10) + rest;
        case 4:
            return std::string("QUILLAMO\x02\x00", 10) + chunk("QLVR", "1.0.0") + chunk("GMVR", "1.0") +
                   chunk("GMID", "fuzz") + chunk("NAME", "n") + chunk("TIME", "2024-01-01T00:00:00") +
                   chunk("DATA", rest);
        case 5: return spelled_chunks(rest);
        default: break;
    }
    count_hooks = 0;
    lua_getglobal(L, "FuzzState");
    lua_pushlstring(L, rest.data(), rest.size());
    if (lua_pcall(L, 1, 1, 0) != LUA_OK)
        fault("FuzzState failed", lua_tostring(L, -1));
    size_t len = 0;
    const char *bytes = lua_tolstring(L, -1, &len);
    std::string file(bytes, len);
    lua_pop(L, 1);
    return file;
}

int traceback(lua_State *L)
{
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    lua_State *L = fuzz_open();
    previous_line = 0;
    write_file("SAVE.000", file_from(L, data, size));

    count_hooks = 0;
    lua_getglobal(L, "FuzzRead");
    if (lua_pcall(L, 0, 1, 0) != LUA_OK)
        fault("FuzzRead failed", lua_tostring(L, -1));
    if (!lua_isnil(L, -1))
        fault("broken rule", lua_tostring(L, -1));
    lua_pop(L, 1);
    lua_getglobal(L, "fuzz_reset");
    const bool accepted = !lua_isnil(L, -1);
    lua_pop(L, 1);
    // FUZZ_SAVEFILE_VERBOSE=1 tells for each file whether the load took it.
    static const bool verbose = getenv("FUZZ_SAVEFILE_VERBOSE") != nullptr;
    if (verbose)
        fprintf(stderr, "fuzz_savefile: form %d, %zu bytes: %s\n", data[0] % 7, size,
                accepted ? "accepted" : "refused");
    if (!accepted)
        return 0;

    // As after the reset: a fresh state, the game's scripts run, then the
    // file is read and applied.
    L = fresh_state();
    count_hooks = 0;
    lua_pushcfunction(L, traceback);
    lua_getglobal(L, "_QLInitFromStateFile");
    lua_pushstring(L, "SAVE.000");
    if (lua_pcall(L, 1, 0, -3) != LUA_OK)
        fault("an accepted file did not load", lua_tostring(L, -1));
    // The next file is read by the game as it stands after this load: the
    // summary and the load request depend on nothing but the game's id.
    lua_settop(L, 0);
    return 0;
}
