/*
 * Gathers what the devices hold at the end of a run into key=value text and writes it to a path
 * stored earlier, at machine start. The text can also be had without writing a file.
 */
#include "pc/pc_audit.h"

#include <cstdio>
#include <cstring>

#include "pc/pc_bios.h"
#include "pc/pc_go32.h"
#include "pc/pc_opl.h"
#include "pc/pc_pit.h"
#include "pc/pc_speaker.h"

namespace {

// A plain array: the path must outlive every other static object.
char audit_path[4096];

}  // namespace

void pc_audit_set_path(const std::string &path)
{
    // Cuts the path to 4095 characters plus the terminator; an empty path turns writing off.
    snprintf(audit_path, sizeof audit_path, "%s", path.c_str());
}

std::string pc_audit_text()
{
    const pc_pit_channel *c = pc_pit_channel_state(0);
    char text[512];
    snprintf(text, sizeof text,
             "vector8=%s\nvector9=%s\npit0_divisor=%u\npit0_mode=%u\nspeaker=%s\n"
             "video_mode=%02x\nopl_keyed=%d\nopl_early_writes=%llu\niret_wrappers=%d\n",
             pc_bios_vector_is_default(8) ? "bios" : "program",
             pc_bios_vector_is_default(9) ? "bios" : "program", c->count, c->mode,
             (pc_speaker_port61() & 0x03) ? "on" : "off", pc_bios_video_mode(), pc_opl_keyed(),
             static_cast<unsigned long long>(pc_opl_early_writes()), pc_go32_wrappers_in_use());
    return text;
}

void pc_audit_write()
{
    if (!audit_path[0])
        return;
    FILE *f = fopen(audit_path, "w");
    // Only reported: pc_fail would call exit, which must not be called again while the process is
    // already exiting.
    if (!f) {
        fprintf(stderr, "pc: cannot write the audit %s\n", audit_path);
        return;
    }
    fputs(pc_audit_text().c_str(), f);
    fclose(f);
}
