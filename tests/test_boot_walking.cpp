// The script library's walking in the real host, driven by the scripted
// clock: walks with and without walk boxes, step by step (16.16 steps with
// the speed limits and the scale, a walk update every 1000 // walk_rate ms),
// the crossing points between boxes, the facing of each leg, the walk and
// stand animations, unreachable destinations, boxes that touch only at a
// corner, destinations floored to whole pixels and the camera following its
// actor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// A room "walk" made current with the given boxes, and an actor `a` placed
// in it whose sprite has a stand (2 frames), a walk (3 frames) and a talk
// animation. Track() notes the actor's position and box after a pass, Trail()
// gives the notes as "x,y/box ...". Anim() is the name of the animation the
// sprite plays and Frame() its frame.
const std::string WALK =
    "function Box(x1, y1, x2, y2, z)\n"
    "    return QLWalkBox(QLPoint(x1, y1), QLPoint(x2, y1), QLPoint(x2, y2), QLPoint(x1, y2), z)\n"
    "end\n"
    "local function frames(n)\n"
    "    local f = {}\n"
    "    for i = 1, n do f[i] = QLImage('dot.png') end\n"
    "    return f\n"
    "end\n"
    "function WalkRoom(boxes, width, height)\n"
    "    room = QLRoom('walk', width or 320, height or 200)\n"
    "    QLRoomSetWalkBoxes(room, boxes or {})\n"
    "    QLAddRoom(room)\n"
    "    QLSwitchRoom('walk')\n"
    "    return room\n"
    "end\n"
    "function WalkActor(x, y)\n"
    "    a = QLActor('walker', x, y, 0)\n"
    "    a.sprite = QLSprite({QLAnimation('stand', frames(2)), QLAnimation('walk', frames(3)),\n"
    "                         QLAnimation('talk', frames(2))})\n"
    "    QLActorSetRoom(a, room, x, y, 0)\n"
    "    return a\n"
    "end\n"
    "trail = {}\n"
    "function Track()\n"
    "    trail[#trail + 1] = string.format('%d,%d/%s', a.x, a.y, a.walkbox and a.walkbox.id or '-')\n"
    "end\n"
    "function Trail() return table.concat(trail, ' ') end\n"
    "function Anim()\n"
    "    local anim = a.sprite.animations[a.sprite.anim_index]\n"
    "    return anim and anim.name\n"
    "end\n"
    "function Frame() return a.sprite.animations[a.sprite.anim_index].current_frame end\n";

const std::vector<std::pair<std::string, std::string>> FILES = {{"dot.png", lua_png(1, 1)}};

// The walk updates are due when the clock has passed the last one by more
// than 1000 // 12 = 83 ms: event passes at first, first + 84, ... each
// followed by a note of the actor's position.
std::vector<lua_step> walk_updates(uint32_t first, int count)
{
    std::vector<lua_step> out;
    for (int k = 0; k < count; k++) {
        out.push_back(lua_events(first + 84 * static_cast<uint32_t>(k)));
        out.push_back(lua_run("Track()"));
    }
    return out;
}

