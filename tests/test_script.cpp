/*
 * Checks how the script host loads a Lua game, runs its passes each frame, resets it and turns its
 * errors into messages and exit statuses. Many tests write a main.lua, start the whole engine with
 * run_engine and judge it by exit status, output, log and recorded driver calls. The others call
 * the script functions directly in a child process, because a failing chunk or thread pass ends
 * the process it runs in. Each run has its own temp_dir, which keeps main.lua and quillamo.log
 * apart from those of other tests. With -l, error lines are looked for in the log, without it on
 * standard output.
 */
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "engine_runner.h"
#include "event.h"
#include "fs.h"
#include "log.h"
#include "script/chunks.h"
#include "script/script.h"
#include "temp_dir.h"
#include "zip_writer.h"

namespace {

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Hits may overlap, as the search goes on one character after each; the long error lines counted
// below cannot.
int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Compares the whole recorded text, arguments included. In an EXPECT_FALSE a misspelled call would
// therefore pass unnoticed.
bool called(const engine_run &run, const std::string &call)
{
    for (const std::string &c : run.calls)
        if (c == call)
            return true;
    return false;
}

TEST(ScriptHost, SyntaxErrorInMainLuaGivesTheLoadersMessage)
{
    temp_dir dir;
    write_host_file("main.lua", "local x = = 1\n");
    engine_run run = run_engine({"quillamo", "-l"});
    EXPECT_EQ(run.result.status, 1);
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "script_init(): error loading main: main.lua:1: unexpected symbol near '='\n"))
        << log;
    // A syntax error is found while loading, before any Lua code of the game runs, so the message
    // stays the loader's own and no report is built around it.
    EXPECT_FALSE(contains(log, "Unhandled script error!"));
    // No device driver but the system driver had started.
    EXPECT_EQ(run.calls, std::vector<std::string>{"sys.init()"});
}

TEST(ScriptHost, RuntimeErrorInMainLuaGivesTheReportWithTraceback)
{
    temp_dir dir;
    write_host_file("main.lua", "local function f()\n  error('boom')\nend\nf()\n");
    engine_run run = run_engine({"quillamo"});
    EXPECT_EQ(run.result.status, 1);
    // Without -l the error line goes to standard output.
    const std::string &out = run.result.out;
    EXPECT_TRUE(contains(out,
                         "script_init(): error loading main: Unhandled script error!\n"
                         "Please send this info to the game author so they can fix the problem.\n\n"
                         "Quillamo version: 1.0.0, Game: nil (nil) ver. nil\n"
                         "Error: main.lua:2: boom\nstack traceback:\n"))
        << out;
    // The main chunk can be listed only if the traceback is taken before the failed call is
    // unwound.
    EXPECT_TRUE(contains(out, "main.lua:4: in main chunk")) << out;
}

TEST(ScriptHost, QuitPumpedAtTheTopLevelRunsNoFrame)
{
    temp_dir dir;
    // Pumping the event here makes the quit known before the first frame. The assert also guards
    // the test itself: if the event were wrong, main.lua would fail with status 1, not 4.
    write_host_file("main.lua", "_QLQuit(4)\nlocal e = _QLPumpEvent()\nassert(e.type == 'quit' and e.status == 4)\n");
    engine_run run = run_engine({"quillamo", "-l"});
    EXPECT_EQ(run.result.status, 4);
    EXPECT_FALSE(called(run, "keyboard.update()"));
    // The drivers are started even so; only the frame loop is skipped, which is why the frame
    // times below are all zero.
    EXPECT_TRUE(called(run, "keyboard.init()"));
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "Last frame times: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n")) << log;
}

