#include "pc/pc_front.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_retrace.h"
#include "pc/pc_sound.h"
#include "pc/pc_vga.h"

namespace {

// ---- Keyboard ------------------------------------------------------------------

struct scan_key {
    SDL_Scancode sdl;
    uint8_t code;   // set-1 make code
    bool extended;  // sent after an E0 prefix
};

// The keys of the 101/102-key keyboard, by position (SDL scan codes are
// physical, as set-1 codes are).
constexpr scan_key SCAN_KEYS[] = {
    {SDL_SCANCODE_ESCAPE, 0x01, false},
    {SDL_SCANCODE_1, 0x02, false},
    {SDL_SCANCODE_2, 0x03, false},
    {SDL_SCANCODE_3, 0x04, false},
    {SDL_SCANCODE_4, 0x05, false},
    {SDL_SCANCODE_5, 0x06, false},
    {SDL_SCANCODE_6, 0x07, false},
    {SDL_SCANCODE_7, 0x08, false},
    {SDL_SCANCODE_8, 0x09, false},
    {SDL_SCANCODE_9, 0x0a, false},
    {SDL_SCANCODE_0, 0x0b, false},
    {SDL_SCANCODE_MINUS, 0x0c, false},
    {SDL_SCANCODE_EQUALS, 0x0d, false},
    {SDL_SCANCODE_BACKSPACE, 0x0e, false},
    {SDL_SCANCODE_TAB, 0x0f, false},
    {SDL_SCANCODE_Q, 0x10, false},
    {SDL_SCANCODE_W, 0x11, false},
    {SDL_SCANCODE_E, 0x12, false},
    {SDL_SCANCODE_R, 0x13, false},
    {SDL_SCANCODE_T, 0x14, false},
    {SDL_SCANCODE_Y, 0x15, false},
    {SDL_SCANCODE_U, 0x16, false},
    {SDL_SCANCODE_I, 0x17, false},
    {SDL_SCANCODE_O, 0x18, false},
    {SDL_SCANCODE_P, 0x19, false},
    {SDL_SCANCODE_LEFTBRACKET, 0x1a, false},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1b, false},
    {SDL_SCANCODE_RETURN, 0x1c, false},
    {SDL_SCANCODE_LCTRL, 0x1d, false},
    {SDL_SCANCODE_A, 0x1e, false},
    {SDL_SCANCODE_S, 0x1f, false},
    {SDL_SCANCODE_D, 0x20, false},
    {SDL_SCANCODE_F, 0x21, false},
    {SDL_SCANCODE_G, 0x22, false},
    {SDL_SCANCODE_H, 0x23, false},
    {SDL_SCANCODE_J, 0x24, false},
    {SDL_SCANCODE_K, 0x25, false},
    {SDL_SCANCODE_L, 0x26, false},
    {SDL_SCANCODE_SEMICOLON, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, 0x28, false},
    {SDL_SCANCODE_GRAVE, 0x29, false},
    {SDL_SCANCODE_LSHIFT, 0x2a, false},
    {SDL_SCANCODE_BACKSLASH, 0x2b, false},
    // The ISO keyboard's key beside Enter sits where the US backslash does.
    {SDL_SCANCODE_NONUSHASH, 0x2b, false},
    {SDL_SCANCODE_Z, 0x2c, false},
    {SDL_SCANCODE_X, 0x2d, false},
    {SDL_SCANCODE_C, 0x2e, false},
    {SDL_SCANCODE_V, 0x2f, false},
    {SDL_SCANCODE_B, 0x30, false},
    {SDL_SCANCODE_N, 0x31, false},
    {SDL_SCANCODE_M, 0x32, false},
    {SDL_SCANCODE_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, 0x35, false},
    {SDL_SCANCODE_RSHIFT, 0x36, false},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_LALT, 0x38, false},
    {SDL_SCANCODE_SPACE, 0x39, false},
    {SDL_SCANCODE_CAPSLOCK, 0x3a, false},
    {SDL_SCANCODE_F1, 0x3b, false},
    {SDL_SCANCODE_F2, 0x3c, false},
    {SDL_SCANCODE_F3, 0x3d, false},
    {SDL_SCANCODE_F4, 0x3e, false},
    {SDL_SCANCODE_F5, 0x3f, false},
    {SDL_SCANCODE_F6, 0x40, false},
    {SDL_SCANCODE_F7, 0x41, false},
    {SDL_SCANCODE_F8, 0x42, false},
    {SDL_SCANCODE_F9, 0x43, false},
    {SDL_SCANCODE_F10, 0x44, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, false},
    {SDL_SCANCODE_SCROLLLOCK, 0x46, false},
    {SDL_SCANCODE_KP_7, 0x47, false},
    {SDL_SCANCODE_KP_8, 0x48, false},
    {SDL_SCANCODE_KP_9, 0x49, false},
    {SDL_SCANCODE_KP_MINUS, 0x4a, false},
    {SDL_SCANCODE_KP_4, 0x4b, false},
    {SDL_SCANCODE_KP_5, 0x4c, false},
    {SDL_SCANCODE_KP_6, 0x4d, false},
    {SDL_SCANCODE_KP_PLUS, 0x4e, false},
    {SDL_SCANCODE_KP_1, 0x4f, false},
    {SDL_SCANCODE_KP_2, 0x50, false},
    {SDL_SCANCODE_KP_3, 0x51, false},
    {SDL_SCANCODE_KP_0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, 0x53, false},
    // Alt + Print Screen: the keyboard sends SysRq's own code.
    {SDL_SCANCODE_SYSREQ, 0x54, false},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false},
    {SDL_SCANCODE_F11, 0x57, false},
    {SDL_SCANCODE_F12, 0x58, false},
    {SDL_SCANCODE_KP_ENTER, 0x1c, true},
    {SDL_SCANCODE_RCTRL, 0x1d, true},
    {SDL_SCANCODE_KP_DIVIDE, 0x35, true},
    {SDL_SCANCODE_RALT, 0x38, true},
    {SDL_SCANCODE_HOME, 0x47, true},
    {SDL_SCANCODE_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, 0x49, true},
    {SDL_SCANCODE_LEFT, 0x4b, true},
    {SDL_SCANCODE_RIGHT, 0x4d, true},
    {SDL_SCANCODE_END, 0x4f, true},
    {SDL_SCANCODE_DOWN, 0x50, true},
    {SDL_SCANCODE_PAGEDOWN, 0x51, true},
    {SDL_SCANCODE_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, 0x53, true},
};

