// The script library's scene lists and render pass in the real host: groups,
// the global list, the traversal of nested containers, screen and room
// coordinates, and the drawing of one frame as the list of recorded calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// Scene objects by hand with the traversal's fields, and a walk that lists
// what QLIterObjects yields as "name@x,y".
const std::string SCENE =
    "function Obj(t, name, x, y, z, extra)\n"
    "    local o = {_type = t, name = name, x = x, y = y, z = z or 0, visible = true}\n"
    "    if t ~= 'QLActor' and t ~= 'QLBackground' and t ~= 'QLSprite' then\n"
    "        o.objects, o.origin_x, o.origin_y = {}, 0, 0\n"
    "    end\n"
    "    for k, v in pairs(extra or {}) do o[k] = v end\n"
    "    return o\n"
    "end\n"
    "function Walk(list, reverse, visible_only)\n"
    "    local out = {}\n"
    "    for obj, x, y in QLIterObjects(list, reverse, visible_only) do\n"
    "        out[#out + 1] = string.format('%s@%g,%g', obj.name, x, y)\n"
    "    end\n"
    "    return table.concat(out, ' ')\n"
    "end\n";

// Builds a case with a single step. The walk expression must give one Lua string, and the expected
// text is wrapped in double quotes because a string result is compared in its quoted form. The
// text is not escaped, so it must hold no quote or backslash. A case that needs two walks joins
// them with ' | ' into one string.
lua_case iter_case(const std::string &name, const std::string &setup, const std::string &walk,
                   const std::string &expected)
{
    // SCENE goes first because the setup calls Obj as it runs and the step calls Walk, both
    // globals defined there.
    return {name, SCENE + setup, {lua_expect(walk, "\"" + expected + "\"")}};
}

// Pins down how positions add up. A child lands at the container's position plus its shake minus
// its origin, plus the child's own position, and this repeats at each level. For 'leaf' in the
// nested groups, x is 10 + (5 - 1) + 1 = 15 and y is (10 - 2) + (5 - 1) + 1 = 13. Groups are never
// yielded themselves, panels and buttons come before their children, and a slider is yielded only
// when it has children.
TEST(BootRender, IterObjectsOnNestedGroupsPanelsAndSliders)
{
    // Walk passes its arguments straight on, so a missing or nil visible_only skips hidden objects
    // and only an explicit false lists them. The hand-written lists are already in ascending z, so
    // the expected order is list order, or its exact reverse. Reversing turns siblings round at
    // each level but still leaves a container ahead of its own children.
    lua_cases_check({
        iter_case("a group places its children and is not yielded itself",
                  "g = QLGroup({Obj('QLBackground', 'c1', 5, 0), Obj('QLSprite', 'c2', 10, 0, 1)}, 100, 50, "
                  "0, 2, 0)\n",
                  "Walk({g})", "c1@103,50 c2@108,50"),
        iter_case(
            "a hidden group hides its children unless all are asked for",
            "g = QLGroup({Obj('QLBackground', 'c1', 5, 0)}, 100, 50)\n"
            "g.visible = false\n"
            "list = {Obj('QLBackground', 'before', 1, 1, -1), g, Obj('QLBackground', 'after', 2, 2, 1)}\n",
            "Walk(list) .. ' | ' .. Walk(list, false, false)",
            "before@1,1 after@2,2 | before@1,1 c1@105,50 after@2,2"),
        iter_case("reverse yields the topmost first",
                  "list = {Obj('QLBackground', 'bg', 0, 0, 0), Obj('QLSprite', 'spr', 0, 0, 5)}\n",
                  "Walk(list, true)", "spr@0,0 bg@0,0"),
        iter_case("nested groups add each level's position minus its origin",
                  "inner = QLGroup({Obj('QLActor', 'leaf', 1, 1)}, 5, 5, 0, 1, 1)\n"
                  "outer = QLGroup({inner}, 10, 10, 0, 0, 2)\n",
                  "Walk({outer})", "leaf@15,13"),
        iter_case("a panel without children is yielded once", "p = Obj('QLPanel', 'panel', 10, 20)\n",
                  "Walk({p, Obj('QLBackground', 'next', 0, 0, 1)})", "panel@10,20 next@0,0"),
        iter_case("a panel with two buttons: the panel, then the buttons",
                  "p = Obj('QLPanel', 'panel', 10, 20)\n"
                  "p.objects = {Obj('QLButton', 'b1', 1, 2, 0), Obj('QLButton', 'b2', 3, 4, 1)}\n",
                  "Walk({p})", "panel@10,20 b1@11,22 b2@13,24"),
        iter_case("a panel's origin moves its children, not itself",
                  "p = Obj('QLPanel', 'panel', 10, 20, 0, {origin_x = 4, origin_y = 5})\n"
                  "p.objects = {Obj('QLBackground', 'label', 1, 2)}\n",
                  "Walk({p})", "panel@10,20 label@7,17"),
        iter_case("a button's children follow the button",
                  "b = Obj('QLButton', 'button', 1, 2)\n"
                  "b.objects = {Obj('QLBackground', 'label', 3, 3)}\n"
                  "p = Obj('QLPanel', 'panel', 10, 20)\n"
                  "p.objects = {b}\n",
                  "Walk({p})", "panel@10,20 button@11,22 label@14,25"),
        iter_case("reverse keeps a container before its own children",
                  "p = Obj('QLPanel', 'panel', 0, 0, 0)\n"
                  "p.objects = {Obj('QLButton', 'b1', 1, 1, 0), Obj('QLButton', 'b2', 2, 2, 1)}\n"
                  "list = {p, Obj('QLBackground', 'bg', 5, 5, 5)}\n",
                  "Walk(list, true)", "bg@5,5 panel@0,0 b2@2,2 b1@1,1"),
        iter_case(
            "a slider with children comes before its track and handle",
            "s = Obj('QLHorizSlider', 'slider', 10, 10)\n"
            "s.objects = {Obj('QLBackground', 'track', 0, 0, 0), Obj('QLBackground', 'handle', 4, 0, 1)}\n",
            "Walk({s})", "slider@10,10 track@10,10 handle@14,10"),
        iter_case("a slider without children is skipped",
                  "list = {Obj('QLHorizSlider', 'slider', 10, 10), Obj('QLBackground', 'bg', 1, 1, 1)}\n",
                  "Walk(list)", "bg@1,1"),
        iter_case("shake offsets move an object and a container's children",
                  "g = QLGroup({Obj('QLBackground', 'c', 1, 1)}, 10, 10)\n"
                  "g.sx, g.sy = 3, -2\n"
                  "list = {Obj('QLSprite', 'shaken', 5, 5, 0, {sx = 2, sy = -1}), g}\n",
                  "Walk(list)", "shaken@7,4 c@14,9"),
        iter_case(
            "unknown tables, hidden leaves and hidden panels are skipped",
            "hidden_panel = Obj('QLPanel', 'hp', 0, 0, 2, {visible = false})\n"
            "list = {{name = 'untyped'}, Obj('Other', 'other', 0, 0), Obj('QLBackground', 'hidden', 0, 0, 1, "
            "{visible = false}), hidden_panel, Obj('QLActor', 'actor', 9, 9, 3)}\n",
            "Walk(list) .. ' | ' .. Walk(list, nil, false)", "actor@9,9 | hidden@0,0 hp@0,0 actor@9,9"),
        iter_case("an empty group yields nothing",
                  "list = {QLGroup({}, 1, 1), Obj('QLBackground', 'bg', 2, 2)}\n", "Walk(list)", "bg@2,2"),
        iter_case("fractions are kept", "list = {Obj('QLBackground', 'f', 1.5, -0.25)}\n", "Walk(list)",
                  "f@1.5,-0.25"),
    });
}

