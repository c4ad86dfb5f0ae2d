// UTF-8 decoding, words, line layout, alignment and rendering of text with
// BMFont fonts written by the tests. Expected positions are worked out by hand
// from the layout rules; expected pixels come from the page pattern below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bmfont_writer.h"
#include "fs.h"
#include "graphics/font.h"
#include "graphics/image.h"
#include "graphics/text.h"
#include "log.h"
#include "png_writer.h"
#include "temp_dir.h"

namespace {

constexpr uint32_t PAGE_WIDTH = 16;
constexpr uint32_t PAGE_HEIGHT = 8;

// The page pattern: empty, outline and body values in diagonal stripes, so
// that every glyph rectangle holds all three.
uint8_t page_value(uint32_t x, uint32_t y)
{
    static const uint8_t levels[3] = {0, 127, 255};
    return levels[(x + 2 * y) % 3];
}

png_fixture pattern_page()
{
    png_fixture png;
    png.width = PAGE_WIDTH;
    png.height = PAGE_HEIGHT;
    png.colour_type = 0;
    png.bit_depth = 8;
    for (uint32_t y = 0; y < PAGE_HEIGHT; ++y)
        for (uint32_t x = 0; x < PAGE_WIDTH; ++x)
            png.samples.push_back(page_value(x, y));
    return png;
}

bmfont_char glyph(uint32_t id, uint16_t x, uint16_t y, uint16_t width, uint16_t height, int16_t yoffset = 0,
                  uint8_t page = 0)
{
    bmfont_char ch;
    ch.id = id;
    ch.x = x;
    ch.y = y;
    ch.width = width;
    ch.height = height;
    ch.yoffset = yoffset;
    ch.xadvance = static_cast<int16_t>(width);
    ch.page = page;
    return ch;
}

// Outline 0, line height 10, space advance 4, and glyphs for every case.
bmfont_fixture plain_fixture()
{
    bmfont_fixture f;
    f.name = "Plain";
    f.line_height = 10;
    f.pages = {"page.png"};
    f.chars = {
        glyph(' ', 0, 0, 4, 0),
        glyph('a', 0, 0, 5, 3, 2),
        glyph('b', 5, 0, 6, 3),
        glyph('n', 0, 3, 3, 3, -2),   // reaches above the line
        glyph('p', 0, 0, 2, 2, 0, 1), // on a page the font lacks
        glyph('q', 14, 6, 5, 5),      // reaches past the page's right and bottom edges
        glyph('z', 20, 0, 3, 3),      // wholly outside the page
        glyph('Z', 0, 0, 0, 3),       // no width
        glyph('v', 0, 0, 2, 2, 20),   // below the line
        glyph('W', 0, 0, 40000, 1),   // wider than any page
        glyph(0xE9, 11, 0, 2, 2, 1),
        glyph(0x20AC, 13, 0, 3, 2),
        glyph(0x1F600, 0, 5, 2, 2),
    };
    return f;
}

// Outline 1 (glyph widths include it), line height 10 + 2, space advance 3.
bmfont_fixture outlined_fixture()
{
    bmfont_fixture f;
    f.name = "Outlined";
    f.outline = 1;
    f.line_height = 10;
    f.pages = {"page.png"};
    f.chars = {glyph(' ', 0, 0, 3, 0), glyph('a', 0, 0, 7, 4, 0), glyph('b', 7, 0, 8, 4, 1)};
    return f;
}

// A glyph rectangle of the page as it should land in the image.
struct placement {
    uint32_t page_x, page_y, width, height;
    int32_t dx, dy;
};

// The image's rows (pitch bytes each, padding included) with the placements
// ORed in, each clipped to the page and to the image.
std::string expected_pixels(uint32_t width, uint32_t height, const std::vector<placement> &glyphs)
{
    const uint32_t pitch = (width + 3) / 4 * 4;
    std::string pixels(static_cast<size_t>(pitch) * height, '\0');
    for (const placement &g : glyphs)
        for (uint32_t j = 0; j < g.height; ++j)
            for (uint32_t i = 0; i < g.width; ++i) {
                int64_t x = g.dx + static_cast<int64_t>(i), y = g.dy + static_cast<int64_t>(j);
                uint32_t px = g.page_x + i, py = g.page_y + j;
                if (x < 0 || y < 0 || x >= width || y >= height || px >= PAGE_WIDTH || py >= PAGE_HEIGHT)
                    continue;
                pixels[static_cast<size_t>(y) * pitch + static_cast<size_t>(x)] |=
                    static_cast<char>(page_value(px, py));
            }
    return pixels;
}

std::string pixels_of(const image *img)
{
    return std::string(reinterpret_cast<const char *>(img->pixels), static_cast<size_t>(img->pitch) * img->height);
}

struct word_shape {
    uint16_t x, width;
    std::vector<uint16_t> glyph_x;
};
struct line_shape {
    uint16_t y, width;
    std::vector<word_shape> words;
};

std::vector<uint16_t> glyph_xs(const text_word *word)
{
    std::vector<uint16_t> xs;
    for (uint32_t i = 0; i < word->glyph_count; ++i)
        xs.push_back(word->glyphs[i].x);
    return xs;
}

// Compares the whole layout with the expected lines, words and glyph columns.
void expect_lines(const text_layout *layout, const std::vector<line_shape> &lines, uint16_t line_height)
{
    ASSERT_EQ(layout->line_count, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        const text_line *line = layout->lines[i];
        EXPECT_EQ(line->y, lines[i].y);
        EXPECT_EQ(line->width, lines[i].width);
        EXPECT_EQ(line->height, line_height);
        ASSERT_EQ(line->word_count, lines[i].words.size());
        for (size_t j = 0; j < lines[i].words.size(); ++j) {
            SCOPED_TRACE("word " + std::to_string(j));
            const text_word *word = line->words[j];
            EXPECT_EQ(word->x, lines[i].words[j].x);
            EXPECT_EQ(word->width, lines[i].words[j].width);
            EXPECT_EQ(word->is_break, 0);
            EXPECT_EQ(glyph_xs(word), lines[i].words[j].glyph_x);
        }
    }
}

constexpr image_colour TEXT_COLOUR{10, 20, 30};
constexpr image_colour BORDER_COLOUR{40, 50, 60};

class Text : public testing::Test {
protected:
    temp_dir dir;
    font *plain = nullptr;
    font *outlined = nullptr;