constexpr uint8_t BREAK_BIT = 0x80;
constexpr uint8_t PREFIX_E0 = 0xe0;
constexpr std::array<uint8_t, 6> PAUSE_MAKE = {0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5};
constexpr std::array<uint8_t, 4> PRINT_MAKE = {0xe0, 0x2a, 0xe0, 0x37};
constexpr std::array<uint8_t, 4> PRINT_BREAK = {0xe0, 0xb7, 0xe0, 0xaa};

template <size_t N> size_t put(const std::array<uint8_t, N> &bytes, uint8_t *out)
{
    std::copy(bytes.begin(), bytes.end(), out);
    return N;
}

const scan_key *find_key(int sdl)
{
    for (const scan_key &k : SCAN_KEYS)
        if (k.sdl == sdl)
            return &k;
    return nullptr;
}

// ---- Sound ---------------------------------------------------------------------

constexpr double LOW_PASS_HZ = 6000.0;
constexpr double HIGH_PASS_HZ = 20.0;
// A full square wave swings by half this either way: about -12 dB.
constexpr double VOLUME = 16384.0;
constexpr double TWO_PI = 6.283185307179586;

int64_t slice_start(const pc_front_sound *s, uint64_t k)
{
    return s->origin_ns + static_cast<int64_t>(static_cast<__int128>(k) * PC_NS_PER_S / s->rate);
}

// Samples whose slices have ended by t.
uint64_t samples_until(const pc_front_sound *s, int64_t t)
{
    if (t <= s->origin_ns)
        return 0;
    return static_cast<uint64_t>(static_cast<__int128>(t - s->origin_ns) * s->rate / PC_NS_PER_S);
}

int16_t filter(pc_front_sound *s, double duty)
{
    s->low += s->low_gain * (duty - s->low);
    s->high = s->low - s->last + s->high_keep * s->high;
    s->last = s->low;
    double v = std::clamp(s->high * VOLUME, -32767.0, 32767.0);
    return static_cast<int16_t>(std::lround(v));
}

// ---- The window ----------------------------------------------------------------

