// The two 8259A interrupt controllers of an AT: the master at ports 0x20 and
// 0x21 (IRQ 0-7, vectors 08h-0Fh), the slave at 0xA0 and 0xA1 (IRQ 8-15,
// vectors 70h-77h) on the master's line 2.
//
// Requests are edge-triggered: an edge sets the line's request bit, so edges
// that come while the request still waits (masked, or blocked by a request in
// service) collapse into one. Fixed priority, line 0 highest; a request passes
// only when no line of equal or higher priority is in service. Non-specific
// EOI (0x20) ends the highest-priority request in service; specific EOI
// (0x60 + line) ends that line. OCW3 selects whether the command port reads
// the request or the in-service register; ICW1-ICW4 reprogram the vector base.
#pragma once

#include <cstdint>

#include "pc/pc_machine.h"

extern const pc_device pc_pic_device;

// An edge on request line irq (0-15).
void pc_pic_raise(int irq);
// The vector of the request that may pass now, which moves to in-service; -1
// when none may.
int pc_pic_acknowledge();

// The registers of chip 0 (master) or 1 (slave), for tests and the audit.
uint8_t pc_pic_irr(int chip);
uint8_t pc_pic_isr(int chip);
uint8_t pc_pic_imr(int chip);
