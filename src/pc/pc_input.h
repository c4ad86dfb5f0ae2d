// The timed input script (QUILLAMO_PC_INPUT): one event a line,
//   F key HH [HH ...]   set-1 scan-code bytes (hexadecimal) fed to the keyboard
//                       at the start of retrace F
//   F mouse X Y B       from retrace F on, the pointer at screen pixel X, Y with
//                       the buttons B down (1 left, 2 right, 4 middle)
//   F comN HH [HH ...]  bytes (hexadecimal) typed at retrace F on the terminal
//                       connected to COMn, n = 1..4; that port's peer must be
//                       a terminal, or the machine refuses the script
// F counts retraces from 1. "#" starts a comment; blank lines are skipped.
// Events of one retrace are fed in the order of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/pc_machine.h"

struct pc_input_event {
    uint64_t retrace;
    int line;  // in the script
    bool mouse;
    int com = -1;                // 0 to 3 for a terminal's bytes, else -1
    std::vector<uint8_t> bytes;  // key or terminal
    int32_t x, y;                // mouse
    uint8_t buttons;
};

// Parses a script into events ordered by retrace; on an error returns false
// with "line N: what" in error.
bool pc_input_parse(const std::string &text, std::vector<pc_input_event> *events,
                    std::string *error);

// Loads the script of the settings at reset; a bad script ends the machine.
extern const pc_device pc_input_device;

// Feeds the events of retrace n.
void pc_input_deliver(uint64_t n);