constexpr int FRAME_UNITS_W = PC_VGA_WIDTH + 2 * PC_FRONT_BORDER_X;  // 352
// Lines are 1.2 units tall: 200 lines take 240.
constexpr int FRAME_UNITS_H = (PC_VGA_HEIGHT + 2 * PC_FRONT_BORDER_Y) * 6 / 5;  // 264
constexpr int MAX_WINDOW_SCALE = 3;
constexpr int MAX_PRESCALE = 8;
// A retrace whose start comes sooner than this after the last present ended
// is not presented: under the virtual clock retraces come far faster than a
// display can show them, and on a slow display the machine must still keep up
// with the host clock.
constexpr uint64_t MIN_PRESENT_GAP_MS = 8;
// The audio queue is kept this short so that sound follows the game closely.
constexpr uint32_t MAX_QUEUED_MS = 50;
constexpr size_t RENDER_CHUNK = 4096;

struct front_state {
    pc_front_choice choice;
    bool no_display;  // a window was wanted by default and could not be had
    bool sdl_started;
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *picture;
    // Sharp scaling: the picture enlarged by whole factors with nearest
    // sampling, then smoothly to the final size, so rows stay even at any
    // window size.
    SDL_Texture *prescaled;
    int prescale_x, prescale_y;
    bool targets;
    bool presented;
    uint64_t last_present_ms;  // when the last present ended
    SDL_AudioDeviceID audio;
    uint8_t buttons;
    bool switch_off;
    bool exiting;
};

front_state front{};
std::unique_ptr<pc_vga_picture> composed;
std::vector<int16_t> samples;

int scaled_edge(int origin, int size, int units, int total)
{
    return origin + static_cast<int>((static_cast<int64_t>(size) * units + total / 2) / total);
}

// Closing the window is switching the machine off.
void switch_off_now()
{
    if (front.exiting)
        return;
    front.exiting = true;
    fflush(stdout);
    exit(PC_EXIT_POWER_OFF);
}

void feed_key(const SDL_KeyboardEvent &e)
{
    std::array<uint8_t, PC_FRONT_MAX_SCAN_BYTES> bytes{};
    size_t n = pc_front_scan_bytes(e.keysym.scancode, e.type == SDL_KEYDOWN, e.repeat != 0,
                                   bytes.data());
    if (n > 0)
        pc_keyboard_feed(bytes.data(), n);
}

void feed_pointer(int x, int y)
{
    int w = 0, h = 0;
    SDL_GetWindowSize(front.window, &w, &h);
    pc_front_layout layout = pc_front_fit(w, h);
    int32_t px = 0, py = 0;
    pc_front_point_to_picture(&layout, x, y, &px, &py);
    pc_mouse_input(px, py, front.buttons);
}

void handle_event(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT: front.switch_off = true; break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            front.switch_off = true;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: feed_key(e.key); break;
    case SDL_MOUSEMOTION: feed_pointer(e.motion.x, e.motion.y); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        uint8_t bit = pc_front_button_bit(e.button.button);
        if (e.type == SDL_MOUSEBUTTONDOWN)
            front.buttons = static_cast<uint8_t>(front.buttons | bit);
        else
            front.buttons = static_cast<uint8_t>(front.buttons & ~bit);
        feed_pointer(e.button.x, e.button.y);
        break;
    }
    default: break;
    }
}

void pump_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e))
        handle_event(e);
}

// ---- Drawing -------------------------------------------------------------------

SDL_Rect to_sdl(const pc_front_rect &r)
{
    return SDL_Rect{r.x, r.y, r.w, r.h};
}

int prescale_for(int shown, int source)
{
    return std::clamp((shown + source - 1) / source, 1, MAX_PRESCALE);
}

// The texture the picture is enlarged into, or null to draw it directly
// (whole-number scales, or a renderer without render targets).
SDL_Texture *prescaled_for(const pc_front_rect &shown)
{
    int kx = prescale_for(shown.w, PC_VGA_WIDTH), ky = prescale_for(shown.h, PC_VGA_HEIGHT);
    if (!front.targets || (kx * PC_VGA_WIDTH == shown.w && ky * PC_VGA_HEIGHT == shown.h))
        return nullptr;
    if (front.prescaled && kx == front.prescale_x && ky == front.prescale_y)
        return front.prescaled;
    if (front.prescaled)
        SDL_DestroyTexture(front.prescaled);
    front.prescaled = SDL_CreateTexture(front.renderer, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_TARGET, kx * PC_VGA_WIDTH,
                                        ky * PC_VGA_HEIGHT);
    front.prescale_x = kx;
    front.prescale_y = ky;
    if (front.prescaled)
        SDL_SetTextureScaleMode(front.prescaled, SDL_ScaleModeLinear);
    return front.prescaled;
}