    void SetUp() override
    {
        log_init(true);
        fs_init("quillamo", 0, nullptr);
        write_png_file("page.png", pattern_page());
        write_bmfont_file("plain.fnt", plain_fixture());
        write_bmfont_file("outlined.fnt", outlined_fixture());
        plain = load_font("plain.fnt");
        outlined = load_font("outlined.fnt");
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(outlined, nullptr);
        ASSERT_EQ(plain->page_count, 1u);
        ASSERT_NE(plain->page_images[0]->pixels, nullptr);
        restart_log();
    }
    void TearDown() override
    {
        destroy_font(plain);
        destroy_font(outlined);
        fs_shutdown();
        log_close();
        log_init(false);
    }

    static font *load_font(const char *path) { return create_font(strdup(path)); }
    static void restart_log()
    {
        log_close();
        log_init(true);
    }
    // The lines of the text code only.
    static std::vector<std::string> text_log()
    {
        std::vector<std::string> lines;
        for (const std::string &line : lines_of(read_host_file("quillamo.log")))
            if (line.rfind("iter_utf8", 0) == 0 || line.rfind("create_text", 0) == 0 ||
                line.rfind("text_to_image", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    static text_layout *layout(const std::string &text, font *f, uint16_t width, int32_t align = 0)
    {
        return create_text_layout(text.c_str(), text.size(), f, width, align);
    }
    // Lays out, renders and frees the layout; checks the record's fixed parts.
    static image *render(const std::string &text, font *f, uint16_t width, int32_t align = 0)
    {
        text_layout *l = layout(text, f, width, align);
        EXPECT_NE(l, nullptr);
        image *img = text_to_image(l, TEXT_COLOUR, BORDER_COLOUR);
        destroy_text_layout(l);
        return img;
    }
};

TEST(Utf8, DecodesAndReportsEverySequenceKind)
{
    struct utf8_case {
        std::string bytes;  // followed by the string's zero byte
        uint32_t value;
        ptrdiff_t advance;
        const char *log;    // the one line expected, or empty
    };
    const utf8_case cases[] = {
        {"A", 'A', 1, ""},
        {std::string(1, '\0'), 0, 1, ""},
        {"\x7F", 0x7F, 1, ""},
        {"\xC3\xA9", 0xE9, 2, ""},
        {"\xE2\x82\xAC", 0x20AC, 3, ""},
        {"\xF0\x9F\x98\x80", 0x1F600, 4, ""},
        // Overlong forms give 0 after moving over the whole sequence.
        {"\xC0\x80", 0, 2, "iter_utf8: invalid 2-byte codepoint value 0"},
        {"\xC1\xBF", 0, 2, "iter_utf8: invalid 2-byte codepoint value 127"},
        {"\xE0\x9F\xBF", 0, 3, "iter_utf8: invalid 3-byte codepoint value 2047"},
        {"\xF0\x8F\xBF\xBF", 0, 4, "iter_utf8: invalid 4-byte codepoint value 65535"},
        // Values beyond Unicode and surrogates are let through.
        {"\xF4\x90\x80\x80", 0x110000, 4, ""},
        {"\xED\xA0\x80", 0xD800, 3, ""},
        // Cut short by the terminator: the cursor goes past it.
        {"\xC3", 0, 2, "iter_utf8: string terminated mid-codepoint"},
        {"\xE2\x82", 0, 3, "iter_utf8: string terminated mid-codepoint"},
        {"\xF0\x9F\x98", 0, 4, "iter_utf8: string terminated mid-codepoint"},
        {"\xC3" "A", 0, 3, "iter_utf8: string terminated mid-codepoint"},
        {"\xC3" "AB", 0, 4, "iter_utf8: string terminated mid-codepoint"},
        {"\xE2" "AB", 0, 4, "iter_utf8: string terminated mid-codepoint"},
        {"\x80", 0, 2, "iter_utf8: string terminated mid-codepoint"},
        // Bad bytes with more text behind them move one byte.
        {"\xC3" "ABC", 0, 1, "iter_utf8: invalid byte c3"},
        {"\xE2" "ABC", 0, 1, "iter_utf8: invalid byte e2"},
        {"\xF0" "ABC", 0, 1, "iter_utf8: invalid byte f0"},
        {"\x80" "ABC", 0, 1, "iter_utf8: invalid byte 80"},
        {"\xF8\x88\x80\x80", 0, 1, "iter_utf8: invalid byte f8"},
        {"\xFF\xFF\xFF\xFF", 0, 1, "iter_utf8: invalid byte ff"},
    };
    temp_dir dir;
    for (const utf8_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        log_init(true);
        const char *start = c.bytes.c_str();
        const char *cursor = start;
        EXPECT_EQ(iter_utf8(&cursor), c.value);
        EXPECT_EQ(cursor - start, c.advance);
        log_close();
        std::string expected = *c.log ? std::string(c.log) + "\n" : "";
        EXPECT_EQ(read_host_file("quillamo.log"), expected);
    }
    log_init(false);
    const char *none = nullptr;
    EXPECT_EQ(iter_utf8(&none), 0u);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(iter_utf8(nullptr), 0u);
}

TEST_F(Text, WordsPlaceGlyphsWithAndWithoutOutline)
{
    // Without outline: 5 + 1, then 6 + 1.
    text_word *word = create_text_word("ab", 2, plain);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(glyph_xs(word), (std::vector<uint16_t>{0, 6}));
    EXPECT_EQ(word->width, 13);
    EXPECT_EQ(word->height, 10);
    EXPECT_EQ(word->is_break, 0);
    EXPECT_EQ(word->glyphs[0].char_index, 1u);
    EXPECT_EQ(word->glyphs[0].y, 2);
    EXPECT_EQ(word->glyphs[1].char_index, 2u);
    EXPECT_EQ(word->glyphs[1].y, 0);
    destroy_text_word(word);

    // With outline 1: the pen starts at 1 and moves 7 - 1, then 8 - 1.
    word = create_text_word("ab", 2, outlined);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(glyph_xs(word), (std::vector<uint16_t>{1, 7}));
    EXPECT_EQ(word->width, 14);
    EXPECT_EQ(word->height, 12);
    EXPECT_EQ(word->glyphs[0].y, 1);
    EXPECT_EQ(word->glyphs[1].y, 2);
    destroy_text_word(word);

    // Multi-byte characters: 2 + 1, 3 + 1, 2 + 1.
    const std::string mixed = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    word = create_text_word(mixed.c_str(), mixed.size(), plain);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(glyph_xs(word), (std::vector<uint16_t>{0, 3, 7}));
    EXPECT_EQ(word->width, 10);
    EXPECT_EQ(word->glyphs[0].y, 1);
    destroy_text_word(word);

    // A negative offset is kept as a 16-bit number.
    word = create_text_word("n", 1, plain);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->glyphs[0].y, 65534);
    destroy_text_word(word);

    EXPECT_EQ(create_text_word(nullptr, 0, plain), nullptr);
    EXPECT_EQ(create_text_word("a", 1, nullptr), nullptr);
    EXPECT_TRUE(text_log().empty());
}

TEST_F(Text, MissingCharactersAreLoggedAndLeaveNoGap)
{
    text_word *word = create_text_word("axb", 3, plain);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(glyph_xs(word), (std::vector<uint16_t>{0, 6}));
    EXPECT_EQ(word->width, 13);
    destroy_text_word(word);
    EXPECT_EQ(text_log(), std::vector<std::string>{"create_text_word: missing character for codepoint 78"});

    // A font without characters has none of them.
    write_bmfont_file("empty.fnt", bmfont_fixture{});
    font *empty = load_font("empty.fnt");
    ASSERT_NE(empty, nullptr);
    restart_log();
    word = create_text_word("\xE2\x82\xAC!", 4, empty);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->glyph_count, 0u);
    EXPECT_EQ(word->width, 0);
    destroy_text_word(word);
    EXPECT_EQ(text_log(), (std::vector<std::string>{"create_text_word: missing character for codepoint 20ac",
                                                    "create_text_word: missing character for codepoint 21"}));
    destroy_font(empty);
}

TEST_F(Text, InvalidAndTruncatedUtf8InText)
{
    text_layout *l = layout("a\xC0\x80" "b", plain, 100);
    ASSERT_NE(l, nullptr);
    expect_lines(l, {{0, 13, {{0, 13, {0, 6}}}}}, 10);
    destroy_text_layout(l);
    EXPECT_EQ(text_log(), (std::vector<std::string>{"iter_utf8: invalid 2-byte codepoint value 0",
                                                    "create_text_word: missing character for codepoint 0"}));

    // The cursor moves past the end of the text, which ends the word.
    restart_log();
    l = layout("a\xE2\x82", plain, 100);
    ASSERT_NE(l, nullptr);
    expect_lines(l, {{0, 6, {{0, 6, {0}}}}}, 10);
    destroy_text_layout(l);
    EXPECT_EQ(text_log(), (std::vector<std::string>{"iter_utf8: string terminated mid-codepoint",
                                                    "create_text_word: missing character for codepoint 0"}));

    // A bad lead byte before a space is one bad byte; the next word is whole.
    restart_log();
    l = layout("\xE2 ab", plain, 100);
    ASSERT_NE(l, nullptr);
    expect_lines(l, {{0, 17, {{0, 0, {}}, {4, 13, {0, 6}}}}}, 10);
    destroy_text_layout(l);
    EXPECT_EQ(text_log(), (std::vector<std::string>{"iter_utf8: invalid byte e2",
                                                    "create_text_word: missing character for codepoint 0"}));
}

// The space advance is 4: runs of separators count as one.
TEST_F(Text, SeparatorsBetweenWords)
{
    for (const char *text : {"ab a", "ab   a", "ab\ta", "ab \t\r a", "ab\ra"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        text_layout *l = layout(text, plain, 200);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->width, 200);
        EXPECT_EQ(l->height, 10);
        EXPECT_EQ(l->font, plain);
        expect_lines(l, {{0, 23, {{0, 13, {0, 6}}, {17, 6, {0}}}}}, 10);
        destroy_text_layout(l);
    }
}

TEST_F(Text, LineBreaksAndHeights)
{
    struct break_case {
        const char *text;
        uint16_t height;
        std::vector<line_shape> lines;
    };
    // Line height 10, and 2 more between lines without outline.
    const break_case cases[] = {
        {"a\n\na", 34, {{0, 6, {{0, 6, {0}}}}, {12, 0, {}}, {24, 6, {{0, 6, {0}}}}}},
        {"a\n", 22, {{0, 6, {{0, 6, {0}}}}, {12, 0, {}}}},
        {"\n", 22, {{0, 0, {}}, {12, 0, {}}}},
        {"\na", 22, {{0, 0, {}}, {12, 6, {{0, 6, {0}}}}}},
        // After a break, a separator starts an empty word.
        {"a\n a", 22, {{0, 6, {{0, 6, {0}}}}, {12, 10, {{0, 0, {}}, {4, 6, {0}}}}}},
        // A space first gives an empty word, so the letter starts at 0 + 4.
        {" a", 10, {{0, 10, {{0, 0, {}}, {4, 6, {0}}}}}},
        // 17 + 13 = 30 still fits; 34 + 13 does not.
        {"ab ab ab", 22, {{0, 30, {{0, 13, {0, 6}}, {17, 13, {0, 6}}}}, {12, 13, {{0, 13, {0, 6}}}}}},
    };
    for (const break_case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        text_layout *l = layout(c.text, plain, 30);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->width, 30);
        EXPECT_EQ(l->height, c.height);
        expect_lines(l, c.lines, 10);
        destroy_text_layout(l);
    }

