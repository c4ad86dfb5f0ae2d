// The script library's walk boxes in the real host: points and boxes, the
// links between boxes that share part of a vertical or horizontal edge, the
// next-hop matrix (fewest boxes), a room's boxes and the next box on a route,
// and the integer geometry under walking and placement: the closest point on
// a segment and on a box outline, the point-in-box test and moving a point
// into the boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// Boxes by their corners: Box for an upright rectangle, Quad for any four
// corners given clockwise from the upper left. Links(...) gives the boxes
// their ids in argument order and returns their links.
const std::string BOXES =
    "function Box(x1, y1, x2, y2, z)\n"
    "    return QLWalkBox(QLPoint(x1, y1), QLPoint(x2, y1), QLPoint(x2, y2), QLPoint(x1, y2), z)\n"
    "end\n"
    "function Quad(ax, ay, bx, by, cx, cy, dx, dy)\n"
    "    return QLWalkBox(QLPoint(ax, ay), QLPoint(bx, by), QLPoint(cx, cy), QLPoint(dx, dy))\n"
    "end\n"
    "function Links(...)\n"
    "    local boxes = {...}\n"
    "    for i, b in ipairs(boxes) do b.id = i end\n"
    "    return QLGenLinksFromWalkBoxes(boxes)\n"
    "end\n";

// One row of a table test. The expression is Lua and may give several values, whose texts are
// joined by ", " in expected, as in "true, false"; strings keep their quotes and table keys appear
// in sorted order. The name serves the failure message alone.
struct values_case {
    std::string name, expression, expected;
};

// One child runs every row; each row is its own expectation.
void check_rows(const std::string &name, const std::string &setup, const std::vector<values_case> &rows)
{
    // One step per row in row order, because the results are matched to the rows by index further
    // down.
    std::vector<lua_step> steps;
    for (const values_case &row : rows)
        steps.push_back(lua_expect(row.expression, row.expected));
    // BOXES has to come before the setup: setups such as PRIVATE already call Box and Quad while
    // they are being loaded.
    lua_case c{name, BOXES + setup, steps};
    std::vector<std::string> obs = lua_case_observe(c);
    // A child that did not end well left its report after what it observed.
    const bool failed = obs.size() != rows.size();
    // On failure the last entry is the child's report, not a value, so it is kept out of the
    // comparison. With 16 rows and a child that ends in the sixth, obs holds five values and the
    // report: n is 5 and five rows are still compared. If the report takes the place of the very
    // last value, the sizes agree and it is compared as that row's value, which fails there.
    const size_t n = failed ? obs.size() - 1 : obs.size();
    // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after it.
    for (size_t i = 0; i < n; i++)
        EXPECT_EQ(obs[i], rows[i].expected) << rows[i].name << ": " << rows[i].expression;
    if (failed)
        ADD_FAILURE() << "after " << n << " of " << rows.size() << " rows: " << obs.back();
}

// Lua compares plain tables by identity, so two points with equal coordinates being unequal shows
// that each call builds a new table. Corners are passed as upper left, upper right, lower right,
// lower left, with y growing downwards: the upper corners have y = 0 and the lower ones y = 5.
TEST(BootWalkBoxes, PointsAndBoxesAreFreshTablesWithTheirArguments)
{
    // The steps share one Lua state and run in order: box and f are globals made by one step and
    // read by later ones. Setting the callback to nil takes it off again, and a first argument
    // that is nil or a plain table is refused with the same message.
    lua_case_check(
        {"constructors",
         BOXES,
         {
             lua_expect("QLPoint(3, -4)", "{x = 3, y = -4}"),
             lua_expect("QLPoint(1, 2) ~= QLPoint(1, 2)", "true"),
             lua_expect("QLWalkBox(QLPoint(0, 0), QLPoint(9, 0), QLPoint(9, 5), QLPoint(0, 5), 7)",
                        R"({_type = "QLWalkBox", ll = {x = 0, y = 5}, lr = {x = 9, y = 5}, ul = {x = 0, y = 0}, )"
                        R"(ur = {x = 9, y = 0}, z = 7})"),
             lua_expect("Box(0, 0, 1, 1).z, Box(0, 0, 1, 1).id, Box(0, 0, 1, 1).on_enter", "nil, nil, nil"),
             lua_run("box = Box(0, 0, 10, 10) f = function() end QLOnEnterWalkBox(box, f)"),
             lua_expect("box.on_enter == f", "true"),
             lua_run("QLOnEnterWalkBox(box, nil)"),
             lua_expect("box.on_enter", "nil"),
             lua_expect("err(QLOnEnterWalkBox, {}, f)",
                        R"("QLOnEnterWalkBox: expected QLWalkBox for first argument")"),
             lua_expect("err(QLOnEnterWalkBox, nil, f)",
                        R"("QLOnEnterWalkBox: expected QLWalkBox for first argument")"),
         }});
}

