// The script library's save states in the real host: the bytes of a save
// the engine writes (the header chunks byte by byte, DATA through an
// independent CBOR decoder), a round trip through a reset, the older file
// form, damaged files of every kind, the export and import of the state
// table, failing writes, and an engine killed at many points of a save.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "lua_cases.h"
#include "run_program.h"
#include "save_writer.h"
#include "temp_dir.h"

namespace {

// The game of every case: two rooms with handlers that note their calls,
// three actors, the game's id "savetest". Hex(s) and File(name) read a file
// through the engine's io library; Depths(room) lists its render list's z.
const std::string GAME =
    "QLSetGameInfo('savetest', '2.5', 'Save Test')\n"
    "handlers = {}\n"
    "for _, name in ipairs({'hall', 'cellar'}) do\n"
    "    QLOnRoomLoad(name, function() handlers[#handlers + 1] = 'load ' .. name end)\n"
    "    QLOnRoomUnload(name, function() handlers[#handlers + 1] = 'unload ' .. name end)\n"
    "    QLOnRoomEnter(name, function() handlers[#handlers + 1] = 'enter ' .. name end)\n"
    "    QLOnRoomExit(name, function() handlers[#handlers + 1] = 'exit ' .. name end)\n"
    "end\n"
    "hall = QLRoom('hall', 640, 200)\n"
    "cellar = QLRoom('cellar', 320, 400)\n"
    "QLAddRoom(hall) QLAddRoom(cellar)\n"
    "QLRoomAddObject(cellar, QLBackground(nil, 0, 0, 1))\n"
    "QLRoomAddObject(cellar, QLBackground(nil, 0, 0, 5))\n"
    "hero, cat, ghost = QLActor('hero', 0, 0, 0), QLActor('cat', 5, 6, 0), QLActor('ghost', 0, 0, 0)\n"
    "QLAddActor(hero) QLAddActor(cat) QLAddActor(ghost)\n"
    "QLActorSetRoom(hero, hall, 10, 20)\n"
    "QLActorSetRoom(ghost, hall, 30, 40)\n"
    "QLSwitchRoom('hall')\n"
    "QLVars().fresh = 'yes'\n"
    "started = false\n"
    "QLOnEvent('start', function() started = true end)\n"
    "function Hex(s)\n"
    "    if s == nil then return nil end\n"
    "    return (s:gsub('.', function(c) return string.format('%02x', c:byte()) end))\n"
    "end\n"
    "function File(name)\n"
    "    local f = io.open(name, 'rb')\n"
    "    if not f then return nil end\n"
    "    local d = f:read('a')\n"
    "    f:close()\n"
    "    return d\n"
    "end\n"
    "function Depths(room)\n"
    "    local out = {}\n"
    "    for i, o in ipairs(room.render_list) do out[i] = tostring(o.z) end\n"
    "    return table.concat(out, ' ')\n"
    "end\n";

lua_case save_case(const std::string &name, const std::string &setup, std::vector<lua_step> steps,
                   std::vector<std::pair<std::string, std::string>> files = {})
{
    return {name, GAME + setup, std::move(steps), std::move(files)};
}

std::string unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// An observation of Hex(...) as the expect step shows it: a quoted string.
std::string bytes_of_observation(const std::string &obs)
{
    if (obs.size() < 2 || obs.front() != '"' || obs.back() != '"')
        return "";
    return unhex(obs.substr(1, obs.size() - 2));
}

uint32_t le32_at(const std::string &b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// cbor2 describes one CBOR item: byte strings as "text", text strings as
// t"text", integers as digits, floats as f:%.17g, maps with their pairs
// sorted, and the lists under the keys actors and rooms sorted too (the
// registries' order is not defined).
const char *const PYTHON_DESCRIBE = R"py(
import sys, cbor2
def d(v, sort_lists=False):
    if v is None: return "nil"
    if isinstance(v, bool): return "true" if v else "false"
    if isinstance(v, int): return "%d" % v
    if isinstance(v, float): return "f:%.17g" % v
    if isinstance(v, bytes): return '"' + v.decode("latin-1") + '"'
    if isinstance(v, str): return 't"' + v + '"'
    if isinstance(v, list):
        items = [d(x) for x in v]
        if sort_lists: items.sort()
        return "[" + ",".join(items) + "]"
    if isinstance(v, dict):
        pairs = [d(k) + "=" + d(x, k in (b"actors", b"rooms")) for k, x in v.items()]
        return "{" + ",".join(sorted(pairs)) + "}"
    return "?" + type(v).__name__
data = open(sys.argv[1], "rb").read()
print(d(cbor2.loads(data)))
)py";

std::string python_describe(const std::string &item)
{
    temp_dir dir;
    write_host_file("item.cbor", item);
    write_host_file("describe.py", PYTHON_DESCRIBE);
    run_result r = run_program("/usr/bin/python3", {"/usr/bin/python3", "describe.py", "item.cbor"});
    EXPECT_EQ(r.status, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

// A chunk of a save file read back: id and payload.
struct chunk {
    std::string id, payload;
};

// The chunks after the 10-byte header; a chunk that does not fit ends the
// list with an id of "?".
std::vector<chunk> chunks_of(const std::string &file)
{
    std::vector<chunk> out;
    size_t at = 10;
    while (at < file.size()) {
        if (file.size() - at < 8) {
            out.push_back({"?", file.substr(at)});
            break;
        }
        const uint32_t len = le32_at(file, at + 4);
        if (file.size() - at - 8 < len) {
            out.push_back({"?", file.substr(at)});
            break;
        }
        out.push_back({file.substr(at, 4), file.substr(at + 8, len)});
        at += 8 + len;
    }
    return out;
}

// The state the save cases set up before saving slot 3.
const std::string SAVED_STATE =
    "QLVars().score = 42\n"
    "QLVars().label = 'Ann'\n"
    "QLVars().on = true\n"
    "QLVars().list = {1, 2.5, 'x'}\n"
    "QLVars().nested = {a = {b = 1}}\n"
    "hero.facing = 90\n"
    "QLActorSetRoom(cat, cellar, 7, 8)\n"
    "cat.x = 7.25\n"
    "hall.camera_actor = hero\n"
    "QLActorSetRoom(ghost, nil)\n"
    "QLOnSaveState(function(state) state.extra = 'added' end)\n";

TEST(BootSaves, TheBytesOfASaveMadeByTheEngine)
{
    const lua_case c = save_case("bytes", "",
                                 {
                                     lua_run(SAVED_STATE + "QLSaveState(3, 'first save')"),
                                     lua_events(10),
                                     lua_expect("Hex(File('SAVE.003'))", ""),
                                     lua_log_count("QLSaveStateToFile: writing state - slot: 3, path: SAVE.003, "
                                                   "name: first save\n",
                                                   1),
                                 });
    const time_t now = time(nullptr);
    std::vector<std::string> obs = lua_case_observe(c);
    ASSERT_EQ(obs.size(), c.steps.size()) << obs.back();
    EXPECT_EQ(obs[3], "1");
    const std::string file = bytes_of_observation(obs[2]);
    ASSERT_GE(file.size(), 10u) << obs[2];
    // Magic and version, byte by byte.
    EXPECT_EQ(file.substr(0, 10), std::string("QUILLAMO\x02\x00", 10));
    // Then "QLVR", the length 5 as 05 00 00 00, and the text 1.0.0.
    EXPECT_EQ(file.substr(10, 13), std::string("QLVR\x05\x00\x00\x00" "1.0.0", 13));
    std::vector<chunk> chunks = chunks_of(file);
    ASSERT_EQ(chunks.size(), 6u);
    EXPECT_EQ(chunks[0].id, "QLVR");
    EXPECT_EQ(chunks[0].payload, "1.0.0");
    EXPECT_EQ(chunks[1].id, "GMVR");
    EXPECT_EQ(chunks[1].payload, "2.5");
    EXPECT_EQ(chunks[2].id, "GMID");
    EXPECT_EQ(chunks[2].payload, "savetest");
    EXPECT_EQ(chunks[3].id, "NAME");
    EXPECT_EQ(chunks[3].payload, "first save");
    EXPECT_EQ(chunks[4].id, "TIME");
    // The local time of the save, 19 characters: YYYY-MM-DDTHH:MM:SS.
    const std::string stamp = chunks[4].payload;
    ASSERT_EQ(stamp.size(), 19u);
    std::tm tm{};
    const char *end = strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    ASSERT_TRUE(end && *end == '\0') << stamp;
    tm.tm_isdst = -1;
    EXPECT_LT(std::abs(difftime(mktime(&tm), now)), 120.0) << stamp;
    EXPECT_EQ(chunks[5].id, "DATA");
    // Nothing after DATA: the six chunks fill the file exactly.
    size_t total = 10;
    for (const chunk &ch : chunks)
        total += 8 + ch.payload.size();
    EXPECT_EQ(total, file.size());
    // DATA: the rest of the state table, every string a byte string, an
    // integral position an integer, a fractional one a double; the field the
    // save handler added is there too.
    EXPECT_EQ(python_describe(chunks[5].payload),
              R"({"actors"=[{"facing"=0,"name"="cat","room"="cellar","x"=f:7.25,"y"=8,"z"=0},)"
              R"({"facing"=0,"name"="ghost","x"=30,"y"=40,"z"=0},)"
              R"({"facing"=90,"name"="hero","room"="hall","x"=10,"y"=20,"z"=0}],)"
              R"("current_room"="hall","extra"="added",)"
              R"("rooms"=[{"camera_actor"="hero","name"="hall","x"=160,"y"=100},{"name"="cellar","x"=0,"y"=0}],)"
              R"("vars"={"fresh"="yes","label"="Ann","list"=[1,f:2.5,"x"],"nested"={"a"={"b"=1}},"on"=true,)"
              R"("score"=42}})");
}

TEST(BootSaves, SaveRequestsAndTheirErrors)
{
    lua_cases_check({
        save_case("errors", "",
                  {
                      lua_expect("err(QLSaveState, '7')", R"("QLSaveState: index must be an integer between 0 and 999")"),
                      lua_expect("err(QLSaveState, nil)", R"("QLSaveState: index must be an integer between 0 and 999")"),
                      lua_expect("err(QLSaveState, 1000)", R"("QLSaveFileName: index must be between 0 and 999")"),
                      lua_expect("err(QLSaveState, -1)", R"("QLSaveFileName: index must be between 0 and 999")"),
                      lua_events(10),
                      lua_expect("File('SAVE.007'), File('SAVE.000')", "nil, nil"),
                  }),
        {"no game id",
         "",
         {
             lua_expect("err(QLSaveState, 1)",
                        R"x("QLSaveState: No game ID defined! First, set it up with QLSetGameInfo()")x"),
         }},
        // A later request in the same frame replaces the first; the first slot's
        // file is created empty by the probe and holds no save.
        save_case("two in one frame", "",
                  {
                      lua_run("QLSaveState(1, 'a') QLSaveState(2, 'b')"),
                      lua_expect("File('SAVE.001'), File('SAVE.002')", R"("", "")"),
                      lua_events(10),
                      lua_expect("File('SAVE.001'), QLGetSaveStateSummary(2).name", R"("", "b")"),
                      lua_expect("QLGetSaveStateSummary(1)", "nil"),
                      lua_log_count("QLGetSaveStateSummary: Unrecognised format for file \"SAVE.001\"\n", 1),
                      lua_log_count("QLSaveStateToFile: writing state - slot: 2, path: SAVE.002, name: b\n", 1),
                      lua_log_count("QLSaveStateToFile: writing state - slot: 1", 0),
                      // The request is gone once carried out.
                      lua_run("QLVars().score = 9"),
                      lua_events(20),
                      lua_log_count("QLSaveStateToFile: writing state", 1),
                  }),
        // A pending save is carried out while the game is paused too.
        save_case("paused", "",
                  {
                      lua_run("QLPauseGame() QLSaveState(8, 'paused')"),
                      lua_events(10),
                      lua_expect("QLGetSaveStateSummary(8).name", R"("paused")"),
                  }),
        // Without a name the save's name is empty; a request waits for the
        // end of the event pass.
        save_case("no name", "",
                  {
                      lua_run("QLSaveState(4)"),
                      lua_threads(10),
                      lua_expect("File('SAVE.004')", R"("")"),
                      lua_events(10),
                      lua_expect("QLGetSaveStateSummary(4).name, QLGetSaveStateSummary(4).index", R"("", 4)"),
                      lua_run("QLSaveState(5, false)"),
                      lua_events(20),
                      lua_expect("QLGetSaveStateSummary(5).name", R"("")"),
                  }),
    });
}

TEST(BootSaves, RoundTripThroughAReset)
{
    lua_case_check(save_case(
        "round trip",
        "QLOnLoadState(function(state)\n"
        "    loaded = {name = state.name, game_id = state.game_id, extra = tostring(state.extra),\n"
        "              vars = state.vars ~= nil}\n"
        "    state.vars.from_handler = true\n"
        "end)\n"
        "QLOnSaveState(function(state) state.extra = 'added' end)\n",
        {
            lua_frame(0),
            lua_expect("started, handlers", R"(true, {"load hall", "enter hall"})"),
            lua_run("QLVars().score = 42\n"
                    "QLVars().label = 'Ann'\n"
                    "QLVars().list = {1, 2.5, 'x'}\n"
                    "QLVars().nested = {a = {b = 1}}\n"
                    "QLActorSetRoom(hero, cellar, 50, 60, 3)\n"
                    "hero.facing = 180\n"
                    "QLActorSetRoom(cat, cellar, 7, 8, 7)\n"
                    "cat.x, cat.facing = 7.25, 270\n"
                    "QLActorSetRoom(ghost, nil)\n"
                    "ghost.x = 77\n"
                    "QLSwitchRoom('cellar')\n"
                    "cellar.y = 250\n"
                    "hall.x, hall.y, hall.camera_actor = 300, 12, hero\n"
                    "QLSaveState(1, 'slot one')"),
            lua_frame(10),
            lua_expect("QLGetSaveStateSummary(1).name, #QLGetSaveStateSummary(1).timestamp", R"("slot one", 19)"),
            lua_run("before_reset = true QLLoadState(1)"),
            lua_log_count("QLLoadState: loading state - slot: 1, path: SAVE.001\n", 1),
            // The reset comes at the start of the frame after the one that pumped it.
            lua_frame(20),
            lua_expect("before_reset", "true"),
            lua_frame(30),
            lua_expect("before_reset, started", "nil, false"),
            lua_log_count("QLInitFromStateFile: SAVE.001\n", 1),
            // The variables: merged over those of the fresh scripts, the handler's change applied.
            lua_expect("QLVars().score, QLVars().label, QLVars().fresh, QLVars().from_handler",
                       R"(42, "Ann", "yes", true)"),
            lua_expect("QLVars().list, QLVars().nested", R"({1, 2.5, "x"}, {a = {b = 1}})"),
            // The load handler saw the state, but not what the save handler added.
            lua_expect("loaded", R"({extra = "nil", game_id = "savetest", name = "slot one", vars = true})"),
            // Actors: room, position, depth and facing; integers stay integers.
            lua_expect("hero.room == cellar, hero.x, hero.y, hero.z, hero.facing, math.type(hero.x)",
                       R"(true, 50, 60, 3, 180, "integer")"),
            lua_expect("cat.room == cellar, cat.x, cat.y, cat.z, cat.facing", "true, 7.25, 8, 7, 270"),
            // Saved without a room: the fresh scripts' room, the saved position.
            lua_expect("ghost.room == hall, ghost.x, ghost.y", "true, 77, 40"),
            // The room the actors joined is in depth order again.
            lua_expect("Depths(cellar)", R"("1 3 5 7")"),
            lua_expect("Depths(hall)", R"("0")"),
            // Rooms and cameras, and the current room with its unload and load handlers only.
            lua_expect("hall.x, hall.y, hall.camera_actor == hero", "300, 12, true"),
            lua_expect("QLCurrentRoom() == cellar, cellar.x, cellar.y", "true, 160, 250"),
            lua_expect("handlers", R"({"load hall", "enter hall", "unload hall", "load cellar"})"),
            lua_log_count("QLImportState: calling unload handler for hall\n", 1),
            lua_log_count("QLImportState: calling load handler for cellar\n", 1),
            lua_frame(40),
            lua_expect("QLCurrentRoom() == cellar, started", "true, false"),
            lua_log_count("Unhandled", 0),
            lua_log_count("error", 0),
        }));
}

// What a move left at a fraction saves as a double and loads as a float.
TEST(BootSaves, FractionalPositionsSaveAsDoubles)
{
    lua_case_check(save_case(
        "fractions", "",
        {
            lua_run("QLMoveObject(hero, 110, 20, 1000)"),
            lua_events(0),
            lua_events(250),
            lua_expect("hero.x, math.type(hero.x)", R"(35.0, "float")"),
            lua_run("hero.y = 20.0 QLSaveState(6)"),
            lua_events(250),
            lua_run("QLLoadState(6)"),
            lua_frame(300),
            lua_frame(310),
            lua_expect("hero.x, hero.y, math.type(hero.x), math.type(hero.y)", R"(35.0, 20.0, "float", "float")"),
            // The move itself is not saved.
            lua_expect("QLObjectIsMoving(hero)", "false"),
        }));
}

TEST(BootSaves, TheVariableStoreOnExport)
{
    lua_case_check(save_case(
        "vars",
        "img = QLImage('a.png')\n",
        {
            lua_run("QLVars().n, QLVars().s, QLVars().b, QLVars().t = 1.5, 'x', false, {1, {2}}\n"
                    "QLVars().image, QLVars().ptr = img, img.ptr\n"
                    "QLVars().group = QLGroup({}, 0, 0)\n"
                    "QLVars().plain = {_type = 'Other'}\n"),
            lua_expect("QLExportState('x').vars.n, QLExportState('x').vars.s, QLExportState('x').vars.b",
                       R"(1.5, "x", false)"),
            // The top level is a new table, its values the store's own.
            lua_expect("QLExportState().vars ~= QLVars(), QLExportState().vars.t == QLVars().t", "true, true"),
            lua_expect("QLExportState().vars.image, QLExportState().vars.ptr, QLExportState().vars.group",
                       "nil, nil, nil"),
            lua_expect("QLExportState().vars.plain", R"({_type = "Other"})"),
            // One line per left-out variable and export: ten exports so far.
            lua_run("state = QLExportState('named')"),
            lua_log_count("QLExportState(): Variable ptr was found to be a C binding! This isn't going to work.\n", 10),
            lua_log_count("QLExportState(): Variable image was found to be a QL type! Please don't stick these in the "
                          "variable store, they need to be initialised by the game when starting up.\n",
                          10),
            lua_log_count("QLExportState(): Variable group was found to be a QL type!", 10),
            lua_expect("state.name, state.game_id, state.game_version, state.ql_version, #state.timestamp",
                       R"("named", "savetest", "2.5", "1.0.0", 19)"),
            lua_expect("state.current_room, #state.actors, #state.rooms", R"("hall", 3, 2)"),
            // A save leaves the script objects out and writes the rest.
            lua_run("QLSaveState(2, 'objects')"),
            lua_events(10),
            lua_log_count("script_events(): error", 0),
            lua_expect("QLGetSaveStateSummary(2).name", R"("objects")"),
        },
        {{"a.png", lua_png(2, 2)}}));
}

// A save that fails while the state is being written out (a value the CBOR
// encoder cannot take, a failing save handler, a name that is no string)
// leaves the slot's earlier save as it was; the event pass logs the error
// and the game goes on.
TEST(BootSaves, AFailedSaveLeavesTheOldSaveInPlace)
{
    struct failing {
        std::string name, setup, log;
    };
    const std::vector<failing> cases = {
        {"function in the store", "QLVars().f = print QLSaveState(1, 'new')", "can't encode function"},
        {"failing save handler", "QLOnSaveState(function() error('handler broke') end) QLSaveState(1, 'new')",
         "handler broke"},
        {"handler removes a header field", "QLOnSaveState(function(s) s.game_version = nil end) QLSaveState(1, 'new')",
         "script_events(): error"},
        {"name is a table", "QLSaveState(1, {})", "script_events(): error"},
    };
    std::vector<lua_case> all;
    for (const failing &f : cases) {
        all.push_back(save_case(f.name, "",
                                {
                                    lua_run("QLVars().generation = 'old' QLSaveState(1, 'old')"),
                                    lua_events(10),
                                    lua_run("old_bytes = File('SAVE.001') QLVars().generation = 'new'\n" + f.setup),
                                    lua_events(20),
                                    lua_log_count("script_events(): error", 1),
                                    lua_log_count(f.log, 1),
                                    lua_expect("File('SAVE.001') == old_bytes, #old_bytes > 100", "true, true"),
                                    lua_expect("QLGetSaveStateSummary(1).name", R"("old")"),
                                    // The request is gone; the game goes on and saves again.
                                    lua_events(30),
                                    lua_log_count("script_events(): error", 1),
                                    lua_run("QLOnSaveState(nil) QLVars().f = nil QLSaveState(1, 'newer')"),
                                    lua_events(40),
                                    lua_expect("QLGetSaveStateSummary(1).name", R"("newer")"),
                                }));
    }
    lua_cases_check(all);
}

TEST(BootSaves, ListingTheSlots)
{
    lua_case_check(save_case(
        "list",
        "",
        {
            lua_expect("QLListSavedStates()", "{}"),
            lua_run("QLSaveState(5, 'five')"),
            lua_events(10),
            lua_run("QLSaveState(3, 'probe') QLSaveState(2, 'two')"),
            lua_events(20),
            lua_expect("#QLListSavedStates(), QLListSavedStates()[1].index, QLListSavedStates()[1].name",
                       R"(2, 2, "two")"),
            lua_expect("QLListSavedStates()[2].index, QLListSavedStates()[2].name", R"(5, "five")"),
            lua_expect("QLGetSaveStateSummary(999), QLGetSaveStateSummary(0)", "nil, nil"),
            lua_expect("err(QLGetSaveStateSummary, 1000)", R"("QLSaveFileName: index must be between 0 and 999")"),
        },
        {{"SAVE.007", save_file({.game_id = "another"}, cbor_record({}))}}));
}

// A slot whose file cannot be opened (here a directory of its name) cannot
// be requested; its summary is nil without a word.
TEST(BootSaves, ASlotThatCannotBeWritten)
{
    temp_dir dir;
    ASSERT_EQ(mkdir("SAVE.001", 0755), 0);
    const lua_case c = save_case("directory", "",
                                 {
                                     lua_expect("err(QLSaveState, 1, 'x')",
                                                R"("QLSaveState: Unable to open path \"SAVE.001\" for writing")"),
                                     lua_expect("err(QLGetSaveStateSummary, 1), QLGetSaveStateSummary(1)", R"("no error", nil)"),
                                     lua_log_count("QLGetSaveStateSummary", 0),
                                     lua_run("QLLoadState(1)"),
                                     lua_log_count("QLLoadState: failed to read SAVE.001, aborting\n", 1),
                                     lua_events(10),
                                     lua_log_count("QLSaveStateToFile", 0),
                                 });
    std::vector<std::string> obs = lua_case_observe_here(c);
    ASSERT_EQ(obs.size(), c.steps.size()) << obs.back();
    for (size_t i = 0; i < obs.size(); i++) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        if (c.steps[i].op == lua_op::expect) {
            EXPECT_EQ(obs[i], c.steps[i].expected);
        } else if (c.steps[i].op == lua_op::log_count) {
            EXPECT_EQ(obs[i], std::to_string(c.steps[i].count));
        }
    }
}

// The summary reads the small chunks only and passes over DATA without
// reading it, so that listing a thousand slots stays cheap; the bytes the
// library's reads return are counted through the file handles' read method.
TEST(BootSaves, TheSummaryPassesOverData)
{
    const std::string big(1 << 20, 'x');
    lua_case_check(save_case(
        "summary reads",
        "do\n"
        "    local f = io.open('main.lua', 'rb')\n"
        "    local methods = getmetatable(f).__index\n"
        "    f:close()\n"
        "    local read = methods.read\n"
        "    bytes_read = 0\n"
        "    methods.read = function(self, ...)\n"
        "        local r = table.pack(read(self, ...))\n"
        "        for i = 1, r.n do if type(r[i]) == 'string' then bytes_read = bytes_read + #r[i] end end\n"
        "        return table.unpack(r, 1, r.n)\n"
        "    end\n"
        "end\n",
        {
            lua_expect("QLGetSaveStateSummary(1).name, bytes_read < 200", R"("big", true)"),
            lua_run("bytes_read = 0"),
            lua_expect("#QLListSavedStates(), bytes_read < 400", "2, true"),
            // The load reads it all.
            lua_run("bytes_read = 0 QLLoadState(1)"),
            lua_expect("bytes_read > 1000000", "true"),
        },
        {{"SAVE.001", save_file({.name = "big"}, cbor_record({{"vars", cbor_record({{"big", cbor_bytes(big)}})}}))},
         {"SAVE.002", save_file({.name = "small"}, cbor_record({}))}}));
}

// A load menu lists the slots from a GUI callback, a script thread under the
// watchdog: trying a thousand slots must not trip it.
TEST(BootSaves, ListingFromAThread)
{
    lua_case_check(save_case(
        "thread",
        "QLStartThread('menu', function() listed = QLListSavedStates() end)\n",
        {
            lua_frame(10),
            lua_expect("listed and #listed, listed and listed[1].name", R"(1, "x")"),
            lua_log_count("QLWatchdog", 0),
        },
        {{"SAVE.004", save_file({.name = "x"}, cbor_record({}))}}));
}

// A DATA payload as the library writes it: vars, actors, rooms and the
// current room.
std::string sample_data(const std::string &generation = "file")
{
    return cbor_record({
        {"vars", cbor_record({{"generation", cbor_bytes(generation)}, {"score", cbor_int(-3)}})},
        {"actors", cbor_array({cbor_record({{"name", cbor_bytes("hero")},
                                            {"room", cbor_bytes("cellar")},
                                            {"x", cbor_int(33)},
                                            {"y", cbor_int(44)},
                                            {"z", cbor_int(2)},
                                            {"facing", cbor_int(270)}})})},
        {"rooms", cbor_array({cbor_record({{"name", cbor_bytes("hall")}, {"x", cbor_int(200)}, {"y", cbor_int(100)}})})},
        {"current_room", cbor_bytes("cellar")},
    });
}

// Loads slot 1 and checks what sample_data holds arrived.
std::vector<lua_step> load_sample_steps()
{
    return {
        lua_run("QLLoadState(1)"),
        lua_frame(10),
        lua_frame(20),
        lua_frame(30),
        lua_expect("QLVars().generation, QLVars().score, QLVars().fresh", R"("file", -3, "yes")"),
        lua_expect("hero.room == cellar, hero.x, hero.y, hero.z, hero.facing", "true, 33, 44, 2, 270"),
        lua_expect("hall.x, QLCurrentRoom() == cellar", "200, true"),
    };
}

TEST(BootSaves, FilesWrittenByOthersLoad)
{
    std::vector<lua_case> all;
    // The older form: one CBOR map after the version 1, 0, its strings of
    // either kind; the summary takes the name and time from the map.
    const std::string v1 = save_file_v1(cbor_map({
        {cbor_text("game_id"), cbor_text("savetest")},
        {cbor_text("ql_version"), cbor_bytes("1.0.0")},
        {cbor_bytes("name"), cbor_text("old form")},
        {cbor_bytes("timestamp"), cbor_bytes("1999-12-31T23:59:59")},
        {cbor_bytes("vars"), cbor_record({{"generation", cbor_text("file")}, {"score", cbor_int(-3)}})},
        {cbor_bytes("actors"), cbor_array({cbor_record({{"name", cbor_bytes("hero")},
                                                          {"room", cbor_bytes("cellar")},
                                                          {"x", cbor_int(33)},
                                                          {"y", cbor_int(44)},
                                                          {"z", cbor_int(2)},
                                                          {"facing", cbor_int(270)}})})},
        {cbor_bytes("rooms"),
         cbor_array({cbor_record({{"name", cbor_bytes("hall")}, {"x", cbor_int(200)}, {"y", cbor_int(100)}})})},
        {cbor_bytes("current_room"), cbor_bytes("cellar")},
    }));
    std::vector<lua_step> v1_steps = {
        lua_expect("QLGetSaveStateSummary(1)", R"({index = 1, name = "old form", timestamp = "1999-12-31T23:59:59"})"),
    };
    for (const lua_step &s : load_sample_steps())
        v1_steps.push_back(s);
    all.push_back(save_case("version 1", "", v1_steps, {{"SAVE.001", v1}}));

    // Chunks in another order, an unknown chunk before DATA, a repeated chunk
    // (the later one counts), and DATA fields beyond the four the reader takes.
    const save_fields f;
    const std::string reordered =
        save_header(2, 0,
                    save_chunk("TIME", f.timestamp) + save_chunk("NAME", "first name") + save_chunk("XTRA", "ignored") +
                        save_chunk("GMID", "savetest") + save_chunk("QLVR", "1.0.0") + save_chunk("NAME", "reordered") +
                        save_chunk("GMVR", "0.1") + save_chunk("DATA", sample_data()) + save_chunk("ZZZZ", ""));
    std::vector<lua_step> reordered_steps = {
        lua_expect("QLGetSaveStateSummary(1)", R"({index = 1, name = "reordered", timestamp = "2024-02-29T13:14:15"})"),
    };
    for (const lua_step &s : load_sample_steps())
        reordered_steps.push_back(s);
    all.push_back(save_case("reordered chunks", "", reordered_steps, {{"SAVE.001", reordered}}));

    // What the reader leaves out of DATA does not reach the game.
    const std::string more_data = save_file(
        f, cbor_record({{"vars", cbor_record({{"score", cbor_int(5)}})},
                        {"actors", cbor_array({})},
                        {"rooms", cbor_array({})},
                        {"current_room", cbor_bytes("hall")},
                        {"name", cbor_bytes("from data")}}));
    all.push_back(save_case("extra data fields",
                            "QLOnLoadState(function(state) seen = {state.name, state.vars.score} end)\n",
                            {
                                lua_run("QLLoadState(1)"),
                                lua_frame(10),
                                lua_frame(20),
                                lua_expect("seen", R"({"written by the test", 5})"),
                            },
                            {{"SAVE.001", more_data}}));
    lua_cases_check(all);
}

// Files the summary and the load refuse: the summary is nil, never an
// error, and says why in the log; QLLoadState logs that it gives up, and
// nothing resets: the game goes on as it was.
struct damaged_file {
    std::string name, bytes;
    std::string log;       // the summary's log line as the library words it; "" for a damaged one
    bool summary = false;  // the summary still accepts it (it does not read DATA)
};

std::vector<damaged_file> damaged_files()
{
    const save_fields f;
    const std::string head = save_chunk("QLVR", f.ql_version) + save_chunk("GMVR", f.game_version) +
                             save_chunk("GMID", f.game_id) + save_chunk("NAME", f.name) +
                             save_chunk("TIME", f.timestamp);
    const std::string data = sample_data();
    const std::string unrecognised = "QLGetSaveStateSummary: Unrecognised format for file \"SAVE.001\"\n";
    const std::string no_header = "QLGetSaveStateSummary: Failed to open SAVE.001: couldn't find header QUILLAMO\n";
    const std::string wrong = "QLGetSaveStateSummary: Failed to open SAVE.001: payload is wrong\n";
    return {
        {"empty file", "", unrecognised},
        {"bad magic", "QUILLAMX" + save_header(2, 0, head + save_chunk("DATA", data)).substr(8), unrecognised},
        {"magic cut short", "QUILL", unrecognised},
        {"magic in lower case", "quillamo" + save_header(2, 0, head).substr(8), unrecognised},
        {"no version", "QUILLAMO", no_header},
        {"version 3", save_header(3, 0, head + save_chunk("DATA", data)), no_header},
        {"version 2, 1", save_header(2, 1, head + save_chunk("DATA", data)), no_header},
        {"version 0", save_header(0, 0, head + save_chunk("DATA", data)), no_header},
        {"another game", save_file({.game_id = "othergame"}, data), wrong},
        {"no game id", save_header(2, 0, save_chunk("QLVR", "1.0.0") + save_chunk("DATA", data)), wrong},
        {"game id of another length", save_file({.game_id = "savetest2"}, data), wrong},
        {"cut in a chunk id", save_header(2, 0, head + "DA"), ""},
        {"cut in a chunk length", save_header(2, 0, head + "DATA\x10\x00"), ""},
        {"DATA cut short", save_header(2, 0, head + save_chunk("DATA", data).substr(0, 20)), ""},
        {"DATA claims 4 GB", save_header(2, 0, head + save_chunk_claiming("DATA", 0xffffffffu, data)), ""},
        {"NAME claims past the end", save_header(2, 0, save_chunk("GMID", "savetest") + save_chunk_claiming("NAME", 200, "x")),
         ""},
        {"DATA not CBOR", save_header(2, 0, head + save_chunk("DATA", "\xff\x00\x13")), "", true},
        {"DATA truncated CBOR", save_header(2, 0, head + save_chunk("DATA", data.substr(0, data.size() - 3))), "", true},
        {"DATA an integer", save_header(2, 0, head + save_chunk("DATA", cbor_int(5))), "", true},
        {"DATA empty", save_header(2, 0, head + save_chunk("DATA", "")), "", true},
        {"version 1, empty", save_header(1, 0), "QLGetSaveStateSummary: Failed to open SAVE.001: no content\n"},
        {"version 1, bad CBOR", save_header(1, 0, "\x1f\xff"), ""},
        {"version 1, truncated", save_header(1, 0, cbor_record({{"game_id", cbor_bytes("savetest")}}).substr(0, 6)),
         ""},
        {"version 1, not a table", save_header(1, 0, cbor_bytes("savetest")), wrong},
        {"version 1, another game", save_header(1, 0, cbor_record({{"game_id", cbor_bytes("x")},
                                                                    {"ql_version", cbor_bytes("1.0.0")}})),
         wrong},
    };
}

TEST(BootSaves, DamagedFilesAreRefusedAndTheGameGoesOn)
{
    std::vector<lua_case> all;
    for (const damaged_file &d : damaged_files()) {
        std::vector<lua_step> steps = {
            lua_run("marker = 'still here'"),
            lua_expect("err(QLGetSaveStateSummary, 1)", R"("no error")"),
        };
        if (!d.summary) {
            steps.push_back(lua_expect("QLGetSaveStateSummary(1)", "nil"));
            steps.push_back(lua_log_count("QLGetSaveStateSummary: ", 2));
        }
        if (!d.log.empty())
            steps.push_back(lua_log_count(d.log, 2));
        for (const lua_step &s : std::vector<lua_step>{
                 lua_run("QLLoadState(1)"),
                 lua_log_count("QLLoadState: failed to read SAVE.001, aborting\n", 1),
                 lua_log_count("QLLoadState: loading state", 0),
                 lua_frame(10),
                 lua_frame(20),
                 lua_frame(30),
                 lua_expect("marker, QLCurrentRoom() == hall, hero.x", R"("still here", true, 10)"),
                 lua_log_count("script_reset()", 0),
                 lua_log_count("Unhandled", 0),
                 lua_log_count("script_events(): error", 0),
             })
            steps.push_back(s);
        all.push_back(save_case(d.name, "", steps, {{"SAVE.001", d.bytes}}));
    }
    lua_cases_check(all);
}

// Files whose header is sound but whose state does not fit: the load either
// refuses them before the reset or applies what it can, but never ends the
// game, as an error after the reset would.
TEST(BootSaves, AStateThatDoesNotFitNeverEndsTheGame)
{
    const save_fields f;
    auto with_data = [&](std::vector<std::pair<std::string, std::string>> fields) {
        return save_file(f, cbor_record(fields));
    };
    const std::string actors = cbor_array({});
    const std::vector<std::pair<std::string, std::string>> files = {
        {"no DATA", save_header(2, 0, save_chunk("QLVR", "1.0.0") + save_chunk("GMID", "savetest"))},
        {"no QLVR", save_header(2, 0, save_chunk("GMID", "savetest") + save_chunk("DATA", sample_data()))},
        {"empty DATA map", with_data({})},
        {"vars a number", with_data({{"vars", cbor_int(5)}, {"actors", actors}, {"rooms", actors}})},
        {"actors a string", with_data({{"vars", cbor_record({})}, {"actors", cbor_bytes("x")}, {"rooms", actors}})},
        {"rooms a boolean", with_data({{"vars", cbor_record({})}, {"actors", actors}, {"rooms", cbor_bool(true)}})},
        {"actor record a number", with_data({{"vars", cbor_record({})}, {"actors", cbor_array({cbor_int(5)})}})},
        {"actor position a string",
         with_data({{"actors", cbor_array({cbor_record({{"name", cbor_bytes("hero")},
                                                         {"room", cbor_bytes("cellar")},
                                                         {"x", cbor_bytes("far")},
                                                         {"y", cbor_int(1)}})})}})},
        {"actor name a table",
         with_data({{"actors", cbor_array({cbor_record({{"name", cbor_record({})}, {"x", cbor_int(1)}})})}})},
        {"room record a string", with_data({{"rooms", cbor_array({cbor_bytes("hall")})}})},
        {"room name a table", with_data({{"rooms", cbor_array({cbor_record({{"name", cbor_array({})}})})}})},
        {"current room a table", with_data({{"current_room", cbor_record({{"a", cbor_int(1)}})}})},
        {"version 1 without ql_version", save_file_v1(cbor_record({{"game_id", cbor_bytes("savetest")}}))},
        {"version 1, vars a string", save_file_v1(cbor_record({{"game_id", cbor_bytes("savetest")},
                                                                {"ql_version", cbor_bytes("1.0.0")},
                                                                {"vars", cbor_bytes("x")}}))},
    };
    std::vector<lua_case> all;
    for (const auto &[name, bytes] : files) {
        all.push_back(save_case(name, "",
                                {
                                    lua_run("QLLoadState(1)"),
                                    lua_frame(10),
                                    lua_frame(20),
                                    lua_frame(30),
                                    lua_expect("QLCurrentRoom() ~= nil, 1 + 1", "true, 2"),
                                    lua_log_count("script_reset(): error", 0),
                                    lua_log_count("Unhandled", 0),
                                },
                                {{"SAVE.001", bytes}}));
    }
    lua_cases_check(all);
}

// Positions that are numbers but not finite ones (NaN, infinities, floats
// beyond the integers) would leave an actor or a camera where nothing can be
// drawn: every frame's render pass would fail from then on. Whether the load
// refuses such a file or mends it, the frames after it draw without error.
// Disabled while the library still accepts such positions.
TEST(BootSaves, APositionThatIsNoFiniteNumberBreaksNoFrame)
{
    const save_fields f;
    const double nan = std::nan(""), inf = HUGE_VAL;
    auto actor_with = [&](const std::string &field, double v) {
        std::vector<std::pair<std::string, std::string>> record = {
            {"name", cbor_bytes("hero")}, {"room", cbor_bytes("hall")}, {"x", cbor_int(100)}, {"y", cbor_int(150)}};
        record.emplace_back(field, cbor_double(v));
        return save_file(f, cbor_record({{"actors", cbor_array({cbor_record(record)})},
                                         {"current_room", cbor_bytes("hall")}}));
    };
    auto actor_at = [&](double x) { return actor_with("x", x); };
    auto camera_at = [&](double x) {
        return save_file(f, cbor_record({{"rooms", cbor_array({cbor_record({{"name", cbor_bytes("hall")},
                                                                             {"x", cbor_double(x)},
                                                                             {"y", cbor_int(100)}})})},
                                         {"current_room", cbor_bytes("hall")}}));
    };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"actor at NaN", actor_at(nan)},
        {"actor at infinity", actor_at(inf)},
        {"actor far beyond the integers", actor_at(1e300)},
        {"actor's y at minus infinity", actor_with("y", -inf)},
        {"actor's depth NaN", actor_with("z", nan)},
        {"actor facing NaN", actor_with("facing", nan)},
        {"camera at NaN", camera_at(nan)},
        {"camera at minus infinity", camera_at(-inf)},
    };
    std::vector<lua_case> all;
    for (const auto &[name, bytes] : files) {
        all.push_back(save_case(name,
                                "hero.sprite = QLSprite({QLAnimation('stand', {QLImage('a.png')})}, 0, 0)\n"
                                "QLActorSetAnimation(hero, 'stand')\n",
                                {
                                    lua_frame(10),
                                    lua_run("QLLoadState(1)"),
                                    lua_frame(20),
                                    lua_frame(30),
                                    lua_frame(40),
                                    lua_expect("QLCurrentRoom() == hall", "true"),
                                    lua_log_count("script_render(): error", 0),
                                    lua_log_count("script_events(): error", 0),
                                    lua_log_count("script_reset(): error", 0),
                                },
                                {{"SAVE.001", bytes}, {"a.png", lua_png(4, 4)}}));
    }
    lua_cases_check(all);
}