    // With an outline lines are 12 high and follow each other directly; the
    // empty first word is outline wide, so the letter starts at 1 + 3.
    text_layout *l = layout(" a\nab", outlined, 30);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->height, 24);
    expect_lines(l, {{0, 11, {{0, 1, {}}, {4, 7, {1}}}}, {12, 14, {{0, 14, {1, 7}}}}}, 12);
    destroy_text_layout(l);
}

// "a ab" in width 5: "a" (6) raises the width to 6, "ab" (13) to 13 and goes
// on a line of its own; both lines are then aligned against 13.
TEST_F(Text, AlignmentAgainstTheFinalWidth)
{
    struct align_case {
        int32_t align;
        uint16_t first_x, second_x;
    };
    const align_case cases[] = {
        {0, 0, 0}, {1, 0, 0}, {4, 0, 0}, {-1, 0, 0},
        {2, 3, 0},      // (13 - 6) / 2 rounded down; the full line does not move
        {3, 6, 65535},  // 13 - 6 - 1; the full line moves one column left
    };
    for (const align_case &c : cases) {
        SCOPED_TRACE(c.align);
        text_layout *l = layout("a ab", plain, 5, c.align);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->width, 13);
        EXPECT_EQ(l->height, 22);
        expect_lines(l, {{0, 6, {{c.first_x, 6, {0}}}}, {12, 13, {{c.second_x, 13, {0, 6}}}}}, 10);
        destroy_text_layout(l);
    }
}

