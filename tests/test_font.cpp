// Loading binary BMFont files: every block read field by field, the page
// images found beside the font file, malformed blocks skipped, and files the
// loader must refuse or stop reading.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bmfont_writer.h"
#include "fs.h"
#include "graphics/font.h"
#include "graphics/image.h"
#include "log.h"
#include "png_writer.h"
#include "temp_dir.h"
#include "zip_writer.h"

namespace {

// An 8-bit greyscale page whose pixels are the given values, row by row.
png_fixture grey_page(uint32_t width, uint32_t height, std::vector<uint16_t> samples)
{
    png_fixture png;
    png.width = width;
    png.height = height;
    png.colour_type = 0;
    png.bit_depth = 8;
    png.samples = std::move(samples);
    return png;
}

// Collects width * height bytes, stepping by pitch so that padding at the end of a row is left
// out. The result may hold zero bytes, so expected strings need an explicit length.
std::string pixels_of(const image *img)
{
    std::string bytes;
    for (uint32_t y = 0; y < img->height; ++y)
        for (uint32_t x = 0; x < img->width; ++x)
            bytes += static_cast<char>(img->pixels[y * img->pitch + x]);
    return bytes;
}

// The bytes of a file with these blocks after the signature.
std::string font_file(const std::vector<std::string> &blocks)
{
    std::string file = bmfont_signature();
    for (const std::string &block : blocks)
        file += block;
    return file;
}

// A common block with this line height and nothing else set.
std::string common_block(uint16_t line_height)
{
    bmfont_fixture fixture;
    fixture.line_height = line_height;
    // The first argument is the block type. The helpers here use 1 for info, 2 for common, 3 for
    // pages and 4 for chars; the size in the header follows from the content.
    return bmfont_block(2, bmfont_common_content(fixture));
}

std::string chars_block(const std::vector<bmfont_char> &chars)
{
    bmfont_fixture fixture;
    fixture.chars = chars;
    return bmfont_block(4, bmfont_chars_content(fixture));
}

std::string info_block(const std::string &name)
{
    bmfont_fixture fixture;
    fixture.name = name;
    return bmfont_block(1, bmfont_info_content(fixture));
}

// Takes raw content instead of a list of names, so that a test can cut a name short or leave the
// block empty.
std::string pages_block(const std::string &content)
{
    return bmfont_block(3, content);
}

// Gives each test its own directory, log and file layer. The directory is a member, so it is made
// before SetUp and outlives TearDown, by which time the log file has been closed.
class Font : public testing::Test {
protected:
    temp_dir dir;

    void SetUp() override
    {
        // The log starts before the file layer, whose open and close lines opened_and_closed
        // depends on.
        log_init(true);
        fs_init("quillamo", 0, nullptr);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the file layer ends while the log can still take its lines. The
        // final log_init(false) leaves logging off for whatever runs next in the process.
        fs_shutdown();
        log_close();
        log_init(false);
    }

    // Starts the log afresh, so that each case of a table sees its own lines.
    static void restart_log()
    {
        log_close();
        log_init(true);
    }

    // create_font gets a heap copy of the path that no caller here frees, so ownership passes with
    // the call, even when the result is null.
    static font *load(const char *path) { return create_font(strdup(path)); }

    // The log without the file layer's own lines.
    static std::vector<std::string> font_log()
    {
        std::vector<std::string> lines;
        // Tests compare the remaining lines as a whole list, so any new message from the font or
        // image loader has to be added to their expectations.
        for (const std::string &line : lines_of(read_host_file("quillamo.log")))
            if (line.compare(0, 3, "fs_") != 0)
                lines.push_back(line);
        return lines;
    }

