// The script library's rooms in the real host: the room object and its
// registry, the current room, render-list operations, the per-frame room
// update with its camera clamp, switching rooms with the game's handlers, and
// narration with its timing and the threads that wait for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// note("x") appends "x@<clock>" to notes; Obj(z) is a scene object of that
// depth; Depths(room) lists the depths of its render list.
const std::string ROOMS =
    "notes = {}\n"
    "function note(what) notes[#notes + 1] = what .. '@' .. QLGetMillis() end\n"
    "function Obj(z, name) return QLBackground(nil, 0, 0, z) end\n"
    "function Depths(room)\n"
    "    local out = {}\n"
    "    for i, o in ipairs(room.render_list) do out[i] = o.z end\n"
    "    return table.concat(out, ' ')\n"
    "end\n"
    "function Has(list, object)\n"
    "    for _, o in ipairs(list) do if o == object then return true end end\n"
    "    return false\n"
    "end\n"
    "font = QLFont('talk.fnt')\n";

// Prepends the helpers in ROOMS to the setup, so setup code can already use note, Obj, Depths, Has
// and font. ROOMS ends with a newline, which keeps its last statement apart from the first one of
// the setup.
lua_case room_case(const std::string &name, const std::string &setup, std::vector<lua_step> steps)
{
    // ROOMS opens talk.fnt for all cases built here, even those that show no text, so the font
    // files go along each time. The steps were taken by value and are moved on.
    return {name, ROOMS + setup, std::move(steps), lua_font_files()};
}

// The origin is 160, 100, half of the 320 by 200 screen, whatever size the room has; x and y start
// at 0 and are only brought into range by a room update.
TEST(BootRooms, RoomObject)
{
    // The first step compares the whole table, so a field added to the constructor has to be added
    // here too. The second makes sure that two rooms do not share one render list, since an object
    // added to one would then turn up in the other.
    lua_case_check(room_case(
        "constructor", "",
        {
            lua_expect("QLRoom('hall', 640, 200)",
                       R"({_type = "QLRoom", actors = {}, box_links = {}, box_matrix = {{}}, boxes = {}, )"
                       R"(height = 200, name = "hall", origin_x = 160, origin_y = 100, render_list = {}, )"
                       R"(width = 640, x = 0, y = 0})"),
            lua_expect("QLRoom('a', 1, 1).render_list ~= QLRoom('b', 1, 1).render_list", "true"),
            lua_expect("QLRoom('a', 1, 1).camera_actor", "nil"),
        }));
}

// The registry is keyed by the room's name, not by the object. That is why hall and other_hall
// carry the same name: adding the second replaces the first, and removing the first, which is no
// longer registered, takes the second out.
TEST(BootRooms, RegistryAndTheCurrentRoom)
{
    // Adding a room does not make it current; that takes a switch. The frame at 10 runs with no
    // current room left. The constructor accepts 5 or nil as a name, so the missing name is only
    // reported when such a room is added or removed.
    lua_case_check(room_case(
        "registry",
        "hall, kitchen, other_hall = QLRoom('hall', 320, 200), QLRoom('kitchen', 320, 200), QLRoom('hall', 400, 200)\n",
        {
            lua_expect("QLGetRoom('hall'), QLCurrentRoom()", "nil, nil"),
            lua_run("QLAddRoom(hall) QLAddRoom(kitchen)"),
            lua_expect("QLGetRoom('hall') == hall, QLGetRoom('kitchen') == kitchen, QLCurrentRoom()", "true, true, nil"),
            lua_run("QLSwitchRoom('hall')"),
            lua_expect("QLCurrentRoom() == hall", "true"),
            // A room of the same name replaces it, also as the current room.
            lua_run("QLAddRoom(other_hall)"),
            lua_expect("QLGetRoom('hall') == other_hall, QLCurrentRoom() == other_hall", "true, true"),
            // Removing goes by the name; a removed current room leaves no current room.
            lua_run("QLRemoveRoom(hall)"),
            lua_expect("QLGetRoom('hall'), QLCurrentRoom()", "nil, nil"),
            lua_log_count("Unhandled", 0),
            lua_frame(10),
            lua_expect("err(QLAddRoom, {name = 'x'})", R"("QLAddRoom: expected QLRoom for first argument")"),
            lua_expect("err(QLAddRoom, nil)", R"("QLAddRoom: expected QLRoom for first argument")"),
            lua_expect("err(QLAddRoom, QLRoom(5, 1, 1))", R"("QLAddRoom: room object needs a name")"),
            lua_expect("err(QLRemoveRoom, 'hall')", R"("QLRemoveRoom: expected QLRoom for first argument")"),
            lua_expect("err(QLRemoveRoom, QLRoom(nil, 1, 1))", R"("QLRemoveRoom: room object needs a name")"),
            lua_expect("err(QLGetRoom, 5)", R"("QLGetRoom: expected string for first argument")"),
            lua_expect("err(QLGetRoom)", R"("QLGetRoom: expected string for first argument")"),
        }));
}