TEST_F(Text, EmptyTextGivesAnImageOfTheWidthAndNoHeight)
{
    text_layout *l = layout("", plain, 50);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->line_count, 0u);
    EXPECT_EQ(l->width, 50);
    EXPECT_EQ(l->height, 0);
    image *img = text_to_image(l, TEXT_COLOUR, BORDER_COLOUR);
    destroy_text_layout(l);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 50);
    EXPECT_EQ(img->height, 0);
    EXPECT_EQ(img->pitch, 52);
    EXPECT_NE(img->pixels, nullptr);
    image_destroy(img);

    EXPECT_EQ(text_to_image(nullptr, TEXT_COLOUR, BORDER_COLOUR), nullptr);
    EXPECT_EQ(create_text_layout(nullptr, 0, plain, 10, 0), nullptr);
    EXPECT_EQ(create_text_layout("a", 1, nullptr, 10, 0), nullptr);
    destroy_text_layout(nullptr);
}

TEST_F(Text, RenderedWordPixelsAndPalette)
{
    image *img = render("ab", plain, 10);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->path, nullptr);
    EXPECT_EQ(img->width, 13);
    EXPECT_EQ(img->height, 10);
    EXPECT_EQ(img->pitch, 16);
    EXPECT_EQ(img->origin_x, 0);
    EXPECT_EQ(img->origin_y, 0);
    EXPECT_EQ(img->colour_key, 0);
    // "a" lands at (0, 2), "b" at (6, 0).
    EXPECT_EQ(pixels_of(img), expected_pixels(13, 10, {{0, 0, 5, 3, 0, 2}, {5, 0, 6, 3, 6, 0}}));
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        image_colour want = i == 127 ? BORDER_COLOUR : i == 255 ? TEXT_COLOUR : image_colour{0, 0, 0};
        EXPECT_EQ(img->palette[i].r, want.r);
        EXPECT_EQ(img->palette[i].g, want.g);
        EXPECT_EQ(img->palette[i].b, want.b);
        EXPECT_EQ(img->alpha[i], 255);
    }
    image_destroy(img);
    EXPECT_TRUE(text_log().empty());
}