std::vector<lua_step> concat(std::initializer_list<std::vector<lua_step>> parts)
{
    std::vector<lua_step> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

lua_case walk_case(const std::string &name, const std::string &setup, std::vector<lua_step> steps)
{
    return {name, WALK + setup, std::move(steps), FILES};
}

TEST(BootWalking, FortyPixelsStraightDownWithoutBoxes)
{
    lua_case_check(walk_case(
        "40 px down",
        "WalkRoom({})\nWalkActor(100, 50)\n",
        concat({
            // The first actor update silences the new actor (stand animation).
            {lua_events(0), lua_expect("Anim(), a.talk_next_wait", "\"stand\", nil"),
             lua_run("QLActorSetWalk(a, 100, 90)"),
             lua_expect("a.moving, a.walkdata_dest, a.walkdata_destbox, a.walkdata_next_wait",
                        "1, {x = 100, y = 90}, nil, 0")},
            walk_updates(1, 1),
            // The first update plans the final leg and takes its first step: the
            // walk animation, newly chosen at frame 1, shows frame 2.
            {lua_expect("a.moving, a.facing, Anim(), Frame(), a.walkdata_next_wait", "8, 180, \"walk\", 2, 84"),
             lua_expect("a.walkdata_delta_factor, a.walkdata_cur, a.walkdata_next",
                        "{x = 0, y = 262144}, {x = 100, y = 50}, {x = 100, y = 90}")},
            walk_updates(85, 10),
            {lua_expect("a.moving", "8")},
            walk_updates(85 + 10 * 84, 1),
            {
                // 11 steps of 1024 * 255 in 16.16: the 11th passes 90 and snaps onto it;
                // the 12th update finds the actor there and stops.
                lua_expect("Trail()", "\"100,53/- 100,57/- 100,61/- 100,65/- 100,69/- 100,73/- 100,77/- 100,81/- "
                                      "100,85/- 100,89/- 100,90/- 100,90/-\""),
                lua_expect("a.moving, a.facing, Anim(), Frame()", "0, 180, \"stand\", 2"),
                lua_expect("math.type(a.x), math.type(a.y)", "\"integer\", \"integer\""),
                lua_log_count("QLActorUpdateWalk: (100, 90) (100, 90) true\n", 1),
                lua_log_count("QLActorUpdateWalk:", 1),
            },
            // Idle now: later passes change nothing.
            walk_updates(2000, 2),
            {lua_expect("a.x, a.y, a.moving", "100, 90, 0")},
        })));
}

TEST(BootWalking, WalkUpdatesFollowTheWalkRate)
{
    lua_case_check(walk_case("rate", "WalkRoom({})\nWalkActor(100, 50)\n",
                             {
                                 lua_run("QLActorSetWalk(a, 100, 150)"),
                                 // Due once the clock is past walkdata_next_wait (0 at first).
                                 lua_events(0),
                                 lua_expect("a.y, a.moving", "50, 1"),
                                 lua_events(10),
                                 lua_expect("a.y, a.walkdata_next_wait", "53, 93"),
                                 lua_events(93),
                                 lua_expect("a.y", "53"),
                                 lua_events(94),
                                 lua_expect("a.y, a.walkdata_next_wait", "57, 177"),
                                 // Twenty a second: every 50 ms.
                                 lua_run("a.walk_rate = 20"),
                                 lua_events(178),
                                 lua_expect("a.y, a.walkdata_next_wait", "61, 228"),
                                 lua_events(228),
                                 lua_expect("a.y", "61"),
                                 lua_events(229),
                                 lua_expect("a.y", "65"),
                                 // A slow pass makes one step only.
                                 lua_events(5000),
                                 lua_expect("a.y, a.walkdata_next_wait", "69, 5050"),
                             }));
}

TEST(BootWalking, FromOneBoxIntoTheNext)
{
    lua_case_check(walk_case(
        "A to B",
        "WalkRoom({Box(0, 0, 50, 50), Box(50, 20, 100, 40)})\nWalkActor(10, 10)\n",
        concat({
            {lua_expect("a.walkbox.id", "1"), lua_run("QLActorSetWalk(a, 90, 30)"),
             lua_expect("a.walkdata_destbox.id, a.walkdata_curbox.id", "2, 1")},
            walk_updates(1, 12),
            {
                // The line to the destination crosses the shared edge: one final
                // leg at 8 px across and 2 down a step, facing 104. The actor
                // enters box 2 in the step after the one that carried it in.
                lua_expect("Trail()", "\"17,11/1 25,13/1 33,15/1 41,17/1 49,19/1 57,21/1 65,23/2 73,25/2 81,27/2 "
                                      "89,29/2 90,30/2 90,30/2\""),
                lua_expect("a.x, a.y, a.facing, a.walkbox.id, a.moving, Anim()", "90, 30, 104, 2, 0, \"stand\""),
                lua_log_count("QLActorUpdateWalk: (0, 0) (90, 30) true\n", 1),
                lua_log_count("QLActorUpdateWalk:", 1),
            },
        })));
}

TEST(BootWalking, AnUnreachableDestinationStopsAtOnce)
{
    lua_case_check(walk_case(
        "unreachable",
        "WalkRoom({Box(0, 0, 50, 50), Box(60, 0, 100, 50)})\nWalkActor(20, 25)\n",
        concat({
            lua_frames(0, 0, 1),
            {lua_run("QLActorSetAnimation(a, 'talk', 0)"), lua_run("QLActorSetWalk(a, 80, 25, 270)"),
             lua_expect("a.walkdata_destbox.id", "2")},
            walk_updates(1, 3),
            {
                lua_expect("Trail()", "\"20,25/1 20,25/1 20,25/1\""),
                lua_expect("a.moving, a.facing, Anim()", "0, 270, \"stand\""),
                lua_log_count("QLActorUpdateWalk:", 0),
            },
        })));
}

// Put off its track by the game during the final leg, beyond the
// destination: the leg counts as covered, so the walk stops where the actor
// is and it takes the destination's box.
TEST(BootWalking, AFinalLegCoveredElsewhereStopsInTheDestinationBox)
{
    lua_case_check(walk_case(
        "moved off the track",
        "WalkRoom({Box(0, 0, 50, 50), Box(50, 20, 100, 40)})\nWalkActor(10, 10)\n",
        concat({
            {lua_events(0), lua_run("QLActorSetWalk(a, 90, 30)")},
            walk_updates(1, 3),
            {lua_expect("a.x, a.y, a.walkbox.id, a.moving", "33, 15, 1, 8"), lua_run("a.x, a.y = 95, 45")},
            walk_updates(253, 2),
            {lua_expect("a.x, a.y, a.walkbox.id, a.moving, Anim()", "95, 45, 2, 0, \"stand\"")},
        })));
}

TEST(BootWalking, AWalkInsideTheOwnBoxNeedsNoCrossing)
{
    lua_case_check(walk_case("own box", "WalkRoom({Box(0, 0, 50, 50), Box(50, 0, 100, 50)})\nWalkActor(10, 10)\n",
                             concat({
                                 {lua_run("QLActorSetWalk(a, 40, 10)")},
                                 walk_updates(1, 6),
                                 {
                                     lua_expect("Trail()", "\"17,10/1 25,10/1 33,10/1 40,10/1 40,10/1 40,10/1\""),
                                     lua_expect("a.moving, a.facing", "0, 90"),
                                     lua_log_count("QLActorUpdateWalk:", 0),
                                 },
                             })));
}

// Standing on the destination: the final leg starts without a step, so the
// animation and facing stay; the next update stops with the stand animation
// and the facing asked for.
TEST(BootWalking, AWalkToWhereTheActorStands)
{
    lua_case_check(walk_case("stay", "WalkRoom({Box(0, 0, 50, 50)})\nWalkActor(10, 10)\n",
                             concat({
                                 {lua_events(0), lua_run("QLActorSetAnimation(a, 'talk', 30)"),
                                  lua_run("QLActorSetWalk(a, 10, 10, 90)")},
                                 walk_updates(1, 1),
                                 {lua_expect("a.moving, a.facing, Anim()", "8, 30, \"talk\"")},
                                 walk_updates(85, 1),
                                 {lua_expect("a.moving, a.facing, Anim(), Trail()", "0, 90, \"stand\", \"10,10/1 10,10/1\"")},
                             })));
}

TEST(BootWalking, ADestinationOutsideTheBoxesIsMovedOntoTheNearestOutline)
{
    lua_case_check(walk_case("outside", "WalkRoom({Box(0, 0, 50, 50)})\nWalkActor(34, 25)\n",
                             concat({
                                 {lua_run("QLActorSetWalk(a, 80, 25)"),
                                  lua_expect("a.walkdata_dest, a.walkdata_destbox.id", "{x = 50, y = 25}, 1")},
                                 walk_updates(1, 4),
                                 {lua_expect("Trail(), a.moving", "\"41,25/1 49,25/1 50,25/1 50,25/1\", 0")},
                             })));
}

// Mostly downwards: the vertical speed is the base, the horizontal part
// follows the slope (7864 = 4 * 65536 * 3 // 100).
TEST(BootWalking, AFinalLegThreeRightAndAHundredDown)
{
    lua_case_check(walk_case(
        "3 right 100 down", "WalkRoom({})\nWalkActor(10, 10)\n",
        concat({
            {lua_run("QLActorSetWalk(a, 13, 110)")},
            walk_updates(1, 1),
            {lua_expect("a.walkdata_delta_factor, a.facing", "{x = 7864, y = 262144}, 178")},
            walk_updates(85, 26),
            {
                lua_expect("Trail()",
                           "\"10,13/- 10,17/- 10,21/- 10,25/- 10,29/- 10,33/- 10,37/- 10,41/- 11,45/- 11,49/- 11,53/- "
                           "11,57/- 11,61/- 11,65/- 11,69/- 11,73/- 11,77/- 12,81/- 12,85/- 12,89/- 12,93/- 12,97/- "
                           "12,101/- 12,105/- 12,109/- 13,110/- 13,110/-\""),
                lua_expect("a.moving", "0"),
            },
        })));
}

// Between the boxes every update plans a new leg from the whole-pixel
// position with the fractions reset, so a step moves by the floor of the
// 16.16 movement: 7 px right, 8 left, 3 down, 4 up. On the final leg the
// fractions carry. The actor enters the next box in the update after it
// reached the crossing point, and already takes the first step of the next
// leg there.
TEST(BootWalking, StepsOnTheWayThroughTheBoxes)
{
    const std::string row = "WalkRoom({Box(0, 0, 50, 50), Box(50, 0, 100, 50), Box(100, 0, 150, 50)})\n";
    const std::string column = "WalkRoom({Box(0, 0, 50, 50), Box(0, 50, 50, 100), Box(0, 100, 50, 150)})\n";
    lua_cases_check({
        walk_case("right", row + "WalkActor(20, 25)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 130, 25)")},
                      walk_updates(1, 17),
                      {
                          lua_expect("Trail()", "\"27,25/1 34,25/1 41,25/1 48,25/1 50,25/1 57,25/2 65,25/2 73,25/2 "
                                                "81,25/2 89,25/2 97,25/2 105,25/2 113,25/3 121,25/3 129,25/3 "
                                                "130,25/3 130,25/3\""),
                          lua_expect("a.moving, a.facing", "0, 90"),
                          // Once per update on the way to the edge, then twice in the
                          // update that crosses it: from the edge point, and the final
                          // leg (the destination level with the actor: aimed one pixel
                          // higher, within the shared stretch).
                          lua_log_count("QLActorUpdateWalk: (50, 25) (130, 25) false\n", 6),
                          lua_log_count("QLActorUpdateWalk: (0, 0) (130, 25) true\n", 1),
                          lua_log_count("QLActorUpdateWalk:", 7),
                      },
                  })),
        walk_case("left", row + "WalkActor(130, 25)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 20, 25)")},
                      walk_updates(1, 15),
                      {
                          lua_expect("Trail()", "\"122,25/3 114,25/3 106,25/3 100,25/3 92,25/2 84,25/2 76,25/2 "
                                                "68,25/2 60,25/2 52,25/2 44,25/2 36,25/1 28,25/1 20,25/1 "
                                                "20,25/1\""),
                          lua_expect("a.moving, a.facing", "0, 270"),
                      },
                  })),
        walk_case("down", column + "WalkActor(25, 20)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 25, 130)")},
                      walk_updates(1, 12),
                      {
                          lua_expect("Trail()", "\"25,23/1 25,26/1 25,29/1 25,32/1 25,35/1 25,38/1 25,41/1 25,44/1 "
                                                "25,47/1 25,50/1 25,53/2 25,57/2\""),
                          lua_expect("a.facing", "180"),
                      },
                  })),
        walk_case("up", column + "WalkActor(25, 130)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 25, 20)")},
                      walk_updates(1, 10),
                      {
                          lua_expect("Trail()", "\"25,126/3 25,122/3 25,118/3 25,114/3 25,110/3 25,106/3 25,102/3 "
                                                "25,100/3 25,96/2 25,92/2\""),
                          lua_expect("a.facing", "0"),
                      },
                  })),
    });
}

