// The script library's base layer in the real host: engine information, the
// game's information and variables, save-file names, angles, hash and noise,
// pause, the error report and the debug switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// A case whose steps are all checks of expressions at the top level.
lua_case values_case(const std::string &name, const std::vector<std::pair<std::string, std::string>> &checks,
                     const std::string &main_lua = "")
{
    // The four parts are the case name, the text of main.lua, the steps and the files present
    // before the run. Steps start empty and are filled below, and no case built here has files; a
    // case that needs frames, log counts or files is written out by hand instead, as in the save
    // slot test at the end.
    lua_case c{name, main_lua, {}, {}};
    // The steps keep the order of the list, and callers rely on it: the pause test reads a flag
    // that its earlier entries have set.
    for (const auto &[expr, expected] : checks)
        c.steps.push_back(lua_expect(expr, expected));
    return c;
}

// The clock is whatever the last frame was given, not a running sum: after frames of 1234 and 4000
// the expected answer is 4000, not 5234. A function with two results, such as the screen size, is
// compared as one comma-separated list.
TEST(BootCore, EngineInformationWrappers)
{
    lua_case_check({"information",
                    "",
                    {
                        lua_expect("QLVersion()", R"("1.0.0")"),
                        lua_expect("QLPlatform()", R"("dos")"),
                        lua_expect("QLGetScreenDims()", "320, 200"),
                        lua_expect("QLGetAppDataPath()", R"("./")"),
                        lua_frame(1234),
                        lua_expect("QLGetMillis()", "1234"),
                        lua_frame(4000),
                        lua_expect("QLGetMillis()", "4000"),
                    }});
}

// With three nils the complaint is about the first argument, so the checks run from left to right.
// The script passes id, version, name, while the engine call receives name, version, id; the
// recorded call pins that reversal.
TEST(BootCore, SetGameInfoChecksItsArgumentsInOrderAndStoresNothingOnError)
{
    // In a raw string the backslash and the n stay two characters, so this is the expected value
    // in its quoted, escaped form, not a text with a real line break. The nils stand for id, name
    // and version before any of them is set.
    const std::string preamble_nil = R"("Quillamo version: 1.0.0, Game: nil (nil) ver. nil\nError: x")";
    // Both sides are checked after the four refused calls: the engine has seen no call, and the
    // report still shows nil everywhere. The third call is the telling one, since its id and
    // version are valid: code that stored each value as soon as it passed would now report "Game:
    // id (nil) ver. v".
    lua_case_check(
        {"game info",
         "",
         {
             lua_expect("err(QLSetGameInfo, 1, 'v', 'n')",
                        R"("QLSetGameInfo: expected string for first argument")"),
             lua_expect("err(QLSetGameInfo, 'id', 2, 'n')",
                        R"("QLSetGameInfo: expected string for second argument")"),
             lua_expect("err(QLSetGameInfo, 'id', 'v')",
                        R"("QLSetGameInfo: expected string for third argument")"),
             lua_expect("err(QLSetGameInfo, nil, nil, nil)",
                        R"("QLSetGameInfo: expected string for first argument")"),
             lua_calls({"sys.set_game_info"}, {}),
             lua_expect("_QLWhoops('x'):match('Quillamo version[^\\n]*\\nError: x')", preamble_nil),
             lua_run("QLSetGameInfo('game-id', '1.2', 'The Game')"),
             lua_calls({"sys.set_game_info"}, {"sys.set_game_info(The Game,1.2,game-id)"}),
             lua_expect("_QLWhoops('x'):match('Quillamo version[^\\n]*\\nError: x')",
                        R"("Quillamo version: 1.0.0, Game: game-id (The Game) ver. 1.2\nError: x")"),
         }});
}