TEST(ScriptHost, RenderErrorsAreLoggedEveryFrameAndTheGameGoesOn)
{
    temp_dir dir;
    // Frame 1 fails in render, frame 2 in events and render, and frame 3 pumps the quit and still
    // fails in render. That makes three render errors and one events error.
    write_host_file("main.lua",
                    "local frames = 0\n"
                    "function _QLRender() error('no paint') end\n"
                    "function _QLEvents()\n"
                    "  frames = frames + 1\n"
                    "  if frames == 3 then _QLQuit(7) end\n"
                    "  while _QLPumpEvent() do end\n"
                    "  if frames == 2 then error('event trouble') end\n"
                    "end\n");
    engine_run run = run_engine({"quillamo"});
    EXPECT_EQ(run.result.status, 7);
    EXPECT_EQ(count_of(run.result.out, "script_render(): error: Unhandled script error!"), 3)
        << run.result.out;
    EXPECT_EQ(count_of(run.result.out, "Error: main.lua:2: no paint"), 3);
    EXPECT_EQ(count_of(run.result.out, "script_events(): error: Unhandled script error!"), 1);
    int flips = 0;
    for (const std::string &c : run.calls)
        flips += c == "video.flip()";
    // A failed render does not stop the flip, and the frame that pumps the quit is still finished.
    EXPECT_EQ(flips, 3);
}

TEST(ScriptHost, ReportThatIsNoStringIsNamedInTheLog)
{
    temp_dir dir;
    // Replacing _QLWhoops makes the error report itself a table, so there is no text to log. The
    // events pass pumps the quit before it fails, and render still runs in that same frame, so
    // both passes log the placeholder.
    write_host_file("main.lua",
                    "function _QLWhoops() return {} end\n"
                    "function _QLRender() error('r') end\n"
                    "function _QLEvents() _QLQuit(3) while _QLPumpEvent() do end error('e') end\n");
    engine_run run = run_engine({"quillamo"});
    EXPECT_EQ(run.result.status, 3);
    EXPECT_TRUE(contains(run.result.out, "script_events(): error: (error object is not a string)\n"))
        << run.result.out;
    EXPECT_TRUE(contains(run.result.out, "script_render(): error: (error object is not a string)\n"));
}