// The list is kept in ascending z, but writing to an object's z does not move it. The order is
// restored by the next add, remove or QLRoomUpdateDepth, and nil as the object is accepted for
// just that purpose.
TEST(BootRooms, RenderListOperations)
{
    // The depths start as a 5, b 1, c 3, giving 1 3 5. Setting a to 0 and sorting gives 0 1 3, c
    // to -1 gives -1 0 1, and b to -2 gives -2 -1 0. Taking c out leaves -2 0, and removing it a
    // second time changes nothing.
    lua_case_check(room_case(
        "render list",
        "room = QLRoom('r', 320, 200)\n"
        "a, b, c = Obj(5), Obj(1), Obj(3)\n",
        {
            lua_run("QLRoomAddObject(room, a) QLRoomAddObject(room, b) QLRoomAddObject(room, c)"),
            lua_expect("Depths(room)", R"("1 3 5")"),
            // The same object once only.
            lua_run("QLRoomAddObject(room, a)"),
            lua_expect("#room.render_list", "3"),
            // nil only sorts again; so does QLRoomUpdateDepth.
            lua_run("a.z = 0 QLRoomAddObject(room, nil)"),
            lua_expect("Depths(room), room.render_list[1] == a", R"("0 1 3", true)"),
            lua_run("c.z = -1 QLRoomUpdateDepth(room)"),
            lua_expect("Depths(room), room.render_list[1] == c", R"("-1 0 1", true)"),
            lua_run("b.z = -2 QLRoomRemoveObject(room, nil)"),
            lua_expect("Depths(room), #room.render_list", R"("-2 -1 0", 3)"),
            lua_run("QLRoomRemoveObject(room, c)"),
            lua_expect("Has(room.render_list, c), Depths(room)", R"(false, "-2 0")"),
            lua_run("QLRoomRemoveObject(room, c)"),
            lua_expect("#room.render_list", "2"),
            lua_expect("err(QLRoomAddObject, {}, a)", R"("QLRoomAddObject: expected QLRoom for first argument")"),
            lua_expect("err(QLRoomRemoveObject, nil, a)", R"("QLRoomRemoveObject: expected QLRoom for first argument")"),
            lua_expect("err(QLRoomUpdateDepth, 'r')", R"("QLRoomUpdateDepth: expected QLRoom for first argument")"),
        }));
}

