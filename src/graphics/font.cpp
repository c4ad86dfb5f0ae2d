/*
 * Decodes binary BMFont version 3 files into a font and frees such fonts again. create_font opens
 * the file through the fs functions, checks the four signature bytes, then has load_blocks walk
 * the blocks, where a type byte and a 32-bit size lead to the loader for that type. The loaders
 * share the file position and the font being filled, and each must use up exactly its block's
 * bytes, or the next header is read from the wrong place. A damaged block does not fail the load:
 * the font is returned with what was decoded until then.
 */
#include "graphics/font.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fs_file.h"
#include "graphics/image.h"
#include "log.h"

namespace {

// le32 puts the first byte lowest, so the file bytes 42 4D 46 03 compare equal to this and one
// test covers both tag and version.
constexpr uint32_t BMFONT_V3_SIGNATURE = 0x03464D42;  // "BMF" and version 3
constexpr uint32_t INFO_FIXED_BYTES = 14;
constexpr uint32_t COMMON_BYTES = 15;
constexpr uint32_t CHAR_RECORD_BYTES = 20;
constexpr size_t PAGE_NAME_BUFFER = 256;

enum block_type : uint8_t {
    BLOCK_INFO = 1,
    BLOCK_COMMON = 2,
    BLOCK_PAGES = 3,
    BLOCK_CHARS = 4,
    BLOCK_KERNING = 5,
};

// Pairs with paths allocated by malloc or strdup; the default deleter of unique_ptr would use
// delete on them.
struct free_deleter {
    void operator()(void *p) const { free(p); }
};

// Closes the handle on every return from create_font. A copy would close it a second time.
struct open_file {
    PHYSFS_File *f;
    ~open_file() { fs_close(f); }
};

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened before shifting, since a top byte of 0x80 or more shifted by 24 would not
// fit a signed int.
uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void skip_bytes(PHYSFS_File *file, uint32_t count)
{
    if (count > 0)
        fs_fseek(file, static_cast<long>(count), SEEK_CUR);
}

// The file's length, or -1; the position is left where it was.
long file_length(PHYSFS_File *file)
{
    // Measures by seeking to the end and back, which drops pushed-back bytes, so it must run while
    // none are waiting.
    long here = fs_ftell(file);
    if (here < 0 || fs_fseek(file, 0, SEEK_END) != 0)
        return -1;
    long end = fs_ftell(file);
    if (fs_fseek(file, here, SEEK_SET) != 0)
        return -1;
    return end;
}

// Null is what makes load_blocks stop, so a new block type needs a case here as well as in
// load_block.
const char *block_name(uint8_t type)
{
    switch (type) {
    case BLOCK_INFO: return "info";
    case BLOCK_COMMON: return "common";
    case BLOCK_PAGES: return "pages";
    case BLOCK_CHARS: return "chars";
    case BLOCK_KERNING: return "kerning";
    default: return nullptr;
    }
}

// Everything up to and including the last '/'; empty without one.
std::string directory_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? std::string(path, static_cast<size_t>(slash - path) + 1) : std::string();
}

// The page is kept whether or not its image loaded: the renderer treats a
// page without pixels as missing and draws from the rows a page cut short
// still has.
void add_page(font *f, const std::string &page_path)
{
    char *path = strdup(page_path.c_str());
    if (!path) {
        log_debug("font_load_pages_block: out of memory for page %s\n", page_path.c_str());
        return;
    }
    image *page = image_create(path, 0, 0, 0);
    if (!page)
        return;
    // The result goes into a separate pointer because a failed realloc leaves the old array valid
    // and still owned by the font. With two pages held, this makes room for three and the new one
    // lands at index 2.
    auto **grown = static_cast<image **>(realloc(f->page_images, (f->page_count + 1) * sizeof(image *)));
    if (!grown) {
        log_debug("font_load_pages_block: out of memory for page %s\n", page_path.c_str());
        image_destroy(page);
        return;
    }
    f->page_images = grown;
    f->page_images[f->page_count++] = page;
}

font_char decode_char(const uint8_t *p)
{
    font_char ch{};
    ch.id = le32(p);
    ch.x = le16(p + 4);
    ch.y = le16(p + 6);
    ch.width = le16(p + 8);
    ch.height = le16(p + 10);
    // Offsets and advance are signed: bytes FE FF read as 65534 and become -2.
    ch.xoffset = static_cast<int16_t>(le16(p + 12));
    ch.yoffset = static_cast<int16_t>(le16(p + 14));
    ch.xadvance = static_cast<int16_t>(le16(p + 16));
    ch.page = p[18];
    ch.chnl = p[19];
    return ch;
}