// The aim on a shared vertical edge when the destination is level with the
// actor lies one pixel above its y: within the shared stretch the actor walks
// straight on; level with the stretch's top end the aim is outside, so the
// actor first walks to the edge at its own height. On a horizontal edge the
// aim is the actor's own x, so straight down works at the stretch's end too.
TEST(BootWalking, AimingAtASharedEdge)
{
    const std::string boxes = "WalkRoom({Box(0, 0, 50, 50), Box(50, 10, 100, 40)})\n";
    lua_cases_check({
        walk_case("level, within the stretch", boxes + "WalkActor(20, 25)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 80, 25)")},
                      walk_updates(1, 9),
                      {
                          lua_expect("Trail()", "\"27,25/1 35,25/1 43,25/1 51,25/1 59,25/2 67,25/2 75,25/2 80,25/2 "
                                                "80,25/2\""),
                          lua_log_count("QLActorUpdateWalk: (0, 0) (80, 25) true\n", 1),
                          lua_log_count("QLActorUpdateWalk:", 1),
                      },
                  })),
        walk_case("level with the stretch's top end", boxes + "WalkActor(20, 10)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 80, 10)")},
                      walk_updates(1, 10),
                      {
                          lua_expect("Trail()", "\"27,10/1 34,10/1 41,10/1 48,10/1 50,10/1 57,10/2 65,10/2 73,10/2 "
                                                "80,10/2 80,10/2\""),
                          lua_log_count("QLActorUpdateWalk: (50, 10) (80, 10) false\n", 6),
                          lua_log_count("QLActorUpdateWalk: (0, 0) (80, 10) true\n", 0),
                          lua_expect("a.moving, a.walkbox.id", "0, 2"),
                      },
                  })),
        walk_case("straight down through the end of a horizontal stretch",
                  "WalkRoom({Box(0, 0, 50, 50), Box(10, 50, 40, 100)})\nWalkActor(10, 20)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 10, 80)")},
                      walk_updates(1, 17),
                      {
                          lua_expect("Trail()", "\"10,23/1 10,27/1 10,31/1 10,35/1 10,39/1 10,43/1 10,47/1 10,51/1 "
                                                "10,55/2 10,59/2 10,63/2 10,67/2 10,71/2 10,75/2 10,79/2 10,80/2 "
                                                "10,80/2\""),
                          lua_log_count("QLActorUpdateWalk: (0, 0) (10, 80) true\n", 1),
                          lua_log_count("QLActorUpdateWalk:", 1),
                      },
                  })),
    });
}