void draw_picture(const pc_front_rect &shown)
{
    SDL_Rect dst = to_sdl(shown);
    SDL_Texture *big = prescaled_for(shown);
    if (big && SDL_SetRenderTarget(front.renderer, big) == 0) {
        SDL_RenderCopy(front.renderer, front.picture, nullptr, nullptr);
        SDL_SetRenderTarget(front.renderer, nullptr);
        SDL_RenderCopy(front.renderer, big, nullptr, &dst);
        return;
    }
    SDL_SetRenderTarget(front.renderer, nullptr);
    SDL_RenderCopy(front.renderer, front.picture, nullptr, &dst);
}

void present()
{
    if (front.presented && SDL_GetTicks64() - front.last_present_ms < MIN_PRESENT_GAP_MS)
        return;
    pc_vga_compose(composed.get());
    SDL_UpdateTexture(front.picture, nullptr, composed->rgb.data(), PC_VGA_WIDTH * 3);
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(front.renderer, &w, &h);
    pc_front_layout layout = pc_front_fit(w, h);
    SDL_SetRenderTarget(front.renderer, nullptr);
    SDL_SetRenderDrawColor(front.renderer, 0, 0, 0, 255);
    SDL_RenderClear(front.renderer);
    const auto &b = composed->border;
    SDL_SetRenderDrawColor(front.renderer, b[0], b[1], b[2], 255);
    SDL_Rect frame = to_sdl(layout.frame);
    SDL_RenderFillRect(front.renderer, &frame);
    draw_picture(layout.picture);
    SDL_RenderPresent(front.renderer);
    front.presented = true;
    front.last_present_ms = SDL_GetTicks64();
}

// ---- Audio ---------------------------------------------------------------------

void open_audio()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return;
    SDL_AudioSpec want{};
    want.freq = PC_SOUND_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    SDL_AudioSpec have{};
    front.audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (front.audio == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    // SDL converts to the device's own format.
    SDL_PauseAudioDevice(front.audio, 0);
}

// The machine's sound since the last retrace, queued unless the queue is
// already long (the machine runs ahead of real time, as on the virtual clock).
void play_sound()
{
    if (front.audio == 0)
        return;
    pc_sound_catch_up(pc_now_ns());
    size_t n = pc_sound_take(samples.data(), samples.size() / 2);
    if (n == 0)
        return;
    constexpr uint32_t FRAME_BYTES = 2 * sizeof(int16_t);
    uint32_t queued = SDL_GetQueuedAudioSize(front.audio) / FRAME_BYTES;
    uint32_t limit = static_cast<uint32_t>(PC_SOUND_RATE) * MAX_QUEUED_MS / 1000;
    if (queued > limit)
        return;
    if (queued == 0) {
        // Starting or starved: a frame's worth of lead, so that the next
        // retrace arrives before the device runs dry again.
        std::vector<int16_t> lead(2 * n);
        for (size_t i = 0; i < n; i++) {
            lead[2 * i] = samples[0];
            lead[2 * i + 1] = samples[1];
        }
        SDL_QueueAudio(front.audio, lead.data(), static_cast<uint32_t>(n * FRAME_BYTES));
    }
    SDL_QueueAudio(front.audio, samples.data(), static_cast<uint32_t>(n * FRAME_BYTES));
}

// ---- Opening and closing -------------------------------------------------------

void close_window()
{
    if (front.audio != 0)
        SDL_CloseAudioDevice(front.audio);
    if (front.prescaled)
        SDL_DestroyTexture(front.prescaled);
    if (front.picture)
        SDL_DestroyTexture(front.picture);
    if (front.renderer)
        SDL_DestroyRenderer(front.renderer);
    if (front.window)
        SDL_DestroyWindow(front.window);
    front.audio = 0;
    front.prescaled = front.picture = nullptr;
    front.renderer = nullptr;
    front.window = nullptr;
    SDL_Quit();
    front.sdl_started = false;
}

// At the end of the process, after which every hook finds no window.
void close_at_exit()
{
    if (front.sdl_started)
        close_window();
}

int window_scale()
{
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0)
        return 2;
    for (int k = MAX_WINDOW_SCALE; k > 1; k--)
        if (FRAME_UNITS_W * k <= usable.w && FRAME_UNITS_H * k <= usable.h)
            return k;
    return 1;
}