TEST(ScriptHost, FailedPassesLeaveTheStackWhereItWas)
{
    temp_dir dir;
    write_host_file("main.lua",
                    "function _QLRender() error('r') end\n"
                    "function _QLEvents() error('e') end\n");
    run_result r = run_in_child([] {
        // The order matters: script_start reads main.lua and leaves a start event in the queue, so
        // files and events must be ready before it.
        fs_init("quillamo", 0, nullptr);
        event_init();
        script_start();
        lua_State *L = script_lua_state();
        // Taken after the start rather than assumed to be zero: what matters is that the passes do
        // not change it.
        int top = lua_gettop(L);
        // Each round fails twice, so a pass that left its message behind would show as up to 200
        // extra values.
        for (int i = 0; i < 100; i++) {
            script_events();
            script_render();
        }
        // Status 2 stands apart from 1, with which the host itself ends on a fatal script error.
        exit(lua_gettop(L) == top ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0);
}

TEST(ScriptHost, ThreadPassErrorEndsTheProgramInTheSameFrame)
{
    temp_dir dir;
    write_host_file("main.lua", "function _QLRunThreads() error('thread trouble') end\n");
    // An error in this pass is fatal, whereas errors in events and render are logged and the game
    // goes on.
    engine_run run = run_engine({"quillamo", "-l"});
    EXPECT_EQ(run.result.status, 1);
    // The thread pass comes first in a frame: no input, render, copy or flip follows.
    EXPECT_FALSE(called(run, "keyboard.update()"));
    // Also shows that the frame is not completed before the program ends.
    EXPECT_FALSE(called(run, "video.flip()"));
    std::string log = read_host_file("quillamo.log");
    EXPECT_TRUE(contains(log, "Unhandled script error!")) << log;
    EXPECT_TRUE(contains(log, "Error: main.lua:1: thread trouble\nstack traceback:")) << log;
    // Only the debug log carries it.
    EXPECT_FALSE(contains(run.result.out, "thread trouble"));
}

TEST(ScriptHost, KeptErrorTextIsTheReport)
{
    temp_dir dir;
    write_host_file("main.lua", "function _QLRunThreads() error('kept') end\n");
    run_result r = run_in_child([] {
        fs_init("quillamo", 0, nullptr);
        event_init();
        script_start();
        // script_run_threads does not return after the error, so the kept text can be printed only
        // from an exit handler. atexit takes a plain function pointer, which is why the lambda
        // captures nothing.
        atexit([] {
            const char *text = script_last_error();
            printf("KEPT[%s]\n", text ? text : "(none)");
        });
        // If this came back, the child would not end with the status 1 that is expected below.
        script_run_threads();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "KEPT[Unhandled script error!")) << r.out;
    EXPECT_TRUE(contains(r.out, "Error: main.lua:1: kept\nstack traceback:")) << r.out;
}

// A game that logs what it sees. The host file "reset-once" tells the first
// state apart from the ones after a reset (os.remove acts on the host).
const char *const RESETTING_GAME =
    "local first = os.remove('reset-once') ~= nil\n"
    "_QLLog('main ran ' .. tostring(first))\n"
    "function _QLEvents()\n"
    "  while true do\n"
    "    local e = _QLPumpEvent()\n"
    "    if not e then break end\n"
    "    _QLLog('event ' .. e.type .. ' ' .. tostring(e.statePath))\n"
    "    if e.type == 'start' and first then RequestReset() end\n"
    "    if e.type == 'start' and not first then _QLQuit(5) end\n"
    "  end\n"
    "end\n"
    "function _QLInitFromStateFile(path)\n"
    "  _QLLog('init from ' .. path)\n"
    "  _QLQuit(6)\n"
    "end\n";

// Keeps the order of the log and drops lines with other beginnings, so the cases can compare
// complete lists without depending on what else the engine logs.
std::vector<std::string> game_lines(const std::string &log)
{
    std::vector<std::string> out;
    for (const std::string &line : lines_of(log))
        if (line.rfind("main ran", 0) == 0 || line.rfind("event ", 0) == 0 ||
            line.rfind("init from", 0) == 0 || line.rfind("script_reset", 0) == 0)
            out.push_back(line);
    return out;
}

// One way of asking for a reset, with the exit status and the complete, ordered list of lines it
// must lead to; a missing, extra or swapped line fails.
struct reset_case {
    const char *name;
    const char *request;  // the body of RequestReset
    int status;
    std::vector<std::string> lines;
};

TEST(ScriptHost, ResetsRebuildTheStateAndStartOrLoad)
{
    // The status tells which way the second state went. Without a path it gets a start event and
    // quits with 5; with a path _QLInitFromStateFile is called instead, no second start event
    // comes, and it quits with 6. The last case quits with 9 from the first state, so main runs
    // once.
    const reset_case cases[] = {
        {"no path", "_QLReset()", 5,
         {"main ran true", "event start nil", "event reset nil",
          "script_reset(): Resetting Quillamo state!", "main ran false", "event start nil",
          "event quit nil"}},
        {"state path", "_QLReset('SAVE.001')", 6,
         {"main ran true", "event start nil", "event reset SAVE.001",
          "script_reset(): Resetting Quillamo state!", "main ran false",
          "script_reset(): Loading state from filename SAVE.001", "init from SAVE.001",
          "event quit nil"}},
        {"two resets in one frame: the last path wins", "_QLReset('A') _QLReset('B')", 6,
         {"main ran true", "event start nil", "event reset A", "event reset B",
          "script_reset(): Resetting Quillamo state!", "main ran false",
          "script_reset(): Loading state from filename B", "init from B", "event quit nil"}},
        {"quit and reset in one frame: no reset", "_QLReset('A') _QLQuit(9)", 9,
         {"main ran true", "event start nil", "event reset A", "event quit nil"}},
    };
    for (const reset_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case: the first state of a run removes reset-once, so a shared
        // directory would leave the next case without its marker.
        temp_dir dir;
        write_host_file("reset-once", "");
        // RequestReset is called only when the start event is pumped, by which time the whole of
        // main.lua has run.
        write_host_file("main.lua", std::string("function RequestReset() ") + c.request +
                                        " end\n" + RESETTING_GAME);
        engine_run run = run_engine({"quillamo", "-l"});
        EXPECT_EQ(run.result.status, c.status);
        EXPECT_EQ(game_lines(read_host_file("quillamo.log")), c.lines);
    }
}

TEST(ScriptHost, FailingStateFileLoadEndsTheProgram)
{
    temp_dir dir;
    write_host_file("reset-once", "");
    // The definition added at the end runs last and so replaces the one in RESETTING_GAME. The
    // leading std::string is needed because two character pointers cannot be added.
    write_host_file("main.lua",
                    std::string("function RequestReset() _QLReset('SAVE.002') end\n") + RESETTING_GAME +
                        "function _QLInitFromStateFile(path) error('bad save ' .. path) end\n");
    engine_run run = run_engine({"quillamo"});
    // The replaced function never reaches _QLQuit(6), so the status has to come from the failed
    // load.
    EXPECT_EQ(run.result.status, 1);
    EXPECT_TRUE(contains(run.result.out, "script_reset(): error: Unhandled script error!")) << run.result.out;
    EXPECT_TRUE(contains(run.result.out, "bad save SAVE.002"));
}

TEST(ScriptHost, GameRunsFromAnArchiveInTheCurrentDirectory)
{
    temp_dir dir;
    // require must find scripts/rules.lua inside the archive too, through the package.path set by
    // the game. The module's answer becomes the exit status, so 42 proves that it was loaded and
    // run.
    write_zip_file("GAME.QL", {{"main.lua",
                                "package.path = 'scripts/?.lua'\n"
                                "local rules = require('rules')\n"
                                "_QLLog('rules say ' .. rules.answer .. ' from ' .. debug.getinfo(1, 'S').source)\n"
                                "_QLQuit(rules.answer)\n"},
                               {"scripts/rules.lua", "return {answer = 42}\n"}});
    engine_run run = run_engine({"quillamo", "-l"});
    EXPECT_EQ(run.result.status, 42);
    // The source name is the bare file name, just as for a main.lua lying in the directory, so
    // error positions read the same in both cases.
    EXPECT_TRUE(contains(read_host_file("quillamo.log"), "rules say 42 from @main.lua\n"));
}

TEST(ScriptHost, EmbeddedModulesAndLibraryAreInPlace)
{
    temp_dir dir;
    // A failing assert would end the run with status 1 and put its report on standard output, so
    // the two checks below cover each line of the script.
    write_host_file("main.lua",
                    "assert(type(inspect) == 'table' and inspect._VERSION == 'inspect.lua 3.1.0')\n"
                    "assert(inspect({1, 2}) == '{ 1, 2 }')\n"
                    "assert(cbor.decode(cbor.encode({a = 1})).a == 1)\n"
                    "assert(debug.getinfo(_QLWhoops, 'S').source == '@../src/boot.lua')\n"
                    "assert(debug.getinfo(inspect.inspect, 'S').source == '@../src/inspect.lua')\n"
                    "assert(debug.getinfo(cbor.encode, 'S').source == '@../src/cbor.lua')\n"
                    "assert(_QLVersion() == '1.0.0' and _QLPlatform() == 'dos')\n"
                    "print('this goes nowhere')\n"
                    "_QLQuit(0)\n");
    engine_run run = run_engine({"quillamo"});
    EXPECT_EQ(run.result.status, 0) << run.result.out;
    // Also shows that print at the top level of main.lua leaves nothing on standard output.
    EXPECT_EQ(run.result.out, "");
}

TEST(ScriptHost, FailedEmbeddedChunkKeepsItsMessageAndTraceback)
{
    temp_dir dir;
    static const unsigned char broken_source[] = "local x =\n= 1";
    static const unsigned char raising_source[] = "error('cbor blew up')";
    // sizeof - 1 leaves out the zero that ends the literal, so the chunk holds only source text.
    // The name has no leading @, which is why Lua shows it as [string "boot.lo"].
    struct {
        script_chunk chunk;
        std::string log;
    } cases[] = {
        {{"boot", "boot.lo", nullptr, broken_source, sizeof broken_source - 1},
         "script_init(): boot: [string \"boot.lo\"]:2: unexpected symbol near '='\n"
         "script_init(): error loading boot: [string \"boot.lo\"]:2: unexpected symbol near '='\n"
         "stack traceback:"},
        {{"cbor", "cbor.lo", "cbor", raising_source, sizeof raising_source - 1},
         "script_init(): cbor: [string \"cbor.lo\"]:1: cbor blew up\n"
         "script_init(): error loading cbor: [string \"cbor.lo\"]:1: cbor blew up\nstack traceback:"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.chunk.module);
        run_result r = run_in_child([&] {
            log_init(true);
            lua_State *L = luaL_newstate();
            luaL_openlibs(L);
            // Registered before the chunk is run, because script_run_chunk ends the process when
            // the chunk fails.
            atexit([] {
                const char *text = script_last_error();
                printf("KEPT[%s]", text ? text : "(none)");
            });
            script_run_chunk(L, c.chunk);
        });
        EXPECT_EQ(r.status, 1);
        std::string log = read_host_file("quillamo.log");
        EXPECT_TRUE(contains(log, c.log)) << log;
        // The kept text is the message, then the traceback.
        std::string first_line = c.log.substr(0, c.log.find('\n'));
        // Takes the bare message out of the expected log. For boot the first line is cut at
        // "[string", leaving [string "boot.lo"]:2: unexpected symbol near '='.
        std::string message = first_line.substr(first_line.find("[string"));
        EXPECT_TRUE(contains(r.out, "KEPT[" + message + "\nstack traceback:")) << r.out;
    }
}

TEST(ScriptHost, PumpedEventsBecomeQLEventTables)
{
    temp_dir dir;
    // An empty script leaves the functions of the embedded boot code as they are.
    write_host_file("main.lua", "");
    run_result r = run_in_child([] {
        fs_init("quillamo", 0, nullptr);
        event_init();
        script_start();
        lua_State *L = script_lua_state();
        // script_start has already queued the start event, so the Lua check must pump that one
        // before the key event.
        event *e = event_push(EVENT_KEY_DOWN);
        e->key.key = "escape";
        // The flag arrives in Lua as a plain number, 4, while is_repeat below turns from 1 into
        // true.
        e->key.flags = KEY_FLAG_SHIFT;
        e->key.is_repeat = 1;
        // The pointer is used again for the next event, so the key event has to be filled in
        // completely before this push.
        e = event_push(EVENT_MOUSE_UP);
        e->mouse.x = -3;
        e->mouse.y = 9;
        e->mouse.button = 2;
        // A type without a name still yields a table: it is marked as a QLEvent but has no type
        // field, so a game's pump loop does not take it for the end of the queue.
        event_push(42);
        // Pumps in the order of the pushes, then queues from Lua. A number given to _QLReset
        // becomes the string '12', while a table leaves the path out. _QLQuit('x') raises an error
        // and must queue nothing, so the pump after it gives nil.
        const char *check =
            "local s = _QLPumpEvent()\n"
            "assert(s._type == 'QLEvent' and s.type == 'start')\n"
            "local k = _QLPumpEvent()\n"
            "assert(k.type == 'keyDown' and k.key == 'escape' and k.isRepeat == true and k.flags == 4)\n"
            "local m = _QLPumpEvent()\n"
            "assert(m.type == 'mouseUp' and m.x == -3 and m.y == 9 and m.button == 2 and m.dx == nil)\n"
            "local odd = _QLPumpEvent()\n"
            "assert(odd._type == 'QLEvent' and odd.type == nil)\n"
            "assert(_QLPumpEvent() == nil)\n"
            "_QLReset(12) local r = _QLPumpEvent() assert(r.statePath == '12')\n"
            "_QLReset({}) r = _QLPumpEvent() assert(r.type == 'reset' and r.statePath == nil)\n"
            "assert(not pcall(_QLQuit, 'x') and _QLPumpEvent() == nil)\n"
            "_QLQuit(3) local q = _QLPumpEvent() assert(q.status == 3)\n";
        // A failed check prints its message and ends with 2; a quit that was not noted, or noted
        // with the wrong status, ends with 3, so the two can be told apart.
        if (luaL_dostring(L, check) != LUA_OK) {
            printf("%s\n", lua_tostring(L, -1));
            exit(2);
        }
        exit(script_quit_requested() && script_exit_status() == 3 ? 0 : 3);
    });
    EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