// The room update keeps the camera where the screen shows nothing beyond the
// room's edges; a room narrower or lower than the screen is shown from its
// left or top edge.
TEST(BootRooms, TheRoomUpdateClampsTheCamera)
{
    // One camera position to try: a room of the given size, Lua code that moves the camera, and
    // the "x, y" expected after one update.
    struct clamp_case {
        std::string name;
        int width, height;
        // The setup runs as a step of its own after the switch to the room, not as part of the
        // case's setup code, because the switch itself already clamps the camera once.
        std::string setup, expected;
    };
    // On a 320 by 200 screen x is held between origin_x and width - (320 - origin_x), and y
    // likewise with 200. For width 640 that is 160 to 480, and with origin_x 100 it is 100 to 420.
    // For width 200 the upper limit would be 40, below the lower one of 160, and the lower one
    // wins. A height of 400 allows y from 100 to 300.
    const std::vector<clamp_case> cases = {
        {"wide: far right", 640, 200, "room.x, room.y = 1000, 50", "480, 100"},
        {"wide: left of the start", 640, 200, "room.x, room.y = -5, 300", "160, 100"},
        {"wide: within", 640, 200, "room.x = 300", "300, 100"},
        {"narrow: at the left", 200, 200, "room.x = 0", "160, 100"},
        {"narrow: at the right", 200, 200, "room.x = 500", "160, 100"},
        {"tall: top", 320, 400, "room.y = 0", "160, 100"},
        {"tall: bottom", 320, 400, "room.y = 350", "160, 300"},
        {"tall: within", 320, 400, "room.y = 200", "160, 200"},
        {"another origin", 640, 200, "room.origin_x = 100 room.x = 1000", "420, 100"},
        {"another origin, left", 640, 200, "room.origin_x = 100 room.x = 0", "100, 100"},
    };
    // The cases are collected first and handed over in one call, under their own names.
    std::vector<lua_case> all;
    for (const clamp_case &c : cases) {
        // Gives text such as "640, 200", which is pasted in as the last two arguments of the
        // QLRoom call.
        const std::string size = std::to_string(c.width) + ", " + std::to_string(c.height);
        // The switch leaves the camera at 160, 100, which is why the case that sets only room.x
        // can expect 100 for y. The room has to be current, or the update at 10 would pass it by.
        all.push_back(room_case(c.name, "room = QLRoom('r', " + size + ")\nQLAddRoom(room)\nQLSwitchRoom('r')\n",
                                {lua_run(c.setup), lua_events(10), lua_expect("room.x, room.y", c.expected)}));
    }
    lua_cases_check(all);
}

// A room that is registered but not current keeps any camera position it is given, even one
// outside its edges, and so does the current room during a pause.
TEST(BootRooms, OnlyTheCurrentRoomIsUpdatedAndNotWhilePaused)
{
    // The first check shows the switch at work: here was clamped from 0 to 160, there was not
    // touched. After the update at 10, here goes from 1000 to 480 and there stays at 1000. The
    // value set during the pause survives the update at 20 and is clamped at 30.
    lua_case_check(room_case(
        "update",
        "here, there = QLRoom('here', 640, 200), QLRoom('there', 640, 200)\n"
        "QLAddRoom(here) QLAddRoom(there) QLSwitchRoom('here')\n",
        {
            lua_expect("here.x, there.x", "160, 0"),
            lua_run("here.x, there.x = 1000, 1000"),
            lua_events(10),
            lua_expect("here.x, there.x", "480, 1000"),
            lua_run("QLPauseGame() here.x = 1000"),
            lua_events(20),
            lua_expect("here.x", "1000"),
            lua_run("QLUnpauseGame()"),
            lua_events(30),
            lua_expect("here.x", "480"),
        }));
}

// Registers all four handlers for hall and kitchen. A handler records its kind, its room, the
// context passed to QLSwitchRoom and the room that is current during the call, which shows at what
// point of the switch the current room changes. tostring lets a missing context appear as nil
// instead of failing. The handlers look up calls anew when they run, so a test can clear the
// record with calls = {}.
const std::string HANDLERS =
    "calls = {}\n"
    "function Handler(what, name)\n"
    "    return function(ctx)\n"
    "        local current = QLCurrentRoom()\n"
    "        calls[#calls + 1] = what .. ' ' .. name .. ' ' .. tostring(ctx) .. ' in ' .. (current and current.name or "
    "'none')\n"
    "    end\n"
    "end\n"
    "for _, name in ipairs({'hall', 'kitchen'}) do\n"
    "    QLAddRoom(QLRoom(name, 640, 200))\n"
    "    QLOnRoomExit(name, Handler('exit', name))\n"
    "    QLOnRoomUnload(name, Handler('unload', name))\n"
    "    QLOnRoomLoad(name, Handler('load', name))\n"
    "    QLOnRoomEnter(name, Handler('enter', name))\n"
    "end\n";

