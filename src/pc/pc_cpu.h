// The processor's side of interrupts: the interrupt flag, the 256
// protected-mode vectors, and the delivery of requests from the interrupt
// controller.
//
// Delivery is never asynchronous: pc_cpu_deliver runs at the machine's entry
// points. While the flag is set and the controller has a request that may
// pass, the vector's handler is called with the flag cleared (an interrupt
// gate); when it returns (the iret) the flag is as it was before. A handler
// that sets the flag again can be interrupted by a request of higher priority.
#pragma once

#include <cstdint>

struct pc_vector {
    uintptr_t offset;  // address of a `void ()` function
    uint16_t selector;
};

void pc_cpu_reset();

bool pc_cpu_iflag();
void pc_cpu_set_iflag(bool on);

pc_vector pc_cpu_vector(int vector);
void pc_cpu_set_vector(int vector, pc_vector v);

// How many interrupt handlers are running (nested), and the vector of the
// innermost one (-1 outside handlers).
int pc_cpu_depth();
int pc_cpu_current_vector();

void pc_cpu_deliver();
// Runs the handler at offset as the interrupt of vector: flag cleared, then
// put back.
void pc_cpu_interrupt(int vector, uintptr_t offset);
// Calls the function at offset (a chained handler), crashing the program as a
// PC would when it is no code.
void pc_cpu_call(uintptr_t offset);
