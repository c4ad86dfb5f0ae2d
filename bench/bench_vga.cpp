// The VGA driver's drawing beside SDL2's software blit doing the same work.
//
//   bench_vga list              the cases, one a line: name and pixels per run
//   bench_vga count CASE N      sets CASE up and runs it N times inside
//                               bench_measured_loop, for callgrind's
//                               --toggle-collect=bench_measured_loop
//   bench_vga time [REPS]       every case timed: REPS repetitions (15) of a
//                               batch of runs lasting about 20 ms; prints the
//                               fastest repetition's nanoseconds a run
//
// bench/vga_report.py runs both and prints the table of the README.
//
// The same work on both sides: the same 8-bit pixels and colour key; SDL2's
// sprite surface carries the image's own palette and its screen surface the
// engine's global palette, so SDL2 maps each pixel's colour to a screen index
// as the engine's conversion does; both draw at the same unaligned position.
// SDL2's software blitter cannot mirror, so the mirrored cases have no SDL2
// counterpart of their own: the report sets them beside the engine's own
// unmirrored blit (and beside SDL2's unmirrored blit of as many pixels).

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos_vga.h"
#include "drivers.h"
#include "graphics/image.h"
#include "graphics/palette.h"
#include "pc/pc.h"
#include "harness.h"

namespace {

constexpr int16_t AT_X = 7;  // not a multiple of 4: every plane lands elsewhere
constexpr int16_t AT_Y = 3;

uint8_t pattern(uint32_t x, uint32_t y)
{
    return static_cast<uint8_t>((x / 3 + y / 5) % 16);
}

// An image of w x h with a pattern of 16 colours new to the global palette,
// index 0 as colour key.
image *make_image(uint16_t w, uint16_t h)
{
    image *img = image_create(nullptr, 0, 0, 0);
    img->width = w;
    img->height = h;
    img->pitch = static_cast<uint16_t>((w + 3) & ~3);
    img->pixels = static_cast<uint8_t *>(calloc(static_cast<size_t>(img->pitch) * h, 1));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            img->pixels[y * img->pitch + x] = pattern(x, y);
    for (int i = 0; i < 16; i++)
        img->palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 16),
                                                static_cast<uint8_t>(255 - i * 16),
                                                static_cast<uint8_t>(i * 8)};
    return img;
}

// The machine and the driver started, an image of w x h converted for the
// palette it leaves (its first blit adds its colours, the second converts it
// once more).
struct scene {
    image *img = nullptr;
    SDL_Surface *screen = nullptr;
    SDL_Surface *sprite = nullptr;
};

scene the_scene;

// What the case before left.
void stop_scene()
{
    if (the_scene.img) {
        image_destroy(the_scene.img);
        video_drv->shutdown();
    }
    SDL_FreeSurface(the_scene.sprite);
    SDL_FreeSurface(the_scene.screen);
    the_scene = {};
}

void start_driver(uint16_t w, uint16_t h)
{
    stop_scene();
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    video_drv = &dos_vga_driver;
    palette_reset();
    video_drv->init();
    the_scene.img = make_image(w, h);
    for (int i = 0; i < 2; i++)
        video_drv->blit_image(the_scene.img, 0, 0, 0, 0, 0, 1, 1);
}

SDL_Palette *sdl_palette(const image_colour *colours)
{
    SDL_Palette *p = SDL_AllocPalette(256);
    std::vector<SDL_Color> c(256);
    for (size_t i = 0; i < 256; i++)
        c[i] = {colours[i].r, colours[i].g, colours[i].b, 255};
    SDL_SetPaletteColors(p, c.data(), 0, 256);
    return p;
}

