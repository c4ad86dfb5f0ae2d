#include <gtest/gtest.h>

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_mouse.h>
#include <SDL2/SDL_scancode.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_front.h"
#include "pc/pc_pit.h"
#include "pc/pc_settings.h"

// Only the pure parts of the front are tested here: no test opens a window or
// an audio device.

namespace {

using bytes = std::vector<uint8_t>;

bytes scan(int sdl, bool down, bool repeat = false)
{
    uint8_t out[PC_FRONT_MAX_SCAN_BYTES] = {};
    size_t n = pc_front_scan_bytes(sdl, down, repeat, out);
    EXPECT_LE(n, PC_FRONT_MAX_SCAN_BYTES);
    return bytes(out, out + n);
}

struct key_case {
    SDL_Scancode sdl;
    bytes make;
    bytes brk;
};

TEST(PcFrontKeys, MakeAndBreakCodes)
{
    const key_case cases[] = {
        {SDL_SCANCODE_ESCAPE, {0x01}, {0x81}},
        {SDL_SCANCODE_1, {0x02}, {0x82}},
        {SDL_SCANCODE_0, {0x0b}, {0x8b}},
        {SDL_SCANCODE_BACKSPACE, {0x0e}, {0x8e}},
        {SDL_SCANCODE_Q, {0x10}, {0x90}},
        {SDL_SCANCODE_RETURN, {0x1c}, {0x9c}},
        {SDL_SCANCODE_LCTRL, {0x1d}, {0x9d}},
        {SDL_SCANCODE_A, {0x1e}, {0x9e}},
        {SDL_SCANCODE_APOSTROPHE, {0x28}, {0xa8}},
        {SDL_SCANCODE_GRAVE, {0x29}, {0xa9}},
        {SDL_SCANCODE_LSHIFT, {0x2a}, {0xaa}},
        {SDL_SCANCODE_BACKSLASH, {0x2b}, {0xab}},
        {SDL_SCANCODE_M, {0x32}, {0xb2}},
        {SDL_SCANCODE_SLASH, {0x35}, {0xb5}},
        {SDL_SCANCODE_RSHIFT, {0x36}, {0xb6}},
        {SDL_SCANCODE_KP_MULTIPLY, {0x37}, {0xb7}},
        {SDL_SCANCODE_LALT, {0x38}, {0xb8}},
        {SDL_SCANCODE_SPACE, {0x39}, {0xb9}},
        {SDL_SCANCODE_CAPSLOCK, {0x3a}, {0xba}},
        {SDL_SCANCODE_F1, {0x3b}, {0xbb}},
        {SDL_SCANCODE_F10, {0x44}, {0xc4}},
        {SDL_SCANCODE_NUMLOCKCLEAR, {0x45}, {0xc5}},
        {SDL_SCANCODE_SCROLLLOCK, {0x46}, {0xc6}},
        {SDL_SCANCODE_KP_7, {0x47}, {0xc7}},
        {SDL_SCANCODE_KP_8, {0x48}, {0xc8}},
        {SDL_SCANCODE_KP_MINUS, {0x4a}, {0xca}},
        {SDL_SCANCODE_KP_5, {0x4c}, {0xcc}},
        {SDL_SCANCODE_KP_PLUS, {0x4e}, {0xce}},
        {SDL_SCANCODE_KP_0, {0x52}, {0xd2}},
        {SDL_SCANCODE_KP_PERIOD, {0x53}, {0xd3}},
        {SDL_SCANCODE_NONUSBACKSLASH, {0x56}, {0xd6}},
        {SDL_SCANCODE_F11, {0x57}, {0xd7}},
        {SDL_SCANCODE_F12, {0x58}, {0xd8}},
        // The grey keys: E0, then the code of the key they duplicate.
        {SDL_SCANCODE_KP_ENTER, {0xe0, 0x1c}, {0xe0, 0x9c}},
        {SDL_SCANCODE_RCTRL, {0xe0, 0x1d}, {0xe0, 0x9d}},
        {SDL_SCANCODE_KP_DIVIDE, {0xe0, 0x35}, {0xe0, 0xb5}},
        {SDL_SCANCODE_RALT, {0xe0, 0x38}, {0xe0, 0xb8}},
        {SDL_SCANCODE_HOME, {0xe0, 0x47}, {0xe0, 0xc7}},
        {SDL_SCANCODE_UP, {0xe0, 0x48}, {0xe0, 0xc8}},
        {SDL_SCANCODE_PAGEUP, {0xe0, 0x49}, {0xe0, 0xc9}},
        {SDL_SCANCODE_LEFT, {0xe0, 0x4b}, {0xe0, 0xcb}},
        {SDL_SCANCODE_RIGHT, {0xe0, 0x4d}, {0xe0, 0xcd}},
        {SDL_SCANCODE_END, {0xe0, 0x4f}, {0xe0, 0xcf}},
        {SDL_SCANCODE_DOWN, {0xe0, 0x50}, {0xe0, 0xd0}},
        {SDL_SCANCODE_PAGEDOWN, {0xe0, 0x51}, {0xe0, 0xd1}},
        {SDL_SCANCODE_INSERT, {0xe0, 0x52}, {0xe0, 0xd2}},
        {SDL_SCANCODE_DELETE, {0xe0, 0x53}, {0xe0, 0xd3}},
        // Pause has no break code; Print Screen comes with a fake shift.
        {SDL_SCANCODE_PAUSE, {0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5}, {}},
        {SDL_SCANCODE_PRINTSCREEN, {0xe0, 0x2a, 0xe0, 0x37}, {0xe0, 0xb7, 0xe0, 0xaa}},
    };
    for (const key_case &c : cases) {
        EXPECT_EQ(scan(c.sdl, true), c.make) << SDL_GetScancodeName(c.sdl);
        EXPECT_EQ(scan(c.sdl, false), c.brk) << SDL_GetScancodeName(c.sdl);
    }
}

TEST(PcFrontKeys, RepeatsSendTheMakeAgainExceptPause)
{
    EXPECT_EQ(scan(SDL_SCANCODE_A, true, true), bytes{0x1e});
    EXPECT_EQ(scan(SDL_SCANCODE_LEFT, true, true), (bytes{0xe0, 0x4b}));
    EXPECT_EQ(scan(SDL_SCANCODE_CAPSLOCK, true, true), bytes{0x3a});
    EXPECT_EQ(scan(SDL_SCANCODE_PRINTSCREEN, true, true), (bytes{0xe0, 0x2a, 0xe0, 0x37}));
    EXPECT_EQ(scan(SDL_SCANCODE_PAUSE, true, true), bytes{});
}

TEST(PcFrontKeys, KeysThePcKeyboardLacksSendNothing)
{
    for (SDL_Scancode sdl : {SDL_SCANCODE_UNKNOWN, SDL_SCANCODE_F13, SDL_SCANCODE_F24,
                             SDL_SCANCODE_LGUI, SDL_SCANCODE_AUDIOPLAY, SDL_SCANCODE_KP_EQUALS}) {
        EXPECT_EQ(scan(sdl, true), bytes{}) << SDL_GetScancodeName(sdl);
        EXPECT_EQ(scan(sdl, false), bytes{}) << SDL_GetScancodeName(sdl);
    }
}

// Every key of the keyboard driver's name table can be typed, each SDL key
// has its own bytes (but for the ISO key that shares the backslash's place),
// and every break is its make with bit 7 set.
TEST(PcFrontKeys, EveryNamedKeyIsReachableOnce)
{
    std::set<uint8_t> plain, extended;
    std::map<bytes, std::vector<int>> owners;
    for (int sdl = 0; sdl < SDL_NUM_SCANCODES; sdl++) {
        bytes make = scan(sdl, true);
        if (make.empty() || sdl == SDL_SCANCODE_PAUSE || sdl == SDL_SCANCODE_PRINTSCREEN)
            continue;
        owners[make].push_back(sdl);
        bytes brk = make;
        brk.back() |= 0x80;
        EXPECT_EQ(scan(sdl, false), brk) << SDL_GetScancodeName(static_cast<SDL_Scancode>(sdl));
        ASSERT_LT(make.back(), 0x80);
        if (make.size() == 1) {
            plain.insert(make[0]);
        } else {
            ASSERT_EQ(make.size(), 2u);
            EXPECT_EQ(make[0], 0xe0);
            extended.insert(make[1]);
        }
    }
    for (uint8_t code = 0x01; code <= 0x53; code++)
        EXPECT_TRUE(plain.count(code)) << "code " << int(code);
    EXPECT_TRUE(plain.count(0x57));
    EXPECT_TRUE(plain.count(0x58));
    EXPECT_EQ(extended, (std::set<uint8_t>{0x1c, 0x1d, 0x35, 0x38, 0x47, 0x48, 0x49, 0x4b, 0x4d,
                                           0x4f, 0x50, 0x51, 0x52, 0x53}));
    for (const auto &[make, sdls] : owners) {
        if (make == bytes{0x2b})
            EXPECT_EQ(sdls, (std::vector<int>{SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_NONUSHASH}));
        else
            EXPECT_EQ(sdls.size(), 1u) << "code " << int(make.back());
    }
}

// ---- Layout and mouse ----------------------------------------------------------

struct layout_case {
    int w, h;
    pc_front_rect frame, picture;
};

TEST(PcFrontLayout, FrameIsFourByThreeWithThePictureInside)
{
    const layout_case cases[] = {
        {1056, 792, {0, 0, 1056, 792}, {48, 36, 960, 720}},       // three times 352 x 264
        {352, 264, {0, 0, 352, 264}, {16, 12, 320, 240}},         // the smallest window
        {1920, 1080, {240, 0, 1440, 1080}, {305, 49, 1310, 982}}, // bars left and right
        {800, 1000, {0, 200, 800, 600}, {36, 227, 728, 546}},     // bars above and below
        {1280, 960, {0, 0, 1280, 960}, {58, 44, 1164, 872}},
    };
    for (const layout_case &c : cases) {
        pc_front_layout l = pc_front_fit(c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        EXPECT_EQ(l.frame.x, c.frame.x);
        EXPECT_EQ(l.frame.y, c.frame.y);
        EXPECT_EQ(l.frame.w, c.frame.w);
        EXPECT_EQ(l.frame.h, c.frame.h);
        EXPECT_EQ(l.picture.x, c.picture.x);
        EXPECT_EQ(l.picture.y, c.picture.y);
        EXPECT_EQ(l.picture.w, c.picture.w);
        EXPECT_EQ(l.picture.h, c.picture.h);
        // 4:3 overall; the picture's 200 lines take the height of 240 pixels.
        EXPECT_NEAR(double(l.frame.w) / l.frame.h, 4.0 / 3.0, 0.01);
        EXPECT_NEAR(double(l.picture.w) / l.picture.h, 320.0 / 240.0, 0.01);
        // The border is even: the picture sits in the middle of the frame.
        EXPECT_LE(std::abs((l.picture.x - l.frame.x) -
                           (l.frame.x + l.frame.w - l.picture.x - l.picture.w)),
                  1);
        EXPECT_LE(std::abs((l.picture.y - l.frame.y) -
                           (l.frame.y + l.frame.h - l.picture.y - l.picture.h)),
                  1);
    }
}

TEST(PcFrontLayout, EmptyAreaGivesEmptyRects)
{
    pc_front_layout l = pc_front_fit(0, 600);
    EXPECT_EQ(l.picture.w, 0);
    int32_t x = -1, y = -1;
    pc_front_point_to_picture(&l, 10, 10, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

struct point_case {
    int w, h;      // the window
    int x, y;      // the point in it
    int32_t px, py;
};

TEST(PcFrontMouse, WindowPointsMapToPicturePixels)
{
    const point_case cases[] = {
        // Three times: pixel (x, y) covers window x 48 + 3x .. +2, y 36 + 3.6y.
        {1056, 792, 48, 36, 0, 0},
        {1056, 792, 50, 39, 0, 0},
        {1056, 792, 51, 40, 1, 1},
        {1056, 792, 1007, 755, 319, 199},
        {1056, 792, 528, 396, 160, 100},
        // The border and beyond clamp to the nearest edge pixel.
        {1056, 792, 47, 35, 0, 0},
        {1056, 792, 1008, 756, 319, 199},
        {1056, 792, -40, 2000, 0, 199},
        {1056, 792, 5000, -3, 319, 0},
        // Pillarboxed: the bars and the border left of the picture give x 0.
        {1920, 1080, 100, 540, 0, 100},
        {1920, 1080, 305, 49, 0, 0},
        {1920, 1080, 1614, 1030, 319, 199},
        {1920, 1080, 960, 540, 160, 100},
        {1920, 1080, 1800, 10, 319, 0},
        // Letterboxed: bars above and below.
        {800, 1000, 400, 100, 160, 0},
        {800, 1000, 400, 500, 160, 100},
        {800, 1000, 763, 772, 319, 199},
        {800, 1000, 36, 227, 0, 0},
    };
    for (const point_case &c : cases) {
        pc_front_layout l = pc_front_fit(c.w, c.h);
        int32_t px = -1, py = -1;
        pc_front_point_to_picture(&l, c.x, c.y, &px, &py);
        EXPECT_EQ(px, c.px) << c.w << " x " << c.h << " at " << c.x << ", " << c.y;
        EXPECT_EQ(py, c.py) << c.w << " x " << c.h << " at " << c.x << ", " << c.y;
    }
}

// Moving across the picture visits every pixel column once, in order.
TEST(PcFrontMouse, EveryPixelIsReachable)
{
    for (int w : {352, 704, 1000, 1920}) {
        pc_front_layout l = pc_front_fit(w, w * 3 / 4);
        int32_t last = -1, px = 0, py = 0;
        std::set<int32_t> seen;
        for (int x = l.picture.x; x < l.picture.x + l.picture.w; x++) {
            pc_front_point_to_picture(&l, x, l.picture.y, &px, &py);
            EXPECT_GE(px, last);
            last = px;
            seen.insert(px);
        }
        EXPECT_EQ(seen.size(), 320u) << w;
    }
}

TEST(PcFrontMouse, ButtonBits)
{
    EXPECT_EQ(pc_front_button_bit(SDL_BUTTON_LEFT), 1);
    EXPECT_EQ(pc_front_button_bit(SDL_BUTTON_RIGHT), 2);
    EXPECT_EQ(pc_front_button_bit(SDL_BUTTON_MIDDLE), 4);
    EXPECT_EQ(pc_front_button_bit(SDL_BUTTON_X1), 0);
    EXPECT_EQ(pc_front_button_bit(SDL_BUTTON_X2), 0);
}

// ---- Sound ---------------------------------------------------------------------

void program_channel2(uint16_t divisor)
{
    outportb(0x43, 0xb6);  // channel 2, low then high byte, mode 3
    outportb(0x42, static_cast<uint8_t>(divisor));
    outportb(0x42, static_cast<uint8_t>(divisor >> 8));
}

// The machine's speaker from its start to now, as the front would play it.
std::vector<int16_t> speaker_samples()
{
    pc_front_sound s{};
    pc_front_sound_reset(&s, PC_FRONT_SAMPLE_RATE, 0);
    std::vector<int16_t> out(PC_FRONT_SAMPLE_RATE * 2);
    size_t n = pc_front_sound_render(&s, pc_now_ns(), pc_speaker_duty, out.data(), out.size());
    out.resize(n);
    return out;
}

// Indices of the samples at which the wave rises through zero.
std::vector<size_t> rising_crossings(const std::vector<int16_t> &v, size_t from)
{
    std::vector<size_t> at;
    for (size_t i = std::max<size_t>(from, 1); i < v.size(); i++)
        if (v[i - 1] < 0 && v[i] >= 0)
            at.push_back(i);
    return at;
}

TEST(PcFrontSound, SquareWaveHasThePeriodOfItsDivisor)
{
    for (uint16_t divisor : {271, 1193, 2712, 5424}) {
        SCOPED_TRACE("divisor " + std::to_string(divisor));
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
        program_channel2(divisor);
        outportb(0x61, 0x03);
        pc_run_for(400 * PC_NS_PER_MS);
        std::vector<int16_t> v = speaker_samples();
        ASSERT_NEAR(double(v.size()), 0.4 * PC_FRONT_SAMPLE_RATE, 2.0);
        // Past the first 50 ms, while the filters settle.
        std::vector<size_t> up = rising_crossings(v, PC_FRONT_SAMPLE_RATE / 20);
        ASSERT_GE(up.size(), 10u);
        double period = double(up.back() - up.front()) / double(up.size() - 1);
        double expected = double(PC_FRONT_SAMPLE_RATE) * divisor / PC_PIT_HZ;
        EXPECT_NEAR(period, expected, 0.002 * expected + 0.02);
        auto [lo, hi] = std::minmax_element(v.begin() + PC_FRONT_SAMPLE_RATE / 20, v.end());
        // Audible both ways, and moderate: well below full scale.
        EXPECT_LT(*lo, -2000);
        EXPECT_GT(*hi, 2000);
        EXPECT_GT(*lo, -12000);
        EXPECT_LT(*hi, 12000);
    }
}

TEST(PcFrontSound, SpeakerOffIsSilent)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    program_channel2(1193);
    outportb(0x61, 0x01);  // the timer counts, the speaker data stays off
    pc_run_for(100 * PC_NS_PER_MS);
    std::vector<int16_t> v = speaker_samples();
    ASSERT_GT(v.size(), 4000u);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](int16_t s) { return s == 0; }));
}

