/*
 * Plays scripted test cases against the game's Lua state and checks what each step shows. The
 * lua_* builders make plain step data; lua_case_observe writes the case's files, runs the steps in
 * a child process and reads back one observation a step; lua_case_check compares these with the
 * text that expectation derives from the same steps. Parent and child share only files: the child
 * ends each observation with OBS_END, and the parent splits on it. At the end are small image and
 * font files for cases to load.
 */
#include "lua_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <lua.hpp>
#include <unistd.h>

#include "bmfont_writer.h"
#include "drivers.h"
#include "event.h"
#include "fs.h"
#include "graphics/palette.h"
#include "log.h"
#include "png_writer.h"
#include "recording_drivers.h"
#include "run_program.h"
#include "script/script.h"
#include "temp_dir.h"

namespace {

// Ends every observation in the file the child writes.
constexpr char OBS_END = '\x1e';

// The helpers of the checks, defined as globals by the first line of every
// case's "main.lua" (so in every state, also after a reset), before the
// game's own code and without moving its line numbers.
const char *const HELPERS_FILE = "lua_cases_helpers.lua";
// show gives the same text on every run: list items come first, then the other keys sorted by
// their text, as in {1, 2, b = 3}. Strings are quoted, functions appear only as their type name,
// and tables nested below three levels become {...}, which also stops cycles. err strips the
// leading file and line from a message, so expectations do not depend on where the code stands.
const char *const HELPERS = R"lua(
local function show_one(v, depth)
    local t = type(v)
    if t == "string" then
        return (string.format("%q", v):gsub("\\\n", "\\n"))
    elseif t == "number" or t == "boolean" or t == "nil" then
        return tostring(v)
    elseif t ~= "table" then
        return t
    end
    if depth >= 3 then
        return "{...}"
    end
    local parts, n = {}, #v
    for i = 1, n do
        parts[#parts + 1] = show_one(v[i], depth + 1)
    end
    local keys = {}
    for k in pairs(v) do
        if not (math.type(k) == "integer" and k >= 1 and k <= n) then
            keys[#keys + 1] = k
        end
    end
    table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
    for _, k in ipairs(keys) do
        local name = type(k) == "string" and k or "[" .. show_one(k, depth + 1) .. "]"
        parts[#parts + 1] = name .. " = " .. show_one(v[k], depth + 1)
    end
    return "{" .. table.concat(parts, ", ") .. "}"
end

function show(...)
    local parts = {}
    for i = 1, select("#", ...) do
        parts[i] = show_one((select(i, ...)), 0)
    end
    return table.concat(parts, ", ")
end

function err(f, ...)
    local ok, e = pcall(f, ...)
    if ok then
        return "no error"
    end
    e = tostring(e)
    return (e:gsub("^[^\n:]*:%d+: ", "", 1))
end

function test_room(fields)
    local room = {
        _type = "QLRoom", name = "test room", width = 320, height = 200,
        x = 160, y = 100, origin_x = 160, origin_y = 100,
        render_list = {}, boxes = {}, box_links = {}, box_matrix = {{}}, actors = {},
    }
    for k, v in pairs(fields or {}) do
        room[k] = v
    end
    return room
end

-- A private function or value of the library: a local that some global
-- function holds as an upvalue, or a field of a table held that way, found
-- by its name; nil when there is none.
function library_private(name)
    local seen, queue = {[_G] = true}, {}
    local function visit(v)
        local t = type(v)
        if (t == "function" or t == "table") and not seen[v] then
            seen[v] = true
            queue[#queue + 1] = v
        end
    end
    for _, v in pairs(_G) do
        if type(v) == "function" then
            visit(v)
        end
    end
    local i = 1
    while queue[i] ~= nil do
        local v = queue[i]
        i = i + 1
        if type(v) == "function" then
            for u = 1, math.huge do
                local upname, upvalue = debug.getupvalue(v, u)
                if upname == nil then
                    break
                end
                if upname == name then
                    return upvalue
                end
                if upname ~= "_ENV" then
                    visit(upvalue)
                end
            end
        else
            local found = rawget(v, name)
            if found ~= nil then
                return found
            end
            for _, field in pairs(v) do
                visit(field)
            end
        end
    end
    return nil
end

-- Through the room registry when the library has one, else by answering
-- QLCurrentRoom, the function through which the passes find the room.
function use_room(room)
    if QLAddRoom and QLSwitchRoom then
        QLAddRoom(room)
        QLSwitchRoom(room.name)
    else
        QLCurrentRoom = function() return room end
    end
end
)lua";

// Message handler for lua_pcall: it runs before the failed call's stack is unwound, which is why a
// traceback can still be taken here. Level 1 leaves the handler itself out of it.
int traceback_handler(lua_State *L)
{
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

// Runs the chunk at the game's top level; returns its results shown as text,
// or "error: " and the message.
std::string run_lua(const std::string &code, bool show_results)
{
    lua_State *L = script_lua_state();
    if (!L)
        return "error: no Lua state";
    // Each way out below restores this height, so a step leaves nothing on the stack the game's
    // state shares with later steps.
    int base = lua_gettop(L);
    lua_pushcfunction(L, traceback_handler);
    int handler = base + 1;
    std::string result;
    // The leading = makes Lua use the rest as the chunk's name, so messages begin with test:1: and
    // not with a quote of the code.
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != LUA_OK) {
        result = std::string("error: ") + lua_tostring(L, -1);
        lua_settop(L, base);
        return result;
    }
    if (lua_pcall(L, 0, LUA_MULTRET, handler) != LUA_OK) {
        const char *msg = lua_tostring(L, -1);
        result = std::string("error: ") + (msg ? msg : "(not a string)");
        lua_settop(L, base);
        return result;
    }
    if (!show_results) {
        lua_settop(L, base);
        return "ok";
    }
    // What lies above the handler is the chunk's results: with base 0 the handler is at 1, and
    // three results put the top at 4, so 4 - 1 = 3.
    int results = lua_gettop(L) - handler;
    lua_getglobal(L, "show");
    // lua_pcall wants the function below its arguments, so show is moved from the top to just
    // under the results.
    lua_insert(L, handler + 1);
    if (lua_pcall(L, results, 1, handler) != LUA_OK)
        result = std::string("error: ") + lua_tostring(L, -1);
    else
        result = lua_tostring(L, -1);
    lua_settop(L, base);
    return result;
}

// The child's side of a case.
struct case_runner {
    // The last time passed to the timer; step times are absolute and count from 0.
    uint32_t clock = 0;
    // A deque leaves its elements in place when it grows at the end; a vector could move the
    // strings and leave queued events with dangling pointers.
    std::deque<std::string> key_names;  // the events keep pointers to them
    FILE *out = nullptr;
};

// The calls that lua_draws looks at. The copy to video memory and the flip are not among them, so
// a whole frame can be checked by its drawing alone.
const std::vector<std::string> DRAW_PREFIXES = {"video.clear", "video.blit_image", "video.draw_line"};

// Steps give absolute times but the timer takes a difference: after 40, a step at 100 ticks 60,
// and a second one at 100 ticks 0. An earlier time is refused, since the unsigned subtraction
// would wrap to a huge tick.
std::string advance_clock(case_runner *r, uint32_t time)
{
    if (time < r->clock)
        return "error: the clock cannot go back from " + std::to_string(r->clock);
    rec_timer_tick(time - r->clock);
    r->clock = time;
    return "ok";
}

// The order matters to what a case sees: threads have had their turn before the input drivers are
// polled, while the event pass comes after the polling and before the drawing.
void run_frame()
{
    script_run_threads();
    keyboard_drv->update();
    mouse_drv->update();
    script_events();
    script_render();
    video_drv->copy_to_vram();
    script_repl_update();
    video_drv->flip();
}

// Sets the recorded driver's position as well as the event's, so a script that asks for the
// pointer and one that handles the event see the same place. A pointer step does only the former.
// The motion fields are always 0, even when the position changes.
void push_mouse(uint32_t type, const lua_step &s)
{
    rec_set_mouse(s.x, s.y);
    event *e = event_push(type);
    e->mouse.x = s.x;
    e->mouse.y = s.y;
    e->mouse.dx = 0;
    e->mouse.dy = 0;
    e->mouse.button = static_cast<uint32_t>(s.button);
}

// Both the observed and the expected calls go through here, so they differ only where the lists
// do. An empty list gives an empty string.
std::string join_calls(const std::vector<std::string> &calls)
{
    std::string s;
    for (const std::string &c : calls)
        s += c + "\n";
    return s;
}

// The search resumes one character on, so overlapping matches count: "aa" is found twice in "aaa".
// Empty text counts as 0.
int count_in(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// Carries out one step and returns the text that must equal expectation(s). Steps that only act
// return "ok" or an error message.
std::string observe(case_runner *r, const lua_step &s)
{
    switch (s.op) {
        case lua_op::run:
            // Only run steps and the timed passes clear the recording, so a calls step reports
            // what was called since the latest of those, including calls made by expect steps in
            // between.
            rec_clear_calls();
            return run_lua(s.text, false);
        case lua_op::frame:
        case lua_op::threads:
        case lua_op::events:
        case lua_op::render: {
            // A refused time does not stop the pass: it runs at the old clock, and the error
            // becomes the step's observation.
            std::string ok = advance_clock(r, s.time);
            // Cleared after the tick, so what remains belongs to the pass alone.
            rec_clear_calls();
            if (s.op == lua_op::frame)
                run_frame();
            else if (s.op == lua_op::threads)
                script_run_threads();
            else if (s.op == lua_op::events)
                script_events();
            else
                script_render();
            return ok;
        }
        case lua_op::key_down:
        case lua_op::key_up: {
            // Stored first, because the event takes its pointer from the stored copy and the
            // step's own text is not used for it.
            r->key_names.push_back(s.text);
            event *e = event_push(s.op == lua_op::key_down ? EVENT_KEY_DOWN : EVENT_KEY_UP);
            e->key.key = r->key_names.back().c_str();
            // Key steps carry their flags in x and the repeat mark in y; only the low eight bits
            // reach the event.
            e->key.flags = static_cast<uint8_t>(s.x);
            e->key.is_repeat = static_cast<uint8_t>(s.y);
            return "ok";
        }
        case lua_op::mouse_move:
            push_mouse(EVENT_MOUSE_MOVE, s);
            return "ok";
        case lua_op::mouse_down:
            push_mouse(EVENT_MOUSE_DOWN, s);
            return "ok";
        case lua_op::mouse_up:
            push_mouse(EVENT_MOUSE_UP, s);
            return "ok";
        case lua_op::pointer:
            rec_set_mouse(s.x, s.y);
            return "ok";
        case lua_op::expect:
            return run_lua(s.text, true);
        case lua_op::calls:
            return join_calls(rec_calls_matching(s.prefixes));
        case lua_op::log_count:
            // Counts over the whole log as it stands at this step, not just what the previous step
            // added.
            return std::to_string(count_in(read_host_file("quillamo.log"), s.text));
    }
    return "error: unknown step";
}

// Steps without an expectation of their own must give "ok", so a Lua error in a run step or a
// refused time fails the case without being asked about.
std::string expectation(const lua_step &s)
{
    switch (s.op) {
        case lua_op::expect:
            return s.expected;
        case lua_op::calls:
            return join_calls(s.calls);
        case lua_op::log_count:
            return std::to_string(s.count);
        default:
            return "ok";
    }
}

std::string describe(const lua_step &s)
{
    switch (s.op) {
        case lua_op::run:
            return "run: " + s.text;
        case lua_op::frame:
            return "frame at " + std::to_string(s.time);
        case lua_op::threads:
            return "thread pass at " + std::to_string(s.time);
        case lua_op::events:
            return "event pass at " + std::to_string(s.time);
        case lua_op::render:
            return "render pass at " + std::to_string(s.time);
        case lua_op::key_down:
            return "keyDown " + s.text;
        case lua_op::key_up:
            return "keyUp " + s.text;
        case lua_op::mouse_move:
        case lua_op::mouse_down:
        case lua_op::mouse_up:
        case lua_op::pointer:
            return "mouse at " + std::to_string(s.x) + "," + std::to_string(s.y);
        case lua_op::expect:
            return "expect: " + s.text;
        case lua_op::calls:
            return "calls";
        case lua_op::log_count:
            return "log count of: " + s.text;
    }
    return "?";
}

// Runs the case's steps in this process (a child) and writes one observation
// a step to obs_path; prepare, when given, sees the game's Lua state before
// the first step.
void run_prepared_case_in_child(const lua_case &c, const std::string &obs_path,
                                const std::function<void(lua_State *)> &prepare)
{
    case_runner r;
    r.out = fopen(obs_path.c_str(), "w");
    // The scripts start last, once drivers, log, file system, event queue and palette are set up.
    // The shutdown calls at the end stop the scripts first, before the event queue, log and file
    // system go.
    drivers_bind();
    rec_reset();
    log_init(true);
    fs_init("quillamo", 0, nullptr);
    event_init();
    palette_reset();
    script_start();
    // Without a Lua state prepare is skipped, and the run and expect steps then report the missing
    // state as their observation.
    if (prepare && script_lua_state())
        prepare(script_lua_state());
    for (const lua_step &s : c.steps) {
        // Flushed after every step, so if a later step crashes the child, the parent still gets
        // all the observations before it.
        std::string o = observe(&r, s);
        fwrite(o.data(), 1, o.size(), r.out);
        fputc(OBS_END, r.out);
        fflush(r.out);
    }
    fclose(r.out);
    script_shutdown();
    event_shutdown();
    log_close();
    fs_shutdown();
}

void run_case_in_child(const lua_case &c, const std::string &obs_path)
{
    run_prepared_case_in_child(c, obs_path, nullptr);
}

// Only text closed by the mark is returned; a tail cut off by a crash is dropped. With | for the
// mark, "a||b" gives "a" and "". An observation must not contain the mark itself, or it would
// count as two.
std::vector<std::string> split_observations(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at = text.find(OBS_END); at != std::string::npos; at = text.find(OBS_END, start)) {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

lua_step make(lua_op op, const std::string &text = "")
{
    lua_step s;
    s.op = op;
    s.text = text;
    return s;
}

lua_step make_timed(lua_op op, uint32_t time)
{
    lua_step s = make(op);
    s.time = time;
    return s;
}

lua_step make_mouse(lua_op op, int32_t x, int32_t y, int32_t button)
{
    lua_step s = make(op);
    s.x = x;
    s.y = y;
    s.button = button;
    return s;
}

}  // namespace

// The builders only fill in a step; nothing runs until the case is observed.
lua_step lua_run(const std::string &code) { return make(lua_op::run, code); }
lua_step lua_frame(uint32_t time) { return make_timed(lua_op::frame, time); }
lua_step lua_threads(uint32_t time) { return make_timed(lua_op::threads, time); }
lua_step lua_events(uint32_t time) { return make_timed(lua_op::events, time); }
lua_step lua_render(uint32_t time) { return make_timed(lua_op::render, time); }

lua_step lua_key(const std::string &key, int32_t flags, bool repeat)
{
    lua_step s = make(lua_op::key_down, key);
    s.x = flags;
    s.y = repeat ? 1 : 0;
    return s;
}

lua_step lua_key_up(const std::string &key) { return make(lua_op::key_up, key); }
lua_step lua_mouse_move(int32_t x, int32_t y) { return make_mouse(lua_op::mouse_move, x, y, 0); }
lua_step lua_mouse_down(int32_t x, int32_t y, int32_t button)
{
    return make_mouse(lua_op::mouse_down, x, y, button);
}
lua_step lua_mouse_up(int32_t x, int32_t y, int32_t button)
{
    return make_mouse(lua_op::mouse_up, x, y, button);
}
lua_step lua_pointer(int32_t x, int32_t y) { return make_mouse(lua_op::pointer, x, y, 0); }

// The added return lets the expression be a list: "1, 'a'" yields two values, shown as 1, "a".
// Expected strings therefore need their quotes.
lua_step lua_expect(const std::string &expression, const std::string &expected)
{
    lua_step s = make(lua_op::expect, "return " + expression);
    s.expected = expected;
    return s;
}

lua_step lua_calls(const std::vector<std::string> &prefixes, const std::vector<std::string> &calls)
{
    lua_step s = make(lua_op::calls);
    s.prefixes = prefixes;
    s.calls = calls;
    return s;
}

lua_step lua_draws(const std::vector<std::string> &calls) { return lua_calls(DRAW_PREFIXES, calls); }

lua_step lua_log_count(const std::string &text, int32_t count)
{
    lua_step s = make(lua_op::log_count, text);
    s.count = count;
    return s;
}

// last is included only when a step lands on it: 0, 100, 40 gives frames at 0, 40 and 80, and a
// first above last gives none. step must be above 0, and last + step must fit in 32 bits, or the
// loop would not end.
std::vector<lua_step> lua_frames(uint32_t first, uint32_t last, uint32_t step)
{
    std::vector<lua_step> out;
    for (uint32_t t = first; t <= last; t += step)
        out.push_back(lua_frame(t));
    return out;
}

std::vector<std::string> lua_case_observe(const lua_case &c)
{
    // Made before the first write and kept until the log has been read, as the files below go by
    // relative names.
    temp_dir dir;
    write_host_file(HELPERS_FILE, HELPERS);
    write_host_file("main.lua", std::string("dofile('") + HELPERS_FILE + "') " + c.main_lua);
    for (const auto &[name, bytes] : c.files)
        write_host_file(name, bytes);
    // Named in the parent, so both processes agree on it, and absolute, so it stays apart from the
    // case's files. The name differs only by process, so cases in one process must run one after
    // another.
    const std::string obs_path = "/tmp/quillamo-lua-case-" + std::to_string(getpid());
    run_result r = run_in_child([&] { run_case_in_child(c, obs_path); });
    std::vector<std::string> obs = split_observations(read_host_file(obs_path));
    unlink(obs_path.c_str());
    // A bad exit or a wrong number of observations adds one more entry holding the child's status,
    // output and log.
    if (r.status != 0 || obs.size() != c.steps.size())
        obs.push_back("child ended with status " + std::to_string(r.status) + "\nstdout:\n" + r.out +
                      "\nstderr:\n" + r.err + "\nlog:\n" + read_host_file("quillamo.log"));
    return obs;
}

void lua_case_check(const lua_case &c)
{
    SCOPED_TRACE("case: " + c.name);
    std::vector<std::string> obs = lua_case_observe(c);
    // A child that did not end well left its report after what it observed.
    bool child_failed = obs.size() != c.steps.size();
    // The last entry is then the report and not a step's result: a case of five steps that crashes
    // in its third has two observations and the report, so n is 2.
    size_t n = child_failed ? obs.size() - 1 : obs.size();
    for (size_t i = 0; i < n; i++) {
        // Each failure names its step, counted from 1. The check does not stop at a mismatch, so
        // later steps are compared too.
        SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + describe(c.steps[i]));
        EXPECT_EQ(obs[i], expectation(c.steps[i]));
    }
    if (child_failed)
        ADD_FAILURE() << "after " << n << " of " << c.steps.size() << " steps: " << obs.back();
}

void lua_cases_check(const std::vector<lua_case> &cases)
{
    for (const lua_case &c : cases)
        lua_case_check(c);
}

// Makes an indexed-colour image whose pixels are palette indexes 0 to 3: transparent, red, green
// and blue. The one alpha entry covers index 0; the PNG standard makes the others opaque. With no
// pixels given the image is solid red, so 2 by 2 gets four samples of 1. Otherwise pixels should
// hold width * height values, row by row.
std::string lua_png(uint32_t width, uint32_t height, const std::vector<uint16_t> &pixels)
{
    png_fixture png;
    png.width = width;
    png.height = height;
    png.colour_type = 3;
    png.bit_depth = 8;
    png.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    png.trns_alpha = {0};
    png.samples = pixels.empty() ? std::vector<uint16_t>(static_cast<size_t>(width) * height, 1) : pixels;
    return png_encode(png);
}

namespace {

// The font's page: 8 x 8 greyscale, a 6 x 6 glyph at (0, 0) with an outline
// (127) round a body (255), the rest empty.
std::string font_page()
{
    png_fixture png;
    png.width = 8;
    png.height = 8;
    png.colour_type = 0;
    png.bit_depth = 8;
    // Samples go row by row: (5, 3) is outline, (2, 2) is body and (6, 0) is empty.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            png.samples.push_back(x >= 6 || y >= 6 ? 0 : (x == 0 || x == 5 || y == 0 || y == 5) ? 127 : 255);
    return png_encode(png);
}

}  // namespace

// A font whose text widths are easy to work out: the characters 33 to 126 all share the one glyph
// at (0, 0) and advance by 7, and a space draws nothing and advances by 4. "ab c" is thus 7 + 7 +
// 4 + 7 = 25 wide.
std::vector<std::pair<std::string, std::string>> lua_font_files()
{
    bmfont_fixture font;
    font.name = "Talk";
    font.line_height = 8;
    font.base = 6;
    // Must match the name the page is returned under below.
    font.pages = {"talk.png"};
    bmfont_char space;
    space.id = ' ';
    space.xadvance = 4;
    font.chars.push_back(space);
    for (uint32_t id = 33; id < 127; id++) {
        bmfont_char ch;
        ch.id = id;
        ch.width = 6;
        ch.height = 6;
        ch.xadvance = 7;
        font.chars.push_back(ch);
    }
    return {{"talk.fnt", bmfont_encode(font)}, {"talk.png", font_page()}};
}

// Like lua_case_observe, but writes into the caller's current directory and leaves the files
// there, so the caller can add files beforehand and look at the results afterwards. prepare runs
// in the child, so changes it makes to variables do not reach the caller.
std::vector<std::string> lua_case_observe_here(const lua_case &c, const std::function<void(lua_State *)> &prepare)
{
    write_host_file(HELPERS_FILE, HELPERS);
    write_host_file("main.lua", std::string("dofile('") + HELPERS_FILE + "') " + c.main_lua);
    for (const auto &[name, bytes] : c.files)
        write_host_file(name, bytes);
    const std::string obs_path = "/tmp/quillamo-lua-case-" + std::to_string(getpid());
    run_result r = run_in_child([&] { run_prepared_case_in_child(c, obs_path, prepare); });
    std::vector<std::string> obs = split_observations(read_host_file(obs_path));
    unlink(obs_path.c_str());
    if (r.status != 0 || obs.size() != c.steps.size())
        obs.push_back("child ended with status " + std::to_string(r.status) + "\nstdout:\n" + r.out +
                      "\nstderr:\n" + r.err + "\nlog:\n" + read_host_file("quillamo.log"));
    return obs;
}