// Reads one block whose size the caller has checked against the file.
void load_block(PHYSFS_File *file, uint8_t type, uint32_t size, font *f, const char *path)
{
    // Blocks may come in any order, since no loader reads a field that another one fills.
    switch (type) {
    case BLOCK_INFO: font_load_info_block(file, size, f); break;
    case BLOCK_COMMON: font_load_common_block(file, size, f); break;
    case BLOCK_PAGES: font_load_pages_block(file, size, f, path); break;
    case BLOCK_CHARS: font_load_chars_block(file, size, f); break;
    case BLOCK_KERNING: font_load_kerning_block(file, size, f); break;
    default: break;
    }
}

// Reads blocks until the end of the file, a block of an unknown type, or a
// block that claims more bytes than the file has left: its size cannot be
// trusted, and nothing after it can be found.
void load_blocks(PHYSFS_File *file, font *f, const char *path)
{
    const long end = file_length(file);
    // fs_feof tests the position, not an earlier failed read, so a file ending right after a block
    // leaves the loop without a truncated header being logged.
    while (!fs_feof(file)) {
        uint8_t header[5];
        if (fs_fread(header, 1, sizeof header, file) != sizeof header) {
            log_debug("create_font: truncated block header, stopping at %04lx\n", fs_ftell(file));
            return;
        }
        const uint8_t type = header[0];
        const uint32_t size = le32(header + 1);
        const long position = fs_ftell(file);
        const char *name = block_name(type);
        if (!name) {
            log_debug("create_font: unknown data, stopping at %04lx\n", position);
            return;
        }
        log_debug("create_font: found %s block, %d bytes\n", name, static_cast<int>(size));
        // The negative checks come first because a negative difference would turn into a huge
        // unsigned limit. With end 100 and position 90, a size of 10 passes and 11 stops the load.
        if (end < 0 || position < 0 || size > static_cast<unsigned long>(end - position)) {
            log_debug("create_font: block of %u bytes runs past the end of the file, stopping at %04lx\n",
                      size, position);
            return;
        }
        load_block(file, type, size, f, path);
    }
}

}  // namespace

void font_load_info_block(PHYSFS_File *file, uint32_t size, font *f)
{
    // The name needs at least its terminator, so 15 bytes is the smallest block accepted.
    if (size < INFO_FIXED_BYTES + 1) {
        log_debug("font_load_info_block: %d is too small\n", static_cast<int>(size));
        skip_bytes(file, size);
        return;
    }
    std::array<uint8_t, INFO_FIXED_BYTES> b{};
    fs_fread(b.data(), 1, b.size(), file);
    f->fontSize = static_cast<int16_t>(le16(&b[0]));
    f->bitField = b[2];
    f->charSet = b[3];
    f->stretchH = le16(&b[4]);
    f->aa = b[6];
    f->paddingUp = b[7];
    f->paddingRight = b[8];
    f->paddingDown = b[9];
    f->paddingLeft = b[10];
    f->spacingHoriz = b[11];
    f->spacingVert = b[12];
    f->outline = b[13];

    // One byte more than the rest of the block, so that a name the file
    // leaves unterminated is still terminated.
    const uint32_t name_bytes = size - INFO_FIXED_BYTES;
    // For a block of 20 bytes, name_bytes is 6 and 7 are allocated, the last staying zero.
    char *name = static_cast<char *>(calloc(static_cast<size_t>(name_bytes) + 1, 1));
    if (!name) {
        log_debug("font_load_info_block: out of memory for a name of %u bytes\n", name_bytes);
        skip_bytes(file, name_bytes);
        return;
    }
    fs_fread(name, 1, name_bytes, file);
    free(f->fontName);  // a repeated info block replaces the name
    f->fontName = name;
}

