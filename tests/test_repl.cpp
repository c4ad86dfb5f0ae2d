// The debug console on the recording serial table: input scripted per read,
// output collected from write and printf.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>
#include <vector>

#include "drivers.h"
#include "engine_runner.h"
#include "log.h"
#include "recording_drivers.h"
#include "run_program.h"
#include "script/chunks.h"
#include "script/repl.h"
#include "temp_dir.h"

namespace {

// The text ends in the first prompt, so comparing a step with BANNER checks banner and prompt
// together. LUA_COPYRIGHT is spliced in from the Lua headers, so the expected text follows the Lua
// release the tests are built with.
const std::string BANNER = "┈┅━┥ Quillamo v1.0.0 - Console ┝━┅┈\n" LUA_COPYRIGHT "\n\n>> ";

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// The size test has to come first: the sizes are unsigned, so for a text shorter than its ending
// the subtraction would wrap and compare would throw std::out_of_range.
bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// A game's Lua state as the host makes it, as far as the console sees it:
// the standard libraries, the embedded inspect and the console's print.
lua_State *new_game_state()
{
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    // Results are rendered through the global inspect, so its chunk is run here; the other
    // embedded chunks are skipped. The caller owns the returned state and closes it.
    for (const script_chunk &chunk : script_chunks)
        if (std::string(chunk.module) == "inspect")
            script_run_chunk(L, chunk);
    repl_install_print(L);
    return L;
}

// Gives each test a fresh recorder, a sleeping console and its own Lua state. The fixture owns L;
// a test that closes it must put a new state in its place, because TearDown closes whatever L then
// holds.
class Console : public testing::Test {
protected:
    lua_State *L = nullptr;

    void SetUp() override
    {
        rec_reset();
        drivers_bind();
        // Being awake is kept outside the Lua state, so a new state alone would not put the
        // console back to sleep, and the next test's wake() would miss its banner.
        repl_reset();
        L = new_game_state();
    }

    void TearDown() override
    {
        if (L)
            lua_close(L);
    }

    // One read's worth of input, one console step; what the console sent.
    std::string step(const std::string &input)
    {
        // The recorder's output keeps growing over a test, so the length before the step marks
        // where this step's own output begins.
        size_t before = rec_serial_output().size();
        rec_set_serial_input(input);
        repl_update(L);
        // Checked on each step, so a leaked value shows up at the line that leaked it. It has to
        // be EXPECT: ASSERT returns without a value and does not compile in a function that
        // returns a string.
        EXPECT_EQ(lua_gettop(L), 0) << "the console leaves the stack as it found it";
        return rec_serial_output().substr(before);
    }

    // Tests that type lines call this first, since the first input is swallowed. A failing ASSERT
    // leaves only this helper; the calling test still goes on.
    void wake() { ASSERT_EQ(step("\n"), BANNER); }