// Overlapping outlined glyphs are ORed: an outline under a body gives the
// body. The last glyph's right outline column falls outside the word.
TEST_F(Text, OutlinedGlyphsMergeWhereTheyOverlap)
{
    image *img = render("ab", outlined, 10);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 14);
    EXPECT_EQ(img->height, 12);
    EXPECT_EQ(pixels_of(img), expected_pixels(14, 12, {{0, 0, 7, 4, 1, 1}, {7, 0, 8, 4, 7, 2}}));
    // Column 7: "a" gives 255, 127, 0 on rows 2 to 4; "b" gives 127, 0, 255.
    EXPECT_EQ(img->pixels[2 * img->pitch + 7], 255);
    EXPECT_EQ(img->pixels[3 * img->pitch + 7], 127);
    EXPECT_EQ(img->pixels[4 * img->pitch + 7], 255);
    image_destroy(img);
}

// A line exactly as wide as the layout, aligned right, starts at -1: its
// first column is clipped.
TEST_F(Text, RightAlignedFullLineLosesItsFirstColumn)
{
    image *img = render("b", plain, 7, TEXT_ALIGN_RIGHT);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 7);
    EXPECT_EQ(pixels_of(img), expected_pixels(7, 10, {{5, 0, 6, 3, -1, 0}}));
    EXPECT_NE(pixels_of(img), expected_pixels(7, 10, {{5, 0, 6, 3, 0, 0}}));
    image_destroy(img);

    // Centred, a narrower line moves right by half the room, rounded down.
    img = render("b", plain, 12, TEXT_ALIGN_CENTRE);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pixels_of(img), expected_pixels(12, 10, {{5, 0, 6, 3, 2, 0}}));
    image_destroy(img);
}