// SDL2's surfaces for the same work: the image's pixels and palette, and a
// screen with the engine's palette as the conversion left it.
void start_sdl(uint16_t w, uint16_t h)
{
    start_driver(w, h);
    image *img = the_scene.img;
    SDL_Surface *screen = SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 8, SDL_PIXELFORMAT_INDEX8);
    SDL_Surface *sprite = SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8);
    std::vector<image_colour> global(256);
    for (size_t i = 0; i < 256; i++)
        global[i] = {palette_rgb[i].r, palette_rgb[i].g, palette_rgb[i].b};
    SDL_Palette *screen_palette = sdl_palette(global.data());
    SDL_Palette *sprite_palette = sdl_palette(img->palette.data());
    SDL_SetSurfacePalette(screen, screen_palette);
    SDL_SetSurfacePalette(sprite, sprite_palette);
    SDL_FreePalette(screen_palette);
    SDL_FreePalette(sprite_palette);
    SDL_LockSurface(sprite);
    auto *pixels = static_cast<uint8_t *>(sprite->pixels);
    for (int y = 0; y < h; y++)
        memcpy(pixels + y * sprite->pitch, img->pixels + y * img->pitch, w);
    SDL_UnlockSurface(sprite);
    SDL_SetColorKey(sprite, SDL_TRUE, 0);
    the_scene.screen = screen;
    the_scene.sprite = sprite;
}

void vga_blit(uint8_t flags)
{
    image *img = the_scene.img;
    video_drv->blit_image(img, AT_X, AT_Y, flags, 0, 0, static_cast<int16_t>(img->width),
                          static_cast<int16_t>(img->height));
}

void sdl_blit()
{
    SDL_Rect at{AT_X, AT_Y, the_scene.sprite->w, the_scene.sprite->h};
    SDL_BlitSurface(the_scene.sprite, nullptr, the_scene.screen, &at);
}

// A stale copy: the next blit converts the image again.
void convert()
{
    palette_revision++;
    video_drv->blit_image(the_scene.img, 0, 0, 0, 0, 0, 1, 1);
}

// The engine's part of the copy to video memory: the four plane copies (the
// map-mask writes between them are the machine's business).
std::vector<uint8_t> fake_video_memory(65536);

void copy_planes()
{
    for (int p = 0; p < 4; p++)
        vga_copy_plane(fake_video_memory.data(), vga_back_buffer + p * VGA_PLANE_BYTES);
}

const bench_case CASES[] = {
    {"vga_sprite", 32 * 32, [] { start_driver(32, 32); }, [] { vga_blit(0); }},
    {"sdl_sprite", 32 * 32, [] { start_sdl(32, 32); }, sdl_blit},
    {"vga_sprite_h", 32 * 32, [] { start_driver(32, 32); }, [] { vga_blit(FLIP_H); }},
    {"vga_sprite_hv", 32 * 32, [] { start_driver(32, 32); }, [] { vga_blit(FLIP_H | FLIP_V); }},
    {"vga_screen", 320 * 200, [] { start_driver(320, 200); }, [] { vga_blit(0); }},
    {"sdl_screen", 320 * 200, [] { start_sdl(320, 200); }, sdl_blit},
    {"vga_screen_h", 320 * 200, [] { start_driver(320, 200); }, [] { vga_blit(FLIP_H); }},
    {"vga_convert", 320 * 200, [] { start_driver(320, 200); }, convert},
    {"vga_copy", 64000, [] { start_driver(1, 1); }, [] { video_drv->copy_to_vram(); }},
    {"vga_copy_planes", 64000, [] { start_driver(1, 1); }, copy_planes},
    {"vga_line", 300, [] { start_driver(1, 1); },
     [] { video_drv->draw_line(10, 20, 309, 180, 0, 255, 0); }},  // a colour of the image
    {"palette_get_index", 1, [] { start_driver(1, 1); }, [] { palette_get_index(240, 15, 120); }},
    {"vga_clear", 64000, [] { start_driver(1, 1); }, [] { video_drv->clear(); }},
};

}  // namespace

int main(int argc, char **argv)
{
    return bench_main("bench_vga", CASES, argc, argv);
}