// The order is exit and unload for the old room, then load and enter for the new one. The current
// room changes between unload and load, so the leaving handlers still see the old room and the
// arriving ones already see the new one.
TEST(BootRooms, SwitchingRoomsCallsTheHandlersInOrder)
{
    // The second argument of QLSwitchRoom reaches the handlers of both rooms, as a string or a
    // number, and as nil when left out. The cellar has no handlers, yet leaving the kitchen for it
    // still calls the kitchen's exit and unload.
    lua_case_check(room_case(
        "switch",
        HANDLERS,
        {
            // From no room: only the new room's handlers.
            lua_run("QLSwitchRoom('hall', 'first')"),
            lua_expect("calls", R"({"load hall first in hall", "enter hall first in hall"})"),
            lua_run("calls = {} QLSwitchRoom('kitchen', 'door')"),
            lua_expect("calls", R"({"exit hall door in hall", "unload hall door in hall", "load kitchen door in kitchen", )"
                                R"("enter kitchen door in kitchen"})"),
            lua_log_count("QLSwitchRoom: calling exit handler for hall\n", 1),
            lua_log_count("QLSwitchRoom: calling unload handler for hall\n", 1),
            lua_log_count("QLSwitchRoom: calling load handler for kitchen\n", 1),
            lua_log_count("QLSwitchRoom: calling enter handler for kitchen\n", 1),
            // The same room again: all four of its handlers.
            lua_run("calls = {} QLSwitchRoom('kitchen', 7)"),
            lua_expect("calls", R"({"exit kitchen 7 in kitchen", "unload kitchen 7 in kitchen", )"
                                R"("load kitchen 7 in kitchen", "enter kitchen 7 in kitchen"})"),
            // Rooms without handlers switch quietly.
            lua_run("QLAddRoom(QLRoom('cellar', 320, 200)) calls = {} QLSwitchRoom('cellar')"),
            lua_expect("calls, QLCurrentRoom().name", R"({"exit kitchen nil in kitchen", "unload kitchen nil in kitchen"}, "cellar")"),
        }));
}

// The target is checked before any handler runs. Were it looked up later, the hall would have been
// exited and unloaded with no room to go to.
TEST(BootRooms, SwitchingToAnUnknownRoomChangesNothing)
{
    // The setup clears calls after its own switch, as that one has already recorded the hall's
    // load and enter. A number is refused as a room name and not converted to a string.
    lua_case_check(room_case(
        "unknown",
        HANDLERS + "QLSwitchRoom('hall')\ncalls = {}\n",
        {
            lua_expect("err(QLSwitchRoom, 'cellar', 1)", R"("QLSwitchRoom: no target room found with name cellar")"),
            lua_expect("calls, QLCurrentRoom().name", R"({}, "hall")"),
            lua_expect("err(QLSwitchRoom, 5)", R"("QLSwitchRoom: first argument must be a string")"),
            lua_expect("err(QLSwitchRoom, nil)", R"("QLSwitchRoom: first argument must be a string")"),
            lua_expect("calls, QLCurrentRoom().name", R"({}, "hall")"),
        }));
}

// The switch is not rolled back when a handler raises an error: the error reaches the caller of
// QLSwitchRoom, and the steps already taken stay.
TEST(BootRooms, AFailingHandlerLeavesTheSwitchWhereItGot)
{
    // The failing load handler takes the place of the recording one, so no load entry appears. By
    // then the hall has been exited and unloaded and the kitchen is current, but its enter handler
    // is not called.
    lua_case_check(room_case(
        "failing handler",
        HANDLERS + "QLSwitchRoom('hall')\ncalls = {}\n"
                   "QLOnRoomLoad('kitchen', function() error('no kitchen today') end)\n",
        {
            lua_expect("err(QLSwitchRoom, 'kitchen')", R"("no kitchen today")"),
            lua_expect("calls, QLCurrentRoom().name", R"({"exit hall nil in hall", "unload hall nil in hall"}, "kitchen")"),
        }));
}

