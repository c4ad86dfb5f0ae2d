// The front of the stand-in PC: what a person sees, hears and touches.
//
//   QUILLAMO_PC_FRONT=window|headless   default: a window when DISPLAY or
//                                       WAYLAND_DISPLAY is set and SDL's video
//                                       starts, else headless
//
// Headless, the front does nothing at all (captures are the VGA's, scripted
// input the input script's). With a window ("Quillamo", resizable), the front
//   - shows the 320 x 200 picture inside a border of the overscan colour, the
//     whole 4:3 (a line is 1.2 times as tall as a pixel is wide), letterboxed
//     in black, presented at each retrace start;
//   - turns SDL key events into set-1 scan codes for the keyboard controller
//     (repeats as typematic makes), and the pointer over the window into the
//     int 33h mouse's 320 x 200 position and buttons;
//   - plays the machine's sound (pc_sound.h: the OPL3 and the PC speaker)
//     through SDL's audio queue, 49,716 Hz stereo, filled from the machine's
//     thread at each retrace (no audio callback: the machine is
//     single-threaded); without an audio device it stays silent;
//   - pumps the window's events at each retrace and while the host clock
//     sleeps; closing the window switches the machine off (status 124).
//
// The pure parts (scan codes, layout, mouse mapping, sound conversion, the
// choice of front) are exported for tests; none of them touches SDL.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/pc_machine.h"
#include "pc/pc_settings.h"

// ---- Wiring into the machine -----------------------------------------------

// Reads QUILLAMO_PC_FRONT (and DISPLAY, WAYLAND_DISPLAY) through the machine's
// lookup, so that a machine started from a list of settings sees no display
// unless the list names one. Called with the machine's other settings; a bad
// value ends the machine (status 125).
void pc_front_read_settings(const pc_settings_lookup &lookup);

// The front as a device without edges: its reset opens the window and the
// audio device once per process (or closes them when the new settings say
// headless), joins the retrace start hooks and installs the host clock's wait
// hook. It must come after the VGA in the machine's device list, so that the
// picture it presents uses the start address the VGA has just latched. An
// explicit QUILLAMO_PC_FRONT=window that cannot open a window ends the machine
// (status 125).
extern const pc_device pc_front_device;

// The window was closed: the machine should switch off as after its
// power-off retrace, at the next safe entry point.
bool pc_front_switch_off_requested();

// ---- The choice of front ---------------------------------------------------

enum pc_front_kind : uint8_t { PC_FRONT_HEADLESS, PC_FRONT_WINDOW };

struct pc_front_choice {
    pc_front_kind kind;
    bool asked;  // named by QUILLAMO_PC_FRONT: a window that fails is an error
};

pc_front_choice pc_front_choose(const pc_settings_lookup &lookup);

// ---- Keyboard ----------------------------------------------------------------

// The longest sequence one key event gives (Pause's make).
constexpr size_t PC_FRONT_MAX_SCAN_BYTES = 6;

// The set-1 bytes the keyboard sends for an SDL scan code (SDL_Scancode's
// value) going down, repeating while held, or coming up; returns how many were
// written into out (0 for keys the PC keyboard does not have). Pause sends its
// E1 sequence on the first make only; PrintScreen sends E0 2A E0 37 and, on
// release, E0 B7 E0 AA.
size_t pc_front_scan_bytes(int sdl_scancode, bool down, bool repeat,
                           uint8_t out[PC_FRONT_MAX_SCAN_BYTES]);

// ---- Layout and mouse ----------------------------------------------------------

// The border around the picture: pixels left and right, lines above and
// below. With lines 1.2 pixels tall the framed picture is 352 x 264, 4:3.
constexpr int PC_FRONT_BORDER_X = 16;
constexpr int PC_FRONT_BORDER_Y = 10;

struct pc_front_rect {
    int x, y, w, h;
};

struct pc_front_layout {
    pc_front_rect frame;    // the picture with its border, 4:3, centred
    pc_front_rect picture;  // the 320 x 200 picture inside it
};

// Where the frame and the picture go in an area of width x height (window
// points for the mouse, output pixels for drawing).
pc_front_layout pc_front_fit(int width, int height);

// The picture pixel under point (x, y) of the area the layout was made for,
// clamped to 0..319 and 0..199 (the border and the bars give the nearest edge).
void pc_front_point_to_picture(const pc_front_layout *layout, int x, int y, int32_t *px,
                               int32_t *py);

// The int 33h button bit (1 left, 2 right, 4 middle) of an SDL button number;
// 0 for buttons the mouse does not have.
uint8_t pc_front_button_bit(int sdl_button);

// ---- Sound ---------------------------------------------------------------------

// The speaker's cone as sound; the machine's sound output (pc_sound.h) runs
// it at its own rate. The tests use this rate.
constexpr int PC_FRONT_SAMPLE_RATE = 44100;

// The speaker's cone as the share of a span of machine time during which it
// was pushed out (pc_speaker_duty).
using pc_front_duty = double (*)(int64_t from_ns, int64_t to_ns);

// Output sample k covers machine time [origin + k / rate, origin + (k+1) /
// rate), so slices neither drift nor overlap however the rendering is split.
// Each is the cone's duty over its slice (pulse-width samples so become their
// level), through a gentle low-pass and a high-pass that lets a cone held
// out settle back to silence, at a moderate volume.
struct pc_front_sound {
    int rate;
    int64_t origin_ns;
    uint64_t next;  // the next sample to render
    double low_gain, high_keep;
    double low, last, high;  // filter state
};

void pc_front_sound_reset(pc_front_sound *s, int rate, int64_t origin_ns);
// Renders the samples whose slices end by until_ns into out; when more than
// max are due, the oldest are skipped (the machine ran ahead of the sound).
// Returns the number written.
size_t pc_front_sound_render(pc_front_sound *s, int64_t until_ns, pc_front_duty duty,
                             int16_t *out, size_t max);