// The reader called directly raises the errors its callers see.
TEST(BootSaves, TheReadersErrors)
{
    const save_fields f;
    struct reader_case {
        std::string name, bytes, expected;
    };
    const std::vector<reader_case> cases = {
        {"bad magic", "QUILLAMX\x02", R"("QLInitFromStateFile: Unrecognised format for file \"SAVE.001\"")"},
        {"version 3", save_header(3, 0, save_chunk("GMID", "savetest")),
         R"("QLInitFromStateFile: Unsupported format version for file \"SAVE.001\"")"},
        {"DATA not a table", save_file(f, cbor_int(5)), R"("QLInitFromStateFile: Expected table from file \"SAVE.001\"")"},
        {"version 1 not a table", save_file_v1(cbor_bytes("x")),
         R"("QLInitFromStateFile: Expected table from file \"SAVE.001\"")"},
        {"no game id", save_header(2, 0, save_chunk("QLVR", "1.0.0") + save_chunk("DATA", sample_data())),
         R"("QLInitFromStateFile: No game_id found in file \"SAVE.001\"")"},
        {"another game", save_file({.game_id = "othergame"}, sample_data()),
         R"("QLInitFromStateFile: Expected game_id to be savetest, but file \"SAVE.001\" has game_id othergame")"},
    };
    std::vector<lua_case> all;
    for (const reader_case &c : cases)
        all.push_back(save_case(c.name, "",
                                {
                                    lua_expect("err(_QLInitFromStateFile, 'SAVE.001')", c.expected),
                                    lua_log_count("QLInitFromStateFile: SAVE.001\n", 1),
                                },
                                {{"SAVE.001", c.bytes}}));
    all.push_back(save_case("missing file", "",
                            {lua_expect("err(_QLInitFromStateFile, 'SAVE.009'):match('^(.-for reading: )')",
                                        R"("QLInitFromStateFile: Unable to open path \"SAVE.009\" for reading: ")")}));
    // A sound file read directly is applied at once.
    all.push_back(save_case("sound file", "",
                            {
                                lua_run("_QLInitFromStateFile('SAVE.001')"),
                                lua_expect("QLVars().generation, hero.x, QLCurrentRoom() == cellar", R"("file", 33, true)"),
                            },
                            {{"SAVE.001", save_file(f, sample_data())}}));
    lua_cases_check(all);
}

TEST(BootSaves, ImportingAStateTable)
{
    lua_case_check(save_case(
        "import",
        "function State(t)\n"
        "    local s = {ql_version = '1.0.0', vars = {}, actors = {}, rooms = {}}\n"
        "    for k, v in pairs(t) do s[k] = v end\n"
        "    return s\n"
        "end\n",
        {
            lua_expect("err(QLImportState, nil)", R"("QLImportState: expected a state payload")"),
            lua_expect("err(QLImportState, {vars = {}})", R"("QLImportState: expected a state payload")"),
            lua_run("handlers = {}\n"
                    "QLImportState(State({actors = {{name = 'nobody', x = 1, y = 1}, {name = 'hero', room = 'attic', x = 9, "
                    "y = 9, z = 4, facing = 90}, {name = 'cat', x = 70, y = 80, z = 6, facing = 45}}, "
                    "rooms = {{name = 'garden', x = 1, y = 1}, {name = 'hall', x = 400, y = 100, camera_actor = 'nobody'}}}))"),
            lua_log_count("QLImportState: No actor found with name nobody, skipping\n", 1),
            lua_log_count("QLImportState: No room found with name attic, can't add actor hero to it\n", 1),
            lua_log_count("QLImportState: No room found with name garden, skipping\n", 1),
            lua_log_count("QLImportState: room nil not found\n", 1),
            // The actor whose room is missing stays as it was; one without a room keeps its own.
            lua_expect("hero.room == hall, hero.x, hero.y, hero.z, hero.facing", "true, 10, 20, 0, 0"),
            lua_expect("cat.room, cat.x, cat.y, cat.z, cat.facing", "nil, 70, 80, 6, 45"),
            // The room keeps a camera actor the registry lacks.
            lua_run("hall.camera_actor = ghost"),
            lua_run("QLImportState(State({rooms = {{name = 'hall', x = 400, y = 100, camera_actor = 'nobody'}}}))"),
            lua_expect("hall.x, hall.y, hall.camera_actor == ghost, QLCurrentRoom() == hall, handlers",
                       "400, 100, true, true, {}"),
            lua_run("QLImportState(State({current_room = 'garden'}))"),
            lua_log_count("QLImportState: room garden not found\n", 1),
            // The same room again: its unload and load handlers.
            lua_run("QLImportState(State({vars = {a = 1}, current_room = 'hall'}))"),
            lua_expect("handlers, QLVars().a, QLVars().fresh", R"({"unload hall", "load hall"}, 1, "yes")"),
            lua_run("handlers = {} QLImportState(State({current_room = 'cellar'}))"),
            lua_expect("handlers, QLCurrentRoom() == cellar", R"({"unload hall", "load cellar"}, true)"),
            // An actor placed in a room joins it in depth order.
            lua_run("QLImportState(State({actors = {{name = 'cat', room = 'cellar', x = 1, y = 2, z = 3, facing = 0}}}))"),
            lua_expect("Depths(cellar), cat.room == cellar", R"("1 3 5", true)"),
            lua_run("QLImportState(State({actors = {{name = 'cat', room = 'cellar', x = 1, y = 2, z = 9, facing = 0}}}))"),
            lua_expect("Depths(cellar)", R"("1 5 9")"),
            // Exported and imported at once, nothing moves.
            lua_run("before = QLExportState('now') QLImportState(before)"),
            lua_expect("cat.x, cat.z, hero.room == hall, QLCurrentRoom() == cellar", "1, 9, true, true"),
        }));
}

// A write that fails part-way (a full disk: here the file size limit) leaves
// the slot's earlier save intact, and the game saves again afterwards.
int limit_file_size(lua_State *L)
{
    const lua_Integer bytes = luaL_checkinteger(L, 1);
    rlimit lim{};
    lim.rlim_cur = bytes < 0 ? RLIM_INFINITY : static_cast<rlim_t>(bytes);
    lim.rlim_max = RLIM_INFINITY;
    signal(SIGXFSZ, SIG_IGN);
    lua_pushboolean(L, setrlimit(RLIMIT_FSIZE, &lim) == 0);
    return 1;
}

std::vector<std::string> directory_names()
{
    std::vector<std::string> out;
    if (DIR *d = opendir(".")) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                out.push_back(name);
        }
        closedir(d);
    }
    return out;
}

const std::string BIG_STATE =
    "function Fill(generation, n)\n"
    "    local big = {}\n"
    "    for i = 1, n do big[i] = {generation, i, i * 0.5} end\n"
    "    QLVars().generation, QLVars().count, QLVars().big = generation, n, big\n"
    "end\n"
    "function Consistent()\n"
    "    local v = QLVars()\n"
    "    if type(v.big) ~= 'table' or #v.big ~= v.count then return 'mixed' end\n"
    "    for i, e in ipairs(v.big) do\n"
    "        if e[1] ~= v.generation or e[2] ~= i or e[3] ~= i * 0.5 then return 'mixed' end\n"
    "    end\n"
    "    return v.generation\n"
    "end\n";

TEST(BootSaves, AWriteThatFailsPartWayLeavesTheOldSave)
{
    temp_dir dir;
    const lua_case c = save_case(
        "full disk", BIG_STATE,
        {
            lua_run("Fill('old', 10) QLSaveState(1, 'old')"),
            lua_events(10),
            lua_expect("QLGetSaveStateSummary(1).name", R"("old")"),
            lua_run("old_bytes = File('SAVE.001') Fill('new', 5000) QLSaveState(1, 'new')"),
            lua_expect("limit_file_size(32768)", "true"),
            lua_events(20),
            lua_expect("limit_file_size(-1)", "true"),
            // The failed write is an error of the save, which the event pass logs.
            lua_log_count("script_events(): error", 1),
            lua_expect("File('SAVE.001') == old_bytes", "true"),
            lua_expect("QLGetSaveStateSummary(1).name", R"("old")"),
            // The game goes on and saves once there is room again.
            lua_frame(30),
            lua_run("QLSaveState(1, 'new')"),
            lua_events(40),
            lua_expect("QLGetSaveStateSummary(1).name", R"("new")"),
            lua_run("QLLoadState(1)"),
            lua_frame(50),
            lua_frame(60),
            lua_expect("Consistent()", R"("new")"),
        });
    std::vector<std::string> obs = lua_case_observe_here(c, [](lua_State *L) {
        lua_register(L, "limit_file_size", limit_file_size);
    });
    ASSERT_EQ(obs.size(), c.steps.size()) << obs.back();
    for (size_t i = 0; i < obs.size(); i++) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        if (c.steps[i].op == lua_op::expect) {
            EXPECT_EQ(obs[i], c.steps[i].expected);
        } else if (c.steps[i].op == lua_op::log_count) {
            EXPECT_EQ(obs[i], std::to_string(c.steps[i].count));
        }
    }
    // Nothing is left beside the slot: a partial file would only fill the
    // disk further.
    std::vector<std::string> names = directory_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"SAVE.001", "lua_cases_helpers.lua", "main.lua", "quillamo.log"}));
}

