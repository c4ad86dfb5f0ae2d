// The machine's sound output: the OPL3's samples and the PC speaker's cone
// mixed into one stream of 16-bit stereo frames at the OPL3's rate, 49,716 a
// second, for whoever listens:
//   - QUILLAMO_PC_SOUND=FILE: the whole run's sound, written as a 16-bit
//     stereo PCM WAV at 49,716 Hz (on either clock; on the virtual clock the
//     same run gives the same bytes). The file is complete once the process
//     has ended or the machine has been reset.
//   - the front, which plays it (pc_sound_listen, pc_sound_take).
// With nobody listening nothing is rendered.
//
// Frame k covers machine time [origin + k / rate, origin + (k + 1) / rate),
// the origin being the machine's start. A frame is made once its span has
// ended: at every OPL register write (just before the write, so that the chip
// changes its sound at the instant the program wrote), at every retrace start,
// when the front asks, and at the end. The speaker is the front's conversion
// of its cone (pc_front_sound_render) at the same rate, added to both sides;
// the sum is clipped to 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/pc_opl3_synth.h"

constexpr int PC_SOUND_RATE = PC_OPL3_RATE;

// Starts the stream anew at the machine's start (called by the OPL's reset):
// finishes the recording of the run before, opens the one the settings ask
// for. A file that cannot be written ends the machine (status 125).
void pc_sound_reset();
// Whether the front plays the sound (kept through resets).
void pc_sound_listen(bool on);
// Makes every frame whose span has ended by until_ns.
void pc_sound_catch_up(int64_t until_ns);
// Frames made since the reset.
uint64_t pc_sound_frames();
// The frames the front has not taken yet, oldest first, at most max (the
// front keeps about a second; older ones are dropped); returns how many.
size_t pc_sound_take(int16_t *stereo, size_t max_frames);
// Makes the frames up to now and completes the recording file (also done at
// the end of the process). Nothing more is recorded until the next reset.
void pc_sound_finish();

// The 44-byte header of a 16-bit stereo PCM WAV at PC_SOUND_RATE holding
// this many frames.
void pc_sound_wav_header(uint64_t frames, uint8_t out[44]);