// Two boxes that meet only at a corner are linked; the walk crosses them at
// that corner. Each case walks from the first box to a point of the second
// that the straight line from the start does not reach through the corner:
// every position lies in one of the two boxes, both coordinates move only
// towards the destination, the step from the first box into the second
// passes the corner (within a pixel), and the walk ends in the second box.
TEST(BootWalking, BoxesTouchingOnlyAtACornerAreCrossedThere)
{
    const std::string check =
        "function InRect(b, x, y) return x >= b.ul.x and x <= b.lr.x and y >= b.ul.y and y <= b.lr.y end\n"
        "function SegmentDistance(x1, y1, x2, y2, px, py)\n"
        "    local lx, ly = x2 - x1, y2 - y1\n"
        "    local t = lx == 0 and ly == 0 and 0 or ((px - x1) * lx + (py - y1) * ly) / (lx * lx + ly * ly)\n"
        "    t = math.max(0, math.min(1, t))\n"
        "    return math.sqrt((x1 + t * lx - px) ^ 2 + (y1 + t * ly - py) ^ 2)\n"
        "end\n"
        "function Check(x0, y0, x1, y1)\n"
        "    local first, second = room.boxes[1], room.boxes[2]\n"
        "    local px, py, crossed, bad = x0, y0, nil, {}\n"
        "    local sx, sy = x1 > x0 and 1 or -1, y1 > y0 and 1 or -1\n"
        "    for _, p in ipairs(trail) do\n"
        "        local x, y = p:match('^(-?%d+),(-?%d+)')\n"
        "        x, y = tonumber(x), tonumber(y)\n"
        "        if not (InRect(first, x, y) or InRect(second, x, y)) then\n"
        "            bad[#bad + 1] = 'outside at ' .. p\n"
        "        end\n"
        "        if (x - px) * sx < 0 or (y - py) * sy < 0 then bad[#bad + 1] = 'backwards at ' .. p end\n"
        "        if crossed == nil and InRect(second, x, y) and not InRect(first, x, y) then\n"
        "            crossed = SegmentDistance(px, py, x, y, 50, 50)\n"
        "        end\n"
        "        px, py = x, y\n"
        "    end\n"
        "    if crossed == nil or crossed > 1 then bad[#bad + 1] = 'not across the corner' end\n"
        "    if #bad > 0 then bad[#bad + 1] = 'walked ' .. Trail() end\n"
        "    return table.concat(bad, '; ')\n"
        "end\n";
    struct corner_case {
        std::string name, boxes;
        int x0, y0, x1, y1;
    };
    const std::vector<corner_case> cases = {
        {"down right", "Box(0, 0, 50, 50), Box(50, 50, 100, 100)", 40, 10, 90, 60},
        {"up left", "Box(50, 50, 100, 100), Box(0, 0, 50, 50)", 90, 60, 40, 10},
        {"up right", "Box(0, 50, 50, 100), Box(50, 0, 100, 50)", 10, 90, 90, 20},
        {"down left", "Box(50, 0, 100, 50), Box(0, 50, 50, 100)", 90, 20, 10, 90},
    };
    std::vector<lua_case> all;
    for (const corner_case &c : cases) {
        const std::string from = std::to_string(c.x0) + ", " + std::to_string(c.y0);
        const std::string to = std::to_string(c.x1) + ", " + std::to_string(c.y1);
        all.push_back(walk_case(c.name, check + "WalkRoom({" + c.boxes + "})\nWalkActor(" + from + ")\n",
                                concat({
                                    {lua_expect("room.box_links, a.walkbox.id", "{{1, 2}}, 1"),
                                     lua_run("QLActorSetWalk(a, " + to + ")")},
                                    walk_updates(1, 40),
                                    {
                                        lua_expect("Check(" + from + ", " + to + ")", "\"\""),
                                        lua_expect("a.x, a.y, a.walkbox.id, a.moving", to + ", 2, 0"),
                                        lua_log_count("QLActorUpdateWalk: (0, 0) (" + to + ") false", 0),
                                    },
                                })));
    }
    lua_cases_check(all);
}

