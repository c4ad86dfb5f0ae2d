/*
 * Builds save files and their CBOR payloads as byte strings, purely by concatenation. The scalar
 * writers return finished encodings, the array, map and record writers join such encodings behind
 * a count, and the chunk and header writers wrap the result. Pieces are not checked against each
 * other, so a malformed piece passes through unchanged into the file.
 */
#include "save_writer.h"

#include <cstring>

namespace {

// The top three bits of the first byte hold the major type and the low five hold n itself or a
// width code: 24, 25, 26 or 27 for 1, 2, 4 or 8 bytes that follow. Major 2 with n = 300 gives 59
// 01 2c.
std::string cbor_head(uint8_t major, uint64_t n)
{
    const uint8_t mt = static_cast<uint8_t>(major << 5);
    std::string out;
    auto big_endian = [&](int bytes) {
        for (int i = bytes - 1; i >= 0; i--)
            out += static_cast<char>((n >> (8 * i)) & 0xff);
    };
    if (n < 24) {
        out += static_cast<char>(mt | n);
    } else if (n < 0x100) {
        out += static_cast<char>(mt | 24);
        big_endian(1);
    } else if (n < 0x10000) {
        out += static_cast<char>(mt | 25);
        big_endian(2);
    } else if (n < 0x100000000ull) {
        out += static_cast<char>(mt | 26);
        big_endian(4);
    } else {
        out += static_cast<char>(mt | 27);
        big_endian(8);
    }
    return out;
}

}  // namespace

std::string cbor_uint(uint64_t value) { return cbor_head(0, value); }

std::string cbor_int(int64_t value)
{
    if (value >= 0)
        return cbor_head(0, static_cast<uint64_t>(value));
    // CBOR stores a negative number as -1 - value. Adding 1 before negating keeps INT64_MIN from
    // overflowing; -500 is stored as 499.
    return cbor_head(1, static_cast<uint64_t>(-(value + 1)));
}

std::string cbor_bytes(const std::string &bytes) { return cbor_head(2, bytes.size()) + bytes; }
std::string cbor_text(const std::string &text) { return cbor_head(3, text.size()) + text; }

std::string cbor_double(double value)
{
    uint64_t bits = 0;
    // Copying the bits into an integer lets the shifts below write big-endian order whatever the
    // host's own order is.
    std::memcpy(&bits, &value, sizeof bits);
    std::string out(1, '\xfb');
    for (int i = 7; i >= 0; i--)
        out += static_cast<char>((bits >> (8 * i)) & 0xff);
    return out;
}

std::string cbor_bool(bool value) { return value ? "\xf5" : "\xf4"; }
std::string cbor_null() { return "\xf6"; }

std::string cbor_array(const std::vector<std::string> &items)
{
    std::string out = cbor_head(4, items.size());
    for (const std::string &item : items)
        out += item;
    return out;
}

std::string cbor_map(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    // The head counts pairs, not items, and repeated keys are kept.
    std::string out = cbor_head(5, pairs.size());
    for (const auto &[key, value] : pairs)
        out += key + value;
    return out;
}

std::string cbor_record(const std::vector<std::pair<std::string, std::string>> &fields)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Only the key is encoded here; the value must already be a CBOR item.
    for (const auto &[key, value] : fields)
        pairs.emplace_back(cbor_bytes(key), value);
    return cbor_map(pairs);
}

std::string save_le32(uint32_t value)
{
    std::string out;
    for (int i = 0; i < 4; i++)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

std::string save_chunk(const std::string &id, const std::string &payload)
{
    // The id is neither padded nor cut, so it has to be four characters long for the length to
    // land in its place.
    return id + save_le32(static_cast<uint32_t>(payload.size())) + payload;
}

std::string save_chunk_claiming(const std::string &id, uint32_t length, const std::string &payload)
{
    return id + save_le32(length) + payload;
}

std::string save_header(uint8_t major, uint8_t minor, const std::string &rest)
{
    return std::string("QUILLAMO") + static_cast<char>(major) + static_cast<char>(minor) + rest;
}

std::string save_file(const save_fields &f, const std::string &data)
{
    return save_header(2, 0,
                       save_chunk("QLVR", f.ql_version) + save_chunk("GMVR", f.game_version) +
                           save_chunk("GMID", f.game_id) + save_chunk("NAME", f.name) +
                           save_chunk("TIME", f.timestamp) + save_chunk("DATA", data));
}

std::string save_file_v1(const std::string &item) { return save_header(1, 0, item); }