// A cone held out is a click, then silence again: the level settles flat.
TEST(PcFrontSound, HeldConeSettlesToSilence)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    program_channel2(1193);
    outportb(0x61, 0x02);  // gate low: OUT stays high, the cone stays out
    pc_run_for(500 * PC_NS_PER_MS);
    std::vector<int16_t> v = speaker_samples();
    ASSERT_GT(v.size(), 20000u);
    EXPECT_GT(*std::max_element(v.begin(), v.begin() + 100), 4000);  // the click
    for (size_t i = v.size() - 1000; i < v.size(); i++)
        ASSERT_LE(std::abs(v[i]), 20) << i;
}

double toggling_duty(int64_t from_ns, int64_t to_ns)
{
    // A 1 kHz square wave, in closed form: the share of [from, to) in the
    // first half of each millisecond.
    auto high_until = [](int64_t t) {
        int64_t whole = t / PC_NS_PER_MS, part = t % PC_NS_PER_MS;
        return whole * (PC_NS_PER_MS / 2) + std::min(part, PC_NS_PER_MS / 2);
    };
    return double(high_until(to_ns) - high_until(from_ns)) / double(to_ns - from_ns);
}

// Rendering at each retrace gives the very samples of one long render: the
// slices of time neither drift, overlap nor leave gaps.
TEST(PcFrontSound, SplitRenderingGivesTheSameSamples)
{
    const int64_t end = 250 * PC_NS_PER_MS;
    pc_front_sound whole{};
    pc_front_sound_reset(&whole, PC_FRONT_SAMPLE_RATE, 0);
    std::vector<int16_t> once(20000);
    once.resize(pc_front_sound_render(&whole, end, toggling_duty, once.data(), once.size()));
    EXPECT_EQ(once.size(), size_t(end * PC_FRONT_SAMPLE_RATE / PC_NS_PER_S));

    pc_front_sound parts{};
    pc_front_sound_reset(&parts, PC_FRONT_SAMPLE_RATE, 0);
    std::vector<int16_t> split;
    for (int64_t t = 14268179; t < end + 14268179; t += 14268179) {
        int16_t block[2000];
        size_t n = pc_front_sound_render(&parts, std::min(t, end), toggling_duty, block, 2000);
        split.insert(split.end(), block, block + n);
    }
    EXPECT_EQ(split, once);
}

