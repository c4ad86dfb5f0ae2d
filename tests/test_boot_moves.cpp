// The script library's tweens and shakes in the real host: the timing curves
// against an independent model, moves on the scripted clock (replacement,
// pause, durations of zero and below, the waits of threads), and shakes
// seeded through math.randomseed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// near(v, e, tol) is "ok" when v is a number within tol of e, else v and e
// shown; Pair(a, b, ea, eb, tol) does the same for two values, Sample(f,
// t, ex, ey) for the two results of f(t); Obj(x, y) is
// a plain table that a move can carry; Moves() and Shakes() count the
// running moves and shakes.
const std::string MOVES =
    "function near(v, e, tol)\n"
    "    if type(v) == 'number' and math.abs(v - e) <= (tol or 1e-9) then return 'ok' end\n"
    "    return string.format('%s (expected %.17g)', tostring(v), e)\n"
    "end\n"
    "function Pair(a, b, ea, eb, tol)\n"
    "    return near(a, ea, tol) .. ' ' .. near(b, eb, tol)\n"
    "end\n"
    "function Sample(f, t, ex, ey)\n"
    "    local dx, dy = f(t)\n"
    "    return Pair(dx, dy, ex, ey, 1e-6)\n"
    "end\n"
    "function Obj(x, y) return {x = x, y = y} end\n"
    "function Moves() return #library_private('_QLMoveRefList') end\n"
    "function Shakes() return #library_private('_QLShakeRefList') end\n";

lua_case moves_case(const std::string &name, const std::string &setup, std::vector<lua_step> steps)
{
    return {name, MOVES + setup, std::move(steps)};
}

