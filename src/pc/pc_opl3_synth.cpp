#include "pc/pc_opl3_synth.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- Tables, computed at compile time ------------------------------------------
//
// The few transcendental values come from series evaluated by the compiler,
// so that they do not depend on the host's maths library.

constexpr double PI = 3.14159265358979323846;
constexpr double LN2 = 0.69314718055994530942;

// x in [0, pi/2].
constexpr double series_sin(double x)
{
    double term = x, sum = x;
    for (int n = 1; n < 16; n++) {
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr double series_exp(double x)
{
    int halvings = 0;
    while (x > 0.125 || x < -0.125) {
        x /= 2;
        halvings++;
    }
    double term = 1, sum = 1;
    for (int n = 1; n < 20; n++) {
        term *= x / n;
        sum += term;
    }
    while (halvings-- > 0)
        sum *= sum;
    return sum;
}

// x > 0.
constexpr double series_ln(double x)
{
    int e = 0;
    while (x >= 1.0) {
        x /= 2;
        e++;
    }
    while (x < 0.5) {
        x *= 2;
        e--;
    }
    double y = (x - 1) / (x + 1), y2 = y * y, term = y, sum = 0;
    for (int k = 0; k < 40; k++) {
        sum += term / (2 * k + 1);
        term *= y2;
    }
    return 2 * sum + e * LN2;
}

constexpr int round_half_up(double v)
{
    return static_cast<int>(v + 0.5);
}

// Levels are in 1/256 octave (the attenuation of a halved amplitude is 256).
// An envelope step is 1/32 octave, 8 of these units.
constexpr int LEVEL_PER_STEP_SHIFT = 3;
constexpr int LEVEL_MAX = 4095;  // beyond 13 octaves nothing is left

// -log2(sin) over a quarter wave, sampled between the points so that no entry
// is infinite.
constexpr std::array<uint16_t, 256> LOG_SIN = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; i++)
        t[i] = static_cast<uint16_t>(
            round_half_up(-series_ln(series_sin((i + 0.5) * PI / 512)) / LN2 * 256));
    return t;
}();

// 4096 x 2^(-i/256): the amplitude of a level's fraction of an octave.
constexpr std::array<uint16_t, 256> EXP = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; i++)
        t[i] = static_cast<uint16_t>(round_half_up(4096 * series_exp(-i / 256.0 * LN2)));
    return t;
}();

// A waveform is 1024 entries a cycle: the level of the point, with NEG for
// the negative half; SILENT gives no output at any attenuation.
constexpr uint16_t NEG = 0x8000;
constexpr uint16_t SILENT = 0x1000;
constexpr uint16_t LEVEL_BITS = 0x1fff;

constexpr uint16_t sine_at(int i)
{
    int q = i & 255;
    uint16_t l = LOG_SIN[(i & 256) ? 255 - q : q];
    return (i & 512) ? static_cast<uint16_t>(l | NEG) : l;
}

constexpr uint16_t wave_at(int wave, int i)
{
    bool first_half = i < 512;
    uint16_t positive = static_cast<uint16_t>(sine_at(i) & ~NEG);
    uint16_t doubled = sine_at((i * 2) & 1023);
    switch (wave) {
    case 0: return sine_at(i);                                     // sine
    case 1: return first_half ? sine_at(i) : SILENT;               // half sine
    case 2: return positive;                                       // absolute sine
    case 3: return (i & 256) ? SILENT : positive;                  // pulse: rising quarters
    case 4: return first_half ? doubled : SILENT;                  // sine at twice the rate
    case 5: return first_half ? static_cast<uint16_t>(doubled & ~NEG) : SILENT;  // camel
    case 6: return first_half ? 0 : NEG;                           // square
    default:                                                       // derived square
        return first_half ? static_cast<uint16_t>(i << LEVEL_PER_STEP_SHIFT)
                          : static_cast<uint16_t>(((1023 - i) << LEVEL_PER_STEP_SHIFT) | NEG);
    }
}

