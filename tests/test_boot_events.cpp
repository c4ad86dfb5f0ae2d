// The script library's event pass in the real host: consumers per event type,
// the grab and pause rules per event, the skip and fast-forward keys, the
// room-handler registries, the input functions and the mouse-over pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event.h"
#include "lua_cases.h"

namespace {

// A game whose consumers write each event they get into `got` as one line.
const std::string RECORDER =
    "got = {}\n"
    "function Record(e)\n"
    "    local fields = {}\n"
    "    for _, k in ipairs({'key', 'isRepeat', 'flags', 'x', 'y', 'dx', 'dy', 'button'}) do\n"
    "        if e[k] ~= nil then fields[#fields + 1] = k .. '=' .. tostring(e[k]) end\n"
    "    end\n"
    "    got[#got + 1] = e.type .. (#fields > 0 and ' ' or '') .. table.concat(fields, ' ')\n"
    "end\n"
    "for _, t in ipairs({'start', 'keyDown', 'keyUp', 'mouseMove', 'mouseDown', 'mouseUp'}) do\n"
    "    QLOnEvent(t, Record)\n"
    "end\n"
    "ff, skips = 0, 0\n"
    "QLOnFastForwardWhileGrabbed(function(...) ff = ff + 1 ff_args = select('#', ...) end)\n"
    "QLOnTalkSkipWhileGrabbed(function(...) skips = skips + 1 skip_args = select('#', ...) end)\n";

// The start event comes through the first frame alone. The six input events then wait in the queue
// until the frame at 10 hands them over in a single pass, so got grows from one line to seven. The
// frame at 20 adds no line, which shows that a delivered event has left the queue.
TEST(BootEvents, EveryEventReachesItsConsumerInQueueOrder)
{
    // Shift is 4 and Caps is 16, so the first key press reports flags=20. Record prints just the
    // fields that are not nil, so the line "keyUp key=a" also proves that a key release carries
    // neither isRepeat nor flags.
    lua_case_check(
        {"consumers",
         RECORDER,
         {
             lua_frame(0),
             lua_expect("got", R"({"start"})"),
             lua_key("a", KEY_FLAG_SHIFT | KEY_FLAG_CAPS),
             lua_key("a", 0, true),
             lua_key_up("a"),
             lua_mouse_move(30, 40),
             lua_mouse_down(31, 41, 2),
             lua_mouse_up(32, 42, 1),
             lua_frame(10),
             lua_expect("got", R"({"start", "keyDown key=a isRepeat=false flags=20", )"
                               R"("keyDown key=a isRepeat=true flags=0", "keyUp key=a", )"
                               R"("mouseMove x=30 y=40 dx=0 dy=0", "mouseDown x=31 y=41 button=2", )"
                               R"("mouseUp x=32 y=42 button=1"})"),
             lua_frame(20),
             lua_expect("#got", "7"),
         }});
}

// An event type holds one consumer. A second registration takes the place of the first instead of
// joining it, and registering nil clears the slot.
TEST(BootEvents, ConsumersAreReplacedAndRemoved)
{
    // One press and one release tell the three outcomes apart: first stays nil because its
    // consumer was replaced, second gets the key "x", and up stays nil because its consumer was
    // removed before the frame ran.
    lua_case_check({"replace and remove",
                    "QLOnEvent('keyDown', function() first = true end)\n"
                    "QLOnEvent('keyDown', function(e) second = e.key end)\n"
                    "QLOnEvent('keyUp', function() up = true end)\n"
                    "QLOnEvent('keyUp', nil)\n",
                    {
                        lua_key("x"),
                        lua_key_up("x"),
                        // Types without a consumer are dropped without harm.
                        lua_mouse_down(1, 1),
                        lua_frame(0),
                        lua_expect("first, second, up", R"(nil, "x", nil)"),
                        lua_log_count("error", 0),
                    }});
}

// The six constants are distinct powers of two, so a flags field can hold several at once and a
// script can take them apart again. Scripts see these numbers, so a changed value breaks games
// that compare against them.
TEST(BootEvents, KeyFlagConstants)
{
    lua_case_check(
        {"flags",
         "",
         {lua_expect(
             "KEY_FLAG_CTRL, KEY_FLAG_ALT, KEY_FLAG_SHIFT, KEY_FLAG_NUM, KEY_FLAG_CAPS, KEY_FLAG_SCRL",
             "1, 2, 4, 8, 16, 32")}});
}

// While input is grabbed, key and mouse events go to two callbacks instead of the consumers. After
// the release, escape is an ordinary key again: it reaches the consumer as got[2] and ff stays at
// 2.
TEST(BootEvents, WhileGrabbedEscapeFastForwardsAndDotOrClickSkips)
{
    // The counts add up as follows: escape and its repeat make ff 2, the dot and the mouse press
    // make skips 2. Button 4 is used to show that skipping is not tied to one button. The key "a",
    // both releases and the move add to neither count, and both callbacks are called with no
    // arguments.
    lua_case_check({"grabbed keys",
                    RECORDER,
                    {
                        lua_frame(0),
                        lua_run("QLGrabInput()"),
                        lua_expect("QLGetInputGrabbed()", "true"),
                        // No verb thread: no error, and the callbacks still run.
                        lua_key("escape"),
                        lua_key("escape", 0, true),
                        lua_key("."),
                        lua_mouse_down(5, 5, 4),
                        lua_key("a"),
                        lua_key_up("escape"),
                        lua_mouse_up(5, 5, 4),
                        lua_mouse_move(6, 6),
                        lua_frame(10),
                        lua_expect("ff, skips, ff_args, skip_args", "2, 2, 0, 0"),
                        // The consumers got nothing.
                        lua_expect("got", R"({"start"})"),
                        lua_log_count("error", 0),
                        lua_run("QLReleaseInput()"),
                        lua_key("escape"),
                        lua_frame(20),
                        lua_expect("ff, got[2]", R"(2, "keyDown key=escape isRepeat=false flags=0")"),
                    }});
}

// One escape press does two things here: it calls the fast-forward callback, and it cuts short the
// sleep of the running verb. The verb itself brings the grab, which is gone again once its
// function has returned.
TEST(BootEvents, EscapeFastForwardsTheVerbThread)
{
    // The sleep would last 5000 ms, so woke being 300 can only come from the fast-forward. The key
    // is handled in the frame at 200, after that frame's thread pass, hence the check for nil
    // there and for the wake-up one frame later.
    lua_case_check(
        {"escape and the verb",
         RECORDER + "QLOnVerb('wait', 'here', function() QLSleep(5000) woke = QLGetMillis() end)\n",
         {
             lua_run("QLDoVerb('wait', 'here')"),
             lua_frame(0),
             lua_expect("QLGetInputGrabbed()", "true"),
             lua_frame(100),
             lua_key("escape"),
             lua_frame(200),
             // The flag is set in the event pass; the sleep ends in the next thread pass.
             lua_expect("woke, ff", "nil, 1"),
             lua_frame(300),
             lua_expect("woke, QLGetInputGrabbed()", "300, false"),
         }});
}

// The grab state is looked at anew for each event, not once per pass. All three keys are in the
// same queue: "a" reaches the consumer, which grabs, so escape counts as a fast-forward and "b" is
// dropped.
TEST(BootEvents, AConsumerThatGrabsChangesHowTheFollowingEventsAreHandled)
{
    // The later QLOnEvent replaces the keyDown consumer that RECORDER set, so the new function has
    // to call Record itself for "a" to show up in got.
    lua_case_check({"grab in a consumer",
                    RECORDER + "QLOnEvent('keyDown', function(e) Record(e) QLGrabInput() end)\n",
                    {
                        lua_frame(0),
                        lua_key("a"),
                        lua_key("escape"),
                        lua_key("b"),
                        lua_frame(10),
                        lua_expect("got, ff", R"({"start", "keyDown key=a isRepeat=false flags=0"}, 1)"),
                    }});
}

// Pausing alone silences both the consumers and the two key callbacks; pausing together with a
// grab leaves the callbacks working. Events that arrive while paused are thrown away, not kept:
// after the unpause got[2] is the key "z", not the earlier "a".
TEST(BootEvents, PausedGameGetsNoEventsButGrabbedKeysStillAct)
{
    lua_case_check({"paused",
                    RECORDER,
                    {
                        lua_frame(0),
                        lua_run("QLPauseGame()"),
                        lua_key("a"),
                        lua_mouse_down(1, 1),
                        lua_key("escape"),
                        lua_frame(10),
                        lua_expect("got, ff, skips", R"({"start"}, 0, 0)"),
                        lua_run("QLGrabInput()"),
                        lua_key("escape"),
                        lua_key("."),
                        lua_frame(20),
                        lua_expect("got, ff, skips", R"({"start"}, 1, 1)"),
                        lua_run("QLReleaseInput() QLUnpauseGame()"),
                        lua_key("z"),
                        lua_frame(30),
                        lua_expect("got[2]", R"("keyDown key=z isRepeat=false flags=0")"),
                    }});
}

// The game's top level runs before the first frame, and the start event is handled in that frame's
// event pass under the same rules as other events. A grab or pause set at the top level is
// therefore already in force and the consumer is not called.
TEST(BootEvents, StartEventIsMissedWhenTheTopLevelGrabsOrPauses)
{
    lua_cases_check({
        {"grabbed at the top level", RECORDER + "QLGrabInput()\n", {lua_frame(0), lua_expect("got", "{}")}},
        {"paused at the top level", RECORDER + "QLPauseGame()\n", {lua_frame(0), lua_expect("got", "{}")}},
    });
}

// An error in a consumer ends the event pass, but the failing event has already been taken from
// the queue. So "bad" is seen once and not again, while "c" waits for the frame at 20.
TEST(BootEvents, AFailingConsumerLeavesTheRestOfTheQueueForTheNextFrame)
{
    // The consumer notes the key before it raises the error, which is why "bad" appears in keys at
    // all. The first frame gets the start event out of the way, so that the frame at 10 handles
    // just the three keys.
    lua_case_check({"failing consumer",
                    "keys = {}\n"
                    "QLOnEvent('keyDown', function(e)\n"
                    "    keys[#keys + 1] = e.key\n"
                    "    if e.key == 'bad' then error('consumer trouble') end\n"
                    "end)\n",
                    {
                        lua_frame(0),
                        lua_key("a"),
                        lua_key("bad"),
                        lua_key("c"),
                        lua_frame(10),
                        lua_expect("keys", R"({"a", "bad"})"),
                        lua_log_count("script_events(): error: Unhandled script error!", 1),
                        lua_log_count("consumer trouble", 1),
                        lua_frame(20),
                        lua_expect("keys", R"({"a", "bad", "c"})"),
                    }});
}

// The four registries follow the same rules, so one loop builds the same steps for each. They all
// run in one game, and the checks stay apart because each log text begins with the name of its own
// function.
TEST(BootEvents, RoomHandlerRegistries)
{
    std::vector<lua_step> steps;
    for (const char *fn : {"QLOnRoomLoad", "QLOnRoomUnload", "QLOnRoomEnter", "QLOnRoomExit"}) {
        const std::string f = fn;
        // The second argument is a valid function in both bad calls, so the message can only be
        // about the first. The added quotes turn the expected text into a Lua string literal.
        steps.push_back(
            lua_expect("err(" + f + ", 5, print)", "\"" + f + ": expected string for first argument\""));
        steps.push_back(
            lua_expect("err(" + f + ", nil, print)", "\"" + f + ": expected string for first argument\""));
        // A name registered for the first time replaces nothing, so the count of log lines is
        // still 0.
        steps.push_back(lua_run(f + "('hall', function() end)"));
        steps.push_back(lua_log_count(f + ": overwriting handler for hall", 0));
        // Passing nil for a name that has a handler counts as overwriting it and logs once. The
        // log counts are running totals, so the later checks for 1 mean that no further line was
        // added.
        steps.push_back(lua_run(f + "('hall', nil)"));
        steps.push_back(lua_log_count(f + ": overwriting handler for hall", 1));
        // The handler is gone, so setting one again does not log.
        steps.push_back(lua_run(f + "('hall', function() end)"));
        steps.push_back(lua_log_count(f + ": overwriting handler for hall", 1));
        // A second room name must not disturb the first. The check after it leaves out the room
        // name, so a line about attic would raise the total to 2.
        steps.push_back(lua_run(f + "('attic', function() end)"));
        steps.push_back(lua_log_count(f + ": overwriting", 1));
    }
    lua_case_check({"room handlers", "", steps});
}

// Grabbing is a plain on/off state, not a counter: two grabs are undone by a single release. Code
// that nests grabs cannot rely on the outer one surviving an inner release.
TEST(BootEvents, InputFunctions)
{
    // The pointer's y of -4 comes back unchanged, so a script can see positions outside the screen
    // and must not assume they start at 0.
    lua_case_check({"input",
                    "",
                    {
                        lua_pointer(123, -4),
                        lua_expect("QLGetMousePos()", "123, -4"),
                        lua_expect("QLUsingTouch()", "false"),
                        lua_expect("QLGetInputGrabbed()", "false"),
                        lua_run("QLGrabInput() QLGrabInput()"),
                        lua_expect("QLGetInputGrabbed()", "true"),
                        lua_run("QLReleaseInput()"),
                        lua_expect("QLGetInputGrabbed()", "false"),
                        lua_expect("QLGetMouseOver()", "nil"),
                        // No room is current at the start.
                        lua_expect("QLCurrentRoom()", "nil"),
                    }});
}

// Mouse-over: a room (camera at its origin point, so room and screen points
// agree) with objects whose images are 10 x 10 with one transparent pixel at
// (2, 2).
std::vector<uint16_t> holed_pixels()
{
    // The vector holds 10 x 10 = 100 entries, and must keep matching the size given to lua_png for
    // holed.png.
    std::vector<uint16_t> p(100, 1);
    // Pixels are stored row by row, so column 2 of row 2 is entry 2 * 10 + 2 = 22.
    p[2 * 10 + 2] = 0;
    return p;
}

// A change to no object is noted as the string 'nil', because storing a real nil at the end of a
// Lua list would add no entry and the call would go uncounted. The variable extra counts arguments
// after the object. Bg gives its object a name for this list, and touches visible only when false
// is passed.
const std::string MOUSE_OVER =
    "changes = {}\n"
    "QLOnMouseOver(function(obj, ...) changes[#changes + 1] = obj and obj.name or 'nil' extra = select('#', "
    "...) end)\n"
    "img = QLImage('holed.png')\n"
    "function Bg(name, x, y, z, collision, visible)\n"
    "    local b = QLBackground(img, x, y, z, collision)\n"
    "    b.name = name\n"
    "    if visible == false then b.visible = false end\n"
    "    return b\n"
    "end\n";

// MOUSE_OVER loads holed.png as the script starts, so a case built on it has to pass this list as
// its files.
const std::vector<std::pair<std::string, std::string>> HOLED = {
    {"holed.png", lua_png(10, 10, holed_pixels())}};

// The global object covers 0..9 in both directions and the pointer is on a solid pixel of it, yet
// nothing is found: without a current room even the global list is not searched.
TEST(BootEvents, WithoutACurrentRoomTheMouseOverNeverChanges)
{
    lua_case_check({"no room",
                    MOUSE_OVER + "QLGlobalAddObject(Bg('global', 0, 0, 0, true))\n",
                    {
                        lua_pointer(5, 5),
                        lua_frame(0),
                        lua_mouse_move(6, 6),
                        lua_frame(10),
                        lua_expect("QLGetMouseOver(), #changes", "nil, 0"),
                    },
                    HOLED});
}

// The callback reports changes of the object under the pointer, not movement. Going from one
// object straight to another gives one call, without a nil in between, and going from nothing to
// nothing gives none.
TEST(BootEvents, MouseOverFollowsThePointerThroughTransparentPixels)
{
    // Object a covers x 50..59 and b covers x 100..109, both at y 50..59. So (52, 52) is the hole
    // of a, (59, 59) its last pixel, (60, 50) one pixel past its right edge, (100, 50) the first
    // pixel of b and (102, 52) the hole of b.
    lua_case_check({"mouse-over",
                    MOUSE_OVER + "room = test_room()\n"
                                 "a = Bg('a', 50, 50, 0, true)\n"
                                 "b = Bg('b', 100, 50, 0, true)\n"
                                 "room.render_list = {a, b}\n"
                                 "use_room(room)\n",
                    {
                        lua_pointer(0, 0),
                        lua_frame(0),
                        lua_expect("QLGetMouseOver(), #changes", "nil, 0"),
                        // Through the transparent pixel of a: nothing.
                        lua_pointer(52, 52),
                        lua_frame(10),
                        lua_expect("QLGetMouseOver(), #changes", "nil, 0"),
                        lua_pointer(53, 52),
                        lua_frame(20),
                        lua_expect("QLGetMouseOver() == a, changes, extra", R"(true, {"a"}, 0)"),
                        // Staying on it calls nothing.
                        lua_pointer(59, 59),
                        lua_frame(30),
                        lua_frame(40),
                        lua_expect("changes", R"({"a"})"),
                        // Straight onto b: one call with b.
                        lua_pointer(100, 50),
                        lua_frame(50),
                        lua_expect("changes", R"({"a", "b"})"),
                        // Onto the background: one call with nil.
                        lua_pointer(60, 50),
                        lua_frame(60),
                        lua_frame(70),
                        lua_expect("QLGetMouseOver(), changes", R"(nil, {"a", "b", "nil"})"),
                        // Through the hole of b onto nothing.
                        lua_pointer(102, 52),
                        lua_frame(80),
                        lua_expect("#changes", "3"),
                    },
                    HOLED});
}

// Order decides between overlapping objects: the global list comes before the room, and within the
// room the higher z comes first. Collision, not visibility, decides whether an object takes part.
TEST(BootEvents, MouseOverPrefersTheTopmostAndTheGlobalList)
{
    // At (58, 58) the pointer is on pixel (3, 3) of high and (8, 8) of low, both solid. At (85,
    // 85) ghost has the higher z of 10 but no collision, so hidden with z 9 is found. The global
    // object then wins with z -5, and without the pointer moving: the search runs again in the
    // next frame.
    lua_case_check({"topmost",
                    MOUSE_OVER + "room = test_room()\n"
                                 "low = Bg('low', 50, 50, 1, true)\n"
                                 "high = Bg('high', 55, 55, 5, true)\n"
                                 "hidden = Bg('hidden', 80, 80, 9, true, false)\n"
                                 "ghost = Bg('ghost', 80, 80, 10, false)\n"
                                 "room.render_list = {low, high, hidden, ghost}\n"
                                 "use_room(room)\n",
                    {
                        // Both under the pointer: the higher z wins.
                        lua_pointer(58, 58),
                        lua_frame(0),
                        lua_expect("changes", R"({"high"})"),
                        // Through the hole of high (its pixel 2, 2), low is under it.
                        lua_pointer(57, 57),
                        lua_frame(10),
                        lua_expect("changes", R"({"high", "low"})"),
                        // A hidden object with collision is found; one without collision never.
                        lua_pointer(85, 85),
                        lua_frame(20),
                        lua_expect("changes", R"({"high", "low", "hidden"})"),
                        // A global-list object wins over room objects.
                        lua_run("QLGlobalAddObject(Bg('global', 84, 84, -5, true))"),
                        lua_frame(30),
                        lua_expect("changes[4]", R"("global")"),
                    },
                    HOLED});
}

// The search compares the pointer's room point with the object's plain position. An object with
// parallax can therefore be hit at a place other than where it is drawn.
TEST(BootEvents, MouseOverUsesTheRoomPointWithoutParallaxOrShake)
{
    // The camera shifts points by (40, 20), so (65, 45) becomes (105, 65), in the middle of far at
    // 100..109, 60..69. A shake of 7 counted in either direction would give x 98 or 112 and miss.
    // The pointer at (59, 39) becomes (99, 59), just outside the top left corner.
    lua_case_check({"room point",
                    MOUSE_OVER +
                        "room = test_room({width = 640, height = 400, x = 200, y = 120, sx = 7, sy = 7})\n"
                        "far = Bg('far', 100, 60, 0, true)\n"
                        "far.parallax_x, far.parallax_y = 0.5, 0.5\n"
                        "room.render_list = {far}\n"
                        "use_room(room)\n",
                    {
                        // Screen (65, 45) is room (105, 65): inside far at its unscaled position.
                        lua_pointer(65, 45),
                        lua_frame(0),
                        lua_expect("changes", R"({"far"})"),
                        lua_expect("QLScreenToRoom(65, 45)", "105, 65"),
                        lua_pointer(59, 39),
                        lua_frame(10),
                        lua_expect("changes", R"({"far", "nil"})"),
                    },
                    HOLED});
}

// While frozen, QLGetMouseOver keeps answering with the old object although the pointer has left
// it. The first free frame catches up with a single call for nil.
TEST(BootEvents, MouseOverIsFrozenWhileGrabbedOrPaused)
{
    // The release and the pause happen in one step, so no frame runs between them in which the
    // mouse-over could update. This shows that the pause freezes it by itself, without help from
    // the grab.
    lua_case_check({"frozen",
                    MOUSE_OVER + "room = test_room()\n"
                                 "a = Bg('a', 50, 50, 0, true)\n"
                                 "room.render_list = {a}\n"
                                 "use_room(room)\n",
                    {
                        lua_pointer(55, 55),
                        lua_frame(0),
                        lua_run("QLGrabInput()"),
                        lua_pointer(0, 0),
                        lua_frame(10),
                        lua_expect("QLGetMouseOver() == a, #changes", "true, 1"),
                        lua_run("QLReleaseInput() QLPauseGame()"),
                        lua_frame(20),
                        lua_expect("QLGetMouseOver() == a, #changes", "true, 1"),
                        lua_run("QLUnpauseGame()"),
                        lua_frame(30),
                        lua_expect("QLGetMouseOver(), changes", R"(nil, {"a", "nil"})"),
                    },
                    HOLED});
}

// A child's place is the group's position minus the group's origin plus the child's own position.
// The group itself is not reported; the callback gets the child.
TEST(BootEvents, MouseOverHitsChildrenOfGroupsAtTheirAbsolutePosition)
{
    // The child starts at x = 100 - 2 + 5 = 103, so 103 hits its first column and 102 misses.
    // Leaving out the origin would put it at 105, and the first check would fail.
    lua_case_check({"groups",
                    MOUSE_OVER + "room = test_room()\n"
                                 "child = Bg('child', 5, 0, 0, true)\n"
                                 "group = QLGroup({child}, 100, 50, 0, 2, 0)\n"
                                 "room.render_list = {group}\n"
                                 "use_room(room)\n",
                    {
                        lua_pointer(103, 50),
                        lua_frame(0),
                        lua_expect("changes", R"({"child"})"),
                        lua_pointer(102, 50),
                        lua_frame(10),
                        lua_expect("changes", R"({"child", "nil"})"),
                    },
                    HOLED});
}

// Asking a sprite for its image is what moves its animation on, and the mouse-over pass asks
// objects with collision even if they are hidden. Skipping hidden objects in that pass would stop
// their animations.
TEST(BootEvents, MouseOverAdvancesTheAnimationsOfCollisionObjectsEvenWhenHidden)
{
    // The two sprites differ only in collision. In two frames touched goes on by two images to 3
    // and its next wait is 1101 + 100 = 1201, while untouched keeps 1 and 0. The pointer at (0, 0)
    // is far from both, so a sprite need not be hit to advance.
    lua_case_check({"animations in the mouse-over pass",
                    MOUSE_OVER + "room = test_room()\n"
                                 "function Spr(collision)\n"
                                 "    local a = QLAnimation('a', {img, img, img}, 10)\n"
                                 "    local s = QLSprite({a}, 200, 150)\n"
                                 "    s.collision, s.visible = collision, false\n"
                                 "    QLSpriteSetAnimation(s, 'a')\n"
                                 "    return s, a\n"
                                 "end\n"
                                 "touched, ta = Spr(true)\n"
                                 "untouched, ua = Spr(false)\n"
                                 "room.render_list = {touched, untouched}\n"
                                 "use_room(room)\n",
                    {
                        lua_pointer(0, 0),
                        lua_frame(1000),
                        lua_frame(1101),
                        // Hidden, so not drawn; only the one with collision was asked for its image.
                        lua_expect("ta.current_frame, ta.next_wait", "3, 1201"),
                        lua_expect("ua.current_frame, ua.next_wait", "1, 0"),
                    },
                    HOLED});
}

}  // namespace