// Covers the group's defaults and the upkeep of its sorted list. False counts as a missing
// argument, just like nil. Adding an object that is already in the group changes nothing, and so
// does removing one that is absent. Passing nil to the add or remove function adds or removes
// nothing but still sorts again, which is how a changed z takes effect.
TEST(BootRender, GroupConstructorAndListFunctions)
{
    // The steps share one Lua state and build on each other, so their order matters. The
    // constructor keeps the caller's table, so after d with z 0 is put in front, list[2] is a and
    // removing it leaves "d b c". Setting d.z to 10 and then to -1 moves d to the end and back.
    // The failed add at the end still leaves its object in the list, hence four entries.
    lua_case_check(
        {"groups",
         SCENE + "function Names(g) local t = {} for i, o in ipairs(g.objects) do t[i] = o.name end return "
                 "table.concat(t, ' ') end\n",
         {
             lua_expect("QLGroup()",
                        "{_type = \"QLGroup\", objects = {}, origin_x = 0, origin_y = 0, visible = true, x = "
                        "0, y = 0, z = 0}"),
             lua_expect("QLGroup(false, false, false, false, false, false)",
                        "{_type = \"QLGroup\", objects = {}, origin_x = 0, origin_y = 0, visible = true, x = "
                        "0, y = 0, z = 0}"),
             lua_expect("QLGroup(nil, 1, 2, 3, 4, 5)",
                        "{_type = \"QLGroup\", objects = {}, origin_x = 4, origin_y = 5, visible = true, x = "
                        "1, y = 2, z = 3}"),
             // The caller's list becomes the group's, sorted in place.
             lua_run("list = {Obj('QLSprite', 'c', 0, 0, 3), Obj('QLSprite', 'a', 0, 0, 1), Obj('QLSprite', "
                     "'b', 0, 0, 2)}\n"
                     "g = QLGroup(list)"),
             lua_expect("g.objects == list, Names(g)", R"(true, "a b c")"),
             lua_run("d = Obj('QLSprite', 'd', 0, 0, 0) QLGroupAddObject(g, d) QLGroupAddObject(g, d)"),
             lua_expect("Names(g)", R"("d a b c")"),
             lua_run("QLGroupRemoveObject(g, Obj('QLSprite', 'absent', 0, 0, 9))"),
             lua_expect("Names(g)", R"("d a b c")"),
             lua_run("QLGroupRemoveObject(g, list[2])"),
             lua_expect("Names(g)", R"("d b c")"),
             // With nil only the sort runs: after the game changed a depth.
             lua_run("d.z = 10 QLGroupAddObject(g, nil)"),
             lua_expect("Names(g)", R"("b c d")"),
             lua_run("d.z = -1 QLGroupRemoveObject(g, nil)"),
             lua_expect("Names(g)", R"("d b c")"),
             // An object without a depth is appended, then the sort fails.
             lua_expect(
                 "err(QLGroupAddObject, g, {_type = 'QLSprite', name = 'noz'}) ~= 'no error', #g.objects",
                 "true, 4"),
             lua_expect("err(QLGroupAddObject, 5, {}) ~= 'no error'", "true"),
         }});
}