TEST(BootWalking, TheDestinationIsFlooredToWholePixels)
{
    lua_cases_check({
        walk_case("without boxes", "WalkRoom({})\nWalkActor(100, 50)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 100.6, 90.9)"),
                       lua_expect("a.walkdata_dest, math.type(a.walkdata_dest.x), math.type(a.walkdata_dest.y)",
                                  "{x = 100, y = 90}, \"integer\", \"integer\"")},
                      walk_updates(1, 12),
                      {
                          lua_expect("a.x, a.y, a.moving, math.type(a.x), math.type(a.y)",
                                     "100, 90, 0, \"integer\", \"integer\""),
                          lua_log_count("QLActorUpdateWalk: (100, 90) (100, 90) true\n", 1),
                          lua_log_count("Unhandled", 0),
                      },
                      {lua_run("QLActorSetWalk(a, -0.5, 10.25)"),
                       lua_expect("a.walkdata_dest", "{x = -1, y = 10}")},
                  })),
        walk_case("inside a box", "WalkRoom({Box(0, 0, 50, 50)})\nWalkActor(10, 10)\n",
                  concat({
                      {lua_run("QLActorSetWalk(a, 30.5, 20.75)"),
                       lua_expect("a.walkdata_dest, math.type(a.walkdata_dest.x), a.walkdata_destbox.id",
                                  "{x = 30, y = 20}, \"integer\", 1")},
                      walk_updates(1, 8),
                      {lua_expect("a.x, a.y, a.moving", "30, 20, 0")},
                  })),
        walk_case("not kept in the boxes", "WalkRoom({Box(0, 0, 50, 50)})\nWalkActor(10, 10)\na.use_walkbox = false\n",
                  {lua_run("QLActorSetWalk(a, 70.5, 20.5)"), lua_expect("a.walkdata_dest", "{x = 70, y = 20}")}),
    });
}