// "apa b": "apa" is 15 wide, "b" starts at 19. The glyph on the missing page
// ends its word: the second "a" is not drawn, but the next word is.
TEST_F(Text, MissingPageSkipsTheRestOfTheWord)
{
    image *img = render("apa b", plain, 100);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pixels_of(img), expected_pixels(100, 10, {{0, 0, 5, 3, 0, 2}, {5, 0, 6, 3, 19, 0}}));
    image_destroy(img);
    EXPECT_EQ(text_log(), std::vector<std::string>{"text_to_image: page 1 missing"});

    // A page whose file did not load is missing too.
    bmfont_fixture two = plain_fixture();
    two.pages = {"page.png", "gone.png"};
    write_bmfont_file("two.fnt", two);
    font *f = load_font("two.fnt");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->page_count, 2u);
    restart_log();
    img = render("pa", f, 10);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pixels_of(img), expected_pixels(img->width, 10, {}));
    image_destroy(img);
    EXPECT_EQ(text_log(), std::vector<std::string>{"text_to_image: page 1 missing"});
    destroy_font(f);
}

// A page whose file is cut short keeps the rows decoded before the data ran
// out: it is not missing, the glyphs lying in those rows are drawn whole, a
// glyph reaching below them only with its decoded rows, one below them as
// nothing. The page's data is stored in chunks of one row (17 bytes), so a
// file cut after 5 chunks holds rows 0 to 3 (the first chunk also carries 7
// bytes of headers).
TEST_F(Text, PageCutShortDrawsTheGlyphsOfItsDecodedRows)
{
    png_fixture page = pattern_page();
    page.compression_level = 0;
    const std::string chunked = png_with_idat_chunks(png_encode(page), 1 + PAGE_WIDTH);
    write_host_file("cut.png", png_cut_after_idat(chunked, 5));
    bmfont_fixture cut;
    cut.name = "Cut";
    cut.line_height = 10;
    cut.pages = {"cut.png"};
    cut.chars = {glyph(' ', 0, 0, 4, 0), glyph('a', 0, 0, 5, 3), glyph('b', 5, 0, 6, 3),
                 glyph('t', 0, 2, 4, 4), glyph('u', 0, 5, 3, 3)};
    write_bmfont_file("cut.fnt", cut);
    font *f = load_font("cut.fnt");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->page_count, 1u);
    const image *kept = f->page_images[0];
    ASSERT_NE(kept->pixels, nullptr);
    EXPECT_EQ(kept->width, PAGE_WIDTH);
    EXPECT_EQ(kept->height, PAGE_HEIGHT);
    EXPECT_NE(read_host_file("quillamo.log").find("image_load: Expected EOI, got "), std::string::npos)
        << "the page's load failed part way";
    restart_log();

    // "ab" is 13 wide; "tu" starts at 13 + 4, "u" at 17 + 5.
    image *img = render("ab tu", f, 100);
    ASSERT_NE(img, nullptr);
    const std::string drawn = pixels_of(img);
    image_destroy(img);
    EXPECT_EQ(drawn, expected_pixels(100, 10, {{0, 0, 5, 3, 0, 0}, {5, 0, 6, 3, 6, 0}, {0, 2, 4, 2, 17, 0}}));
    // The whole page would give more: the rows of "t" and "u" that were lost.
    EXPECT_NE(drawn, expected_pixels(100, 10, {{0, 0, 5, 3, 0, 0}, {5, 0, 6, 3, 6, 0}, {0, 2, 4, 4, 17, 0},
                                               {0, 5, 3, 3, 22, 0}}));
    EXPECT_TRUE(text_log().empty());
    destroy_font(f);
}