    // Whether the file layer closed the handle it opened for path.
    static bool opened_and_closed(const std::string &path)
    {
        // Takes the handle from the first open line for this path, then looks for a later close
        // line with the same handle. "fs_fopen: Opened a.fnt with ptr 0x1" makes it wait for
        // "fs_close: Closing file ptr 0x1". Closes logged before the open do not count, which
        // matters because pointer values can be reused.
        const std::string opened = "fs_fopen: Opened " + path + " with ptr ";
        std::string handle;
        for (const std::string &line : lines_of(read_host_file("quillamo.log"))) {
            if (handle.empty() && line.compare(0, opened.size(), opened) == 0)
                handle = line.substr(opened.size());
            else if (!handle.empty() && line == "fs_close: Closing file ptr " + handle)
                return true;
        }
        return false;
    }
};

// Neighbouring fields get different values, so two fields read in swapped order would fail. The
// log lines at the end also fix the order and size of the blocks.
TEST_F(Font, LoadsEveryBlockFieldByField)
{
    bmfont_fixture fixture;
    fixture.font_size = -24;
    fixture.bit_field = 0xC0;
    fixture.char_set = 7;
    fixture.stretch_h = 100;
    fixture.aa = 2;
    fixture.padding_up = 1;
    fixture.padding_right = 2;
    fixture.padding_down = 3;
    fixture.padding_left = 4;
    fixture.spacing_horiz = 5;
    fixture.spacing_vert = 6;
    fixture.outline = 9;
    fixture.name = "Quill";
    fixture.line_height = 18;
    fixture.base = 14;
    fixture.scale_w = 64;
    fixture.scale_h = 32;
    fixture.common_bit_field = 0x80;
    fixture.alpha_chnl = 1;
    fixture.red_chnl = 2;
    fixture.green_chnl = 3;
    fixture.blue_chnl = 4;
    fixture.pages = {"page_0.png"};
    // Columns are id, x, y, width, height, xoffset, yoffset, xadvance, page and chnl. The second
    // id and its x of 300 need more than one byte, the third id more than 16 bits, and the third
    // row takes coordinates and offsets to the ends of their 16-bit ranges.
    fixture.chars = {
        {65, 1, 2, 3, 4, -1, -2, 7, 0, 15},
        {0x20AC, 300, 400, 10, 11, 2, 3, -4, 1, 4},
        {0x1F600, 65535, 0, 0, 65535, -32768, 32767, 0, 255, 0},
    };
    // A kerning block must not end the load: its content is passed over and the summary line still
    // follows.
    fixture.with_kerning = true;
    fixture.kerning = {{65, 66, -1}};
    write_bmfont_file("quill.fnt", fixture);
    write_png_file("page_0.png", grey_page(4, 2, {0, 127, 255, 0, 255, 255, 127, 0}));

    font *f = load("quill.fnt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fontSize, -24);
    EXPECT_EQ(f->bitField, 0xC0);
    EXPECT_EQ(f->charSet, 7);
    EXPECT_EQ(f->stretchH, 100);
    EXPECT_EQ(f->aa, 2);
    EXPECT_EQ(f->paddingUp, 1);
    EXPECT_EQ(f->paddingRight, 2);
    EXPECT_EQ(f->paddingDown, 3);
    EXPECT_EQ(f->paddingLeft, 4);
    EXPECT_EQ(f->spacingHoriz, 5);
    EXPECT_EQ(f->spacingVert, 6);
    EXPECT_EQ(f->outline, 9);
    ASSERT_NE(f->fontName, nullptr);
    EXPECT_STREQ(f->fontName, "Quill");
    EXPECT_EQ(f->lineHeight, 18);
    EXPECT_EQ(f->base, 14);
    EXPECT_EQ(f->scaleW, 64);
    EXPECT_EQ(f->scaleH, 32);
    EXPECT_EQ(f->pages, 1);
    EXPECT_EQ(f->commonBitField, 0x80);
    EXPECT_EQ(f->alphaChnl, 1);
    EXPECT_EQ(f->redChnl, 2);
    EXPECT_EQ(f->greenChnl, 3);
    EXPECT_EQ(f->blueChnl, 4);

    // The count is asserted before the array is indexed, so a short load ends the test instead of
    // reading past the array.
    ASSERT_EQ(f->char_count, 3u);
    const font_char &a = f->chars[0];
    EXPECT_EQ(a.id, 65u);
    EXPECT_EQ(a.x, 1);
    EXPECT_EQ(a.y, 2);
    EXPECT_EQ(a.width, 3);
    EXPECT_EQ(a.height, 4);
    EXPECT_EQ(a.xoffset, -1);
    EXPECT_EQ(a.yoffset, -2);
    EXPECT_EQ(a.xadvance, 7);
    EXPECT_EQ(a.page, 0);
    EXPECT_EQ(a.chnl, 15);
    EXPECT_EQ(f->chars[1].id, 0x20ACu);
    EXPECT_EQ(f->chars[1].x, 300);
    EXPECT_EQ(f->chars[1].y, 400);
    EXPECT_EQ(f->chars[1].xadvance, -4);
    // The font has one page, so valid page indices stop at 0, yet 1 and 255 are stored as they
    // are. The loader does not check them, and code that draws must compare them with page_count
    // itself.
    EXPECT_EQ(f->chars[1].page, 1);
    EXPECT_EQ(f->chars[2].id, 0x1F600u);
    EXPECT_EQ(f->chars[2].x, 65535);
    EXPECT_EQ(f->chars[2].height, 65535);
    EXPECT_EQ(f->chars[2].xoffset, -32768);
    EXPECT_EQ(f->chars[2].yoffset, 32767);
    EXPECT_EQ(f->chars[2].page, 255);

    ASSERT_EQ(f->page_count, 1u);
    const image *page = f->page_images[0];
    ASSERT_NE(page->pixels, nullptr);
    EXPECT_STREQ(page->path, "page_0.png");
    EXPECT_EQ(page->width, 4);
    EXPECT_EQ(page->height, 2);
    EXPECT_EQ(page->origin_x, 0);
    EXPECT_EQ(page->origin_y, 0);
    EXPECT_EQ(page->colour_key, 0);
    // The length 8 is needed because the data begins with a zero byte; without it the string would
    // be empty.
    EXPECT_EQ(pixels_of(page), std::string("\x00\x7F\xFF\x00\xFF\xFF\x7F\x00", 8));

    // Sizes follow from the content: info is 14 fixed bytes plus "Quill" and its zero, 20 in all;
    // pages is "page_0.png" plus its zero, 11; chars is 3 records of 20 bytes, 60.
    EXPECT_EQ(font_log(), (std::vector<std::string>{
                              "create_font: found info block, 20 bytes",
                              "create_font: found common block, 15 bytes",
                              "create_font: found pages block, 11 bytes",
                              "create_font: found chars block, 60 bytes",
                              "create_font: found kerning block, 10 bytes",
                              "font_load_kerning_block: not implemented",
                              "create_font: Loaded \"Quill\", 1 pages, 3 characters",
                          }));
    EXPECT_TRUE(opened_and_closed("quill.fnt"));
    destroy_font(f);
    // Destroying a null font must be accepted, so callers need not test the result of a failed
    // load first.
    destroy_font(nullptr);
}

TEST_F(Font, CharacterRecordsAreKeptExactlyAsStored)
{
    // Every field has a value of its own, and the multi-byte ones have differing bytes, so a
    // swapped byte or a shifted field cannot go unnoticed.
    const bmfont_char ch{0x12345678, 0x1122, 0x3344, 0x5566, 0x7788, -2, -3, -4, 0x99, 0xAA};
    write_host_file("one.fnt", font_file({chars_block({ch})}));
    font *f = load("one.fnt");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->char_count, 1u);
    const std::string stored = bmfont_char_record(ch);
    // Copies the whole structure, so the comparison covers layout as well as values: font_char
    // must have the record's 20 bytes with no padding. Adding or reordering a field breaks this.
    uint8_t host[sizeof(font_char)];
    memcpy(host, &f->chars[0], sizeof host);
    // The file stores its numbers little-endian, so memory matches it byte for byte only on such a
    // host. The field checks below hold for either order.
    if constexpr (std::endian::native == std::endian::little) {
        EXPECT_EQ(std::string(reinterpret_cast<char *>(host), sizeof host), stored);
    }
    EXPECT_EQ(f->chars[0].page, 0x99);
    EXPECT_EQ(f->chars[0].chnl, 0xAA);
    EXPECT_EQ(f->chars[0].yoffset, -3);
    destroy_font(f);
}

TEST_F(Font, RefusesFilesThatAreNotBinaryVersion3)
{
    // The first file has a well-formed common block after its signature, so the version byte alone
    // must cause the refusal. "BMF" is one byte short of the four-byte signature, and the empty
    // file has none of it.
    const std::pair<const char *, std::string> files[] = {
        {"v2.fnt", bmfont_signature(2) + common_block(10)},
        {"text.fnt", "info face=\"Arial\" size=32 bold=0\ncommon lineHeight=32\n"},
        {"short.fnt", "BMF"},
        {"empty.fnt", ""},
    };
    for (const auto &[path, bytes] : files) {
        SCOPED_TRACE(path);
        restart_log();
        write_host_file(path, bytes);
        EXPECT_EQ(load(path), nullptr);
        // Comparing the whole log shows that no block was looked at before the refusal.
        EXPECT_EQ(font_log(), std::vector<std::string>{
                                  std::string("create_font: Only BMFont V3 binary format is supported, not found ") +
                                  path});
        // The file was opened before its signature could be read, so the refusal path has to close
        // it as well.
        EXPECT_TRUE(opened_and_closed(path));
    }
}

TEST_F(Font, MissingFileGivesNoFont)
{
    EXPECT_EQ(load("missing.fnt"), nullptr);
    EXPECT_EQ(font_log(), std::vector<std::string>{"create_font: Unable to open missing.fnt"});
    // No path (a script's path that is no string) is a file that cannot be
    // opened, and is never handed to the file layer.
    restart_log();
    EXPECT_EQ(create_font(nullptr), nullptr);
    // Reads the raw log instead of font_log, which would hide the very fs_ lines that must be
    // absent here.
    EXPECT_EQ(lines_of(read_host_file("quillamo.log")),
              std::vector<std::string>{"create_font: Unable to open (null)"});
}

// Each malformed block is logged and skipped, and the next block is read from
// the right position; an unknown block type stops reading.
TEST_F(Font, MalformedBlocksAreSkippedAndUnknownOnesStopReading)
{
    // This record proves that reading resumed at the right place: after a skipped block, a
    // position one byte off would spoil id 65, yoffset 5 or xadvance 6.
    const bmfont_char one{65, 1, 2, 3, 4, 0, 5, 6, 0, 0};
    // One row holds the file's bytes, the full log expected and what must survive in the font. A
    // line_height or char_count of 0 means that the block was skipped or not reached, and the
    // field kept its zero start value.
    struct malformed_case {
        const char *name;
        std::string bytes;
        std::vector<std::string> log;
        uint16_t line_height;
        uint32_t char_count;
    };
    // Limits on both sides: an info block needs more than its 14 fixed bytes, a common block at
    // least 15, and a chars block a multiple of 20, so 41 fails. A common block of 20 is accepted,
    // and its 5 surplus bytes are stepped over. The type 0 block stops at 9: 4 bytes of signature
    // and 5 of header.
    const malformed_case cases[] = {
        {"info block of 14 bytes",
         font_file({bmfont_block(1, std::string(14, '\x01')), common_block(33)}),
         {"create_font: found info block, 14 bytes", "font_load_info_block: 14 is too small",
          "create_font: found common block, 15 bytes", "create_font: Loaded \"\", 0 pages, 0 characters"},
         33, 0},
        {"common block of 20 bytes",
         font_file({bmfont_block(2, bmfont_u16(44) + std::string(13, '\0') + "extra"), chars_block({one})}),
         {"create_font: found common block, 20 bytes", "create_font: found chars block, 20 bytes",
          "create_font: Loaded \"\", 0 pages, 1 characters"},
         44, 1},
        {"common block of 10 bytes",
         font_file({bmfont_block(2, std::string(10, '\x07')), chars_block({one})}),
         {"create_font: found common block, 10 bytes", "font_load_common_block: 10 is too small",
          "create_font: found chars block, 20 bytes", "create_font: Loaded \"\", 0 pages, 1 characters"},
         0, 1},
        {"chars block of 41 bytes",
         font_file({bmfont_block(4, bmfont_char_record(one) + bmfont_char_record(one) + "x"), common_block(55)}),
         {"create_font: found chars block, 41 bytes", "font_load_chars_block: 41 is not divisible by 20",
          "create_font: found common block, 15 bytes", "create_font: Loaded \"\", 0 pages, 0 characters"},
         55, 0},
        // After the signature (4) and the common block (5 + 15), the type and
        // size of the unknown block end at 29 = 0x1d.
        {"block of type 7",
         font_file({common_block(66), bmfont_block(7, "abc"), chars_block({one})}),
         {"create_font: found common block, 15 bytes", "create_font: unknown data, stopping at 001d",
          "create_font: Loaded \"\", 0 pages, 0 characters"},
         66, 0},
        {"block of type 0",
         font_file({bmfont_block(0, ""), common_block(77)}),
         {"create_font: unknown data, stopping at 0009", "create_font: Loaded \"\", 0 pages, 0 characters"},
         0, 0},
        {"only the signature", font_file({}), {"create_font: Loaded \"\", 0 pages, 0 characters"}, 0, 0},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.name);
        restart_log();
        write_host_file("bad.fnt", c.bytes);
        font *f = load("bad.fnt");
        // Damage after a valid signature still yields a font, in contrast to a wrong signature,
        // which yields null.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(font_log(), c.log);
        EXPECT_EQ(f->lineHeight, c.line_height);
        EXPECT_EQ(f->char_count, c.char_count);
        if (c.char_count == 1) {
            EXPECT_EQ(f->chars[0].id, 65u);
            EXPECT_EQ(f->chars[0].yoffset, 5);
            EXPECT_EQ(f->chars[0].xadvance, 6);
        }
        // Without an accepted info block the name stays null, though the summary line shows it as
        // "". Code that uses fontName has to allow for null.
        EXPECT_EQ(f->fontName, nullptr);
        EXPECT_EQ(f->page_count, 0u);
        EXPECT_TRUE(opened_and_closed("bad.fnt"));
        destroy_font(f);
    }
}

