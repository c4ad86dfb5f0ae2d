// The script library's threads and verbs in the real host: waits of every
// kind, fast-forward and talk-skip, the watchdog and its report, stopping,
// verb dispatch with the input grab, and the pause rules of the thread pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// A game that notes what its threads do: note("x") appends "x@<clock>".
const std::string NOTES =
    "notes = {}\n"
    "function note(what) notes[#notes + 1] = what .. '@' .. QLGetMillis() end\n";

// Joins step lists into one, in the order given. A case takes a single flat list of steps, so a
// generated run of frames such as lua_frames(0, 300, 10) has to be merged with the checks that
// follow it. Empty parts add nothing.
std::vector<lua_step> concat(std::initializer_list<std::vector<lua_step>> parts)
{
    std::vector<lua_step> out;
    // The elements of an initializer_list are const, so the steps are copied rather than moved.
    // Order matters: a check placed before the frames it depends on would see the earlier state.
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The wake time counts from the clock of the pass in which QLSleep was called: 1000 + 500 = 1500.
// The comparison is inclusive, so a frame at 1499 still holds the thread and one at 1500 releases
// it. The function returns right after the second note, and its name is gone by the end of that
// same frame.
TEST(BootThreads, SleepEndsInTheFirstPassAtOrAfterItsWakeTime)
{
    lua_case_check({"sleep 500 from 1000",
                    NOTES,
                    {
                        lua_run("QLStartThread('t', function() note('a') QLSleep(500) note('b') end)"),
                        // Started, not run: it first runs in a thread pass.
                        lua_expect("notes, QLThreadExists('t')", "{}, true"),
                        lua_frame(1000),
                        lua_expect("notes", R"({"a@1000"})"),
                        lua_frame(1200),
                        lua_frame(1499),
                        lua_expect("notes", R"({"a@1000"})"),
                        lua_frame(1500),
                        lua_expect("notes", R"({"a@1000", "b@1500"})"),
                        lua_expect("QLThreadExists('t')", "false"),
                    }});
}

// The clock stays at 100 for three frames, so only the number of passes can separate the notes. If
// a sleep of 0 or -5 did not yield, all three notes would fall in the first frame and the second
// would already add d@100. If it waited longer than one pass, c@100 would be missing after the
// third.
TEST(BootThreads, ZeroAndNegativeSleepsWaitExactlyOneFrame)
{
    lua_case_check({"sleep 0 and -5",
                    NOTES,
                    {
                        lua_run("QLStartThread('t', function() note('a') QLSleep(0) note('b') QLSleep(-5) "
                                "note('c') coroutine.yield() note('d') end)"),
                        lua_frame(100),
                        lua_frame(100),
                        lua_frame(100),
                        lua_expect("notes", R"({"a@100", "b@100", "c@100"})"),
                        lua_frame(101),
                        lua_expect("notes", R"({"a@100", "b@100", "c@100", "d@101"})"),
                    }});
}

// Extra arguments reach the thread function unchanged. With none given, select('#') is 0, so no
// stray nil is passed along. Noop has not run when the name t is used again, which shows that a
// name is taken from the moment of the start call. A nil or false function raises nothing, but it
// also leaves no thread behind.
TEST(BootThreads, StartThreadArgumentsAndNameRules)
{
    lua_case_check(
        {"start",
         "function Noop() coroutine.yield() end\n",
         {
             lua_run("QLStartThread('args', function(...) got = table.pack(...) end, 1, 'x', true)"),
             lua_run("QLStartThread('none', function(...) count = select('#', ...) end)"),
             lua_frame(0),
             lua_expect("got[1], got[2], got[3], got.n, count", R"(1, "x", true, 3, 0)"),
             lua_run("QLStartThread('t', Noop)"),
             lua_expect("err(QLStartThread, 't', Noop)", R"("QLStartThread(): thread named t exists")"),
             // The name is tested before the function.
             lua_expect("err(QLStartThread, 't', nil)", R"("QLStartThread(): thread named t exists")"),
             lua_expect("err(QLStartThread, 'free', nil), QLThreadExists('free')", R"("no error", false)"),
             lua_expect("err(QLStartThread, 'f2', false), QLThreadExists('f2')", R"("no error", false)"),
         }});
}

// Without a name, the question is whether the caller itself runs in a script thread: true in the
// thread body, false in the main chunk and in an event consumer, although the consumer runs within
// a host frame too. The key is queued before the single frame so that this frame serves both the
// consumer and the thread.
TEST(BootThreads, ThreadExistsInsideAndOutside)
{
    lua_case_check(
        {"exists",
         "QLStartThread('t', function() inside = QLThreadExists() inside_named = QLThreadExists('t') "
         "other = QLThreadExists('nobody') coroutine.yield() end)\n"
         "QLOnEvent('keyDown', function() in_consumer = QLThreadExists() end)\n",
         {
             lua_expect("QLThreadExists()", "false"),
             lua_key("a"),
             lua_frame(0),
             lua_expect("inside, inside_named, other, in_consumer", "true, true, false, false"),
             lua_expect("QLThreadExists(false)", "false"),
         }});
}

// The second argument of QLStopThread lets a thread survive stopping itself, and the third
// silences the error for an unknown name. The frame at 20000 lies well past the sleeper's deadline
// of 10000, so woke staying nil shows the closed thread is not resumed. The hard case relies on
// Lua refusing to close a running coroutine: that error unwinds the thread, which is then logged
// and removed like any other failure.
TEST(BootThreads, StopThread)
{
    lua_case_check(
        {"stop",
         "closed = false\n"
         "function Sleeper()\n"
         "    local guard <close> = setmetatable({}, {__close = function() closed = true end})\n"
         "    QLSleep(10000)\n"
         "    woke = true\n"
         "end\n"
         "function StopsItself() QLStopThread('self', true) survived = true coroutine.yield() end\n"
         "function StopsItselfHard() QLStopThread('hard') after_hard = true end\n",
         {
             lua_expect("err(QLStopThread, 'x')", R"("QLStopThread(): thread named x doesn't exist")"),
             lua_expect("err(QLStopThread, 'x', false, true)", R"("no error")"),
             lua_run("QLStartThread('sleeper', Sleeper)"),
             lua_frame(0),
             lua_run("QLStopThread('sleeper')"),
             // Closed at once: its to-be-closed variable is closed, the name is free.
             lua_expect("closed, QLThreadExists('sleeper')", "true, false"),
             lua_frame(20000),
             lua_expect("woke", "nil"),
             lua_expect("err(QLStartThread, 'sleeper', Sleeper)", R"("no error")"),
             // With ignore_self, a thread stopping itself runs on.
             lua_run("QLStartThread('self', StopsItself)"),
             lua_frame(20010),
             lua_expect("survived, QLThreadExists('self')", "true, true"),
             // Without it, closing the running coroutine fails and ends the thread.
             lua_run("QLStartThread('hard', StopsItselfHard)"),
             lua_frame(20020),
             lua_expect("after_hard, QLThreadExists('hard')", "nil, false"),
             lua_log_count("Unhandled script error!", 1),
             lua_log_count("cannot close a running coroutine", 1),
         }});
}

// Fast-forward makes a pass ignore the deadline but does not clear it. The sleep set at 0 runs to
// 1000; the flag lets the thread through at 10, and the thread then switches the flag off. At its
// next yield the old deadline counts again, so frames 20 and 999 hold it and it goes on at 1000.
// Were the deadline dropped, the last note would read after@20.
TEST(BootThreads, FastForwardWakesASleeperAndLeavesTheSleepInPlace)
{
    lua_case_check({"fast-forward",
                    NOTES + "function Sleeper()\n"
                            "    note('start') QLSleep(1000) note('woke')\n"
                            "    flag = QLThreadInFastForward()\n"
                            "    QLFastForward(false) flag_off = QLThreadInFastForward()\n"
                            "    coroutine.yield() note('after')\n"
                            "end\n",
                    {
                        lua_run("QLStartThread('t', Sleeper)"),
                        lua_frame(0),
                        lua_run("QLFastForwardThread('t')"),
                        lua_frame(10),
                        lua_expect("notes, flag, flag_off", R"({"start@0", "woke@10"}, true, false)"),
                        // The sleep of 1000 was left in place and holds the thread again.
                        lua_frame(20),
                        lua_frame(999),
                        lua_expect("#notes", "2"),
                        lua_frame(1000),
                        lua_expect("notes[3]", R"("after@1000")"),
                    }});
}

// No argument and nil both turn the flag on; it takes an explicit false to turn it off. In a
// thread where it was never set the query gives nil, while outside any thread it gives false, so
// scripts should test it for truth and not compare it with false. The query ignores its argument
// and answers for the calling thread.
TEST(BootThreads, FastForwardFlagOfTheCallingThread)
{
    lua_case_check({"fast-forward flag",
                    "function F()\n"
                    "    never_set = QLThreadInFastForward()\n"
                    "    QLFastForward() set = QLThreadInFastForward('ignored name')\n"
                    "    QLFastForward(nil) still = QLThreadInFastForward()\n"
                    "    QLFastForward(false) unset = QLThreadInFastForward()\n"
                    "end\n",
                    {
                        lua_expect("QLThreadInFastForward()", "false"),
                        lua_expect("err(QLFastForward)", R"("QLFastForward(): thread not found")"),
                        lua_expect("err(QLFastForwardThread, 'gone')",
                                   R"("QLFastForwardThread(): thread named gone doesn't exist")"),
                        lua_expect("err(QLFastForwardThread, 'gone', true)", R"("no error")"),
                        lua_run("QLStartThread('f', F)"),
                        lua_frame(0),
                        lua_expect("never_set, set, still, unset", "nil, true, true, false"),
                    }});
}

// Each skipped sleep still yields once, so the loop advances one turn per frame instead of
// finishing in a single pass. The sleeps set at 0, 10 and 20 would end at 1000, 1010 and 1020, yet
// the notes come at 10, 20 and 30.
TEST(BootThreads, FastForwardLastsUntilTurnedOff)
{
    lua_case_check(
        {"fast-forward stays",
         NOTES + "QLStartThread('t', function() for i = 1, 3 do QLSleep(1000) note('w') end end)\n",
         {
             lua_frame(0),
             lua_run("QLFastForwardThread('t')"),
             lua_frame(10),
             lua_frame(20),
             lua_frame(30),
             lua_expect("notes, QLThreadExists('t')", R"({"w@10", "w@20", "w@30"}, false)"),
         }});
}

// The second argument only says whether an unknown name is tolerated; the third is the new state
// of the flag. Both calls run before the next pass, so the thread never sees the flag on: the
// frame at 10 leaves it asleep and it wakes at its ordinary time of 500.
TEST(BootThreads, FastForwardThreadCanTurnTheFlagOff)
{
    lua_case_check(
        {"fast-forward off",
         NOTES + "QLStartThread('t', function() note('a') QLSleep(500) note('b') end)\n",
         {
             lua_frame(0),
             lua_run("QLFastForwardThread('t', false, true) QLFastForwardThread('t', false, false)"),
             lua_frame(10),
             lua_expect("notes", R"({"a@0"})"),
             lua_frame(500),
             lua_expect("notes", R"({"a@0", "b@500"})"),
         }});
}

// Outside a thread QLTalkSkip raises, and the named form raises for an unknown name unless its
// second argument is true. The thread can name itself because it stays registered while it runs.
// An error inside a thread would only be logged, hence the check that nothing unhandled was
// reported.
TEST(BootThreads, TalkSkipNeedsAThread)
{
    lua_case_check({"talk skip",
                    "QLStartThread('t', function() QLTalkSkip() skipped = true QLTalkSkipThread('t') "
                    "skipped_named = true end)\n",
                    {
                        lua_expect("err(QLTalkSkip)", R"("QLTalkSkip(): thread not found")"),
                        lua_expect("err(QLTalkSkipThread, 'gone')",
                                   R"("QLTalkSkipThread(): thread named gone doesn't exist")"),
                        lua_expect("err(QLTalkSkipThread, 'gone', true)", R"("no error")"),
                        // Without a wait there is nothing to skip, and no error.
                        lua_frame(0),
                        lua_expect("skipped, skipped_named", "true, true"),
                        lua_log_count("Unhandled", 0),
                    }});
}

// These calls are made outside any thread, so whichever error comes back shows the order of the
// checks. A bad argument to QLSleep or QLWaitForActor is reported first, and a valid one gets as
// far as the missing thread. The string '5' is not converted to a number, and a table needs no
// more than _type = 'QLActor' to pass as an actor. The other two waits report the missing thread
// even for a plain table.
TEST(BootThreads, WaitFunctionsCheckTheirArgumentAndTheThread)
{
    lua_case_check(
        {"wait errors",
         "",
         {
             lua_expect("err(QLSleep, 5)", R"("QLSleep(): thread not found")"),
             lua_expect("err(QLSleep, '5')", R"("QLSleep(): argument must be an integer")"),
             lua_expect("err(QLSleep)", R"("QLSleep(): argument must be an integer")"),
             lua_expect("err(QLWaitForActor, {})", R"("QLWaitForActor(): argument must be a QLActor")"),
             lua_expect("err(QLWaitForActor, 'actor')", R"("QLWaitForActor(): argument must be a QLActor")"),
             lua_expect("err(QLWaitForActor, {_type = 'QLActor'})",
                        R"("QLWaitForActor(): thread not found")"),
             lua_expect("err(QLWaitForMoveObject, {})", R"("QLWaitForMoveObject(): thread not found")"),
             lua_expect("err(QLWaitForAnimation, {})", R"("QLWaitForAnimation(): thread not found")"),
         }});
}

TEST(BootThreads, AFailingThreadIsReportedAndRemovedWhileOthersRunOn)
{
    // Log counts add up over the whole case, which is why the second failure is expected as 2. The
    // sorted notes put other2@10 before other@0 because the character 2 sorts before @.
    lua_case_check(
        {"failure",
         NOTES + "function Fails()\n"
                 "    note('fails')\n"
                 "    error('bad 100% thing')\n"
                 "end\n"
                 "QLSetGameInfo('gid', '2', 'Game')\n"
                 "QLStartThread('fails', Fails)\n"
                 "QLStartThread('other', function() note('other') coroutine.yield() note('other2') end)\n",
         {
             lua_frame(0),
             lua_expect("QLThreadExists('fails'), QLThreadExists('other')", "false, true"),
             lua_log_count("Unhandled script error!\nPlease send this info to the game author so they "
                           "can fix the problem.\n\nQuillamo version: 1.0.0, Game: gid (Game) ver. 2\n"
                           "Error: main.lua:5: bad 100% thing\nstack traceback:\n",
                           1),
             // The coroutine's own stack is listed.
             lua_log_count("main.lua:5: in function", 1),
             lua_frame(10),
             // The order between threads is unspecified: sorted.
             lua_expect("(function() local t = {table.unpack(notes)} table.sort(t) "
                        "return table.concat(t, ' ') end)()",
                        R"("fails@0 other2@10 other@0")"),
             // The name is free again.
             lua_run("QLStartThread('fails', Fails)"),
             lua_frame(20),
             lua_log_count("Error: main.lua:5: bad 100% thing", 2),
         }});
}

// Spin never yields, so without the watchdog the first frame would not return. The watchdog raises
// an error inside the coroutine, which then takes the ordinary failure path: one report, and the
// thread is removed. The second frame leaves the count at 1, so the thread is not resumed and
// reported again. The other thread yields on every turn and is left alone.
TEST(BootThreads, WatchdogStopsAThreadThatNeverWaits)
{
    lua_case_check({"watchdog",
                    "function Spin()\n"
                    "    local n = 0\n"
                    "    while true do\n"
                    "        n = n + 1\n"
                    "    end\n"
                    "end\n"
                    "QLStartThread('spin', Spin)\n"
                    "QLStartThread('fine', function() for i = 1, 100 do coroutine.yield() end end)\n",
                    {
                        lua_frame(0),
                        lua_expect("QLThreadExists('spin'), QLThreadExists('fine')", "false, true"),
                        lua_log_count("Unhandled script error!", 1),
                        lua_log_count("QLWatchdog(): woof! woooooff!!! @main.lua:", 1),
                        lua_log_count(" took too long", 1),
                        lua_frame(10),
                        lua_log_count("Unhandled script error!", 1),
                    }});
}

// A thread that runs `iterations` loop steps in one slice and notes it finished.
std::string busy_thread(int iterations)
{
    // The result is Lua source that registers the thread; nothing runs until a later thread pass.
    // The global finished is set only after the loop, so it stays nil when the watchdog cuts the
    // thread short.
    return "QLStartThread('busy', function() local x = 0 for i = 1, " + std::to_string(iterations) +
           " do x = x + i end finished = true end)";
}

// The loop sizes are chosen to lie clearly on one side of each limit. Every turn costs at least
// one VM instruction, so 20000 turns exceed 10000 and 100 turns exceed 50, while 100 turns stay
// far below 10000. The cases count on a fresh script state each time, since some expect finished
// to be nil after earlier ones have set it.
TEST(BootThreads, WatchdogLimitAndSwitch)
{
    // In the last case the thread runs 30 slices of 1000 turns, 30000 in all, which would break
    // the default limit if the count carried over between resumptions. Thirty yields need
    // thirty-one resumptions, one for each frame from 0 to 300 in steps of 10.
    lua_cases_check({
        {"default limit of 10000 instructions",
         "",
         {lua_run(busy_thread(20000)), lua_frame(0), lua_expect("finished", "nil"),
          lua_log_count("QLWatchdog(): woof!", 1)}},
        {"a short loop passes",
         "",
         {lua_run(busy_thread(100)), lua_frame(0), lua_expect("finished", "true"),
          lua_log_count("QLWatchdog", 0)}},
        {"a higher limit",
         "QLSetWatchdogLimit(1000000)\n",
         {lua_run(busy_thread(20000)), lua_frame(0), lua_expect("finished", "true")}},
        {"a lower limit",
         "QLSetWatchdogLimit(50)\n",
         {lua_run(busy_thread(100)), lua_frame(0), lua_expect("finished", "nil"),
          lua_log_count("QLWatchdog(): woof!", 1)}},
        {"a nil limit sets no hook",
         "QLSetWatchdogLimit(nil)\n",
         {lua_run(busy_thread(20000)), lua_frame(0), lua_expect("finished", "true")}},
        {"watchdog off",
         "QLSetWatchdog(false)\n",
         {lua_run(busy_thread(20000)), lua_frame(0), lua_expect("finished", "true")}},
        {"watchdog off with nil",
         "QLSetWatchdog(nil)\n",
         {lua_run(busy_thread(20000)), lua_frame(0), lua_expect("finished", "true")}},
        {"watchdog on again",
         "QLSetWatchdog(false) QLSetWatchdog(true)\n",
         {lua_run(busy_thread(20000)), lua_frame(0), lua_expect("finished", "nil")}},
        // The count starts afresh at every resumption.
        {"many short slices",
         "QLStartThread('slices', function() for s = 1, 30 do local x = 0 for i = 1, 1000 do x = x + i end "
         "coroutine.yield() end finished = true end)\n",
         concat({lua_frames(0, 300, 10), {lua_expect("finished", "true"), lua_log_count("QLWatchdog", 0)}})},
    });
}

// The refusals are matched only by the function name at the start of the message, so the rest of
// the wording is free to change. An accepted value would give "no error", which does not match.
// Numeric strings and non-integral floats, infinity included, are refused rather than converted.
// The accepted nil leaves no limit in force, so the last part sets 50 again before it tries the
// refused values.
TEST(BootThreads, WatchdogLimitAcceptsOnlyAPositiveIntegerOrNil)
{
    lua_case_check(
        {"limit checks",
         "",
         {
             lua_expect("err(QLSetWatchdogLimit, 1)", R"("no error")"),
             lua_expect("err(QLSetWatchdogLimit, 50000)", R"("no error")"),
             lua_expect("err(QLSetWatchdogLimit, nil)", R"("no error")"),
             lua_expect("err(QLSetWatchdogLimit, 0):match('^QLSetWatchdogLimit') ~= nil", "true"),
             lua_expect("err(QLSetWatchdogLimit, -5):match('^QLSetWatchdogLimit') ~= nil", "true"),
             lua_expect("err(QLSetWatchdogLimit, 1.5):match('^QLSetWatchdogLimit') ~= nil", "true"),
             lua_expect("err(QLSetWatchdogLimit, '100'):match('^QLSetWatchdogLimit') ~= nil", "true"),
             lua_expect("err(QLSetWatchdogLimit, {}):match('^QLSetWatchdogLimit') ~= nil", "true"),
             lua_expect("err(QLSetWatchdogLimit, true):match('^QLSetWatchdogLimit') ~= nil", "true"),
             lua_expect("err(QLSetWatchdogLimit, 1/0):match('^QLSetWatchdogLimit') ~= nil", "true"),
             // A refused value leaves the limit as it was (here 50), and the
             // thread pass runs on without a fatal error.
             lua_run(
                 "QLSetWatchdogLimit(50) pcall(QLSetWatchdogLimit, 'lots') pcall(QLSetWatchdogLimit, 2.5)"),
             lua_run(busy_thread(100)),
             lua_frame(0),
             lua_expect("finished", "nil"),
             lua_log_count("QLWatchdog(): woof!", 1),
         }});
}

// The names already used are remembered across the steps of the case, and each name is tracked
// separately. A repeat raises an error instead of returning a status, so a script that does not
// catch it stops at that call.
TEST(BootThreads, OnlyRunOnce)
{
    lua_case_check(
        {"only once",
         "",
         {
             lua_expect("err(QLOnlyRunOnce, 'intro')", R"("no error")"),
             lua_expect("err(QLOnlyRunOnce, 'intro')", R"("QLOnlyRunOnce(): attempted to run intro twice!")"),
             lua_expect("err(QLOnlyRunOnce, 'outro')", R"("no error")"),
         }});
}

// A paused pass does not resume ordinary threads, yet deadlines keep running against the same
// clock. The sleeper's deadline of 100 passes during the pause, so it wakes in the first frame
// after the unpause, with no time added for the pause.
TEST(BootThreads, PauseSkipsEveryThreadButTheGuiThread)
{
    // Calling _QLRunThreads() directly is itself a pass: it resumes the GUI thread and adds note
    // 6. The frame at 210 then adds three notes, from the GUI thread, the sleeper and the yielder,
    // in no fixed order, so s-woke may be at index 7, 8 or 9. The sleeper ends there, which leaves
    // two threads for the last count.
    lua_case_check(
        {"pause",
         NOTES + "QLStartThread('sleeper', function() note('s') QLSleep(100) note('s-woke') end)\n"
                 "QLStartThread('yielder', function() while true do note('y') coroutine.yield() end end)\n",
         {
             lua_frame(0),
             lua_expect("#notes", "2"),
             lua_run("QLPauseGame() QLStartThread('__gui', function() while true do note('gui') "
                     "coroutine.yield() end end)"),
             lua_frame(50),
             lua_frame(150),
             lua_frame(200),
             // Only the GUI thread ran; the sleeper's deadline passed meanwhile.
             lua_expect("#notes", "5"),
             lua_expect("notes[3], notes[4], notes[5]", R"("gui@50", "gui@150", "gui@200")"),
             // The pass counts the threads it visited and kept.
             lua_expect("_QLRunThreads()", "1"),
             lua_run("QLUnpauseGame()"),
             lua_frame(210),
             lua_expect("notes[7] == 's-woke@210' or notes[8] == 's-woke@210' or notes[9] == 's-woke@210'",
                        "true"),
             lua_expect("_QLRunThreads()", "2"),
         }});
}

// Verbs: a game whose handlers note their arguments, the grab and the thread.
const std::string VERBS =
    NOTES +
    "runs = 0\n"
    "function Look(verb, subject, extra)\n"
    "    runs = runs + 1\n"
    "    seen = string.format('%s %s %s %s %s', verb, subject, tostring(extra),\n"
    "                         tostring(QLGetInputGrabbed()), tostring(QLThreadExists('__verb')))\n"
    "    note('look ' .. tostring(subject))\n"
    "    QLSleep(100)\n"
    "    note('looked')\n"
    "end\n"
    "QLOnVerb('look', 'door', Look)\n"
    "QLOnVerb('look', 'window', Look)\n";

// QLDoVerb only records a request; the grab and the thread come with the dispatch. The handler
// gets the verb, the subject and nil for the missing second subject, and by then the input is
// already grabbed and __verb exists. It sleeps from 10 to 110, so the grab has to last through the
// frame at 50. The frame at 200 shows that the request was used up and does not run twice.
TEST(BootThreads, VerbRunsAsTheVerbThreadWithInputGrabbed)
{
    lua_case_check({"verb",
                    VERBS,
                    {
                        lua_frame(0),
                        lua_expect("QLVerbReady()", "false"),
                        lua_run("QLDoVerb('look', 'door')"),
                        lua_log_count("QLDoVerb: look door\n", 1),
                        lua_expect("QLVerbReady(), QLGetInputGrabbed()", "true, false"),
                        // Dispatched at the start of the pass, so it runs in the same pass.
                        lua_threads(10),
                        lua_expect("seen", R"("look door nil true true")"),
                        lua_expect("QLGetInputGrabbed(), QLVerbReady()", "true, false"),
                        lua_frame(50),
                        lua_expect("QLGetInputGrabbed()", "true"),
                        // Released in the pass in which the handler returns.
                        lua_threads(110),
                        lua_expect("notes, QLGetInputGrabbed(), QLThreadExists('__verb')",
                                   R"({"look door@10", "looked@110"}, false, false)"),
                        lua_frame(200),
                        lua_expect("runs", "1"),
                    }});
}

// Within a frame the thread pass comes before the events, so a request made by a consumer at 10
// has missed that frame's dispatch. It starts at 20, and with its sleep of 100 the handler ends
// and gives up the grab at 120.
TEST(BootThreads, VerbRequestedByAConsumerRunsInTheNextFrame)
{
    lua_case_check({"verb from a consumer",
                    VERBS + "QLOnEvent('mouseDown', function(e) QLDoVerb('look', 'door') end)\n",
                    {
                        lua_frame(0),
                        lua_mouse_down(10, 10),
                        lua_frame(10),
                        lua_expect("runs, QLGetInputGrabbed()", "0, false"),
                        lua_frame(20),
                        lua_expect("runs, QLGetInputGrabbed()", "1, true"),
                        lua_frame(120),
                        lua_expect("QLGetInputGrabbed()", "false"),
                    }});
}

// The first handler sleeps until 100, so the request for the window meets a running verb thread at
// 10. It is logged and thrown away, not queued: the frames at 100 and 200 would otherwise start it
// once the name is free. The nil in the message is the absent second subject.
TEST(BootThreads, SecondVerbWhileTheFirstRunsIsRefused)
{
    lua_case_check(
        {"refused verb",
         VERBS,
         {
             lua_run("QLDoVerb('look', 'door')"),
             lua_frame(0),
             lua_run("QLDoVerb('look', 'window')"),
             lua_frame(10),
             lua_log_count("QLRunVerb(): attempted to replace running verb thread with look window nil!", 1),
             // Dropped: no request is left.
             lua_expect("QLVerbReady()", "false"),
             lua_frame(100),
             lua_frame(200),
             lua_expect("runs, notes", R"(1, {"look door@0", "looked@100"})"),
             lua_log_count("QLRunVerb(): attempted", 1),
         }});
}

// There is a single place for a pending request, not a queue. Both calls come before any pass, so
// the window overwrites the door. Nothing is logged, since no verb was running yet, and the later
// frames give the door a chance to show up if it had been kept.
TEST(BootThreads, ALaterRequestReplacesAnEarlierOne)
{
    lua_case_check({"two requests in one frame",
                    VERBS,
                    {
                        lua_run("QLDoVerb('look', 'door') QLDoVerb('look', 'window')"),
                        lua_frame(0),
                        lua_frame(100),
                        lua_frame(200),
                        lua_expect("runs, notes[1]", R"(1, "look window@0")"),
                        lua_log_count("QLRunVerb(): attempted", 0),
                    }});
}

TEST(BootThreads, TwoSubjectVerbs)
{
    // The fifth argument of QLOnVerb2 makes a handler directional: push answers to box then wall
    // only, while use answers to its two subjects in either order. Use does not wait, so a
    // dispatched verb ends in the pass that starts it and the next request is not refused.
    const std::string game =
        "function Use(verb, a, b) used = (used or '') .. verb .. ':' .. a .. '+' .. b .. ' ' end\n"
        "QLOnVerb2('use', 'key', 'door', Use)\n"
        "QLOnVerb2('push', 'box', 'wall', Use, true)\n"
        "QLOnVerb('open', 'door', function() opened = true end)\n";
    // The handler receives the subjects in the order of the request, not of the registration,
    // hence door+key and then key+door. A request without a matching handler leaves nothing
    // pending, which QLVerbReady shows. The accepted request comes last in the one-subject case,
    // because a pending one would make the earlier checks true. Subjects that are tables must be
    // the very same table: one with equal contents finds no handler.
    lua_cases_check({
        {"either order",
         game,
         {lua_run("QLDoVerb2('use', 'door', 'key')"), lua_log_count("QLDoVerb2: use door key\n", 1),
          lua_expect("QLVerbReady()", "true"), lua_frame(0), lua_run("QLDoVerb2('use', 'key', 'door')"),
          lua_frame(10), lua_expect("used", R"("use:door+key use:key+door ")")}},
        {"directional",
         game,
         {lua_run("QLDoVerb2('push', 'wall', 'box')"), lua_expect("QLVerbReady()", "false"), lua_frame(0),
          lua_expect("used", "nil"), lua_run("QLDoVerb2('push', 'box', 'wall')"), lua_frame(10),
          lua_expect("used", R"("push:box+wall ")")}},
        {"a two-subject request never uses a one-subject handler",
         game,
         {lua_run("QLDoVerb2('open', 'door', 'key')"), lua_expect("QLVerbReady()", "false"), lua_frame(0),
          lua_expect("opened", "nil")}},
        {"a one-subject request needs a handler for the subject",
         game,
         {lua_run("QLDoVerb('open', 'window')"), lua_expect("QLVerbReady()", "false"),
          lua_run("QLDoVerb('open', nil)"), lua_expect("QLVerbReady()", "false"),
          lua_run("QLDoVerb('close', 'door')"), lua_expect("QLVerbReady()", "false"),
          lua_run("QLDoVerb('open', 'door')"), lua_expect("QLVerbReady()", "true")}},
        {"nil removes a handler",
         game + "QLOnVerb('open', 'door', nil)\nQLOnVerb2('use', 'key', 'door', nil)\n",
         {lua_run("QLDoVerb('open', 'door')"), lua_expect("QLVerbReady()", "false"),
          lua_run("QLDoVerb2('use', 'key', 'door')"), lua_expect("QLVerbReady()", "false"),
          // Removed in both orders, as it was registered.
          lua_run("QLDoVerb2('use', 'door', 'key')"), lua_expect("QLVerbReady()", "false")}},
        {"subjects are compared by identity",
         "door = {_type = 'QLActor'}\nQLOnVerb('look', door, function(v, s) looked_at = s end)\n",
         {lua_run("QLDoVerb('look', {_type = 'QLActor'})"), lua_expect("QLVerbReady()", "false"),
          lua_run("QLDoVerb('look', door)"), lua_frame(0), lua_expect("looked_at == door", "true")}},
    });
}

// The check is called without arguments, and a false result keeps the request for a later pass
// instead of dropping it. How often it is asked is not pinned down, only that three frames ask at
// least three times. The first handler sleeps from 30 to 130, so the frame at 200 lets it end
// before the second request, which would otherwise be refused. With the check removed, ready =
// false no longer holds anything back.
TEST(BootThreads, ReadyCheckHoldsTheRequest)
{
    lua_case_check({"ready check",
                    VERBS + "asked = 0 ready = false\n"
                            "QLSetVerbReadyCheck(function(...) asked = asked + 1 args = select('#', ...) "
                            "return ready end)\n",
                    {
                        lua_run("QLDoVerb('look', 'door')"),
                        lua_frame(0),
                        lua_frame(10),
                        lua_frame(20),
                        lua_expect("runs, asked >= 3, args", "0, true, 0"),
                        lua_run("ready = true"),
                        lua_frame(30),
                        lua_expect("runs", "1"),
                        lua_run("QLSetVerbReadyCheck(nil) ready = false"),
                        lua_frame(200),
                        lua_run("QLDoVerb('look', 'window')"),
                        lua_frame(210),
                        lua_expect("runs", "2"),
                    }});
}

// With the switch off the verb takes no grab, and its end at 100 must not release one either.
// Otherwise a handler or another thread that grabbed the input for itself would lose it when the
// verb finished.
TEST(BootThreads, GrabOnVerbCanBeTurnedOff)
{
    lua_case_check({"no grab",
                    VERBS + "QLSetGrabInputOnVerb(false)\n",
                    {
                        lua_run("QLDoVerb('look', 'door')"),
                        lua_frame(0),
                        lua_expect("seen, QLGetInputGrabbed()", R"("look door nil false true", false)"),
                        // A grab made by the game is not released when the verb ends.
                        lua_run("QLGrabInput()"),
                        lua_frame(100),
                        lua_expect("QLThreadExists('__verb'), QLGetInputGrabbed()", "false, true"),
                    }});
}

// The yield splits the handler over two frames, so the grab can be seen at 0 before the error
// comes at 10. A verb that fails must give up its grab just as one that returns does, or the input
// would stay grabbed with no verb left to release it.
TEST(BootThreads, AFailingVerbReleasesTheGrab)
{
    lua_case_check({"failing verb",
                    "QLOnVerb('break', 'vase', function() coroutine.yield() error('crash') end)\n",
                    {
                        lua_run("QLDoVerb('break', 'vase')"),
                        lua_frame(0),
                        lua_expect("QLGetInputGrabbed()", "true"),
                        lua_frame(10),
                        lua_expect("QLGetInputGrabbed(), QLThreadExists('__verb')", "false, false"),
                        lua_log_count("Error: main.lua:1: crash", 1),
                    }});
}

// The consumer runs after the thread pass of its own frame, so the thread it starts is registered
// at 10 but has to wait for the pass at 20. The clock in the note, k@20, is that of the first run
// and not of the start call.
TEST(BootThreads, AThreadStartedByAConsumerFirstRunsInTheNextFrame)
{
    lua_case_check(
        {"started in a consumer",
         NOTES + "QLOnEvent('keyDown', function() QLStartThread('k', function() note('k') end) end)\n",
         {
             lua_key("k"),
             lua_frame(10),
             lua_expect("#notes, QLThreadExists('k')", "0, true"),
             lua_frame(20),
             lua_expect("notes, QLThreadExists('k')", R"({"k@20"}, false)"),
         }});
}

// Unlike a return or an error, stopping the verb thread from outside skips the release, and the
// next pass does not make up for it. A script that stops __verb has to release the input itself if
// it wants it back.
TEST(BootThreads, StoppingTheVerbThreadKeepsTheGrab)
{
    lua_case_check({"stopped verb",
                    VERBS,
                    {
                        lua_run("QLDoVerb('look', 'door')"),
                        lua_frame(0),
                        lua_run("QLStopThread('__verb')"),
                        lua_frame(10),
                        lua_expect("QLThreadExists('__verb'), QLGetInputGrabbed()", "false, true"),
                    }});
}

// A pause holds the request without consuming it: QLVerbReady is still true after two paused
// frames. This differs from a request made while another verb runs, which is dropped. The handler
// then starts in the first frame after the unpause.
TEST(BootThreads, VerbRequestMadeWhilePausedWaitsForTheUnpause)
{
    lua_case_check({"paused verb",
                    VERBS,
                    {
                        lua_frame(0),
                        lua_run("QLPauseGame() QLDoVerb('look', 'door')"),
                        lua_frame(10),
                        lua_frame(20),
                        lua_expect("runs, QLVerbReady()", "0, true"),
                        lua_run("QLUnpauseGame()"),
                        lua_frame(30),
                        lua_expect("runs, notes[1]", R"(1, "look door@30")"),
                    }});
}

TEST(BootThreads, AnimationWaits)
{
    // A non-looping animation of three frames plays until its last frame; a
    // looping one counts as finished at once; fast-forward ends any wait.
    const std::string game =
        NOTES +
        "function Anim(frames, looping) return QLAnimation('a', frames, 0, 0, false, false, looping) end\n"
        "three = Anim({{}, {}, {}}, false)\n"
        "loop = Anim({{}, {}, {}}, true)\n"
        "empty = Anim({}, false)\n"
        "sprite = QLSprite({three})\n"
        "QLSpriteSetAnimation(sprite, 'a', 0)\n";
    // Frames alone leave current_frame at 1, as the fast-forward case shows at 20, so the first
    // case steps the sprite by hand. After one increment the animation is not yet at the last of
    // its three frames; after the second it is, and the wait ends at 30. A wait that is satisfied
    // from the start, as for the looping animation, still costs one pass, hence done@10.
    lua_cases_check({
        {"plays to its last frame",
         game + "QLStartThread('w', function() QLWaitForAnimation(three) note('done') end)\n",
         {lua_frame(0), lua_frame(10), lua_expect("three.current_frame, #notes", "1, 0"),
          lua_run("QLSpriteIncrementFrame(sprite)"), lua_frame(20), lua_expect("#notes", "0"),
          lua_run("QLSpriteIncrementFrame(sprite)"), lua_frame(30), lua_expect("notes", R"({"done@30"})")}},
        {"a looping animation",
         game + "QLStartThread('w', function() QLWaitForAnimation(loop) note('done') end)\n",
         {lua_frame(0), lua_frame(10), lua_expect("notes", R"({"done@10"})")}},
        {"fast-forward",
         game + "QLStartThread('w', function() QLWaitForAnimation(three) note('done') end)\n",
         {lua_frame(0), lua_frame(10), lua_run("QLFastForwardThread('w')"), lua_frame(20),
          lua_expect("notes, three.current_frame", R"({"done@20"}, 1)")}},
        // An animation without frames never advances, so the wait can end.
        {"no frames",
         game + "esprite = QLSprite({empty})\n"
                "QLSpriteSetAnimation(esprite, 'a', 0)\n"
                "QLGetImageFromObject(esprite)\n"
                "QLStartThread('w', function() QLWaitForAnimation(empty) note('done') end)\n",
         {lua_frame(0), lua_frame(10), lua_expect("notes, empty.current_frame", R"({"done@10"}, 0)")}},
    });
}

// The waiting thread is stopped before its next pass, so that no actor
// update ever looks at the bare actor table.
TEST(BootThreads, TalkSkipEndsTheSpeechOfTheActorAThreadWaitsFor)
{
    // Skipping sets talk_next_wait to the current clock, so the speech is due at once. The
    // lua_events steps move the clock and handle input without a thread pass, so 99999 becomes
    // 250, 150 or 120. An ordinary key leaves the speech alone. The verb threads here are started
    // by hand and not by a dispatch, which is why these cases grab the input themselves.
    lua_cases_check({
        {"by name",
         "actor = {_type = 'QLActor', talk_next_wait = 99999}\n"
         "QLStartThread('t', function() QLWaitForActor(actor) end)\n",
         {lua_threads(100), lua_expect("actor.talk_next_wait", "99999"), lua_events(250),
          lua_run("QLTalkSkipThread('t')"), lua_expect("actor.talk_next_wait", "250"),
          lua_run("QLStopThread('t')")}},
        {"with \".\" while the verb thread waits",
         "actor = {_type = 'QLActor', talk_next_wait = 99999}\n"
         "QLStartThread('__verb', function() QLWaitForActor(actor) end)\n"
         "QLGrabInput()\n",
         {lua_threads(100), lua_key("a"), lua_events(110), lua_expect("actor.talk_next_wait", "99999"),
          lua_key("."), lua_events(150), lua_expect("actor.talk_next_wait", "150"),
          lua_run("QLStopThread('__verb')")}},
        {"with a click while the verb thread waits",
         "actor = {_type = 'QLActor', talk_next_wait = 99999}\n"
         "QLStartThread('__verb', function() QLWaitForActor(actor) end)\n"
         "QLGrabInput()\n",
         {lua_threads(100), lua_mouse_down(3, 4, 2), lua_events(120),
          lua_expect("actor.talk_next_wait", "120"), lua_run("QLStopThread('__verb')")}},
    });
}

}  // namespace