bool create_window()
{
    int k = window_scale();
    front.window = SDL_CreateWindow("Quillamo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    FRAME_UNITS_W * k, FRAME_UNITS_H * k,
                                    SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!front.window)
        return false;
    SDL_SetWindowMinimumSize(front.window, FRAME_UNITS_W, FRAME_UNITS_H);
    front.renderer = SDL_CreateRenderer(front.window, -1, SDL_RENDERER_TARGETTEXTURE);
    if (!front.renderer)
        front.renderer = SDL_CreateRenderer(front.window, -1, 0);
    if (!front.renderer)
        return false;
    front.targets = SDL_RenderTargetSupported(front.renderer) == SDL_TRUE;
    front.picture = SDL_CreateTexture(front.renderer, SDL_PIXELFORMAT_RGB24,
                                      SDL_TEXTUREACCESS_STREAMING, PC_VGA_WIDTH, PC_VGA_HEIGHT);
    if (!front.picture)
        return false;
    SDL_SetTextureScaleMode(front.picture, SDL_ScaleModeNearest);
    return true;
}

// Without a display SDL falls back to drivers that draw nowhere; those count
// only when SDL_VIDEODRIVER asks for them.
bool on_a_display()
{
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = SDL_getenv("SDL_VIDEODRIVER");
    if (!driver)
        return false;
    if (asked && *asked)
        return true;
    return strcmp(driver, "offscreen") != 0 && strcmp(driver, "dummy") != 0;
}

// False (with SDL's reason in why) when no window could be had.
bool open_window(std::string *why)
{
    // The terminal's Ctrl+C keeps ending the process as it always does.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Presenting must never block the machine's thread on the display.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        *why = SDL_GetError();
        SDL_Quit();
        return false;
    }
    if (!on_a_display()) {
        *why = "no display";
        SDL_Quit();
        return false;
    }
    static bool exit_handler = false;
    if (!exit_handler) {
        atexit(close_at_exit);
        exit_handler = true;
    }
    front.sdl_started = true;
    if (!create_window()) {
        *why = SDL_GetError();
        close_window();
        return false;
    }
    // No text input: keys are keys, and no input method gets in between.
    SDL_StopTextInput();
    if (!composed)
        composed = std::make_unique<pc_vga_picture>();
    samples.resize(2 * RENDER_CHUNK);
    open_audio();
    SDL_SetRenderDrawColor(front.renderer, 0, 0, 0, 255);
    SDL_RenderClear(front.renderer);
    SDL_RenderPresent(front.renderer);
    return true;
}

// ---- Machine hooks -------------------------------------------------------------

void on_retrace_start(uint64_t)
{
    if (!front.window)
        return;
    pump_events();
    play_sound();
    present();
}

// The host clock waits here instead of sleeping: the window stays responsive.
// The machine calls this only outside interrupt handlers, where switching off
// is as safe as at its own power-off.
void wait_for(int64_t max_ns)
{
    auto start = std::chrono::steady_clock::now();
    if (front.window)
        pump_events();
    if (front.switch_off)
        switch_off_now();
    auto spent = std::chrono::steady_clock::now() - start;
    auto rest = std::chrono::nanoseconds(max_ns) - spent;
    if (rest.count() > 0)
        std::this_thread::sleep_for(rest);
}

void front_reset()
{
    if (front.choice.kind == PC_FRONT_WINDOW && !front.window &&
        (front.choice.asked || !front.no_display)) {
        std::string why;
        if (!open_window(&why)) {
            if (front.choice.asked)
                pc_fail("QUILLAMO_PC_FRONT=window: no window can be opened (%s)", why.c_str());
            front.no_display = true;  // not tried again at the next reset
        }
    } else if (front.choice.kind == PC_FRONT_HEADLESS && front.sdl_started) {
        close_window();
    }
    front.buttons = 0;
    front.switch_off = false;
    pc_sound_listen(front.window && front.audio != 0);
    if (!front.window) {
        pc_clock_set_wait_hook(nullptr);
        return;
    }
    pc_retrace_on_start(on_retrace_start);
    pc_clock_set_wait_hook(wait_for);
    if (front.audio != 0)
        SDL_ClearQueuedAudio(front.audio);
}

}  // namespace

const pc_device pc_front_device = {"front", front_reset, nullptr, nullptr};

void pc_front_read_settings(const pc_settings_lookup &lookup)
{
    front.choice = pc_front_choose(lookup);
}

bool pc_front_switch_off_requested()
{
    return front.switch_off;
}