// Two boxes are linked when a vertical edge of each lies on the same x, or a horizontal edge of
// each on the same y, and the ranges along that line meet. One common point is enough, hence the
// corner cases. Overlapping areas or a common slanted edge do not count.
TEST(BootWalkBoxes, LinksOfTouchingOverlappingCornerTouchingAndSeparateBoxes)
{
    // In the row of five boxes, box 1 meets box 2 along x = 50 and box 5 along y = 50, and box 2
    // meets box 4 along x = 100. Boxes 2 and 5 have just the corner (50, 50) in common and are
    // linked too. Box 3 starts at y = 200 and appears in no link.
    check_rows("links", "",
               {
                   {"a shared horizontal edge", "Links(Box(0, 0, 50, 50), Box(0, 50, 50, 100))", "{{1, 2}}"},
                   {"part of a vertical edge", "Links(Box(0, 0, 50, 50), Box(50, 20, 100, 40))", "{{1, 2}}"},
                   {"vertical edges overlapping in part", "Links(Box(0, 0, 50, 50), Box(50, 30, 100, 80))",
                    "{{1, 2}}"},
                   {"a short edge within a long one", "Links(Box(0, 0, 100, 50), Box(20, 50, 40, 80))",
                    "{{1, 2}}"},
                   {"a box lying on the other's top edge, inside it",
                    "Links(Box(0, 0, 50, 50), Box(0, 0, 50, 20))", "{{1, 2}}"},
                   {"only a corner, down right", "Links(Box(0, 0, 50, 50), Box(50, 50, 100, 100))", "{{1, 2}}"},
                   {"only a corner, up right", "Links(Box(0, 50, 50, 100), Box(50, 0, 100, 50))", "{{1, 2}}"},
                   {"one vertical line, y ranges apart", "Links(Box(0, 0, 50, 50), Box(50, 60, 100, 100))", "{}"},
                   {"one horizontal line, x ranges apart", "Links(Box(0, 0, 50, 50), Box(60, 50, 100, 100))",
                    "{}"},
                   {"far apart", "Links(Box(0, 0, 50, 50), Box(100, 100, 150, 150))", "{}"},
                   {"overlapping areas without an edge on a common line",
                    "Links(Box(0, 0, 50, 50), Box(25, 25, 75, 75))", "{}"},
                   {"a common slanted edge",
                    "Links(Quad(0, 0, 40, 10, 60, 50, 0, 60), Quad(40, 10, 100, 0, 100, 60, 60, 50))", "{}"},
                   {"ordered by the first id, then the second",
                    "Links(Box(0, 0, 50, 50), Box(50, 0, 100, 50), Box(0, 200, 10, 210), Box(100, 0, 150, 50), "
                    "Box(0, 50, 50, 100))",
                    "{{1, 2}, {1, 5}, {2, 4}, {2, 5}}"},
                   {"no boxes", "QLGenLinksFromWalkBoxes({})", "{}"},
               });
}

