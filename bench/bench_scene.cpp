// One whole frame of the reference scene (bench/scenes/reference on the
// example adventure's assets) drawn by the engine's VGA driver and by SDL2's
// software renderer, from the same list of draws.
//
//   bench_scene list              the cases, one a line: name and the screen
//                                 pixels the frame's draws cover
//   bench_scene count CASE N      sets CASE up and draws the frame N times
//                                 inside bench_measured_loop (for callgrind)
//   bench_scene time [REPS]       every case timed, the fastest of REPS (15)
//   bench_scene check             draws the frame once each way, lists the
//                                 draws and compares the pictures pixel by
//                                 pixel (the engine's through its palette);
//                                 status 1 when they differ, or when the pass
//                                 drew lines, which are not replayed
//
// The draw list comes from the real script host running the real library on
// the recording driver tables: a few hundred frames on a scripted clock, so
// that the actors walk and one talks, then one render pass with the video
// table's blit slot replaced by one that records every blit (image, position,
// flags, source rectangle) and keeps its own copy of each image.
//
// The same work on both sides: the same images, positions, flips, source
// rectangles and order. The engine clears its back buffer, blits every draw
// and copies the back buffer to video memory. SDL2 draws in 32 bits, so its
// side is an ARGB8888 surface with a software renderer, each image made once
// into an ARGB8888 texture from its 8-bit pixels and palette (the colour key
// and entries of alpha 0 transparent, everything else opaque); the frame is a
// clear to the engine's clear colour, one SDL_RenderCopyEx a draw (SDL2 clips
// to its target) and the present that ends the frame.

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>

#include "dos/dos_vga.h"
#include "drivers.h"
#include "engine.h"
#include "event.h"
#include "graphics/image.h"
#include "graphics/palette.h"
#include "harness.h"
#include "pc/pc.h"
#include "script/script.h"
#include "../tests/support/recording_drivers.h"

