// The engine's diagnostic channel: debug lines (only with -l/--log) and error
// lines (always), to "quillamo.log" when it is open, else to standard output.
#pragma once

#include <cstdint>

// Turns debug logging on or off; when on, opens "quillamo.log" in the current
// directory (created or truncated). A failed open falls back to standard output.
void log_init(bool debug);
void log_close();
int32_t log_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
int32_t log_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
