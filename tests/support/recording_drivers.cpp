/*
 * Stands in for the platform's drivers with tables whose functions write each call down as text,
 * "slot(arguments)", and answer from one shared state. A call through a platform_*_driver
 * reference goes to its function, which records it through rec_call, runs the hook set for that
 * slot and then works out its answer. Tests steer the answers with the rec_set_* functions and
 * rec_script_millis, and read the calls back afterwards. Time stands still by itself: the clock
 * advances through the sleep slot and rec_timer_tick, and just the latter runs timer callbacks.
 * rec_reset brings the state back to its defaults between tests.
 */
#include "recording_drivers.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>

#include "fs.h"

namespace {

// The callback table kept as the DOS timer keeps its own, so that engine
// tests see the program's callback behaviour: slots 0 .. slot_count - 1 in
// use, a removed slot filled with the last one, ids counting up from 1 and
// never reused, at most 256 at a time.
constexpr int32_t REC_TIMER_SLOTS = 256;

// One callback of the table; a slot at or beyond slot_count is unused.
struct rec_slot_state {
    int32_t id;
    timer_callback cb;
    void *param;
    uint32_t interval;
    // Ticks since the callback was added or last called; it is due when this equals the interval.
    uint32_t count;
};

// Everything the drivers remember. The initial values here are also what rec_reset returns to.
struct rec_state {
    std::vector<std::string> calls;
    // Answers for the next clock reads, used up before `clock` is looked at.
    std::deque<uint32_t> millis_script;
    uint32_t clock = 0;
    std::array<rec_slot_state, REC_TIMER_SLOTS> slots{};
    // Also the index of the next free slot, as used slots have no gaps.
    int32_t slot_count = 0;
    int32_t last_id = 0;
    bool high_res = false;
    bool has_high_res = true;
    bool opl_present = true;
    std::string app_data_path = "./";
    int32_t mouse_x = 0, mouse_y = 0;
    std::string serial_in, serial_out;
    // Keyed by the slot's name without arguments, such as "timer.sleep".
    std::map<std::string, std::function<void()>> hooks;
    std::string dump_path;
};

// Made on first use, so it is ready even for code that runs during static initialization.
rec_state &rec()
{
    static rec_state *state = new rec_state;  // never destroyed: used by exit handlers
    return *state;
}

// No space follows the comma, so expected call texts must not have one either.
std::string rec_join(const std::vector<std::string> &args)
{
    std::string s;
    for (size_t i = 0; i < args.size(); i++)
        s += (i ? "," : "") + args[i];
    return s;
}

// The call is recorded before the hook runs, so a hook finds it as the last entry. The hook runs
// before the driver function works out its answer, so it can still change that answer, for example
// by moving the mouse during "mouse.get_x".
void rec_call(const std::string &name, const std::vector<std::string> &args = {})
{
    rec().calls.push_back(name + "(" + rec_join(args) + ")");
    auto hook = rec().hooks.find(name);
    // Calling an empty std::function would throw; with this test, setting an empty hook switches a
    // slot's hook off.
    if (hook != rec().hooks.end() && hook->second)
        hook->second();
}

std::string num(long long v)
{
    return std::to_string(v);
}

// Serves both get_ticks and get_millis, so the two draw from one script. With the script {100,
// 116} and the clock at 0, three reads give 100, 116 and 0.
uint32_t rec_clock_read()
{
    rec_state &s = rec();
    if (!s.millis_script.empty()) {
        uint32_t v = s.millis_script.front();
        s.millis_script.pop_front();
        return v;
    }
    return s.clock;
}

// System.
void sys_init() { rec_call("sys.init"); }
void sys_set_game_info(const char *name, const char *version, const char *id)
{
    // A std::string must not be built from a null pointer, so null is spelled out.
    rec_call("sys.set_game_info", {name ? name : "(null)", version ? version : "(null)", id ? id : "(null)"});
    // This reaches the real file system layer. The path is read now, so rec_set_app_data_path has
    // to be called earlier to have an effect here.
    fs_set_write_dir(rec().app_data_path.c_str());
}
char *sys_get_app_data_path()
{
    rec_call("sys.get_app_data_path");
    // Returns a heap copy made by strdup, separate from the stored path, which is to be released
    // with free.
    return strdup(rec().app_data_path.c_str());
}
void sys_shutdown() { rec_call("sys.shutdown"); }

// Timer.
void timer_init() { rec_call("timer.init"); }
void timer_shutdown() { rec_call("timer.shutdown"); }
uint32_t timer_get_ticks()
{
    rec_call("timer.get_ticks");
    return rec_clock_read();
}
uint32_t timer_get_millis()
{
    rec_call("timer.get_millis");
    return rec_clock_read();
}
uint32_t timer_sleep(uint32_t ms)
{
    rec_call("timer.sleep", {num(ms)});
    // Time passes without ticks: callbacks that would have been due meanwhile are not run and
    // their counts stay as they are.
    rec().clock += ms;
    return ms;
}
// The OPL table's callback slots are the timer's own functions, so both record
// under the name of the slot that was called.
int32_t rec_add_callback(uint32_t interval, timer_callback cb, void *param)
{
    rec_state &s = rec();
    int32_t slot = s.slot_count;
    // A full table answers 0, which is no valid id because ids start at 1.
    if (slot >= REC_TIMER_SLOTS)
        return 0;
    int32_t id = ++s.last_id;  // ids are never reused
    s.slots[static_cast<size_t>(slot)] = rec_slot_state{id, cb, param, interval, 0};
    s.slot_count = slot + 1;
    return id;
}
// The first slot with the id is emptied; the last slot in use moves into it.
bool rec_remove_callback(int32_t id)
{
    rec_state &s = rec();
    int32_t i = 0;
    while (i < s.slot_count && s.slots[static_cast<size_t>(i)].id != id)
        i++;
    if (i >= s.slot_count)
        return false;
    // Filling the gap with the last slot keeps the used slots together but changes their order:
    // removing id 1 from 1, 2, 3 leaves 3, 2.
    int32_t last = s.slot_count - 1;
    s.slot_count = last;
    if (i != last)
        s.slots[static_cast<size_t>(i)] = s.slots[static_cast<size_t>(last)];
    s.slots[static_cast<size_t>(last)] = rec_slot_state{};
    return true;
}
// One millisecond tick of the callbacks, in slot order: a callback whose count
// reaches its interval is called; a non-zero answer is its new interval, 0
// removes it, and the last slot moved into its place waits for the next tick.
void rec_run_callbacks()
{
    rec_state &s = rec();
    // slot_count is read anew on each pass, so a callback added by another callback is reached in
    // the same tick and already counts 1 for it.
    for (int32_t i = 0; i < s.slot_count; i++) {
        rec_slot_state &slot = s.slots[static_cast<size_t>(i)];
        slot.count++;
        // With interval 3, and 3 as each answer, the calls come on ticks 3, 6 and 9.
        if (slot.count != slot.interval)
            continue;
        uint32_t next = slot.cb(slot.param, slot.id, slot.interval);
        if (next != 0) {
            slot.interval = next;
            slot.count = 0;
            continue;
        }
        // The loop moves on past this index, so the callback moved here misses one count and comes
        // due a tick later than it otherwise would.
        int32_t last = s.slot_count - 1;
        s.slot_count = last;
        if (i != last)
            slot = s.slots[static_cast<size_t>(last)];
        s.slots[static_cast<size_t>(last)] = rec_slot_state{};
    }
}
int32_t timer_add_callback(uint32_t interval, timer_callback cb, void *param)
{
    // Recorded before the table is tried, so the call shows up even when no slot is free.
    rec_call("timer.add_callback", {num(interval)});
    return rec_add_callback(interval, cb, param);
}
bool timer_remove_callback(int32_t id)
{
    rec_call("timer.remove_callback", {num(id)});
    return rec_remove_callback(id);
}
bool timer_has_high_res()
{
    rec_call("timer.has_high_res");
    return rec().has_high_res;
}
bool timer_get_high_res()
{
    rec_call("timer.get_high_res");
    return rec().high_res;
}
void timer_set_high_res(bool on)
{
    rec_call("timer.set_high_res", {num(on)});
    rec().high_res = on;
}

// Keyboard.
void keyboard_init() { rec_call("keyboard.init"); }
void keyboard_update() { rec_call("keyboard.update"); }
void keyboard_shutdown() { rec_call("keyboard.shutdown"); }
void keyboard_set_repeat(bool on) { rec_call("keyboard.set_repeat", {num(on)}); }
// Held keys are not simulated: whatever the key, the answer is false.
bool keyboard_is_key_down(const char *key)
{
    rec_call("keyboard.is_key_down", {key});
    return false;
}

// Mouse.
void mouse_init() { rec_call("mouse.init"); }
void mouse_update() { rec_call("mouse.update"); }
void mouse_shutdown() { rec_call("mouse.shutdown"); }
int32_t mouse_get_x()
{
    rec_call("mouse.get_x");
    return rec().mouse_x;
}
int32_t mouse_get_y()
{
    rec_call("mouse.get_y");
    return rec().mouse_y;
}
// Buttons are not simulated either; rec_set_mouse sets the position alone.
bool mouse_is_button_down(int32_t button)
{
    rec_call("mouse.is_button_down", {num(button)});
    return false;
}
bool mouse_using_touch()
{
    rec_call("mouse.using_touch");
    return false;
}

// Serial.
void serial_init() { rec_call("serial.init"); }
void serial_shutdown() { rec_call("serial.shutdown"); }
void serial_open_device(const char *name) { rec_call("serial.open_device", {name}); }
void serial_close_device() { rec_call("serial.close_device"); }
bool serial_rx_ready()
{
    rec_call("serial.rx_ready");
    return !rec().serial_in.empty();
}
bool serial_tx_ready()
{
    rec_call("serial.tx_ready");
    return true;
}
uint8_t serial_read_byte()
{
    rec_call("serial.read_byte");
    std::string &in = rec().serial_in;
    // An empty input reads as 0, the same as a real zero byte; serial_rx_ready tells the two
    // apart.
    if (in.empty())
        return 0;
    uint8_t b = static_cast<uint8_t>(in[0]);
    in.erase(0, 1);
    return b;
}
// Takes at most what is left of the input, so the result can be smaller than `length`, down to 0.
// The recorded number is the length asked for, not the count delivered.
uint32_t serial_read(uint8_t *buffer, uint32_t length)
{
    rec_call("serial.read", {num(length)});
    std::string &in = rec().serial_in;
    uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(in.size()));
    memcpy(buffer, in.data(), n);
    in.erase(0, n);
    return n;
}
void serial_write_byte(uint8_t value)
{
    rec_call("serial.write_byte", {num(value)});
    rec().serial_out += static_cast<char>(value);
}
uint32_t serial_write(const uint8_t *bytes, uint32_t length)
{
    // The call text holds just the length; the bytes themselves are found through
    // rec_serial_output.
    rec_call("serial.write", {num(length)});
    rec().serial_out.append(reinterpret_cast<const char *>(bytes), length);
    return length;
}
__attribute__((format(printf, 1, 2))) int32_t serial_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    int n = vasprintf(&text, format, args);
    va_end(args);
    // After a failure the contents of `text` are undefined, so it is neither recorded nor freed.
    if (n < 0)
        return n;
    rec_call("serial.printf", {text});
    rec().serial_out += text;
    free(text);
    return n;
}

