// libFuzzer target for the BMFont loader: each input becomes a font file
// loaded through the virtual file system; a font that loads is then used to
// lay out and render a fixed text, so that fuzzed character records and
// metrics reach the renderer. A page image "p" (16 x 8, values 0, 127, 255)
// lies beside the font. Refusals and log lines are the expected answers; a
// crash, a leak or a hang is the fault.
//
// The first input byte picks a form: odd, the rest is the file as it is;
// even, the rest gives the fixed parts of an info and a common block and then
// character records, written as a well-formed file whose pages block names
// "p", so that fuzzed glyphs are drawn from a real page.
#include <spng.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers.h"
#include "fs.h"
#include "graphics/font.h"
#include "graphics/image.h"
#include "graphics/text.h"

// The video table of this target (the others are null_tables.cpp's): it
// never draws, so no slot is ever called.
namespace {
const video_driver fuzz_video{};
}  // namespace

const video_driver &platform_video_driver = fuzz_video;

namespace {

constexpr uint32_t PAGE_WIDTH = 16;
constexpr uint32_t PAGE_HEIGHT = 8;
// Larger images only cost time; the renderer's clipping is the same.
constexpr uint64_t MAX_RENDERED_PIXELS = 1u << 22;

std::string work_dir;

void write_file(const std::string &path, const void *data, size_t size)
{
    FILE *out = fopen(path.c_str(), "wb");
    if (!out || fwrite(data, 1, size, out) != size) {
        fprintf(stderr, "fuzz_bmfont: cannot write %s\n", path.c_str());
        abort();
    }
    fclose(out);
}

void write_page(const std::string &path)
{
    uint8_t pixels[PAGE_WIDTH * PAGE_HEIGHT];
    static const uint8_t levels[3] = {0, 127, 255};
    for (uint32_t i = 0; i < sizeof pixels; ++i)
        pixels[i] = levels[(i % PAGE_WIDTH + 2 * (i / PAGE_WIDTH)) % 3];
    spng_ctx *enc = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(enc, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = PAGE_WIDTH;
    ihdr.height = PAGE_HEIGHT;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    spng_set_ihdr(enc, &ihdr);
    if (spng_encode_image(enc, pixels, sizeof pixels, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) {
        fprintf(stderr, "fuzz_bmfont: cannot encode the page\n");
        abort();
    }
    size_t length = 0;
    int error = 0;
    void *png = spng_get_png_buffer(enc, &length, &error);
    write_file(path, png, length);
    free(png);
    spng_ctx_free(enc);
}

void remove_work_dir()
{
    remove((work_dir + "/f").c_str());
    remove((work_dir + "/p").c_str());
    remove(work_dir.c_str());
}

void set_up()
{
    if (!work_dir.empty())
        return;
    char pattern[] = "/tmp/fuzz_bmfont-XXXXXX";
    if (!mkdtemp(pattern))
        abort();
    work_dir = pattern;
    atexit(remove_work_dir);
    write_page(work_dir + "/p");
    char *paths[] = {pattern};
    fs_init("fuzz_bmfont", 1, paths);
}

void append_block(std::string &file, uint8_t type, const std::string &content)
{
    const uint32_t size = static_cast<uint32_t>(content.size());
    file += static_cast<char>(type);
    for (int shift = 0; shift < 32; shift += 8)
        file += static_cast<char>((size >> shift) & 0xFF);
    file += content;
}

// Takes up to count bytes from the input, zero-filled past its end.
std::string take(const uint8_t *&data, size_t &size, size_t count)
{
    std::string bytes(count, '\0');
    size_t n = count < size ? count : size;
    memcpy(bytes.data(), data, n);
    data += n;
    size -= n;
    return bytes;
}

std::string well_formed_file(const uint8_t *data, size_t size)
{
    std::string file = "BMF\x03";
    append_block(file, 1, take(data, size, 14) + std::string("F\0", 2));
    append_block(file, 2, take(data, size, 15));
    append_block(file, 3, std::string("p\0", 2));
    append_block(file, 4, take(data, size, size - size % 20));
    return file;
}

void render(font *f, const char *text, uint16_t width, int32_t align)
{
    text_layout *layout = create_text_layout(text, strlen(text), f, width, align);
    if (layout && static_cast<uint64_t>(layout->width) * layout->height <= MAX_RENDERED_PIXELS)
        image_destroy(text_to_image(layout, {255, 255, 255}, {0, 0, 0}));
    destroy_text_layout(layout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    set_up();
    if (size == 0)
        return 0;
    if (data[0] & 1) {
        write_file(work_dir + "/f", data + 1, size - 1);
    } else {
        const std::string file = well_formed_file(data + 1, size - 1);
        write_file(work_dir + "/f", file.data(), file.size());
    }
    font *f = create_font(strdup("f"));
    if (!f)
        return 0;
    render(f, "The quick brown fox\njumps over\n\n the lazy dog. 0123456789 !?", 40, 0);
    render(f, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC 12 \xF0\x9F\x98\x80 ~{|}", 0, TEXT_ALIGN_RIGHT);
    render(f, "A\tB\rC D\nE", 200, TEXT_ALIGN_CENTRE);
    destroy_font(f);
    return 0;
}