// The next-hop matrices of a few graphs, among them the seven boxes with two
// routes of three steps from 4 to 7: column 1 is the first whose next box (3,
// towards 1) already knows a way to 7, so [4][7] is 3 and not 2.
TEST(BootWalkBoxes, NextHopMatrixTakesTheFewestBoxes)
{
    // The links are deliberately not in sorted order. The two routes from 4 to 7 are 4-2-5-7 and
    // 4-3-6-7, equally long, so the expected matrix also pins down which of them is taken.
    const std::string seven = "{{2, 4}, {3, 4}, {1, 3}, {2, 5}, {5, 7}, {3, 6}, {6, 7}}";
    // Entry [i][j] is the box to enter next on the way from i to j: with links 1-2 and 2-3, [1][3]
    // is 2. A 0 stands both for i = j and for no route, as in the island row, so callers have to
    // tell the two apart themselves. table.unpack turns a range of rows into separate values for
    // one expectation.
    check_rows("matrix", "",
               {
                   {"no boxes", "QLGenWalkBoxMatrix(0, {})", "{}"},
                   {"one box", "QLGenWalkBoxMatrix(1, {})", "{{0}}"},
                   {"two unlinked boxes", "QLGenWalkBoxMatrix(2, {})", "{{0, 0}, {0, 0}}"},
                   {"three in a row", "QLGenWalkBoxMatrix(3, {{1, 2}, {2, 3}})", "{{0, 2, 2}, {1, 0, 3}, {2, 2, 0}}"},
                   {"a pair and an island", "QLGenWalkBoxMatrix(3, {{1, 2}})", "{{0, 2, 0}, {1, 0, 0}, {0, 0, 0}}"},
                   {"a chain of four", "QLGenWalkBoxMatrix(4, {{3, 4}, {1, 2}, {2, 3}})",
                    "{{0, 2, 2, 2}, {1, 0, 3, 3}, {2, 2, 0, 4}, {3, 3, 3, 0}}"},
                   {"the seven boxes, [4][7]", "QLGenWalkBoxMatrix(7, " + seven + ")[4][7]", "3"},
                   {"the seven boxes, rows 1 to 3", "table.unpack(QLGenWalkBoxMatrix(7, " + seven + "), 1, 3)",
                    "{0, 3, 3, 3, 3, 3, 3}, {4, 0, 4, 4, 5, 4, 5}, {1, 4, 0, 4, 4, 6, 6}"},
                   {"the seven boxes, rows 4 to 7", "table.unpack(QLGenWalkBoxMatrix(7, " + seven + "), 4, 7)",
                    "{3, 2, 3, 0, 2, 3, 3}, {2, 2, 2, 2, 0, 7, 7}, {3, 3, 3, 3, 7, 0, 7}, {6, 5, 6, 5, 5, 6, 0}"},
               });
}

