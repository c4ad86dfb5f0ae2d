// The VGA card of the stand-in PC, as far as mode 13h programs use it:
//
//   int 10h  AX=1A00h display combination: AL=1Ah, BL=08h (VGA, colour
//              analog display), BH=00h (no second display);
//            AH=00h mode set (AL bit 7: keep video memory): the BIOS keeps the
//              mode; the card gets that mode's registers (mode 13h: chain-4,
//              all planes enabled, start address 0; mode 03h: text) and, unless
//              bit 7 is set, all four planes cleared; the border goes black;
//            AX=1001h: the overscan (border) register <- BH.
//   ports    0x3C4/0x3C5 sequencer (2 map mask, 4 memory mode), 0x3CE/0x3CF
//            graphics controller, 0x3D4/0x3D5 CRT controller (0x0C/0x0D start
//            address, latched at each retrace start), 0x3DA input status
//            (bit 3 vertical retrace), 0x3C6 DAC pixel mask, 0x3C8 DAC write
//            index, 0x3C9 DAC data (red, green, blue, 6 bits each; the index
//            moves on after the third).
//
// Video memory is four 64 KiB planes. The program writes them through the
// window at linear 0xA0000, with near pointers, as on DOS: the window is
// ordinary memory, and the card moves the bytes written there into the planes
// that the map mask selects whenever the mask changes, near pointers go on or
// off, and before it shows or reports anything. After each move the window
// holds the contents of the lowest selected plane again, so a byte counts as
// written when it differs from that. With one plane selected (the engine's
// case) the planes thus end up exactly as a VGA's; with several selected, a
// byte written with the value the lowest of them already holds is not
// carried to the others. Writes always use write mode 0 without rotation or
// set/reset, through the map mask, in every memory mode (chain-4 addressing,
// which the engine gives up right after the mode set, is not modelled).
//
// The picture: in mode 13h, pixel (x, y) of the page at start address S is the
// byte S + y * 80 + x / 4 of plane x mod 4 (unchained, byte addressing, 80
// bytes a line), looked up through the pixel mask in the DAC; in every other
// mode it is black. The border is the DAC colour of the overscan register.
// 6-bit DAC levels v become 8-bit ones as v * 255 / 63, rounded.
//
// Settings (read with the machine's others):
//   QUILLAMO_PC_VGA=0|1          (1) without a VGA nothing answers int 10h's
//                                VGA calls or the ports above
//   QUILLAMO_PC_NEARPTR=0|1      (1) with 0, __djgpp_nearptr_enable fails
//   QUILLAMO_PC_CAPTURE=DIR      with QUILLAMO_PC_CAPTURE_AT=F1,F2,...: as
//                                retrace F begins, the picture on display
//                                (the frame that retrace ends) is written as
//                                DIR/frame-NNNNN.png, 320 x 200 RGB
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
