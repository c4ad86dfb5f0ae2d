// The DOS drivers: the timer with its IRQ0 entry, the keyboard with its IRQ1
// handler, the mouse through int 33h, the system driver's memory locks and
// write directory, a polled 16550A serial port, the OPL2/OPL3 ports and the
// PC speaker's gate and timer channel.
//
// Interrupts arrive between any two steps of the main loop; everything they
// touch is locked with the DPMI host, and a busy wait reaches the machine on
// every pass (a port read does; a wait on a memory variable idles).
#include "dos/dos.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "audio/pcspeaker.h"
#include "event.h"
#include "fs.h"
#include "graphics/palette.h"
#include "graphics/remap.h"
#include "log.h"
#include "pc/djgpp.h"

// The program's code as the linker lays it out, for locking it whole.
extern "C" char __executable_start[];
extern "C" char etext[];

volatile uint8_t host_is_windows = 0;

namespace {

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint8_t PIC_EOI = 0x20;

// Holds interrupts off for a scope and then puts the flag back as it was
// found, so that a function called from inside an interrupt handler does not
// let interrupts in there.
class interrupts_held {
public:
    interrupts_held() : was_enabled_(disable()) {}
    ~interrupts_held()
    {
        if (was_enabled_)
            enable();
    }
    interrupts_held(const interrupts_held &) = delete;
    interrupts_held &operator=(const interrupts_held &) = delete;

private:
    int was_enabled_;
};

void acknowledge_interrupt()
{
    outportb(PIC_COMMAND, PIC_EOI);
}

// One up, for a counter shared with the interrupt (one reader-writer each).
template <typename T>
void bump(volatile T &counter)
{
    counter = static_cast<T>(counter + 1);
}

void lock_data(const volatile void *address, unsigned long size)
{
    _go32_dpmi_lock_data(const_cast<void *>(address), size);
}

// ============================================================================
// Timer
// ============================================================================

constexpr uint16_t PIT_COMMAND = 0x43;
constexpr uint16_t PIT_CHANNEL0 = 0x40;
constexpr uint8_t PIT_CH0_RATE = 0x34;    // channel 0, low/high byte, mode 2
constexpr uint8_t PIT_CH0_SQUARE = 0x36;  // channel 0, low/high byte, mode 3
constexpr uint16_t PIT_DIVISOR_NORMAL = 1193;  // about 1000.15 interrupts a second
constexpr uint16_t PIT_DIVISOR_HIGH = 74;      // about 16,124
constexpr uint16_t TIMER_BIOS_PERIOD = 54;
constexpr uint32_t TIMER_HIGH_PER_MS = 16;
constexpr int32_t TIMER_SLOTS = 256;
constexpr float MS_PER_BIOS_TICK = 54.924656f;
constexpr float BIOS_TICKS_PER_MS = 0.0182068f;
constexpr double BIOS_TICKS_PER_SECOND = 18.2067597;
// The machine-code entry this function stands for was 123 bytes long.
constexpr unsigned long TIMER_ENTRY_SIZE = 123;

struct timer_slot {
    int32_t id;
    timer_callback cb;
    void *param;
    uint32_t interval;
    uint32_t count;
};

// Everything the interrupt and the main loop share, in one block that the
// start locks as one range.
struct timer_state_block {
    volatile uint16_t timer_bios_count;
    volatile uint16_t timer_bios_period;
    volatile uint32_t timer_millis;
    volatile uint32_t timer_hr_count;
    volatile uint32_t timer_chained_ticks;
    volatile uint32_t timer_tick_outcome;  // the body's scratch: 1 pass on, 0 acknowledge
    volatile uint8_t timer_installed;
    volatile uint8_t timer_high_res;
    volatile uint8_t mouse_call_active;
    _go32_dpmi_seginfo timer_old_vector;
    _go32_dpmi_seginfo timer_new_vector;
    std::array<timer_slot, TIMER_SLOTS> timer_slots;
    volatile int32_t timer_last_id;
    volatile int32_t timer_slot_count;
};

timer_state_block timer_state;

float timer_ms_per_tick = MS_PER_BIOS_TICK;
float timer_ticks_per_ms = BIOS_TICKS_PER_MS;
// The entry's private stack block; its second word is the busy flag, and the
// stack would grow down from its end.
uint8_t *timer_irq_stack = nullptr;
uint8_t *timer_irq_stack_top = nullptr;
volatile uint32_t *timer_irq_busy = nullptr;
// The busy flag when the stack block could not be had.
volatile uint32_t timer_irq_spare_busy = 0;
bool timer_exit_registered = false;

uint32_t bios_ticks()
{
    return static_cast<uint32_t>(biostime(0, 0));
}

void pit_program_channel0(uint8_t command, uint16_t divisor)
{
    outportb(PIT_COMMAND, command);
    outportb(PIT_CHANNEL0, static_cast<uint8_t>(divisor & 0xFF));
    outportb(PIT_CHANNEL0, static_cast<uint8_t>(divisor >> 8));
}

// Runs every callback whose interval is up; a callback that answers 0 is
// removed, and the last slot moved into its place waits for the next tick.
void timer_run_callbacks()
{
    for (int32_t i = 0; i < timer_state.timer_slot_count; i++) {
        timer_slot &slot = timer_state.timer_slots[static_cast<size_t>(i)];
        slot.count++;
        if (slot.count != slot.interval)
            continue;
        uint32_t next = slot.cb(slot.param, slot.id, slot.interval);
        if (next != 0) {
            slot.interval = next;
            slot.count = 0;
            continue;
        }
        int32_t last = timer_state.timer_slot_count - 1;
        timer_state.timer_slot_count = last;
        if (i != last)
            slot = timer_state.timer_slots[static_cast<size_t>(last)];
        timer_state.timer_slots[static_cast<size_t>(last)] = timer_slot{};
    }
}

// The handler body, with interrupts disabled; true passes the tick on to the
// previous handler, which acknowledges it itself.
bool timer_irq()
{
    if (timer_state.timer_high_res) {
        bump(timer_state.timer_hr_count);
        pcspeaker_sample_tick();
    }
    pcspeaker_data_tick();
    if (timer_state.timer_high_res && timer_state.timer_hr_count % TIMER_HIGH_PER_MS != 0) {
        // A speaker slot or callback may have let interrupts in: shut them
        // out again before the acknowledgement, or the next tick would nest.
        disable();
        acknowledge_interrupt();
        return timer_state.mouse_call_active;
    }
    bump(timer_state.timer_millis);
    bump(timer_state.timer_bios_count);
    if (timer_state.timer_bios_count >= timer_state.timer_bios_period) {
        timer_state.timer_bios_count = 0;
        bump(timer_state.timer_chained_ticks);
        timer_state.timer_tick_outcome = 1;
    } else {
        timer_state.timer_tick_outcome = 0;
    }
    timer_run_callbacks();
    disable();
    if (timer_state.timer_tick_outcome)
        return true;
    acknowledge_interrupt();
    return timer_state.mouse_call_active;
}

// The IRQ0 entry. A tick that finds the body still running (only possible
// when something inside it acknowledged early and let interrupts in) is
// acknowledged and dropped, so the controller keeps delivering ticks.
void timer_irq_wrapper()
{
    if (*timer_irq_busy) {
        acknowledge_interrupt();
        return;
    }
    *timer_irq_busy = 1;
    // Here the machine-code entry switched to the private stack; the body
    // runs on the stack the machine delivers the interrupt on.
    bool pass_on = timer_irq();
    *timer_irq_busy = 0;
    // The entry's far jump to the previous handler, which acknowledges the
    // tick itself.
    if (pass_on)
        pc_chain_vector(&timer_state.timer_old_vector);
}

void timer_build_irq_wrapper()
{
    timer_irq_stack = static_cast<uint8_t *>(calloc(_go32_interrupt_stack_size, 1));
    if (timer_irq_stack) {
        lock_data(timer_irq_stack, _go32_interrupt_stack_size);
        timer_irq_busy = reinterpret_cast<volatile uint32_t *>(timer_irq_stack) + 1;
        timer_irq_stack_top = timer_irq_stack + _go32_interrupt_stack_size;
    } else {
        timer_irq_busy = &timer_irq_spare_busy;
        timer_irq_stack_top = nullptr;
    }
    *timer_irq_busy = 0;
    _go32_dpmi_lock_code(reinterpret_cast<void *>(&timer_irq_wrapper), TIMER_ENTRY_SIZE);
    timer_state.timer_new_vector = _go32_dpmi_seginfo{};
    timer_state.timer_new_vector.pm_offset = reinterpret_cast<uintptr_t>(&timer_irq_wrapper);
    timer_state.timer_new_vector.pm_selector = _go32_my_cs();
}

void timer_shutdown();

void timer_log_host()
{
    __dpmi_regs r{};
    r.x.ax = 0x3000;
    __dpmi_simulate_real_mode_interrupt(0x21, &r);
    errno = 0;
    __dpmi_yield();
    if (errno != ENOSYS)
        host_is_windows = 1;
    log_debug("dos:timer_init: DOS version %d.%02d\n", r.h.al, r.h.ah);
    log_debug("dos:timer_init: %s DPMI server detected\n",
              host_is_windows ? "Windows" : "Bare metal");
}

void timer_init()
{
    timer_log_host();
    if (timer_state.timer_installed)
        return;
    log_debug("dos:timer_init: Replacing DOS timer interrupt...\n");
    {
        interrupts_held held;
        timer_state.timer_installed = 1;
        timer_state.timer_bios_count = 0;
        timer_state.timer_bios_period = TIMER_BIOS_PERIOD;
        timer_state.timer_millis = 0;
        timer_state.timer_hr_count = 0;
        timer_state.timer_chained_ticks = 0;
        timer_ms_per_tick = 1.0f;
        timer_ticks_per_ms = 1.0f;
        lock_data(&timer_state, sizeof timer_state);
        _go32_dpmi_get_protected_mode_interrupt_vector(8, &timer_state.timer_old_vector);
        timer_build_irq_wrapper();
        _go32_dpmi_set_protected_mode_interrupt_vector(8, &timer_state.timer_new_vector);
    }
    {
        interrupts_held held;
        pit_program_channel0(PIT_CH0_RATE, PIT_DIVISOR_NORMAL);
        timer_state.timer_high_res = 0;
    }
    // The process may end through exit anywhere after this; a second call of
    // the shutdown does nothing, so one registration serves every start.
    if (!timer_exit_registered) {
        timer_exit_registered = true;
        atexit(timer_shutdown);
    }
}

uint8_t from_bcd(uint8_t v)
{
    return static_cast<uint8_t>((v >> 4) * 10 + (v & 0x0F));
}

// The BIOS time of day ran fast while ticks were passed on: set it again from
// the real-time clock, truncated to a whole tick.
void timer_reset_bios_clock()
{
    __dpmi_regs r{};
    r.h.ah = 0x02;
    __dpmi_simulate_real_mode_interrupt(0x1A, &r);
    int seconds = from_bcd(r.h.ch) * 3600 + from_bcd(r.h.cl) * 60 + from_bcd(r.h.dh);
    auto ticks = static_cast<long>(seconds * BIOS_TICKS_PER_SECOND);
    biostime(1, ticks);
}

void timer_shutdown()
{
    if (!timer_state.timer_installed)
        return;
    {
        interrupts_held held;
        pit_program_channel0(PIT_CH0_SQUARE, 0);
        _go32_dpmi_set_protected_mode_interrupt_vector(8, &timer_state.timer_old_vector);
        free(timer_irq_stack);
        timer_irq_stack = nullptr;
        timer_irq_stack_top = nullptr;
        timer_irq_busy = nullptr;
    }
    timer_reset_bios_clock();
    timer_state.timer_installed = 0;
    timer_ticks_per_ms = BIOS_TICKS_PER_MS;
    timer_ms_per_tick = MS_PER_BIOS_TICK;
    log_debug("dos:timer_shutdown: %d old ticks, %d millis\n",
              static_cast<int>(timer_state.timer_chained_ticks),
              static_cast<int>(timer_state.timer_millis));
}

uint32_t timer_get_ticks()
{
    if (timer_state.timer_installed)
        return timer_state.timer_millis;
    return bios_ticks();
}

uint32_t timer_get_millis()
{
    if (timer_state.timer_installed)
        return timer_state.timer_millis;
    uint64_t ticks = bios_ticks();
    float ms = static_cast<float>(ticks) * timer_ms_per_tick;
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

// The unit sleeps count in: milliseconds while installed, else BIOS ticks.
uint32_t timer_sleep_source()
{
    return timer_state.timer_installed ? timer_state.timer_millis : bios_ticks();
}

uint32_t timer_sleep(uint32_t ms)
{
    double units = static_cast<double>(static_cast<float>(ms) * timer_ticks_per_ms) + 1.0;
    // A target beyond 32 bits is held at the largest one, not converted
    // out of range.
    uint32_t target = units >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(units);
    uint32_t start = timer_sleep_source();
    uint32_t elapsed;
    do {
        if (host_is_windows)
            __dpmi_yield();
        else
            pc_idle();  // a pass of the spin: the clock moves only in the interrupt
        elapsed = timer_sleep_source() - start;
    } while (elapsed < target);
    return elapsed;
}

int32_t timer_add_callback(uint32_t interval, timer_callback cb, void *param)
{
    int32_t slot = timer_state.timer_slot_count;
    if (slot >= TIMER_SLOTS)
        return 0;
    int32_t id = timer_state.timer_last_id + 1;
    timer_state.timer_last_id = id;
    timer_state.timer_slots[static_cast<size_t>(slot)] = timer_slot{id, cb, param, interval, 0};
    log_debug("timer_add_callback: Adding timer id %d to slot %d\n", id, slot);
    // Only now does the interrupt see the slot, whole.
    timer_state.timer_slot_count = slot + 1;
    timer_print();
    return id;
}

bool timer_remove_callback(int32_t id)
{
    int32_t i = 0;
    while (i < timer_state.timer_slot_count &&
           timer_state.timer_slots[static_cast<size_t>(i)].id != id)
        i++;
    if (i >= timer_state.timer_slot_count)
        return false;
    int32_t last = timer_state.timer_slot_count - 1;
    timer_state.timer_slot_count = last;
    if (i != last)
        timer_state.timer_slots[static_cast<size_t>(i)] =
            timer_state.timer_slots[static_cast<size_t>(last)];
    timer_state.timer_slots[static_cast<size_t>(last)] = timer_slot{};
    log_debug("timer_remove_callback: Removing timer id %d from slot %d\n", id, i);
    timer_print();
    return true;
}

bool timer_has_high_res()
{
    return !host_is_windows;
}

bool timer_get_high_res()
{
    return timer_state.timer_high_res;
}

// Also called from inside the interrupt (the end of a sample), where the
// interrupt flag must stay as it was found.
void timer_set_high_res(bool on)
{
    if (!timer_state.timer_installed)
        return;
    interrupts_held held;
    pit_program_channel0(PIT_CH0_RATE, on ? PIT_DIVISOR_HIGH : PIT_DIVISOR_NORMAL);
    timer_state.timer_high_res = on ? 1 : 0;
}

// ============================================================================
// Keyboard
// ============================================================================

constexpr uint16_t KBC_DATA = 0x60;
constexpr uint8_t KBC_SET_LEDS = 0xED;
constexpr uint8_t SCAN_EXTENDED = 0xE0;
constexpr uint8_t SCAN_RELEASE = 0x80;
constexpr uint8_t SCAN_CAPSLOCK = 0x3A;
constexpr uint8_t SCAN_NUMLOCK = 0x45;
constexpr uint8_t SCAN_SCROLLLOCK = 0x46;
constexpr uint8_t SCAN_LCTRL = 0x1D;
constexpr uint8_t SCAN_RCTRL = 0x64;
constexpr uint8_t SCAN_LALT = 0x38;
constexpr uint8_t SCAN_LSHIFT = 0x2A;
constexpr uint8_t SCAN_RSHIFT = 0x36;
constexpr uint8_t RING_SLOTS = 32;
constexpr int KEY_CODES = 128;

struct scancode_record {
    uint8_t released;  // 0 press, 1 release
    uint8_t scancode;  // set-1 code without its release bit
    uint8_t repeat;    // the key was already down
};

// The ring between the interrupt and the update, with its free-running
// indices (the slot is the index modulo 32), locked as one range.
struct scancode_ring_block {
    std::array<scancode_record, RING_SLOTS> scancode_ring;
    volatile uint8_t scancode_read_index;
    volatile uint8_t scancode_write_index;
};
static_assert(sizeof(scancode_ring_block) == 98);

scancode_ring_block keyboard_ring;
volatile uint8_t key_down[KEY_CODES];
volatile uint8_t lock_flags = 0;
volatile uint8_t key_repeat_enabled = 0;
_go32_dpmi_seginfo keyboard_old_vector;
_go32_dpmi_seginfo keyboard_new_vector;
bool keyboard_installed = false;
bool keyboard_exit_registered = false;

// By set-1 scan code. The keypad keys share the names of the main-block keys
// they duplicate; codes from 0x60 on are reached only by other controller
// bytes (the Pause key's 0xE1 prefix, the keyboard's 0xFA acknowledgement).
const char *const key_names[KEY_CODES + 1] = {
    "?", "escape", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "backspace", "tab",
    "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]", "return", "lctrl", "a", "s",
    "d", "f", "g", "h", "j", "k", "l", ";", "\"", "`", "lshift", "\\", "z", "x", "c", "v",
    "b", "n", "m", ",", ".", "/", "rshift", "*", "lalt", "space", "capslock", "f1", "f2", "f3",
    "f4", "f5",
    "f6", "f7", "f8", "f9", "f10", "numlock", "scrolllock", "home", "up", "pageup", "-", "left",
    "5", "right", "+", "end",
    "down", "pagedown", "insert", "delete", "?", "?", "?", "f11", "f12", "?", "?", "?", "?", "?",
    "?", "?",
    "enter", "lctrl", "/", "f12", "rctrl", "pause", "home", "up", "pageup", "left", "right",
    "end", "down", "pagedown", "insert", "?",
    "?", "?", "?", "?", "?", "?", "?", "pause", "?", "?", "?", "?", "?", "?", "?", "?",
    nullptr,
};

void keyboard_append(uint8_t released, uint8_t code, uint8_t repeat)
{
    uint8_t w = keyboard_ring.scancode_write_index;
    keyboard_ring.scancode_ring[w % RING_SLOTS] = scancode_record{released, code, repeat};
    // The slot is whole before the update can see it.
    keyboard_ring.scancode_write_index = static_cast<uint8_t>(w + 1);
}

void keyboard_toggle_locks(uint8_t code)
{
    if (code == SCAN_CAPSLOCK)
        lock_flags = static_cast<uint8_t>(lock_flags ^ KEY_FLAG_CAPS);
    else if (code == SCAN_NUMLOCK)
        lock_flags = static_cast<uint8_t>(lock_flags ^ KEY_FLAG_NUM);
    else if (code == SCAN_SCROLLLOCK)
        lock_flags = static_cast<uint8_t>(lock_flags ^ KEY_FLAG_SCRL);
}

// One byte from the controller per interrupt.
void keyboard_irq()
{
    uint8_t w = keyboard_ring.scancode_write_index;
    if ((w + 1) % RING_SLOTS == keyboard_ring.scancode_read_index % RING_SLOTS) {
        inportb(KBC_DATA);  // no room: the byte is lost
        acknowledge_interrupt();
        return;
    }
    uint8_t b = inportb(KBC_DATA);
    if (b == SCAN_EXTENDED) {
        // The prefix is skipped: the key arrives as the code it duplicates.
    } else if (b >= SCAN_RELEASE) {
        auto code = static_cast<uint8_t>(b - SCAN_RELEASE);
        key_down[code] = 0;
        keyboard_append(1, code, 0);
    } else {
        uint8_t was = key_down[b];
        if (!was || key_repeat_enabled) {
            key_down[b] = 1;
            keyboard_append(0, b, was);
        }
        keyboard_toggle_locks(b);
    }
    acknowledge_interrupt();
}

uint8_t keyboard_flags()
{
    uint8_t flags = lock_flags;
    if (key_down[SCAN_LCTRL] || key_down[SCAN_RCTRL])
        flags |= KEY_FLAG_CTRL;
    if (key_down[SCAN_LALT])
        flags |= KEY_FLAG_ALT;
    if (key_down[SCAN_LSHIFT] || key_down[SCAN_RSHIFT])
        flags |= KEY_FLAG_SHIFT;
    return flags;
}

void keyboard_update()
{
    while (keyboard_ring.scancode_read_index != keyboard_ring.scancode_write_index) {
        uint8_t r = keyboard_ring.scancode_read_index;
        scancode_record rec = keyboard_ring.scancode_ring[r % RING_SLOTS];
        keyboard_ring.scancode_read_index = static_cast<uint8_t>(r + 1);
        event *e = event_push(rec.released ? EVENT_KEY_UP : EVENT_KEY_DOWN);
        e->key.key = key_names[rec.scancode];
        e->key.is_repeat = rec.repeat ? 1 : 0;
        e->key.flags = keyboard_flags();
    }
}

// Also the exit handler, so that every exit gives the keyboard back to the
// BIOS; a second call does nothing.
void keyboard_shutdown()
{
    if (!keyboard_installed)
        return;
    interrupts_held held;
    _go32_dpmi_set_protected_mode_interrupt_vector(9, &keyboard_old_vector);
    _go32_dpmi_free_iret_wrapper(&keyboard_new_vector);
    keyboard_installed = false;
}

void keyboard_init()
{
    {
        interrupts_held held;
        keyboard_ring = scancode_ring_block{};
        lock_data(key_down, sizeof key_down);
        lock_data(&lock_flags, sizeof lock_flags);
        lock_data(&keyboard_ring, sizeof keyboard_ring);
        // Read in the interrupt too; locked by itself, as nothing places it
        // next to the key table.
        lock_data(&key_repeat_enabled, sizeof key_repeat_enabled);
        _go32_dpmi_get_protected_mode_interrupt_vector(9, &keyboard_old_vector);
        keyboard_new_vector = _go32_dpmi_seginfo{};
        keyboard_new_vector.pm_offset = reinterpret_cast<uintptr_t>(&keyboard_irq);
        keyboard_new_vector.pm_selector = _go32_my_cs();
        _go32_dpmi_allocate_iret_wrapper(&keyboard_new_vector);
        _go32_dpmi_set_protected_mode_interrupt_vector(9, &keyboard_new_vector);
        keyboard_installed = true;
    }
    if (!keyboard_exit_registered) {
        keyboard_exit_registered = true;
        atexit(keyboard_shutdown);
    }
    // All LEDs off, as the lock flags start; neither write waits.
    outportb(KBC_DATA, KBC_SET_LEDS);
    outportb(KBC_DATA, 0x00);
}

void keyboard_set_repeat(bool on)
{
    key_repeat_enabled = on ? 1 : 0;
}

bool keyboard_is_key_down(const char *name)
{
    if (!name)
        return false;
    for (int code = 0; code < KEY_CODES; code++)
        if (strcmp(key_names[code], name) == 0)
            return key_down[code] == 1;
    return false;
}

// ============================================================================
// Mouse
// ============================================================================

constexpr int MOUSE_BUTTONS = 3;

int32_t mouse_present = 0;
int32_t mouse_x = 0, mouse_y = 0;
int32_t mouse_last_x = 0, mouse_last_y = 0;
std::array<uint8_t, MOUSE_BUTTONS> mouse_buttons{};

// One call of the mouse driver; while it runs, the timer passes its ticks on
// to the previous handler as well.
void mouse_call(REGS *r, uint16_t function, uint16_t bx)
{
    timer_state.mouse_call_active = 1;
    *r = REGS{};
    r->x.ax = function;
    r->x.bx = bx;
    int86(0x33, r, r);
    timer_state.mouse_call_active = 0;
}

void mouse_init()
{
    REGS r;
    mouse_call(&r, 0x0000, 0);
    mouse_present = r.x.ax != 0 ? 1 : 0;
}

void mouse_push_button(uint32_t type, int b)
{
    event *e = event_push(type);
    e->mouse.x = mouse_x;
    e->mouse.y = mouse_y;
    e->mouse.button = 1u << b;
    mouse_buttons[static_cast<size_t>(b)] = type == EVENT_MOUSE_DOWN ? 1 : 0;
}

void mouse_update()
{
    if (!mouse_present)
        return;
    REGS r;
    mouse_call(&r, 0x0003, 0);
    int32_t x = r.x.cx >> 1;
    int32_t y = r.x.dx;
    mouse_x = x;
    mouse_y = y;
    if (x != mouse_last_x || y != mouse_last_y) {
        event *e = event_push(EVENT_MOUSE_MOVE);
        e->mouse.x = x;
        e->mouse.y = y;
        e->mouse.dx = x - mouse_last_x;
        e->mouse.dy = y - mouse_last_y;
    }
    mouse_last_x = x;
    mouse_last_y = y;
    for (int b = 0; b < MOUSE_BUTTONS; b++) {
        mouse_call(&r, 0x0005, static_cast<uint16_t>(b));
        uint16_t presses = r.x.bx;
        mouse_call(&r, 0x0006, static_cast<uint16_t>(b));
        uint16_t releases = r.x.bx;
        // A button that was down can only have been released first: report
        // the release before the press that followed it, and a further
        // release after that, or the button would stay down for the game.
        if (mouse_buttons[static_cast<size_t>(b)] && releases) {
            mouse_push_button(EVENT_MOUSE_UP, b);
            if (presses)
                mouse_push_button(EVENT_MOUSE_DOWN, b);
            if (presses && releases > presses)
                mouse_push_button(EVENT_MOUSE_UP, b);
            continue;
        }
        if (presses)
            mouse_push_button(EVENT_MOUSE_DOWN, b);
        if (releases)
            mouse_push_button(EVENT_MOUSE_UP, b);
        // Pressed again after that release: the button is still down.
        if (releases && presses > releases)
            mouse_push_button(EVENT_MOUSE_DOWN, b);
    }
}

void mouse_shutdown() {}

int32_t mouse_get_x()
{
    return mouse_x;
}

int32_t mouse_get_y()
{
    return mouse_y;
}

// A button number outside 0 to 2 is no button, rather than a read beside
// the table.
bool mouse_is_button_down(int32_t button)
{
    if (button < 0 || button >= MOUSE_BUTTONS)
        return false;
    return mouse_buttons[static_cast<size_t>(button)];
}

bool mouse_using_touch()
{
    return false;
}

// ============================================================================
// System
// ============================================================================

constexpr size_t APP_DATA_PATH_SIZE = 512;

// What the interrupt handlers can reach through the driver tables: the driver
// pointers, the palette state beside them, the tables, and the whole code.
void sys_init()
{
    lock_data(&sys_drv, sizeof sys_drv);
    lock_data(&timer_drv, sizeof timer_drv);
    lock_data(&keyboard_drv, sizeof keyboard_drv);
    lock_data(&mouse_drv, sizeof mouse_drv);
    lock_data(&serial_drv, sizeof serial_drv);
    lock_data(&opl_drv, sizeof opl_drv);
    lock_data(&pcspeaker_drv, sizeof pcspeaker_drv);
    lock_data(&video_drv, sizeof video_drv);
    lock_data(&palette_count, sizeof palette_count);
    lock_data(&palette_revision, sizeof palette_revision);
    lock_data(palette_rgb.data(), sizeof palette_rgb);
    lock_data(&palette_remapper, sizeof palette_remapper);
    lock_data(&palette_remapper_mode, sizeof palette_remapper_mode);
    lock_data(&overscan_index, sizeof overscan_index);
    lock_data(remap_table.data(), sizeof remap_table);
    // The tables the pointers were set to in the first step of start-up.
    if (sys_drv)
        lock_data(sys_drv, sizeof(system_driver));
    if (timer_drv)
        lock_data(timer_drv, sizeof(timer_driver));
    if (keyboard_drv)
        lock_data(keyboard_drv, sizeof(keyboard_driver));
    if (mouse_drv)
        lock_data(mouse_drv, sizeof(mouse_driver));
    if (serial_drv)
        lock_data(serial_drv, sizeof(serial_driver));
    if (opl_drv)
        lock_data(opl_drv, sizeof(opl_driver));
    if (pcspeaker_drv)
        lock_data(pcspeaker_drv, sizeof(pcspeaker_driver));
    if (video_drv)
        lock_data(video_drv, sizeof(video_driver));
    _go32_dpmi_lock_code(__executable_start,
                         static_cast<unsigned long>(etext - __executable_start));
}

// The current directory with a trailing "/"; empty when it cannot be had.
char *sys_get_app_data_path()
{
    auto *path = static_cast<char *>(calloc(APP_DATA_PATH_SIZE, 1));
    if (!path)
        return nullptr;
    if (!getcwd(path, APP_DATA_PATH_SIZE)) {
        memset(path, 0, APP_DATA_PATH_SIZE);
        return path;
    }
    size_t n = strlen(path);
    if (n > 0 && n <= APP_DATA_PATH_SIZE - 2 && path[n - 1] != '/')
        path[n] = '/';
    return path;
}

void sys_set_game_info(const char *, const char *, const char *)
{
    char *path = sys_get_app_data_path();
    if (!path)
        return;
    fs_set_write_dir(path);
    free(path);
}

void sys_shutdown() {}

// ============================================================================
// Serial
// ============================================================================

constexpr uint16_t UART_DATA = 0;
constexpr uint16_t UART_DIVISOR_HIGH = 1;
constexpr uint16_t UART_FIFO = 2;  // FCR on write, IIR on read
constexpr uint16_t UART_LINE_CONTROL = 3;
constexpr uint16_t UART_MODEM_CONTROL = 4;
constexpr uint16_t UART_LINE_STATUS = 5;
constexpr uint16_t UART_MODEM_STATUS = 6;
constexpr uint8_t FCR_ENABLE_AND_CLEAR = 0x07;
constexpr uint8_t LCR_DIVISOR_ACCESS = 0x80;
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_DTR_RTS = 0x03;
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_THR_EMPTY = 0x20;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint32_t SERIAL_TIMEOUT_MS = 50;
constexpr size_t SERIAL_PRINTF_SIZE = 1024;

struct serial_device {
    const char *name;
    uint16_t base;
};

const serial_device serial_devices[] = {
    {"COM1", 0x3F8}, {"COM2", 0x2F8}, {"COM3", 0x3E8}, {"COM4", 0x2E8}};

volatile uint16_t serial_port = 0;

uint8_t serial_in(uint16_t offset)
{
    return inportb(static_cast<uint16_t>(serial_port + offset));
}

void serial_out(uint16_t offset, uint8_t value)
{
    outportb(static_cast<uint16_t>(serial_port + offset), value);
}

bool serial_dsr()
{
    return serial_in(UART_MODEM_STATUS) & MSR_DSR;
}

bool serial_data_ready()
{
    return serial_in(UART_LINE_STATUS) & LSR_DATA_READY;
}

void serial_close_device()
{
    if (!serial_port)
        return;
    serial_out(UART_MODEM_CONTROL, 0);
    serial_out(UART_FIFO, 0);
    serial_port = 0;
}

void serial_open_device(const char *name)
{
    if (name) {
        bool known = false;
        for (const serial_device &d : serial_devices) {
            if (strcmp(name, d.name) == 0) {
                serial_port = d.base;
                known = true;
            }
        }
        if (!known)
            log_debug("serial_open_device: Unknown device %s, ignoring\n", name);
    }
    if (!serial_port)
        return;
    // What the runtime's printf shows for a null name, when one reopens.
    const char *shown = name ? name : "(null)";
    serial_out(UART_FIFO, FCR_ENABLE_AND_CLEAR);
    uint8_t iir = serial_in(UART_FIFO);
    if ((iir & 0xF0) != 0xC0) {
        log_debug("serial_open_device: 16550 UART not found for %s (%02x), serial disabled\n",
                  shown, iir);
        serial_port = 0;
        return;
    }
    serial_out(UART_LINE_CONTROL, LCR_DIVISOR_ACCESS);
    serial_out(UART_DATA, 1);
    serial_out(UART_DIVISOR_HIGH, 0);
    serial_out(UART_LINE_CONTROL, LCR_8N1);
    if (serial_dsr() && serial_data_ready() && serial_in(UART_DATA) == 0xFF) {
        log_debug("serial_open_device: nothing on the other end of %s, serial disabled\n", shown);
        serial_close_device();
        return;
    }
    log_debug("serial_open_device: listening on UART %s\n", shown);
}

void serial_init() {}

void serial_shutdown()
{
    serial_close_device();
}

bool serial_rx_ready()
{
    return serial_port && serial_dsr() && serial_data_ready();
}

bool serial_tx_ready()
{
    return serial_port && (serial_in(UART_LINE_STATUS) & LSR_THR_EMPTY) &&
           (serial_in(UART_MODEM_STATUS) & (MSR_CTS | MSR_DSR)) == (MSR_CTS | MSR_DSR);
}

uint8_t serial_read_byte()
{
    return serial_port ? serial_in(UART_DATA) : 0xFF;
}

uint32_t serial_read(uint8_t *buffer, uint32_t length)
{
    if (!serial_port)
        return 0;
    serial_out(UART_MODEM_CONTROL, MCR_DTR_RTS);
    uint32_t last = timer_get_millis();
    if (length == 0)
        return 0;
    uint32_t count = 0;
    while (timer_get_millis() - last < SERIAL_TIMEOUT_MS) {
        if (serial_rx_ready()) {
            buffer[count++] = serial_in(UART_DATA);
            last = timer_get_millis();
            if (count == length)
                break;
        } else if (host_is_windows) {
            __dpmi_yield();
        }
    }
    return count;
}

void serial_write_byte(uint8_t value)
{
    if (serial_port)
        serial_out(UART_DATA, value);
}

// Waits until a byte can go out, at most 50 ms, so that a write to a port
// with nothing connected ends instead of hanging.
bool serial_wait_to_send()
{
    uint32_t start = timer_get_millis();
    for (;;) {
        if (serial_tx_ready())
            return true;
        if (timer_get_millis() - start >= SERIAL_TIMEOUT_MS)
            return false;
        if (host_is_windows)
            __dpmi_yield();
    }
}

uint32_t serial_write(const uint8_t *bytes, uint32_t length)
{
    if (!serial_port)
        return 0;
    serial_out(UART_MODEM_CONTROL, MCR_DTR_RTS);
    uint32_t sent = 0;
    while (sent < length && serial_wait_to_send())
        serial_out(UART_DATA, bytes[sent++]);
    serial_out(UART_MODEM_CONTROL, MCR_DTR);
    return sent;
}

__attribute__((format(printf, 1, 2))) int32_t serial_printf(const char *format, ...)
{
    if (!serial_port)
        return 0;
    char text[SERIAL_PRINTF_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        n = 0;
    if (n > static_cast<int>(sizeof text) - 1)
        n = static_cast<int>(sizeof text) - 1;
    serial_write(reinterpret_cast<const uint8_t *>(text), static_cast<uint32_t>(n));
    return n;
}

// ============================================================================
// OPL
// ============================================================================

constexpr uint16_t OPL_BANK0_INDEX = 0x388;
constexpr uint16_t OPL_BANK1_INDEX = 0x38A;
constexpr int OPL_INDEX_DELAY_READS = 6;
constexpr int OPL_DATA_DELAY_READS = 36;
constexpr uint8_t OPL_LAST_CLEARED = 245;

volatile uint8_t opl_present = 0;
volatile uint8_t opl3_present = 0;
bool opl_exit_registered = false;

// One register write with the chip's timing: the status reads after the index
// and after the data are the delays.
void opl_write_register(int bank, uint8_t index, uint8_t value)
{
    uint16_t port = bank ? OPL_BANK1_INDEX : OPL_BANK0_INDEX;
    outportb(port, index);
    for (int i = 0; i < OPL_INDEX_DELAY_READS; i++)
        inportb(port);
    outportb(static_cast<uint16_t>(port + 1), value);
    for (int i = 0; i < OPL_DATA_DELAY_READS; i++)
        inportb(port);
}

void opl_clear_registers()
{
    for (int r = 1; r <= OPL_LAST_CLEARED; r++) {
        opl_write_register(0, static_cast<uint8_t>(r), 0);
        opl_write_register(1, static_cast<uint8_t>(r), 0);
    }
}

// Also the exit handler. The flags go first: from then on the music tick,
// which may still run in the timer interrupt, writes nothing, so it can
// neither split one of the clear's index/data pairs nor key a voice again.
void opl_shutdown()
{
    bool found = opl_present || opl3_present;
    opl_present = 0;
    opl3_present = 0;
    if (found)
        opl_clear_registers();
}

void opl_init()
{
    opl_lock_flags();
    log_debug("dos:opl_init: Detecting Yamaha OPL chip...\n");
    opl_write_register(0, 4, 0x60);
    opl_write_register(0, 4, 0x80);
    uint8_t s1 = inportb(OPL_BANK0_INDEX);
    opl_write_register(0, 2, 0xFF);
    opl_write_register(0, 4, 0x21);
    timer_sleep(1);  // timer 1 runs out after 80 us
    uint8_t s2 = inportb(OPL_BANK0_INDEX);
    opl_write_register(0, 4, 0x60);
    opl_write_register(0, 4, 0x80);
    if ((s1 & 0xE0) != 0x00 || (s2 & 0xE0) != 0xC0) {
        log_debug("dos:opl_init: Yamaha OPL not found: %02x %02x\n", s1, s2);
        return;
    }
    opl_clear_registers();
    opl_present = 1;
    if (s2 & 0x06) {
        log_debug("dos:opl_init: found Yamaha OPL2\n");
    } else {
        opl3_present = 1;
        log_debug("dos:opl_init: found Yamaha OPL3\n");
    }
    if (!opl_exit_registered) {
        opl_exit_registered = true;
        atexit(opl_shutdown);
    }
}

// Only an OPL3 takes the player's writes; bit 8 of the register picks the bank.
void opl_write(uint16_t reg, uint8_t value)
{
    if (!opl3_present)
        return;
    opl_write_register((reg >> 8) & 1, static_cast<uint8_t>(reg & 0xFF), value);
}

bool opl_is_present()
{
    return opl_present || opl3_present;
}

// ============================================================================
// PC speaker
// ============================================================================

constexpr uint16_t SPEAKER_PORT = 0x61;
constexpr uint8_t SPEAKER_GATE_AND_DATA = 0x03;
constexpr uint16_t PIT_CHANNEL2 = 0x42;

bool pcspeaker_exit_registered = false;

// Also the exit handler: every exit leaves the speaker silent.
void pcspeaker_hw_shutdown()
{
    pcspeaker_shutdown();
}

void pcspeaker_hw_init()
{
    pcspeaker_init();
    if (!pcspeaker_exit_registered) {
        pcspeaker_exit_registered = true;
        atexit(pcspeaker_hw_shutdown);
    }
}

void pcspeaker_set_gate(bool on)
{
    uint8_t v = inportb(SPEAKER_PORT);
    v = on ? static_cast<uint8_t>(v | SPEAKER_GATE_AND_DATA)
           : static_cast<uint8_t>(v & ~SPEAKER_GATE_AND_DATA);
    outportb(SPEAKER_PORT, v);
}

void pcspeaker_set_counter_mode(uint16_t mode, bool lohi)
{
    outportb(PIT_COMMAND, static_cast<uint8_t>((lohi ? 0xB0 : 0x90) + (mode & 3) * 2));
}

void pcspeaker_write_counter8(uint8_t count)
{
    outportb(PIT_CHANNEL2, count);
}

void pcspeaker_write_counter16(uint16_t count)
{
    outportb(PIT_CHANNEL2, static_cast<uint8_t>(count & 0xFF));
    outportb(PIT_CHANNEL2, static_cast<uint8_t>(count >> 8));
}

}  // namespace

// ============================================================================
// Module functions and the tables
// ============================================================================

void timer_idle()
{
    if (host_is_windows)
        __dpmi_yield();
}

bool timer_poll(int32_t (*fn)(), uint32_t period)
{
    if (host_is_windows)
        __dpmi_yield();
    if (!fn)
        return true;
    uint32_t now = timer_get_millis();
    // Only 0 is a multiple of a period of 0 (no division by zero).
    bool multiple = period ? now % period == 0 : now == 0;
    if (!multiple)
        return true;
    return fn() > 0;
}

void timer_print()
{
    log_debug("timer_print: %d slots\n", static_cast<int>(timer_state.timer_slot_count));
    for (int32_t i = 0; i < timer_state.timer_slot_count; i++) {
        const timer_slot &s = timer_state.timer_slots[static_cast<size_t>(i)];
        log_debug("[%d] id: %d, count: %d, interval: %d, callback: %p\n", i, s.id,
                  static_cast<int>(s.count), static_cast<int>(s.interval),
                  reinterpret_cast<void *>(s.cb));
    }
}

void opl_lock_flags()
{
    lock_data(&opl_present, sizeof opl_present);
    lock_data(&opl3_present, sizeof opl3_present);
}

const system_driver dos_system_driver = {
    .init = sys_init,
    .set_game_info = sys_set_game_info,
    .get_app_data_path = sys_get_app_data_path,
    .shutdown = sys_shutdown,
};

const timer_driver dos_timer_driver = {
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

const keyboard_driver dos_keyboard_driver = {
    .init = keyboard_init,
    .update = keyboard_update,
    .shutdown = keyboard_shutdown,
    .set_repeat = keyboard_set_repeat,
    .is_key_down = keyboard_is_key_down,
};

const mouse_driver dos_mouse_driver = {
    .init = mouse_init,
    .update = mouse_update,
    .shutdown = mouse_shutdown,
    .get_x = mouse_get_x,
    .get_y = mouse_get_y,
    .is_button_down = mouse_is_button_down,
    .using_touch = mouse_using_touch,
};

const serial_driver dos_serial_driver = {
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

// The callback slots are the timer's own: the music tick runs in the timer
// interrupt.
const opl_driver dos_opl_driver = {
    .init = opl_init,
    .shutdown = opl_shutdown,
    .write = opl_write,
    .is_present = opl_is_present,
    .add_callback = timer_add_callback,
    .remove_callback = timer_remove_callback,
};

const pcspeaker_driver dos_pcspeaker_driver = {
    .init = pcspeaker_hw_init,
    .shutdown = pcspeaker_hw_shutdown,
    .set_gate = pcspeaker_set_gate,
    .set_counter_mode = pcspeaker_set_counter_mode,
    .write_counter8 = pcspeaker_write_counter8,
    .write_counter16 = pcspeaker_write_counter16,
};