constexpr std::array<std::array<uint16_t, 1024>, 8> WAVES = [] {
    std::array<std::array<uint16_t, 1024>, 8> t{};
    for (int w = 0; w < 8; w++)
        for (int i = 0; i < 1024; i++)
            t[w][i] = wave_at(w, i);
    return t;
}();

// Envelope attenuation is counted in 2^-20 steps; 511 steps is the bottom.
constexpr int ENV_SHIFT = 20;
constexpr int32_t ENV_MAX = 511 << ENV_SHIFT;
constexpr int64_t ATTACK_BIAS = int64_t{8} << ENV_SHIFT;

// The chip's published times at rate 4 (rate value 1, no key scaling), in
// units of 10 us: decay or release over 96 dB, and attack from silence to
// full level. Each rate value up halves them; the two low bits of the rate
// scale them by 4 / (4 + low bits).
constexpr uint64_t DECAY_TIME_10US = 3928064;
constexpr uint64_t ATTACK_TIME_10US = 282624;
constexpr uint64_t UNITS_PER_S = 100000;

// Decay and release: steps (2^-20) a sample.
constexpr std::array<int32_t, 64> DECAY_STEP = [] {
    std::array<int32_t, 64> t{};
    for (int r = 4; r < 64; r++) {
        uint64_t num = (uint64_t{512} << ENV_SHIFT) * static_cast<uint64_t>(4 + (r & 3)) *
                       (uint64_t{1} << ((r >> 2) - 1)) * UNITS_PER_S;
        uint64_t den = 4 * DECAY_TIME_10US * PC_OPL3_RATE;
        t[r] = static_cast<int32_t>((num + den / 2) / den);
    }
    return t;
}();

// Attack: the share (2^-24) by which the distance to the point 8 steps beyond
// full level shrinks each sample, so that the level comes within one step of
// full (the output reaches its full amplitude) in the published time, 511
// steps from the bottom. Rates 60-63 are instant and rates 0-3 never move.
constexpr std::array<uint32_t, 64> ATTACK_FACTOR = [] {
    std::array<uint32_t, 64> t{};
    for (int r = 4; r < 60; r++) {
        double samples = static_cast<double>(ATTACK_TIME_10US) * PC_OPL3_RATE / UNITS_PER_S *
                         4.0 / (4 + (r & 3)) / static_cast<double>(uint64_t{1} << ((r >> 2) - 1));
        double keep = series_exp(series_ln(9.0 / 519.0) / samples);
        t[r] = static_cast<uint32_t>(round_half_up((1.0 - keep) * (1 << 24)));
    }
    return t;
}();

// Twice the frequency multiplier.
constexpr uint8_t MULT2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};

// Key-scale level at block 7 by the top four bits of the F-number, in 3/8 dB
// for the 6 dB-an-octave setting; 6 dB (16 units) less for each block below.
constexpr uint8_t KSL_BASE[16] = {0, 24, 32, 37, 40, 43, 45, 47, 48, 50, 51, 52, 53, 54, 55, 56};

constexpr int VIBRATO[8] = {0, 1, 2, 1, 0, -1, -2, -1};
constexpr uint32_t TREMOLO_PERIOD = 13432;  // 3.7 Hz
constexpr uint32_t TREMOLO_STEPS = 27;      // 0 to 26
constexpr int VIBRATO_STEP_SHIFT = 10;      // 1,024 samples a step, 8 steps: 6.07 Hz

// The LFOs are sampled once a block; blocks lie on multiples of this.
constexpr size_t BLOCK = 64;

// Register offsets of a channel's modulator and carrier within its bank.
constexpr uint8_t OP_OFFSET[9][2] = {{0x00, 0x03}, {0x01, 0x04}, {0x02, 0x05},
                                     {0x08, 0x0b}, {0x09, 0x0c}, {0x0a, 0x0d},
                                     {0x10, 0x13}, {0x11, 0x14}, {0x12, 0x15}};

constexpr uint8_t RHYTHM_ON = 0x20;
constexpr uint8_t KEY_CHANNEL = 0x01;
constexpr uint8_t KEY_RHYTHM = 0x02;

// ---- Reading the registers -----------------------------------------------------