// With no current room both conversions hand back their input: parallax factors have no effect and
// fractions survive. That differs from the case with a room, where QLRoomToScreen gives whole
// numbers.
TEST(BootRender, ScreenAndRoomPointsWithoutARoom)
{
    // The setup is empty on purpose of the case: use_room is not called, so no room is current
    // when the steps run.
    lua_case_check({"no room",
                    "",
                    {
                        lua_expect("QLScreenToRoom(12.5, -3)", "12.5, -3"),
                        lua_expect("QLRoomToScreen(12.5, 7, 0.5, 0)", "12.5, 7"),
                        lua_expect("QLRoomToScreen(400, 300)", "400, 300"),
                    }});
}

// The expected values follow one formula: screen = centre + (point - camera - shake) * parallax,
// rounded down, with the centre at 160, 100. With the camera at 160, x = 200 gives 200 at factor
// 1, 180 at 0.5 and 160 at 0. A factor of false or nil counts as 1. The result must be of Lua's
// integer subtype, not a float with a whole value.
TEST(BootRender, ScreenAndRoomPointsWithCameraParallaxAndShake)
{
    // In the second case the camera is at 300, 150 with shake 3, -2. Point 340 at factor 0.5 gives
    // 160 + (340 - 300 - 3) * 0.5 = 178.5, which becomes 178. The way back uses only the camera:
    // 10.5 + 300 - 160 = 150.5. With a shake the two functions are therefore not exact inverses.
    lua_cases_check({
        {"camera at its origin point",
         "use_room(test_room())\n",
         {
             lua_expect("QLRoomToScreen(200, 100)", "200, 100"),
             lua_expect("QLRoomToScreen(200, 100, 0.5, 0.5)", "180, 100"),
             lua_expect("QLRoomToScreen(200, 130, 0, 0)", "160, 100"),
             lua_expect("QLRoomToScreen(201, 101, false, nil)", "201, 101"),
             lua_expect("QLRoomToScreen(200.7, 99.5)", "200, 99"),
             lua_expect("math.type(QLRoomToScreen(200.7, 99.5))", R"("integer")"),
             lua_expect("QLScreenToRoom(10, 20)", "10, 20"),
         }},
        {"scrolled camera with a shake",
         "use_room(test_room({width = 640, height = 400, x = 300, y = 150, sx = 3, sy = -2}))\n",
         {
             // The shake moves room objects against it on screen.
             lua_expect("QLRoomToScreen(300, 150)", "157, 102"),
             // Scaled with the parallax factor too.
             lua_expect("QLRoomToScreen(340, 150, 0.5, 1)", "178, 102"),
             // Screen to room ignores the shake and rounds nothing.
             lua_expect("QLScreenToRoom(10.5, 20)", "150.5, 70"),
         }},
    });
}

// Images of distinct sizes tell the blits apart: blit_image records the
// top-left corner, the flags and the source rectangle (0, 0, width, height).
const std::vector<std::pair<std::string, std::string>> PICTURES = {
    {"w4.png", lua_png(4, 4)}, {"w5.png", lua_png(5, 5)}, {"w6.png", lua_png(6, 6)},
    {"w7.png", lua_png(7, 7)}, {"w8.png", lua_png(8, 3)},
};

// Common setup for the drawing tests, which must also pass PICTURES so that the files exist. w7
// has its origin at 3, 3 and w8 at 2, 1, so their blits start that far left of and above the drawn
// position. The callback counts its calls and its arguments and draws one recognisable line, which
// shows its place in the frame. Tests that want images alone remove it with QLOnRenderFrame(nil).
const std::string PICTURE_GAME =
    "w4, w5, w6 = QLImage('w4.png'), QLImage('w5.png'), QLImage('w6.png')\n"
    "w7 = QLImage('w7.png', 3, 3)\n"
    "w8 = QLImage('w8.png', 2, 1)\n"
    "callbacks = 0\n"
    "QLOnRenderFrame(function(...) callbacks = callbacks + 1 cb_args = select('#', ...) _QLDrawLine(1, 2, 3, "
    "4, 9, 9, 9) end)\n";

