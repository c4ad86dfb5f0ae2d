// The I/O port space: which device answers each port. Devices map their
// ports when they are reset; a port nobody answers reads 0xFF (the floating
// ISA bus) and ignores writes.
#pragma once

#include <cstdint>

struct pc_port_handler {
    const char *name;
    uint8_t (*read)(uint16_t port);
    void (*write)(uint16_t port, uint8_t value);
};

// Every port unanswered.
void pc_ports_reset();
// Ports first..last are answered by handler (which must outlive the machine).
// steady_reads: reading them never moves a device's next event (the clock
// then keeps what it knows of the schedule across a poll of them).
void pc_ports_map(uint16_t first, uint16_t last, const pc_port_handler *handler,
                  bool steady_reads = false);
