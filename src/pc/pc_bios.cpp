/*
 * Plays the PC's BIOS along with a few DOS and multiplex calls. Both software-interrupt entries
 * convert their registers to a pc_regs, let pc_bios_interrupt choose the service by vector, and
 * copy the result back. Reset installs default handlers that count ticks and acknowledge
 * interrupts. The tick count and midnight flag live only in the machine's memory, so a program
 * that reads or writes them there shares them with the services.
 */
#include "pc/pc_bios.h"

#include <cerrno>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_cpu.h"
#include "pc/pc_go32.h"
#include "pc/pc_memory.h"
#include "pc/pc_mouse.h"

namespace {

constexpr uint32_t BDA_COM_PORTS = 0x400;
constexpr uint32_t BDA_VIDEO_MODE = 0x449;
constexpr uint32_t BDA_TICKS = 0x46c;
constexpr uint32_t BDA_MIDNIGHT = 0x470;
// 1573040 ticks, one day at about 18.2 ticks a second.
constexpr uint32_t TICKS_PER_DAY = 0x1800b0;
constexpr int SECONDS_PER_DAY = 86400;

const uint16_t com_bases[PC_COM_PORTS] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};

pc_int10_hook int10_hook = nullptr;
uint8_t video_mode = 0x03;

bool is_irq_vector(int vector)
{
    // The eight lines of each of the two interrupt controllers; their handlers must acknowledge
    // the interrupt, other vectors need not.
    return (vector >= 0x08 && vector <= 0x0f) || (vector >= 0x70 && vector <= 0x77);
}

void set_ticks(uint32_t ticks)
{
    pc_memory_set_dword(BDA_TICKS, ticks);
}

void bios_int08()
{
    uint32_t ticks = pc_bios_ticks() + 1;
    // Count 0x1800af is the last of the day: the next tick stores 0 and raises the midnight flag.
    if (ticks >= TICKS_PER_DAY) {
        ticks = 0;
        *pc_memory_at(BDA_MIDNIGHT) = 1;
    }
    set_ticks(ticks);
    outportb(0x20, 0x20);
}

void bios_int09()
{
    // The byte is dropped, but reading it lets the keyboard controller present the next one.
    inportb(0x60);
    outportb(0x20, 0x20);
}

void bios_irq_other()
{
    // Vectors from 0x70 come through the second controller, which is chained to the first, so both
    // need an end of interrupt.
    if (pc_cpu_current_vector() >= 0x70)
        outportb(0xa0, 0x20);
    outportb(0x20, 0x20);
}

void bios_iret() {}

uintptr_t address_of(void (*f)())
{
    return reinterpret_cast<uintptr_t>(f);
}

uintptr_t default_handler(int vector)
{
    if (vector == 0x08)
        return address_of(bios_int08);
    if (vector == 0x09)
        return address_of(bios_int09);
    return address_of(is_irq_vector(vector) ? bios_irq_other : bios_iret);
}

uint8_t bcd(int v)
{
    // Packs two decimal digits into one byte, so 59 becomes 0x59; v must be 0 to 99.
    return static_cast<uint8_t>(v / 10 << 4 | v % 10);
}

void video_service(pc_regs *r)
{
    // Bit 7 of the mode number is a flag, not part of the mode: 0x93 sets mode 0x13. The hook
    // below runs for every function and finds a new mode already stored.
    if (pc_hi(r->ax) == 0x00)
        pc_bios_set_video_mode(pc_lo(r->ax) & 0x7f);
    if (int10_hook)
        int10_hook(r);
}

void time_service(pc_regs *r)
{
    uint8_t *midnight = pc_memory_at(BDA_MIDNIGHT);
    switch (pc_hi(r->ax)) {
    case 0x00: {
        uint32_t ticks = pc_bios_ticks();
        r->cx = static_cast<uint16_t>(ticks >> 16);
        r->dx = static_cast<uint16_t>(ticks);
        // Reading the flag clears it, so each midnight is reported to one caller only.
        pc_set_lo(&r->ax, *midnight);
        *midnight = 0;
        break;
    }
    case 0x01:
        set_ticks(static_cast<uint32_t>(r->cx) << 16 | r->dx);
        *midnight = 0;
        break;
    case 0x02: {
        // At 45296 seconds, 12:34:56, cx becomes 0x1234 and dx 0x5600; the cleared carry tells the
        // caller that the clock was read.
        int32_t s = pc_bios_rtc_seconds();
        r->cx = static_cast<uint16_t>(bcd(s / 3600) << 8 | bcd(s / 60 % 60));
        r->dx = static_cast<uint16_t>(bcd(s % 60) << 8);
        r->flags &= static_cast<uint16_t>(~1u);
        break;
    }
    default:
        break;
    }
}

void dos_service(pc_regs *r)
{
    if (pc_hi(r->ax) != 0x30)
        return;
    const pc_settings &s = pc_config();
    // The major version goes in the low byte: major 6, minor 22 gives 0x1606.
    r->ax = static_cast<uint16_t>(s.dos_minor << 8 | s.dos_major);
    pc_set_hi(&r->bx, 0xff);
}

void multiplex_service(pc_regs *r)
{
    // A zero low byte means the host took the call. Otherwise 0x80 stays in place, which
    // __dpmi_yield tests for.
    if (r->ax == 0x1680 && pc_config().windows_host)
        pc_set_lo(&r->ax, 0x00);
}