// Without a current room the whole pass is skipped: there is no clear, the callback does not run,
// and the global list and mouse sprite stay undrawn. This is a normal state, so no error may be
// logged.
TEST(BootRender, WithoutACurrentRoomNothingIsDrawn)
{
    // A global object, a mouse sprite and the image overlay are all set up, so each of them would
    // leave a recorded call if the pass went ahead. The second frame shows that the first one
    // changed nothing in this.
    lua_case_check({"no room",
                    PICTURE_GAME + "QLGlobalAddObject(QLBackground(w4, 10, 10))\n"
                                   "QLSetMouseSprite(QLBackground(w7))\n"
                                   "QLSetImageDebug(true)\n",
                    {
                        lua_pointer(50, 50),
                        lua_frame(0),
                        lua_draws({}),
                        lua_frame(10),
                        lua_draws({}),
                        lua_expect("callbacks", "0"),
                        lua_log_count("error", 0),
                    },
                    PICTURES});
}

// Fixes the layer order of a full frame; a change in the order of the calls is a change in what
// covers what. w8 is added to the global list after w6 but has z 2 against 3, so it is drawn
// first. Overlay rectangles include their last pixel: a width of 4 at x = 10 ends at 13. The mouse
// sprite gets neither a rectangle nor an anchor.
TEST(BootRender, RenderOrderOfOneFrame)
{
    // The camera stands where room and screen coordinates agree, so the room's numbers appear
    // unchanged in the calls. An anchor is the object's position, not the blit's corner: w8 is
    // blitted at 48, 59 but anchored at 50, 60. The mouse sprite's own 999, 999 is ignored; it is
    // drawn at 200 - 3, 150 - 3. The last step checks that the callback ran once and got no
    // arguments.
    lua_case_check({"one frame",
                    PICTURE_GAME + "room = test_room()\n"
                                   "bg = QLBackground(w4, 10, 20, 0)\n"
                                   "spr = QLSprite({QLAnimation('idle', {w5})}, 30, 40, 1)\n"
                                   "QLSpriteSetAnimation(spr, 'idle')\n"
                                   "room.render_list = {bg, spr}\n"
                                   "room.boxes = {{_type = 'QLWalkBox', ul = {x = 0, y = 0}, ur = {x = 10, y "
                                   "= 0}, lr = {x = 10, y = 10}, "
                                   "ll = {x = 0, y = 10}}}\n"
                                   "use_room(room)\n"
                                   "QLGlobalAddObject(QLBackground(w6, 100, 100, 3))\n"
                                   "QLGlobalAddObject(QLBackground(w8, 50, 60, 2))\n"
                                   "QLSetMouseSprite(QLBackground(w7, 999, 999))\n"
                                   "QLSetWalkBoxDebug(true)\n"
                                   "QLSetImageDebug(true)\n",
                    {
                        lua_pointer(200, 150),
                        lua_frame(0),
                        lua_draws({
                            "video.clear()",
                            // The render-frame callback, under everything.
                            "video.draw_line(1,2,3,4,9,9,9)",
                            // The room by z.
                            "video.blit_image(10,20,0,0,0,4,4)",
                            "video.blit_image(30,40,0,0,0,5,5)",
                            // The walk-box outline.
                            "video.draw_line(0,0,10,0,255,85,85)",
                            "video.draw_line(10,0,10,10,255,85,85)",
                            "video.draw_line(10,10,0,10,255,85,85)",
                            "video.draw_line(0,10,0,0,255,85,85)",
                            // The global list by z; w8's origin is (2, 1).
                            "video.blit_image(48,59,0,0,0,8,3)",
                            "video.blit_image(100,100,0,0,0,6,6)",
                            // The image overlay: every drawn image's rectangle...
                            "video.draw_line(10,20,13,20,85,85,255)",
                            "video.draw_line(13,20,13,23,85,85,255)",
                            "video.draw_line(13,23,10,23,85,85,255)",
                            "video.draw_line(10,23,10,20,85,85,255)",
                            "video.draw_line(30,40,34,40,85,85,255)",
                            "video.draw_line(34,40,34,44,85,85,255)",
                            "video.draw_line(34,44,30,44,85,85,255)",
                            "video.draw_line(30,44,30,40,85,85,255)",
                            "video.draw_line(48,59,55,59,85,85,255)",
                            "video.draw_line(55,59,55,61,85,85,255)",
                            "video.draw_line(55,61,48,61,85,85,255)",
                            "video.draw_line(48,61,48,59,85,85,255)",
                            "video.draw_line(100,100,105,100,85,85,255)",
                            "video.draw_line(105,100,105,105,85,85,255)",
                            "video.draw_line(105,105,100,105,85,85,255)",
                            "video.draw_line(100,105,100,100,85,85,255)",
                            // ...then every anchor.
                            "video.draw_line(10,20,10,20,85,255,255)",
                            "video.draw_line(30,40,30,40,85,255,255)",
                            "video.draw_line(50,60,50,60,85,255,255)",
                            "video.draw_line(100,100,100,100,85,255,255)",
                            // The mouse sprite last, at the pointer with its origin as hot spot.
                            "video.blit_image(197,147,0,0,0,7,7)",
                        }),
                        lua_expect("callbacks, cb_args", "1, 0"),
                    },
                    PICTURES});
}