// The report is read in pieces with string patterns because the frames below the traceback heading
// depend on how the host calls the check.
TEST(BootCore, ErrorReportPreambleAndTraceback)
{
    // The failing line must stay the third line of main.lua, since the expected message and
    // traceback both name main.lua:3. The coroutine, its status and its message are globals so
    // that later steps can reach them. An error inside a coroutine does not unwind its stack, so
    // the failing frame can still be listed after resume has returned false.
    const std::string main_lua =
        "function Fails()\n"
        "    local t = nil\n"
        "    return t.field\n"
        "end\n"
        "co = coroutine.create(Fails)\n"
        "ok, msg = coroutine.resume(co)\n";
    // The first pattern uses the shortest match and stops at the heading, which leaves the
    // variable frames out. The message about the nil index needs the longer raw string delimiter,
    // because its text holds a closing parenthesis followed by a quote, which would end a plain
    // raw string early.
    lua_case_check(values_case(
        "whoops",
        {
            {"_QLWhoops('boom'):match('^(.-stack traceback:)')",
             R"("Unhandled script error!\nPlease send this info to the game author so they can fix the problem.\n\nQuillamo version: 1.0.0, Game: nil (nil) ver. nil\nError: boom\nstack traceback:")"},
            // An error value that is no string shows as Lua's tostring of it.
            {"_QLWhoops(setmetatable({}, {__tostring = function() return 'a table' end})):match('Error: "
             "[^\\n]*')",
             R"("Error: a table")"},
            {"_QLWhoops({}):match('Error: table: ') ~= nil", "true"},
            {"_QLWhoops(nil):match('Error: [^\\n]*')", R"("Error: nil")"},
            // With a thread, the traceback is that of the coroutine's stack.
            {"ok", "false"},
            {"_QLWhoops(msg, co):match('Error: [^\\n]*')",
             R"x("Error: main.lua:3: attempt to index a nil value (local 't')")x"},
            {"_QLWhoops(msg, co):find('stack traceback:\\n[^\\n]*main.lua:3: in function', 1) ~= nil",
             "true"},
            // A false thread counts as none: the running stack is listed.
            {"_QLWhoops('e', false):find('stack traceback:', 1, true) ~= nil", "true"},
            {"_QLWhoops('e', false):find('main.lua:3:', 1, true) == nil", "true"},
        },
        main_lua));
}

// Formatting follows string.format: a doubled percent sign comes out as one. 1.5 fails for %d
// because it has no integer value, and a second %s without an argument fails too; both errors
// reach the calling script.
TEST(BootCore, LogWrappersFormatTheirArguments)
{
    // The expected log texts end in a line break that the scripts do not pass, so it is added on
    // the way to the log.
    lua_case_check({"log",
                    "",
                    {
                        lua_run("QLLog('debug %d %s', 5, 'five')"),
                        lua_log_count("debug 5 five\n", 1),
                        lua_run("QLLogError('error %s %%', 'seven')"),
                        lua_log_count("error seven %\n", 1),
                        lua_expect("err(QLLog, '%d', 1.5) ~= 'no error'", "true"),
                        lua_expect("err(QLLogError, '%s %s', 'one') ~= 'no error'", "true"),
                    }});
}

// Quitting only puts an event in the queue, and the script goes on running. That is why several
// calls can follow one another here and each leaves its own event.
TEST(BootCore, QuitQueuesAQuitEventWithItsStatus)
{
    // The three calls in one step give three events, pumped in the order they were made: nil and
    // false both become status 0, and 3 is kept. The nil after them shows the queue is empty, so
    // the nil after the refused 'three' proves that a failed call queues nothing.
    lua_case_check(
        {"quit",
         "",
         {
             lua_frame(0),  // the start event is taken
             lua_run("QLQuit()"),
             lua_expect("_QLPumpEvent()", R"({_type = "QLEvent", status = 0, type = "quit"})"),
             lua_run("QLQuit(nil) QLQuit(false) QLQuit(3)"),
             lua_expect("_QLPumpEvent().status, _QLPumpEvent().status, _QLPumpEvent().status", "0, 0, 3"),
             lua_expect("_QLPumpEvent()", "nil"),
             // The engine function checks the status.
             lua_expect("err(QLQuit, 'three') ~= 'no error'", "true"),
             lua_expect("_QLPumpEvent()", "nil"),
         }});
}

// The event is compared as a whole table, so an added field would fail the test. A field set to
// nil does not exist in a Lua table, and so a reset without a path shows only its two type fields.
TEST(BootCore, ResetQueuesAResetEventWithoutPath)
{
    // The frame comes first so that the start event is gone and the pump returns the reset.
    lua_case_check({"reset event",
                    "",
                    {
                        lua_frame(0),
                        lua_run("QLReset()"),
                        lua_expect("_QLPumpEvent()", R"({_type = "QLEvent", type = "reset"})"),
                    }});
}