// Page names are relative to the font file's directory.
TEST_F(Font, PagesAreLoadedBesideTheFontFile)
{
    std::filesystem::create_directories("fonts");
    const png_fixture page = grey_page(3, 1, {255, 127, 0});
    write_png_file("fonts/big_0.png", page);
    // Same name, other size and pixels: a loader that looked in the current directory for the
    // nested font would find this image and fail on the comparison, not on a missing file.
    write_png_file("big_0.png", grey_page(2, 1, {127, 127}));
    bmfont_fixture fixture;
    fixture.pages = {"big_0.png"};
    write_bmfont_file("fonts/big.fnt", fixture);
    write_bmfont_file("big.fnt", fixture);

    font *nested = load("fonts/big.fnt");
    ASSERT_NE(nested, nullptr);
    ASSERT_EQ(nested->page_count, 1u);
    // The stored path is the joined one, directory of the font file included.
    EXPECT_STREQ(nested->page_images[0]->path, "fonts/big_0.png");
    ASSERT_NE(nested->page_images[0]->pixels, nullptr);
    EXPECT_EQ(pixels_of(nested->page_images[0]), std::string("\xFF\x7F\x00", 3));
    destroy_font(nested);

    font *top = load("big.fnt");
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->page_count, 1u);
    // A font path without a directory must leave the page name as it is, with no separator put in
    // front.
    EXPECT_STREQ(top->page_images[0]->path, "big_0.png");
    ASSERT_NE(top->page_images[0]->pixels, nullptr);
    EXPECT_EQ(pixels_of(top->page_images[0]), std::string("\x7F\x7F", 2));
    destroy_font(top);
}