// The switch updates the new room once, also while the game is paused: its
// actors (a new actor's ended speech is silenced), its camera.
TEST(BootRooms, ASwitchUpdatesTheNewRoomOnceEvenWhilePaused)
{
    // The cook is placed in the kitchen while the hall is current, so its talk_next_wait of 0 and
    // the camera at 1000 stay until the switch. Setting both again afterwards shows that the
    // switch forces a single update only: at 100 the wait of 5 is long over, yet it is kept until
    // the pause ends and the update at 110 runs.
    lua_case_check(room_case(
        "forced update",
        "hall, kitchen = QLRoom('hall', 640, 200), QLRoom('kitchen', 640, 200)\n"
        "QLAddRoom(hall) QLAddRoom(kitchen) QLSwitchRoom('hall')\n"
        "cook = QLActor('cook', 10, 10, 0)\nQLActorSetRoom(cook, kitchen, 10, 10, 0)\n"
        "kitchen.x = 1000\n",
        {
            lua_run("QLPauseGame()"),
            lua_expect("cook.talk_next_wait, kitchen.x", "0, 1000"),
            lua_run("QLSwitchRoom('kitchen')"),
            lua_expect("cook.talk_next_wait, kitchen.x", "nil, 480"),
            lua_run("kitchen.x = 1000 cook.talk_next_wait = 5"),
            lua_events(100),
            lua_expect("cook.talk_next_wait, kitchen.x", "5, 1000"),
            lua_run("QLUnpauseGame()"),
            lua_events(110),
            lua_expect("cook.talk_next_wait, kitchen.x", "nil, 480"),
        }));
}

// A room of exactly one screen: its camera can only stand at 160, 100, so room and screen
// coordinates are the same. It has no talk_font, so a case either sets one or passes a font to
// QLRoomTalk.
const std::string NARRATION_ROOM = "room = QLRoom('r', 320, 200)\nQLAddRoom(room)\nQLSwitchRoom('r')\n";

// Without a usable font QLRoomTalk raises no error; it logs a message, shows nothing and returns
// without waiting. A table of another type in talk_font counts as no font.
TEST(BootRooms, NarrationNeedsACurrentRoomAndAFont)
{
    // The thread is started in the setup, but its body first runs in the frame at 100. The errors
    // for a missing current room can therefore be checked before NARRATION_ROOM is run as a step.
    // QLWaitForRoom checks its argument first and only then looks for the calling thread, so
    // outside a thread a proper room gives the other message.
    lua_case_check(room_case(
        "narration errors",
        "QLStartThread('t', function()\n"
        "    note('a') QLRoomTalk(160, 100, 'no font') note('b')\n"
        "    room.talk_font = {_type = 'QLImage'} QLRoomTalk(160, 100, 'bad font') note('c')\n"
        "end)\n",
        {
            lua_expect("err(QLRoomTalk, 1, 2, 'x', font)", R"("QLRoomTalk: no current room set")"),
            lua_expect("err(QLRoomSilence)", R"("QLRoomSilence: no current room set")"),
            lua_expect("err(QLRoomSleep, 10)", R"("QLRoomSleep: no current room set")"),
            lua_expect("err(QLWaitForRoom, {})", R"("QLWaitForRoom(): argument must be a QLRoom")"),
            lua_expect("err(QLWaitForRoom, 'r')", R"("QLWaitForRoom(): argument must be a QLRoom")"),
            lua_expect("err(QLWaitForRoom, QLRoom('x', 1, 1))", R"("QLWaitForRoom(): thread not found")"),
            lua_run(NARRATION_ROOM),
            lua_frame(100),
            // No narration and no wait: the thread went on in the same pass.
            lua_expect("notes, room.talk_img, room.talk_next_wait", R"({"a@100", "b@100", "c@100"}, nil, nil)"),
            lua_log_count("QLRoomTalk: no font argument\n", 2),
        }));
}

