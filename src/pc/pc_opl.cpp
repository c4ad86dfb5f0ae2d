#include "pc/pc_opl.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_opl3_synth.h"
#include "pc/pc_ports.h"
#include "pc/pc_sound.h"

namespace {

constexpr int64_t TIMER1_STEP_NS = 80 * PC_NS_PER_US;
constexpr int64_t TIMER2_STEP_NS = 320 * PC_NS_PER_US;
constexpr uint8_t FLAG_IRQ = 0x80;
constexpr uint8_t FLAG_T1 = 0x40;
constexpr uint8_t FLAG_T2 = 0x20;
constexpr uint8_t OPL2_ID_BITS = 0x06;
constexpr uint8_t TIMER_CONTROL = 0x04;
constexpr uint8_t KEY_ON = 0x20;
constexpr int64_t INDEX_BUSY_NS = 3300;
constexpr int64_t DATA_BUSY_NS = 23000;

struct opl_timer {
    bool running;
    int64_t next;  // machine time of the next overflow
};

struct opl_state {
    pc_opl_kind kind;  // kept here: the audit reads it after the settings are gone
    std::array<std::array<uint8_t, 256>, 2> regs;
    std::array<uint8_t, 2> index;
    uint8_t flags;
    opl_timer t1, t2;
    int64_t busy_until;  // machine time the chip takes the next write from
    uint64_t early_writes;
    pc_opl3_chip chip;   // the sound
};

opl_state opl{};

int64_t period(int timer)
{
    return timer == 1 ? (256 - opl.regs[0][2]) * TIMER1_STEP_NS
                      : (256 - opl.regs[0][3]) * TIMER2_STEP_NS;
}

void start_or_stop(opl_timer *t, int timer, bool run)
{
    if (run && !t->running)
        t->next = pc_clock_now() + period(timer);
    t->running = run;
}

void write_timer_control(uint8_t value)
{
    if (value & 0x80) {
        opl.flags = 0;
        return;
    }
    opl.regs[0][TIMER_CONTROL] = value;
    start_or_stop(&opl.t1, 1, value & 0x01);
    start_or_stop(&opl.t2, 2, value & 0x02);
}

bool is_timer_register(int bank, uint8_t index)
{
    return bank == 0 && index >= 2 && index <= TIMER_CONTROL;
}

void write_register(int bank, uint8_t value)
{
    uint8_t index = opl.index[static_cast<size_t>(bank)];
    if (bank == 0 && index == TIMER_CONTROL)
        write_timer_control(value);
    else
        opl.regs[static_cast<size_t>(bank)][index] = value;
    if (!is_timer_register(bank, index)) {
        // The sound so far was made with the registers before this write.
        pc_sound_catch_up(pc_clock_now());
        pc_opl3_write(&opl.chip, static_cast<uint16_t>(bank << 8 | index), value);
    }
}

uint8_t status()
{
    uint8_t id = opl.kind == PC_OPL_OPL2 ? OPL2_ID_BITS : 0;
    return static_cast<uint8_t>(opl.flags | id);
}

uint8_t opl_read(uint16_t port)
{
    return port == 0x388 || port == 0x38a ? status() : 0xff;
}

// Counts a write that comes while the chip is still busy; the write makes it
// busy again (a write to a busy chip does not shorten that).
void check_timing(bool data)
{
    if (pc_clock_is_host())
        return;
    int64_t now = pc_clock_now();
    if (now < opl.busy_until)
        opl.early_writes++;
    opl.busy_until = std::max(opl.busy_until, now + (data ? DATA_BUSY_NS : INDEX_BUSY_NS));
}

void opl_write(uint16_t port, uint8_t value)
{
    check_timing(port & 1);
    int bank = port >= 0x38a ? 1 : 0;
    if (port & 1)
        write_register(bank, value);
    else
        opl.index[static_cast<size_t>(bank)] = value;
}

const pc_port_handler opl_ports = {"opl", opl_read, opl_write};

void overflow(opl_timer *t, int timer, uint8_t flag, uint8_t mask_bit)
{
    t->next += period(timer);
    if (!(opl.regs[0][TIMER_CONTROL] & mask_bit))
        opl.flags |= flag | FLAG_IRQ;
}

int64_t opl_next_edge()
{
    int64_t edge = PC_NEVER;
    if (opl.t1.running)
        edge = std::min(edge, opl.t1.next);
    if (opl.t2.running)
        edge = std::min(edge, opl.t2.next);
    return edge;
}

void opl_run_until(int64_t t)
{
    while (opl.t1.running && opl.t1.next <= t)
        overflow(&opl.t1, 1, FLAG_T1, 0x40);
    while (opl.t2.running && opl.t2.next <= t)
        overflow(&opl.t2, 2, FLAG_T2, 0x20);
}

void opl_reset()
{
    opl = opl_state{};
    pc_opl_kind kind = opl.kind = pc_config().opl;
    // Reading the status changes nothing (the flags are cleared through the
    // timer control register), so status polls may take the short path.
    if (kind == PC_OPL_OPL3)
        pc_ports_map(0x388, 0x38b, &opl_ports, true);
    else if (kind == PC_OPL_OPL2)
        pc_ports_map(0x388, 0x389, &opl_ports, true);
    pc_opl3_reset(&opl.chip, kind == PC_OPL_OPL3);
    // The machine's sound output starts with its chip (and after the speaker,
    // which comes earlier in the machine's devices).
    pc_sound_reset();
}

}  // namespace

const pc_device pc_opl_device = {"opl", opl_reset, opl_next_edge, opl_run_until};

uint8_t pc_opl_register(int bank, uint8_t index)
{
    return opl.regs[static_cast<size_t>(bank & 1)][index];
}

uint64_t pc_opl_early_writes()
{
    return opl.early_writes;
}

void pc_opl_render(int16_t *stereo, size_t frames)
{
    if (opl.kind == PC_OPL_NONE)
        memset(stereo, 0, frames * 2 * sizeof(int16_t));
    else
        pc_opl3_render(&opl.chip, stereo, frames);
}

int pc_opl_keyed()
{
    pc_opl_kind kind = opl.kind;
    int banks = kind == PC_OPL_OPL3 ? 2 : kind == PC_OPL_OPL2 ? 1 : 0;
    int keyed = 0;
    for (int b = 0; b < banks; b++)
        for (int ch = 0; ch < 9; ch++)
            keyed += (opl.regs[static_cast<size_t>(b)][0xb0 + ch] & KEY_ON) ? 1 : 0;
    return keyed;
}