struct chip_mode {
    bool opl3;     // OPL3 mode: a YMF262 with 0x105 bit 0 set
    bool rhythm;
    uint8_t pairs; // 0x104 in OPL3 mode, else 0
};

chip_mode mode_of(const pc_opl3_chip *chip)
{
    chip_mode m{};
    m.opl3 = chip->opl3 && (chip->regs[1][0x05] & 0x01);
    m.rhythm = chip->regs[0][0xbd] & RHYTHM_ON;
    m.pairs = m.opl3 ? chip->regs[1][0x04] & 0x3f : 0;
    return m;
}

// Channels 0-2 of a bank lead a four-operator pair with channels 3-5.
bool leads_pair(const chip_mode &m, int ch)
{
    int c = ch % 9;
    return c < 3 && (m.pairs & (1 << ((ch / 9) * 3 + c)));
}

bool follows_pair(const chip_mode &m, int ch)
{
    int c = ch % 9;
    return c >= 3 && c < 6 && leads_pair(m, ch - 3);
}

bool in_rhythm(const chip_mode &m, int ch)
{
    return m.rhythm && ch >= 6 && ch <= 8;
}

int scale_rate(int value, int ksr)
{
    return value ? std::min(63, value * 4 + ksr) : 0;
}

int ksl_steps(uint16_t fnum, uint8_t block, uint8_t ksl)
{
    int v = KSL_BASE[fnum >> 6] - 16 * (7 - block);
    if (ksl == 0 || v <= 0)
        return 0;
    switch (ksl) {
    case 1: return v;       // 3 dB an octave
    case 2: return v >> 1;  // 1.5 dB an octave
    default: return v * 2;  // 6 dB an octave
    }
}

void update_operator(pc_opl3_operator *o, const uint8_t *regs, int offset, uint16_t fnum,
                     uint8_t block, bool nts, uint8_t wave)
{
    uint8_t r20 = regs[0x20 + offset], r40 = regs[0x40 + offset];
    uint8_t r60 = regs[0x60 + offset], r80 = regs[0x80 + offset];
    o->fnum = fnum;
    o->block = block;
    o->mult2 = MULT2[r20 & 0x0f];
    o->am = r20 & 0x80;
    o->vib = r20 & 0x40;
    o->hold = r20 & 0x20;
    o->step = (uint32_t{fnum} << block) * o->mult2;
    o->level = (r40 & 0x3f) * 4 + ksl_steps(fnum, block, r40 >> 6);
    int ksr = (block << 1) | ((fnum >> (nts ? 8 : 9)) & 1);
    if (!(r20 & 0x10))
        ksr >>= 2;
    int attack = scale_rate(r60 >> 4, ksr);
    o->attack_now = attack >= 60;
    o->attack = ATTACK_FACTOR[static_cast<size_t>(attack)];
    o->decay_step = DECAY_STEP[static_cast<size_t>(scale_rate(r60 & 0x0f, ksr))];
    o->release_step = DECAY_STEP[static_cast<size_t>(scale_rate(r80 & 0x0f, ksr))];
    int sl = r80 >> 4;
    o->sustain = (sl == 15 ? 31 : sl) << (4 + ENV_SHIFT);
    o->wave = wave;
}

void key(pc_opl3_operator *o, bool on)
{
    if (on == o->keyed)
        return;
    o->keyed = on;
    if (on) {
        o->phase = 0;
        if (o->attack_now) {
            o->env = 0;
            o->stage = PC_OPL3_DECAY;
        } else {
            o->stage = PC_OPL3_ATTACK;
        }
    } else if (o->stage != PC_OPL3_OFF) {
        o->stage = PC_OPL3_RELEASE;
    }
}

// The rhythm bits of 0xBD that key an operator of channels 6-8.
uint8_t rhythm_bit(int ch, int k)
{
    static constexpr uint8_t BITS[3][2] = {{0x10, 0x10}, {0x01, 0x08}, {0x04, 0x02}};
    return BITS[ch - 6][k];
}