// Inside a thread QLRoomTalk waits by default until the narration is over. The end time is
// inclusive: at 2594 the text is still there, and at 2595 it leaves the render list and the thread
// goes on in the same frame.
TEST(BootRooms, NarrationTimingWithQLWaitForRoom)
{
    // The text 'seven b' has 7 characters, counting the space: 7 * 85 = 595, plus the base delay
    // of 1000, plus the clock at 1000, gives 2595. The image's origin of 100, 8 is the point that
    // is placed at the given 160, 150.
    lua_case_check(room_case(
        "narration",
        NARRATION_ROOM + "room.talk_font = font\n"
                         "QLStartThread('t', function() note('start') QLRoomTalk(160, 150, 'seven b') note('done') end)\n",
        {
            lua_frame(1000),
            // 1000 + 7 * 85 ms, the text at depth 20 in the room's list.
            lua_expect("notes, room.talk_next_wait", R"({"start@1000"}, 2595)"),
            lua_expect("room.talk_img._type, room.talk_img.z, Has(room.render_list, room.talk_img)",
                       R"("QLBackground", 20, true)"),
            lua_expect("room.talk_img.x, room.talk_img.y, QLGetImageOrigin(room.talk_img.image)", "160, 150, 100, 8"),
            lua_frame(2594),
            lua_expect("#notes, #room.render_list", "1, 1"),
            lua_frame(2595),
            lua_expect("notes, room.talk_img, room.talk_next_wait, #room.render_list",
                       R"({"start@1000", "done@2595"}, nil, nil, 0)"),
        }));
}

// The text is held on the screen as the camera stands when QLRoomTalk is called. A further
// narration in the same room moves on with the same object in talk_img, so the render list never
// holds two texts here.
TEST(BootRooms, NarrationStaysOnTheScreenAndReusesItsObject)
{
    // With the camera at 300 the screen shows room x 140 to 460. The text reaches 100 to either
    // side, so x is held between 240 and 360, and y is at least 8. The wider room is needed for
    // this, as a width of 320 would force the camera back to 160. Waiting is switched off because
    // these calls come from outside a thread. The last text has 5 characters: 400 + 1000 + 5 * 85
    // = 1825.
    lua_case_check(room_case(
        "narration placement",
        NARRATION_ROOM + "room.width = 640\nroom.x = 300\nQLSetRoomWaitAfterTalk(false)\n",
        {
            // Room x 460 is the screen's right edge: held at 320 - 200 / 2.
            lua_run("QLRoomTalk(460, 150, 'edge', font)"),
            lua_expect("room.talk_img.x == 360, room.talk_img.y", "true, 150"),
            lua_run("first = room.talk_img"),
            lua_run("QLRoomTalk(140, 2, 'top left', font)"),
            lua_expect("room.talk_img == first, room.talk_img.x == 240, room.talk_img.y", "true, true, 8"),
            lua_expect("#room.render_list", "1"),
            lua_frame(400),
            // The second narration restarted the timing.
            lua_run("QLRoomTalk(300, 100, 'again', font)"),
            lua_expect("room.talk_img == first, room.talk_next_wait", "true, 1825"),
            lua_frame(1824),
            lua_expect("room.talk_img == first", "true"),
            lua_frame(1825),
            lua_expect("room.talk_img, #room.render_list", "nil, 0"),
        }));
}