// The same conversion seen through drawing. Three images at x = 200 land at 200, 180 and 160 for
// factors 1, 0.5 and 0. A shake of 3 then moves them to 197, to 178 (178.5 rounded down) and not
// at all, since factor 0 cancels the shake along with the scroll.
TEST(BootRender, RoomObjectsThroughTheCameraWithParallaxAndShake)
{
    // All objects have y = 100, the vertical centre, so the factor cannot change y and only x
    // tells the images apart. The shake is set on the live room between two frames, so the pass
    // has to read it afresh each time.
    lua_case_check(
        {"parallax",
         PICTURE_GAME + "room = test_room()\n"
                        "function At(img, x, p) local b = QLBackground(img, x, 100) b.parallax_x, "
                        "b.parallax_y = p, p return b end\n"
                        "room.render_list = {At(w4, 200, 1), At(w5, 200, 0.5), At(w6, 200, 0)}\n"
                        "use_room(room)\n"
                        "QLOnRenderFrame(nil)\n",
         {
             lua_frame(0),
             lua_draws({"video.clear()", "video.blit_image(200,100,0,0,0,4,4)",
                        "video.blit_image(180,100,0,0,0,5,5)", "video.blit_image(160,100,0,0,0,6,6)"}),
             lua_run("room.sx = 3"),
             lua_frame(10),
             lua_draws({"video.clear()", "video.blit_image(197,100,0,0,0,4,4)",
                        "video.blit_image(178,100,0,0,0,5,5)", "video.blit_image(160,100,0,0,0,6,6)"}),
         },
         PICTURES});
}

// A group passes on its position but not its parallax. The child is at 200 + 20 = 220 in the room,
// and its own factor 0.5 gives 160 + (220 - 160) * 0.5 = 190. If the group's factor 0 were used,
// the result would be 160.
TEST(BootRender, ChildrenOfAGroupUseTheirOwnParallax)
{
    // Only parallax_x is set on the child. Its y is 100, the vertical centre, so the vertical
    // factor makes no difference to the expected call.
    lua_case_check({"group parallax",
                    PICTURE_GAME + "room = test_room()\n"
                                   "child = QLBackground(w4, 20, 0)\n"
                                   "child.parallax_x = 0.5\n"
                                   "g = QLGroup({child}, 200, 100)\n"
                                   "g.parallax_x = 0\n"
                                   "room.render_list = {g}\n"
                                   "use_room(room)\n"
                                   "QLOnRenderFrame(nil)\n",
                    {
                        lua_frame(0),
                        lua_draws({"video.clear()", "video.blit_image(190,100,0,0,0,4,4)"}),
                    },
                    PICTURES});
}

// Objects of the global list are placed in screen coordinates and rounded down, not towards zero:
// -0.5, -1.5 must give -1, -2, where cutting off the fraction would give 0, -1. The test also
// shows that an object added twice is drawn once, and that removing a table that was never added
// does no harm.
TEST(BootRender, GlobalListPositionsAreFloored)
{
    // The frames run on one game, so each expects what the earlier steps left behind: first a and
    // b, then b alone after a single removal of a, and finally only the clear once b is hidden.
    // That single removal is enough because the second add of a left no duplicate.
    lua_case_check({"floored",
                    PICTURE_GAME + "use_room(test_room())\n"
                                   "QLOnRenderFrame(nil)\n"
                                   "a = QLBackground(w4, 10.7, 5.2, 0)\n"
                                   "b = QLBackground(w5, -0.5, -1.5, 1)\n"
                                   "QLGlobalAddObject(a) QLGlobalAddObject(b) QLGlobalAddObject(a)\n",
                    {
                        lua_frame(0),
                        lua_draws({"video.clear()", "video.blit_image(10,5,0,0,0,4,4)",
                                   "video.blit_image(-1,-2,0,0,0,5,5)"}),
                        lua_run("QLGlobalRemoveObject(a) QLGlobalRemoveObject({})"),
                        lua_frame(10),
                        lua_draws({"video.clear()", "video.blit_image(-1,-2,0,0,0,5,5)"}),
                        lua_run("b.visible = false"),
                        lua_frame(20),
                        lua_draws({"video.clear()"}),
                    },
                    PICTURES});
}

