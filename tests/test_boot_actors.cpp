// The script library's actors in the real host: the actor object and its
// registry, putting an actor into a room and into walk boxes, choosing
// animations, talking (timing, placement of the speech, waiting, skipping,
// silencing), sleeping, and script threads that wait for actors while they
// walk or talk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// Rooms made with Room(name, width, height, boxes) are registered; Here(room)
// makes one current. Actor(name, x, y, z) has a sprite with stand, walk and
// talk animations; Anim(actor) names the one it plays. note("x") appends
// "x@<clock>" to notes.
const std::string ACTORS =
    "function Box(x1, y1, x2, y2, z)\n"
    "    return QLWalkBox(QLPoint(x1, y1), QLPoint(x2, y1), QLPoint(x2, y2), QLPoint(x1, y2), z)\n"
    "end\n"
    "function Room(name, width, height, boxes)\n"
    "    local room = QLRoom(name, width or 320, height or 200)\n"
    "    QLRoomSetWalkBoxes(room, boxes or {})\n"
    "    QLAddRoom(room)\n"
    "    return room\n"
    "end\n"
    "function Here(room) QLSwitchRoom(room.name) end\n"
    "local function frames(n)\n"
    "    local f = {}\n"
    "    for i = 1, n do f[i] = QLImage('dot.png') end\n"
    "    return f\n"
    "end\n"
    "function Actor(name, x, y, z)\n"
    "    local actor = QLActor(name, x, y, z)\n"
    "    actor.sprite = QLSprite({QLAnimation('stand', frames(2)), QLAnimation('walk', frames(3)),\n"
    "                             QLAnimation('talk', frames(2))})\n"
    "    return actor\n"
    "end\n"
    "function Anim(actor)\n"
    "    local anim = actor.sprite.animations[actor.sprite.anim_index]\n"
    "    return anim and anim.name\n"
    "end\n"
    "function Has(list, object)\n"
    "    for _, o in ipairs(list) do if o == object then return true end end\n"
    "    return false\n"
    "end\n"
    "notes = {}\n"
    "function note(what) notes[#notes + 1] = what .. '@' .. QLGetMillis() end\n"
    "font = QLFont('talk.fnt')\n";

// ACTORS loads talk.fnt as it runs and each Actor() loads dot.png for its frames, so every case
// carries these files even when it draws nothing.
std::vector<std::pair<std::string, std::string>> files()
{
    std::vector<std::pair<std::string, std::string>> f = lua_font_files();
    f.push_back({"dot.png", lua_png(1, 1)});
    return f;
}

// ACTORS goes in front of the case's own setup, so the setup can already call Room, Actor, Box and
// note and use the font. The steps run afterwards in the order given, and later steps see the
// globals left by earlier ones.
lua_case actor_case(const std::string &name, const std::string &setup, std::vector<lua_step> steps)
{
    return {name, ACTORS + setup, std::move(steps), files()};
}