// OPL.
void opl_init() { rec_call("opl.init"); }
void opl_shutdown() { rec_call("opl.shutdown"); }
// Both numbers are recorded in decimal, the form that rad_opl_writes parses.
void opl_write(uint16_t reg, uint8_t value) { rec_call("opl.write", {num(reg), num(value)}); }
bool opl_is_present()
{
    rec_call("opl.is_present");
    return rec().opl_present;
}
// Shares slots and ids with the timer's callbacks, so an id given out here can also be removed
// through timer_remove_callback.
int32_t opl_add_callback(uint32_t interval, timer_callback cb, void *param)
{
    rec_call("opl.add_callback", {num(interval)});
    return rec_add_callback(interval, cb, param);
}
bool opl_remove_callback(int32_t id)
{
    rec_call("opl.remove_callback", {num(id)});
    return rec_remove_callback(id);
}

// PC speaker.
void pcspeaker_init() { rec_call("pcspeaker.init"); }
void pcspeaker_shutdown() { rec_call("pcspeaker.shutdown"); }
void pcspeaker_set_gate(bool on) { rec_call("pcspeaker.set_gate", {num(on)}); }
void pcspeaker_set_counter_mode(uint16_t mode, bool two_bytes)
{
    rec_call("pcspeaker.set_counter_mode", {num(mode), num(two_bytes)});
}
void pcspeaker_write_counter8(uint8_t count) { rec_call("pcspeaker.write_counter8", {num(count)}); }
void pcspeaker_write_counter16(uint16_t count) { rec_call("pcspeaker.write_counter16", {num(count)}); }

