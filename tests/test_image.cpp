// Image records and PNG loading: every bit depth of greyscale and indexed
// files (plain and interlaced), palettes and transparency chunks, refused and
// broken files (and the rows a file cut short keeps), size limits, the
// debug-log lines and the record's lifecycle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <spng.h>

#include "drivers.h"
#include "fs.h"
#include "fs_file.h"
#include "graphics/image.h"
#include "log.h"
#include "png_writer.h"
#include "recording_drivers.h"
#include "temp_dir.h"
#include "zip_writer.h"

// The largest declared size makes the loader ask for 4 GiB; under
// AddressSanitizer a refused allocation must come back as null, as it does
// from the C library, instead of ending the test.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

struct image_deleter {
    void operator()(image *img) const { image_destroy(img); }
};
using image_ptr = std::unique_ptr<image, image_deleter>;

image_ptr create(const std::string &path, int16_t origin_x = 0, int16_t origin_y = 0,
                 int16_t colour_key = -1)
{
    return image_ptr(image_create(strdup(path.c_str()), origin_x, origin_y, colour_key));
}

// A record made without loading, then loaded, so the load's result can be seen.
struct load_result {
    int32_t result;
    image_ptr img;
};
load_result load(const std::string &path)
{
    image_ptr img(image_create(nullptr, 0, 0, -1));
    img->path = strdup(path.c_str());
    int32_t result = image_load(img.get());
    return {result, std::move(img)};
}

uint32_t channels_of(uint8_t colour_type)
{
    return colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
}

// A pattern that reaches every value of the depth and differs between
// neighbouring pixels and rows.
std::vector<uint16_t> pattern(uint32_t width, uint32_t height, uint8_t colour_type, uint8_t depth)
{
    std::vector<uint16_t> samples;
    uint32_t limit = depth == 16 ? 65536u : 1u << depth;
    uint32_t channels = channels_of(colour_type);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * channels; ++x)
            samples.push_back(static_cast<uint16_t>((x * 3 + y * 7 + x * y * 11) % limit));
    return samples;
}

std::vector<std::array<uint8_t, 3>> colours(uint32_t count)
{
    std::vector<std::array<uint8_t, 3>> palette;
    for (uint32_t i = 0; i < count; ++i)
        palette.push_back({static_cast<uint8_t>(i * 7 + 1), static_cast<uint8_t>(255 - i),
                           static_cast<uint8_t>(i * 3 + 2)});
    return palette;
}

png_fixture grey(uint32_t width, uint32_t height, uint8_t depth, uint8_t interlace = 0)
{
    png_fixture png;
    png.width = width;
    png.height = height;
    png.colour_type = 0;
    png.bit_depth = depth;
    png.interlace = interlace;
    png.samples = pattern(width, height, 0, depth);
    return png;
}

png_fixture indexed(uint32_t width, uint32_t height, uint8_t depth, uint32_t entries,
                    uint8_t interlace = 0)
{
    png_fixture png = grey(width, height, depth, interlace);
    png.colour_type = 3;
    png.palette = colours(entries);
    // Indices must lie inside the palette.
    for (uint16_t &s : png.samples)
        s = static_cast<uint16_t>(s % entries);
    return png;
}