// The cone goes out 1 ms before the end of the first second.
double late_click(int64_t from_ns, int64_t)
{
    return from_ns >= PC_NS_PER_S - PC_NS_PER_MS ? 1.0 : 0.0;
}

// A render far behind the machine plays the most recent slices, not the
// oldest, and then goes on from there.
TEST(PcFrontSound, FallingBehindKeepsTheLatestSamples)
{
    pc_front_sound s{};
    pc_front_sound_reset(&s, PC_FRONT_SAMPLE_RATE, 0);
    int16_t block[100] = {};
    EXPECT_EQ(pc_front_sound_render(&s, PC_NS_PER_S, late_click, block, 100), 100u);
    EXPECT_EQ(s.next, uint64_t(PC_FRONT_SAMPLE_RATE));
    EXPECT_EQ(block[0], 0);
    EXPECT_GT(*std::max_element(block, block + 100), 4000);  // the click is in there
    // Nothing more is due until the next slice has ended.
    EXPECT_EQ(pc_front_sound_render(&s, PC_NS_PER_S + 22000, late_click, block, 100), 0u);
    EXPECT_EQ(pc_front_sound_render(&s, PC_NS_PER_S + 22700, late_click, block, 100), 1u);
}

// ---- The choice of front -------------------------------------------------------