pc_regs from_regs(const REGS *in)
{
    return pc_regs{in->x.ax, in->x.bx, in->x.cx, in->x.dx, in->x.si, in->x.di, 0, in->x.flags};
}

void to_regs(const pc_regs &r, REGS *out)
{
    out->x.ax = r.ax;
    out->x.bx = r.bx;
    out->x.cx = r.cx;
    out->x.dx = r.dx;
    out->x.si = r.si;
    out->x.di = r.di;
    out->x.flags = r.flags;
    out->x.cflag = r.flags & 1;
}

pc_regs from_dpmi(const __dpmi_regs *in)
{
    return pc_regs{in->x.ax, in->x.bx, in->x.cx, in->x.dx, in->x.si, in->x.di, in->x.bp,
                   in->x.flags};
}

void to_dpmi(const pc_regs &r, __dpmi_regs *out)
{
    out->x.ax = r.ax;
    out->x.bx = r.bx;
    out->x.cx = r.cx;
    out->x.dx = r.dx;
    out->x.si = r.si;
    out->x.di = r.di;
    out->x.bp = r.bp;
    out->x.flags = r.flags;
}

// The BIOS after its power-on self test: its vectors, the serial ports it
// found, text mode 3, and the tick count set from the real-time clock.
void bios_reset()
{
    // A device that wants the hook must set it after this reset, so it has to come later in the
    // device order.
    int10_hook = nullptr;
    for (int v = 0; v < 256; v++)
        pc_cpu_set_vector(v, pc_vector{default_handler(v), PC_HOST_CS});
    const pc_settings &s = pc_config();
    // A base of 0 marks a port as absent.
    for (int n = 0; n < PC_COM_PORTS; n++)
        pc_memory_set_word(BDA_COM_PORTS + 2 * static_cast<uint32_t>(n),
                           s.uart[n] == PC_UART_NONE ? 0 : com_bases[n]);
    video_mode = 0x03;
    *pc_memory_at(BDA_VIDEO_MODE) = video_mode;
    // Widened to 64 bits because the product overflows 32. Noon, 43200 seconds, gives 786521
    // ticks.
    set_ticks(static_cast<uint32_t>(static_cast<int64_t>(s.rtc_start) * 1193182 / 65536));
}

}  // namespace

const pc_device pc_bios_device = {"bios", bios_reset, nullptr, nullptr};

void pc_bios_interrupt(int vector, pc_regs *r)
{
    switch (vector) {
    case 0x10:
        video_service(r);
        break;
    case 0x1a:
        time_service(r);
        break;
    case 0x21:
        dos_service(r);
        break;
    case 0x2f:
        multiplex_service(r);
        break;
    case 0x33:
        pc_mouse_int33(r);
        break;
    default:
        break;
    }
}

void pc_bios_set_int10_hook(pc_int10_hook hook)
{
    int10_hook = hook;
}

uint8_t pc_bios_video_mode()
{
    return video_mode;
}

void pc_bios_set_video_mode(uint8_t mode)
{
    video_mode = mode;
    *pc_memory_at(BDA_VIDEO_MODE) = mode;
}

uint32_t pc_bios_ticks()
{
    return pc_memory_dword(BDA_TICKS);
}

bool pc_bios_vector_is_default(int vector)
{
    pc_vector v = pc_cpu_vector(vector);
    // Both parts must match, so the program's own handler counts as foreign even if it chains to
    // the BIOS.
    return v.offset == default_handler(vector) && v.selector == PC_HOST_CS;
}

int32_t pc_bios_rtc_seconds()
{
    int64_t elapsed = pc_clock_now() / PC_NS_PER_S;
    // Follows machine time and wraps at midnight: a start of 86390 plus 20 seconds gives 10.
    // Setting the tick count does not move it.
    return static_cast<int32_t>((pc_config().rtc_start + elapsed) % SECONDS_PER_DAY);
}

int int86(int vector, REGS *in, REGS *out)
{
    pc_clock_enter(PC_CALL_COST_NS);
    pc_regs r = from_regs(in);
    pc_bios_interrupt(vector, &r);
    to_regs(r, out);
    return out->x.ax;
}

int __dpmi_simulate_real_mode_interrupt(int vector, __dpmi_regs *regs)
{
    pc_clock_enter(PC_CALL_COST_NS);
    pc_regs r = from_dpmi(regs);
    pc_bios_interrupt(vector, &r);
    to_dpmi(r, regs);
    return 0;
}

void __dpmi_yield()
{
    pc_clock_enter(PC_CALL_COST_NS);
    pc_regs r{};
    r.ax = 0x1680;
    multiplex_service(&r);
    if (pc_lo(r.ax) == 0x80) {
        errno = ENOSYS;  // a bare host returns at once
        return;
    }
    pc_clock_wait(PC_NEVER);
}

long biostime(int cmd, long newtime)
{
    if (cmd != 0) {
        pc_clock_enter(PC_CALL_COST_NS);
        set_ticks(static_cast<uint32_t>(newtime));
        *pc_memory_at(BDA_MIDNIGHT) = 0;
        return 0;
    }
    pc_clock_enter_read(PC_CALL_COST_NS);
    uint32_t ticks = pc_bios_ticks();
    *pc_memory_at(BDA_MIDNIGHT) = 0;
    pc_clock_machine_changed();
    pc_clock_read_done(PC_SOURCE_BIOS_TICKS, ticks);
    return static_cast<long>(ticks);
}
