/*
 * Routes port reads and writes to the devices in two lookups: the port gives a one-byte index, and
 * the index gives the handler. An access first enters the machine through the clock, then calls
 * the handler, and tells the clock when the machine may have changed. The reset must run before
 * any mapping or access, because it fills the tables the lookups rely on.
 */
#include "pc/pc_ports.h"

#include <array>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_cpu.h"
#include "pc/pc_machine.h"
#include "pc/pc_trace.h"

namespace {

// Handlers by a one-byte index per port, so the table stays 64 KiB; index 0
// is the floating bus.
constexpr size_t MAX_HANDLERS = 64;

uint8_t floating_read(uint16_t)
{
    return 0xff;
}

void floating_write(uint16_t, uint8_t) {}

const pc_port_handler floating_bus = {"none", floating_read, floating_write};

std::array<const pc_port_handler *, MAX_HANDLERS> handlers{};
size_t handler_count = 0;
std::array<uint8_t, 65536> owner{};
std::array<bool, 65536> steady{};

const pc_port_handler *handler_of(uint16_t port)
{
    return handlers[owner[port]];
}

// Adds a handler when it is first seen and finds its index again afterwards, so a device that maps
// several ranges takes one entry.
uint8_t index_of(const pc_port_handler *handler)
{
    for (size_t i = 0; i < handler_count; i++)
        if (handlers[i] == handler)
            return static_cast<uint8_t>(i);
    if (handler_count == MAX_HANDLERS)
        pc_crash("too many port handlers");
    handlers[handler_count] = handler;
    return static_cast<uint8_t>(handler_count++);
}

// The write itself, after the entry: traced, then handed to the device.
void write_byte(uint16_t port, uint8_t value)
{
    pc_trace_write(port, value);
    handler_of(port)->write(port, value);
    pc_clock_machine_changed();
}

}  // namespace

void pc_ports_reset()
{
    handlers.fill(nullptr);
    handler_count = 0;
    owner.fill(index_of(&floating_bus));
    steady.fill(true);
}

void pc_ports_map(uint16_t first, uint16_t last, const pc_port_handler *handler,
                  bool steady_reads)
{
    uint8_t index = index_of(handler);
    // The counter is wider than a port number: with last at 0xFFFF a 16-bit one would wrap to 0
    // and never leave the loop.
    for (uint32_t p = first; p <= last; p++) {
        owner[p] = index;
        steady[p] = steady_reads;
    }
}

uint8_t inportb(uint16_t port)
{
    pc_clock_enter_read(PC_PORT_COST_NS);
    uint8_t value = handler_of(port)->read(port);
    if (!steady[port])
        pc_clock_machine_changed();
    pc_clock_read_done(port, value);
    return value;
}

void outportb(uint16_t port, uint8_t value)
{
    pc_clock_enter(PC_PORT_COST_NS);
    write_byte(port, value);
    pc_cpu_deliver();
}

// One clock entry covers both bytes, low byte first: 0x1234 to port 0x3C4 writes 0x34 there and
// 0x12 to 0x3C5.
void outportw(uint16_t port, uint16_t value)
{
    pc_clock_enter(PC_PORT_COST_NS);
    write_byte(port, static_cast<uint8_t>(value));
    write_byte(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    pc_cpu_deliver();
}
