// The eight driver interfaces: every access of the engine to a device or to
// the host system goes through one of these tables of plain function pointers,
// called without an object argument. The engine holds one pointer per
// interface; the platform the program is linked with supplies one constant
// instance of each table (the DOS drivers in the program, the recording tables
// in the unit tests). No slot of those is ever null; a driver whose device is
// missing keeps every slot callable, and they then do nothing.
//
// The comments below are each slot's contract: what the engine may rely on
// from any implementation. Slots marked "Interrupt." are also called from inside
// the timer interrupt (through the music tick and the PC-speaker ticks), so
// they must be safe there against a main loop that is in the middle of any
// slot; every other slot is called from the main loop only.
#pragma once

#include <cstdint>

struct image;
struct hw_image;

// Runs inside the timer interrupt; returns the interval in milliseconds until
// its next call, or 0 to remove itself. Each registered callback has a count
// that starts at 0 and goes up by one per millisecond tick; the callbacks are
// looked at in the order of their slots, and one whose count has reached its
// interval is called with its parameter, its id and that interval. A non-zero
// result becomes the interval and the count restarts at 0; a result of 0
// removes the callback, and the last registration moves into its slot, to be
// looked at from the next tick on. An interval of 0 is never reached.
using timer_callback = uint32_t (*)(void *param, int32_t id, uint32_t interval);

struct system_driver {
    // The first driver started, before the log exists: prepares what the
    // interrupt handlers need (on DOS: locks the code, the driver tables and
    // pointers, and the palette state with the DPMI host).
    void (*init)();
    // The game has named itself: afterwards a write directory is set and
    // mounted in front of the search path, so that files the game writes can be
    // read back. The strings are valid only during the call; version may be null.
    void (*set_game_info)(const char *name, const char *version, const char *id);
    // A new heap string, which the caller frees, naming the directory the game
    // writes to, ending in "/" (DOS: the current directory; empty when it
    // cannot be found). Null only when no memory can be had.
    char *(*get_app_data_path)();
    // The last driver stopped.
    void (*shutdown)();
};

struct timer_driver {
    // Starts the millisecond clock, which restarts from 0, and the callbacks.
    // A second call starts nothing again.
    void (*init)();
    // Stops both and gives the host its own timer back; also runs when the
    // process exits. A second call does nothing.
    void (*shutdown)();
    // The clock in its own ticks (DOS: milliseconds while started, else BIOS
    // ticks). No engine code calls it.
    uint32_t (*get_ticks)();
    // Milliseconds since an arbitrary start, counting up by 1 per millisecond
    // and wrapping at 2^32. Before init and after shutdown it still answers,
    // from the host's coarse clock (DOS: the BIOS time of day, in steps of
    // about 55 ms).
    uint32_t (*get_millis)();
    // Waits about ms milliseconds (DOS: ms + 1 units of the clock, so 0 waits
    // one) and returns the units that passed. No engine code calls it through
    // the table.
    uint32_t (*sleep)(uint32_t ms);
    // Registers cb to run with param every `interval` milliseconds inside the
    // timer interrupt, first after `interval` ticks. Returns a new id (ids count
    // up from 1 and are never reused), or 0, registering nothing, when 256
    // callbacks are registered. Callbacks registered before init run once it
    // has started. Reached through the OPL table's slot.
    int32_t (*add_callback)(uint32_t interval, timer_callback cb, void *param);
    // Unregisters the callback with that id (the last registration moves into
    // its slot); true when it was found.
    bool (*remove_callback)(int32_t id);
    // Whether the high rate (about 16,000 interrupts a second, which sample
    // playback needs) can be had: false under a multitasking host.
    bool (*has_high_res)();
    // Whether the high rate is on now. Interrupt.
    bool (*get_high_res)();
    // Switches the high rate on or off; the clock and the callbacks keep their
    // millisecond meaning at either rate. Ignored before init (get_high_res
    // stays false). Interrupt.
    void (*set_high_res)(bool on);
};

struct keyboard_driver {
    // Starts key capture (DOS: hooks IRQ1).
    void (*init)();
    // Once a frame before the event pass: pushes one "keyDown" or "keyUp"
    // event for each press or release captured since the last call, in the
    // order they happened, with the modifier and lock flags as they are now;
    // auto-repeated presses (is_repeat 1) only while repeat is on.
    void (*update)();
    // Stops key capture and gives the keyboard back to the host; also runs
    // when the process exits. A second call does nothing.
    void (*shutdown)();
    // Whether auto-repeated presses are captured. No engine code calls it.
    void (*set_repeat)(bool on);
    // Whether the named key is held; false for a name that is no key, or null.
    // No engine code calls it.
    bool (*is_key_down)(const char *key);
};