// With automatic clearing off the frame lacks only the clear; the rest of the pass still runs.
// Turning it on again with the number 1 works because Lua treats any value other than nil and
// false as true.
TEST(BootRender, AutoClearOffKeepsThePreviousPicture)
{
    // The callback stays registered here, so its line proves that a frame was rendered even when
    // no clear is recorded.
    lua_case_check({"no clear",
                    PICTURE_GAME + "use_room(test_room())\nQLSetAutoClearScreen(false)\n",
                    {
                        lua_frame(0),
                        lua_draws({"video.draw_line(1,2,3,4,9,9,9)"}),
                        lua_run("QLSetAutoClearScreen(1)"),
                        lua_frame(10),
                        lua_draws({"video.clear()", "video.draw_line(1,2,3,4,9,9,9)"}),
                    },
                    PICTURES});
}

// The mouse sprite follows the pointer, less the image's origin of 3, 3: pointer 20, 30 gives 17,
// 27, whatever the sprite's own position 5, 5 says. Grabbing input hides it and releasing input
// brings it back. The pointer is not held to the screen, so -3, 0 gives -6, -3.
TEST(BootRender, MouseSpriteIsHiddenWhileInputIsGrabbed)
{
    // Each reason for hiding is undone before the next is tried. In particular, visible is set to
    // true again in the same step that passes nil, so the empty last frame can come only from the
    // removal and not from the earlier hiding.
    lua_case_check({"mouse sprite",
                    PICTURE_GAME + "use_room(test_room())\n"
                                   "QLOnRenderFrame(nil)\n"
                                   "arrow = QLSprite({QLAnimation('point', {w7})}, 5, 5)\n"
                                   "QLSpriteSetAnimation(arrow, 'point')\n"
                                   "QLSetMouseSprite(arrow)\n",
                    {
                        lua_pointer(20, 30),
                        lua_frame(0),
                        lua_draws({"video.clear()", "video.blit_image(17,27,0,0,0,7,7)"}),
                        lua_run("QLGrabInput()"),
                        lua_frame(10),
                        lua_draws({"video.clear()"}),
                        lua_run("QLReleaseInput()"),
                        lua_pointer(-3, 0),
                        lua_frame(20),
                        lua_draws({"video.clear()", "video.blit_image(-6,-3,0,0,0,7,7)"}),
                        // Hidden, it is not drawn; nil removes it.
                        lua_run("arrow.visible = false"),
                        lua_frame(30),
                        lua_draws({"video.clear()"}),
                        lua_run("arrow.visible = true QLSetMouseSprite(nil)"),
                        lua_frame(40),
                        lua_draws({"video.clear()"}),
                    },
                    PICTURES});
}

// A 9-slice given as mouse sprite is not drawn: the draw call finds no usable image pointer, logs
// one message and returns without a blit. The clear is still recorded.
TEST(BootRender, MouseSpriteDrawsOnlyImagesWithAHandle)
{
    // The callback is removed, so the clear is the only call expected. One frame is rendered,
    // hence exactly one message; a further frame would need a new count.
    lua_case_check({"9-slice mouse sprite",
                    PICTURE_GAME + "use_room(test_room())\n"
                                   "QLOnRenderFrame(nil)\n"
                                   "QLSetMouseSprite(QLBackground(QL9Slice(w6, 1, 1, 5, 5, 12, 12)))\n",
                    {
                        lua_pointer(20, 30),
                        lua_frame(0),
                        lua_draws({"video.clear()"}),
                        lua_log_count("lua_ql_draw_image: invalid or missing image pointer", 1),
                    },
                    PICTURES});
}

// Turning the sprite to 270 picks the animation made for 90 with its last argument true, and the
// draw gets flag 1. Flipping mirrors the origin within the width of 8, so the left edge is at 45
// instead of 50 - 2 = 48. The vertical position stays at 60 - 1 = 59.
TEST(BootRender, FlipFlagsReachTheDrawAndNotTheOverlay)
{
    // The overlay knows nothing of the flip: its rectangle still runs from 48 to 55, the unflipped
    // place, while the blit covers 45 to 52. The expected lines record that difference, so a
    // change to the overlay's arithmetic shows up here.
    lua_case_check(
        {"flips",
         PICTURE_GAME + "room = test_room()\n"
                        "anim = QLAnimation('walk', {w8}, 0, 90, true)\n"
                        "spr = QLSprite({anim}, 50, 60)\n"
                        "QLSpriteSetAnimation(spr, 'walk', 270)\n"
                        "room.render_list = {spr}\n"
                        "use_room(room)\n"
                        "QLOnRenderFrame(nil)\n"
                        "QLSetImageDebug(true)\n",
         {
             lua_frame(0),
             // Flipped about its origin (2, 1): the left edge is 50 - (8 - 1 - 2).
             lua_draws({"video.clear()", "video.blit_image(45,59,1,0,0,8,3)",
                        "video.draw_line(48,59,55,59,85,85,255)", "video.draw_line(55,59,55,61,85,85,255)",
                        "video.draw_line(55,61,48,61,85,85,255)", "video.draw_line(48,61,48,59,85,85,255)",
                        "video.draw_line(50,60,50,60,85,255,255)"}),
         },
         PICTURES});
}