pc_front_choice pc_front_choose(const pc_settings_lookup &lookup)
{
    const char *name = "QUILLAMO_PC_FRONT";
    if (const char *v = pc_settings_value(lookup, name)) {
        static const char *const words[] = {"headless", "window", nullptr};
        static const pc_front_kind kinds[] = {PC_FRONT_HEADLESS, PC_FRONT_WINDOW};
        return {kinds[pc_settings_choose(name, v, words, "window or headless")], true};
    }
    bool display =
        pc_settings_value(lookup, "DISPLAY") || pc_settings_value(lookup, "WAYLAND_DISPLAY");
    return {display ? PC_FRONT_WINDOW : PC_FRONT_HEADLESS, false};
}

size_t pc_front_scan_bytes(int sdl_scancode, bool down, bool repeat,
                           uint8_t out[PC_FRONT_MAX_SCAN_BYTES])
{
    if (sdl_scancode == SDL_SCANCODE_PAUSE)  // no break code, no typematic
        return down && !repeat ? put(PAUSE_MAKE, out) : 0;
    if (sdl_scancode == SDL_SCANCODE_PRINTSCREEN)
        return down ? put(PRINT_MAKE, out) : put(PRINT_BREAK, out);
    const scan_key *k = find_key(sdl_scancode);
    if (!k)
        return 0;
    size_t n = 0;
    if (k->extended)
        out[n++] = PREFIX_E0;
    out[n++] = down ? k->code : static_cast<uint8_t>(k->code | BREAK_BIT);
    return n;
}

pc_front_layout pc_front_fit(int width, int height)
{
    pc_front_layout l{};
    if (width <= 0 || height <= 0)
        return l;
    int fw = width, fh = static_cast<int>(static_cast<int64_t>(width) * 3 / 4);
    if (fh > height) {
        fh = height;
        fw = static_cast<int>(static_cast<int64_t>(height) * 4 / 3);
    }
    l.frame = {(width - fw) / 2, (height - fh) / 2, fw, fh};
    // Both edges of the picture are rounded from the frame, so that the
    // border is even on both sides.
    int bx = PC_FRONT_BORDER_X, by = PC_FRONT_BORDER_Y * 6 / 5;
    int x0 = scaled_edge(l.frame.x, fw, bx, FRAME_UNITS_W);
    int x1 = scaled_edge(l.frame.x, fw, FRAME_UNITS_W - bx, FRAME_UNITS_W);
    int y0 = scaled_edge(l.frame.y, fh, by, FRAME_UNITS_H);
    int y1 = scaled_edge(l.frame.y, fh, FRAME_UNITS_H - by, FRAME_UNITS_H);
    l.picture = {x0, y0, x1 - x0, y1 - y0};
    return l;
}

namespace {

// The pixel whose span holds the centre of point p, clamped to the picture.
int32_t to_pixel(int p, int origin, int size, int pixels)
{
    if (size <= 0 || p < origin)
        return 0;
    int64_t v = (2 * static_cast<int64_t>(p - origin) + 1) * pixels / (2 * static_cast<int64_t>(size));
    return static_cast<int32_t>(std::min<int64_t>(v, pixels - 1));
}

}  // namespace

void pc_front_point_to_picture(const pc_front_layout *layout, int x, int y, int32_t *px,
                               int32_t *py)
{
    const pc_front_rect &p = layout->picture;
    *px = to_pixel(x, p.x, p.w, PC_VGA_WIDTH);
    *py = to_pixel(y, p.y, p.h, PC_VGA_HEIGHT);
}

uint8_t pc_front_button_bit(int sdl_button)
{
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    default: return 0;
    }
}

void pc_front_sound_reset(pc_front_sound *s, int rate, int64_t origin_ns)
{
    *s = pc_front_sound{};
    s->rate = rate;
    s->origin_ns = origin_ns;
    s->low_gain = 1.0 - std::exp(-TWO_PI * LOW_PASS_HZ / rate);
    s->high_keep = std::exp(-TWO_PI * HIGH_PASS_HZ / rate);
}

size_t pc_front_sound_render(pc_front_sound *s, int64_t until_ns, pc_front_duty duty,
                             int16_t *out, size_t max)
{
    uint64_t end = samples_until(s, until_ns);
    if (end <= s->next)
        return 0;
    if (end - s->next > max)
        s->next = end - max;
    size_t n = 0;
    for (uint64_t k = s->next; k < end; k++)
        out[n++] = filter(s, duty(slice_start(s, k), slice_start(s, k + 1)));
    s->next = end;
    return n;
}