// The room keeps the caller's array itself, not a copy, and the ids are written into the box
// tables. A box used in two rooms therefore has a single id, the one from the latest call. Asking
// for the next box from a box to itself gives that box, whereas an unreachable one gives nil.
TEST(BootWalkBoxes, RoomSetWalkBoxesNumbersTheBoxesAndKeepsTheArray)
{
    // The order of the steps matters, as later ones change the boxes. Moving the left corners of
    // box 3 to x = 100 puts its left edge on the right edge of box 2, which would link them if
    // links were worked out afresh; the route from 1 to 3 stays nil, so the stored matrix is what
    // is used. A new room starts with the matrix {{}}, while setting an empty array gives {}.
    lua_case_check(
        {"room boxes",
         BOXES + "room = QLRoom('r', 320, 200)\n"
                 "boxes = {Box(0, 0, 50, 50), Box(50, 20, 100, 40), Box(200, 0, 250, 50)}\n",
         {
             lua_expect("room.boxes, room.box_links, room.box_matrix", "{}, {}, {{}}"),
             lua_run("QLRoomSetWalkBoxes(room, boxes)"),
             lua_expect("room.boxes == boxes, boxes[1].id, boxes[2].id, boxes[3].id", "true, 1, 2, 3"),
             lua_expect("room.box_links, room.box_matrix", "{{1, 2}}, {{0, 2, 0}, {1, 0, 0}, {0, 0, 0}}"),
             lua_expect("QLRoomGetNextBox(room, 1, 2) == boxes[2], QLRoomGetNextBox(room, 2, 1) == boxes[1]",
                        "true, true"),
             lua_expect("QLRoomGetNextBox(room, 3, 3) == boxes[3]", "true"),
             lua_expect("QLRoomGetNextBox(room, 1, 3), QLRoomGetNextBox(room, 3, 2)", "nil, nil"),
             lua_expect("err(QLRoomGetNextBox, room, 0, 1)", R"("QLRoomGetNextBox: argument 2 out of range")"),
             lua_expect("err(QLRoomGetNextBox, room, 4, 1)", R"("QLRoomGetNextBox: argument 2 out of range")"),
             lua_expect("err(QLRoomGetNextBox, room, 1, 0)", R"("QLRoomGetNextBox: argument 3 out of range")"),
             lua_expect("err(QLRoomGetNextBox, room, 1, 4)", R"("QLRoomGetNextBox: argument 3 out of range")"),
             lua_expect("err(QLRoomGetNextBox, {}, 1, 1)",
                        R"("QLRoomGetNextBox: expected QLRoom for first argument")"),
             // Links and matrix are made once: moving a box later changes neither.
             lua_run("boxes[3].ul.x, boxes[3].ll.x = 100, 100"),
             lua_expect("QLRoomGetNextBox(room, 1, 3)", "nil"),
             // A box given to another room carries the id of the last call.
             lua_run("other = QLRoom('o', 320, 200) QLRoomSetWalkBoxes(other, {boxes[3]})"),
             lua_expect("boxes[3].id, room.boxes[3] == boxes[3]", "1, true"),
             // Without boxes the matrix has no rows.
             lua_run("QLRoomSetWalkBoxes(other, {})"),
             lua_expect("other.boxes, other.box_links, other.box_matrix", "{}, {}, {}"),
             lua_run("single = QLRoom('s', 320, 200) QLRoomSetWalkBoxes(single, {Box(0, 0, 5, 5)})"),
             lua_expect("single.box_matrix, QLRoomGetNextBox(single, 1, 1) == single.boxes[1]", "{{0}}, true"),
         }});
}

// Entries are checked and numbered in one pass, and the room is changed after that pass. A bad
// entry thus leaves ids on the boxes before it but does not touch the room's boxes, links or
// matrix.
TEST(BootWalkBoxes, RoomSetWalkBoxesRefusesWhatIsNotARoomOrABox)
{
    // The room is first given one valid box, so that its matrix {{0}} differs from a new room's
    // {{}} and an unwanted change would show. In {a, {}, c} the pass gives a the id 1 and stops at
    // the second entry, so c never gets an id. A false entry is refused too, not taken for the end
    // of the array.
    lua_case_check(
        {"room boxes errors",
         BOXES + "room = QLRoom('r', 320, 200)\n"
                 "old = {Box(0, 0, 5, 5)}\n"
                 "QLRoomSetWalkBoxes(room, old)\n"
                 "a, b, c = Box(0, 0, 50, 50), Box(50, 0, 100, 50), Box(100, 0, 150, 50)\n",
         {
             lua_expect("err(QLRoomSetWalkBoxes, {}, {a})",
                        R"("QLRoomSetWalkBoxes: expected QLRoom for first argument")"),
             lua_expect("err(QLRoomSetWalkBoxes, nil, {a})",
                        R"("QLRoomSetWalkBoxes: expected QLRoom for first argument")"),
             lua_expect("err(QLRoomSetWalkBoxes, room, {a, {}, c})",
                        R"("QLRoomSetWalkBoxes: expected an array of QLWalkBox for second argument")"),
             // The boxes before the bad entry have their ids; the room is as it was.
             lua_expect("a.id, c.id, room.boxes == old, room.box_matrix", "1, nil, true, {{0}}"),
             lua_expect("err(QLRoomSetWalkBoxes, room, {b, false})",
                        R"("QLRoomSetWalkBoxes: expected an array of QLWalkBox for second argument")"),
             lua_expect("err(QLRoomSetWalkBoxes, room, {'box'})",
                        R"("QLRoomSetWalkBoxes: expected an array of QLWalkBox for second argument")"),
             lua_expect("room.boxes == old", "true"),
         }});
}