// Brings every operator in line with the registers, and keys operators on
// and off as their key bits now say.
void refresh(pc_opl3_chip *chip)
{
    chip_mode m = mode_of(chip);
    bool nts = chip->regs[0][0x08] & 0x40;
    bool wse = chip->regs[0][0x01] & 0x20;
    for (int ch = 0; ch < PC_OPL3_CHANNELS; ch++) {
        int bank = ch / 9;
        const uint8_t *regs = chip->regs[static_cast<size_t>(bank)].data();
        // A pair's second channel plays at the first one's frequency and key.
        int lead = follows_pair(m, ch) ? ch - 3 : ch;
        int lc = lead % 9;
        uint8_t b0 = regs[0xb0 + lc];
        uint16_t fnum = static_cast<uint16_t>(regs[0xa0 + lc] | ((b0 & 0x03) << 8));
        uint8_t block = (b0 >> 2) & 0x07;
        bool audible = bank == 0 || m.opl3;
        for (int k = 0; k < 2; k++) {
            pc_opl3_operator *o = &chip->op[static_cast<size_t>(ch)][static_cast<size_t>(k)];
            int offset = OP_OFFSET[ch % 9][k];
            uint8_t e0 = regs[0xe0 + offset];
            uint8_t wave = m.opl3 ? (e0 & 0x07) : wse ? (e0 & 0x03) : 0;
            update_operator(o, regs, offset, fnum, block, nts, wave);
            uint8_t keys = 0;
            if (audible && (b0 & 0x20))
                keys |= KEY_CHANNEL;
            if (in_rhythm(m, ch) && (chip->regs[0][0xbd] & rhythm_bit(ch, k)))
                keys |= KEY_RHYTHM;
            o->keys = keys;
            key(o, keys != 0);
            if (!audible) {  // bank 1 of a chip in the OPL2 mode is not there
                o->env = ENV_MAX;
                o->stage = PC_OPL3_OFF;
            }
        }
    }
    chip->dirty = false;
}

bool all_off(const pc_opl3_chip *chip)
{
    for (const auto &ch : chip->op)
        for (const pc_opl3_operator &o : ch)
            if (o.stage != PC_OPL3_OFF)
                return false;
    return true;
}

// ---- One sample of an operator -----------------------------------------------------

inline int32_t sample_at(pc_opl3_operator *o, uint32_t index)
{
    uint16_t w = WAVES[o->wave][index & 1023];
    int32_t total = (w & LEVEL_BITS) + (((o->env >> ENV_SHIFT) + o->block_level) << LEVEL_PER_STEP_SHIFT);
    total = std::min(total, LEVEL_MAX);
    int32_t mag = EXP[static_cast<size_t>(total & 255)] >> (total >> 8);
    return (w & NEG) ? -mag : mag;
}

// The operator's output with its phase shifted by mod (1,024 a cycle).
inline int32_t output(pc_opl3_operator *o, int32_t mod)
{
    uint32_t index = (o->phase >> 11) + static_cast<uint32_t>(mod);
    o->phase += o->block_step;
    return sample_at(o, index);
}

// The same at a phase that the rhythm section chose.
inline int32_t output_at(pc_opl3_operator *o, uint32_t index)
{
    o->phase += o->block_step;
    return sample_at(o, index);
}

inline void envelope(pc_opl3_operator *o)
{
    switch (o->stage) {
    case PC_OPL3_ATTACK: {
        if (o->attack_now) {  // the rate was raised during the attack
            o->env = 0;
            o->stage = PC_OPL3_DECAY;
            break;
        }
        int64_t x = o->env + ATTACK_BIAS;
        x -= (x * o->attack) >> 24;
        o->env = static_cast<int32_t>(x - ATTACK_BIAS);
        if (o->env <= 0) {
            o->env = 0;
            o->stage = PC_OPL3_DECAY;
        }
        break;
    }
    case PC_OPL3_DECAY:
        if (o->env + o->decay_step >= o->sustain) {
            o->env = std::max(o->env, o->sustain);
            o->stage = PC_OPL3_SUSTAIN;
        } else {
            o->env += o->decay_step;
        }
        break;
    case PC_OPL3_SUSTAIN:
        if (o->hold)
            break;
        [[fallthrough]];  // EG type clear: the release rate goes on under key-on
    case PC_OPL3_RELEASE:
        o->env += o->release_step;
        if (o->env >= ENV_MAX) {
            o->env = ENV_MAX;
            o->stage = PC_OPL3_OFF;
        }
        break;
    case PC_OPL3_OFF: break;
    }
}