void font_load_common_block(PHYSFS_File *file, uint32_t size, font *f)
{
    if (size < COMMON_BYTES) {
        log_debug("font_load_common_block: %d is too small\n", static_cast<int>(size));
        skip_bytes(file, size);
        return;
    }
    std::array<uint8_t, COMMON_BYTES> b{};
    fs_fread(b.data(), 1, b.size(), file);
    f->lineHeight = le16(&b[0]);
    f->base = le16(&b[2]);
    f->scaleW = le16(&b[4]);
    f->scaleH = le16(&b[6]);
    // This is the count the file declares; page_count, which add_page raises, is the number of
    // images held.
    f->pages = le16(&b[8]);
    f->commonBitField = b[10];
    f->alphaChnl = b[11];
    f->redChnl = b[12];
    f->greenChnl = b[13];
    f->blueChnl = b[14];
    skip_bytes(file, size - COMMON_BYTES);
}

void font_load_pages_block(PHYSFS_File *file, uint32_t size, font *f, const char *font_path)
{
    const std::string directory = directory_of(font_path);
    std::array<char, PAGE_NAME_BUFFER> name{};
    size_t length = 0;
    uint32_t used = 0;
    // Names follow one another, each ended by a zero byte: "a.png" and "b.png" fill a block of 12
    // bytes and give two pages.
    while (used < size) {
        int c = fs_fgetc(file);
        if (c == EOF)
            return;
        ++used;
        if (c == 0) {
            add_page(f, directory + name.data());
            // The terminator is never stored, so the buffer must be zeroed or a shorter name would
            // keep the tail of the longer one before it.
            name.fill(0);
            length = 0;
            continue;
        }
        name[length++] = static_cast<char>(c);
        // The last element has to stay zero, so 254 characters is the longest name accepted; pages
        // added earlier are kept.
        if (length == PAGE_NAME_BUFFER - 1) {
            log_debug("font_load_pages_block: %d extra bytes", static_cast<int>(size - used));
            skip_bytes(file, size - used);
            return;
        }
    }
    // A name cut short by the end of the block is dropped.
}

void font_load_chars_block(PHYSFS_File *file, uint32_t size, font *f)
{
    if (size % CHAR_RECORD_BYTES != 0) {
        log_debug("font_load_chars_block: %d is not divisible by 20\n", static_cast<int>(size));
        skip_bytes(file, size);
        return;
    }
    const uint32_t count = size / CHAR_RECORD_BYTES;
    // calloc may return null for zero elements, which would look like running out of memory, so an
    // empty block asks for one.
    auto *chars = static_cast<font_char *>(calloc(count ? count : 1, sizeof(font_char)));
    if (!chars) {
        log_debug("font_load_chars_block: out of memory for %u characters\n", count);
        skip_bytes(file, size);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t record[CHAR_RECORD_BYTES] = {};
        fs_fread(record, 1, sizeof record, file);
        chars[i] = decode_char(record);
    }
    free(f->chars);  // a repeated chars block replaces the characters
    f->chars = chars;
    f->char_count = count;
}

void font_load_kerning_block(PHYSFS_File *file, uint32_t size, font *)
{
    log_debug("font_load_kerning_block: not implemented\n");
    skip_bytes(file, size);
}

// Takes ownership of path and frees it on every return, so the caller must not use it afterwards.
// The font returned is released with destroy_font.
font *create_font(char *path)
{
    std::unique_ptr<char, free_deleter> owned_path(path);
    // A script's path that is no string arrives as null: a file that cannot
    // be opened, reported as such and never handed to the file layer.
    PHYSFS_File *f = path ? fs_fopen(path, "rb") : nullptr;
    if (!f) {
        log_debug("create_font: Unable to open %s\n", path ? path : "(null)");
        return nullptr;
    }
    open_file file{f};

    uint8_t signature[4] = {};
    if (fs_fread(signature, 1, sizeof signature, f) != sizeof signature ||
        le32(signature) != BMFONT_V3_SIGNATURE) {
        log_debug("create_font: Only BMFont V3 binary format is supported, not found %s\n", path);
        return nullptr;
    }
    font *fnt = new (std::nothrow) font{};
    if (!fnt) {
        log_debug("create_font: out of memory for %s\n", path);
        return nullptr;
    }
    load_blocks(f, fnt, path);
    log_debug("create_font: Loaded \"%s\", %d pages, %d characters\n", fnt->fontName ? fnt->fontName : "",
              static_cast<int>(fnt->page_count), static_cast<int>(fnt->char_count));
    return fnt;
}

void destroy_font(font *f)
{
    if (!f)
        return;
    free(f->fontName);
    for (uint32_t i = 0; i < f->page_count; ++i)
        image_destroy(f->page_images[i]);
    free(f->page_images);
    free(f->chars);
    delete f;
}