// Video.
void video_init() { rec_call("video.init"); }
void video_shutdown() { rec_call("video.shutdown"); }
void video_clear() { rec_call("video.clear"); }
// The image is not part of the text, so the call shows where and how something was drawn but not
// which image.
void video_blit_image(image *, int16_t x, int16_t y, uint8_t flags, int16_t sx0, int16_t sy0,
                      int16_t sx1, int16_t sy1)
{
    rec_call("video.blit_image", {num(x), num(y), num(flags), num(sx0), num(sy0), num(sx1), num(sy1)});
}
void video_draw_line(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t r, uint8_t g, uint8_t b)
{
    rec_call("video.draw_line", {num(x0), num(y0), num(x1), num(y1), num(r), num(g), num(b)});
}
void video_copy_to_vram() { rec_call("video.copy_to_vram"); }
void video_flip() { rec_call("video.flip"); }
void video_update_palette_slot(uint8_t index) { rec_call("video.update_palette_slot", {num(index)}); }
void video_free_hw_image(hw_image *) { rec_call("video.free_hw_image"); }
void video_set_palette_remapper(int32_t remapper, int32_t mode)
{
    rec_call("video.set_palette_remapper", {num(remapper), num(mode)});
}
void video_set_overscan_colour(uint8_t r, uint8_t g, uint8_t b)
{
    rec_call("video.set_overscan_colour", {num(r), num(g), num(b)});
}
void video_get_screen_dims(uint16_t *width, uint16_t *height)
{
    rec_call("video.get_screen_dims");
    *width = 320;
    *height = 200;
}