// ---- Voices ----------------------------------------------------------------------------

// Where a voice's output goes: all bits set for an output it reaches.
struct routing {
    int32_t left, right;
};

struct mix {
    int32_t left[BLOCK];
    int32_t right[BLOCK];
};

struct feedback {
    int shift;
    int32_t mask;
};

feedback feedback_of(uint8_t c0)
{
    int fb = (c0 >> 1) & 0x07;
    return fb ? feedback{9 - fb, -1} : feedback{0, 0};
}

inline int32_t first_operator(pc_opl3_operator *o, feedback fb)
{
    int32_t mod = ((o->last[0] + o->last[1]) >> fb.shift) & fb.mask;
    int32_t out = output(o, mod);
    o->last[1] = o->last[0];
    o->last[0] = out;
    return out;
}

// A full-scale modulator shifts the next operator's phase by two cycles.
inline int32_t modulation(int32_t out)
{
    return out >> 1;
}

inline void put(mix *mx, size_t i, int32_t out, routing to)
{
    mx->left[i] += out & to.left;
    mx->right[i] += out & to.right;
}

enum voice_kind { TWO_FM, TWO_AM, FOUR_FM_FM, FOUR_AM_FM, FOUR_FM_AM, FOUR_AM_AM, BASS_DRUM };

template <voice_kind KIND>
void run_voice(pc_opl3_operator *const *ops, feedback fb, routing to, mix *mx, size_t n)
{
    pc_opl3_operator *o1 = ops[0], *o2 = ops[1], *o3 = ops[2], *o4 = ops[3];
    for (size_t i = 0; i < n; i++) {
        int32_t a = first_operator(o1, fb), out;
        if constexpr (KIND == TWO_FM) {
            out = output(o2, modulation(a));
        } else if constexpr (KIND == TWO_AM) {
            out = a + output(o2, 0);
        } else if constexpr (KIND == BASS_DRUM) {
            out = 2 * output(o2, modulation(a));
        } else if constexpr (KIND == FOUR_FM_FM) {
            int32_t b = output(o2, modulation(a));
            int32_t c = output(o3, modulation(b));
            out = output(o4, modulation(c));
        } else if constexpr (KIND == FOUR_AM_FM) {
            int32_t b = output(o2, 0);
            int32_t c = output(o3, modulation(b));
            out = a + output(o4, modulation(c));
        } else if constexpr (KIND == FOUR_FM_AM) {
            int32_t b = output(o2, modulation(a));
            int32_t c = output(o3, 0);
            out = b + output(o4, modulation(c));
        } else {  // FOUR_AM_AM
            int32_t b = output(o2, 0);
            int32_t c = output(o3, modulation(b));
            out = a + c + output(o4, 0);
        }
        envelope(o1);
        envelope(o2);
        if constexpr (KIND >= FOUR_FM_FM && KIND <= FOUR_AM_AM) {
            envelope(o3);
            envelope(o4);
        }
        put(mx, i, out, to);
    }
}

// Bass drum with the connection bit set: the carrier alone.
void run_bass_drum_alone(pc_opl3_operator *const *ops, routing to, mix *mx, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        output(ops[0], 0);
        int32_t out = 2 * output(ops[1], 0);
        envelope(ops[0]);
        envelope(ops[1]);
        put(mx, i, out, to);
    }
}

uint32_t step_noise(uint32_t noise)
{
    // 23 bits, taps 23 and 18: a sequence of 2^23 - 1 before it repeats.
    uint32_t bit = (noise ^ (noise >> 5)) & 1;
    return (noise >> 1) | (bit << 22);
}