// The kill test: the engine is killed (SIGKILL) at many points while it
// saves a large state over an older save, at each call of a file or engine
// function and after various numbers of Lua instructions; after each kill the
// slot loads, as the old save or as the new one, never as a mix or not at all.
namespace kill {

int call_target = -1;      // kill at this watched call (counting from 1), -1: never
int calls = 0;             // watched calls since armed
int instruction_hits = 0;  // count-hook calls since armed
bool kill_on_count = false;
std::vector<std::string> names;
char watched_key;
constexpr int COUNT_STEP = 97;

void hook(lua_State *L, lua_Debug *ar)
{
    if (ar->event == LUA_HOOKCOUNT) {
        if (kill_on_count)
            raise(SIGKILL);
        instruction_hits++;
        return;
    }
    if (!lua_getinfo(L, "f", ar))
        return;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &watched_key);
    lua_pushvalue(L, -2);
    lua_rawget(L, -2);
    const char *name = lua_tostring(L, -1);
    if (name) {
        calls++;
        names.push_back(name);
        if (calls == call_target)
            raise(SIGKILL);
    }
    lua_pop(L, 3);
}

// arm(watched, target_call, target_instructions): watched maps functions to
// names; a target of 0 or below means none; with no instruction target the
// count hook only counts, every COUNT_STEP instructions.
int arm(lua_State *L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, 1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &watched_key);
    const lua_Integer target_call = luaL_checkinteger(L, 2);
    const lua_Integer target_instructions = luaL_checkinteger(L, 3);
    call_target = target_call > 0 ? static_cast<int>(target_call) : -1;
    calls = 0;
    instruction_hits = 0;
    names.clear();
    kill_on_count = target_instructions > 0;
    lua_sethook(L, hook, LUA_MASKCALL | LUA_MASKCOUNT,
                kill_on_count ? static_cast<int>(target_instructions) : COUNT_STEP);
    return 0;
}

