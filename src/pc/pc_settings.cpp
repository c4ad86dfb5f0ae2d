/*
 * Fills the settings record from named variables that a lookup function supplies. The record first
 * takes its defaults, then one reader per topic overwrites the fields whose variables are set. The
 * readers share the helpers at the end, which treat an empty value as unset, match words and
 * report bad values. Reporting a bad value ends the process, so code after such a call can rely on
 * the value being good.
 */
#include "pc/pc_settings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pc/pc_machine.h"
#include "pc/pc_front.h"
#include "pc/pc_vga.h"

namespace {

// Digits only, at most what fits; false for anything else.
bool parse_unsigned(const char *text, uint64_t *out)
{
    if (!*text)
        return false;
    uint64_t v = 0;
    for (const char *p = text; *p; p++) {
        // The limit on v leaves room for one more digit of any size, so the multiplication below
        // cannot wrap. The cast matters because isdigit is undefined for negative char values.
        if (!isdigit(static_cast<unsigned char>(*p)) || v > (UINT64_MAX - 9) / 10)
            return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
    }
    *out = v;
    // Reached only when the whole text was digits; on failure the caller's variable keeps its old
    // value.
    return true;
}

void read_clock(pc_settings *s, const pc_settings_lookup &lookup)
{
    const char *name = "QUILLAMO_PC_CLOCK";
    if (const char *v = pc_settings_value(lookup, name)) {
        static const char *const words[] = {"virtual", "host", nullptr};
        s->host_clock = pc_settings_choose(name, v, words, "virtual or host") == 1;
    }
}

void read_power_off(pc_settings *s, const pc_settings_lookup &lookup)
{
    // An explicit 0 is refused, because 0 in the record means the machine never switches off.
    const char *name = "QUILLAMO_PC_POWER_OFF";
    if (const char *v = pc_settings_value(lookup, name))
        if (!parse_unsigned(v, &s->power_off) || s->power_off == 0)
            pc_settings_bad_value(name, v, "a retrace number from 1");
}

void read_paths(pc_settings *s, const pc_settings_lookup &lookup)
{
    // The paths are copied into strings, so the record does not depend on the lookup's text
    // afterwards.
    if (const char *v = pc_settings_value(lookup, "QUILLAMO_PC_INPUT"))
        s->input_path = v;
    if (const char *v = pc_settings_value(lookup, "QUILLAMO_PC_TRACE"))
        s->trace_path = v;
    if (const char *v = pc_settings_value(lookup, "QUILLAMO_PC_AUDIT"))
        s->audit_path = v;
    if (const char *v = pc_settings_value(lookup, "QUILLAMO_PC_SOUND"))
        s->sound_path = v;
}

void read_devices(pc_settings *s, const pc_settings_lookup &lookup)
{
    s->mouse = pc_settings_switch(lookup, "QUILLAMO_PC_MOUSE", true);
    const char *opl = "QUILLAMO_PC_OPL";
    if (const char *v = pc_settings_value(lookup, opl)) {
        // The index of the matching word is cast straight to the enum, so this list must keep the
        // order of pc_opl_kind.
        static const char *const words[] = {"none", "opl2", "opl3", nullptr};
        s->opl = static_cast<pc_opl_kind>(pc_settings_choose(opl, v, words, "opl3, opl2 or none"));
    }
}

// n counts from 0 and the variable names from 1, so n = 0 reads QUILLAMO_PC_COM1.
void read_com_port(pc_settings *s, const pc_settings_lookup &lookup, int n)
{
    char name[48];
    snprintf(name, sizeof name, "QUILLAMO_PC_COM%d", n + 1);
    if (const char *v = pc_settings_value(lookup, name)) {
        // Same order as pc_uart_kind, since the index becomes the enum value.
        static const char *const words[] = {"none", "8250", "16550", "16550a", nullptr};
        s->uart[n] = static_cast<pc_uart_kind>(
            pc_settings_choose(name, v, words, "none, 8250, 16550 or 16550a"));
    }
    snprintf(name, sizeof name, "QUILLAMO_PC_COM%d_RECEIVED", n + 1);
    if (const char *v = pc_settings_value(lookup, name))
        s->received_path[n] = v;
    snprintf(name, sizeof name, "QUILLAMO_PC_COM%d_PEER", n + 1);
    const char *v = pc_settings_value(lookup, name);
    if (!v)
        return;
    // "terminal:FILE" is taken here because the word list only matches whole values. With nothing
    // after the colon it falls through to the list and is refused.
    if (strncmp(v, "terminal:", 9) == 0 && v[9]) {
        s->peer[n] = PC_PEER_TERMINAL;
        s->peer_file[n] = v + 9;
        return;
    }
    // A bare terminal sends only what the input script types on it.
    static const char *const words[] = {"none", "floating", "terminal", "pty", nullptr};
    // Runs parallel to words: the entry at an index is the kind for the word at that index, so
    // both lists must change together.
    static const pc_peer_kind kinds[] = {PC_PEER_NONE, PC_PEER_FLOATING, PC_PEER_TERMINAL,
                                         PC_PEER_PTY};
    s->peer[n] = kinds[pc_settings_choose(name, v, words,
                                          "none, floating, terminal, terminal:FILE or pty")];
}

void read_host(pc_settings *s, const pc_settings_lookup &lookup)
{
    const char *name = "QUILLAMO_PC_HOST";
    if (const char *v = pc_settings_value(lookup, name)) {
        static const char *const words[] = {"bare", "windows", nullptr};
        s->windows_host = pc_settings_choose(name, v, words, "bare or windows") == 1;
    }
}

// "M.mm": the minor part is a decimal fraction, so 6.2 is 6.20.
void read_dos(pc_settings *s, const pc_settings_lookup &lookup)
{
    const char *name = "QUILLAMO_PC_DOS";
    const char *v = pc_settings_value(lookup, name);
    if (!v)
        return;
    const char *dot = strchr(v, '.');
    uint64_t major = 0, minor = 0;
    std::string major_text(v, dot ? static_cast<size_t>(dot - v) : strlen(v));
    // The number of minor digits is kept because the parsed number loses it: "6.2" gives 20,
    // "6.02" gives 2 and "7.10" gives 10. Two digits at most keep the minor part within a byte.
    size_t minor_digits = dot ? strlen(dot + 1) : 0;
    // An empty major part, as in ".5", fails in parse_unsigned, and so does a second dot.
    if (!dot || !parse_unsigned(major_text.c_str(), &major) || major > 255 ||
        minor_digits < 1 || minor_digits > 2 || !parse_unsigned(dot + 1, &minor))
        pc_settings_bad_value(name, v, "a version such as 7.10");
    s->dos_major = static_cast<uint8_t>(major);
    s->dos_minor = static_cast<uint8_t>(minor_digits == 1 ? minor * 10 : minor);
}

// Seconds since local midnight: 13:05:09 gives 47109.
int32_t host_local_seconds()
{
    time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

void read_rtc(pc_settings *s, const pc_settings_lookup &lookup)
{
    const char *name = "QUILLAMO_PC_RTC";
    const char *v = pc_settings_value(lookup, name);
    if (!v) {
        s->rtc_start = host_local_seconds();
        return;
    }
    unsigned h = 0, m = 0, sec = 0;
    char rest = 0;
    // The length check refuses short forms such as "1:2:3". The trailing %c catches leftovers:
    // "12:30:4x" converts four items, not three.
    if (strlen(v) != 8 || sscanf(v, "%2u:%2u:%2u%c", &h, &m, &sec, &rest) != 3 || h > 23 ||
        m > 59 || sec > 59)
        pc_settings_bad_value(name, v, "HH:MM:SS");
    s->rtc_start = static_cast<int32_t>(h * 3600 + m * 60 + sec);
}

}  // namespace

const char *pc_settings_value(const pc_settings_lookup &lookup, const char *name)
{
    const char *v = lookup(name);
    return v && *v ? v : nullptr;
}

void pc_settings_bad_value(const char *name, const char *value, const char *expected)
{
    pc_fail("%s=%s: expected %s", name, value, expected);
}

// The match is exact, including case. The list must end in a null pointer, and a value outside it
// never returns to the caller.
int pc_settings_choose(const char *name, const char *value, const char *const *words,
                       const char *expected)
{
    for (int i = 0; words[i]; i++)
        if (strcmp(value, words[i]) == 0)
            return i;
    pc_settings_bad_value(name, value, expected);
}

bool pc_settings_switch(const pc_settings_lookup &lookup, const char *name, bool fallback)
{
    const char *v = pc_settings_value(lookup, name);
    if (!v)
        return fallback;
    static const char *const words[] = {"0", "1", nullptr};
    return pc_settings_choose(name, v, words, "0 or 1") == 1;
}

void pc_settings_read(pc_settings *s, const pc_settings_lookup &lookup)
{
    *s = pc_settings{};
    // The first bad value ends the process, so this order decides which one is reported when
    // several are bad.
    read_clock(s, lookup);
    read_power_off(s, lookup);
    read_paths(s, lookup);
    read_devices(s, lookup);
    for (int n = 0; n < PC_COM_PORTS; n++)
        read_com_port(s, lookup, n);
    read_host(s, lookup);
    read_dos(s, lookup);
    read_rtc(s, lookup);
    pc_vga_read_settings(s, lookup);
    // QUILLAMO_PC_FRONT and the display variables are the front's.
    pc_front_read_settings(lookup);
}