TEST_F(Font, EveryPageNameCountsInFileOrderEvenWhenItsFileIsMissing)
{
    write_png_file("first.png", grey_page(1, 1, {255}));
    // The length is given because the names are separated by zeros: "first.png" takes 10 bytes
    // with its zero, "missing.png" 12, together 22.
    write_host_file("two.fnt", font_file({pages_block(std::string("first.png\0missing.png\0", 22))}));
    font *f = load("two.fnt");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->page_count, 2u);
    EXPECT_STREQ(f->page_images[0]->path, "first.png");
    EXPECT_NE(f->page_images[0]->pixels, nullptr);
    EXPECT_STREQ(f->page_images[1]->path, "missing.png");
    // The missing page keeps its slot with null pixels, so characters that refer to later pages
    // still point at the right one. Users of page_images must check pixels before drawing.
    EXPECT_EQ(f->page_images[1]->pixels, nullptr);
    EXPECT_EQ(font_log(), (std::vector<std::string>{
                              "create_font: found pages block, 22 bytes",
                              "image_load: Failed to open image: missing.png",
                              "create_font: Loaded \"\", 2 pages, 0 characters",
                          }));
    destroy_font(f);
}

TEST_F(Font, PagesBlockEdges)
{
    const bmfont_char one{65, 1, 2, 3, 4, 0, 5, 6, 0, 0};
    // One short name with its zero, then 300 characters and a zero: 6 + 301 = 307 bytes.
    const std::string overlong = std::string("a.png\0", 6) + std::string(300, 'x') + std::string(1, '\0');
    struct pages_case {
        const char *name;
        std::string content;
        std::vector<std::string> paths;
        std::vector<std::string> log;
    };
    // In every row a chars block follows, so the loader must leave the pages block at its declared
    // end, however much of it was used. In the first row "a.png" takes 6 of the 10 bytes and the 4
    // of "b.pn" have no zero after them.
    const pages_case cases[] = {
        // The name cut short by the end of the block is dropped silently.
        {"name cut by the block end", std::string("a.png\0b.pn", 10), {"a.png"},
         {"create_font: found pages block, 10 bytes", "create_font: found chars block, 20 bytes",
          "create_font: Loaded \"\", 1 pages, 1 characters"}},
        {"empty block", "", {},
         {"create_font: found pages block, 0 bytes", "create_font: found chars block, 20 bytes",
          "create_font: Loaded \"\", 0 pages, 1 characters"}},
        // 6 bytes of the first name and 255 of the second are read, so 46 of
        // the 307 are left; the message has no line end of its own.
        {"name of 300 characters", overlong, {"a.png"},
         {"create_font: found pages block, 307 bytes",
          "font_load_pages_block: 46 extra bytescreate_font: found chars block, 20 bytes",
          "create_font: Loaded \"\", 1 pages, 1 characters"}},
    };
    write_png_file("a.png", grey_page(1, 1, {127}));
    for (const pages_case &c : cases) {
        SCOPED_TRACE(c.name);
        restart_log();
        write_host_file("pages.fnt", font_file({pages_block(c.content), chars_block({one})}));
        font *f = load("pages.fnt");
        ASSERT_NE(f, nullptr);
        std::vector<std::string> paths;
        // Collecting the paths first compares count, order and names at once, and the empty block
        // simply gives an empty list.
        for (uint32_t i = 0; i < f->page_count; ++i)
            paths.emplace_back(f->page_images[i]->path);
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(font_log(), c.log);
        ASSERT_EQ(f->char_count, 1u);
        EXPECT_EQ(f->chars[0].xadvance, 6);
        destroy_font(f);
    }
}