std::vector<std::string> image_log_lines()
{
    std::vector<std::string> lines;
    std::istringstream in(read_host_file("quillamo.log"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("image_load:", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Every pixel as the fixture gives it, and 0 from the width up to the pitch.
void expect_pixels(const image *img, const png_fixture &png)
{
    ASSERT_NE(img->pixels, nullptr);
    ASSERT_EQ(img->width, png.width);
    ASSERT_EQ(img->height, png.height);
    ASSERT_EQ(img->pitch, (png.width + 3) / 4 * 4);
    for (uint32_t y = 0; y < png.height; ++y) {
        for (uint32_t x = 0; x < img->pitch; ++x) {
            uint32_t want = x < png.width ? png.samples[y * png.width + x] : 0;
            ASSERT_EQ(img->pixels[y * img->pitch + x], want) << "pixel " << x << "," << y;
        }
    }
}

void expect_no_pixels(const image *img)
{
    EXPECT_EQ(img->pixels, nullptr);
    EXPECT_EQ(img->width, 0);
    EXPECT_EQ(img->height, 0);
    EXPECT_EQ(img->pitch, 0);
}

bool same_colour(const image_colour &c, uint8_t r, uint8_t g, uint8_t b)
{
    return c.r == r && c.g == g && c.b == b;
}

class ImageLoad : public testing::Test {
protected:
    temp_dir dir;

    void SetUp() override
    {
        log_init(true);
        drivers_bind();
        rec_reset();
        fs_init("quillamo", 0, nullptr);
    }
    void TearDown() override
    {
        fs_shutdown();
        log_close();
        log_init(false);
    }
};

struct depth_case {
    const char *name;
    uint8_t colour_type;
    uint8_t depth;
    uint32_t width, height;
    uint8_t interlace;
};

void PrintTo(const depth_case &c, std::ostream *os) { *os << c.name; }

class ImageDepth : public ImageLoad, public testing::WithParamInterface<depth_case> {};

// Widths that are not multiples of 4 (padding) nor of the pixels per byte
// (a partly used last byte), and each depth interlaced too.
const depth_case DEPTH_CASES[] = {
    {"grey1", 0, 1, 9, 3, 0},       {"grey2", 0, 2, 7, 3, 0},
    {"grey4", 0, 4, 5, 4, 0},       {"grey8", 0, 8, 6, 2, 0},
    {"indexed1", 3, 1, 9, 2, 0},    {"indexed2", 3, 2, 7, 3, 0},
    {"indexed4", 3, 4, 13, 3, 0},   {"indexed8", 3, 8, 17, 2, 0},
    {"grey1_adam7", 0, 1, 9, 9, 1}, {"grey2_adam7", 0, 2, 11, 10, 1},
    {"grey4_adam7", 0, 4, 13, 11, 1}, {"grey8_adam7", 0, 8, 10, 9, 1},
    {"indexed2_adam7", 3, 2, 13, 11, 1}, {"indexed8_adam7", 3, 8, 3, 2, 1},
};

TEST_P(ImageDepth, PixelsPaletteAndAlphaAreLoaded)
{
    const depth_case &c = GetParam();
    // Indexed: a full palette below 8 bits, a partial one at 8.
    uint32_t entries = c.depth == 8 ? 200 : 1u << c.depth;
    png_fixture png = c.colour_type == 0 ? grey(c.width, c.height, c.depth, c.interlace)
                                         : indexed(c.width, c.height, c.depth, entries, c.interlace);
    write_png_file("pic.png", png);

    load_result r = load("pic.png");
    EXPECT_EQ(r.result, 1);
    expect_pixels(r.img.get(), png);
    EXPECT_TRUE(image_log_lines().empty());

    // Greys step by 255 / (2^depth - 1): FF, 55, 11, 01.
    const uint32_t grey_step = c.depth == 1 ? 0xFF : c.depth == 2 ? 0x55 : c.depth == 4 ? 0x11 : 1;
    for (uint32_t i = 0; i < 256; ++i) {
        const image_colour &got = r.img->palette[i];
        if (c.colour_type == 0 && i < (1u << c.depth)) {
            uint8_t g = static_cast<uint8_t>(i * grey_step);
            EXPECT_TRUE(same_colour(got, g, g, g)) << "entry " << i;
        } else if (c.colour_type == 3 && i < entries) {
            EXPECT_TRUE(same_colour(got, png.palette[i][0], png.palette[i][1], png.palette[i][2]))
                << "entry " << i;
        } else {
            EXPECT_TRUE(same_colour(got, 0, 0, 0)) << "entry " << i << " stays black";
        }
        EXPECT_EQ(r.img->alpha[i], 255) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ImageDepth, testing::ValuesIn(DEPTH_CASES),
                         [](const testing::TestParamInfo<depth_case> &info) { return info.param.name; });

TEST_F(ImageLoad, FourBitGreyValueFiveIsGrey55)
{
    png_fixture png = grey(3, 1, 4);
    png.samples = {5, 0, 15};
    write_png_file("pic.png", png);
    image_ptr img = create("pic.png");
    ASSERT_NE(img->pixels, nullptr);
    EXPECT_EQ(img->pixels[0], 5);
    EXPECT_TRUE(same_colour(img->palette[5], 0x55, 0x55, 0x55));
    EXPECT_TRUE(same_colour(img->palette[15], 0xFF, 0xFF, 0xFF));
}

struct trns_case {
    const char *name;
    png_fixture png;
    std::vector<std::pair<int, uint8_t>> alpha;  // entries not listed stay 255
};

void PrintTo(const trns_case &c, std::ostream *os) { *os << c.name; }

class ImageTransparency : public ImageLoad, public testing::WithParamInterface<trns_case> {};

png_fixture with_alpha(png_fixture png, std::vector<uint8_t> alpha)
{
    png.trns_alpha = std::move(alpha);
    return png;
}
png_fixture with_grey_key(png_fixture png, uint16_t key)
{
    png.trns_grey = key;
    return png;
}

std::vector<std::pair<int, uint8_t>> every_alpha(uint32_t count)
{
    std::vector<std::pair<int, uint8_t>> alpha;
    for (uint32_t i = 0; i < count; ++i)
        alpha.push_back({static_cast<int>(i), static_cast<uint8_t>(255 - i)});
    return alpha;
}
std::vector<uint8_t> alpha_values(uint32_t count)
{
    std::vector<uint8_t> alpha;
    for (uint32_t i = 0; i < count; ++i)
        alpha.push_back(static_cast<uint8_t>(255 - i));
    return alpha;
}

const trns_case TRNS_CASES[] = {
    {"short_indexed", with_alpha(indexed(4, 2, 4, 16), {0, 128, 1}), {{0, 0}, {1, 128}, {2, 1}}},
    {"full_indexed", with_alpha(indexed(4, 2, 8, 256), alpha_values(256)), every_alpha(256)},
    {"grey8_key0", with_grey_key(grey(4, 2, 8), 0), {{0, 0}}},
    {"grey8_key200", with_grey_key(grey(4, 2, 8), 200), {{200, 0}}},
    {"grey4_key5", with_grey_key(grey(4, 2, 4), 5), {{5, 0}}},
    {"grey1_key1", with_grey_key(grey(4, 2, 1), 1), {{1, 0}}},
};

TEST_P(ImageTransparency, ChunkSetsOnlyTheEntriesItNames)
{
    const trns_case &c = GetParam();
    write_png_file("pic.png", c.png);
    load_result r = load("pic.png");
    ASSERT_EQ(r.result, 1);
    expect_pixels(r.img.get(), c.png);
    std::array<uint8_t, 256> want;
    want.fill(255);
    for (auto [index, value] : c.alpha)
        want[static_cast<size_t>(index)] = value;
    for (size_t i = 0; i < 256; ++i)
        EXPECT_EQ(r.img->alpha[i], want[i]) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Chunks, ImageTransparency, testing::ValuesIn(TRNS_CASES),
                         [](const testing::TestParamInfo<trns_case> &info) { return info.param.name; });

struct refused_case {
    const char *name;
    uint8_t colour_type;
    uint8_t depth;
};

void PrintTo(const refused_case &c, std::ostream *os) { *os << c.name; }

class ImageRefused : public ImageLoad, public testing::WithParamInterface<refused_case> {};

TEST_P(ImageRefused, ColourTypeIsNamedAndNothingIsLoaded)
{
    const refused_case &c = GetParam();
    png_fixture png;
    png.width = 3;
    png.height = 2;
    png.colour_type = c.colour_type;
    png.bit_depth = c.depth;
    png.samples = pattern(3, 2, c.colour_type, c.depth);
    write_png_file("true.png", png);

    load_result r = load("true.png");
    EXPECT_EQ(r.result, 0);
    expect_no_pixels(r.img.get());
    EXPECT_EQ(image_log_lines(),
              std::vector<std::string>{"image_load: Image true.png is not grayscale or paletted! " +
                                       std::to_string(c.colour_type)});
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, ImageRefused,
                         testing::Values(refused_case{"rgb8", 2, 8}, refused_case{"grey_alpha8", 4, 8},
                                         refused_case{"rgba8", 6, 8}, refused_case{"rgb16", 2, 16}),
                         [](const testing::TestParamInfo<refused_case> &info) { return info.param.name; });

TEST_F(ImageLoad, SixteenBitGreyLogsItsDepthOnceThenFails)
{
    write_png_file("deep.png", grey(5, 3, 16));
    load_result r = load("deep.png");
    EXPECT_EQ(r.result, 0);
    // It fails after the pixel buffer is made: the record keeps its size and
    // the buffer, in which no row was decoded.
    ASSERT_NE(r.img->pixels, nullptr);
    EXPECT_EQ(r.img->width, 5);
    EXPECT_EQ(r.img->height, 3);
    EXPECT_EQ(r.img->pitch, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.img->pixels), 8 * 3), std::string(8 * 3, '\0'));
    // The decoder refuses a row buffer of one byte per pixel.
    EXPECT_EQ(image_log_lines(),
              (std::vector<std::string>{"image_load: How the hell do you have a 16 bit image",
                                        "image_load: Expected EOI, got " + std::to_string(SPNG_EBUFSIZ)}));
}

TEST_F(ImageLoad, MissingFileLogsOneLine)
{
    load_result r = load("nowhere.png");
    EXPECT_EQ(r.result, 0);
    expect_no_pixels(r.img.get());
    EXPECT_EQ(image_log_lines(), std::vector<std::string>{"image_load: Failed to open image: nowhere.png"});
}

TEST_F(ImageLoad, NoRecordOrNoPathFailsSilently)
{
    EXPECT_EQ(image_load(nullptr), 0);
    image_ptr text(image_create(nullptr, 4, 5, 7));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(image_load(text.get()), 0);
    EXPECT_EQ(text->pixels, nullptr);
    EXPECT_TRUE(image_log_lines().empty());
}

TEST_F(ImageLoad, CreateKeepsPathOriginAndKeyAndOpaqueAlphaWhateverTheLoad)
{
    write_png_file("pic.png", indexed(4, 4, 8, 16));
    for (const char *path : {"pic.png", "nowhere.png"}) {
        image_ptr img = create(path, -3, 12, 9);
        ASSERT_NE(img, nullptr);
        EXPECT_STREQ(img->path, path);
        EXPECT_EQ(img->origin_x, -3);
        EXPECT_EQ(img->origin_y, 12);
        EXPECT_EQ(img->colour_key, 9);
        EXPECT_EQ(img->hw, nullptr);
        for (uint8_t a : img->alpha)
            EXPECT_EQ(a, 255);
    }
    image_ptr text(image_create(nullptr, 0, 0, -1));
    EXPECT_EQ(text->path, nullptr);
    EXPECT_EQ(text->colour_key, -1);
    EXPECT_EQ(text->alpha[0], 255);
}

// An indexed image of noise with a full palette and a transparency chunk, so
// that its compressed data is long (nine data chunks): a cut inside it comes
// after many rows have been decoded.
png_fixture noisy_fixture()
{
    png_fixture png = indexed(256, 256, 8, 256);
    png.trns_alpha = {0, 1, 2, 3};
    uint32_t state = 12345;
    for (uint16_t &s : png.samples) {
        state = state * 1103515245u + 12345u;
        s = static_cast<uint16_t>(state >> 24);
    }
    return png;
}

// How many rows from the top hold the fixture's pixels (padding 0); every row
// after them must be all 0.
uint32_t leading_rows_decoded(const image *img, const png_fixture &png)
{
    uint32_t rows = 0;
    for (uint32_t y = 0; y < png.height; ++y) {
        bool same = true;
        for (uint32_t x = 0; x < img->pitch && same; ++x) {
            uint32_t want = x < png.width ? png.samples[y * png.width + x] : 0;
            same = img->pixels[y * img->pitch + x] == want;
        }
        if (!same)
            break;
        rows = y + 1;
    }
    for (uint32_t y = rows; y < png.height; ++y)
        for (uint32_t x = 0; x < img->pitch; ++x)
            EXPECT_EQ(img->pixels[y * img->pitch + x], 0) << "row " << y << " was not decoded";
    return rows;
}

TEST_F(ImageLoad, TruncatedFilesFailAtTheStepThatRunsOut)
{
    const png_fixture png = noisy_fixture();
    const std::string full = png_encode(png);
    ASSERT_GT(full.size(), 65536u);
    struct cut_case {
        size_t keep;
        std::string line;
        bool has_pixels;  // the cut comes after the pixel buffer is made
    };
    const std::string no_header =
        std::string("image_load: Failed to fetch IHDR! ") + spng_strerror(SPNG_IO_EOF);
    const std::vector<cut_case> cases = {
        {0, no_header, false},
        {5, no_header, false},   // inside the signature
        {20, no_header, false},  // inside the header
        {33, "image_load: Error decoding image: " + std::to_string(SPNG_IO_EOF), false},  // header only
        {full.size() * 3 / 4, "image_load: Expected EOI, got ", true},  // inside the image data
    };
    for (const cut_case &c : cases) {
        SCOPED_TRACE("keeping " + std::to_string(c.keep) + " bytes");
        write_host_file("cut.png", full.substr(0, c.keep));
        size_t lines_before = image_log_lines().size();
        load_result r = load("cut.png");
        EXPECT_EQ(r.result, 0);
        if (c.has_pixels) {
            // Size, palette and alpha as loaded; the rows decoded before the
            // data ran out are kept, the others stay 0.
            ASSERT_NE(r.img->pixels, nullptr);
            EXPECT_EQ(r.img->width, 256);
            EXPECT_EQ(r.img->height, 256);
            EXPECT_EQ(r.img->pitch, 256);
            uint32_t rows = leading_rows_decoded(r.img.get(), png);
            EXPECT_GT(rows, 64u);
            EXPECT_LT(rows, 256u);
            EXPECT_TRUE(same_colour(r.img->palette[200], png.palette[200][0], png.palette[200][1],
                                    png.palette[200][2]));
            EXPECT_EQ(r.img->alpha[3], 3);
            EXPECT_EQ(r.img->alpha[4], 255);
        } else {
            expect_no_pixels(r.img.get());
        }
        std::vector<std::string> lines = image_log_lines();
        ASSERT_EQ(lines.size(), lines_before + 1);
        EXPECT_EQ(lines.back().rfind(c.line, 0), 0u) << lines.back();
    }

    // Without only its end chunk the file holds every row: it loads.
    write_host_file("cut.png", full.substr(0, full.size() - 12));
    EXPECT_EQ(load("cut.png").result, 1);
}

// Stored (uncompressed) image data in chunks of one row's size (at least 8
// bytes, so that the first chunk also holds the zlib and block headers, 7
// bytes, and the decoder can start): a file cut after n chunks holds n - 1
// whole rows. Exactly those are kept, at each depth and with padding, and
// the rest of the buffer stays 0.
TEST_F(ImageLoad, FileCutAtAChunkKeepsExactlyTheRowsItHolds)
{
    const png_fixture cases[] = {grey(49, 8, 1), indexed(13, 10, 4, 16), grey(17, 6, 8)};
    for (png_fixture png : cases) {
        SCOPED_TRACE(std::to_string(png.width) + "x" + std::to_string(png.height) + " depth " +
                     std::to_string(png.bit_depth));
        png.compression_level = 0;
        const size_t row_bytes = 1 + (png.width * png.bit_depth + 7) / 8;  // filter byte and samples
        const std::string chunked = png_with_idat_chunks(png_encode(png), row_bytes);
        write_host_file("whole.png", chunked);
        ASSERT_EQ(load("whole.png").result, 1) << "re-chunked file loads whole";
        for (size_t chunks = 1; chunks <= png.height; ++chunks) {
            SCOPED_TRACE(std::to_string(chunks) + " data chunks");
            write_host_file("cut.png", png_cut_after_idat(chunked, chunks));
            load_result r = load("cut.png");
            EXPECT_EQ(r.result, 0);
            ASSERT_NE(r.img->pixels, nullptr) << image_log_lines().back();
            EXPECT_EQ(r.img->width, png.width);
            EXPECT_EQ(r.img->height, png.height);
            EXPECT_EQ(r.img->pitch, (png.width + 3) / 4 * 4);
            EXPECT_EQ(leading_rows_decoded(r.img.get(), png), chunks - 1);
        }
    }
}

TEST_F(ImageLoad, DamagedHeaderCrcIsRefused)
{
    std::string png = png_encode(grey(4, 4, 8));
    png[29] = static_cast<char>(png[29] ^ 1);  // first byte of the header's CRC
    write_host_file("bad.png", png);
    load_result r = load("bad.png");
    EXPECT_EQ(r.result, 0);
    expect_no_pixels(r.img.get());
    // The header's CRC is checked when the decoder moves on to the next chunk.
    EXPECT_EQ(image_log_lines(), std::vector<std::string>{"image_load: Error decoding image: " +
                                                          std::to_string(SPNG_ECHUNK_CRC)});
}

// Sizes whose byte count wraps in 16 bits: 256 x 256 is 65,536 bytes and
// a pitch of 65,532 is the largest that fits.
TEST_F(ImageLoad, SizesAtTheLimitsLoadWhole)
{
    const png_fixture cases[] = {grey(256, 256, 8), grey(65532, 1, 1), indexed(4, 65535, 2, 4),
                                 grey(65531, 2, 8)};
    for (const png_fixture &png : cases) {
        SCOPED_TRACE(std::to_string(png.width) + "x" + std::to_string(png.height));
        write_png_file("big.png", png);
        load_result r = load("big.png");
        EXPECT_EQ(r.result, 1);
        expect_pixels(r.img.get(), png);
    }
}

TEST_F(ImageLoad, DeclaredSizesBeyondTheFieldsAreRefused)
{
    const std::string small = png_encode(grey(4, 4, 8));
    struct size_case {
        uint32_t width, height;
    };
    for (size_case c : {size_case{65533, 1}, size_case{65536, 4}, size_case{1, 65536},
                        size_case{0x7FFFFFFF, 0x7FFFFFFF}, size_case{70000, 70000}}) {
        std::string text = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(text);
        write_host_file("huge.png", png_with_declared_size(small, c.width, c.height));
        size_t lines_before = image_log_lines().size();
        load_result r = load("huge.png");
        EXPECT_EQ(r.result, 0);
        expect_no_pixels(r.img.get());
        std::vector<std::string> lines = image_log_lines();
        ASSERT_EQ(lines.size(), lines_before + 1);
        EXPECT_EQ(lines.back(), "image_load: Image huge.png is too large! " + text);
    }
}

// The largest size the fields hold, declared by a file whose data is that of
// a 4 x 4 image: the buffer of 4 GiB is had or refused, and either way the
// load fails instead of writing anywhere: refused, without pixels; had, with
// the buffer of the declared size, in which not one whole row arrived.
TEST_F(ImageLoad, LargestDeclaredSizeWithLittleDataFails)
{
    write_host_file("huge.png", png_with_declared_size(png_encode(grey(4, 4, 1)), 65532, 65535));
    load_result r = load("huge.png");
    EXPECT_EQ(r.result, 0);
    std::vector<std::string> lines = image_log_lines();
    ASSERT_EQ(lines.size(), 1u);
    bool out_of_memory = lines[0] == "image_load: Out of memory for image huge.png";
    bool short_data = lines[0].rfind("image_load: Expected EOI, got ", 0) == 0;
    EXPECT_TRUE(out_of_memory || short_data) << lines[0];
    if (out_of_memory) {
        expect_no_pixels(r.img.get());
    } else {
        ASSERT_NE(r.img->pixels, nullptr);
        EXPECT_EQ(r.img->width, 65532);
        EXPECT_EQ(r.img->height, 65535);
        EXPECT_EQ(r.img->pitch, 65532);
        for (uint32_t x = 0; x < 65532; ++x)
            ASSERT_EQ(r.img->pixels[x], 0) << "column " << x << " of the first row";
    }
}

TEST_F(ImageLoad, LoadsFromAnArchive)
{
    png_fixture png = indexed(6, 5, 4, 16);
    fs_shutdown();
    write_zip_file("game.ql", {{"art/pic.png", png_encode(png)}});
    fs_init("quillamo", 0, nullptr);
    load_result r = load("art/pic.png");
    EXPECT_EQ(r.result, 1);
    expect_pixels(r.img.get(), png);
}

TEST_F(ImageLoad, ReadCallbackReadsWholeLengthsOrReportsTheEnd)
{
    write_host_file("ten.bin", "0123456789");
    PHYSFS_File *f = fs_fopen("ten.bin", "rb");
    ASSERT_NE(f, nullptr);
    char got[16] = {};
    EXPECT_EQ(image_png_read(nullptr, f, got, 4), 0);
    EXPECT_EQ(std::string(got, 4), "0123");
    EXPECT_EQ(image_png_read(nullptr, f, got, 0), 0);
    EXPECT_EQ(image_png_read(nullptr, f, got, 7), SPNG_IO_EOF);  // 6 bytes are left
    fs_close(f);

    // A handle open for writing cannot be read and is not at an end.
    fs_set_write_dir((dir.path + "/").c_str());
    PHYSFS_File *w = fs_fopen("out.bin", "wb");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(image_png_read(nullptr, w, got, 1), SPNG_IO_ERROR);
    fs_close(w);
}

TEST_F(ImageLoad, DestroyHandsTheDriverCopyBackAndIgnoresNull)
{
    image_destroy(nullptr);
    write_png_file("pic.png", grey(4, 4, 8));
    image *plain = image_create(strdup("pic.png"), 0, 0, -1);
    image_destroy(plain);
    EXPECT_TRUE(rec_calls().empty());

    static int copy_stand_in;
    image *drawn = image_create(strdup("pic.png"), 0, 0, -1);
    drawn->hw = reinterpret_cast<hw_image *>(&copy_stand_in);
    image_destroy(drawn);
    EXPECT_EQ(rec_calls(), std::vector<std::string>{"video.free_hw_image()"});
}

}  // namespace