    // Runs code directly in the state, past the console, so it neither wakes the console nor draws
    // a prompt. The code must return nothing, or its results would stay on the stack and fail the
    // check in step().
    void run_lua(const char *code) { ASSERT_EQ(luaL_dostring(L, code), LUA_OK) << lua_tostring(L, -1); }
};

TEST_F(Console, FirstInputOnlyWakesTheConsole)
{
    EXPECT_EQ(step(""), "");
    EXPECT_TRUE(rec_calls_matching({"serial.read"}).empty()) << "nothing waits: no read";
    EXPECT_EQ(step("woken = 1\n"), BANNER);
    // The list covers both steps so far, so a single entry also proves that the empty step did not
    // read.
    EXPECT_EQ(rec_calls_matching({"serial.read("}), std::vector<std::string>{"serial.read(1023)"});
    // Looked up through the C API first, because typing the name is itself a console step, which
    // follows below.
    lua_getglobal(L, "woken");
    EXPECT_TRUE(lua_isnil(L, -1)) << "the first input is not run";
    lua_pop(L, 1);
    EXPECT_EQ(step("woken\n"), "nil\n>> ");
    EXPECT_EQ(step("1 + 1\n"), "2\n>> ") << "no second banner";
}

TEST_F(Console, LinesAndWhatTheyPrint)
{
    wake();
    // The input is a std::string with an explicit length because two cases hold a zero byte, at
    // which a plain C string would end: 6 + 1 + 6 bytes make the 13. The literal is split after
    // "\0" since a digit straight after it would be read as part of the octal escape.
    struct {
        std::string input;
        const char *output;
    } cases[] = {
        {"1 + 1\n", "2\n>> "},
        {"1, 'a'\n", "1\t\"a\"\n>> "},
        {"{1, x = 2}\n", "{ 1,\n  x = 2\n}\n>> "},
        {"nil\n", "nil\n>> "},
        {"\n", ">> "},
        {"", ""},  // nothing read, no prompt
        {"2 * 21", "42\n>> "},         // no line feed: still a line
        {"3 + 4\r\n", "7\n>> "},       // the carriage return is white space
        {"print(1)\n", "1\n>> "},      // print's own line, no results
        {"print()\n", "\n>> "},
        {"print(1, 'b', nil)\n", "1\t\"b\"\tnil\n>> "},
        {"select('#')\n", "0\n>> "},
        {"for i = 1, 2 do\n", "quillamo: stdin:1: unexpected symbol near 'for'\n>> "},
        {"local y = 1\n", "quillamo: stdin:1: unexpected symbol near 'local'\n>> "},
        {"'a\\0b'\n", "\"a\\0b\"\n>> "},
        {std::string("1 + 1\n\0" "2 + 2\n", 13), "2\n>> "},  // a zero byte ends the input
        {std::string("\0" "5\n", 3), ">> "},
    };
    // The cases share one console and one state, so each must end at the normal prompt; one that
    // left a chunk waiting would swallow the next case's line.
    for (const auto &c : cases)
        EXPECT_EQ(step(c.input), c.output) << c.input;
}

TEST_F(Console, ResultsGoOutWithTheirExactLengthErrorsThroughPrintf)
{
    wake();
    rec_clear_calls();
    step("'x', 10\n");
    // For 'x', 10 the writes are "x" with its quotes (3 bytes), a tab (1), 10 (2) and the line
    // feed (1). The prompt goes through printf instead.
    EXPECT_EQ(rec_calls_matching({"serial.write", "serial.printf"}),
              (std::vector<std::string>{"serial.write(3)", "serial.write(1)", "serial.write(2)",
                                        "serial.write(1)", "serial.printf(>> )"}));
    rec_clear_calls();
    step("nil + 1\n");
    std::vector<std::string> calls = rec_calls_matching({"serial.write", "serial.printf"});
    // Three calls: the name, the message and the prompt. The middle one is only counted, as it
    // carries a traceback.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "serial.printf(quillamo: )");
    EXPECT_EQ(calls[2], "serial.printf(>> )");
}

TEST_F(Console, AnAssignmentWaitsForTheNextLine)
{
    wake();
    // The message for this line is "<eof> expected near '='". It names <eof>, so the line counts
    // as unfinished and is kept rather than reported.
    EXPECT_EQ(step("x = 1\n"), " ... > ");
    lua_getglobal(L, "_repl_buffer");
    // The waiting text lives in a Lua global, without its line feed.
    EXPECT_STREQ(lua_tostring(L, -1), "x = 1");
    lua_pop(L, 1);
    // A blank line is enough to complete the chunk; an assignment returns nothing, so only the
    // prompt follows.
    EXPECT_EQ(step("\n"), ">> ");
    EXPECT_EQ(step("x\n"), "1\n>> ");
    EXPECT_EQ(step("y = 2\n"), " ... > ");
    // The second line completes the chunk and is part of it: y = 2 runs first, then print sees 1 +
    // 2.
    EXPECT_EQ(step("print(x + y)\n"), "3\n>> ");
}

TEST_F(Console, AConstructorLeftOpenWaitsUntilItCloses)
{
    wake();
    // The pieces are joined by line feeds and compiled again with each new line; the chunk runs
    // when the closing brace makes it whole.
    EXPECT_EQ(step("t = {\n"), " ... > ");
    EXPECT_EQ(step("1,\n"), " ... > ");
    EXPECT_EQ(step("2 }\n"), ">> ") << "inside the chunk lines are compiled as they stand";
    EXPECT_EQ(step("#t\n"), "2\n>> ");
}

TEST_F(Console, AWaitingChunkWithAnErrorIsReportedAndDropped)
{
    wake();
    EXPECT_EQ(step("z = 1\n"), " ... > ");
    EXPECT_EQ(step(")\n"), "quillamo: repl:2: unexpected symbol near ')'\n>> ");
    // The chunk did not compile, so its first line never ran either and z stays nil.
    EXPECT_EQ(step("z\n"), "nil\n>> ");
    EXPECT_EQ(step("w = 1\n"), " ... > ");
    std::string out = step("error('late')\n");
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same test is used throughout.
    EXPECT_EQ(out.rfind("quillamo: repl:2: late\nstack traceback:\n", 0), 0u) << out;
    EXPECT_TRUE(ends_with(out, "\n>> ")) << out;
}

TEST_F(Console, TwoLinesInOneReadRunInOrderUnderOnePrompt)
{
    wake();
    EXPECT_EQ(step("a = 5\nprint(a)\n"), "5\n>> ");
    // The last line has no line feed and is still run; the prompt comes once, after the whole
    // read.
    EXPECT_EQ(step("1\n2\n3"), "1\n2\n3\n>> ");
    // No " ... > " appears in between, because the prompt depends on the state after the last line
    // of the read.
    EXPECT_EQ(step("b = 1\nc = 2\n"), ">> ") << "the second line completes the first";
    EXPECT_EQ(step("b, c\n"), "1\t2\n>> ");
}

TEST_F(Console, ErrorsAreReportedWithATraceback)
{
    wake();
    std::string out = step("error('boom')\n");
    EXPECT_EQ(out.rfind("quillamo: stdin:1: boom\nstack traceback:\n", 0), 0u) << out;
    EXPECT_TRUE(contains(out, "[C]: in function 'error'")) << out;
    EXPECT_TRUE(contains(out, "stdin:1: in main chunk")) << out;
    EXPECT_TRUE(ends_with(out, "\n>> ")) << out;
    EXPECT_EQ(count_of(out, ">> "), 1);

    // A table without __tostring cannot be shown as text, so its type is named instead, and the
    // traceback still follows.
    out = step("error({})\n");
    EXPECT_EQ(out.rfind("quillamo: (error object is a table value)\nstack traceback:\n", 0), 0u) << out;
    out = step("error(setmetatable({}, {__tostring = function() return 'told' end}))\n");
    EXPECT_EQ(out, "quillamo: told\n>> ") << "a __tostring message has no traceback";
    // A __tostring that returns something other than a string is passed over, and the error is
    // treated like the plain table above.
    out = step("error(setmetatable({}, {__tostring = function() return 1 end}))\n");
    EXPECT_EQ(out.rfind("quillamo: (error object is a table value)\n", 0), 0u) << out;
    // A number converts to text. Lua's error() puts a position only before string messages, hence
    // no "stdin:1:" here.
    out = step("error(42)\n");
    EXPECT_EQ(out.rfind("quillamo: 42\nstack traceback:\n", 0), 0u) << out;
}

TEST_F(Console, FailingInspectIsReportedAndTheConsoleGoesOn)
{
    wake();
    // The function swaps inspect while the line is running, so the replacement is what renders the
    // returned 1. Level 0 keeps a position out of the message.
    run_lua("function explode() inspect = function() error('bad inspect', 0) end return 1 end");
    EXPECT_EQ(step("explode()\n"), "quillamo: error printing the output (bad inspect)\n>> ");
    run_lua("inspect = function() return {} end");
    EXPECT_EQ(step("1\n"),
              "quillamo: error printing the output ('inspect' must return a string)\n>> ");
    run_lua("inspect = nil");
    // Only the start is compared; Lua may add the name of the called value after it.
    std::string out = step("1\n");
    EXPECT_EQ(out.rfind("quillamo: error printing the output (attempt to call a nil value", 0), 0u)
        << out;
    // A blank line has no results to render, so it works even without inspect.
    EXPECT_EQ(step("\n"), ">> ");
}

TEST_F(Console, GlobalsGuardedByTheGameCannotStopTheConsole)
{
    wake();
    // __newindex fires only for keys that are absent, so this stops the console from creating
    // _repl_buffer while other new globals still pass through rawset.
    run_lua("setmetatable(_G, {__newindex = function(t, k, v)"
            "  if k == '_repl_buffer' then error('guarded', 0) end rawset(t, k, v) end})");
    EXPECT_EQ(step("x = 1\n"), "quillamo: guarded\n>> ") << "the chunk cannot wait";
    EXPECT_EQ(step("1 + 1\n"), "2\n>> ");
    run_lua("setmetatable(_G, nil)");
    EXPECT_EQ(step("x = 1\n"), " ... > ");
    // The buffer is cleared first because __index is consulted only for absent keys; with the
    // chunk still in place the read would succeed and never reach the guard.
    run_lua("_repl_buffer = nil setmetatable(_G, {__index = function() error('no reads', 0) end})");
    EXPECT_EQ(step("\n"), "quillamo: no reads\n>> ");
    run_lua("setmetatable(_G, nil)");
    EXPECT_EQ(step("2 + 2\n"), "4\n>> ");
}

TEST_F(Console, TooManyResultsToPrintIsAnErrorNotAnEnd)
{
    wake();
    // The count stays just under Lua's default limit of 1,000,000 stack slots, so unpack itself
    // succeeds and it is the printing that finds no room.
    std::string out = step("table.unpack({}, 1, 999980)\n");
    // The output is cut to 200 characters in failure messages, since it could be huge.
    EXPECT_TRUE(contains(out, "too many results to print")) << out.substr(0, 200);
    EXPECT_EQ(out.rfind("quillamo: ", 0), 0u) << out.substr(0, 200);
    EXPECT_TRUE(ends_with(out, ">> "));
    EXPECT_EQ(step("1\n"), "1\n>> ");
}

TEST_F(Console, AResetDuringAnUnfinishedChunkStartsAfresh)
{
    wake();
    EXPECT_EQ(step("x = 1\n"), " ... > ");
    // What the host's reset does: a new state; the console keeps its own.
    lua_close(L);
    // The console still believes a chunk is waiting, but the new state has no _repl_buffer. It
    // must then treat the next line as a first line, and no banner appears because it is still
    // awake.
    L = new_game_state();
    EXPECT_EQ(step("1 + 1\n"), "2\n>> ") << "the lost chunk is dropped";
    EXPECT_EQ(step("x\n"), "nil\n>> ");
    EXPECT_EQ(step("y = 3\n"), " ... > ");
    EXPECT_EQ(step("\n"), ">> ");
}

TEST_F(Console, NothingIsReadOrRunWhileThePortIsQuiet)
{
    wake();
    rec_clear_calls();
    for (int frame = 0; frame < 3; frame++)
        EXPECT_EQ(step(""), "");
    // The filter takes in all serial calls, so this also shows that no prompt is sent: one
    // readiness check per frame and nothing else.
    EXPECT_EQ(rec_calls_matching({"serial."}),
              (std::vector<std::string>{"serial.rx_ready()", "serial.rx_ready()",
                                        "serial.rx_ready()"}));
}

TEST_F(Console, PrintWritesEachValueAsInspectRendersIt)
{
    run_lua("print()");
    EXPECT_EQ(rec_serial_output(), "\n") << "a lone line feed, console awake or not";
    run_lua("print('a', {b = true}, 1.5)");
    // Output from the first print is still in front, as the recorder was not cleared.
    EXPECT_EQ(rec_serial_output(), "\n\"a\"\t{\n  b = true\n}\t1.5\n");
    lua_getglobal(L, "print");
    EXPECT_EQ(lua_tocfunction(L, -1), repl_print);
    lua_pop(L, 1);
    // inspect is looked up at the time of the call, so a game can replace it after print was
    // installed.
    run_lua("inspect = function(v) return '<' .. tostring(v) .. '>' end print(7, 8)");
    EXPECT_TRUE(ends_with(rec_serial_output(), "<7>\t<8>\n"));
    // Unlike the console, print reports nothing itself and lets the error pass. The message stays
    // on the stack, so it is cleared below.
    EXPECT_NE(luaL_dostring(L, "inspect = nil print(1)"), LUA_OK) << "the error reaches print's caller";
    lua_settop(L, 0);
}

TEST_F(Console, InstallingPrintIgnoresGuardsOnTheGlobals)
{
    // print still exists when it is set to nil, so the guard does not fire for that. Now the key
    // is absent, and an ordinary assignment would raise "strict" outside any protected call, which
    // makes Lua abort the process.
    run_lua("setmetatable(_G, {__newindex = function() error('strict') end}) print = nil");
    repl_install_print(L);
    lua_getglobal(L, "print");
    EXPECT_EQ(lua_tocfunction(L, -1), repl_print);
    lua_pop(L, 1);
}

TEST(ConsoleCompile, WhatCountsAsUnfinished)
{
    lua_State *L = luaL_newstate();
    // Both conditions must hold: the status is a syntax error and the message names <eof>. The
    // last three cases carry such a message with another status and must give false.
    struct {
        int status;
        const char *message;
        bool incomplete;
    } cases[] = {
        {LUA_ERRSYNTAX, "stdin:1: <eof> expected near '='", true},
        {LUA_ERRSYNTAX, "repl:2: unexpected symbol near <eof>", true},
        {LUA_ERRSYNTAX, "repl:3: '}' expected (to close '{' at line 1) near <eof>", true},
        {LUA_ERRSYNTAX, "stdin:1: unexpected symbol near 'for'", false},
        {LUA_ERRRUN, "near <eof>", false},
        {LUA_ERRMEM, "<eof> expected", false},
        {LUA_OK, "near <eof>", false},
    };
    for (const auto &c : cases) {
        lua_pushstring(L, c.message);
        EXPECT_EQ(repl_is_incomplete(L, c.status), c.incomplete) << c.message;
        lua_pop(L, 1);
    }
    lua_close(L);
}

TEST(ConsoleLog, ActivationLinesAndCompileMistakesGoToTheDebugLog)
{
    temp_dir dir;
    // Runs in a child process, so the log opened there does not reach the other tests.
    run_result r = run_in_child([] {
        log_init(true);
        rec_reset();
        drivers_bind();
        repl_reset();
        lua_State *L = new_game_state();
        // The first input only activates, the second logs its line and the compile message, and
        // the third logs a blank line. Each line keeps its own line feed, hence two in the log.
        for (const char *input : {"\n", "x = 1\n", "\n"}) {
            rec_set_serial_input(input);
            repl_update(L);
        }
        lua_close(L);
        log_close();
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string log = read_host_file("quillamo.log");
    EXPECT_EQ(log,
              "repl_update: console activated!\n"
              "line_buffer: x = 1\n\n"
              "finding the mistake: stdin:1: <eof> expected near '='\n"
              "line_buffer: \n\n");
}

TEST(ConsoleDeath, ABrokenStackInvariantEndsTheProgram)
{
    temp_dir dir;
    // The broken invariant ends the process with status 1, so it has to happen in a child.
    run_result r = run_in_child([] {
        log_init(true);
        rec_reset();
        drivers_bind();
        lua_State *L = new_game_state();
        lua_pushinteger(L, 1);  // the console expects an empty stack
        repl_process_line(L, "1\n", 2);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_host_file("quillamo.log"), "repl_process_line: expected 2 elements, got 3");
}

// Through the host: print is the console's once "main.lua" has run.
TEST(ConsoleHost, PrintIsSilentAtTheTopLevelAndGoesToThePortAfterwards)
{
    temp_dir dir;
    // _QLQuit is called after the pump loop has drained the queue, so its event is pumped a frame
    // later. The done flag keeps that second pass from printing again.
    write_host_file("main.lua",
                    "print('top level')\n"
                    "local done = false\n"
                    "function _QLEvents()\n"
                    "  while _QLPumpEvent() do end\n"
                    "  if done then return end\n"
                    "  done = true\n"
                    "  print()\n"
                    "  print('after')\n"
                    "  _QLQuit(5)\n"
                    "end\n"
                    "function _QLRender() end\n");
    engine_run run = run_engine({"quillamo"});
    EXPECT_EQ(run.result.status, 5) << run.result.out;
    std::vector<std::string> writes;
    for (const std::string &c : run.calls)
        if (c.rfind("serial.write(", 0) == 0)
            writes.push_back(c);
    // print() is one line feed; print('after') the 7 bytes of "after" quoted, then one.
    EXPECT_EQ(writes, (std::vector<std::string>{"serial.write(1)", "serial.write(7)",
                                                "serial.write(1)"}));
}

TEST(ConsoleHost, AGameGuardingItsGlobalsStillStarts)
{
    temp_dir dir;
    // The thread pass prints once and replaces itself. That assignment passes the guard because
    // the key already exists, while print is absent and has to be installed around it.
    write_host_file("main.lua",
                    "function _QLEvents() while _QLPumpEvent() do end end\n"
                    "function _QLRunThreads() print() _QLQuit(6) _QLRunThreads = function() end end\n"
                    "function _QLRender() end\n"
                    "print = nil\n"
                    "setmetatable(_G, {__newindex = function() error('strict globals') end})\n");
    engine_run run = run_engine({"quillamo"});
    EXPECT_EQ(run.result.status, 6) << run.result.out;
    int writes = 0;
    for (const std::string &c : run.calls)
        writes += c == "serial.write(1)";
    EXPECT_EQ(writes, 1);
}

TEST(ConsoleHost, TheConsoleIsSteppedOnceAFrameBetweenCopyAndFlip)
{
    temp_dir dir;
    write_host_file("main.lua",
                    "function _QLEvents() while _QLPumpEvent() do end end\n"
                    "function _QLRender() end\n");
    engine_run run = run_engine({"quillamo"}, 3, 0);
    std::vector<std::string> seen;
    // Calls are cut at the parenthesis, so copies with different arguments compare by name alone.
    for (const std::string &c : run.calls)
        if (c == "serial.rx_ready()" || c.rfind("video.copy", 0) == 0 || c == "video.flip()")
            seen.push_back(c.substr(0, c.find('(')));
    ASSERT_GE(seen.size(), 6u);
    // Calls are taken three to a frame, and i + 2 < size leaves out an incomplete group at the
    // end. The check above makes sure that at least two frames are compared.
    for (size_t i = 0; i + 2 < seen.size(); i += 3) {
        EXPECT_EQ(seen[i].rfind("video.copy", 0), 0u) << i;
        EXPECT_EQ(seen[i + 1], "serial.rx_ready") << i;
        EXPECT_EQ(seen[i + 2], "video.flip") << i;
    }
}

}  // namespace