// What the armed hook saw: the watched calls, their names, the instructions.
int seen(lua_State *L)
{
    lua_sethook(L, nullptr, 0, 0);
    std::string joined;
    for (const std::string &n : names)
        joined += (joined.empty() ? "" : " ") + n;
    lua_pushinteger(L, calls);
    lua_pushstring(L, joined.c_str());
    lua_pushinteger(L, static_cast<lua_Integer>(instruction_hits) * COUNT_STEP);
    return 3;
}

void prepare(lua_State *L)
{
    lua_register(L, "arm", arm);
    lua_register(L, "seen", seen);
}

// The functions whose calls are kill points: every function of the io and
// os libraries and of file handles, and the engine's own functions.
const std::string WATCHED =
    "function Watched()\n"
    "    local set = {}\n"
    "    local f = io.open('main.lua', 'rb')\n"
    "    local methods = getmetatable(f).__index\n"
    "    f:close()\n"
    "    for _, lib in ipairs({io, os, methods}) do\n"
    "        for k, v in pairs(lib) do if type(v) == 'function' then set[v] = k end end\n"
    "    end\n"
    "    for k, v in pairs(_G) do\n"
    "        if type(v) == 'function' and k:sub(1, 3) == '_QL' and debug.getinfo(v, 'S').what == 'C' then set[v] = k end\n"
    "    end\n"
    "    return set\n"
    "end\n";