namespace {

constexpr int SCREEN_W = 320;
constexpr int SCREEN_H = 200;
// The scripted clock: 70 frames a second, as the VGA's retrace paces the
// engine; 300 frames bring the baker to the end of a walk, talking.
constexpr uint32_t FRAME_MS = 14;
constexpr int SCENE_FRAMES = 300;
// The pointer rests on the panel's TALK button, so the button shows its
// hover image.
constexpr int32_t POINTER_X = 118;
constexpr int32_t POINTER_Y = 170;

// One blit of the render pass, as the engine handed it to the driver.
struct scene_draw {
    size_t image;  // index into scene_frame::images
    int16_t x, y;
    uint8_t flags;
    int16_t sx0, sy0, sx1, sy1;
};

struct scene_frame {
    std::vector<image *> images;           // our copies, one per image drawn
    std::map<const image *, size_t> seen;  // the engine's image -> its copy, during the pass
    std::vector<scene_draw> draws;
    int clears = 0;
    int lines = 0;  // not replayed: the check fails when the pass drew any
};

scene_frame the_frame;

// A copy the replay owns: the Lua state that owned the original is closed
// after the capture. The origin plays no part: a blit is placed by its
// top-left corner.
image *copy_image(const image *src)
{
    image *img = image_create(nullptr, 0, 0, src->colour_key);
    img->width = src->width;
    img->height = src->height;
    img->pitch = src->pitch;
    size_t bytes = static_cast<size_t>(src->pitch) * src->height;
    img->pixels = static_cast<uint8_t *>(malloc(std::max<size_t>(bytes, 1)));
    memcpy(img->pixels, src->pixels, bytes);
    img->palette = src->palette;
    img->alpha = src->alpha;
    return img;
}

void capture_blit(image *img, int16_t x, int16_t y, uint8_t flags, int16_t sx0, int16_t sy0,
                  int16_t sx1, int16_t sy1)
{
    if (!img || !img->pixels)  // the driver draws nothing for these either
        return;
    auto [at, added] = the_frame.seen.try_emplace(img, the_frame.images.size());
    if (added)
        the_frame.images.push_back(copy_image(img));
    the_frame.draws.push_back({at->second, x, y, flags, sx0, sy0, sx1, sy1});
}

void capture_clear() { the_frame.clears++; }

void capture_line(int16_t, int16_t, int16_t, int16_t, uint8_t, uint8_t, uint8_t) { the_frame.lines++; }

// One frame of the engine's loop, after the clock has moved on.
void run_scene_frame()
{
    rec_timer_tick(FRAME_MS);  // the music tick runs in here
    rec_clear_calls();         // the call log would only grow
    ::engine_frame();
}

// The render pass of the next frame, on a copy of the video table whose
// drawing slots record. The collector stands still meanwhile, so no image
// drawn in the pass is freed and its address taken by another.
void capture_render_pass()
{
    rec_timer_tick(FRAME_MS);
    script_run_threads();
    script_events();
    video_driver recording = *video_drv;
    recording.clear = capture_clear;
    recording.blit_image = capture_blit;
    recording.draw_line = capture_line;
    const video_driver *saved = video_drv;
    video_drv = &recording;
    lua_State *L = script_lua_state();
    lua_gc(L, LUA_GCSTOP);
    script_render();
    lua_gc(L, LUA_GCRESTART);
    video_drv = saved;
    the_frame.seen.clear();
}

void capture_scene()
{
    std::string scene = std::string(QUILLAMO_SOURCE_DIR) + "/bench/scenes/reference";
    std::string assets = std::string(QUILLAMO_SOURCE_DIR) + "/examples/adventure";
    std::string program = "bench_scene";
    char *argv[] = {program.data(), scene.data(), assets.data(), nullptr};
    rec_reset();
    // The write directory is mounted in front of the search path: the scene's
    // own directory adds nothing there (and the scene writes nothing).
    rec_set_app_data_path(scene + "/");
    rec_set_mouse(POINTER_X, POINTER_Y);
    // The engine's own start-up, on the recording tables the benchmark links.
    engine_init(3, argv);
    event *e = event_push(EVENT_MOUSE_MOVE);
    e->mouse = {.x = POINTER_X, .y = POINTER_Y, .dx = 0, .dy = 0, .button = 0};
    for (int i = 0; i < SCENE_FRAMES; i++)
        run_scene_frame();
    capture_render_pass();
    engine_shutdown();
    if (the_frame.draws.empty()) {
        fprintf(stderr, "bench_scene: the scene drew nothing\n");
        exit(1);
    }
}

// A draw's source rectangle cut to its image, as the driver cuts it.
SDL_Rect cut_source(const image *img, const scene_draw &d)
{
    int x0 = std::clamp<int>(d.sx0, 0, img->width), x1 = std::clamp<int>(d.sx1, 0, img->width);
    int y0 = std::clamp<int>(d.sy0, 0, img->height), y1 = std::clamp<int>(d.sy1, 0, img->height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// The screen pixels the draws cover, each draw's rectangle clipped to the screen.
int covered_pixels()
{
    long sum = 0;
    for (const scene_draw &d : the_frame.draws) {
        SDL_Rect s = cut_source(the_frame.images[d.image], d);
        int w = std::min(d.x + s.w, SCREEN_W) - std::max<int>(d.x, 0);
        int h = std::min(d.y + s.h, SCREEN_H) - std::max<int>(d.y, 0);
        if (w > 0 && h > 0)
            sum += static_cast<long>(w) * h;
    }
    return static_cast<int>(sum);
}

uint32_t rgb_of(uint8_t r, uint8_t g, uint8_t b)
{
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

// The engine's side.

void draw_frame()
{
    video_drv->clear();
    for (const scene_draw &d : the_frame.draws)
        video_drv->blit_image(the_frame.images[d.image], d.x, d.y, d.flags, d.sx0, d.sy0, d.sx1, d.sy1);
    video_drv->copy_to_vram();
}

// The driver on a fresh machine, with the palette the scene left; two frames
// drawn first, so that every image is converted (and its colours in the
// palette) before anything is measured: a conversion that adds colours to the
// palette leaves a copy already out of date, which the next blit converts
// again.
void start_engine()
{
    if (vga_back_buffer)
        video_drv->shutdown();
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    video_drv = &dos_vga_driver;
    video_drv->init();
    draw_frame();
    draw_frame();
}

// The back buffer's pixel (planar layout) as the palette's colour, 0xRRGGBB.
uint32_t engine_pixel(int x, int y)
{
    uint8_t index = vga_back_buffer[(x % 4) * VGA_PLANE_BYTES + y * VGA_LINE_BYTES + x / 4];
    const palette_colour &c = palette_rgb[index];
    return rgb_of(c.r, c.g, c.b);
}

// SDL2's side.

struct sdl_side {
    SDL_Surface *screen = nullptr;
    SDL_Renderer *renderer = nullptr;
    std::vector<SDL_Texture *> textures;  // one per image; null for an empty one
};

sdl_side the_sdl;

void stop_sdl()
{
    for (SDL_Texture *t : the_sdl.textures)
        if (t)
            SDL_DestroyTexture(t);
    if (the_sdl.renderer)
        SDL_DestroyRenderer(the_sdl.renderer);
    SDL_FreeSurface(the_sdl.screen);
    the_sdl = {};
}

// The image's pixels through its palette; the colour key and entries of
// alpha 0 become alpha 0, every other pixel alpha 255, as the driver's mask.
// An image without a transparent pixel is copied (blend mode none, what
// SDL_CreateTextureFromSurface picks for a surface without key or alpha),
// the others are blended, the renderer's way to leave pixels out.
SDL_Texture *make_texture(SDL_Renderer *renderer, const image *img)
{
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, img->width, img->height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s)
        return nullptr;
    bool opaque = true;
    for (int y = 0; y < img->height; y++) {
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(s->pixels) + y * s->pitch);
        for (int x = 0; x < img->width; x++) {
            uint8_t v = img->pixels[y * img->pitch + x];
            const image_colour &c = img->palette[v];
            bool clear = v == img->colour_key || img->alpha[v] == 0;
            row[x] = clear ? 0 : 0xff000000u | rgb_of(c.r, c.g, c.b);
            opaque = opaque && !clear;
        }
    }
    SDL_Texture *t = SDL_CreateTextureFromSurface(renderer, s);
    SDL_FreeSurface(s);
    if (t)
        SDL_SetTextureBlendMode(t, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    return t;
}

void sdl_frame()
{
    const palette_colour &clear = palette_rgb[overscan_index];
    SDL_SetRenderDrawColor(the_sdl.renderer, clear.r, clear.g, clear.b, 255);
    SDL_RenderClear(the_sdl.renderer);
    for (const scene_draw &d : the_frame.draws) {
        SDL_Texture *t = the_sdl.textures[d.image];
        if (!t)
            continue;
        const image *img = the_frame.images[d.image];
        SDL_Rect src = cut_source(img, d);
        SDL_Rect dst{d.x, d.y, src.w, src.h};
        // The driver takes its rectangle from the mirrored image; SDL takes
        // it from the texture and mirrors what it took: the same pixels when
        // a mirrored axis takes the mirrored span.
        if (d.flags & FLIP_H)
            src.x = img->width - src.x - src.w;
        if (d.flags & FLIP_V)
            src.y = img->height - src.y - src.h;
        int flip = (d.flags & FLIP_H ? SDL_FLIP_HORIZONTAL : 0) | (d.flags & FLIP_V ? SDL_FLIP_VERTICAL : 0);
        SDL_RenderCopyEx(the_sdl.renderer, t, &src, &dst, 0.0, nullptr, static_cast<SDL_RendererFlip>(flip));
    }
    SDL_RenderPresent(the_sdl.renderer);  // runs the queued drawing into the surface
}

void start_sdl()
{
    stop_sdl();
    the_sdl.screen = SDL_CreateRGBSurfaceWithFormat(0, SCREEN_W, SCREEN_H, 32, SDL_PIXELFORMAT_ARGB8888);
    the_sdl.renderer = the_sdl.screen ? SDL_CreateSoftwareRenderer(the_sdl.screen) : nullptr;
    if (!the_sdl.renderer) {
        fprintf(stderr, "bench_scene: no software renderer: %s\n", SDL_GetError());
        exit(1);
    }
    for (const image *img : the_frame.images)
        the_sdl.textures.push_back(make_texture(the_sdl.renderer, img));
    sdl_frame();
}

uint32_t sdl_pixel(int x, int y)
{
    const SDL_Surface *s = the_sdl.screen;
    const auto *row = reinterpret_cast<const uint32_t *>(static_cast<const uint8_t *>(s->pixels) + y * s->pitch);
    return row[x] & 0xffffff;
}

// The check: both pictures after one frame each, pixel by pixel.
int check()
{
    start_engine();
    start_sdl();
    int flipped = 0;
    for (const scene_draw &d : the_frame.draws)
        flipped += d.flags != 0;
    printf("draws %zu (%d mirrored) of %zu images, %d pixels covered; clears %d, lines %d; "
           "palette entries %d\n",
           the_frame.draws.size(), flipped, the_frame.images.size(), covered_pixels(), the_frame.clears,
           the_frame.lines, palette_count);
    for (const scene_draw &d : the_frame.draws) {
        const image *img = the_frame.images[d.image];
        printf("  image %zu (%d x %d) at %d, %d, flags %d, source %d, %d to %d, %d\n", d.image, img->width,
               img->height, d.x, d.y, d.flags, d.sx0, d.sy0, d.sx1, d.sy1);
    }
    int differ = 0;
    for (int y = 0; y < SCREEN_H; y++) {
        for (int x = 0; x < SCREEN_W; x++) {
            uint32_t a = engine_pixel(x, y), b = sdl_pixel(x, y);
            if (a != b && differ++ < 10)
                printf("  (%d, %d): engine %06x, SDL2 %06x\n", x, y, a, b);
        }
    }
    printf("differing pixels: %d of %d\n", differ, SCREEN_W * SCREEN_H);
    return differ == 0 && the_frame.lines == 0 ? 0 : 1;
}

void release_all()
{
    stop_sdl();
    for (image *img : the_frame.images)
        image_destroy(img);  // the driver's copies through video_drv, the VGA driver by now
    the_frame = {};
}

}  // namespace

int main(int argc, char **argv)
{
    capture_scene();
    int status;
    if (argc == 2 && strcmp(argv[1], "check") == 0) {
        status = check();
    } else {
        const bench_case cases[] = {
            {"scene_engine", covered_pixels(), start_engine, draw_frame},
            {"scene_sdl", covered_pixels(), start_sdl, sdl_frame},
        };
        status = bench_main("bench_scene", cases, argc, argv);
    }
    release_all();
    return status;
}