// Placement moves a point into the room's boxes: a point in a box stays (in
// the first box that holds it), one outside goes to the nearest point of a box
// outline. Seen through an actor placed in a room, with the box it enters.
TEST(BootWalkBoxes, PlacingAPointIntoTheBoxes)
{
    // Place builds a new room and actor for every row, so rows do not affect each other, and
    // numbers the boxes again from 1 although rect, trap and the others are shared. The left edge
    // of trap slants from (20, 0) to (0, 40), ccw lists its corners the wrong way round, and line
    // has two pairs of equal corners and no area.
    const std::string setup =
        "function Place(boxes, x, y)\n"
        "    local room = QLRoom('place', 320, 200)\n"
        "    QLRoomSetWalkBoxes(room, boxes)\n"
        "    local a = QLActor('p', 0, 0, 0)\n"
        "    QLActorSetRoom(a, room, x, y, 0)\n"
        "    return a.x, a.y, a.walkbox and a.walkbox.id or 'none'\n"
        "end\n"
        "rect = Box(10, 10, 50, 40)\n"
        "trap = Quad(20, 0, 40, 0, 60, 40, 0, 40)\n"
        "ccw = Quad(10, 10, 10, 40, 50, 40, 50, 10)\n"
        "line = Quad(10, 10, 10, 10, 40, 40, 40, 40)\n";
    // For (10, 0) beside trap, the foot of the perpendicular on the slanted edge is a tenth of the
    // way down from (20, 0), which is (18, 4). In ccw the centre (30, 25) counts as outside; y =
    // 10 and y = 40 are both 15 away and the result is 40. The point (11, 5) is one pixel from
    // each of two boxes and goes to the earlier.
    check_rows("placement", setup,
               {
                   {"upper-left corner", "Place({rect}, 10, 10)", "10, 10, 1"},
                   {"lower-right corner", "Place({rect}, 50, 40)", "50, 40, 1"},
                   {"on the top edge", "Place({rect}, 30, 10)", "30, 10, 1"},
                   {"on the right edge", "Place({rect}, 50, 25)", "50, 25, 1"},
                   {"inside", "Place({rect}, 30, 25)", "30, 25, 1"},
                   {"one pixel left", "Place({rect}, 9, 25)", "10, 25, 1"},
                   {"one pixel below", "Place({rect}, 30, 41)", "30, 40, 1"},
                   {"above: the top edge is nearest", "Place({rect}, 30, 0)", "30, 10, 1"},
                   {"off a corner: onto the corner", "Place({rect}, 0, 0)", "10, 10, 1"},
                   {"on a slanted edge", "Place({trap}, 15, 10)", "15, 10, 1"},
                   {"just inside a slanted edge", "Place({trap}, 16, 10)", "16, 10, 1"},
                   {"outside a slanted edge, inside its bounds", "Place({trap}, 10, 0)", "18, 4, 1"},
                   {"no boxes: kept", "Place({}, 7, 9)", "7, 9, \"none\""},
                   {"the first box holding the point wins",
                    "Place({Box(0, 0, 10, 10), Box(12, 0, 50, 50), Box(13, 5, 20, 20)}, 13, 5)", "13, 5, 2"},
                   {"equally near two boxes: the earlier one", "Place({Box(0, 0, 10, 10), Box(12, 0, 50, 50)}, 11, 5)",
                    "10, 5, 1"},
                   {"nearer to the later box", "Place({Box(0, 0, 10, 10), Box(13, 0, 50, 50)}, 12, 5)", "13, 5, 2"},
                   {"a counter-clockwise box holds not even its centre", "Place({ccw}, 30, 25)", "30, 40, 1"},
                   {"a line box holds a point on its line", "Place({line}, 25, 25)", "25, 25, 1"},
               });
}