struct mouse_driver {
    // Starts the mouse; called after the video driver's init (the DOS mouse
    // driver's reset reads the video mode).
    void (*init)();
    // Once a frame after the keyboard's update: pushes "mouseMove" when the
    // position changed since the last call, then for each button in the order
    // left, right, middle its "mouseDown" and "mouseUp" events since the last
    // call, in the order they happened. Positions are in screen pixels. Does
    // nothing without a mouse.
    void (*update)();
    void (*shutdown)();
    // The position in screen pixels as of the last update.
    int32_t (*get_x)();
    int32_t (*get_y)();
    // Whether the button (0 left, 1 right, 2 middle) is held, as of the last
    // update; false for any other number. No engine code calls it.
    bool (*is_button_down)(int32_t button);
    // Whether the pointer is a touch device (never, on DOS).
    bool (*using_touch)();
};

// Used only by the debug console. While no port is open every slot but
// open_device does nothing and answers false or 0 (read_byte 0xFF).
struct serial_driver {
    // Opens no port.
    void (*init)();
    // Closes the open port, if any.
    void (*shutdown)();
    // Opens the named port for the console ("COM1" to "COM4" on DOS; another
    // name is logged and leaves the choice of port as it was). A port without
    // a working UART, or with nothing on the other end, leaves the console
    // closed.
    void (*open_device)(const char *name);
    // Closes the open port, if any.
    void (*close_device)();
    // A received byte waits (and the other end is there).
    bool (*rx_ready)();
    // A byte can be sent now (the other end is ready to take it).
    bool (*tx_ready)();
    // One received byte, without waiting. No engine code calls it.
    uint8_t (*read_byte)();
    // Copies up to length received bytes into buffer and returns the count;
    // waits for bytes that are still arriving, ending after 50 ms without one.
    uint32_t (*read)(uint8_t *buffer, uint32_t length);
    // Sends one byte without waiting. No engine code calls it.
    void (*write_byte)(uint8_t value);
    // Sends length bytes, each once the other end is ready for it, giving up
    // when one waits 50 ms; returns the count sent.
    uint32_t (*write)(const uint8_t *bytes, uint32_t length);
    // Formats like printf and sends the text (DOS: at most 1,023 characters);
    // returns the length of the text formatted.
    int32_t (*printf)(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

struct opl_driver {
    // Detects the chip and silences it.
    void (*init)();
    // Silences the chip; also runs when the process exits. A second call does
    // nothing, and once it has begun the music tick's writes do nothing.
    void (*shutdown)();
    // Writes one register: 0x000 to 0x0FF the first bank, 0x100 to 0x1FF the
    // second (OPL3) bank. Does nothing without an OPL3 (an OPL2 is detected but
    // takes no writes). Interrupt.
    void (*write)(uint16_t reg, uint8_t value);
    // Whether a usable chip was detected. Interrupt.
    bool (*is_present)();
    // The timer's add_callback and remove_callback (the music tick).
    int32_t (*add_callback)(uint32_t interval, timer_callback cb, void *param);
    bool (*remove_callback)(int32_t id);
};

struct pcspeaker_driver {
    // Puts the PC-speaker player into its initial, silent state (stopping and
    // freeing a sound started before).
    void (*init)();
    // Stops any playback; also runs when the process exits.
    void (*shutdown)();
    // Connects the tone generator to the speaker (on) or silences it (off).
    // Interrupt.
    void (*set_gate)(bool on);
    // Selects the tone generator's counting mode (3, square wave: tones; 0,
    // interrupt on terminal count: one pulse per sample) and whether counts are
    // written as two bytes, low then high, or as one. Interrupt.
    void (*set_counter_mode)(uint16_t mode, bool two_bytes);
    // Loads a one-byte count: one sample pulse. Interrupt.
    void (*write_counter8)(uint8_t count);
    // Loads a two-byte count: the divisor of a tone, frequency = 1,193,180 /
    // count. Interrupt.
    void (*write_counter16)(uint16_t count);
};

// The screen is 320 x 200 in 256 colours, drawn into a back buffer and shown a
// page at a time. Before init the slots that draw (clear, blit_image,
// draw_line, copy_to_vram, flip) draw nothing; the palette slots
// (update_palette_slot, set_palette_remapper, set_overscan_colour) take effect,
// since the driver loads the palette state at init; get_screen_dims answers.
struct video_driver {
    // Sets the graphics mode and prepares the back buffer and the driver's copy
    // of the palette; the first copy_to_vram afterwards sends the border colour
    // and the whole palette. Ends the process (status -1, with a message) when
    // the display cannot be used.
    void (*init)();
    // Returns the display to text mode, frees the back buffer and then writes
    // the kept fatal error text, if there is one, to standard output (no
    // newline added). Runs fully every time it is called, any number of times;
    // also runs when the process exits.
    void (*shutdown)();
    // Fills the whole back buffer with the shared palette state's overscan
    // colour index.
    void (*clear)();
    // Draws the source rectangle [sx0, sx1) x [sy0, sy1) of the image into the
    // back buffer with source pixel (sx0, sy0) at (x, y):
    // - the rectangle is first cut to the image (each bound clamped into 0 to
    //   width or height); an empty or reversed rectangle draws nothing;
    // - flags bit 0 (FLIP_H) mirrors left to right, bit 1 (FLIP_V) top to
    //   bottom: the rectangle is taken from the mirrored image, so screen pixel
    //   (x + i, y + j) shows pixel (sx0 + i, sy0 + j) of the mirrored image;
    // - the destination is clipped to the screen; what falls outside is skipped;
    // - a pixel whose value is the image's colour key, or whose palette entry
    //   has alpha 0, leaves the back buffer as it was (any other alpha draws);
    // - nothing is drawn (and a debug line logged) before init or for a null
    //   image, nor for an image without pixels (such a record has size 0).
    // The driver keeps its converted copy of the image in img->hw and makes it
    // again once the palette revision has changed since; making it matches the
    // image's 256 colours to the shared palette, which may add entries. When
    // the copy cannot be made, the failure is logged (always written), nothing
    // is drawn and the next call tries again.
    void (*blit_image)(image *img, int16_t x, int16_t y, uint8_t flags, int16_t sx0, int16_t sy0,
                       int16_t sx1, int16_t sy1);
    // Draws a line from (x0, y0) to (x1, y1), both ends included, in the
    // shared palette's index for that colour (found or added, even when no
    // point is visible); points off the screen are skipped.
    void (*draw_line)(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t r, uint8_t g,
                      uint8_t b);
    // Copies the whole back buffer to the hidden display page (the first copy
    // after init: to the page on display, after the border colour and the
    // whole palette).
    void (*copy_to_vram)();
    // Shows the hidden page at the next vertical retrace and waits for that
    // retrace to end (a retrace already running is let pass first); then sends
    // the border colour if it changed and the whole palette if any entry
    // changed since the last upload. This wait is the only pacing of the frame
    // loop.
    void (*flip)();
    // The shared palette's entry index is new or changed: the driver's copy of
    // the palette takes it now, the display at the next flip (or the first
    // copy after init).
    void (*update_palette_slot)(uint8_t index);
    // Frees a converted copy of an image (img->hw); null is ignored.
    void (*free_hw_image)(hw_image *hw);
    // Selects the palette remapper and its mode: stored in the palette state
    // without a range test, every entry in use remapped and the palette
    // revision raised, so every image is converted again at its next blit. The
    // display's colours are not touched.
    void (*set_palette_remapper)(int32_t remapper, int32_t mode);
    // Sets the border to the shared palette's index for that colour (found or
    // added); the display changes at the next flip (or the first copy after init).
    void (*set_overscan_colour)(uint8_t r, uint8_t g, uint8_t b);
    // Writes the screen size in pixels: 320 and 200, always.
    void (*get_screen_dims)(uint16_t *width, uint16_t *height);
};

// Set once, as the very first step of start-up, in the order system, timer,
// keyboard, mouse, serial, OPL, PC speaker, video, and never changed; read
// inside interrupts too, so they and the tables stay where they are. Callers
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
// the program (bound in its own source), the recording tables in the unit
// tests, tables without devices in the fuzz targets (there every slot the
// target does not expect to be called is null, so that a call is a crash).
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