// A reset takes two frames. The frame at 10 takes the event from the queue but leaves the old
// state in place, so score is still 5; the frame at 20 builds the new state, runs main.lua in it
// and delivers its start event, all before the next check.
TEST(BootCore, ResetStartsAFreshStateThatForgetsEverything)
{
    // Both counters add to their former value, so they would reach 2 if any global outlived the
    // reset; 1 and 1 mean that main.lua and the start handler each ran once in a new state. The
    // run-once name is given again at the end to show that the record of used names went with the
    // old state.
    lua_case_check({"reset",
                    "runs = (runs or 0) + 1\n"
                    "QLOnEvent('start', function() starts = (starts or 0) + 1 end)\n",
                    {
                        lua_frame(0),
                        lua_expect("starts", "1"),
                        lua_run("QLVars().score = 5 QLPauseGame() QLSetGameInfo('g', '1', 'G')\n"
                                "QLOnlyRunOnce('intro') QLReset()"),
                        lua_frame(10),  // pumps the reset
                        lua_expect("QLVars().score, runs", "5, 1"),
                        lua_frame(20),  // carried out at the start of this frame
                        lua_expect("runs, starts", "1, 1"),
                        lua_expect("QLVars().score, QLGetGamePaused()", "nil, false"),
                        lua_expect("_QLWhoops('x'):match('Game: [^\\n]*')", R"("Game: nil (nil) ver. nil")"),
                        lua_expect("err(QLOnlyRunOnce, 'intro')", R"("no error")"),
                    }});
}

// Lua compares tables by identity, so the equality check fails if each call hands out a copy or a
// new table, even an empty one.
TEST(BootCore, VariableStoreIsOneTable)
{
    // The second case writes to the store while main.lua is loading and reads it after the first
    // frame, so starting the game must not replace the table.
    lua_cases_check({values_case("vars",
                                 {
                                     {"type(QLVars())", R"("table")"},
                                     {"next(QLVars())", "nil"},
                                     {"QLVars() == QLVars()", "true"},
                                 }),
                     {"vars keep their entries",
                      "QLVars().door = 'open'\n",
                      {lua_frame(0), lua_expect("QLVars().door", R"("open")")}}});
}

// The number is padded with zeros to three digits as the file extension, which is why the range
// ends at 999. A float with a whole value such as 3.0 is accepted and gives 003.
TEST(BootCore, SaveFileNames)
{
    // The type is checked before the range, so the string '7' is refused although Lua could
    // convert it. The range check comes before the formatting: -0.5 is reported as out of range,
    // while 1.5 gets past it. Errors from loading carry the name of the file name function because
    // loading calls it with the index unchanged.
    lua_case_check(values_case(
        "save file names",
        {
            {"QLSaveFileName(0)", R"("SAVE.000")"},
            {"QLSaveFileName(7)", R"("SAVE.007")"},
            {"QLSaveFileName(42)", R"("SAVE.042")"},
            {"QLSaveFileName(999)", R"("SAVE.999")"},
            {"QLSaveFileName(3.0)", R"("SAVE.003")"},
            {"err(QLSaveFileName, -1)", R"("QLSaveFileName: index must be between 0 and 999")"},
            {"err(QLSaveFileName, 1000)", R"("QLSaveFileName: index must be between 0 and 999")"},
            {"err(QLSaveFileName, -0.5)", R"("QLSaveFileName: index must be between 0 and 999")"},
            {"err(QLSaveFileName, '7')", R"("QLSaveFileName: index must be an integer, not string")"},
            {"err(QLSaveFileName, nil)", R"("QLSaveFileName: index must be an integer, not nil")"},
            {"err(QLSaveFileName, {})", R"("QLSaveFileName: index must be an integer, not table")"},
            // A fraction passes the checks and fails in the formatting.
            {"err(QLSaveFileName, 1.5):find('number has no integer representation', 1, true) ~= nil", "true"},
            // Loading a slot checks the index the same way before anything else.
            {"err(QLLoadState, -1)", R"("QLSaveFileName: index must be between 0 and 999")"},
            {"err(QLLoadState, 'x')", R"("QLSaveFileName: index must be an integer, not string")"},
        }));
}