// Shows that a 9-slice in a room reports its target size to the overlay, not the size of its
// source image, and has no origin offset. For a box of 6 by 6 at 40, 50 the last pixels are 45,
// 55, and the anchor coincides with the top-left corner.
TEST(BootRender, NineSliceInTheRoomIsDrawnFromItsTopLeftCorner)
{
    // Only the line calls are compared, through the name filter of lua_calls. How the box itself
    // is painted is left open by this test.
    lua_case_check(
        {"9-slice",
         PICTURE_GAME + "room = test_room()\n"
                        "room.render_list = {QLBackground(QL9Slice(w6, 2, 2, 4, 4, 6, 6), 40, 50)}\n"
                        "use_room(room)\n"
                        "QLOnRenderFrame(nil)\n"
                        "QLSetImageDebug(true)\n",
         {
             lua_frame(0),
             // The box's size and its origin 0, 0 make the overlay's rectangle.
             lua_calls({"video.draw_line"},
                       {"video.draw_line(40,50,45,50,85,85,255)", "video.draw_line(45,50,45,55,85,85,255)",
                        "video.draw_line(45,55,40,55,85,85,255)", "video.draw_line(40,55,40,50,85,85,255)",
                        "video.draw_line(40,50,40,50,85,255,255)"}),
         },
         PICTURES});
}

// An error in the render callback abandons the rest of that frame. The clear has already happened
// by then, but the room's image at 1, 1 is not drawn. The error is logged, and the next frame
// starts a new pass that calls the callback again.
TEST(BootRender, AFailingRenderCallbackEndsThePassForTheFrame)
{
    // The callback stays registered after its failure, so the second frame fails as well. The
    // final count of 2 takes in both frames, one message from each.
    lua_case_check({"failing callback",
                    PICTURE_GAME + "room = test_room()\n"
                                   "room.render_list = {QLBackground(w4, 1, 1)}\n"
                                   "use_room(room)\n"
                                   "QLOnRenderFrame(function() error('paint trouble') end)\n",
                    {
                        lua_frame(0),
                        lua_draws({"video.clear()"}),
                        lua_log_count("script_render(): error: Unhandled script error!", 1),
                        lua_log_count("paint trouble", 1),
                        lua_frame(10),
                        lua_log_count("script_render(): error:", 2),
                    },
                    PICTURES});
}

// Animations are moved on by the render pass itself, so pausing the game does not stop them. A
// wait of 10 means 100 on the frame clock, and the next picture comes only when the time is past
// the deadline, not equal to it: the change at 1000 sets 1100, the frame at 1100 still shows w5,
// and the one at 1101 shows w6.
TEST(BootRender, SpriteAnimationAdvancesInTheRenderPassWhilePaused)
{
    // The pass moves the animation on before it draws, so w4 is not seen until the sequence wraps
    // round at 1202. Each deadline counts from the frame that made the change and not from the old
    // deadline, so late frames are not caught up: 1202 + 100 = 1302.
    lua_case_check({"render while paused",
                    PICTURE_GAME + "room = test_room()\n"
                                   "anim = QLAnimation('run', {w4, w5, w6}, 10)\n"
                                   "spr = QLSprite({anim}, 0, 0)\n"
                                   "QLSpriteSetAnimation(spr, 'run')\n"
                                   "room.render_list = {spr}\n"
                                   "use_room(room)\n"
                                   "QLOnRenderFrame(nil)\n"
                                   "QLPauseGame()\n",
                    {
                        lua_expect("anim.current_frame, anim.next_wait", "1, 0"),
                        // The restart keeps the old deadline, long past: frame 2 at once.
                        lua_frame(1000),
                        lua_calls({"video.blit_image"}, {"video.blit_image(0,0,0,0,0,5,5)"}),
                        lua_frame(1100),
                        lua_calls({"video.blit_image"}, {"video.blit_image(0,0,0,0,0,5,5)"}),
                        lua_frame(1101),
                        lua_calls({"video.blit_image"}, {"video.blit_image(0,0,0,0,0,6,6)"}),
                        lua_frame(1202),
                        lua_calls({"video.blit_image"}, {"video.blit_image(0,0,0,0,0,4,4)"}),
                        lua_expect("anim.current_frame, anim.next_wait", "1, 1302"),
                    },
                    PICTURES});
}

}  // namespace

