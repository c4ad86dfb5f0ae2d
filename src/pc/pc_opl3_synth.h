// The sound of the YMF262 (OPL3), or of the YM3812 (OPL2): an FM synthesis
// model driven by the chip's register writes, giving 16-bit stereo samples at
// the chip's own rate (14.31818 MHz / 288, the OPL2's 3.579545 MHz / 72:
// 49,716 a second). Written from the chips' documented behaviour.
//
// What it models:
//   - 36 operators in 18 channels (bank 0: channels 0-8, bank 1: 9-17); OPL3
//     mode (register 0x105 bit 0) and the OPL2-compatible mode, in which bank
//     1 is silent, 0x104 and the output bits of C0-C8 are ignored (every
//     channel reaches both outputs) and only waveforms 0-3 exist, and those
//     only while register 0x01 bit 5 (wave-select enable) is set;
//   - the four-operator pairs of 0x104 (channels 0+3, 1+4, 2+5, 9+12, 10+13,
//     11+14) with their four connections; the first channel gives the
//     frequency, key-on, feedback and output bits of the whole voice;
//   - C0-C8: output A (left, bit 4) and B (right, bit 5); outputs C and D are
//     not wired on the cards this stands for; feedback (bits 1-3) and the
//     connection (bit 0);
//   - the eight waveforms; frequency number and block: f = F-number x 49,716
//     / 2^(20 - block) times the multiplier (1/2, 1 ... 10, 10, 12, 12, 15, 15);
//     key-scale level (0, 3, 1.5, 6 dB an octave by the chip's table) and total
//     level (0.75 dB a step);
//   - the envelope: attack, decay, sustain and release at the effective rate
//     4 x R + key-scale offset (block x 2 + F-number bit 9, or bit 8 with
//     register 0x08 bit 6; a quarter of it without KSR), sustain levels of 3 dB
//     (15 = 93 dB), sustain held while the key is on (EG type set) or left at
//     the release rate (EG type clear);
//   - tremolo (3.7 Hz, 4.8 dB, or about 1 dB with 0xBD bit 7 clear) and
//     vibrato (6.1 Hz, about 14 cents, or 7 cents with 0xBD bit 6 clear);
//   - the rhythm mode (0xBD bit 5): bass drum (channel 6), hi-hat and snare
//     (channel 7), tom-tom and cymbal (channel 8), keyed by 0xBD bits 4-0.
// Not modelled: the composite sine mode (0x08 bit 7) and the timers, which are
// the port model's (pc_opl.h).
//
// Arithmetic: integer, deterministic; the tables are computed at compile time.
// The approximations, where the chip's internals are not documented:
//   - Levels are kept on a logarithmic scale, as the chip does: attenuation in
//     envelope steps of 1/32 octave (0.188 dB; 511 steps ~ 96 dB), a log-sine
//     table of a quarter wave (256 entries) and an exponential table turn the
//     sum of phase level and attenuation into an amplitude of at most 4,096 (a
//     13-bit operator output).
//   - Envelope rates are set so that the full stretch (96 dB for decay and
//     release, silence to full for attack) takes the time of the chip's
//     published tables: decay and release 39,280.64 ms at rate 4, attack
//     2,826.24 ms at rate 4, both x 4 / (4 + R mod 4) / 2^(R/4 - 1); rates
//     60-63 attack at once. Each step is taken every sample with a fixed-point
//     accumulator instead of the chip's counter pattern. The attack falls
//     exponentially toward a point 8 steps beyond full level (as the chip's
//     attenuation - attenuation/8 - 1 steps do), so it passes full level in
//     finite time; it is timed so that the output reaches full amplitude
//     (within one step) at the published time. A key-on restarts the phase
//     and attacks from the level the operator has (a sounding note is not cut
//     to silence first).
//   - Phase modulation: a full-scale modulator output shifts the carrier's
//     phase by 4 pi; feedback adds (the sum of the operator's last two
//     outputs) >> (9 - FB), which is pi / 16 for FB 1 up to 4 pi for FB 7.
//   - Tremolo is a triangle of 0 to 26 steps (4.9 dB; a quarter of it for the
//     shallow depth) over 13,432 samples; vibrato an 8-step triangle over 8,192
//     samples that adds up to F-number / 128 (shallow: half) to the F-number.
//     Both are sampled every 64 samples, on boundaries of the chip's own
//     sample count, so the output does not depend on how rendering is split.
//   - Rhythm: the bass drum is channel 6's pair (the modulator is skipped when
//     the connection bit is set); the tom-tom is channel 8's first operator
//     alone. Hi-hat, snare and cymbal take their phase from square waves of
//     the hi-hat's and the cymbal's oscillators and a 23-bit noise register:
//     the cymbal is a metallic ring (the exclusive-or of square waves at
//     unrelated pitches), the hi-hat that ring with noisy amplitude, the snare
//     a square at twice the hi-hat's pitch gated by noise. Percussion sounds
//     twice as loud as a melodic channel.
//   - Channels are summed and the sum is clipped to 16 bits.
// A chip whose 36 operators are all silent (released to the bottom, or never
// keyed) renders nothing: silent() holds and render() only writes zeros.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr int PC_OPL3_RATE = 49716;
constexpr int PC_OPL3_CHANNELS = 18;