// Angles are whole degrees, clockwise from up, with y growing downwards, so (0, -5) points up. A
// turn goes from the first angle to the second and lies from -180 to 179, which leaves one answer
// for a half turn whichever way it is asked.
TEST(BootCore, AngleFunctionsAtTheQuadrantEdges)
{
    // Near an axis the flooring decides: (-1, -1000) lies at about 359.94 and gives 359, (1, 1000)
    // at about 179.94 gives 179. A turn from 350 to 10 is -340, plus 180 is -160, modulo 360 is
    // 200, minus 180 is 20; this needs Lua's modulo, which is not negative for a positive divisor.
    // A mirrored angle is twice the plane minus the angle, modulo 360: 45 about 90 gives 135, and
    // 90 about 0 gives -90, so 270.
    lua_case_check(
        values_case("angles", {
                                  // Direction of a vector: 0 up, 90 right, floored, never negative.
                                  {"QLAngleDirection(0, -5)", "0"},
                                  {"QLAngleDirection(5, 0)", "90"},
                                  {"QLAngleDirection(0, 5)", "180"},
                                  {"QLAngleDirection(-5, 0)", "270"},
                                  {"QLAngleDirection(5, -5)", "45"},
                                  {"QLAngleDirection(5, 5)", "135"},
                                  {"QLAngleDirection(-5, 5)", "225"},
                                  {"QLAngleDirection(-5, -5)", "315"},
                                  {"QLAngleDirection(0, 0)", "0"},
                                  {"QLAngleDirection(-1, -1000)", "359"},
                                  {"QLAngleDirection(1, -1000)", "0"},
                                  {"QLAngleDirection(1, 1000)", "179"},
                                  {"QLAngleDirection(-1, 1000)", "180"},
                                  {"math.type(QLAngleDirection(3, 7))", R"("integer")"},
                                  // The signed turn, a half turn giving -180.
                                  {"QLAngleDelta(0, 180)", "-180"},
                                  {"QLAngleDelta(180, 0)", "-180"},
                                  {"QLAngleDelta(90, 270)", "-180"},
                                  {"QLAngleDelta(350, 10)", "20"},
                                  {"QLAngleDelta(10, 350)", "-20"},
                                  {"QLAngleDelta(0, 359)", "-1"},
                                  {"QLAngleDelta(359, 0)", "1"},
                                  {"QLAngleDelta(0, 179)", "179"},
                                  {"QLAngleDelta(0, 181)", "-179"},
                                  {"QLAngleDelta(45, 45)", "0"},
                                  {"QLAngleDelta(0, 540)", "-180"},
                                  {"QLAngleDelta(-90, 90)", "-180"},
                                  // Mirroring about a plane.
                                  {"QLAngleMirror(90, 0)", "270"},
                                  {"QLAngleMirror(270, 0)", "90"},
                                  {"QLAngleMirror(0, 90)", "180"},
                                  {"QLAngleMirror(180, 90)", "0"},
                                  {"QLAngleMirror(45, 0)", "315"},
                                  {"QLAngleMirror(45, 90)", "135"},
                                  {"QLAngleMirror(0, 0)", "0"},
                                  {"QLAngleMirror(180, 0)", "180"},
                                  {"QLAngleMirror(90, 90)", "90"},
                              }));
}