// Rectangles reaching past their page are clipped to it; glyphs with nothing
// left inside the image are logged and skipped.
TEST_F(Text, GlyphsAreClippedToTheirPageAndTheImage)
{
    // "q" is 5 x 5 at (14, 6) of a 16 x 8 page: 2 x 2 remain.
    image *img = render("q", plain, 6);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pixels_of(img), expected_pixels(6, 10, {{14, 6, 2, 2, 0, 0}}));
    image_destroy(img);
    EXPECT_TRUE(text_log().empty());

    // "n" starts two rows above the line: only its last row shows, on row 0.
    img = render("n", plain, 4);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pixels_of(img), expected_pixels(4, 10, {{0, 5, 3, 1, 0, 0}}));
    image_destroy(img);
    EXPECT_TRUE(text_log().empty());

    struct nothing_case {
        const char *text;
        const char *log;
    };
    const nothing_case cases[] = {
        {"z", "text_to_image: We messed up: U+007A 0,0 3x3 doesn't fit in 4x10"},
        {"Z", "text_to_image: We messed up: U+005A 0,0 0x3 doesn't fit in 1x10"},
        {"v", "text_to_image: We messed up: U+0076 0,20 2x2 doesn't fit in 3x10"},
    };
    for (const nothing_case &c : cases) {
        SCOPED_TRACE(c.text);
        restart_log();
        img = render(c.text, plain, 1);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(pixels_of(img), expected_pixels(img->width, 10, {}));
        image_destroy(img);
        EXPECT_EQ(text_log(), std::vector<std::string>{c.log});
    }
}