// The private geometry, when the library's locals carry the names of its
// functions (found through the upvalues of its globals).
bool library_has(const std::vector<std::string> &names)
{
    // Starting from "true" lets every name be appended in the same way, and an empty list of names
    // still gives a valid expression.
    std::string test = "true";
    // In Lua ~= binds tighter than and, so the terms need no brackets.
    for (const std::string &n : names)
        test += " and library_private('" + n + "') ~= nil";
    // The result is observed instead of checked, because a missing name should make the caller
    // skip its test, not fail it.
    lua_case c{"private names", "", {lua_expect(test, "true")}};
    std::vector<std::string> obs = lua_case_observe(c);
    // A child that failed leaves a report in place of "true", which counts as names not found. The
    // size is tested first so that obs[0] exists.
    return obs.size() == 1 && obs[0] == "true";
}

// Setup for the three geometry tests. The names are globals, since locals of this chunk could not
// be seen by the row expressions. Two fixes the number of results at two, so a missing second
// result is printed as nil instead of being dropped. diag, flat and upright are boxes whose
// corners coincide in pairs, leaving a line.
const std::string PRIVATE =
    "Overlap = library_private('_QLStraightLinesOverlap')\n"
    "Closest = library_private('_QLClosestPointOnLine')\n"
    "SqrDist = library_private('_QLSqrDist')\n"
    "Slope = library_private('_QLCompareSlope')\n"
    "InBox = library_private('_QLCheckPointInBoxBounds')\n"
    "OnBox = library_private('_QLGetClosestPointOnBox')\n"
    "Adjust = library_private('_QLAdjustPointToBeInBox')\n"
    "P = QLPoint\n"
    "function Seg(ax, ay, bx, by, tx, ty) return Closest(P(ax, ay), P(bx, by), P(tx, ty)) end\n"
    "rect = Box(10, 10, 50, 40)\n"
    "trap = Quad(20, 0, 40, 0, 60, 40, 0, 40)\n"
    "ccw = Quad(10, 10, 10, 40, 50, 40, 50, 10)\n"
    "diag = Quad(10, 10, 10, 10, 40, 40, 40, 40)\n"
    "flat = Quad(10, 30, 50, 30, 50, 30, 10, 30)\n"
    "upright = Quad(30, 10, 30, 10, 30, 50, 30, 50)\n"
    "far = Box(100, 0, 150, 50)\n"
    "function Two(a, b) return a, b end\n";

// Keep this in step with the names PRIVATE looks up: one that is fetched there but not listed here
// would be nil when a row calls it, giving an error instead of a skip. One missing name skips all
// three geometry tests, even those that do not call it.
const std::vector<std::string> PRIVATE_NAMES = {
    "_QLStraightLinesOverlap", "_QLClosestPointOnLine",  "_QLSqrDist",
    "_QLCompareSlope",         "_QLCheckPointInBoxBounds", "_QLGetClosestPointOnBox",
    "_QLAdjustPointToBeInBox",
};