pc_settings_lookup lookup_of(const std::map<std::string, std::string> &vars)
{
    return [vars](const char *name) -> const char * {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

struct choice_case {
    std::map<std::string, std::string> vars;
    pc_front_kind kind;
    bool asked;
};

TEST(PcFrontChoice, WindowOnlyWhereADisplayIsOrAskedFor)
{
    const choice_case cases[] = {
        {{}, PC_FRONT_HEADLESS, false},
        {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, PC_FRONT_HEADLESS, false},
        {{{"QUILLAMO_PC_FRONT", ""}}, PC_FRONT_HEADLESS, false},
        {{{"DISPLAY", ":0"}}, PC_FRONT_WINDOW, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, PC_FRONT_WINDOW, false},
        {{{"DISPLAY", ":0"}, {"QUILLAMO_PC_FRONT", "headless"}}, PC_FRONT_HEADLESS, true},
        {{{"QUILLAMO_PC_FRONT", "headless"}}, PC_FRONT_HEADLESS, true},
        {{{"QUILLAMO_PC_FRONT", "window"}}, PC_FRONT_WINDOW, true},
        {{{"DISPLAY", ":1"}, {"QUILLAMO_PC_FRONT", ""}}, PC_FRONT_WINDOW, false},
    };
    for (const choice_case &c : cases) {
        pc_front_choice choice = pc_front_choose(lookup_of(c.vars));
        std::string vars;
        for (const auto &[k, v] : c.vars)
            vars += k + "=" + v + " ";
        EXPECT_EQ(choice.kind, c.kind) << vars;
        EXPECT_EQ(choice.asked, c.asked) << vars;
    }
}

// The machine's modules read their variables through one set of helpers, so
// the same rules hold for all: an empty value is no value, a switch is 0 or 1.
TEST(PcSettings, SharedReadersFollowOneRule)
{
    auto empty_everywhere = [](const char *) -> const char * { return ""; };
    pc_settings s;
    s.vga = false;
    s.capture_dir = "stale";
    pc_settings_read(&s, empty_everywhere);
    EXPECT_TRUE(s.host_clock);
    EXPECT_TRUE(s.mouse);
    EXPECT_TRUE(s.vga);
    EXPECT_TRUE(s.nearptr);
    EXPECT_EQ(s.opl, PC_OPL_OPL3);
    EXPECT_TRUE(s.capture_dir.empty());
    EXPECT_TRUE(s.capture_at.empty());
    EXPECT_EQ(pc_front_choose(empty_everywhere).kind, PC_FRONT_HEADLESS);

    auto one = lookup_of({{"A", "1"}, {"B", "0"}, {"C", ""}});
    EXPECT_TRUE(pc_settings_switch(one, "A", false));
    EXPECT_FALSE(pc_settings_switch(one, "B", true));
    EXPECT_TRUE(pc_settings_switch(one, "C", true));
    EXPECT_FALSE(pc_settings_switch(one, "D", false));
    EXPECT_EQ(pc_settings_value(one, "C"), nullptr);
    EXPECT_STREQ(pc_settings_value(one, "A"), "1");
}

TEST(PcSettingsDeathTest, BadSwitchEndsTheMachine)
{
    EXPECT_EXIT(pc_settings_switch(lookup_of({{"QUILLAMO_PC_NEARPTR", "on"}}),
                                   "QUILLAMO_PC_NEARPTR", true),
                testing::ExitedWithCode(125), "pc: QUILLAMO_PC_NEARPTR=on: expected 0 or 1");
}

TEST(PcFrontChoiceDeathTest, UnknownFrontEndsTheMachine)
{
    EXPECT_EXIT(pc_front_choose(lookup_of({{"QUILLAMO_PC_FRONT", "fullscreen"}})),
                testing::ExitedWithCode(125),
                "pc: QUILLAMO_PC_FRONT=fullscreen: expected window or headless");
}

}  // namespace
