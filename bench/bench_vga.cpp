// The VGA driver's blit and conversion beside SDL2's own software blit of the
// same 8-bit images with a colour key, in one run.

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "dos/dos_vga.h"
#include "drivers.h"
#include "graphics/image.h"
#include "graphics/palette.h"
#include "pc/pc.h"

namespace {

// An image of w x h with a pattern of 16 colours and index 0 as colour key.
image *make_image(uint16_t w, uint16_t h)
{
    image *img = image_create(nullptr, 0, 0, 0);
    img->width = w;
    img->height = h;
    img->pitch = static_cast<uint16_t>((w + 3) & ~3);
    img->pixels = static_cast<uint8_t *>(calloc(static_cast<size_t>(img->pitch) * h, 1));
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            img->pixels[y * img->pitch + x] = static_cast<uint8_t>((x / 3 + y / 5) % 16);
    for (int i = 0; i < 16; i++)
        img->palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16),
                                                static_cast<uint8_t>(i * 8)};
    return img;
}

struct vga_session {
    vga_session()
    {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
        video_drv = &dos_vga_driver;
        palette_reset();
        video_drv->init();
    }
    ~vga_session() { video_drv->shutdown(); }
};

void vga_blit(benchmark::State &state, uint16_t w, uint16_t h, uint8_t flags)
{
    vga_session vga;
    image *img = make_image(w, h);
    video_drv->blit_image(img, 0, 0, flags, 0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h));
    for (auto _ : state)
        video_drv->blit_image(img, 7, 3, flags, 0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h));
    state.SetItemsProcessed(state.iterations() * w * h);
    image_destroy(img);
}

void sdl_blit(benchmark::State &state, int w, int h)
{
    SDL_Surface *screen = SDL_CreateRGBSurfaceWithFormat(0, 320, 200, 8, SDL_PIXELFORMAT_INDEX8);
    SDL_Surface *sprite = SDL_CreateRGBSurfaceWithFormat(0, w, h, 8, SDL_PIXELFORMAT_INDEX8);
    SDL_LockSurface(sprite);
    auto *pixels = static_cast<uint8_t *>(sprite->pixels);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            pixels[y * sprite->pitch + x] = static_cast<uint8_t>((x / 3 + y / 5) % 16);
    SDL_UnlockSurface(sprite);
    SDL_SetColorKey(sprite, SDL_TRUE, 0);
    SDL_Rect at{7, 3, w, h};
    for (auto _ : state) {
        SDL_Rect dst = at;
        SDL_BlitSurface(sprite, nullptr, screen, &dst);
    }
    state.SetItemsProcessed(state.iterations() * w * h);
    SDL_FreeSurface(sprite);
    SDL_FreeSurface(screen);
}

void BM_vga_blit_sprite(benchmark::State &s) { vga_blit(s, 32, 32, 0); }
void BM_vga_blit_sprite_mirrored(benchmark::State &s) { vga_blit(s, 32, 32, FLIP_H | FLIP_V); }
void BM_vga_blit_screen(benchmark::State &s) { vga_blit(s, 320, 200, 0); }
void BM_vga_blit_screen_mirrored(benchmark::State &s) { vga_blit(s, 320, 200, FLIP_H); }
void BM_sdl_blit_sprite(benchmark::State &s) { sdl_blit(s, 32, 32); }
void BM_sdl_blit_screen(benchmark::State &s) { sdl_blit(s, 320, 200); }

void BM_hw_image_conversion(benchmark::State &state)
{
    vga_session vga;
    image *img = make_image(320, 200);
    for (auto _ : state) {
        palette_revision++;  // stale: the next blit converts again
        video_drv->blit_image(img, 0, 0, 0, 0, 0, 1, 1);
    }
    state.SetItemsProcessed(state.iterations() * 320 * 200);
    image_destroy(img);
}

void BM_vga_copy_to_vram(benchmark::State &state)
{
    vga_session vga;
    for (auto _ : state)
        video_drv->copy_to_vram();
    state.SetBytesProcessed(state.iterations() * 64000);
}

BENCHMARK(BM_vga_blit_sprite);
BENCHMARK(BM_sdl_blit_sprite);
BENCHMARK(BM_vga_blit_sprite_mirrored);
BENCHMARK(BM_vga_blit_screen);
BENCHMARK(BM_sdl_blit_screen);
BENCHMARK(BM_vga_blit_screen_mirrored);
BENCHMARK(BM_hw_image_conversion);
BENCHMARK(BM_vga_copy_to_vram);

}  // namespace

BENCHMARK_MAIN();