// A number as Lua source, exactly.
std::string num(double v)
{
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

lua_step expect_near(const std::string &expr, double value, double tolerance = 1e-9)
{
    return lua_expect("near(" + expr + ", " + num(value) + ", " + num(tolerance) + ")", R"("ok")");
}

struct curve_value {
    const char *expression;
    double value;
    double tolerance;
};

// From tests/support/timing_reference.py: the curves evaluated in Bernstein
// form and solved for x by bisection to full precision.
const curve_value CURVES[] = {
    {"QLTimingFunction('ease')(-0.5)", -0.2, 1e-12},
    {"QLTimingFunction('ease')(0.0)", 0.0, 1e-12},
    {"QLTimingFunction('ease')(0.1)", 0.09479630571604328, 1e-5},
    {"QLTimingFunction('ease')(0.25)", 0.40851059135539586, 1e-5},
    {"QLTimingFunction('ease')(0.5)", 0.802403387584857, 1e-5},
    {"QLTimingFunction('ease')(0.75)", 0.9604589783489741, 1e-5},
    {"QLTimingFunction('ease')(0.9)", 0.9943164774845563, 1e-5},
    {"QLTimingFunction('ease')(1.0)", 1.0, 1e-12},
    {"QLTimingFunction('ease')(1.1)", 1.0, 1e-12},
    {"QLTimingFunction('ease')(2.0)", 1.0, 1e-12},
    {"QLTimingFunction('ease-in')(-0.5)", -0.0, 1e-12},
    {"QLTimingFunction('ease-in')(0.0)", 0.0, 1e-12},
    {"QLTimingFunction('ease-in')(0.1)", 0.017026609651562948, 1e-5},
    {"QLTimingFunction('ease-in')(0.25)", 0.09346465071882484, 1e-5},
    {"QLTimingFunction('ease-in')(0.5)", 0.31535681257253945, 1e-5},
    {"QLTimingFunction('ease-in')(0.75)", 0.62186186917489, 1e-5},
    {"QLTimingFunction('ease-in')(0.9)", 0.8394278457624663, 1e-5},
    {"QLTimingFunction('ease-in')(1.0)", 1.0, 1e-12},
    {"QLTimingFunction('ease-in')(1.1)", 1.1724137931034484, 1e-12},
    {"QLTimingFunction('ease-in')(2.0)", 2.7241379310344827, 1e-12},
    {"QLTimingFunction('ease-out')(-0.5)", -0.8620689655172414, 1e-12},
    {"QLTimingFunction('ease-out')(0.0)", 0.0, 1e-12},
    {"QLTimingFunction('ease-out')(0.1)", 0.16057215423753346, 1e-5},
    {"QLTimingFunction('ease-out')(0.25)", 0.37813813082510966, 1e-5},
    {"QLTimingFunction('ease-out')(0.5)", 0.6846431874274606, 1e-5},
    {"QLTimingFunction('ease-out')(0.75)", 0.9065353492811752, 1e-5},
    {"QLTimingFunction('ease-out')(0.9)", 0.982973390348437, 1e-5},
    {"QLTimingFunction('ease-out')(1.0)", 1.0, 1e-12},
    {"QLTimingFunction('ease-out')(1.1)", 1.0, 1e-12},
    {"QLTimingFunction('ease-out')(2.0)", 1.0, 1e-12},
    {"QLTimingFunction('ease-in-out')(-0.5)", -0.0, 1e-12},
    {"QLTimingFunction('ease-in-out')(0.0)", 0.0, 1e-12},
    {"QLTimingFunction('ease-in-out')(0.1)", 0.019722453548311196, 1e-5},
    {"QLTimingFunction('ease-in-out')(0.25)", 0.1291619310473198, 1e-5},
    {"QLTimingFunction('ease-in-out')(0.5)", 0.5, 1e-5},
    {"QLTimingFunction('ease-in-out')(0.75)", 0.8708380689526802, 1e-5},
    {"QLTimingFunction('ease-in-out')(0.9)", 0.9802775464516887, 1e-5},
    {"QLTimingFunction('ease-in-out')(1.0)", 1.0, 1e-12},
    {"QLTimingFunction('ease-in-out')(1.1)", 1.0, 1e-12},
    {"QLTimingFunction('ease-in-out')(2.0)", 1.0, 1e-12},
    {"QLCubicBezier(0.1, 0.7, 0.2, 0.9)(-1.0)", -6.999999999999999, 1e-12},
    {"QLCubicBezier(0.1, 0.7, 0.2, 0.9)(0.3)", 0.7832222287633674, 1e-5},
    {"QLCubicBezier(0.1, 0.7, 0.2, 0.9)(0.6)", 0.9252545120787004, 1e-5},
    {"QLCubicBezier(0.1, 0.7, 0.2, 0.9)(1.5)", 1.0625, 1e-12},
    {"QLCubicBezier(0.6, 0.2, 0.9, 0.4)(-1.0)", -0.33333333333333337, 1e-12},
    {"QLCubicBezier(0.6, 0.2, 0.9, 0.4)(0.3)", 0.11230641873057856, 1e-5},
    {"QLCubicBezier(0.6, 0.2, 0.9, 0.4)(0.6)", 0.2782144606756325, 1e-5},
    {"QLCubicBezier(0.6, 0.2, 0.9, 0.4)(1.5)", 4.0, 1e-12},
    {"QLCubicBezier(0.0, 0.5, 1.0, 0.5)(-1.0)", 0.0, 1e-12},
    {"QLCubicBezier(0.0, 0.5, 1.0, 0.5)(0.3)", 0.39488623663585143, 1e-5},
    {"QLCubicBezier(0.0, 0.5, 1.0, 0.5)(0.6)", 0.5506033842784024, 1e-5},
    {"QLCubicBezier(0.0, 0.5, 1.0, 0.5)(1.5)", 1.0, 1e-12},
    {"QLCubicBezier(0.3, 0.0, 1.0, 0.6)(-1.0)", -0.0, 1e-12},
    {"QLCubicBezier(0.3, 0.0, 1.0, 0.6)(0.3)", 0.11013554215657168, 1e-5},
    {"QLCubicBezier(0.3, 0.0, 1.0, 0.6)(0.6)", 0.3383327940709906, 1e-5},
    {"QLCubicBezier(0.3, 0.0, 1.0, 0.6)(1.5)", 1.0, 1e-12},
    {"QLLinear({0, 10, 0})(-0.5)", 0.0, 1e-12},
    {"QLLinear({0, 10, 0})(0.0)", 0.0, 1e-12},
    {"QLLinear({0, 10, 0})(0.1)", 2.0, 1e-12},
    {"QLLinear({0, 10, 0})(0.25)", 5.0, 1e-12},
    {"QLLinear({0, 10, 0})(0.3333333333333333)", 6.666666666666666, 1e-12},
    {"QLLinear({0, 10, 0})(0.5)", 10.0, 1e-12},
    {"QLLinear({0, 10, 0})(0.75)", 5.0, 1e-12},
    {"QLLinear({0, 10, 0})(0.9)", 1.9999999999999996, 1e-12},
    {"QLLinear({0, 10, 0})(1.0)", 0.0, 1e-12},
    {"QLLinear({0, 10, 0})(1.5)", 0.0, 1e-12},
    {"QLLinear({0.0, 1.0})(-0.5)", 0.0, 1e-12},
    {"QLLinear({0.0, 1.0})(0.0)", 0.0, 1e-12},
    {"QLLinear({0.0, 1.0})(0.1)", 0.1, 1e-12},
    {"QLLinear({0.0, 1.0})(0.25)", 0.25, 1e-12},
    {"QLLinear({0.0, 1.0})(0.3333333333333333)", 0.3333333333333333, 1e-12},
    {"QLLinear({0.0, 1.0})(0.5)", 0.5, 1e-12},
    {"QLLinear({0.0, 1.0})(0.75)", 0.75, 1e-12},
    {"QLLinear({0.0, 1.0})(0.9)", 0.9, 1e-12},
    {"QLLinear({0.0, 1.0})(1.0)", 1.0, 1e-12},
    {"QLLinear({0.0, 1.0})(1.5)", 1.0, 1e-12},
    {"QLLinear({2, 4, 8, 16})(-0.5)", 2.0, 1e-12},
    {"QLLinear({2, 4, 8, 16})(0.0)", 2.0, 1e-12},
    {"QLLinear({2, 4, 8, 16})(0.1)", 2.6, 1e-12},
    {"QLLinear({2, 4, 8, 16})(0.25)", 3.5, 1e-12},
    {"QLLinear({2, 4, 8, 16})(0.3333333333333333)", 4.0, 1e-12},
    {"QLLinear({2, 4, 8, 16})(0.5)", 6.0, 1e-12},
    {"QLLinear({2, 4, 8, 16})(0.75)", 10.0, 1e-12},
    {"QLLinear({2, 4, 8, 16})(0.9)", 13.600000000000001, 1e-12},
    {"QLLinear({2, 4, 8, 16})(1.0)", 16.0, 1e-12},
    {"QLLinear({2, 4, 8, 16})(1.5)", 16.0, 1e-12},
    {"QLLinear({5, -5})(-0.5)", 5.0, 1e-12},
    {"QLLinear({5, -5})(0.0)", 5.0, 1e-12},
    {"QLLinear({5, -5})(0.1)", 4.0, 1e-12},
    {"QLLinear({5, -5})(0.25)", 2.5, 1e-12},
    {"QLLinear({5, -5})(0.3333333333333333)", 1.6666666666666674, 1e-12},
    {"QLLinear({5, -5})(0.5)", 0.0, 1e-12},
    {"QLLinear({5, -5})(0.75)", -2.5, 1e-12},
    {"QLLinear({5, -5})(0.9)", -4.0, 1e-12},
    {"QLLinear({5, -5})(1.0)", -5.0, 1e-12},
    {"QLLinear({5, -5})(1.5)", -5.0, 1e-12},
};

TEST(BootMoves, TimingCurvesMatchTheIndependentModel)
{
    std::vector<lua_step> steps;
    for (const curve_value &c : CURVES)
        steps.push_back(expect_near(c.expression, c.value, c.tolerance));
    lua_case_check(moves_case("curves", "", steps));
}

TEST(BootMoves, TimingCurveEdgeCases)
{
    lua_case_check(moves_case(
        "curve edges", "",
        {
            // The default points, and the clamp at both ends.
            lua_expect("QLLinear()(0.5), QLLinear()(-3), QLLinear()(7)", "0.5, 0.0, 1.0"),
            // No points, one point.
            lua_expect("QLLinear({})(0.5), QLLinear({})(-1)", "0.0, 0.0"),
            lua_expect("QLLinear({7})(-1), QLLinear({7})(0.3), QLLinear({7})(9)", "7, 7, 7"),
            // Outside 0..1 the points themselves come back, untouched.
            lua_expect("QLLinear({0, 10, 0})(1.5), QLLinear({3, 4})(-2)", "0, 3"),
            // A curve whose control points lie on the diagonal is the identity, without a clamp.
            lua_expect("QLCubicBezier(0.25, 0.25, 0.75, 0.75)(2), QLCubicBezier(0.25, 0.25, 0.75, 0.75)(-1)",
                       "2, -1"),
            lua_expect("QLCubicBezier(0.25, 0.25, 0.75, 0.75)(0.3)", "0.3"),
            // The ends of every curve are exact.
            lua_expect("QLCubicBezier(0.1, 0.7, 0.2, 0.9)(0), QLCubicBezier(0.1, 0.7, 0.2, 0.9)(1)", "0.0, 1.0"),
            // Control points given as integers are made floating-point.
            lua_expect("QLCubicBezier(0, 0, 1, 1)(0.5), math.type(QLCubicBezier(1, 0, 0, 1)(0.5))",
                       R"(0.5, "float")"),
            // A curve whose x turns back still gives a number.
            lua_expect("math.type(QLCubicBezier(-1, 0, 2, 1)(0.5))", R"("float")"),
        }));
}

TEST(BootMoves, NamedTimingFunctions)
{
    lua_case_check(moves_case(
        "names",
        "function Probe(f) return string.format('%g %g %g', f(-1), f(0.25), f(2)) end\n"
        "own = function(p) return p * 3 end\n",
        {
            lua_expect("Probe(QLTimingFunction('linear'))", R"("0 0.25 1")"),
            // Anything that is neither a known name nor a function is linear.
            lua_expect("Probe(QLTimingFunction(nil))", R"("0 0.25 1")"),
            lua_expect("Probe(QLTimingFunction('bounce'))", R"("0 0.25 1")"),
            lua_expect("Probe(QLTimingFunction(5))", R"("0 0.25 1")"),
            lua_expect("Probe(QLTimingFunction({0.1, 0.2, 0.3, 0.4}))", R"("0 0.25 1")"),
            lua_expect("QLTimingFunction(own) == own", "true"),
            // Each request for a name makes a new function.
            lua_expect("QLTimingFunction('ease') ~= QLTimingFunction('ease')", "true"),
            lua_expect("QLTimingFunction('linear') ~= QLTimingFunction('linear')", "true"),
        }));
}

TEST(BootMoves, MoveRecordDoesNothingUntilListed)
{
    lua_case_check(moves_case(
        "record",
        "obj = Obj(3, 4)\n"
        "ref = QLMoveRef(obj, 10, 20, 100, 200, 'ease', true)\n",
        {
            lua_expect("ref._type, ref.start_time, ref.duration, ref.object == obj",
                       R"("QLMoveRef", 100, 200, true)"),
            lua_expect("ref.x_a, ref.y_a, ref.x_b, ref.y_b, ref.while_paused, type(ref.timing)",
                       R"(3, 4, 10, 20, true, "function")"),
            expect_near("ref.timing(0.25)", 0.40851059135539586, 1e-5),
            lua_events(200),
            lua_expect("obj.x, obj.y, QLObjectIsMoving(obj), Moves()", "3, 4, false, 0"),
        }));
}

TEST(BootMoves, LinearMoveOnTheScriptedClock)
{
    lua_case_check(moves_case(
        "linear",
        "obj = Obj(0, 0)\n"
        "other = Obj(0, 0)\n",
        {
            lua_run("QLMoveObject(obj, 100, 0, 1000, 'linear')"),
            lua_expect("QLObjectIsMoving(obj), QLObjectIsMoving(other), Moves()", "true, false, 1"),
            lua_events(0),
            lua_expect("obj.x, obj.y", "0.0, 0.0"),
            lua_events(500),
            lua_expect("obj.x, obj.y", "50.0, 0.0"),
            lua_events(999),
            expect_near("obj.x", 99.9),
            lua_expect("QLObjectIsMoving(obj)", "true"),
            // The first update at the end places the object exactly on the target and ends the move.
            lua_events(1000),
            lua_expect("obj.x == 100, obj.y == 0, QLObjectIsMoving(obj), Moves()", "true, true, false, 0"),
            lua_run("obj.x = 7"),
            lua_events(1100),
            lua_expect("obj.x", "7"),
        }));
}

TEST(BootMoves, TheLastUpdateIsTheFirstAtOrPastTheEnd)
{
    lua_case_check(moves_case(
        "last update",
        "a, b, c = Obj(0, 0), Obj(0, 50), Obj(0, 0)\n",
        {
            lua_run("QLMoveObject(a, 100, 0, 1000, 'ease-in') QLMoveObject(b, 100, 0, 1000, 'ease-out')"
                    " QLMoveObject(c, 0, 200, 400, 'ease')"),
            lua_events(100),
            expect_near("c.y", 81.70211827107917, 1e-3),
            lua_events(200),
            expect_near("c.y", 160.48067751697138, 1e-3),
            lua_events(300),
            expect_near("c.y", 192.0917956697948, 1e-3),
            // "ease-in" goes on along its end tangent past the target; "ease-out" and
            // "ease" land on it.
            lua_events(1100),
            expect_near("a.x", 117.24137931034484),
            lua_expect("a.y, b.x, b.y, c.x, c.y", "0.0, 100.0, 0.0, 0.0, 200.0"),
            lua_expect("Moves()", "0"),
        }));
}

TEST(BootMoves, ASecondMoveReplacesTheFirstFromWhereItStands)
{
    lua_case_check(moves_case(
        "replace",
        "obj, other = Obj(0, 0), Obj(0, 0)\n",
        {
            lua_run("QLMoveObject(obj, 100, 0, 1000) QLMoveObject(other, 10, 10, 1000)"),
            lua_events(500),
            lua_expect("obj.x, obj.y", "50.0, 0.0"),
            lua_run("QLMoveObject(obj, 50, 100, 1000)"),
            lua_expect("Moves()", "2"),
            lua_events(1000),
            lua_expect("obj.x, obj.y, QLObjectIsMoving(obj)", "50.0, 50.0, true"),
            lua_expect("other.x, other.y, QLObjectIsMoving(other)", "10.0, 10.0, false"),
            lua_events(1500),
            lua_expect("obj.x, obj.y, QLObjectIsMoving(obj), Moves()", "50.0, 100.0, false, 0"),
            // Relative to where the object is now.
            lua_run("QLMoveObjectRelative(obj, 10, -20, 100)"),
            lua_events(1600),
            lua_expect("obj.x, obj.y", "60.0, 80.0"),
            lua_expect("err(QLMoveObjectRelative, {}, 1, 1, 100):match('arithmetic') ~= nil", "true"),
        }));
}

TEST(BootMoves, PausedMovesStandStillUnlessTheyRunWhilePaused)
{
    lua_case_check(moves_case(
        "pause",
        "on, off, late = Obj(0, 0), Obj(0, 0), Obj(0, 0)\n",
        {
            lua_run("QLMoveObject(on, 100, 0, 1000, 'linear', true)"
                    " QLMoveObject(off, 100, 0, 1000, 'linear') QLMoveObject(late, 100, 0, 2000)"),
            lua_events(200),
            lua_expect("on.x, off.x, late.x", "20.0, 20.0, 10.0"),
            lua_run("QLPauseGame()"),
            lua_events(500),
            lua_expect("on.x, off.x, late.x", "50.0, 20.0, 10.0"),
            lua_events(1200),
            lua_expect("on.x, off.x, late.x", "100.0, 20.0, 10.0"),
            lua_expect("QLObjectIsMoving(on), QLObjectIsMoving(off), QLObjectIsMoving(late)", "false, true, true"),
            // After the pause each jumps to where its clock puts it; one whose time ran out ends.
            lua_run("QLUnpauseGame()"),
            lua_events(1300),
            lua_expect("off.x, late.x", "100.0, 65.0"),
            lua_expect("QLObjectIsMoving(off), QLObjectIsMoving(late)", "false, true"),
        }));
}

// A move without a positive duration ends at its first update at the end of
// its curve: there the timing function gives its value for progress 1.
TEST(BootMoves, DurationOfZeroOrBelowEndsAtOnceAtTheEndOfTheCurve)
{
    struct zero_case {
        std::string name, duration, timing, expected;
    };
    const std::vector<zero_case> cases = {
        {"zero, linear", "0", "'linear'", "100.0, 40.0"},
        {"zero, ease-in", "0", "'ease-in'", "100.0, 40.0"},
        {"zero, ease", "0", "'ease'", "100.0, 40.0"},
        {"negative, linear", "-250", "nil", "100.0, 40.0"},
        {"negative, ease-out", "-1", "'ease-out'", "100.0, 40.0"},
        {"zero, own curve", "0", "function(p) return p * 2 end", "200.0, 80.0"},
        {"negative, points", "-5", "QLLinear({0, 10, 0})", "0.0, 0.0"},
        {"zero, float duration", "0.0", "nil", "100.0, 40.0"},
    };
    std::vector<lua_case> all;
    for (const zero_case &c : cases) {
        // The update in the very millisecond of the start (0 / 0 for a duration of 0), and one later.
        for (uint32_t at : {0u, 30u}) {
            all.push_back(moves_case(
                c.name + " at " + std::to_string(at), "obj = Obj(0, 0)\n",
                {
                    lua_run("QLMoveObject(obj, 100, 40, " + c.duration + ", " + c.timing + ")"),
                    lua_events(at),
                    lua_expect("obj.x, obj.y", c.expected),
                    lua_expect("QLObjectIsMoving(obj), Moves()", "false, 0"),
                    lua_run("obj.x = 1"),
                    lua_events(at + 10),
                    lua_expect("obj.x", "1"),
                }));
        }
    }
    lua_cases_check(all);
}

TEST(BootMoves, ThreadsWaitForMovesAndFastForwardEndsThem)
{
    lua_case_check(moves_case(
        "wait",
        "log = {}\n"
        "a, b = Obj(0, 0), Obj(0, 0)\n"
        "function Mover(name, obj)\n"
        "    return function()\n"
        "        QLMoveObject(obj, 300, 0, 300)\n"
        "        QLWaitForMoveObject(obj)\n"
        "        log[#log + 1] = string.format('%s@%d x=%g', name, QLGetMillis(), obj.x)\n"
        "    end\n"
        "end\n"
        "QLStartThread('slow', Mover('slow', a))\n"
        "QLStartThread('quick', Mover('quick', b))\n",
        {
            // The move starts in the thread pass; the same frame's event pass places the object.
            lua_frame(0),
            lua_expect("a.x, b.x, QLObjectIsMoving(a), QLObjectIsMoving(b)", "0.0, 0.0, true, true"),
            lua_frame(100),
            lua_expect("a.x, b.x", "100.0, 100.0"),
            // Fast-forward: the wait ends in the next thread pass, before the event pass has
            // moved the object; that pass puts it at its end.
            lua_run("QLFastForwardThread('quick')"),
            lua_threads(150),
            lua_expect("log", R"({"quick@150 x=100"})"),
            lua_events(150),
            lua_expect("b.x, QLObjectIsMoving(b), a.x", "300.0, false, 150.0"),
            // Without fast-forward the wait outlasts the frame that ends the move.
            lua_frame(300),
            lua_expect("a.x, log", R"(300.0, {"quick@150 x=100"})"),
            lua_frame(316),
            lua_expect("log", R"({"quick@150 x=100", "slow@316 x=300"})"),
        }));
}

// math.randomseed(42), then QLSimplexShake(3, 2, 5, 7), sampled at these
// elapsed times: the change of the offsets since the previous sample. From
// tests/support/timing_reference.py.
struct shake_sample {
    int time;
    double dx, dy;
};
const shake_sample SHAKE[] = {
    {0, 1.7808101177215576, 1.2960737943649292},
    {16, -0.17988145351409912, 0.19709408283233643},
    {100, -2.0775428116321564, -1.3833211734890938},
    {250, -0.15424878895282745, -0.09361014328897},
    {1000, 2.0515028089284897, -0.7159193325787783},
};

TEST(BootMoves, SimplexShakeFromASeededGenerator)
{
    std::vector<lua_step> steps;
    steps.push_back(lua_run("math.randomseed(42) shake = QLSimplexShake(3, 2, 5, 7)"));
    for (const shake_sample &s : SHAKE)
        steps.push_back(lua_expect("Sample(shake, " + std::to_string(s.time) + ", " + num(s.dx) + ", " +
                                       num(s.dy) + ")",
                                   R"("ok ok")"));
    // The same seed gives the same shake; the generator is read when the shake is made.
    steps.push_back(lua_run("math.randomseed(42) again = QLSimplexShake(3, 2, 5, 7) math.randomseed(1)"));
    steps.push_back(lua_expect("Sample(again, 0, " + num(SHAKE[0].dx) + ", " + num(SHAKE[0].dy) + ")",
                               R"("ok ok")"));
    lua_case_check(moves_case("simplex", "", steps));
}

TEST(BootMoves, ShakeOffsetsWhileItRunsAndNoneAfter)
{
    std::vector<lua_step> steps = {
        lua_run("math.randomseed(42) QLShakeObject(obj, 250, QLSimplexShake(3, 2, 5, 7))"),
        lua_expect("obj.sx, obj.sy, Shakes()", "nil, nil, 1"),
    };
    for (const shake_sample &s : SHAKE) {
        if (s.time > 250)
            break;
        steps.push_back(lua_events(static_cast<uint32_t>(s.time)));
        if (s.time < 250)
            steps.push_back(lua_expect("Pair(obj.sx, obj.sy, " + num(s.dx) + ", " + num(s.dy) + ", 1e-6)",
                                       R"("ok ok")"));
    }
    // The update at the end takes the offsets away, and the shake with them.
    steps.push_back(lua_expect("obj.sx, obj.sy, obj.x, obj.y, Shakes()", "nil, nil, 10, 20, 0"));
    lua_case_check(moves_case("shake", "obj = Obj(10, 20)\n", steps));
}

TEST(BootMoves, ShakeReplacementPauseAndShortDurations)
{
    lua_case_check(moves_case(
        "shakes",
        "calls = {}\n"
        "function Fixed(v) return function(t) calls[#calls + 1] = v .. '@' .. t return v, -v end end\n"
        "function Elapsed(t) return t, 0 end\n"
        "obj, on, off, zero, below = Obj(0, 0), Obj(0, 0), Obj(0, 0), Obj(0, 0), Obj(0, 0)\n",
        {
            lua_run("QLShakeObject(obj, 1000, Fixed(1))"),
            lua_events(10),
            lua_expect("obj.sx, obj.sy", "1, -1"),
            // The new shake replaces the old one, whose offsets stay until its first update.
            lua_run("QLShakeObject(obj, 1000, Fixed(2))"),
            lua_expect("obj.sx, Shakes()", "1, 1"),
            lua_events(30),
            lua_expect("obj.sx, obj.sy, calls", R"(2, -2, {"1@10", "2@20"})"),
            lua_run("QLShakeObject(on, 1000, Elapsed, true) QLShakeObject(off, 1000, Elapsed)"),
            lua_events(130),
            lua_expect("on.sx, off.sx", "100, 100"),
            lua_run("QLPauseGame()"),
            lua_events(230),
            lua_expect("on.sx, off.sx", "200, 100"),
            lua_run("QLUnpauseGame()"),
            lua_events(330),
            lua_expect("on.sx, off.sx", "300, 300"),
            // A shake without a positive duration ends at its first update.
            lua_run("calls = {} QLShakeObject(zero, 0, Fixed(5)) QLShakeObject(below, -100, Fixed(6))"),
            lua_events(330),
            lua_expect("zero.sx, zero.sy, below.sx, below.sy", "nil, nil, nil, nil"),
            lua_expect("Shakes()", "3"),
            lua_run("calls = {}"),
            lua_events(340),
            lua_expect("calls", R"({"2@330"})"),
            lua_expect("zero.sx, below.sx", "nil, nil"),
        }));
}

TEST(BootMoves, AShakenRoomMovesItsCameraAndAShakenObjectItsPicture)
{
    lua_case_check({
        "camera",
        MOVES +
            "room = test_room()\n"
            "use_room(room)\n"
            "thing = QLBackground(QLImage('a.png'), 100, 50)\n"
            "QLRoomAddObject(room, thing)\n",
        {
            lua_frame(10),
            lua_draws({"video.clear()", "video.blit_image(100,50,0,0,0,4,4)"}),
            lua_run("QLShakeObject(room, 1000, function() return 3, -2 end)"),
            lua_frame(20),
            lua_draws({"video.clear()", "video.blit_image(97,52,0,0,0,4,4)"}),
            lua_run("QLShakeObject(room, 0, function() return 0, 0 end) QLShakeObject(thing, 1000, function() return 5, 6 end)"),
            lua_frame(30),
            lua_draws({"video.clear()", "video.blit_image(105,56,0,0,0,4,4)"}),
        },
        {{"a.png", lua_png(4, 4)}},
    });
}

// An object without a position, or a shake without a function, fails at the
// first update: the event pass logs it and the game goes on.
TEST(BootMoves, AFailingMoveOrShakeIsLoggedByTheEventPass)
{
    lua_cases_check({
        moves_case("move", "",
                   {
                       lua_run("QLMoveObject({}, 1, 1, 100)"),
                       lua_log_count("script_events(): error: ", 0),
                       lua_events(10),
                       lua_log_count("script_events(): error: ", 1),
                   }),
        moves_case("shake", "obj = Obj(0, 0)\n",
                   {
                       lua_run("QLShakeObject(obj, 100, nil)"),
                       lua_events(10),
                       lua_log_count("script_events(): error: ", 1),
                       lua_expect("obj.x, obj.y", "0, 0"),
                   }),
    });
}

}  // namespace