enum pc_opl3_stage : uint8_t {
    PC_OPL3_ATTACK,
    PC_OPL3_DECAY,
    PC_OPL3_SUSTAIN,
    PC_OPL3_RELEASE,
    PC_OPL3_OFF,
};

struct pc_opl3_operator {
    // Taken from the registers whenever one changes.
    uint32_t step;       // phase step a sample, in 2^-21 cycles, before vibrato
    uint16_t fnum;       // of the channel that gives the frequency
    uint8_t block;
    uint8_t mult2;       // twice the multiplier
    int32_t level;       // total level + key-scale level, in envelope steps
    uint32_t attack;     // attack factor a sample (2^-24), 0: no attack
    bool attack_now;     // rates 60-63: full level at once
    int32_t decay_step;  // decay and release steps a sample (2^-20 steps)
    int32_t release_step;
    int32_t sustain;     // sustain level (2^-20 steps)
    uint8_t wave;        // waveform in use, 0-7
    bool am, vib, hold;  // tremolo, vibrato, EG type
    uint8_t keys;        // wanted key-on: bit 0 the channel's, bit 1 the rhythm bit
    // Running.
    uint32_t phase;      // 2^-21 cycles
    int32_t env;         // attenuation, 2^-20 envelope steps, 0 to 511 steps
    pc_opl3_stage stage;
    bool keyed;
    int32_t last[2];     // the last two outputs, for feedback
    // For the block being rendered.
    uint32_t block_step;
    int32_t block_level;
};

struct pc_opl3_chip {
    bool opl3;  // a YMF262; false: a YM3812 (one bank, no OPL3 registers)
    std::array<std::array<uint8_t, 256>, 2> regs;
    std::array<std::array<pc_opl3_operator, 2>, PC_OPL3_CHANNELS> op;  // modulator, carrier
    uint64_t sample;  // samples made since the reset
    uint32_t noise;
    bool dirty;       // a register changed since the operators were updated
    uint64_t work;    // operator samples computed, for tests of the cost
};

// As at power-on: every register 0, every operator silent.
void pc_opl3_reset(pc_opl3_chip *chip, bool opl3);
// A register write: bit 8 of reg selects bank 1 (ignored by an OPL2). It
// takes effect from the next sample rendered.
void pc_opl3_write(pc_opl3_chip *chip, uint16_t reg, uint8_t value);
// Every operator is silent (the chip would render zeros).
bool pc_opl3_silent(pc_opl3_chip *chip);
// The next frames: left and right, interleaved.
void pc_opl3_render(pc_opl3_chip *chip, int16_t *stereo, size_t frames);
