// A tiny ZIP writer for test fixtures: every entry stored (no compression),
// with its CRC-32 computed here, so tests can build archives of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct zip_entry {
    std::string name;  // path inside the archive, "/" as separator
    std::string data;
};

// The CRC-32 of ZIP (reflected polynomial 0xEDB88320).
uint32_t zip_crc32(const void *data, size_t size);
// The bytes of an archive holding the entries in order.
std::string zip_archive(const std::vector<zip_entry> &entries);
// Writes such an archive to a host file.
void write_zip_file(const std::string &path, const std::vector<zip_entry> &entries);