// Hi-hat, snare, tom-tom and cymbal: channels 7 and 8 in the rhythm mode.
void run_percussion(pc_opl3_chip *chip, routing to7, routing to8, mix *mx, size_t n)
{
    pc_opl3_operator *hh = &chip->op[7][0], *sd = &chip->op[7][1];
    pc_opl3_operator *tom = &chip->op[8][0], *tc = &chip->op[8][1];
    uint32_t noise = chip->noise;
    for (size_t i = 0; i < n; i++) {
        uint32_t a = (hh->phase >> 11) & 1023, b = (tc->phase >> 11) & 1023;
        noise = step_noise(noise);
        uint32_t rnd = noise & 1;
        // Square waves at the hi-hat's pitch and four times it, and at the
        // cymbal's and twice it: their exclusive-or rings metallically.
        uint32_t ring = ((a >> 9) ^ (a >> 7) ^ (b >> 9) ^ (b >> 8)) & 1;
        int32_t h = output_at(hh, (ring << 9) | (rnd ? 0x100 : 0x034));
        int32_t s = output_at(sd, (((a >> 8) & 1) << 9) | (rnd ? 0x100 : 0));
        int32_t t = output(tom, 0);
        int32_t c = output_at(tc, (ring << 9) | 0x100);
        envelope(hh);
        envelope(sd);
        envelope(tom);
        envelope(tc);
        put(mx, i, 2 * (h + s), to7);
        put(mx, i, 2 * (t + c), to8);
    }
    chip->noise = noise;
}

// ---- A block ------------------------------------------------------------------------

struct lfo {
    int tremolo;  // envelope steps
    int vibrato;  // -2 to 2
    bool deep_vibrato;
};

lfo lfo_at(const pc_opl3_chip *chip, uint64_t sample)
{
    lfo l{};
    uint8_t bd = chip->regs[0][0xbd];
    uint32_t t = static_cast<uint32_t>(sample % TREMOLO_PERIOD), half = TREMOLO_PERIOD / 2;
    uint32_t tri = (t < half ? t : TREMOLO_PERIOD - 1 - t) * TREMOLO_STEPS / half;
    l.tremolo = static_cast<int>((bd & 0x80) ? tri : tri >> 2);
    l.vibrato = VIBRATO[(sample >> VIBRATO_STEP_SHIFT) & 7];
    l.deep_vibrato = bd & 0x40;
    return l;
}

void prepare(pc_opl3_operator *o, const lfo &l)
{
    o->block_level = o->level + (o->am ? l.tremolo : 0);
    o->block_step = o->step;
    if (o->vib) {
        int delta = ((o->fnum >> 7) * l.vibrato) >> (l.deep_vibrato ? 1 : 2);
        o->block_step = (static_cast<uint32_t>(o->fnum + delta) << o->block) * o->mult2;
    }
}

// Runs a voice of these operators unless all of them are silent.
bool wake(pc_opl3_operator *const *ops, int count, const lfo &l, pc_opl3_chip *chip, size_t n)
{
    bool on = false;
    for (int i = 0; i < count; i++)
        on = on || ops[i]->stage != PC_OPL3_OFF;
    if (!on)
        return false;
    for (int i = 0; i < count; i++)
        prepare(ops[i], l);
    chip->work += static_cast<uint64_t>(count) * n;
    return true;
}

routing routing_of(const chip_mode &m, uint8_t c0)
{
    if (!m.opl3)
        return {-1, -1};  // the OPL2 has one output, heard on both sides
    return {(c0 & 0x10) ? -1 : 0, (c0 & 0x20) ? -1 : 0};
}