namespace {

// Every _QLDrawImage call of the render pass as "x,y/flags", and what the
// lazy iterator says the room list, the global list and the panels should
// give: the render pass walks the lists its own (eager) way, and the two must
// agree on order and position.
const std::string DRAW_LOG =
    "drawn = {}\n"
    "local draw = _QLDrawImage\n"
    "function _QLDrawImage(ptr, x, y, flags) drawn[#drawn + 1] = string.format('%d,%d/%d', x, y, flags) "
    "return draw(ptr, x, y, flags) end\n"
    "function Expected()\n"
    "    local out = {}\n"
    "    local function add(list, room_list)\n"
    "        for obj, x, y in QLIterObjects(list) do\n"
    "            local img, flags = QLGetImageFromObject(obj)\n"
    "            if img then\n"
    "                if room_list then x, y = QLRoomToScreen(x, y, obj.parallax_x, obj.parallax_y) end\n"
    "                out[#out + 1] = string.format('%d,%d/%d', math.floor(x), math.floor(y), flags)\n"
    "            end\n"
    "        end\n"
    "    end\n"
    "    add(QLCurrentRoom().render_list, true)\n"
    "    add(scene_list)\n"
    "    for _, p in ipairs(panels) do add({p}) end\n"
    "    local mx, my = QLGetMousePos()\n"
    "    out[#out + 1] = string.format('%d,%d/0', mx, my)\n"
    "    return table.concat(out, ' ')\n"
    "end\n"
    "function Drawn() local s = table.concat(drawn, ' ') drawn = {} return s end\n";

}  // namespace

// Guards two separate traversals against drifting apart. Drawn returns the logged draw calls and
// empties the log; Expected builds the same text from QLIterObjects for room, global list and
// panels, and ends with the mouse sprite. Logged positions are those before an image's origin is
// taken off, so the mouse sprite is expected at the pointer itself. The '%d' format raises an
// error for a number with a fraction, so an unrounded position cannot slip through.
TEST(BootRender, TheRenderPassDrawsWhatTheIteratorYieldsWhereItYieldsIt)
{
    // The 13 draws are five from the room (far, the two in inner, w7, flipped), two global ones,
    // five from the panel (its image, button, label, track, handle) and the mouse sprite. The
    // count keeps two equally empty logs from passing. On a mismatch the expression returns both
    // texts, so the failure shows them. The second frame repeats the comparison with a fractional
    // group position and changed shakes. A new kind of scene object belongs in these lists too.
    lua_case_check(
        {"eager walk against the iterator",
         PICTURE_GAME + DRAW_LOG +
             "QLOnRenderFrame(nil)\n"
             "room = test_room()\n"
             // Constructed objects and objects made by hand, nested groups
             // with origins and shakes, a hidden group, entries that are no
             // scene objects, fractional positions and a far layer.
             "far = QLBackground(w4, 40.5, 10, -3) far.parallax_x, far.parallax_y = 0.5, 0.25\n"
             "inner = QLGroup({QLBackground(w5, 1.5, 2), {_type = 'QLBackground', image = w6, x = 3, y = 4, "
             "visible = true, z = 1}}, 5, 6, 0, 2, 1)\n"
             "inner.sx, inner.sy = 1, -2\n"
             "outer = QLGroup({inner, QLBackground(w7, 0, 0, 2)}, 20, 30, 0, 0, 3)\n"
             "hidden = QLGroup({QLBackground(w8, 1, 1)}, 0, 0, 1) hidden.visible = false\n"
             "flipped = QLSprite({QLAnimation('idle', {w5}, 0, 90, true)}, 60, 70, 3)\n"
             "QLSpriteSetAnimation(flipped, 'idle', 270)\n"
             "room.render_list = {far, outer, 'text', 7, hidden, flipped}\n"
             "room.x, room.sx = 30, 2\n"
             "use_room(room)\n"
             "scene_list = {QLBackground(w6, 100.5, 100.5, 1), QLGroup({QLBackground(w4, 2, 2)}, 200, 10, 2, 1, 1)}\n"
             "for _, o in ipairs(scene_list) do QLGlobalAddObject(o) end\n"
             // A panel with a button holding a label, a slider (track and
             // handle are its children) and a hidden button.
             "bimgs = {default = w4, hover = w5, active = w6}\n"
             "panel = QLPanel(w8, 10, 150, 300, 40)\n"
             "QLPanelAddObject(panel, QLButton(bimgs, 5, 5, 4, 4, {QLBackground(w7, 1, 1)}, nil))\n"
             "slider = QLHorizSlider({default = w5, hover = w5, active = w5, track = w4}, 50, 5, 40, 5, 4, 5, 3, "
             "0, 10)\n"
             "QLPanelAddObject(panel, slider)\n"
             "gone = QLButton(bimgs, 90, 5, 4, 4, nil, nil) gone.visible = false\n"
             "QLPanelAddObject(panel, gone)\n"
             "QLAddPanel(panel)\n"
             "panels = {panel}\n"
             "mouse = QLBackground(w7)\n"
             "QLSetMouseSprite(mouse)\n",
         {
             lua_pointer(100, 80),
             lua_frame(0),
             lua_run("got = Drawn()"),
             lua_expect("got == Expected() and select(2, got:gsub(' ', '')) + 1 or got .. ' | ' .. Expected()",
                        "13"),
             lua_run("outer.x, room.sx, panel.x, panel.sx = 21.5, -3, 12, 2"),
             lua_frame(10),
             lua_run("got = Drawn()"),
             lua_expect("got == Expected() or got .. ' | ' .. Expected()", "true"),
         },
         PICTURES});
}
