# Writes the bytes of INPUT as a C++ array named chunk_<NAME>_data, with its
# size in chunk_<NAME>_size, into OUTPUT.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\n"
  "extern const unsigned char chunk_${NAME}_data[] = {\n    ${bytes}\n};\n"
  "extern const size_t chunk_${NAME}_size = sizeof(chunk_${NAME}_data);\n")
