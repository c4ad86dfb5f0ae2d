// The eight driver interfaces: every access of the engine to a device or to
// the host system goes through one of these tables of plain function pointers.
// The engine holds one pointer per interface; the platform the program is
// linked with supplies one constant instance of each table.
#pragma once

#include <cstdint>

struct image;
struct hw_image;

// Runs inside the timer interrupt every `interval` milliseconds; returns the
// interval until its next call, or 0 to remove itself.
using timer_callback = uint32_t (*)(void *param, int32_t id, uint32_t interval);

struct system_driver {
    void (*init)();
    // The game has named itself: a write directory is set and mounted in front
    // of the search path. The strings are valid during the call; version may be null.
    void (*set_game_info)(const char *name, const char *version, const char *id);
    // A new heap string (caller frees) naming the directory the game writes to, ending in "/".
    char *(*get_app_data_path)();
    void (*shutdown)();
};

struct timer_driver {
    void (*init)();
    void (*shutdown)();  // a second call does nothing
    uint32_t (*get_ticks)();
    uint32_t (*get_millis)();  // also answers, coarser, before init
    uint32_t (*sleep)(uint32_t ms);
    int32_t (*add_callback)(uint32_t interval, timer_callback cb, void *param);  // 0 when full
    bool (*remove_callback)(int32_t id);
    bool (*has_high_res)();
    bool (*get_high_res)();
    void (*set_high_res)(bool on);
};

struct keyboard_driver {
    void (*init)();
    void (*update)();  // pushes keyDown/keyUp events captured since the last call
    void (*shutdown)();
    void (*set_repeat)(bool on);
    bool (*is_key_down)(const char *key);
};

struct mouse_driver {
    void (*init)();
    void (*update)();  // pushes mouseMove, then mouseDown/mouseUp per button
    void (*shutdown)();
    int32_t (*get_x)();
    int32_t (*get_y)();
    bool (*is_button_down)(int32_t button);  // 0 left, 1 right, 2 middle
    bool (*using_touch)();
};

struct serial_driver {
    void (*init)();
    void (*shutdown)();
    void (*open_device)(const char *name);
    void (*close_device)();
    bool (*rx_ready)();
    bool (*tx_ready)();
    uint8_t (*read_byte)();
    uint32_t (*read)(uint8_t *buffer, uint32_t length);
    void (*write_byte)(uint8_t value);
    uint32_t (*write)(const uint8_t *bytes, uint32_t length);
    int32_t (*printf)(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

struct opl_driver {
    void (*init)();
    void (*shutdown)();  // a second call does nothing
    void (*write)(uint16_t reg, uint8_t value);  // 0x100-0x1FF: the second (OPL3) bank
    bool (*is_present)();
    int32_t (*add_callback)(uint32_t interval, timer_callback cb, void *param);
    bool (*remove_callback)(int32_t id);
};

struct pcspeaker_driver {
    void (*init)();
    void (*shutdown)();
    void (*set_gate)(bool on);
    void (*set_counter_mode)(uint16_t mode, bool two_bytes);
    void (*write_counter8)(uint8_t count);
    void (*write_counter16)(uint16_t count);
};

struct video_driver {
    void (*init)();
    void (*shutdown)();  // may run any number of times
    void (*clear)();
    void (*blit_image)(image *img, int16_t x, int16_t y, uint8_t flags, int16_t sx0, int16_t sy0,
                       int16_t sx1, int16_t sy1);
    void (*draw_line)(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t r, uint8_t g,
                      uint8_t b);
    void (*copy_to_vram)();
    void (*flip)();
    void (*update_palette_slot)(uint8_t index);
    void (*free_hw_image)(hw_image *hw);
    void (*set_palette_remapper)(int32_t remapper, int32_t mode);
    void (*set_overscan_colour)(uint8_t r, uint8_t g, uint8_t b);
    void (*get_screen_dims)(uint16_t *width, uint16_t *height);
};

// Set once, as the very first step of start-up, and never changed. Callers
// read the pointer at each call and keep no copy of a slot.
extern const system_driver *sys_drv;
extern const timer_driver *timer_drv;
extern const keyboard_driver *keyboard_drv;
extern const mouse_driver *mouse_drv;
extern const serial_driver *serial_drv;
extern const opl_driver *opl_drv;
extern const pcspeaker_driver *pcspeaker_drv;
extern const video_driver *video_drv;

// The tables of the platform this program is linked with: the DOS drivers in
// the program, the recording tables in the unit tests.
extern const system_driver &platform_system_driver;
extern const timer_driver &platform_timer_driver;
extern const keyboard_driver &platform_keyboard_driver;
extern const mouse_driver &platform_mouse_driver;
extern const serial_driver &platform_serial_driver;
extern const opl_driver &platform_opl_driver;
extern const pcspeaker_driver &platform_pcspeaker_driver;
extern const video_driver &platform_video_driver;

// Points the eight pointers at the platform's tables, in the order system,
// timer, keyboard, mouse, serial, OPL, PC speaker, video.
void drivers_bind();
