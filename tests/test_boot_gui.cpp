// The script library's GUI in the real host: panels, buttons and horizontal
// sliders, their conversions, and the widgets driven by scripted mouse
// events (clicks, drags off and back, releases elsewhere), also while the
// game is paused and while input is grabbed; callbacks run as "__gui".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lua_cases.h"

namespace {

// A panel at (100, 50), 120 x 80, holding the button "ok" at (10, 10),
// 40 x 20: on the screen x 110..149, y 60..79. Clicked notes each callback
// as "name@ms" in clicks; Changed and Set note a slider's callbacks as
// "value@ms" in changes and sets.
const std::string GUI =
    "clicks, changes, sets, events = {}, {}, {}, {}\n"
    "function Clicked(b) clicks[#clicks + 1] = b.name .. '@' .. QLGetMillis() end\n"
    "function Changed(s) changes[#changes + 1] = s.value .. '@' .. QLGetMillis() end\n"
    "function Set(s) sets[#sets + 1] = s.value .. '@' .. QLGetMillis() end\n"
    "function Flags(w) return tostring(w.hover) .. ' ' .. tostring(w.active) end\n"
    "panel = QLPanel(nil, 100, 50, 120, 80)\n"
    "button = QLButton({}, 10, 10, 40, 20, {}, Clicked)\n"
    "button.name = 'ok'\n"
    "QLPanelAddObject(panel, button)\n"
    "QLAddPanel(panel)\n"
    "QLOnEvent('mouseDown', function(e) events[#events + 1] = 'down' end)\n"
    "QLOnEvent('mouseUp', function(e) events[#events + 1] = 'up' end)\n";

lua_case gui_case(const std::string &name, const std::string &setup, std::vector<lua_step> steps,
                  std::vector<std::pair<std::string, std::string>> files = {})
{
    return {name, GUI + setup, std::move(steps), std::move(files)};
}

// A press and a release at (x, y) with a frame after each, 10 ms apart from
// `at` on; the callback runs in the frame after the release.
std::vector<lua_step> click(int32_t x, int32_t y, uint32_t at)
{
    return {lua_pointer(x, y), lua_frame(at), lua_mouse_down(x, y), lua_frame(at + 10),
            lua_mouse_up(x, y), lua_frame(at + 20), lua_frame(at + 30)};
}

std::vector<lua_step> join(std::vector<std::vector<lua_step>> parts)
{
    std::vector<lua_step> out;
    for (auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(BootGui, PanelButtonAndSliderRecords)
{
    lua_case_check(gui_case(
        "records",
        "slice = QL9Slice(nil, 1, 1, 2, 2)\n"
        "img = {_type = 'QLImage', name = 'img'}\n",
        {
            lua_expect("QLPanel(nil, 1, 2, 30, 40)",
                       R"({_type = "QLPanel", height = 40, objects = {}, origin_x = 0, origin_y = 0, visible = true, )"
                       R"(width = 30, x = 1, y = 2, z = 0})"),
            lua_expect("QLPanel(nil, 1, 2, 30, 40, false).visible", "false"),
            lua_expect("QLPanel(img, 1, 2, 30, 40).image == img", "true"),
            // A 9-slice is copied at the panel's size, also one of size 0 x 0.
            lua_expect("QLPanel(slice, 0, 0, 30, 40).image ~= slice, QLGetImageDims(QLPanel(slice, 0, 0, 30, 40).image)",
                       "true, 30, 40"),
            lua_expect("slice.width, slice.height", "0, 0"),
            lua_expect("QLButton(nil, 1, 2, 3, 4, {}, nil)",
                       R"({_type = "QLButton", active = false, disabled = false, height = 4, hover = false, images = {}, )"
                       R"(objects = {}, origin_x = 0, origin_y = 0, visible = true, width = 3, x = 1, y = 2, z = 0})"),
            // The four state images are taken (9-slices copied at the button's size), nothing else.
            lua_run("given = {default = img, hover = slice, active = img, extra = img}\n"
                    "b = QLButton(given, 5, 6, 30, 12, {}, Clicked)"),
            lua_expect("b.images ~= given, b.images.default == img, b.images.active == img, b.images.extra, b.images.disabled",
                       "true, true, true, nil, nil"),
            lua_expect("b.images.hover ~= slice, QLGetImageDims(b.images.hover)", "true, 30, 12"),
            lua_expect("b.callback == Clicked", "true"),
            // The slider's handle images at handle_size x height, its track at width x track_size,
            // and two children: the track centred, the handle at the value's position.
            lua_run("s = QLHorizSlider({default = slice, hover = slice, track = slice, active = img}, 7, 8, 100, 11, 4, 10, 5, "
                    "0, 10, Changed, Set)"),
            lua_expect("s._type, s.value, s.min_value, s.max_value, s.x, s.y, s.z, s.width, s.height",
                       R"("QLHorizSlider", 5, 0, 10, 7, 8, 0, 100, 11)"),
            lua_expect("s.track_size, s.handle_size, s.hover, s.active, s.disabled, s.visible, s.origin_x, s.origin_y",
                       "4, 10, false, false, false, true, 0, 0"),
            lua_expect("s.change_callback == Changed, s.set_callback == Set", "true, true"),
            lua_expect("QLGetImageDims(s.images.default)", "10, 11"),
            lua_expect("QLGetImageDims(s.images.hover)", "10, 11"),
            lua_expect("QLGetImageDims(s.images.track)", "100, 4"),
            lua_expect("s.images.active == img, s.images.disabled", "true, nil"),
            lua_expect("#s.objects, s.objects[1]._type, s.objects[2]._type", R"(2, "QLBackground", "QLBackground")"),
            lua_expect("s.objects[1].x, s.objects[1].y, s.objects[1].image == s.images.track", "0, 3, true"),
            lua_expect("s.objects[2].x, s.objects[2].y, s.objects[2].image == s.images.default", "45, 0, true"),
            lua_expect("QLHorizSlider(nil, 0, 0, 100, 10, 4, 10, 0, 0, 10).images", "{}"),
        }));
}

// The value of a handle position rounded to the nearest value, halves
// upwards, and the position of a value rounded down: exact rational
// arithmetic here, with floor division for negative quotients.
int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct slider_shape {
    int width, handle, min, max;
};

TEST(BootGui, SliderConversionsAsATable)
{
    const std::vector<slider_shape> shapes = {
        {100, 10, 0, 10}, {12, 10, 0, 1}, {50, 10, -5, 5}, {100, 10, 10, 0}, {12, 10, 1, 0}, {37, 4, 3, 250},
    };
    std::vector<lua_case> all;
    for (const slider_shape &sh : shapes) {
        const int span = sh.width - sh.handle, range = sh.max - sh.min;
        std::string values, positions;
        for (int pos = 0; pos <= span; pos++)
            values += (pos ? " " : "") + std::to_string(sh.min + floor_div(2 * pos * range + span, 2 * span));
        const int lo = std::min(sh.min, sh.max), hi = std::max(sh.min, sh.max);
        for (int v = lo; v <= hi; v++)
            positions += (v > lo ? " " : "") + std::to_string(floor_div(static_cast<int64_t>(span) * (v - sh.min), range));
        const std::string args = std::to_string(sh.width) + ", 10, 4, " + std::to_string(sh.handle) + ", " +
                                 std::to_string(sh.min) + ", " + std::to_string(sh.min) + ", " + std::to_string(sh.max);
        all.push_back(gui_case(
            "slider " + args,
            "s = QLHorizSlider({}, 0, 0, " + args + ")\n"
            "function Values(from, to)\n"
            "    local out = {}\n"
            "    for pos = from, to do out[#out + 1] = tostring(QLSliderPosToValue(s, pos)) end\n"
            "    return table.concat(out, ' ')\n"
            "end\n"
            "function Positions(from, to)\n"
            "    local out = {}\n"
            "    for v = from, to do out[#out + 1] = tostring(QLSliderValueToPos(s, v)) end\n"
            "    return table.concat(out, ' ')\n"
            "end\n",
            {
                lua_expect("Values(0, " + std::to_string(span) + ")", "\"" + values + "\""),
                lua_expect("Positions(" + std::to_string(lo) + ", " + std::to_string(hi) + ")", "\"" + positions + "\""),
            }));
    }
    // The values the conversions are known for.
    all.push_back(gui_case("known values", "s = QLHorizSlider({}, 0, 0, 100, 10, 4, 10, 0, 0, 10)\n"
                                           "half = QLHorizSlider({}, 0, 0, 12, 10, 4, 10, 0, 0, 1)\n",
                           {
                               lua_expect("QLSliderPosToValue(s, 4), QLSliderPosToValue(s, 5), QLSliderPosToValue(s, 13)",
                                          "0, 1, 1"),
                               lua_expect("QLSliderPosToValue(s, 14), QLSliderPosToValue(s, 90), QLSliderValueToPos(s, 5)",
                                          "2, 10, 45"),
                               lua_expect("QLSliderPosToValue(half, 1)", "1"),
                               // Setting stores the value unclamped, moves the handle, calls nothing.
                               lua_run("s.change_callback, s.set_callback = Changed, Set QLSliderSetValue(s, 12)"),
                               lua_expect("s.value, s.objects[2].x", "12, 108"),
                               lua_frame(10),
                               lua_expect("changes, sets", "{}, {}"),
                               // A range of zero width divides by zero.
                               lua_expect("err(QLHorizSlider, {}, 0, 0, 10, 10, 4, 10, 0, 0, 0) ~= 'no error'", "true"),
                           }));
    lua_cases_check(all);
}

TEST(BootGui, ClickRunsTheCallbackAsTheGuiThread)
{
    lua_case_check(gui_case(
        "click",
        "function Clicked(b)\n"
        "    clicks[#clicks + 1] = string.format('%s@%d %s', b.name, QLGetMillis(), tostring(QLThreadExists('__gui')))\n"
        "end\n"
        "button.callback = Clicked\n",
        {
            lua_pointer(120, 70),
            lua_frame(10),
            lua_expect("Flags(button)", R"("true false")"),
            lua_mouse_down(120, 70),
            lua_frame(20),
            lua_expect("Flags(button)", R"("true true")"),
            lua_mouse_up(120, 70),
            lua_frame(30),
            // The callback starts as "__gui" and first runs in the next thread pass.
            lua_expect("clicks, QLThreadExists('__gui')", "{}, true"),
            lua_frame(40),
            lua_expect("clicks, QLThreadExists('__gui')", R"({"ok@40 true"}, false)"),
            lua_expect("Flags(button), events", R"("true false", {"down", "up"})"),
            // A second click works the same way.
            lua_mouse_down(120, 70),
            lua_mouse_up(120, 70),
            lua_frame(50),
            lua_frame(60),
            lua_expect("#clicks", "2"),
        }));
}

// The edges of the hit rectangle: x 110..149, y 60..79 on the screen.
TEST(BootGui, TheHitRectangleIncludesItsLeftAndTopEdgesOnly)
{
    struct edge {
        int x, y;
        bool inside;
    };
    const std::vector<edge> edges = {
        {110, 60, true}, {149, 79, true}, {109, 70, false}, {150, 70, false}, {120, 59, false}, {120, 80, false},
    };
    std::vector<lua_case> all;
    for (const edge &e : edges) {
        std::vector<lua_step> steps = click(e.x, e.y, 10);
        steps.push_back(lua_expect("#clicks", e.inside ? "1" : "0"));
        all.push_back(gui_case("at " + std::to_string(e.x) + "," + std::to_string(e.y), "", steps));
    }
    all.push_back(gui_case("within rect", "within = _QLWithinRect or library_private('_QLWithinRect')\n",
                           {
                               lua_expect("within(10, 20, 5, 5, 10, 20), within(10, 20, 5, 5, 14, 24)", "true, true"),
                               lua_expect("within(10, 20, 5, 5, 15, 20), within(10, 20, 5, 5, 10, 25)", "false, false"),
                               lua_expect("within(10, 20, 5, 5, 9, 20), within(10, 20, 5, 5, 10, 19)", "false, false"),
                           }));
    lua_cases_check(all);
}

TEST(BootGui, PressMoveOffAndBack)
{
    lua_cases_check({
        gui_case("off, then released elsewhere: nothing",
                 "",
                 {
                     lua_pointer(120, 70),
                     lua_frame(10),
                     lua_mouse_down(120, 70),
                     lua_frame(20),
                     lua_mouse_move(200, 150),
                     lua_frame(30),
                     // Off the button it shows neither hover nor pressed.
                     lua_expect("Flags(button)", R"("false false")"),
                     lua_mouse_up(200, 150),
                     lua_frame(40),
                     lua_frame(50),
                     lua_expect("clicks", "{}"),
                     // The release ended the press: coming back later is no click.
                     lua_mouse_move(120, 70),
                     lua_frame(60),
                     lua_mouse_up(120, 70),
                     lua_frame(70),
                     lua_frame(80),
                     lua_expect("clicks, Flags(button)", R"({}, "true false")"),
                 }),
        gui_case("off and back before the release: a click",
                 "",
                 {
                     lua_pointer(120, 70),
                     lua_frame(10),
                     lua_mouse_down(120, 70),
                     lua_frame(20),
                     lua_mouse_move(200, 150),
                     lua_frame(30),
                     lua_expect("Flags(button)", R"("false false")"),
                     lua_mouse_move(121, 71),
                     lua_frame(40),
                     lua_expect("Flags(button)", R"("true true")"),
                     lua_mouse_up(121, 71),
                     lua_frame(50),
                     lua_frame(60),
                     lua_expect("clicks", R"({"ok@60"})"),
                 }),
        gui_case("pressed elsewhere, released on the button: nothing",
                 "",
                 {
                     lua_pointer(200, 150),
                     lua_frame(10),
                     lua_mouse_down(200, 150),
                     lua_frame(20),
                     lua_mouse_move(120, 70),
                     lua_frame(30),
                     lua_expect("Flags(button)", R"("true false")"),
                     lua_mouse_up(120, 70),
                     lua_frame(40),
                     lua_frame(50),
                     lua_expect("clicks", "{}"),
                 }),
        // A press is judged by the hover of the GUI update before it: a pointer
        // that moved onto the button in the same frame has not hovered yet.
        gui_case("pressed before the GUI saw the pointer: nothing",
                 "",
                 {
                     lua_pointer(200, 150),
                     lua_frame(10),
                     lua_mouse_down(120, 70),
                     lua_frame(20),
                     lua_mouse_up(120, 70),
                     lua_frame(30),
                     lua_frame(40),
                     lua_expect("clicks", "{}"),
                 }),
        // Every button makes a press and a release, whichever button.
        gui_case("the right button clicks too", "",
                 {
                     lua_pointer(120, 70),
                     lua_frame(10),
                     lua_mouse_down(120, 70, 2),
                     lua_frame(20),
                     lua_mouse_up(120, 70, 2),
                     lua_frame(30),
                     lua_frame(40),
                     lua_expect("clicks", R"({"ok@40"})"),
                 }),
    });
}

TEST(BootGui, ClicksWhilePausedAndWhileInputIsGrabbed)
{
    lua_cases_check({
        gui_case("paused", "QLPauseGame()\n",
                 join({click(120, 70, 10),
                       {
                           lua_expect("clicks, events", R"({"ok@40"}, {})"),
                           lua_expect("QLGetGamePaused()", "true"),
                       }})),
        gui_case("grabbed", "QLGrabInput()\n",
                 join({click(120, 70, 10),
                       {
                           lua_expect("clicks, events", R"({"ok@40"}, {})"),
                           lua_expect("QLGetInputGrabbed()", "true"),
                       }})),
        // While paused the callback still waits and sleeps: "__gui" runs on.
        gui_case("paused, sleeping callback",
                 "QLPauseGame()\n"
                 "button.callback = function(b) QLSleep(25) Clicked(b) end\n",
                 join({click(120, 70, 10), {lua_frame(50), lua_frame(60), lua_frame(70)},
                       {lua_expect("clicks", R"({"ok@70"})")}})),
        gui_case("neither", "", join({click(120, 70, 10), {lua_expect("clicks, events", R"({"ok@40"}, {"down", "up"})")}})),
    });
}

TEST(BootGui, SliderFollowsTheDragAndIsSetOnRelease)
{
    // The slider at (10, 20) in the panel: on the screen x 110..209, y 70..79;
    // its handle's left edge runs from 110 to 200.
    lua_case_check(gui_case(
        "drag",
        "slider = QLHorizSlider({}, 10, 20, 100, 10, 4, 10, 3, 0, 10, Changed, Set)\n"
        "QLPanelAddObject(panel, slider)\n",
        {
            lua_expect("slider.objects[2].x", "27"),
            lua_pointer(150, 75),
            lua_frame(10),
            lua_expect("Flags(slider)", R"("true false")"),
            lua_mouse_down(150, 75),
            lua_frame(20),
            // Pressed at 40 px: the value 4, one change callback.
            lua_expect("slider.value, slider.objects[2].x, Flags(slider)", R"(4, 36, "true true")"),
            lua_frame(30),
            lua_expect("changes, sets", R"({"4@30"}, {})"),
            // Another position of the same value starts nothing.
            lua_mouse_move(146, 75),
            lua_frame(40),
            lua_frame(50),
            lua_expect("changes", R"({"4@30"})"),
            // Far past the right end: pinned at the maximum; active though the mouse is off.
            lua_mouse_move(300, 150),
            lua_frame(60),
            lua_expect("slider.value, slider.objects[2].x, Flags(slider)", R"(10, 90, "false true")"),
            lua_frame(70),
            lua_mouse_move(0, 75),
            lua_frame(80),
            lua_expect("slider.value, slider.objects[2].x", "0, 0"),
            lua_frame(90),
            lua_expect("changes", R"({"4@30", "10@70", "0@90"})"),
            // Released outside the slider: the set callback, once.
            lua_mouse_up(0, 300),
            lua_frame(100),
            lua_frame(110),
            lua_frame(120),
            lua_expect("sets, Flags(slider)", R"({"0@110"}, "false false")"),
            // The mouse moving afterwards changes nothing.
            lua_mouse_move(150, 75),
            lua_frame(130),
            lua_frame(140),
            lua_expect("slider.value, #changes, #sets", "0, 3, 1"),
            // A press and release without a change still sets.
            lua_mouse_down(110, 75),
            lua_frame(150),
            lua_mouse_up(110, 75),
            lua_frame(160),
            lua_frame(170),
            lua_expect("#changes, sets", R"(3, {"0@110", "0@170"})"),
        }));
}

TEST(BootGui, OverlappingButtonsTheHigherTakesTheClick)
{
    lua_case_check(gui_case(
        "overlap",
        "low = QLButton({}, 10, 10, 40, 20, {}, Clicked) low.name = 'low'\n"
        "high = QLButton({}, 30, 15, 40, 20, {}, Clicked) high.name = 'high' high.z = 1\n"
        "p2 = QLPanel(nil, 0, 100, 120, 80)\n"
        "QLPanelAddObject(p2, high) QLPanelAddObject(p2, low)\n"
        "QLAddPanel(p2)\n"
        "",
        join({{
                  // (45, 127) lies on both: both hover, the higher is pressed.
                  lua_pointer(45, 127),
                  lua_frame(10),
                  lua_expect("Flags(low), Flags(high)", R"("true false", "true false")"),
                  lua_mouse_down(45, 127),
                  lua_frame(20),
                  lua_expect("Flags(low), Flags(high)", R"("true false", "true true")"),
                  lua_mouse_up(45, 127),
                  lua_frame(30),
                  lua_frame(40),
                  lua_expect("clicks", R"({"high@40"})"),
                  lua_run("clicks = {}"),
              },
              // (15, 112) lies on the lower one only.
              click(15, 112, 50),
              {lua_expect("clicks, Flags(low), Flags(high)", R"({"low@80"}, "true false", "false false")")}})));
}

TEST(BootGui, TheTopmostPanelHasTheMouse)
{
    lua_case_check(gui_case(
        "panels",
        "top = QLPanel(nil, 100, 50, 120, 80) top.z = 5\n"
        "cover = QLButton({}, 10, 10, 40, 20, {}, Clicked) cover.name = 'cover'\n"
        "QLPanelAddObject(top, cover)\n"
        "QLAddPanel(top)\n",
        join({click(120, 70, 10),
              {
                  lua_expect("clicks, Flags(button), Flags(cover)", R"({"cover@40"}, "true false", "true false")"),
                  // Lowered below the first panel, it loses the mouse.
                  lua_run("top.z = -1 QLAddPanel(top) clicks = {}"),
              },
              click(120, 70, 50), {lua_expect("clicks", R"({"ok@80"})")}})));
}

TEST(BootGui, HiddenWidgetsAreNeitherUpdatedNorClicked)
{
    lua_cases_check({
        gui_case("hidden panel", "",
                 join({{lua_pointer(120, 70), lua_frame(10), lua_run("panel.visible = false")},
                       {lua_pointer(300, 190), lua_frame(20)},
                       {lua_expect("Flags(button)", R"("true false")")},
                       click(120, 70, 30),
                       {lua_expect("clicks", "{}")}})),
        gui_case("hidden button", "button.visible = false\n",
                 join({click(120, 70, 10), {lua_expect("clicks, Flags(button)", R"({}, "false false")")}})),
        gui_case("panel not added", "QLRemovePanel(panel)\n",
                 join({click(120, 70, 10), {lua_expect("clicks, Flags(button)", R"({}, "false false")")}})),
    });
}

TEST(BootGui, DisabledButtonStillClicksAndShowsItsImage)
{
    lua_case_check(gui_case(
        "disabled",
        "imgs = {default = QLImage('d.png'), hover = QLImage('h.png'), active = QLImage('a.png'),"
        " disabled = QLImage('x.png')}\n"
        "button.images = QLButton(imgs, 0, 0, 40, 20, {}).images\n"
        "panel.image = QLImage('panel.png')\n"
        "use_room(test_room())\n",
        {
            lua_pointer(300, 190),
            lua_frame(10),
            // The panel, then the button at the panel's position plus its own.
            lua_draws({"video.clear()", "video.blit_image(100,50,0,0,0,8,8)", "video.blit_image(110,60,0,0,0,2,2)"}),
            lua_pointer(120, 70),
            lua_frame(20),
            lua_draws({"video.clear()", "video.blit_image(100,50,0,0,0,8,8)", "video.blit_image(110,60,0,0,0,3,3)"}),
            lua_mouse_down(120, 70),
            lua_frame(30),
            lua_draws({"video.clear()", "video.blit_image(100,50,0,0,0,8,8)", "video.blit_image(110,60,0,0,0,4,4)"}),
            lua_mouse_up(120, 70),
            lua_run("button.disabled = true"),
            lua_frame(40),
            lua_draws({"video.clear()", "video.blit_image(100,50,0,0,0,8,8)", "video.blit_image(110,60,0,0,0,5,5)"}),
            lua_frame(50),
            lua_expect("clicks", R"({"ok@50"})"),
            // Without a disabled image the state images show.
            lua_run("button.images.disabled = nil"),
            lua_frame(60),
            lua_draws({"video.clear()", "video.blit_image(100,50,0,0,0,8,8)", "video.blit_image(110,60,0,0,0,3,3)"}),
            // A hidden panel is not drawn.
            lua_run("panel.visible = false"),
            lua_frame(70),
            lua_draws({"video.clear()"}),
        },
        {{"d.png", lua_png(2, 2)},
         {"h.png", lua_png(3, 3)},
         {"a.png", lua_png(4, 4)},
         {"x.png", lua_png(5, 5)},
         {"panel.png", lua_png(8, 8)}}));
}

TEST(BootGui, PanelListAndChildren)
{
    lua_case_check(gui_case(
        "lists",
        "function Zs(list) local out = {} for i, o in ipairs(list) do out[i] = o.z end return table.concat(out, ' ') end\n"
        "panels = library_private('_QLPanelList')\n"
        "a, b = QLPanel(nil, 0, 0, 1, 1), QLPanel(nil, 0, 0, 1, 1)\n"
        "a.z, b.z = 3, -2\n",
        {
            lua_expect("#panels", "1"),
            lua_run("QLAddPanel(a) QLAddPanel(b) QLAddPanel(a)"),
            lua_expect("#panels, Zs(panels)", R"(3, "-2 0 3")"),
            // Anything but a panel is ignored.
            lua_run("QLAddPanel(nil) QLAddPanel({_type = 'QLGroup'}) QLAddPanel(button)"),
            lua_expect("#panels", "3"),
            lua_run("QLRemovePanel(a)"),
            lua_expect("Zs(panels)", R"("-2 0")"),
            lua_expect("err(QLRemovePanel, nil)", R"("QLRemovePanel: expected QLPanel for first argument")"),
            lua_expect("err(QLRemovePanel, button)", R"("QLRemovePanel: expected QLPanel for first argument")"),
            // Children: sorted by z, once each, nil adds nothing.
            lua_run("c1, c2 = QLBackground(nil, 0, 0, 4), QLBackground(nil, 0, 0, 1)\n"
                    "QLPanelAddObject(a, c1) QLPanelAddObject(a, c2) QLPanelAddObject(a, c1) QLPanelAddObject(a, nil)"),
            lua_expect("Zs(a.objects)", R"("1 4")"),
            lua_run("QLPanelRemoveObject(a, c2)"),
            lua_expect("Zs(a.objects)", R"("4")"),
            lua_expect("err(QLPanelAddObject, {}, c1)", R"("QLPanelAddObject: expected QLPanel for first argument")"),
            lua_expect("err(QLPanelRemoveObject, nil, c1)", R"("QLPanelRemoveObject: expected QLPanel for first argument")"),
        }));
}

// A callback that finds the previous one still running (it sleeps) is
// dropped: the event pass goes on, and the next click after the first
// callback has ended works again.
TEST(BootGui, ACallbackWhileTheGuiThreadRunsIsDropped)
{
    lua_case_check(gui_case(
        "busy",
        "button.callback = function(b)\n"
        "    clicks[#clicks + 1] = 'start@' .. QLGetMillis()\n"
        "    QLSleep(100)\n"
        "    clicks[#clicks + 1] = 'end@' .. QLGetMillis()\n"
        "end\n"
        "slider = QLHorizSlider({}, 10, 50, 100, 10, 4, 10, 0, 0, 10, Changed, Set)\n"
        "QLPanelAddObject(panel, slider)\n"
        "mover = {x = 0, y = 0}\n"
        "QLMoveObject(mover, 1000, 0, 1000)\n",
        join({click(120, 70, 10),
              {
                  lua_expect("clicks", R"({"start@40"})"),
                  lua_log_count("__gui", 0),
                  // The second click comes while the first callback sleeps.
                  lua_mouse_down(120, 70),
                  lua_frame(50),
                  lua_mouse_up(120, 70),
                  lua_frame(60),
                  lua_log_count("script_events(): error", 0),
                  lua_log_count("__gui", 1),
                  // The rest of the event pass ran: the move update and the GUI update.
                  lua_expect("mover.x, Flags(button)", R"(60.0, "true false")"),
                  lua_frame(70),
                  // A slider dragged meanwhile changes its value, but its callbacks are dropped too.
                  lua_pointer(150, 105),
                  lua_frame(80),
                  lua_mouse_down(150, 105),
                  lua_frame(90),
                  lua_expect("slider.value", "4"),
                  lua_mouse_up(150, 105),
                  lua_frame(100),
                  lua_frame(140),
                  lua_frame(150),
                  lua_expect("clicks, changes, sets", R"({"start@40", "end@140"}, {}, {})"),
                  lua_log_count("script_events(): error", 0),
              },
              click(120, 70, 160),
              {
                  lua_expect("clicks", R"({"start@40", "end@140", "start@190"})"),
              }})));
}

// A button made without a list of children would fail every traversal of
// its panel, each frame; it gets an empty list instead.
TEST(BootGui, AButtonWithoutChildrenGetsAnEmptyList)
{
    lua_case_check(gui_case(
        "no objects",
        "button.objects = nil\n"
        "plain = QLButton({}, 0, 0, 10, 10, nil, Clicked)\n"
        "button.objects = plain.objects\n"
        "use_room(test_room())\n",
        join({{lua_expect("plain.objects", "{}")},
              click(120, 70, 10),
              {
                  lua_log_count("script_events(): error: ", 0),
                  lua_log_count("script_render(): error: ", 0),
                  lua_expect("clicks", R"({"ok@40"})"),
              }})));
}

// A slider draws nothing itself: its track, centred in its height, and its
// handle at the value's position, which shows the default image.
TEST(BootGui, ASliderIsDrawnAsItsTrackAndHandle)
{
    lua_case_check(gui_case(
        "slider drawing",
        "slider = QLHorizSlider({track = QLImage('track.png'), default = QLImage('handle.png')}, 10, 20, 100, 10, 4,"
        " 10, 5, 0, 10, Changed, Set)\n"
        "QLPanelAddObject(panel, slider)\n"
        "QLPanelRemoveObject(panel, button)\n"
        "use_room(test_room())\n",
        {
            lua_pointer(300, 190),
            lua_frame(10),
            lua_draws({"video.clear()", "video.blit_image(110,73,0,0,0,6,4)", "video.blit_image(155,70,0,0,0,5,5)"}),
            lua_run("QLSliderSetValue(slider, 10)"),
            lua_frame(20),
            lua_draws({"video.clear()", "video.blit_image(110,73,0,0,0,6,4)", "video.blit_image(200,70,0,0,0,5,5)"}),
            // The panel's origin moves its children.
            lua_run("panel.origin_x, panel.origin_y = 10, 20"),
            lua_frame(30),
            lua_draws({"video.clear()", "video.blit_image(100,53,0,0,0,6,4)", "video.blit_image(190,50,0,0,0,5,5)"}),
        },
        {{"track.png", lua_png(6, 4)}, {"handle.png", lua_png(5, 5)}}));
}

}  // namespace

// Widgets deeper in the panel: in a group with an origin and a shake, and a
// button inside a button; each hovers and clicks at its place on the screen,
// and the labels beside them change nothing.
TEST(BootGui, NestedWidgetsHoverAndClickWhereTheyAreShown)
{
    lua_case_check(gui_case(
        "nested",
        // The group places its children at (100 + 60 - 4 + 2, 50 + 40 - 2) = (158, 88).
        "group = QLGroup({}, 60, 40, 0, 4, 2) group.sx = 2\n"
        "deep = QLButton({}, 0, 0, 10, 10, {QLBackground(nil, 1, 1)}, Clicked) deep.name = 'deep'\n"
        "QLGroupAddObject(group, deep)\n"
        "QLPanelAddObject(panel, group)\n"
        // Inside ok (110, 60): at (130, 65), 5 x 5.
        "inner = QLButton({}, 20, 5, 5, 5, {}, Clicked) inner.name = 'inner'\n"
        "button.objects = {QLBackground(nil, 0, 0), inner}\n",
        join({{lua_pointer(160, 90), lua_frame(10),
               lua_expect("Flags(deep), Flags(button), Flags(inner)", R"("true false", "false false", "false false")"),
               lua_pointer(157, 90), lua_frame(20), lua_expect("Flags(deep)", R"("false false")"),
               lua_pointer(131, 66), lua_frame(30),
               lua_expect("Flags(deep), Flags(button), Flags(inner)", R"("false false", "true false", "true false")")},
              click(167, 97, 40), click(134, 69, 80),
              {lua_expect("clicks", R"({"deep@70", "inner@110"})")}})));
}