// The foot of the perpendicular is held between the segment's ends and rounded down to whole
// pixels. From (20, 20) to the segment (0, 0)-(40, 10) the exact foot is about (23.5, 5.9), giving
// (23, 5). Falling slopes must round down as well: (18.8, 35.3) becomes (18, 35), whichever end
// comes first.
TEST(BootWalkBoxes, ClosestPointOnASegment)
{
    // This has to come before the rows, which would otherwise call nil values.
    if (!library_has(PRIVATE_NAMES))
        GTEST_SKIP() << "the geometry's locals are not found by their names";
    // On the diagonal the exact foot for (28, 25) is (26.5, 26.5), so both coordinates drop to 26.
    // A segment of zero length has no direction to project on and gives its own point. The squared
    // distance is 3 * 3 + 4 * 4 = 25, with no square root taken.
    check_rows("closest point on a segment", PRIVATE,
               {
                   {"vertical, beside", "Seg(10, 10, 10, 40, 0, 25)", "{x = 10, y = 25}"},
                   {"vertical, above its start", "Seg(10, 10, 10, 40, 0, 5)", "{x = 10, y = 10}"},
                   {"vertical, below its end", "Seg(10, 10, 10, 40, 3, 50)", "{x = 10, y = 40}"},
                   {"horizontal, below", "Seg(10, 10, 40, 10, 20, 30)", "{x = 20, y = 10}"},
                   {"horizontal, past its end", "Seg(10, 10, 40, 10, 50, 0)", "{x = 40, y = 10}"},
                   {"leftward, past its end", "Seg(40, 10, 10, 10, 5, 0)", "{x = 10, y = 10}"},
                   {"leftward, before its start", "Seg(40, 10, 10, 10, 45, 3)", "{x = 40, y = 10}"},
                   {"mostly horizontal", "Seg(0, 0, 40, 10, 20, 20)", "{x = 23, y = 5}"},
                   {"mostly vertical", "Seg(0, 0, 10, 40, 20, 20)", "{x = 5, y = 23}"},
                   {"mostly vertical, reversed", "Seg(10, 40, 0, 0, 20, 20)", "{x = 5, y = 23}"},
                   {"falling slope: floor division of negatives", "Seg(0, 40, 40, 30, 10, 0)", "{x = 18, y = 35}"},
                   {"falling slope, reversed", "Seg(40, 30, 0, 40, 10, 0)", "{x = 18, y = 35}"},
                   {"rising slope, upward", "Seg(0, 40, 20, 0, 10, 0)", "{x = 18, y = 4}"},
                   {"slanted, before its start", "Seg(0, 0, 40, 10, -20, -20)", "{x = 0, y = 0}"},
                   {"slanted, past its end", "Seg(0, 0, 40, 10, 60, 30)", "{x = 40, y = 10}"},
                   {"diagonal, rounded down", "Seg(10, 10, 40, 40, 28, 25)", "{x = 26, y = 26}"},
                   {"zero length", "Seg(5, 5, 5, 5, 9, 1)", "{x = 5, y = 5}"},
                   {"squared distance", "SqrDist(P(1, 2), P(4, -2))", "25"},
               });
}

// With y growing downwards, the inner side of the edge (0, 0)-(10, 0) is y >= 0, and points on the
// line count as inside, even beyond the edge's end. Counter-clockwise corners turn the inner sides
// outwards, so such a box holds neither its centre nor its own corners.
TEST(BootWalkBoxes, PointInBoxOnEdgesCornersAndDegenerateBoxes)
{
    if (!library_has(PRIVATE_NAMES))
        GTEST_SKIP() << "the geometry's locals are not found by their names";
    // On diag, the nearest whole-pixel point to (27, 25) is (26, 26), at squared distance 2, which
    // is within 2 pixels; for (28, 25) it is the same point at 5, which is more than 4. The bounds
    // apply as well: (30, 31) is a single pixel from flat but lies outside its y range of 30 to
    // 30, and is refused.
    check_rows(
        "point in box", PRIVATE,
        {
            {"inner side of a clockwise edge", "Slope(P(0, 0), P(10, 0), P(5, 5)), Slope(P(0, 0), P(10, 0), P(5, -1))",
             "true, false"},
            {"on the edge's line", "Slope(P(0, 0), P(10, 0), P(20, 0))", "true"},
            {"the four corners",
             "InBox(P(10, 10), rect), InBox(P(50, 10), rect), InBox(P(50, 40), rect), InBox(P(10, 40), rect)",
             "true, true, true, true"},
            {"the four edges",
             "InBox(P(30, 10), rect), InBox(P(50, 25), rect), InBox(P(30, 40), rect), InBox(P(10, 25), rect)",
             "true, true, true, true"},
            {"one pixel outside each edge",
             "InBox(P(30, 9), rect), InBox(P(51, 25), rect), InBox(P(30, 41), rect), InBox(P(9, 25), rect)",
             "false, false, false, false"},
            {"anything with x and y", "InBox({x = 30, y = 25, _type = 'QLActor'}, rect)", "true"},
            {"a slanted edge: on, inside, outside",
             "InBox(P(15, 10), trap), InBox(P(16, 10), trap), InBox(P(14, 10), trap)", "true, true, false"},
            {"counter-clockwise corners hold nothing",
             "InBox(P(30, 25), ccw), InBox(P(10, 25), ccw), InBox(P(10, 10), ccw)", "false, false, false"},
            {"a line box: on the line, within 2 pixels",
             "InBox(P(25, 25), diag), InBox(P(27, 25), diag), InBox(P(26, 24), diag)", "true, true, true"},
            {"a line box: farther than 2 pixels", "InBox(P(28, 25), diag), InBox(P(25, 28), diag)", "false, false"},
            {"a line box: outside the bounds though near an end", "InBox(P(9, 10), diag), InBox(P(41, 40), diag)",
             "false, false"},
            {"a flat line box: on it, beside it", "InBox(P(30, 30), flat), InBox(P(30, 31), flat)", "true, false"},
            {"an upright line box: on it, beside it", "InBox(P(30, 20), upright), InBox(P(31, 20), upright)",
             "true, false"},
        });
}