void run_channel(pc_opl3_chip *chip, const chip_mode &m, int ch, const lfo &l, mix *mx, size_t n)
{
    int bank = ch / 9, c = ch % 9;
    const uint8_t *regs = chip->regs[static_cast<size_t>(bank)].data();
    uint8_t c0 = regs[0xc0 + c];
    routing to = routing_of(m, c0);
    feedback fb = feedback_of(c0);
    auto &own = chip->op[static_cast<size_t>(ch)];
    if (leads_pair(m, ch)) {
        auto &second = chip->op[static_cast<size_t>(ch + 3)];
        pc_opl3_operator *ops[4] = {&own[0], &own[1], &second[0], &second[1]};
        if (!wake(ops, 4, l, chip, n))
            return;
        int connection = (c0 & 1) | ((regs[0xc0 + c + 3] & 1) << 1);
        switch (connection) {
        case 0: run_voice<FOUR_FM_FM>(ops, fb, to, mx, n); break;
        case 1: run_voice<FOUR_AM_FM>(ops, fb, to, mx, n); break;
        case 2: run_voice<FOUR_FM_AM>(ops, fb, to, mx, n); break;
        default: run_voice<FOUR_AM_AM>(ops, fb, to, mx, n); break;
        }
        return;
    }
    pc_opl3_operator *ops[4] = {&own[0], &own[1], nullptr, nullptr};
    if (!wake(ops, 2, l, chip, n))
        return;
    if (in_rhythm(m, ch)) {  // channel 6: the bass drum
        if (c0 & 1)
            run_bass_drum_alone(ops, to, mx, n);
        else
            run_voice<BASS_DRUM>(ops, fb, to, mx, n);
    } else if (c0 & 1) {
        run_voice<TWO_AM>(ops, fb, to, mx, n);
    } else {
        run_voice<TWO_FM>(ops, fb, to, mx, n);
    }
}

int16_t clip(int32_t v)
{
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

void render_block(pc_opl3_chip *chip, int16_t *stereo, size_t n)
{
    chip_mode m = mode_of(chip);
    lfo l = lfo_at(chip, chip->sample & ~uint64_t{BLOCK - 1});
    mix mx{};
    int channels = m.opl3 ? PC_OPL3_CHANNELS : 9;
    for (int ch = 0; ch < channels; ch++) {
        if (follows_pair(m, ch) || (in_rhythm(m, ch) && ch != 6))
            continue;
        run_channel(chip, m, ch, l, &mx, n);
    }
    if (m.rhythm) {
        pc_opl3_operator *ops[4] = {&chip->op[7][0], &chip->op[7][1], &chip->op[8][0],
                                    &chip->op[8][1]};
        if (wake(ops, 4, l, chip, n))
            run_percussion(chip, routing_of(m, chip->regs[0][0xc7]),
                           routing_of(m, chip->regs[0][0xc8]), &mx, n);
    }
    for (size_t i = 0; i < n; i++) {
        stereo[2 * i] = clip(mx.left[i]);
        stereo[2 * i + 1] = clip(mx.right[i]);
    }
}

}  // namespace

void pc_opl3_reset(pc_opl3_chip *chip, bool opl3)
{
    *chip = pc_opl3_chip{};
    chip->opl3 = opl3;
    chip->noise = 1;
    for (auto &ch : chip->op)
        for (pc_opl3_operator &o : ch) {
            o.env = ENV_MAX;
            o.stage = PC_OPL3_OFF;
        }
    refresh(chip);
}

void pc_opl3_write(pc_opl3_chip *chip, uint16_t reg, uint8_t value)
{
    int bank = (reg >> 8) & 1;
    if (bank && !chip->opl3)
        return;
    chip->regs[static_cast<size_t>(bank)][reg & 0xff] = value;
    chip->dirty = true;
}

bool pc_opl3_silent(pc_opl3_chip *chip)
{
    if (chip->dirty)
        refresh(chip);
    return all_off(chip);
}

void pc_opl3_render(pc_opl3_chip *chip, int16_t *stereo, size_t frames)
{
    if (chip->dirty)
        refresh(chip);
    while (frames > 0) {
        if (all_off(chip)) {
            // Nothing changes until the next write: the rest is silence.
            memset(stereo, 0, frames * 2 * sizeof(int16_t));
            chip->sample += frames;
            return;
        }
        size_t n = std::min<size_t>(frames, BLOCK - (chip->sample & (BLOCK - 1)));
        render_block(chip, stereo, n);
        stereo += 2 * n;
        frames -= n;
        chip->sample += n;
    }
}
