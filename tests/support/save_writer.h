// Save-state files for the tests, put together part by part: the current
// form (magic, version 2, 0, then chunks of an id, a 32-bit little-endian
// length and the payload) and the older one (version 1, 0, then one CBOR
// item), with a small CBOR writer (RFC 8949, shortest heads) for payloads.
// A test can leave out, reorder, repeat, cut or mislabel any part.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// CBOR items.
std::string cbor_uint(uint64_t value);
std::string cbor_int(int64_t value);
std::string cbor_bytes(const std::string &bytes);  // byte string, major type 2
std::string cbor_text(const std::string &text);    // text string, major type 3
std::string cbor_double(double value);             // 0xFB and the big-endian double
std::string cbor_bool(bool value);
std::string cbor_null();
std::string cbor_array(const std::vector<std::string> &items);
// A map of key and value items, in the order given.
std::string cbor_map(const std::vector<std::pair<std::string, std::string>> &pairs);
// A map whose keys are byte strings, as the library writes them.
std::string cbor_record(const std::vector<std::pair<std::string, std::string>> &fields);

std::string save_le32(uint32_t value);
// One chunk: the 4-byte id, the payload's length and the payload.
std::string save_chunk(const std::string &id, const std::string &payload);
// A chunk header claiming `length` bytes, followed by `payload` as it is.
std::string save_chunk_claiming(const std::string &id, uint32_t length, const std::string &payload);
// The magic "QUILLAMO", the two version bytes, then `rest` as it is.
std::string save_header(uint8_t major = 2, uint8_t minor = 0, const std::string &rest = "");

struct save_fields {
    std::string ql_version = "1.0.0";
    std::string game_version = "2.5";
    std::string game_id = "savetest";
    std::string name = "written by the test";
    std::string timestamp = "2024-02-29T13:14:15";
};
// The file the library writes: the five header chunks in their order, then
// DATA holding `data` (a CBOR item).
std::string save_file(const save_fields &fields, const std::string &data);
// The older form: the header with version 1, 0 and one CBOR item.
std::string save_file_v1(const std::string &item);
