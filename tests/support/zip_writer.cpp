/*
 * Builds a ZIP archive in memory and can write it to a host file. One pass over the entries fills
 * two strings, the local headers with their data and the central directory, which are then joined
 * and closed by the end record.
 */
#include "zip_writer.h"

#include "temp_dir.h"

namespace {

constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr uint16_t VERSION_NEEDED = 10;   // 1.0: stored entries only
constexpr uint16_t VERSION_MADE_BY = 20;
// A DOS date keeps the day in the low five bits, the month from bit 5 and the years since 1980
// from bit 9, so the year part is zero here.
constexpr uint16_t DOS_DATE_1980_01_01 = (1 << 5) | 1;

void put16(std::string *out, uint32_t value)
{
    out->push_back(static_cast<char>(value & 0xff));
    out->push_back(static_cast<char>((value >> 8) & 0xff));
}

void put32(std::string *out, uint32_t value)
{
    // Low half first makes the whole value little-endian: 0x04034b50 comes out as 50 4b 03 04.
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// The fields that the local and the central header share, from "version
// needed" to the extra-field length.
void put_common_fields(std::string *out, const zip_entry &entry, uint32_t crc)
{
    put16(out, VERSION_NEEDED);
    put16(out, 0);  // flags
    put16(out, 0);  // method: stored
    put16(out, 0);  // time 00:00:00
    put16(out, DOS_DATE_1980_01_01);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(entry.data.size()));  // compressed size
    put32(out, static_cast<uint32_t>(entry.data.size()));  // uncompressed size
    put16(out, static_cast<uint32_t>(entry.name.size()));
    put16(out, 0);  // extra field length
}

}  // namespace

uint32_t zip_crc32(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

std::string zip_archive(const std::vector<zip_entry> &entries)
{
    std::string out;
    std::string central;
    for (const zip_entry &entry : entries) {
        uint32_t crc = zip_crc32(entry.data.data(), entry.data.size());
        // Taken before the local header is written, because the central entry must point at that
        // header. After a first entry "a" holding 3 bytes, the next offset is 30 + 1 + 3 = 34.
        auto offset = static_cast<uint32_t>(out.size());

        put32(&out, LOCAL_HEADER_SIGNATURE);
        put_common_fields(&out, entry, crc);
        out += entry.name;
        out += entry.data;

        put32(&central, CENTRAL_HEADER_SIGNATURE);
        put16(&central, VERSION_MADE_BY);
        put_common_fields(&central, entry, crc);
        put16(&central, 0);  // comment length
        put16(&central, 0);  // disk number start
        put16(&central, 0);  // internal attributes
        put32(&central, 0);  // external attributes
        put32(&central, offset);
        central += entry.name;
    }
    // Must be read before central is appended, while out still ends where the directory will
    // start.
    auto central_offset = static_cast<uint32_t>(out.size());
    out += central;
    put32(&out, END_RECORD_SIGNATURE);
    put16(&out, 0);  // this disk
    put16(&out, 0);  // disk with the central directory
    put16(&out, static_cast<uint32_t>(entries.size()));
    put16(&out, static_cast<uint32_t>(entries.size()));
    put32(&out, static_cast<uint32_t>(central.size()));
    put32(&out, central_offset);
    put16(&out, 0);  // comment length
    return out;
}

void write_zip_file(const std::string &path, const std::vector<zip_entry> &entries)
{
    write_host_file(path, zip_archive(entries));
}
