// The audit (QUILLAMO_PC_AUDIT): at the very end of the process, after every
// exit handler, key=value lines that tell what the program left behind:
//   vector8, vector9   bios (the BIOS's own handler) or program
//   pit0_divisor       channel 0's count, 1 to 65536
//   pit0_mode          channel 0's mode, 0 to 5
//   speaker            on when the gate or data bit of port 0x61 is set, else off
//   video_mode         the last BIOS video mode set, two hexadecimal digits
//   opl_keyed          OPL channels left with key-on
//   opl_early_writes   OPL port writes that came while the chip was still busy
//                      with the write before (pc_opl.h; virtual clock only)
//   iret_wrappers      iret wrappers allocated and not freed
// Written only when the machine has started. Everything it reads is plain
// data, still valid while the process's static objects are destroyed.
#pragma once

#include <string>

void pc_audit_set_path(const std::string &path);
// The lines as they would be written now.
std::string pc_audit_text();
// Writes the file if a path is set (at the end of the process).
void pc_audit_write();