TEST_F(Font, LoadsFromAnArchiveWithItsPageInASubdirectory)
{
    bmfont_fixture fixture;
    fixture.name = "Zipped";
    fixture.pages = {"pages/z_0.png"};
    fixture.chars = {{90, 0, 0, 2, 1, 0, 0, 3, 0, 0}};
    // These files exist only inside the archive, so both the font and its page must come through
    // the file layer. The page name has a directory of its own, which is appended to that of the
    // font: "fonts/" and "pages/z_0.png".
    write_zip_file("game.ql", {{"fonts/z.fnt", bmfont_encode(fixture)},
                               {"fonts/pages/z_0.png", png_encode(grey_page(2, 1, {0, 255}))}});
    ASSERT_TRUE(fs_mount("game.ql", true));
    font *f = load("fonts/z.fnt");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->fontName, "Zipped");
    ASSERT_EQ(f->page_count, 1u);
    EXPECT_STREQ(f->page_images[0]->path, "fonts/pages/z_0.png");
    ASSERT_NE(f->page_images[0]->pixels, nullptr);
    EXPECT_EQ(pixels_of(f->page_images[0]), std::string("\x00\xFF", 2));
    ASSERT_EQ(f->char_count, 1u);
    EXPECT_EQ(f->chars[0].id, 90u);
    destroy_font(f);
}

