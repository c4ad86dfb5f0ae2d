// The port trace (QUILLAMO_PC_TRACE): every port write, one line each,
// "T PPPP VV": machine time in microseconds (decimal) when the write takes
// place, port and byte in lower-case hexadecimal (4 and 2 digits), in order.
#pragma once

#include <cstdint>
#include <string>

// Opens (truncating) the file, or ends the machine when it cannot.
void pc_trace_open(const std::string &path);
void pc_trace_write(uint16_t port, uint8_t value);
// Flushes and closes; safe at any time, also at the very end of the process.
void pc_trace_close();