// In these tables a slot without an entry would be zero-initialized, and calling it would go
// through a null pointer, so a slot added to a driver needs its function here too.
const system_driver rec_system = {
    .init = sys_init,
    .set_game_info = sys_set_game_info,
    .get_app_data_path = sys_get_app_data_path,
    .shutdown = sys_shutdown,
};
const timer_driver rec_timer = {
    .init = timer_init,
    .shutdown = timer_shutdown,
    .get_ticks = timer_get_ticks,
    .get_millis = timer_get_millis,
    .sleep = timer_sleep,
    .add_callback = timer_add_callback,
    .remove_callback = timer_remove_callback,
    .has_high_res = timer_has_high_res,
    .get_high_res = timer_get_high_res,
    .set_high_res = timer_set_high_res,
};
const keyboard_driver rec_keyboard = {
    .init = keyboard_init,
    .update = keyboard_update,
    .shutdown = keyboard_shutdown,
    .set_repeat = keyboard_set_repeat,
    .is_key_down = keyboard_is_key_down,
};
const mouse_driver rec_mouse = {
    .init = mouse_init,
    .update = mouse_update,
    .shutdown = mouse_shutdown,
    .get_x = mouse_get_x,
    .get_y = mouse_get_y,
    .is_button_down = mouse_is_button_down,
    .using_touch = mouse_using_touch,
};
const serial_driver rec_serial = {
    .init = serial_init,
    .shutdown = serial_shutdown,
    .open_device = serial_open_device,
    .close_device = serial_close_device,
    .rx_ready = serial_rx_ready,
    .tx_ready = serial_tx_ready,
    .read_byte = serial_read_byte,
    .read = serial_read,
    .write_byte = serial_write_byte,
    .write = serial_write,
    .printf = serial_printf,
};
const opl_driver rec_opl = {
    .init = opl_init,
    .shutdown = opl_shutdown,
    .write = opl_write,
    .is_present = opl_is_present,
    .add_callback = opl_add_callback,
    .remove_callback = opl_remove_callback,
};
const pcspeaker_driver rec_pcspeaker = {
    .init = pcspeaker_init,
    .shutdown = pcspeaker_shutdown,
    .set_gate = pcspeaker_set_gate,
    .set_counter_mode = pcspeaker_set_counter_mode,
    .write_counter8 = pcspeaker_write_counter8,
    .write_counter16 = pcspeaker_write_counter16,
};
const video_driver rec_video = {
    .init = video_init,
    .shutdown = video_shutdown,
    .clear = video_clear,
    .blit_image = video_blit_image,
    .draw_line = video_draw_line,
    .copy_to_vram = video_copy_to_vram,
    .flip = video_flip,
    .update_palette_slot = video_update_palette_slot,
    .free_hw_image = video_free_hw_image,
    .set_palette_remapper = video_set_palette_remapper,
    .set_overscan_colour = video_set_overscan_colour,
    .get_screen_dims = video_get_screen_dims,
};