// Results are compared with those of the underscored engine functions instead of fixed numbers, so
// these checks cover the passing on of arguments and not the hash or noise values themselves.
TEST(BootCore, HashAndNoiseWrapTheEngineFunctions)
{
    // Exact equality of floats is right here, since both sides run the same function on the same
    // arguments. A number is refused by the hash wrapper even though Lua often takes numbers as
    // strings, while the empty string is valid input.
    lua_case_check(values_case(
        "hash and noise",
        {
            {"QLHash('abc') == _QLHash('abc')", "true"},
            {"QLHash('') == _QLHash('')", "true"},
            {"math.type(QLHash('door'))", R"("integer")"},
            {"err(QLHash, 5)", R"("QLHash: expected a string")"},
            {"err(QLHash, nil)", R"("QLHash: expected a string")"},
            {"err(QLHash, {})", R"("QLHash: expected a string")"},
            {"QLSimplexNoise1D(0.3) == _QLSimplexNoise1D(0.3)", "true"},
            {"QLSimplexNoise2D(0.3, 1.7) == _QLSimplexNoise2D(0.3, 1.7)", "true"},
            {"QLSimplexNoise3D(0.3, 1.7, -2.2) == _QLSimplexNoise3D(0.3, 1.7, -2.2)", "true"},
            {"QLSimplexFractal1D(1.5, 2, 2, 0.5, 3, 0.7) == _QLSimplexFractal1D(1.5, 2, 2, 0.5, 3, 0.7)",
             "true"},
            {"QLSimplexFractal2D(1.5, 2, 2, 0.5, 3, 0.7, 0.1) == "
             "_QLSimplexFractal2D(1.5, 2, 2, 0.5, 3, 0.7, 0.1)",
             "true"},
            {"QLSimplexFractal3D(1.5, 2, 2, 0.5, 3, 0.7, 0.1, 4.2) == "
             "_QLSimplexFractal3D(1.5, 2, 2, 0.5, 3, 0.7, 0.1, 4.2)",
             "true"},
            // The arguments go on in their order: another order gives another value.
            {"QLSimplexFractal2D(1.5, 2, 2, 0.5, 3, 0.7, 0.1) ~= "
             "_QLSimplexFractal2D(1.5, 2, 2, 0.5, 3, 0.1, 0.7)",
             "true"},
        }));
}

// Pausing sets a flag and does not count: after two pauses a single unpause is enough.
TEST(BootCore, PauseFlag)
{
    // The parentheses around a call cut its results to exactly one value, so a function that
    // returns nothing shows as nil. The entries must stay in this order, as each reads what the
    // one before it left.
    lua_case_check(values_case("pause", {
                                            {"QLGetGamePaused()", "false"},
                                            {"(QLPauseGame())", "nil"},
                                            {"QLGetGamePaused()", "true"},
                                            {"(QLPauseGame())", "nil"},
                                            {"QLGetGamePaused()", "true"},
                                            {"(QLUnpauseGame())", "nil"},
                                            {"QLGetGamePaused()", "false"},
                                        }));
}

// Switching off closes the port each time it is asked, even when it is closed already: the second
// close, made with nil, is recorded as well.
TEST(BootCore, DebugConsoleSwitchOpensAndClosesThePort)
{
    // Each check of calls expects only those made since the previous check, so the open of COM2 is
    // not listed again beside the first close. The filter is the shared start of the names and
    // catches opens and closes alike.
    lua_case_check({"debug console",
                    "",
                    {
                        lua_run("QLSetDebugConsole(true, 'COM2')"),
                        lua_calls({"serial."}, {"serial.open_device(COM2)"}),
                        lua_run("QLSetDebugConsole(false)"),
                        lua_calls({"serial."}, {"serial.close_device()"}),
                        lua_run("QLSetDebugConsole(nil, nil)"),
                        lua_calls({"serial."}, {"serial.close_device()"}),
                        // Any true value opens; no device is the empty name.
                        lua_run("QLSetDebugConsole(1)"),
                        lua_calls({"serial."}, {"serial.open_device()"}),
                    }});
}

// An absent file and a file with the wrong contents end the same way: slot 3 does not exist, slot
// 4 holds plain text, and both log the same message with their own file name. Neither raises a
// script error.
TEST(BootCore, LoadingASlotThatHoldsNoSaveLogsAndChangesNothing)
{
    // The first frame takes the start event, so a nil from the pump means that the load queued
    // nothing. The last count covers both attempts: neither got as far as announcing that a state
    // is being loaded.
    lua_case_check({"load missing slot",
                    "",
                    {
                        lua_frame(0),
                        lua_run("QLLoadState(3)"),
                        lua_log_count("QLLoadState: failed to read SAVE.003, aborting", 1),
                        // No reset was queued.
                        lua_expect("_QLPumpEvent()", "nil"),
                        lua_run("QLLoadState(4)"),
                        lua_log_count("QLLoadState: failed to read SAVE.004, aborting", 1),
                        lua_expect("_QLPumpEvent()", "nil"),
                        lua_log_count("QLLoadState: loading state", 0),
                    },
                    {{"SAVE.004", "not a save file at all"}}});
}

}  // namespace