// Joins groups of steps, keeping their order, so that a run of frames made in a loop can stand
// between steps written out by hand.
std::vector<lua_step> concat(std::initializer_list<std::vector<lua_step>> parts)
{
    std::vector<lua_step> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Checks each field of a fresh actor, then the talk delays, which are settings of the library and
// not of one actor.
TEST(BootActors, ActorObjectAndItsDefaults)
{
    // A nil or false coordinate becomes 0. The walkdata tables must be separate, both within an
    // actor and between actors; a shared one would let a write to the destination move the current
    // position too. The MF_ values are single bits, 1, 2, 4 and 8, so they can be combined in the
    // moving field. A negative delay is stored as given, since it has a meaning of its own for
    // speeches.
    lua_case_check(actor_case(
        "constructor", "",
        {
            lua_expect("QLActor('bob', 5, 6, 7)",
                       R"({_type = "QLActor", anim_stand = "stand", anim_talk = "talk", anim_walk = "walk", )"
                       R"(facing = 0, moving = 0, name = "bob", scale_x = 255, scale_y = 255, speed_x = 8, )"
                       R"(speed_y = 4, talk_colour = {255, 255, 255}, talk_next_wait = 0, talk_x = 0, )"
                       R"(talk_y = 0, use_walkbox = true, visible = true, walk_rate = 12, )"
                       R"(walkdata_cur = {x = 0, y = 0}, walkdata_delta_factor = {x = 0, y = 0}, )"
                       R"(walkdata_dest = {x = 0, y = 0}, walkdata_frac = {x = 0, y = 0}, )"
                       R"(walkdata_next = {x = 0, y = 0}, walkdata_next_wait = 0, x = 5, y = 6, z = 7})"),
            lua_expect("QLActor('n').x, QLActor('n').y, QLActor('n').z", "0, 0, 0"),
            lua_expect("QLActor('n', false, false, false).x, QLActor('n', nil, 3, false).z", "0, 0"),
            lua_expect("(function() local a = QLActor('n') return a.walkdata_dest ~= a.walkdata_cur, "
                       "a.walkdata_frac ~= a.walkdata_next, QLActor('m').walkdata_dest ~= a.walkdata_dest end)()",
                       "true, true, true"),
            lua_expect("MF_NEW_LEG, MF_IN_LEG, MF_TURN, MF_LAST_LEG", "1, 2, 4, 8"),
            lua_expect("TALK_BASE_DELAY, TALK_CHAR_DELAY, QLGetTalkBaseDelay(), QLGetTalkCharDelay()",
                       "1000, 85, 1000, 85"),
            // The constants are only the defaults: changing them later does nothing.
            lua_run("TALK_BASE_DELAY = 5 TALK_CHAR_DELAY = 6"),
            lua_expect("QLGetTalkBaseDelay(), QLGetTalkCharDelay()", "1000, 85"),
            lua_run("QLSetTalkBaseDelay(-1) QLSetTalkCharDelay(7)"),
            lua_expect("QLGetTalkBaseDelay(), QLGetTalkCharDelay()", "-1, 7"),
        }));
}

// The registry holds one actor for each name, so adding a second actor of the same name replaces
// the first without an error.
TEST(BootActors, RegistryByName)
{
    // The list is private to the library, hence library_private. Because removal looks at the name
    // alone, QLRemoveActor(bob) here drops other_bob, which had taken the entry. A name has to be
    // a string: 5, false and a missing name are refused with the same message, while an argument
    // of the wrong type gets a different one.
    lua_case_check(actor_case(
        "registry",
        "list = library_private('_QLActorList')\n"
        "bob, other_bob = QLActor('bob'), QLActor('bob')\n",
        {
            lua_expect("type(list)", R"("table")"),
            lua_run("QLAddActor(bob)"),
            lua_expect("list.bob == bob", "true"),
            lua_run("QLAddActor(other_bob)"),
            lua_expect("list.bob == other_bob", "true"),
            // Removing goes by the name: whichever actor the name holds.
            lua_run("QLRemoveActor(bob)"),
            lua_expect("list.bob", "nil"),
            lua_expect("err(QLAddActor, {})", R"("QLAddActor: expected QLActor for first argument")"),
            lua_expect("err(QLAddActor, nil)", R"("QLAddActor: expected QLActor for first argument")"),
            lua_expect("err(QLAddActor, QLActor(5))", R"("QLAddActor: actor object needs a name")"),
            lua_expect("err(QLAddActor, QLActor())", R"("QLAddActor: actor object needs a name")"),
            lua_expect("err(QLRemoveActor, 'bob')", R"("QLRemoveActor: expected QLActor for first argument")"),
            lua_expect("err(QLRemoveActor, QLActor(false))", R"("QLRemoveActor: actor object needs a name")"),
        }));
}

// Entering a room has to keep three things in step: the actor's own room field, the room's actors
// list and its render list. A leftover entry in an old room would be drawn or updated there.
TEST(BootActors, SetRoomPlacesTheActorAndKeepsTheRoomsLists)
{
    // The hall is 320 x 200, so its centre is (160,100). The yard is 400 x 300 with the centre
    // (200,150), outside its only box, and the nearest point of that box is the corner (100,50).
    // Leaving for no room clears both the walk box and walkdata_curbox. Placing b again during a
    // walk changes its position but keeps moving at 1, MF_NEW_LEG, and the destination (90,10).
    lua_case_check(actor_case(
        "set room",
        "hall = Room('hall')\nyard = Room('yard', 400, 300, {Box(0, 0, 100, 50)})\n"
        "a, b = Actor('a', 1, 2, 0), Actor('b', 3, 4, 0)\n",
        {
            lua_expect("err(QLActorSetRoom, {}, hall)", R"("QLActorSetRoom: expected QLActor for first argument")"),
            lua_expect("err(QLActorSetRoom, a, {})", R"("QLActorSetRoom: expected nil or QLRoom for second argument")"),
            lua_expect("err(QLActorSetRoom, a, 'hall')",
                       R"("QLActorSetRoom: expected nil or QLRoom for second argument")"),
            // Without a position: the room's centre.
            lua_run("QLActorSetRoom(a, hall)"),
            lua_expect("a.room == hall, a.x, a.y, a.walkbox", "true, 160, 100, nil"),
            lua_run("QLActorSetRoom(b, hall, 10, 20, 0)"),
            lua_expect("hall.actors[1] == a, hall.actors[2] == b, #hall.actors", "true, true, 2"),
            lua_expect("Has(hall.render_list, a), Has(hall.render_list, b), #hall.render_list", "true, true, 2"),
            // Once in each list, also when placed again.
            lua_run("QLActorSetRoom(a, hall, 30, 40, 0)"),
            lua_expect("#hall.actors, #hall.render_list, a.x, a.y", "2, 2, 30, 40"),
            // Into a room with boxes: the centre moved onto the nearest box outline.
            lua_run("QLActorSetRoom(a, yard)"),
            lua_expect("a.room == yard, a.x, a.y, a.walkbox == yard.boxes[1], a.walkdata_curbox", "true, 100, 50, true, nil"),
            lua_expect("Has(hall.actors, a), Has(hall.render_list, a), #hall.actors", "false, false, 1"),
            lua_expect("Has(yard.actors, a), Has(yard.render_list, a)", "true, true"),
            // Out of every room: placed as given, in no box.
            lua_run("a.walkdata_curbox = yard.boxes[1] QLActorSetRoom(a, nil, 10, 20, 0)"),
            lua_expect("a.room, a.x, a.y, a.walkbox, a.walkdata_curbox", "nil, 10, 20, nil, nil"),
            lua_expect("#yard.actors, #yard.render_list", "0, 0"),
            // A walk under way is not stopped by a room change.
            lua_run("QLActorSetRoom(b, yard, 10, 10, 0) QLActorSetWalk(b, 90, 10) QLActorSetRoom(b, yard, 20, 20, 0)"),
            lua_expect("b.moving, b.walkdata_dest", "1, {x = 90, y = 10}"),
        }));
}

// An actor placed without a depth keeps the one it has; a box with a depth
// gives it that one.
TEST(BootActors, SetRoomWithoutADepthKeepsTheActorsDepth)
{
    // The actor starts at depth 5 and the steps run through the sources in turn. A room without
    // boxes and a box without a depth both leave 5, an explicit 3 replaces it, and the box of
    // depth 9 sets 9. Leaving for no room keeps the 9. The two backgrounds at 1 and 10 would
    // expose a lost depth, because the actor must sort between them.
    lua_case_check(actor_case(
        "depth",
        "bare = Room('bare')\nboxed = Room('boxed', 320, 200, {Box(0, 0, 100, 100)})\n"
        "deep = Room('deep', 320, 200, {Box(0, 0, 100, 100, 9)})\n"
        "a = Actor('a', 0, 0, 5)\n"
        "QLRoomAddObject(bare, QLBackground(nil, 0, 0, 1))\n"
        "QLRoomAddObject(bare, QLBackground(nil, 0, 0, 10))\n",
        {
            lua_run("QLActorSetRoom(a, bare, 10, 10)"),
            lua_expect("a.z", "5"),
            // Sortable among the room's objects: between depths 1 and 10.
            lua_expect("bare.render_list[2] == a", "true"),
            lua_run("QLActorSetRoom(a, boxed, 10, 10)"),
            lua_expect("a.z", "5"),
            lua_run("QLActorSetRoom(a, boxed, 10, 10, 3)"),
            lua_expect("a.z", "3"),
            lua_run("QLActorSetRoom(a, deep, 10, 10)"),
            lua_expect("a.z", "9"),
            lua_run("QLActorSetRoom(a, nil, 1, 1)"),
            lua_expect("a.z", "9"),
        }));
}

// Entering a box does up to three things: it runs the box's callback, takes over the box's depth
// and sorts the render list again. The callback depends on a change of box; the depth does not.
TEST(BootActors, EnteringAWalkBox)
{
    // The first box has depth 4 and the second has none. Placement passes depth 0, yet the actor
    // ends at 4, so the box wins over the argument. With the background at 2, last place in the
    // render list proves that the list was sorted after the depth changed. The second box runs its
    // callback but leaves the depth at 4.
    lua_case_check(actor_case(
        "walk box",
        "room = Room('r', 320, 200, {Box(0, 0, 50, 50, 4), Box(50, 0, 100, 50)})\n"
        "entered = {}\n"
        "for _, box in ipairs(room.boxes) do\n"
        "    QLOnEnterWalkBox(box, function(b, actor) entered[#entered + 1] = b.id .. ':' .. actor.name end)\n"
        "end\n"
        "a = Actor('a', 0, 0, 0)\n"
        "QLRoomAddObject(room, QLBackground(nil, 0, 0, 2))\n",
        {
            lua_expect("err(QLActorSetWalkBox, {}, room.boxes[1])",
                       R"("QLActorSetWalkBox: expected QLActor for first argument")"),
            lua_expect("err(QLActorSetWalkBox, a, nil)", R"("QLActorSetWalkBox: expected QLWalkBox for second argument")"),
            lua_expect("err(QLActorSetWalkBox, a, {})", R"("QLActorSetWalkBox: expected QLWalkBox for second argument")"),
            // Placement into a box enters it: its callback, its depth.
            lua_run("QLActorSetRoom(a, room, 10, 10, 0)"),
            lua_expect("entered, a.walkbox.id, a.z", R"({"1:a"}, 1, 4)"),
            lua_expect("room.render_list[#room.render_list] == a", "true"),
            // The same box again: no callback, but its depth once more.
            lua_run("a.z = 0 QLRoomUpdateDepth(room) QLActorSetWalkBox(a, room.boxes[1])"),
            lua_expect("entered, a.z, room.render_list[#room.render_list] == a", R"({"1:a"}, 4, true)"),
            lua_run("QLActorSetWalkBox(a, room.boxes[2])"),
            lua_expect("entered, a.walkbox.id, a.z", R"({"1:a", "2:a"}, 2, 4)"),
        }));
}

// The result tells whether a different animation was started; the facing is stored either way, so
// a caller cannot take false to mean that nothing changed.
TEST(BootActors, SetAnimationStoresTheFacingAndPicksTheAnimation)
{
    // Asking for walk again with 120 returns false but stores 120, and an unknown animation keeps
    // the current one playing. An actor without a sprite still gets its facing. A nil or a plain
    // table gives false instead of an error, unlike most of the actor functions tested here.
    // Leaving the facing out stores nil over the old value.
    lua_case_check(actor_case("animation", "a = Actor('a')\nbare = QLActor('bare')\n",
                              {
                                  lua_expect("QLActorSetAnimation(a, 'walk', 90), a.facing, Anim(a)", R"(true, 90, "walk")"),
                                  // The same choice again: not restarted.
                                  lua_expect("QLActorSetAnimation(a, 'walk', 120), a.facing", "false, 120"),
                                  lua_expect("QLActorSetAnimation(a, 'missing', 30), a.facing, Anim(a)",
                                             R"(false, 30, "walk")"),
                                  lua_expect("QLActorSetAnimation({facing = 1}, 'walk', 90)", "false"),
                                  lua_expect("QLActorSetAnimation(nil, 'walk', 90)", "false"),
                                  lua_expect("QLActorSetAnimation(bare, 'walk', 45), bare.facing", "false, 45"),
                                  lua_run("QLActorSetAnimation(a, 'talk')"),
                                  lua_expect("a.facing, Anim(a)", R"(nil, "talk")"),
                              }));
}

// A new actor's talk_next_wait of 0 is a speech that has ended: the first
// actor update silences it, also without a sprite.
TEST(BootActors, FirstUpdateSilencesANewActor)
{
    // Before the update neither actor has been touched: the wait is 0 and no animation is chosen.
    // Silencing turns the wait into nil, which stands for no speech, and picks the stand animation
    // where there is a sprite. The actor without one must get through the same path with nothing
    // logged as Unhandled.
    lua_case_check(actor_case("first update",
                              "room = Room('r')\nHere(room)\n"
                              "plain = QLActor('plain', 10, 10, 0)\nQLActorSetRoom(plain, room, 10, 10, 0)\n"
                              "a = Actor('a', 20, 20, 0)\nQLActorSetRoom(a, room, 20, 20, 0)\n",
                              {
                                  lua_expect("plain.talk_next_wait, a.talk_next_wait, Anim(a)", "0, 0, nil"),
                                  lua_events(5),
                                  lua_expect("plain.talk_next_wait, a.talk_next_wait, Anim(a)", R"(nil, nil, "stand")"),
                                  lua_log_count("Unhandled", 0),
                              }));
}

// Follows one speech from its start to its end inside a script thread, with the clock set by hand
// for each frame.
TEST(BootActors, TalkTimingAndTheSpeechObject)
{
    // The text has 20 bytes, so the speech lasts 1000 + 20 * 85 = 2700 ms and ends at 3700. It is
    // timed from the pass at 1000 in which the thread first runs, not from 500, when the clock
    // stood as the thread was created. At 3699 nothing has changed; at 3700 the speech object
    // leaves the render list, the actor stands and the thread goes on in that same pass.
    lua_case_check(actor_case(
        "talk",
        "room = Room('r')\nHere(room)\n"
        "a = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
        "a.talk_font = font\n"
        "function Talker()\n"
        "    note('start')\n"
        "    QLActorTalk(a, '20 bytes of speech..')\n"
        "    note('done')\n"
        "end\n",
        {
            lua_frame(500),
            lua_run("QLStartThread('t', Talker)"),
            lua_frame(1000),
            // 1000 + 20 * 85 ms from the start of the speech.
            lua_expect("notes, a.talk_next_wait, Anim(a)", R"({"start@1000"}, 3700, "talk")"),
            lua_expect("a.talk_img._type, a.talk_img.z, a.talk_img.image._type, Has(room.render_list, a.talk_img)",
                       R"("QLBackground", 20, "QLImage", true)"),
            // The text: 200 wide, centred, anchored at its bottom centre.
            lua_expect("QLGetImageDims(a.talk_img.image)", "200, 8"),
            lua_expect("QLGetImageOrigin(a.talk_img.image)", "100, 8"),
            lua_expect("a.talk_img.x, a.talk_img.y", "150, 120"),
            lua_frame(3699),
            lua_expect("#notes, a.talk_next_wait", "1, 3700"),
            lua_frame(3700),
            lua_expect("notes", R"({"start@1000", "done@3700"})"),
            lua_expect("a.talk_img, a.talk_next_wait, Anim(a), #room.render_list", R"(nil, nil, "stand", 1)"),
        }));
}

// Where the speech goes: at the actor plus its talk offset, through the
// camera, held so that the whole text stays on the screen.
TEST(BootActors, SpeechStaysOnTheScreen)
{
    // The setup moves the actor or the camera just before the speech, and expected holds the
    // speech object's place in room coordinates, not screen coordinates.
    struct place_case {
        std::string name, setup, expected;
    };
    // The text is 200 x 8 and anchored at its bottom centre, so on a 320 x 200 screen x is held
    // between 100 and 220 and y between 8 and 200. In the scrolled room the results fit a view
    // centred on (480,300), with its corner at (320,200). The actor at x 600 is 280 across, is
    // held at 220 and comes back as 320 + 220 = 540, while y 390 is 190 down and stays.
    const std::vector<place_case> cases = {
        {"with the talk offset", "a.x, a.y, a.talk_x, a.talk_y = 150, 120, 5, -30", "true, 155, 90"},
        {"at the left edge", "a.x, a.y = 10, 120", "true, 100, 120"},
        {"at the right edge", "a.x, a.y = 300, 120", "true, 220, 120"},
        {"near the top: moved down by the text's height", "a.x, a.y = 150, 3", "true, 150, 8"},
        {"below the screen", "a.x, a.y = 150, 250", "true, 150, 200"},
        {"in a scrolled room", "room.width, room.height, room.x, room.y = 640, 400, 480, 300 a.x, a.y = 600, 390",
         "true, 540, 390"},
    };
    std::vector<lua_case> all;
    // A word wider than the text's box widens it; the hold uses half the
    // width exactly, so an odd width keeps its half pixel. Wider than the
    // screen, the text is held at the screen's width minus its half.
    const std::string half_width = "select(1, QLGetImageDims(a.talk_img.image)) / 2";
    // Twenty-nine letters give an odd width above 200, so the left limit is a half pixel beyond
    // 100. Forty-nine letters exceed the screen, and the two limits cannot both hold: half the
    // width is more than 160, and 320 minus it is less. The expected value shows that the right
    // limit wins.
    all.push_back(actor_case(
        "a wide text at the left edge",
        "room = Room('r')\nHere(room)\na = Actor('a', 10, 120, 0)\nQLActorSetRoom(a, room, 10, 120, 0)\n"
        "QLSetActorWaitAfterTalk(false)\n",
        {
            lua_run("QLActorTalk(a, string.rep('W', 29), font)"),
            lua_expect("select(1, QLGetImageDims(a.talk_img.image)) % 2, a.talk_img.x == " + half_width,
                       "1, true"),
            lua_expect("a.talk_img.x > 100, a.talk_img.x ~= math.floor(a.talk_img.x)", "true, true"),
            lua_run("QLActorTalk(a, string.rep('W', 49), font)"),
            lua_expect("select(1, QLGetImageDims(a.talk_img.image)) > 320, a.talk_img.x == 320 - " + half_width,
                       "true, true"),
        }));
    // Each case starts with the actor at (0,0) and waiting switched off, because the speech is
    // started outside a thread, where waiting would raise an error. The expression turns a whole
    // float into an integer before comparing, so the expected text can say 150 and not 150.0,
    // while a fractional position would still show.
    for (const place_case &c : cases)
        all.push_back(actor_case(
            c.name,
            "room = Room('r')\nHere(room)\na = Actor('a', 0, 0, 0)\nQLActorSetRoom(a, room, 0, 0, 0)\n"
            "QLSetActorWaitAfterTalk(false)\n",
            {
                lua_run(c.setup),
                lua_run("QLActorTalk(a, 'hello', font)"),
                lua_expect("a.talk_img ~= nil, a.talk_img.x == math.floor(a.talk_img.x) and "
                           "math.tointeger(a.talk_img.x) or a.talk_img.x, a.talk_img.y",
                           c.expected),
            }));
    // The wide text and the table of places are checked together, each as a case with its own
    // setup.
    lua_cases_check(all);
}

// A speech without a usable font is logged and skipped, so a script goes on; an argument that is
// no actor is still a hard error.
TEST(BootActors, TalkWithoutAFontIsASoftFailure)
{
    // The first call finds no font at all, the second a talk_font of the wrong type. Both log the
    // same line, hence the count of 2. All three notes carry 100, which shows that neither call
    // made the thread wait.
    lua_case_check(actor_case(
        "no font",
        "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
        "QLStartThread('t', function()\n"
        "    note('a') QLActorTalk(a, 'no font') note('b')\n"
        "    a.talk_font = {_type = 'QLImage'} QLActorTalk(a, 'a bad font') note('c')\n"
        "end)\n",
        {
            lua_frame(100),
            // No speech, no wait: the thread went on in the same pass.
            lua_expect("notes, a.talk_img", R"({"a@100", "b@100", "c@100"}, nil)"),
            lua_log_count("QLActorTalk: no font argument, or actor has invalid talk_font\n", 2),
            lua_expect("err(QLActorTalk, {}, 'x', font)", R"("QLActorTalk: expected QLActor for first argument")"),
        }));
}

// A negative delay, in either setting, stores -1 as the end time. This marks a speech without an
// end, not a time that has already passed.
TEST(BootActors, NegativeDelaysWaitUntilSilencedAndADurationWins)
{
    // In the first two cases frames far in the future, up to 100000 ms, do not end the speech;
    // QLActorSilence or a talk skip does, and the waiting thread notices in its next pass. In the
    // third the duration of 500 is used in place of both delays, so the speech begun at 100 ends
    // at 600.
    lua_cases_check({
        actor_case("negative base delay",
                   "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
                   "QLSetTalkBaseDelay(-1)\n"
                   "QLStartThread('t', function() QLActorTalk(a, 'forever', font) note('done') end)\n",
                   {
                       lua_frame(100),
                       lua_expect("a.talk_next_wait", "-1"),
                       lua_frame(50000),
                       lua_frame(100000),
                       lua_expect("notes, a.talk_img ~= nil, Anim(a)", R"({}, true, "talk")"),
                       lua_run("QLActorSilence(a)"),
                       lua_expect("a.talk_img, a.talk_next_wait, Anim(a), Has(room.render_list, a.talk_img)",
                                  R"(nil, nil, "stand", false)"),
                       lua_frame(100010),
                       lua_expect("notes", R"({"done@100010"})"),
                   }),
        actor_case("negative character delay",
                   "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
                   "QLSetTalkCharDelay(-1)\n"
                   "QLStartThread('t', function() QLActorTalk(a, 'forever', font) note('done') end)\n",
                   {
                       lua_frame(100),
                       lua_frame(90000),
                       lua_expect("notes, a.talk_next_wait", "{}, -1"),
                       // A talk skip ends it in the next pass.
                       lua_run("QLTalkSkipThread('t')"),
                       lua_frame(90005),
                       lua_expect("notes, a.talk_img", R"({"done@90005"}, nil)"),
                   }),
        actor_case("a duration beats negative delays",
                   "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
                   "QLSetTalkBaseDelay(-1) QLSetTalkCharDelay(-1)\n"
                   "QLStartThread('t', function() QLActorTalk(a, 'timed', font, nil, 500) note('done') end)\n",
                   {
                       lua_frame(100),
                       lua_expect("a.talk_next_wait", "600"),
                       lua_frame(599),
                       lua_frame(600),
                       lua_expect("notes", R"({"done@600"})"),
                   }),
    });
}

// An actor has one speech at a time. Talking again reuses the speech object and gives it a new
// image, so the old text cannot stay behind in the render list.
TEST(BootActors, ANewSpeechReplacesTheTextAndRestartsTheTiming)
{
    // The first speech would end at 100 + 1000 + 3 * 85 = 1355. The second starts at 1000 and ends
    // at 1000 + 1000 + 6 * 85 = 2510, so the frame at 1355 must leave it alone. The render list
    // holds the actor and one speech object throughout, and the actor alone after the end.
    lua_case_check(actor_case(
        "replace",
        "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
        "QLSetActorWaitAfterTalk(false)\n",
        {
            lua_frame(100),
            lua_run("QLActorTalk(a, 'one', font) first, first_image = a.talk_img, a.talk_img.image"),
            lua_expect("a.talk_next_wait", "1355"),
            lua_frame(1000),
            lua_run("QLActorTalk(a, 'second', font)"),
            lua_expect("a.talk_img == first, a.talk_img.image ~= first_image, a.talk_next_wait", "true, true, 2510"),
            lua_expect("#room.render_list", "2"),
            lua_frame(1355),
            lua_expect("a.talk_img == first", "true"),
            lua_frame(2510),
            lua_expect("a.talk_img, #room.render_list", "nil, 1"),
        }));
}

// Sleep and speech share talk_next_wait and the same wait for the actor, so they end alike, and a
// sleep begun during a speech overwrites its end time.
TEST(BootActors, WaitingAfterTalkAndSleep)
{
    // Outside a thread the error comes last: the speech is already set to end at 10 + 1000 + 2 *
    // 85 = 1180, and the sleep then moves that to 10 + 300 = 310. With waiting switched off the
    // same calls succeed. In the sleep case the walk animation is chosen by hand during the wait,
    // to show that waking resets it to stand. Under fast-forward both notes carry 100, so neither
    // call used any time.
    lua_cases_check({
        // Outside a thread: everything is set up, then the wait fails.
        actor_case("outside a thread",
                   "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n",
                   {
                       lua_frame(10),
                       lua_expect("err(QLActorTalk, a, 'hi', font)", R"("QLWaitForActor(): thread not found")"),
                       lua_expect("a.talk_img ~= nil, a.talk_next_wait, Anim(a)", R"(true, 1180, "talk")"),
                       lua_expect("err(QLActorSleep, a, 300)", R"("QLWaitForActor(): thread not found")"),
                       lua_expect("a.talk_next_wait", "310"),
                       lua_run("QLSetActorWaitAfterTalk(false)"),
                       lua_expect("err(QLActorTalk, a, 'hi', font), err(QLActorSleep, a, 5)", R"("no error", "no error")"),
                   }),
        actor_case("sleep",
                   "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
                   "QLStartThread('t', function() QLActorSleep(a, 500) note('woke') end)\n",
                   {
                       lua_frame(100),
                       lua_run("QLActorSetAnimation(a, 'walk', 0)"),
                       lua_expect("a.talk_next_wait, a.talk_img", "600, nil"),
                       lua_frame(599),
                       lua_expect("notes, Anim(a)", R"({}, "walk")"),
                       lua_frame(600),
                       // Ended like a speech: silenced, so standing.
                       lua_expect("notes, Anim(a), a.talk_next_wait", R"({"woke@600"}, "stand", nil)"),
                       lua_expect("err(QLActorSleep, {}, 5)", R"("QLActorSleep: expected QLActor for first argument")"),
                       lua_expect("err(QLActorSilence, 5)", R"("QLActorSilence: expected QLActor for first argument")"),
                   }),
        // A fast-forwarded thread passes speech and sleep with nothing shown.
        actor_case("fast-forward",
                   "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
                   "QLStartThread('t', function()\n"
                   "    QLFastForward(true)\n"
                   "    QLActorTalk(a, 'skipped', font) note('talked') QLActorSleep(a, 1000) note('slept')\n"
                   "end)\n",
                   {
                       lua_frame(100),
                       lua_expect("notes, a.talk_img, a.talk_next_wait", R"({"talked@100", "slept@100"}, nil, nil)"),
                   }),
    });
}

// The speech is an object in the actor's room, so an actor has to be placed before it can talk.
TEST(BootActors, TalkingNeedsARoom)
{
    // The error names QLRoomAddObject, because the missing room is noticed there and not by a
    // check in QLActorTalk. Waiting is switched off so that this error is not mistaken for the one
    // about a missing thread.
    lua_case_check(actor_case("no room", "a = Actor('a', 1, 1, 0)\nQLSetActorWaitAfterTalk(false)\n",
                              {
                                  lua_expect("err(QLActorTalk, a, 'hi', font)",
                                             R"("QLRoomAddObject: expected QLRoom for first argument")"),
                              }));
}

// The speech object goes with its actor into the new room, and ends there.
TEST(BootActors, TheSpeechMovesWithItsActorToANewRoom)
{
    // Nine bytes give the end time 100 + 1000 + 9 * 85 = 1865, and the move does not change it.
    // The yard is not the current room, so the speech would stay there past its time if no thread
    // waited for the actor; the wait is what updates it. At the end the yard keeps the actor
    // alone, and the hall must not have got anything back.
    lua_case_check(actor_case(
        "speech moves",
        "hall = Room('hall')\nyard = Room('yard')\nHere(hall)\n"
        "a = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, hall, 150, 120, 0)\n"
        "QLSetActorWaitAfterTalk(false)\n",
        {
            lua_frame(100),
            lua_run("QLActorTalk(a, 'moving on', font) speech = a.talk_img"),
            lua_expect("Has(hall.render_list, speech), a.talk_next_wait", "true, 1865"),
            lua_run("QLActorSetRoom(a, yard, 50, 60)"),
            lua_expect("Has(hall.render_list, speech), Has(yard.render_list, speech), a.talk_img == speech",
                       "false, true, true"),
            lua_expect("#hall.render_list, #yard.render_list", "0, 2"),
            // Only the current room is updated: a thread waits for the actor.
            lua_run("QLStartThread('t', function() QLWaitForActor(a) note('done') end)"),
            lua_frame(1000),
            lua_frame(1865),
            lua_expect("notes, a.talk_img, Has(yard.render_list, speech)", R"({"done@1865"}, nil, false)"),
            lua_expect("#hall.render_list, #yard.render_list", "0, 1"),
            lua_log_count("Unhandled", 0),
        }));
}

// Walking and talking share the sprite. The speech takes the animation over during a walk, and its
// end selects stand without looking at whether the actor still moves.
TEST(BootActors, ASpeechEndingOnTheFinalLegLeavesTheStandAnimation)
{
    // The speech starts at 1 with a duration of 100 and is due at 101, so the update at 85 keeps
    // it and the one at 169 ends it. The walk goes on through all of this: moving stays at 8,
    // MF_LAST_LEG, and y gains 4 between 169 and 253. No new leg begins that would choose the walk
    // animation again.
    lua_case_check(actor_case(
        "speech while walking",
        "room = Room('r')\nHere(room)\na = Actor('a', 100, 50, 0)\nQLActorSetRoom(a, room, 100, 50, 0)\n"
        "QLSetActorWaitAfterTalk(false)\n",
        {
            lua_events(0),
            lua_run("QLActorSetWalk(a, 100, 150)"),
            lua_events(1),
            lua_expect("Anim(a), a.moving", R"("walk", 8)"),
            lua_run("QLActorTalk(a, 'hi', font, nil, 100)"),
            lua_expect("Anim(a)", R"("talk")"),
            lua_events(85),
            lua_events(169),
            lua_expect("Anim(a), a.moving, a.talk_img, a.y", R"("stand", 8, nil, 61)"),
            lua_events(253),
            lua_expect("Anim(a), a.y", R"("stand", 65)"),
        }));
}

// The result of the update is what a waiting thread tests: true means that the actor is idle and
// the thread may go on.
TEST(BootActors, ActorUpdateReportsIdleOnlyWhenNeitherWalkingNorTalking)
{
    // The first pass at clock 0 clears the initial wait of 0, so the actor starts out idle. With
    // true as the second argument a timed wait of 50 ends at once, though the clock is still at 0,
    // but an open-ended -1 stays. The walk covers 2 pixels, less than one step of 4, so the actor
    // arrives at 52 in its first update while moving still holds 8; the next update sets it to 0.
    lua_case_check(actor_case(
        "actor update",
        "room = Room('r')\nHere(room)\na = Actor('a', 100, 50, 0)\nQLActorSetRoom(a, room, 100, 50, 0)\n"
        "update = library_private('_QLActorUpdate')\n",
        {
            lua_expect("type(update)", R"("function")"),
            lua_expect("err(update, {})", R"("_QLActorUpdate: expected QLActor for first argument")"),
            lua_events(0),
            lua_expect("update(a, false)", "true"),
            lua_run("a.talk_next_wait = 50"),
            lua_expect("update(a, false), a.talk_next_wait", "false, 50"),
            lua_expect("update(a, true), a.talk_next_wait", "true, nil"),
            lua_run("a.talk_next_wait = -1"),
            lua_expect("update(a, true), a.talk_next_wait", "false, -1"),
            lua_run("QLActorSilence(a) QLActorSetWalk(a, 100, 52)"),
            lua_events(1),
            lua_expect("a.y, a.moving", "52, 8"),
            lua_events(85),
            lua_expect("a.moving", "0"),
        }));
}

// A thread waiting for an actor: the wait test is the actor update, which
// walks the actor and ends its speech; the update in which the walk ends still
// reports it busy, so the thread goes on in the pass after.
TEST(BootActors, ThreadsWaitForWalkingActors)
{
    // Frames at 1, 85 and so on up to 1 + 84 * 12 = 1009. The spacing is just over a twelfth of a
    // second, to suit the default walk_rate of 12, so each frame lets the actor take a step.
    std::vector<lua_step> frames;
    for (uint32_t k = 0; k <= 12; k++)
        frames.push_back(lua_frame(1 + 84 * k));
    // The frame at 0 runs the thread up to its wait, with the walk set but no step taken. The
    // actor then goes 53, 57, 61 and on by 4 until it reaches 90 at 841. The update at 925 ends
    // the walk but still reports the actor busy, and the pass at 1009 lets the thread go on.
    lua_case_check(actor_case(
        "wait for a walk",
        "room = Room('r')\nHere(room)\na = Actor('a', 100, 50, 0)\nQLActorSetRoom(a, room, 100, 50, 0)\n"
        "QLStartThread('t', function() QLActorSetWalk(a, 100, 90) QLWaitForActor(a) note('arrived ' .. a.y) end)\n",
        concat({
            {lua_frame(0), lua_expect("a.moving", "1")},
            frames,
            {lua_expect("notes", R"({"arrived 90@1009"})")},
        })));
}

// A frame updates the actors of the current room; elsewhere an actor stands still, however much
// time passes, until some thread waits for it.
TEST(BootActors, ActorsOfOtherRoomsMoveOnlyWhileAThreadWaitsForThem)
{
    // The first three frames leave b untouched, down to its initial talk_next_wait of 0. Once the
    // thread waits, each pass makes one step, 53, 57 and 61, without catching up on the time lost
    // before. Setting y to 90 by hand ends the walk in the next update, at 900, and the thread
    // goes on one pass later. The room's camera stays at (0,0) although camera_actor is set.
    lua_case_check(actor_case(
        "other room",
        "here, there = Room('here'), Room('there')\nHere(here)\n"
        "b = Actor('b', 100, 50, 0)\nQLActorSetRoom(b, there, 100, 50, 0)\nthere.camera_actor = b\n",
        {
            lua_run("QLActorSetWalk(b, 100, 90)"),
            lua_frame(10),
            lua_frame(200),
            lua_frame(400),
            lua_expect("b.y, b.moving, b.talk_next_wait", "50, 1, 0"),
            // The thread starts waiting in its first pass; the next ones test the wait.
            lua_run("QLStartThread('t', function() QLWaitForActor(b) note('there') end)"),
            lua_frame(500),
            lua_expect("b.y", "50"),
            lua_frame(600),
            lua_expect("b.y, b.talk_next_wait", "53, nil"),
            lua_frame(700),
            lua_expect("b.y", "57"),
            // Fast-forward cuts speech short, not walks.
            lua_run("QLFastForwardThread('t')"),
            lua_frame(800),
            lua_expect("b.y, notes", "61, {}"),
            // Put onto the destination by the game: the walk stops at its next update.
            lua_run("b.y = 90"),
            lua_frame(900),
            lua_expect("b.moving, notes", "0, {}"),
            lua_frame(1000),
            lua_expect("notes", R"({"there@1000"})"),
            // Only the current room's camera follows its actor.
            lua_expect("there.x, there.y", "0, 0"),
        }));
}

// Both ways of cutting a speech short leave the thread running, so the code after QLActorTalk is
// still carried out.
TEST(BootActors, ThreadsWaitForTalkingActorsUntilSkippedOrFastForwarded)
{
    // Fast-forward ends the speech and resumes the thread in the same pass, at 300. The key works
    // in two passes: the speech, due at 100 + 1000 + 13 * 85 = 2205, is gone at 150, and the
    // verb's code goes on at 160. Input stays grabbed until the verb has finished, which is why it
    // is checked both before the key and at the end.
    lua_cases_check({
        actor_case("fast-forward ends the speech",
                   "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
                   "QLStartThread('t', function() QLActorTalk(a, 'a long speech', font) note('done') end)\n",
                   {
                       lua_frame(100),
                       lua_frame(200),
                       lua_run("QLFastForwardThread('t')"),
                       lua_frame(300),
                       lua_expect("notes, a.talk_img, a.talk_next_wait", R"({"done@300"}, nil, nil)"),
                   }),
        actor_case("\".\" skips the speech of the verb",
                   "room = Room('r')\nHere(room)\na = Actor('a', 150, 120, 0)\nQLActorSetRoom(a, room, 150, 120, 0)\n"
                   "QLOnVerb('talk', 'a', function() QLActorTalk(a, 'a long speech', font) note('done') end)\n",
                   {
                       lua_run("QLDoVerb('talk', 'a')"),
                       lua_frame(100),
                       lua_expect("a.talk_next_wait, QLGetInputGrabbed()", "2205, true"),
                       lua_key("."),
                       lua_frame(150),
                       lua_expect("a.talk_next_wait, notes", "nil, {}"),
                       lua_frame(160),
                       lua_expect("notes, QLGetInputGrabbed()", R"({"done@160"}, false)"),
                   }),
    });
}

}  // namespace
