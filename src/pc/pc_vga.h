// The VGA card of the stand-in PC, as far as mode 13h programs use it.
//
//   int 10h  AX=1A00h display combination: AL=1Ah, BL=08h (VGA, colour
//              analog display), BH=00h (no second display);
//            AH=00h mode set (AL bit 7: keep video memory): the BIOS keeps the
//              mode, and the card gets the registers the BIOS programs for it
//              (mode 13h: chain-4, all planes enabled, read map 0, CRTC offset
//              28h, doubleword addressing, start address 0; mode 03h: odd/even
//              text settings); the border goes black. Unless bit 7 is set, the
//              BIOS clears the mode's memory through the CPU window with those
//              settings: for mode 13h 64 KiB at A0000h in chain-4, which
//              reaches every fourth byte of each plane (plane offsets 0, 4, ...
//              65532) and leaves the other three quarters as they were (a
//              program that unchains must clear them itself). Text modes are
//              not shown here; their set clears all four planes.
//            AX=1001h: the overscan (border) register <- BH.
//   ports    0x3C4/0x3C5 sequencer (2 map mask, 4 memory mode), 0x3CE/0x3CF
//            graphics controller (4 read map select), 0x3D4/0x3D5 CRT
//            controller (0x0C/0x0D start address, latched at each retrace
//            start; 0x13 offset; 0x14 bit 6 doubleword; 0x17 bit 6 byte mode,
//            bit 5 address wrap), 0x3DA input status (bit 3 vertical
//            retrace), 0x3C6 DAC pixel mask, 0x3C8 DAC write index, 0x3C9 DAC
//            data (red, green, blue, 6 bits each; the index moves on after
//            the third).
//
// Video memory is four 64 KiB planes, reached through the 64 KiB window at
// linear A0000h (the memory map select is not modelled: the window is always
// there). How the CPU reaches them depends on the memory mode:
//   - chain-4 (sequencer register 4 bit 3, as the BIOS sets mode 13h): window
//     offset o is byte o & ~3 of plane o & 3, for reading and for writing (a
//     write only when the map mask enables that plane);
//   - otherwise planar: a write at o goes to byte o of every plane the map
//     mask selects; a read gives byte o of the plane the read map select
//     names. Odd/even addressing, the write modes other than 0 (rotation,
//     set/reset, the latches) and read mode 1 are not modelled.
//
// The window is ordinary memory that the program writes with near pointers,
// as on DOS. The card looks at it at its own entry points: when the map mask,
// the memory mode or the read map select changes, when near pointers go on or
// off, at a mode set, and before it shows or reports anything. A byte that
// differs from what the card last left there was written, and goes where the
// memory mode sends it; then the window shows what a read would give again.
// (The card compares in pieces, from 4 KiB down to a byte, and when the plane
// shown changes it copies only the 256-byte blocks in which the two planes
// differ: its work follows what was written and what differs, not the size of
// the window.)
// A changed byte found while near pointers are off was written through a near
// pointer after __djgpp_nearptr_disable, which faults on a PC: the machine
// crashes with a line naming the address. (Reads through such a pointer
// cannot be seen.)
//
// What plain memory cannot show: a write of the value a byte already shows is
// invisible. In chain-4, and in planar mode with one plane selected, that is
// exact (the write changes nothing). With several planes selected, a byte
// whose selected planes disagree shows one of them, so writing that one's
// value there does not reach the others. And the window holds one view at a
// time: in planar mode it shows the read map's plane while the map mask
// selects that plane or none; when the mask selects only other planes it
// shows the lowest of those, so that their writes stay exact, and a read then
// gives that plane, not the read map's. A program that writes one plane at a
// time (as the engine's driver does) therefore leaves the planes exactly as a
// VGA would.
//
// The picture (mode 13h; every other mode is black): 200 rows of 80 character
// clocks, 4 pixels each, taken from planes 0 to 3 at one memory address. The
// CRT controller's scan counter starts each row at the start address plus the
// row number times twice the offset register, and counts one a character
// clock (count-by-2 and count-by-4, panning and the row-scan registers are
// not modelled); the address it puts out is the counter shifted left by 2 in
// doubleword mode (which takes precedence), the counter itself in byte mode,
// and in word mode the counter shifted left by 1 with its bit 13 (or bit 15,
// when 0x17 bit 5 is set) in bit 0. So the BIOS's mode 13h (offset 28h,
// doubleword) shows pixel (x, y) from linear offset y * 320 + x of the chain-4
// layout, and only once a program has unchained the card (memory mode 06h,
// 0x14 <- 00h, 0x17 <- E3h) does pixel (x, y) of the page at start address S
// come from byte S + y * 80 + x / 4 of plane x mod 4. Each byte goes through
// the pixel mask to the DAC; the border is the DAC colour of the overscan
// register. 6-bit DAC levels v become 8-bit ones as v * 255 / 63, rounded.
//
// Settings (read with the machine's others):
//   QUILLAMO_PC_VGA=0|1          (1) without a VGA nothing answers int 10h's
//                                VGA calls or the ports above
//   QUILLAMO_PC_NEARPTR=0|1      (1) with 0, __djgpp_nearptr_enable fails
//   QUILLAMO_PC_CAPTURE=DIR      with QUILLAMO_PC_CAPTURE_AT=F1,F2,...: as
//                                retrace F begins, the picture on display
//                                (the frame that retrace ends) is written as
//                                DIR/frame-NNNNN.png, 320 x 200 RGB; DIR and
//                                its missing parents are made when the
//                                machine starts
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pc/pc_machine.h"
#include "pc/pc_settings.h"

constexpr int PC_VGA_WIDTH = 320;
constexpr int PC_VGA_HEIGHT = 200;
constexpr uint32_t PC_VGA_WINDOW = 0xA0000;
constexpr uint32_t PC_VGA_PLANE_BYTES = 0x10000;

extern const pc_device pc_vga_device;

// Fills the VGA's fields of the settings from the lookup; a bad value ends
// the machine (status 125). Called by pc_settings_read.
void pc_vga_read_settings(pc_settings *s, const pc_settings_lookup &lookup);

// The 64 KiB of plane p (0 to 3), after moving pending window writes in.
// Like every function below, it looks at the window as the card does.
const uint8_t *pc_vga_plane(int plane);
// The start address the CRT controller latched at the last retrace start.
uint16_t pc_vga_shown_start();
uint8_t pc_vga_map_mask();
uint8_t pc_vga_overscan();
// A DAC entry's red, green and blue, 6 bits each.
std::array<uint8_t, 3> pc_vga_dac(uint8_t index);

// The picture on display now and the border colour, 8 bits per channel,
// rows top to bottom.
struct pc_vga_picture {
    std::array<uint8_t, PC_VGA_WIDTH * PC_VGA_HEIGHT * 3> rgb;
    std::array<uint8_t, 3> border;
};
void pc_vga_compose(pc_vga_picture *out);
// Writes the picture (without the border) as an RGB PNG; false when the file
// cannot be written.
bool pc_vga_write_png(const std::string &path, const pc_vga_picture &picture);
