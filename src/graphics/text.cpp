#include "graphics/text.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "graphics/font.h"
#include "log.h"

namespace {

constexpr uint32_t DEFAULT_SPACE_ADVANCE = 8;
// Palette entries of a text image; page pixels select them unchanged.
constexpr uint8_t BORDER_INDEX = 127;
constexpr uint8_t TEXT_INDEX = 255;

// Appends to a malloc'd array whose capacity is its count rounded up to a
// power of two, so the array needs no capacity field.
template <typename T>
bool append_item(T *&array, uint32_t &count, const T &item)
{
    if (count == UINT32_MAX)
        return false;
    if ((count & (count - 1)) == 0) {
        size_t capacity = count ? static_cast<size_t>(count) * 2 : 1;
        auto *grown = static_cast<T *>(realloc(array, capacity * sizeof(T)));
        if (!grown)
            return false;
        array = grown;
    }
    array[count++] = item;
    return true;
}

struct word_deleter {
    void operator()(text_word *word) const { destroy_text_word(word); }
};
struct layout_deleter {
    void operator()(text_layout *layout) const { destroy_text_layout(layout); }
};
using word_ptr = std::unique_ptr<text_word, word_deleter>;
using layout_ptr = std::unique_ptr<text_layout, layout_deleter>;

bool is_continuation(uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// The cursor moves past the zero byte that cut the sequence short.
uint32_t utf8_truncated(const char **cursor, int moved)
{
    log_debug("iter_utf8: string terminated mid-codepoint\n");
    *cursor += moved;
    return 0;
}

uint32_t utf8_invalid(const char **cursor, uint8_t b0)
{
    log_debug("iter_utf8: invalid byte %02x\n", b0);
    *cursor += 1;
    return 0;
}

// The index of the first character with that id, or -1.
int64_t find_char(const font *f, uint32_t code_point)
{
    for (uint32_t i = 0; i < f->char_count; ++i)
        if (f->chars[i].id == code_point)
            return i;
    return -1;
}

uint32_t line_height_of(const font *f)
{
    return static_cast<uint32_t>(f->lineHeight) + 2u * f->outline;
}

uint32_t space_advance_of(const font *f)
{
    int64_t space = find_char(f, ' ');
    return space < 0 ? DEFAULT_SPACE_ADVANCE : f->chars[space].width;
}

bool is_word_end(char c)
{
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_skipped_separator(char c)
{
    return c == '\t' || c == '\r' || c == ' ';
}

word_ptr make_break_word(const font *f)
{
    word_ptr word(new (std::nothrow) text_word{});
    if (word) {
        word->height = static_cast<uint16_t>(line_height_of(f));
        word->is_break = 1;
    }
    return word;
}

// Splits the text into words and breaks: a line feed is a break of its own;
// any other run up to a separator is a word (perhaps empty), after which
// tabs, carriage returns and spaces are passed over.
bool split_words(const char *text, size_t length, const font *f, std::vector<word_ptr> &words)
{
    size_t at = 0;
    while (at < length) {
        if (text[at] == '\n') {
            ++at;
            words.push_back(make_break_word(f));
        } else {
            size_t start = at;
            while (at < length && !is_word_end(text[at]))
                ++at;
            words.emplace_back(create_text_word(text + start, at - start, f));
            while (at < length && is_skipped_separator(text[at]))
                ++at;
        }
        if (!words.back())
            return false;
    }
    return true;
}

text_line *start_line(text_layout *layout, uint32_t y, uint32_t height)
{
    text_line *line = new (std::nothrow) text_line{};
    if (!line)
        return nullptr;
    if (!append_item(layout->lines, layout->line_count, line)) {
        delete line;
        return nullptr;
    }
    line->y = static_cast<uint16_t>(y);
    line->height = static_cast<uint16_t>(height);
    return line;
}

void finish_line(text_line *line)
{
    if (line->word_count > 0) {
        const text_word *last = line->words[line->word_count - 1];
        line->width = static_cast<uint16_t>(last->x + last->width);
    }
}

bool refuse_width(uint32_t width)
{
    if (width <= TEXT_MAX_WIDTH)
        return false;
    log_debug("create_text_layout: text is more than %u pixels wide\n", TEXT_MAX_WIDTH);
    return true;
}

bool refuse_height(uint32_t bottom)
{
    if (bottom <= TEXT_MAX_HEIGHT)
        return false;
    log_debug("create_text_layout: text is more than %u pixels high\n", TEXT_MAX_HEIGHT);
    return true;
}

// Places the words in lines. Sums are kept in 32 bits and the layout is
// refused before any of them could wrap a 16-bit field: a wider layout has
// no image pitch that fits, a taller one no image height.
bool place_words(text_layout *layout, std::vector<word_ptr> &words)
{
    const font *f = layout->font;
    const uint32_t line_height = line_height_of(f);
    const uint32_t line_gap = f->outline == 0 ? 2 : 0;
    const uint32_t space_advance = space_advance_of(f);
    uint32_t width = layout->width;
    uint32_t x = 0;
    if (refuse_height(line_height))
        return false;
    text_line *line = start_line(layout, 0, line_height);
    if (!line)
        return false;
    for (word_ptr &word : words) {
        if (word->width > width) {
            width = word->width;
            if (refuse_width(width))
                return false;
        }
        if (word->is_break || x + word->width > width) {
            finish_line(line);
            uint32_t y = line->y + line_height + line_gap;
            if (refuse_height(y + line_height))
                return false;
            if (!(line = start_line(layout, y, line_height)))
                return false;
            x = 0;
        }
        if (word->is_break)
            continue;
        word->x = static_cast<uint16_t>(x);
        if (!append_item(line->words, line->word_count, word.get()))
            return false;
        x += word->width + space_advance;
        word.release();
    }
    finish_line(line);
    layout->width = static_cast<uint16_t>(width);
    layout->height = static_cast<uint16_t>(line->y + line_height);
    return true;
}

// Centring rounds down; right alignment moves a line by one column less than
// the room left, so a line exactly as wide as the layout starts at -1.
void align_lines(text_layout *layout, int32_t align)
{
    if (align != TEXT_ALIGN_CENTRE && align != TEXT_ALIGN_RIGHT)
        return;
    for (uint32_t i = 0; i < layout->line_count; ++i) {
        text_line *line = layout->lines[i];
        uint16_t room = static_cast<uint16_t>(layout->width - line->width);
        uint16_t shift = align == TEXT_ALIGN_CENTRE ? static_cast<uint16_t>(room / 2)
                                                    : static_cast<uint16_t>(room - 1);
        for (uint32_t j = 0; j < line->word_count; ++j)
            line->words[j]->x = static_cast<uint16_t>(line->words[j]->x + shift);
    }
}

// A 16-bit image position as a signed number: at or beyond both the image's
// edge and 32767 it can only be a negative position that wrapped (right
// alignment's -1, a negative yoffset). Below 32768 this is the signed 16-bit
// reading; above it, it keeps layouts wider than 32767 drawable.
int32_t image_position(uint16_t position, uint16_t extent)
{
    const uint32_t first_negative = std::max<uint32_t>(extent, 32768);
    return position >= first_negative ? static_cast<int32_t>(position) - 65536 : position;
}

const image *page_of(const font *f, const font_char &ch)
{
    // The index is checked before the array is read.
    if (ch.page >= f->page_count)
        return nullptr;
    const image *page = f->page_images[ch.page];
    return page && page->pixels ? page : nullptr;
}

// ORs the glyph's rectangle, clipped to its page and to the image, into the
// image at (dx, dy). False when nothing of it is left.
bool draw_glyph(image *img, const image *page, const font_char &ch, int32_t dx, int32_t dy)
{
    const int32_t width = ch.x < page->width ? std::min<int32_t>(ch.width, page->width - ch.x) : 0;
    const int32_t height = ch.y < page->height ? std::min<int32_t>(ch.height, page->height - ch.y) : 0;
    const int32_t x0 = std::max(dx, 0), y0 = std::max(dy, 0);
    const int32_t x1 = std::min<int32_t>(dx + width, img->width);
    const int32_t y1 = std::min<int32_t>(dy + height, img->height);
    if (x0 >= x1 || y0 >= y1)
        return false;
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t *out = img->pixels + static_cast<size_t>(y) * img->pitch + x0;
        const uint8_t *in = page->pixels + static_cast<size_t>(ch.y + (y - dy)) * page->pitch + ch.x + (x0 - dx);
        for (int32_t i = 0; i < x1 - x0; ++i)
            out[i] |= in[i];
    }
    return true;
}

void draw_word(image *img, const font *f, const text_line *line, const text_word *word)
{
    for (uint32_t i = 0; i < word->glyph_count; ++i) {
        const text_glyph &glyph = word->glyphs[i];
        const font_char &ch = f->chars[glyph.char_index];
        const image *page = page_of(f, ch);
        if (!page) {
            log_debug("text_to_image: page %d missing\n", ch.page);
            return;
        }
        int32_t dx = image_position(static_cast<uint16_t>(word->x + glyph.x), img->width);
        int32_t dy = image_position(static_cast<uint16_t>(line->y + glyph.y), img->height);
        if (!draw_glyph(img, page, ch, dx, dy))
            log_debug("text_to_image: We messed up: U+%04X %d,%d %dx%d doesn't fit in %dx%d\n", ch.id,
                      std::max(dx, 0), std::max(dy, 0), ch.width, ch.height, img->width, img->height);
    }
}

}  // namespace

uint32_t iter_utf8(const char **cursor)
{
    if (!cursor || !*cursor)
        return 0;
    const auto *s = reinterpret_cast<const uint8_t *>(*cursor);
    const uint8_t b0 = s[0];
    if (b0 < 0x80) {
        *cursor += 1;
        return b0;
    }
    // Each byte is looked at only after the one before it was found non-zero,
    // so the decoder never reads past the text's terminator.
    if (s[1] == 0)
        return utf8_truncated(cursor, 2);
    if ((b0 & 0xE0) == 0xC0) {
        if (is_continuation(s[1])) {
            uint32_t value = ((b0 & 0x1Fu) << 6) | (s[1] & 0x3Fu);
            *cursor += 2;
            if ((b0 & 0x1E) == 0) {
                log_debug("iter_utf8: invalid 2-byte codepoint value %d\n", static_cast<int>(value));
                return 0;
            }
            return value;
        }
        if (s[2] == 0)
            return utf8_truncated(cursor, 3);
        if (s[3] == 0)
            return utf8_truncated(cursor, 4);
        return utf8_invalid(cursor, b0);
    }
    if (s[2] == 0)
        return utf8_truncated(cursor, 3);
    if ((b0 & 0xF0) == 0xE0) {
        if (is_continuation(s[1]) && is_continuation(s[2])) {
            uint32_t value = ((b0 & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
            *cursor += 3;
            if (value < 0x800) {
                log_debug("iter_utf8: invalid 3-byte codepoint value %d\n", static_cast<int>(value));
                return 0;
            }
            return value;
        }
        if (s[3] == 0)
            return utf8_truncated(cursor, 4);
        return utf8_invalid(cursor, b0);
    }
    if (s[3] == 0)
        return utf8_truncated(cursor, 4);
    if ((b0 & 0xF8) == 0xF0 && is_continuation(s[1]) && is_continuation(s[2]) && is_continuation(s[3])) {
        uint32_t value = ((b0 & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
        *cursor += 4;
        if (value < 0x10000) {
            log_debug("iter_utf8: invalid 4-byte codepoint value %d\n", static_cast<int>(value));
            return 0;
        }
        return value;
    }
    return utf8_invalid(cursor, b0);
}

text_word *create_text_word(const char *text, size_t length, const font *f)
{
    if (!text || !f)
        return nullptr;
    word_ptr word(new (std::nothrow) text_word{});
    if (!word)
        return nullptr;
    word->height = static_cast<uint16_t>(line_height_of(f));
    // Kept wide: advances may be negative (a glyph narrower than the
    // outline), and a long word must not wrap around.
    int64_t pen = f->outline;
    bool too_wide = false;
    const int32_t narrowing = f->outline == 0 ? -1 : f->outline;
    const char *cursor = text;
    const char *end = text + length;
    while (cursor < end) {
        uint32_t code_point = iter_utf8(&cursor);
        int64_t index = find_char(f, code_point);
        if (index < 0) {
            log_debug("create_text_word: missing character for codepoint %x\n", code_point);
            continue;
        }
        const font_char &ch = f->chars[index];
        text_glyph glyph{static_cast<uint32_t>(index), static_cast<uint16_t>(pen),
                         static_cast<uint16_t>(ch.yoffset + f->outline)};
        if (!append_item(word->glyphs, word->glyph_count, glyph))
            return nullptr;
        // With an outline, neighbours overlap by its width so the outlines
        // merge; without one they are one empty column apart.
        pen += static_cast<int64_t>(ch.width) - narrowing;
        too_wide = too_wide || pen > static_cast<int64_t>(TEXT_MAX_WIDTH);
    }
    word->width = too_wide || pen < 0 ? UINT16_MAX : static_cast<uint16_t>(pen);
    return word.release();
}

text_layout *create_text_layout(const char *text, size_t length, font *f, uint16_t width, int32_t align)
{
    if (!text || !f || refuse_width(width))
        return nullptr;
    layout_ptr layout(new (std::nothrow) text_layout{});
    if (!layout)
        return nullptr;
    layout->font = f;
    layout->width = width;
    if (length == 0)
        return layout.release();
    std::vector<word_ptr> words;
    if (!split_words(text, length, f, words) || !place_words(layout.get(), words))
        return nullptr;
    align_lines(layout.get(), align);
    return layout.release();
}

image *text_to_image(const text_layout *layout, image_colour text_colour, image_colour border_colour)
{
    if (!layout)
        return nullptr;
    if (layout->width > TEXT_MAX_WIDTH) {
        log_debug("text_to_image: text is more than %u pixels wide\n", TEXT_MAX_WIDTH);
        return nullptr;
    }
    image *img = image_create(nullptr, 0, 0, 0);
    if (!img)
        return nullptr;
    img->width = layout->width;
    img->height = layout->height;
    img->pitch = static_cast<uint16_t>((layout->width + 3u) & ~3u);
    // At least one byte, so that an image of height 0 still has pixels: a
    // record without them is one that failed to load.
    size_t bytes = static_cast<size_t>(img->pitch) * img->height;
    img->pixels = static_cast<uint8_t *>(calloc(bytes ? bytes : 1, 1));
    if (!img->pixels) {
        log_debug("text_to_image: out of memory for a %ux%u image\n", img->width, img->height);
        image_destroy(img);
        return nullptr;
    }
    img->palette[BORDER_INDEX] = border_colour;
    img->palette[TEXT_INDEX] = text_colour;
    for (uint32_t i = 0; i < layout->line_count; ++i) {
        const text_line *line = layout->lines[i];
        for (uint32_t j = 0; j < line->word_count; ++j)
            draw_word(img, layout->font, line, line->words[j]);
    }
    return img;
}

void destroy_text_word(text_word *word)
{
    if (!word)
        return;
    free(word->glyphs);
    delete word;
}

void destroy_text_layout(text_layout *layout)
{
    if (!layout)
        return;
    for (uint32_t i = 0; i < layout->line_count; ++i) {
        text_line *line = layout->lines[i];
        for (uint32_t j = 0; j < line->word_count; ++j)
            destroy_text_word(line->words[j]);
        free(line->words);
        delete line;
    }
    free(layout->lines);
    delete layout;
}
