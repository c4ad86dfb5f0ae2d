/*
 * Formats printf-style lines and passes them all through log_write, which picks the destination
 * anew for each line; log_init's flag gates log_debug alone.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>

namespace {

bool log_enabled = false;
FILE *log_file = nullptr;

int32_t log_write(const char *format, va_list args)
{
    // Before log_init, after log_close or when the open failed, the pointer is null and the line
    // goes to standard output.
    if (log_file) {
        int32_t result = vfprintf(log_file, format, args);
        // Flushed at once, so the file is complete up to the last line if the process dies.
        fflush(log_file);
        return result;
    }
    return vprintf(format, args);
}

}  // namespace

void log_init(bool debug)
{
    log_enabled = debug;
    if (debug)
        log_file = fopen("quillamo.log", "w");
}

void log_close()
{
    if (log_file) {
        fclose(log_file);
        // Cleared so that later lines do not reach a closed stream and a second call does nothing.
        log_file = nullptr;
    }
}

int32_t log_debug(const char *format, ...)
{
    if (!log_enabled)
        return 0;
    va_list args;
    va_start(args, format);
    int32_t result = log_write(format, args);
    va_end(args);
    return result;
}

int32_t log_print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int32_t result = log_write(format, args);
    va_end(args);
    return result;
}
