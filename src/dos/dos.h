// The DOS drivers of the engine: system, timer, keyboard, mouse, serial, OPL
// and PC speaker, on the DPMI host, the BIOS and the PC's ports. The timer and
// keyboard drivers own the IRQ0 and IRQ1 handlers; the others poll.
#pragma once

#include <cstdint>

#include "drivers.h"

extern const system_driver dos_system_driver;
extern const timer_driver dos_timer_driver;
extern const keyboard_driver dos_keyboard_driver;
extern const mouse_driver dos_mouse_driver;
extern const serial_driver dos_serial_driver;
extern const opl_driver dos_opl_driver;
extern const pcspeaker_driver dos_pcspeaker_driver;

// Set by the timer driver's start when a multitasking DPMI host (a Windows
// DOS box) took the time-slice release; never cleared. Busy waits then give
// their time back to the host.
extern volatile uint8_t host_is_windows;

// One pass of a busy wait: under a multitasking host, gives the time slice
// back; on bare metal returns at once.
void timer_idle();

// Calls fn when the millisecond clock is a multiple of period and returns
// whether its result is positive; true without calling when fn is null or the
// clock is not such a multiple.
bool timer_poll(int32_t (*fn)(), uint32_t period);

// Writes the timer's callback table to the debug log.
void timer_print();

// Locks the two OPL presence flags, which the music tick reads in the timer
// interrupt (the OPL start does this itself).
void opl_lock_flags();