TEST(BootWalking, SetWalkRecordsTheRequestAndChecksItsActor)
{
    lua_case_check(walk_case(
        "set walk",
        "WalkRoom({Box(0, 0, 100, 100)})\nWalkActor(10, 10)\nloose = QLActor('loose', 1, 2, 0)\n",
        concat({
            {
                lua_expect("err(QLActorSetWalk, {}, 1, 2)", R"("QLActorSetWalk: expected QLActor for first argument")"),
                lua_expect("err(QLActorSetWalk, nil, 1, 2)", R"("QLActorSetWalk: expected QLActor for first argument")"),
                lua_expect("err(QLActorSetWalk, loose, 1, 2)", R"("QLActorSetWalk: QLActor isn't assigned to a room")"),
                lua_expect("err(_QLActorUpdateWalk, {})", R"("QLActorUpdateWalk: expected QLActor for first argument")"),
                lua_expect("err(_QLActorUpdateWalk, loose), loose.x, loose.y", R"("no error", 1, 2)"),
                lua_run("QLActorSetWalk(a, 10, 90, 45)"),
                lua_expect("a.moving, a.walkdata_facing, a.walkdata_curbox.id", "1, 45, 1"),
            },
            walk_updates(1, 2),
            // Redirected on the way: the next update is still due when it was.
            {lua_expect("a.x, a.y, a.walkdata_next_wait", "10, 17, 168"), lua_run("QLActorSetWalk(a, 90, 17)"),
             lua_expect("a.moving, a.walkdata_next_wait", "1, 168"), lua_events(168), lua_expect("a.x, a.y", "10, 17"),
             lua_events(169), lua_expect("a.x, a.y, a.facing", "17, 17, 90")},
            walk_updates(253, 12),
            // The facing asked for by the last request (none) is kept.
            {lua_expect("a.x, a.y, a.moving, a.facing", "90, 17, 0, 90")},
        })));
}

TEST(BootWalking, NoVerticalSpeedMeansNoProgressAndNoError)
{
    lua_case_check(walk_case("speed_y 0", "WalkRoom({})\nWalkActor(100, 50)\na.speed_y = 0\n",
                             concat({
                                 {lua_run("QLActorSetWalk(a, 100, 90)")},
                                 walk_updates(1, 20),
                                 {lua_expect("a.x, a.y, a.moving", "100, 50, 8"), lua_log_count("Unhandled", 0)},
                             })));
}

TEST(BootWalking, WalkingIntoABoxRunsItsCallbackAndTakesItsDepth)
{
    lua_case_check(walk_case(
        "on enter",
        "WalkRoom({Box(0, 0, 50, 50), Box(50, 0, 100, 50, 7)})\nWalkActor(20, 25)\n"
        "entered = {}\n"
        "QLOnEnterWalkBox(room.boxes[2], function(box, actor) entered[#entered + 1] = {box.id, actor.name, "
        "actor.z} end)\n"
        "QLRoomAddObject(room, QLBackground(nil, 0, 0, 5))\n",
        concat({
            {lua_run("QLActorSetWalk(a, 80, 25)")},
            walk_updates(1, 9),
            {
                lua_expect("a.walkbox.id, a.z, a.moving", "2, 7, 0"),
                // Called once, when the box is entered (before its depth is taken).
                lua_expect("entered", "{{2, \"walker\", 0}}"),
                // The render list was sorted again: the actor now above depth 5.
                lua_expect("room.render_list[#room.render_list] == a", "true"),
            },
        })));
}

TEST(BootWalking, TheCameraFollowsItsActorWithinTheRoom)
{
    lua_case_check(walk_case(
        "camera", "WalkRoom({}, 640, 200)\nWalkActor(150, 100)\nroom.camera_actor = a\n",
        concat({
            {lua_events(0), lua_expect("room.x, room.y", "160, 100"), lua_run("QLActorSetWalk(a, 400, 100)")},
            walk_updates(1, 1),
            // Moved to the actor, then held at the left edge's limit.
            {lua_expect("a.x, room.x, room.y", "157, 160, 100")},
            walk_updates(85, 2),
            {lua_expect("a.x, room.x", "173, 173")},
            walk_updates(85 + 2 * 84, 40),
            {lua_expect("a.x, room.x, a.moving", "400, 400, 0"), lua_run("room.camera_actor = nil"),
             lua_run("QLActorSetWalk(a, 100, 100)")},
            walk_updates(5000, 5),
            {lua_expect("room.x", "400")},
        })));
}

}  // namespace