// Right-aligned in 40000 columns, "a" (6 wide) starts at 40000 - 6 - 1.
TEST_F(Text, LayoutsWiderThan32767AreDrawnWhole)
{
    image *img = render("a", plain, 40000, TEXT_ALIGN_RIGHT);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 40000);
    EXPECT_EQ(img->pitch, 40000);
    EXPECT_EQ(pixels_of(img), expected_pixels(40000, 10, {{0, 0, 5, 3, 39993, 2}}));
    image_destroy(img);
}

TEST_F(Text, WidthsBeyond65532AreRefused)
{
    // "WW" is 40001 + 40001 wide.
    EXPECT_EQ(layout("WW", plain, 10), nullptr);
    EXPECT_EQ(text_log(), std::vector<std::string>{"create_text_layout: text is more than 65532 pixels wide"});
    text_word *word = create_text_word("WW", 2, plain);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->width, 65535);
    destroy_text_word(word);

    restart_log();
    EXPECT_EQ(layout("a", plain, 65533), nullptr);
    EXPECT_EQ(text_log(), std::vector<std::string>{"create_text_layout: text is more than 65532 pixels wide"});

    restart_log();
    text_layout *l = layout("W", plain, 10);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->width, 40001);
    destroy_text_layout(l);
    image *img = render("a", plain, 65532);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 65532);
    EXPECT_EQ(img->pitch, 65532);
    EXPECT_EQ(pixels_of(img), expected_pixels(65532, 10, {{0, 0, 5, 3, 0, 2}}));
    image_destroy(img);
}

// Lines 20000 high: three lines end at 40004 + 20000; a fourth would end
// past 65535.
TEST_F(Text, TallLayoutsAreDrawnWholeAndTooTallOnesRefused)
{
    bmfont_fixture tall = plain_fixture();
    tall.line_height = 20000;
    write_bmfont_file("tall.fnt", tall);
    font *f = load_font("tall.fnt");
    ASSERT_NE(f, nullptr);
    restart_log();

    image *img = render("a\na\na", f, 6);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->height, 60004);
    EXPECT_EQ(pixels_of(img), expected_pixels(6, 60004, {{0, 0, 5, 3, 0, 2}, {0, 0, 5, 3, 0, 20004},
                                                          {0, 0, 5, 3, 0, 40006}}));
    image_destroy(img);

    EXPECT_EQ(layout("a\na\na\na", f, 6), nullptr);
    EXPECT_EQ(text_log(), std::vector<std::string>{"create_text_layout: text is more than 65535 pixels high"});
    destroy_font(f);
}

}  // namespace
