#include "script/chunks.h"

// Made at build time by luac5.4 from src/boot.lua, src/cbor.lua and the
// packaged inspect.lua; their stored source names are "../src/<name>.lua".
extern const unsigned char chunk_inspect_data[];
extern const size_t chunk_inspect_size;
extern const unsigned char chunk_cbor_data[];
extern const size_t chunk_cbor_size;
extern const unsigned char chunk_boot_data[];
extern const size_t chunk_boot_size;

const std::array<script_chunk, 3> script_chunks = {{
    {"inspect", "inspect.lo", "inspect", chunk_inspect_data, chunk_inspect_size},
    {"cbor", "cbor.lo", "cbor", chunk_cbor_data, chunk_cbor_size},
    {"boot", "boot.lo", nullptr, chunk_boot_data, chunk_boot_size},
}};