// Writes the calls that are in the list when the process exits; whatever rec_clear_calls or
// rec_reset removed earlier is gone.
void rec_write_dump()
{
    std::ofstream out(rec().dump_path);
    for (const std::string &c : rec().calls)
        out << c << "\n";
}

// An empty prefix matches every call, while an empty list matches none: rec_calls_matching({}) is
// empty and rec_calls_except({}) returns all calls.
bool starts_with_any(const std::string &s, const std::vector<std::string> &prefixes)
{
    for (const std::string &p : prefixes)
        if (s.compare(0, p.size(), p) == 0)
            return true;
    return false;
}

}  // namespace

// The tables are private to this file, and these references are the way in from outside. They bind
// to constant tables, so they are usable before any dynamic initialization has run.
const system_driver &platform_system_driver = rec_system;
const timer_driver &platform_timer_driver = rec_timer;
const keyboard_driver &platform_keyboard_driver = rec_keyboard;
const mouse_driver &platform_mouse_driver = rec_mouse;
const serial_driver &platform_serial_driver = rec_serial;
const opl_driver &platform_opl_driver = rec_opl;
const pcspeaker_driver &platform_pcspeaker_driver = rec_pcspeaker;
const video_driver &platform_video_driver = rec_video;

// Drops calls, hooks, callbacks and settings, and ids start at 1 again. The dump path is carried
// over because the exit handler stays registered and still needs it.
void rec_reset()
{
    std::string dump = rec().dump_path;
    rec() = rec_state();
    rec().dump_path = dump;
}

// Refers to the live list, which later driver calls extend and a reset empties; copy it to keep a
// snapshot.
const std::vector<std::string> &rec_calls()
{
    return rec().calls;
}

std::vector<std::string> rec_calls_matching(const std::vector<std::string> &prefixes)
{
    std::vector<std::string> out;
    for (const std::string &c : rec().calls)
        if (starts_with_any(c, prefixes))
            out.push_back(c);
    return out;
}

std::vector<std::string> rec_calls_except(const std::vector<std::string> &prefixes)
{
    std::vector<std::string> out;
    for (const std::string &c : rec().calls)
        if (!starts_with_any(c, prefixes))
            out.push_back(c);
    return out;
}

// Hooks, callbacks, clock and settings stay, so a test can drop the calls of its set-up and carry
// on.
void rec_clear_calls()
{
    rec().calls.clear();
}

// Replaces values that have not been read yet rather than adding to them.
void rec_script_millis(const std::vector<uint32_t> &values)
{
    rec().millis_script.assign(values.begin(), values.end());
}

// Goes one millisecond at a time and moves the clock first, so a callback that reads it sees the
// current tick. With interval 5 kept, 12 ms from the start give calls at 5 and 10. Scripted clock
// values are not used up by the ticks themselves.
void rec_timer_tick(uint32_t ms)
{
    for (uint32_t t = 0; t < ms; t++) {
        rec().clock++;
        rec_run_callbacks();
    }
}

// Counts callbacks added through the timer and the OPL tables together.
int32_t rec_timer_callback_count()
{
    return rec().slot_count;
}

// A second hook for the same slot replaces the first.
void rec_set_hook(const std::string &slot, std::function<void()> hook)
{
    rec().hooks[slot] = std::move(hook);
}

// Changes just the answer of has_high_res; set_high_res still stores what it is given.
void rec_set_has_high_res(bool has)
{
    rec().has_high_res = has;
}

void rec_set_opl_present(bool present)
{
    rec().opl_present = present;
}

void rec_set_app_data_path(const std::string &path)
{
    rec().app_data_path = path;
}

void rec_set_mouse(int32_t x, int32_t y)
{
    rec().mouse_x = x;
    rec().mouse_y = y;
}

// Replaces input that has not been read yet.
void rec_set_serial_input(const std::string &bytes)
{
    rec().serial_in = bytes;
}

// Collects the bytes of write_byte, write and printf in the order sent, until rec_reset.
const std::string &rec_serial_output()
{
    return rec().serial_out;
}

void rec_dump_calls_at_exit(const std::string &path)
{
    // A path already set means the handler is registered; a later call then just changes the path,
    // and the file is written once.
    bool first = rec().dump_path.empty();
    rec().dump_path = path;
    if (first)
        atexit(rec_write_dump);
}
