// The engine's event queue: a fixed ring of 2048 records holding at most 2047
// events. Producers push during a frame; the script event pass drains it.
// Used only from the main loop's thread.
#pragma once

#include <cstdint>

enum : uint32_t {
    EVENT_NULL = 0,
    EVENT_START = 1,
    EVENT_QUIT = 2,
    EVENT_RESET = 3,
    EVENT_KEY_DOWN = 4,
    EVENT_KEY_UP = 5,
    EVENT_MOUSE_MOVE = 6,
    EVENT_MOUSE_DOWN = 7,
    EVENT_MOUSE_UP = 8,
};

// Modifier and lock bits of a key event's flags.
enum : uint8_t {
    KEY_FLAG_CTRL = 1,
    KEY_FLAG_ALT = 2,
    KEY_FLAG_SHIFT = 4,
    KEY_FLAG_NUM = 8,
    KEY_FLAG_CAPS = 16,
    KEY_FLAG_SCRL = 32,
};

struct event {
    uint32_t type;
    union {
        struct {
            int32_t status;
        } quit;
        struct {
            char *state_path;  // heap copy owned by the event, or null
        } reset;
        struct {
            const char *key;  // constant name from the keyboard driver's table
            uint8_t flags;
            uint8_t is_repeat;
        } key;
        struct {
            int32_t x, y, dx, dy;  // mouseDown/mouseUp leave dx, dy unwritten
            uint32_t button;       // 1 left, 2 right, 4 middle
        } mouse;
    };
};

constexpr uint32_t EVENT_RING_SIZE = 2048;

// Zeroes every record; the indices are left alone.
void event_init();
// Claims the next record, stores the type and returns it for the caller to
// fill. A full queue drops its oldest event; the push never fails.
event *event_push(uint32_t type);
// The oldest waiting record, or null. It keeps its contents until a later
// push claims the slot again.
event *event_pop();
// Nothing to release.
void event_shutdown();
// How many events wait.
uint32_t event_count();