// The name is terminated even when the file leaves it unterminated.
TEST_F(Font, FontNameIsAlwaysTerminated)
{
    bmfont_fixture fixture;
    std::string info = bmfont_info_content(fixture);
    // Cuts the content back to the fixed part, dropping the encoded name with its zero. Adding
    // five letters makes a block of 19 bytes that ends in the last letter.
    info.resize(14);
    info += "Quill";  // no zero byte
    write_host_file("noterm.fnt", font_file({bmfont_block(1, info), common_block(12)}));
    font *f = load("noterm.fnt");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->fontName, nullptr);
    // Building a string reads up to the first zero, so a name without a terminator, or one that
    // took in bytes of the next block, would not equal "Quill".
    EXPECT_EQ(std::string(f->fontName), "Quill");
    EXPECT_EQ(f->lineHeight, 12);
    EXPECT_EQ(font_log().back(), "create_font: Loaded \"Quill\", 0 pages, 0 characters");
    destroy_font(f);
}

// A block claiming more bytes than the file has left cannot be trusted and
// nothing after it can be found: reading stops with what came before.
TEST_F(Font, BlocksLongerThanTheRestOfTheFileAreRefused)
{
    const bmfont_char one{65, 1, 2, 3, 4, 0, 5, 6, 0, 0};
    // Two complete records, 40 bytes, so a declared size of 41 is the smallest that runs past the
    // end.
    const std::string chars = bmfont_char_record(one) + bmfont_char_record(one);
    struct long_case {
        const char *name;
        std::string bytes;
        std::vector<std::string> log;
    };
    // Every case starts with the signature and a common block: 24 bytes, so
    // the next block's content starts at 29 = 0x1d.
    const long_case cases[] = {
        {"chars block of 400 bytes with 40 present",
         font_file({common_block(21), std::string("\x04", 1) + bmfont_u32(400) + chars}),
         {"create_font: found common block, 15 bytes", "create_font: found chars block, 400 bytes",
          "create_font: block of 400 bytes runs past the end of the file, stopping at 001d",
          "create_font: Loaded \"\", 0 pages, 0 characters"}},
        {"chars block one byte too long",
         font_file({common_block(21), std::string("\x04", 1) + bmfont_u32(41) + chars}),
         {"create_font: found common block, 15 bytes", "create_font: found chars block, 41 bytes",
          "create_font: block of 41 bytes runs past the end of the file, stopping at 001d",
          "create_font: Loaded \"\", 0 pages, 0 characters"}},
        {"info block of 4294967295 bytes",
         font_file({common_block(21), std::string("\x01", 1) + bmfont_u32(0xFFFFFFFF) + "abc"}),
         {"create_font: found common block, 15 bytes", "create_font: found info block, -1 bytes",
          "create_font: block of 4294967295 bytes runs past the end of the file, stopping at 001d",
          "create_font: Loaded \"\", 0 pages, 0 characters"}},
        {"pages block past the end",
         font_file({common_block(21), std::string("\x03", 1) + bmfont_u32(1000) + std::string("a.png\0", 6)}),
         {"create_font: found common block, 15 bytes", "create_font: found pages block, 1000 bytes",
          "create_font: block of 1000 bytes runs past the end of the file, stopping at 001d",
          "create_font: Loaded \"\", 0 pages, 0 characters"}},
        // Three bytes of a block header at 24 leave the position at 27.
        {"block header cut short",
         font_file({common_block(21), std::string("\x04\x14\x00", 3)}),
         {"create_font: found common block, 15 bytes", "create_font: truncated block header, stopping at 001b",
          "create_font: Loaded \"\", 0 pages, 0 characters"}},
    };
    // The page image exists, so a page count of 0 shows that the block was refused before its
    // names were read, not that the image was missing.
    write_png_file("a.png", grey_page(1, 1, {127}));
    for (const long_case &c : cases) {
        SCOPED_TRACE(c.name);
        restart_log();
        write_host_file("long.fnt", c.bytes);
        font *f = load("long.fnt");
        // A block that runs too far ends the reading but not the load: the caller gets a font
        // holding what came before, here the line height of 21.
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(font_log(), c.log);
        EXPECT_EQ(f->lineHeight, 21);
        // Nothing is taken from a refused block, not even the two whole records present in the
        // first two rows.
        EXPECT_EQ(f->char_count, 0u);
        EXPECT_EQ(f->page_count, 0u);
        EXPECT_EQ(f->fontName, nullptr);
        EXPECT_TRUE(opened_and_closed("long.fnt"));
        destroy_font(f);
    }
}