lua_case saving_case(int target_call, int target_instructions)
{
    return save_case("kill", BIG_STATE + WATCHED,
                     {
                         lua_run("Fill('new', 4000) QLSaveState(1, 'new')"),
                         lua_run("arm(Watched(), " + std::to_string(target_call) + ", " +
                                 std::to_string(target_instructions) + ")"),
                         lua_events(10),
                         // A watched call after the save: the kill point once it is done.
                         lua_run("os.time()"),
                         lua_expect("seen()", ""),
                     });
}

const lua_case CHECK = save_case("check", BIG_STATE,
                                 {
                                     lua_expect("(QLGetSaveStateSummary(1) or {}).name", ""),
                                     lua_run("QLLoadState(1)"),
                                     lua_frame(10),
                                     lua_frame(20),
                                     lua_expect("Consistent(), (QLGetSaveStateSummary(1) or {}).name", ""),
                                 });

}  // namespace kill

TEST(BootSaves, AnEngineKilledDuringASaveLeavesTheOldOrTheNewSave)
{
    // The old save, once.
    std::string old_save;
    {
        temp_dir dir;
        const lua_case make_old = save_case("old", BIG_STATE,
                                            {
                                                lua_run("Fill('old', 3000) QLSaveState(1, 'old')"),
                                                lua_events(10),
                                                lua_expect("QLGetSaveStateSummary(1).name", R"("old")"),
                                            });
        std::vector<std::string> obs = lua_case_observe_here(make_old);
        ASSERT_EQ(obs.size(), make_old.steps.size()) << obs.back();
        ASSERT_EQ(obs[2], R"("old")");
        old_save = read_host_file("SAVE.001");
        ASSERT_GT(old_save.size(), 10000u);
    }
    // A save run to its end: how many watched calls and instructions it takes.
    int total_calls = 0, total_instructions = 0;
    std::string new_save;
    {
        temp_dir dir;
        write_host_file("SAVE.001", old_save);
        const lua_case full = kill::saving_case(0, 0);
        std::vector<std::string> obs = lua_case_observe_here(full, kill::prepare);
        ASSERT_EQ(obs.size(), full.steps.size()) << obs.back();
        std::istringstream seen(obs[4]);
        std::string names;
        char comma;
        seen >> total_calls >> comma;
        std::getline(seen, names, ',');
        seen >> total_instructions;
        RecordProperty("save_calls", obs[4]);
        // At least the slot's file is opened, written, closed; and os.time after the save.
        ASSERT_GT(total_calls, 3) << obs[4];
        ASSERT_GT(total_instructions, 10000) << obs[4];
        new_save = read_host_file("SAVE.001");
        ASSERT_GT(new_save.size(), old_save.size());
    }
    struct kill_point {
        int call, instructions;
    };
    std::vector<kill_point> points;
    for (int n = 1; n <= total_calls; n++)
        points.push_back({n, 0});
    for (int i = 1; i <= 16; i++)
        points.push_back({0, total_instructions * i / 17});
    std::set<std::string> outcomes;
    for (const kill_point &p : points) {
        SCOPED_TRACE("killed at call " + std::to_string(p.call) + ", instruction " + std::to_string(p.instructions));
        temp_dir dir;
        write_host_file("SAVE.001", old_save);
        const lua_case c = kill::saving_case(p.call, p.instructions);
        std::vector<std::string> killed = lua_case_observe_here(c, kill::prepare);
        // The child died in the event pass or in the call after it: the steps before it
        // observed, nothing after.
        const size_t observed = p.call == total_calls ? 3 : 2;
        ASSERT_EQ(killed.size(), observed + 1);
        EXPECT_NE(killed.back().find("status -1"), std::string::npos) << killed.back();
        std::vector<std::string> check = lua_case_observe_here(kill::CHECK);
        ASSERT_EQ(check.size(), kill::CHECK.steps.size()) << check.back();
        const std::string name = check[0];
        EXPECT_TRUE(name == R"("old")" || name == R"("new")") << name;
        EXPECT_EQ(check[4], "\"" + name.substr(1, name.size() - 2) + "\", " + name);
        const std::string slot = read_host_file("SAVE.001");
        EXPECT_TRUE(slot == old_save || slot.size() == new_save.size());
        outcomes.insert(name);
    }
    // Kills early in the save leave the old one, the kill after it the new one.
    EXPECT_TRUE(outcomes.count(R"("old")"));
    EXPECT_TRUE(outcomes.count(R"("new")"));
}

}  // namespace