// The outline search returns the squared distance first and then the point, and it also works for
// points inside the box. It starts from 268435455, so an outline more than about 16383 pixels away
// is not taken and the starting point (0, 0) comes back. Moving a point treats that as no box
// found and returns a copy of the point with nil.
TEST(BootWalkBoxes, ClosestPointOnABoxAndMovingAPointIntoTheBoxes)
{
    if (!library_has(PRIVATE_NAMES))
        GTEST_SKIP() << "the geometry's locals are not found by their names";
    // From (30, 45) both trap and rect are 5 pixels away at y = 40, and trap wins by coming first.
    // From (90, 25) the squared distances are 1600 to rect and 100 to far, so the later box wins.
    // The inside row accepts either the same table or an equal point, while the row without boxes
    // insists on a new table. The inline functions keep the boxes at hand for comparison by
    // identity.
    check_rows(
        "closest point on a box", PRIVATE,
        {
            {"above the top edge", "OnBox(P(30, 0), rect)", "100, {x = 30, y = 10}"},
            {"a tie between top and left: the top edge wins", "OnBox(P(20, 20), rect)", "100, {x = 20, y = 10}"},
            {"a tie between bottom and right: the right edge wins", "OnBox(P(45, 35), rect)",
             "25, {x = 50, y = 35}"},
            {"a slanted edge is nearest", "OnBox(P(10, 0), trap)", "80, {x = 18, y = 4}"},
            {"nothing nearer than 2^28 - 1", "OnBox(P(30000, 30000), rect)", "268435455, {x = 0, y = 0}"},
            {"no boxes: a copy of the point", "Two(Adjust(P(3, 4), {}))", "{x = 3, y = 4}, nil"},
            {"the copy is a new table", "(function() local p = P(3, 4) return Adjust(p, {}) ~= p end)()", "true"},
            {"inside: the point itself and its box", "(function() local p = P(30, 25) local q, b = Adjust(p, {rect}) "
                                                      "return q == p or q.x == 30 and q.y == 25, b == rect end)()",
             "true, true"},
            {"outside: the nearest outline point, the earlier box on a tie",
             "(function() local q, b = Adjust(P(30, 45), {trap, rect}) return q, b == trap end)()",
             "{x = 30, y = 40}, true"},
            {"outside: the nearer box",
             "(function() local q, b = Adjust(P(55, 25), {rect, far}) return q, b == rect end)()",
             "{x = 50, y = 25}, true"},
            {"outside: the nearer box, a later one",
             "(function() local q, b = Adjust(P(90, 25), {rect, far}) return q, b == far end)()",
             "{x = 100, y = 25}, true"},
            {"the first box holding it beats a nearer outline",
             "(function() local a, b = Box(0, 0, 10, 10), Box(12, 0, 50, 50) local q, box = Adjust(P(13, 5), {a, b}) "
             "return q.x, q.y, box == b end)()",
             "13, 5, true"},
            {"too far from every box: a copy and no box", "Two(Adjust(P(30000, 30000), {rect}))",
             "{x = 30000, y = 30000}, nil"},
        });
}

}  // namespace
