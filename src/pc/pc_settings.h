// The machine's settings, from its QUILLAMO_PC_ environment variables:
//
//   QUILLAMO_PC_CLOCK=virtual|host        (host)
//   QUILLAMO_PC_POWER_OFF=N               exit status 124 after the N-th retrace
//   QUILLAMO_PC_INPUT=FILE                timed input script (pc_input.h)
//   QUILLAMO_PC_TRACE=FILE                every port write, "T PPPP VV"
//   QUILLAMO_PC_AUDIT=FILE                key=value lines at the end of the process
//   QUILLAMO_PC_SOUND=FILE                the run's sound, a 16-bit stereo WAV (pc_sound.h)
//   QUILLAMO_PC_MOUSE=0|1                 (1) a mouse driver answers int 33h
//   QUILLAMO_PC_OPL=opl3|opl2|none        (opl3)
//   QUILLAMO_PC_COMn=none|8250|16550|16550a            (16550a), n = 1..4
//   QUILLAMO_PC_COMn_PEER=none|floating|terminal|terminal:FILE|pty   (none)
//   QUILLAMO_PC_COMn_RECEIVED=FILE        what COMn's peer received, at the end
//   QUILLAMO_PC_HOST=bare|windows         (bare) the DPMI host
//   QUILLAMO_PC_DOS=M.mm                  (7.10) the DOS version
//   QUILLAMO_PC_RTC=HH:MM:SS              the real-time clock at start (host's local time)
//   QUILLAMO_PC_VGA, QUILLAMO_PC_NEARPTR, QUILLAMO_PC_CAPTURE, QUILLAMO_PC_CAPTURE_AT
//                                         the VGA's (pc_vga.h)
//
// An empty value counts as unset; a value the machine cannot use ends it
// (status 125) with a line "NAME=value: expected ...". QUILLAMO_PC_FRONT
// belongs to the front, which reads it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum pc_opl_kind : uint8_t { PC_OPL_NONE, PC_OPL_OPL2, PC_OPL_OPL3 };
enum pc_uart_kind : uint8_t { PC_UART_NONE, PC_UART_8250, PC_UART_16550, PC_UART_16550A };
enum pc_peer_kind : uint8_t { PC_PEER_NONE, PC_PEER_FLOATING, PC_PEER_TERMINAL, PC_PEER_PTY };

constexpr int PC_COM_PORTS = 4;

struct pc_settings {
    bool host_clock = true;
    uint64_t power_off = 0;  // 0: never
    std::string input_path;
    std::string trace_path;
    std::string audit_path;
    std::string sound_path;
    bool mouse = true;
    pc_opl_kind opl = PC_OPL_OPL3;
    pc_uart_kind uart[PC_COM_PORTS] = {PC_UART_16550A, PC_UART_16550A, PC_UART_16550A,
                                       PC_UART_16550A};
    pc_peer_kind peer[PC_COM_PORTS] = {PC_PEER_NONE, PC_PEER_NONE, PC_PEER_NONE, PC_PEER_NONE};
    std::string peer_file[PC_COM_PORTS];  // the terminal's script
    std::string received_path[PC_COM_PORTS];
    bool windows_host = false;
    uint8_t dos_major = 7;
    uint8_t dos_minor = 10;
    int32_t rtc_start = -1;  // seconds after midnight; -1: the host's local time
    bool vga = true;
    bool nearptr = true;
    std::string capture_dir;
    std::vector<uint64_t> capture_at;  // retrace numbers, ascending
};

// Looks a setting up by its full name; null when it is not set.
using pc_settings_lookup = std::function<const char *(const char *name)>;

// Fills s from the lookup. A value it cannot use ends the process with
// status 125 and a line naming the variable.
void pc_settings_read(pc_settings *s, const pc_settings_lookup &lookup);

// ---- The one way every module reads its variables ---------------------------

// The value of a variable, or null when it is unset or empty.
const char *pc_settings_value(const pc_settings_lookup &lookup, const char *name);
// Ends the machine: "pc: NAME=value: expected EXPECTED", status 125.
[[noreturn]] void pc_settings_bad_value(const char *name, const char *value, const char *expected);
// The index of value in a null-terminated list of words; any other value is
// bad (expected names the choices).
int pc_settings_choose(const char *name, const char *value, const char *const *words,
                       const char *expected);
// A switch, 0 or 1; fallback when unset.
bool pc_settings_switch(const pc_settings_lookup &lookup, const char *name, bool fallback);