// A repeated info or chars block replaces (and frees) what the earlier one
// gave; a repeated pages block adds its pages after the earlier ones.
TEST_F(Font, RepeatedBlocksReplaceTheEarlierOnes)
{
    const bmfont_char first{65, 0, 0, 1, 1, 0, 0, 0, 0, 0};
    const bmfont_char second{66, 0, 0, 2, 2, 0, 0, 0, 0, 0};
    const bmfont_char third{67, 0, 0, 3, 3, 0, 0, 0, 0, 0};
    write_png_file("p.png", grey_page(1, 1, {255}));
    // The second chars block is shorter than the first, so the count has to shrink from 2 to 1
    // along with the new array. q.png is not written, which does not matter: a page counts by its
    // name, and only the paths are compared.
    write_host_file("again.fnt", font_file({info_block("First name"), chars_block({first, second}),
                                            pages_block(std::string("p.png\0", 6)), info_block("Second"),
                                            chars_block({third}), pages_block(std::string("q.png\0", 6))}));
    font *f = load("again.fnt");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->fontName, "Second");
    ASSERT_EQ(f->char_count, 1u);
    EXPECT_EQ(f->chars[0].id, 67u);
    // Pages add up where the other blocks replace, so the earlier page keeps index 0 and the later
    // one gets index 1.
    ASSERT_EQ(f->page_count, 2u);
    EXPECT_STREQ(f->page_images[0]->path, "p.png");
    EXPECT_STREQ(f->page_images[1]->path, "q.png");
    EXPECT_EQ(font_log().back(), "create_font: Loaded \"Second\", 2 pages, 1 characters");
    destroy_font(f);
}

}  // namespace