// The end of a narration is kept in talk_next_wait as a clock time; -1 means that time alone does
// not end it. Either a negative character delay or a negative base delay leads to that, and an
// explicit duration replaces the calculation from the text's length.
TEST(BootRooms, NarrationDurationsDelaysAndSilence)
{
    // QLRoomSilence clears the narration at once, but the waiting thread only notices in its next
    // pass, at 90010. A talk skip instead sets the end to the current clock, 5000, and the next
    // frame finishes it. Outside a thread the error comes from the wait, after the text was shown
    // and timed: 100 + 1000 + 2 * 85 = 1270. The sleep likewise sets 100 + 50 before failing. With
    // fast-forward neither call waits, so both notes carry 100.
    lua_cases_check({
        room_case("a duration", NARRATION_ROOM + "QLSetRoomWaitAfterTalk(false)\n",
                  {lua_frame(100), lua_run("QLRoomTalk(160, 100, 'timed', font, {255, 0, 0}, 300)"),
                   lua_expect("room.talk_next_wait", "400"), lua_frame(399), lua_expect("room.talk_img ~= nil", "true"),
                   lua_frame(400), lua_expect("room.talk_img", "nil")}),
        room_case("a negative delay: until silenced", NARRATION_ROOM + "QLSetTalkCharDelay(-5)\n"
                  "QLStartThread('t', function() QLRoomTalk(160, 100, 'forever', font) note('done') end)\n",
                  {lua_frame(100), lua_frame(90000), lua_expect("room.talk_next_wait, notes", "-1, {}"),
                   lua_run("QLRoomSilence()"), lua_expect("room.talk_img, room.talk_next_wait", "nil, nil"),
                   lua_frame(90010), lua_expect("notes", R"({"done@90010"})")}),
        room_case("a talk skip", NARRATION_ROOM + "QLSetTalkBaseDelay(-1)\n"
                  "QLStartThread('t', function() QLRoomTalk(160, 100, 'forever', font) note('done') end)\n",
                  {lua_frame(100), lua_frame(5000), lua_run("QLTalkSkipThread('t')"),
                   lua_expect("room.talk_next_wait", "5000"), lua_frame(5001),
                   lua_expect("notes, room.talk_img", R"({"done@5001"}, nil)")}),
        room_case("outside a thread", NARRATION_ROOM,
                  {lua_frame(100),
                   lua_expect("err(QLRoomTalk, 160, 100, 'hi', font)", R"("QLWaitForRoom(): thread not found")"),
                   lua_expect("room.talk_img ~= nil, room.talk_next_wait", "true, 1270"),
                   lua_expect("err(QLRoomSleep, 50)", R"("QLWaitForRoom(): thread not found")"),
                   lua_expect("room.talk_next_wait", "150")}),
        room_case("fast-forward shows nothing", NARRATION_ROOM +
                  "QLStartThread('t', function() QLFastForward() QLRoomTalk(160, 100, 'x', font) note('talked') "
                  "QLRoomSleep(1000) note('slept') end)\n",
                  {lua_frame(100),
                   lua_expect("notes, room.talk_img, room.talk_next_wait", R"({"talked@100", "slept@100"}, nil, nil)")}),
    });
}

// QLRoomSleep uses the same talk_next_wait as narration but sets no talk_img, so QLRoomSilence
// also cuts a sleep short.
TEST(BootRooms, RoomSleepAndWaits)
{
    // QLWaitForRoom gives up the current pass even when the room is quiet, which is why b comes at
    // 110 and not at 100. In the last case 'bye' should end at 100 + 1000 + 3 * 85 = 1355;
    // lua_events at 2000 leaves it in place because the room is not current, and lua_threads at
    // the same clock then ends it and lets the thread go on.
    lua_cases_check({
        room_case("sleep 500", NARRATION_ROOM + "QLStartThread('t', function() QLRoomSleep(500) note('woke') end)\n",
                  {lua_frame(100), lua_expect("room.talk_next_wait, room.talk_img", "600, nil"), lua_frame(599),
                   lua_expect("notes", "{}"), lua_frame(600), lua_expect("notes, room.talk_next_wait", R"({"woke@600"}, nil)")}),
        room_case("sleep without waiting", NARRATION_ROOM + "QLSetRoomWaitAfterTalk(false)\n",
                  {lua_frame(100), lua_expect("err(QLRoomSleep, 250), room.talk_next_wait", R"("no error", 350)"),
                   lua_run("QLRoomSilence()"), lua_expect("room.talk_next_wait", "nil")}),
        room_case("waiting for a room that is quiet", NARRATION_ROOM +
                  "QLStartThread('t', function() note('a') QLWaitForRoom(room) note('b') end)\n",
                  {lua_frame(100), lua_expect("notes", R"({"a@100"})"), lua_frame(110),
                   lua_expect("notes", R"({"a@100", "b@110"})")}),
        // The narration of a room that is no longer current ends by time only
        // in the thread pass of the thread that waits for it.
        room_case("a room left behind", NARRATION_ROOM +
                  "QLAddRoom(QLRoom('other', 320, 200))\nroom.talk_font = font\n"
                  "QLStartThread('t', function() QLRoomTalk(160, 100, 'bye', font) note('done') end)\n",
                  {lua_frame(100), lua_run("QLSwitchRoom('other')"), lua_expect("room.talk_next_wait", "1355"),
                   lua_events(2000), lua_expect("room.talk_next_wait, room.talk_img ~= nil", "1355, true"),
                   lua_threads(2000), lua_expect("notes, room.talk_img, #room.render_list", R"({"done@2000"}, nil, 0)")}),
    });
}

}  // namespace
