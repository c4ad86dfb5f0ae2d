// The DOS runtime's calls, under the names the DOS drivers use, as the
// stand-in PC provides them: port I/O, the interrupt flag, BIOS and DOS
// services, the DPMI host's vectors, wrappers and locks, near pointers into
// the first megabyte, and two hooks for what a DOS program does in plain
// machine code (jumping to a saved vector, spinning in a busy wait). This is
// all of the machine the DOS drivers see.
//
// Every call here is an entry point of the machine: it costs machine time, and
// interrupt requests that are pending are delivered at it (never at any other
// moment) when the interrupt flag is set and the interrupt controller lets
// them through.
#pragma once

#include <cstdint>

// ---- Port I/O -------------------------------------------------------------

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
// A 16-bit write to 8-bit devices: the low byte goes to port, the high byte to
// port + 1, as the ISA bus splits it.
void outportw(uint16_t port, uint16_t value);

// ---- The interrupt flag ---------------------------------------------------

// Both return whether interrupts were enabled before the call (1 or 0), so
// that a caller can put back the state it found.
int disable();
int enable();

// ---- BIOS and DOS services --------------------------------------------------

// Registers of a software interrupt. The byte view overlays the low and high
// bytes of ax, bx, cx and dx; cflag is the carry flag after the call.
union REGS {
    struct {
        uint16_t ax, bx, cx, dx, si, di, cflag, flags;
    } x;
    struct {
        uint8_t al, ah, bl, bh, cl, ch, dl, dh;
    } h;
};

// Runs BIOS/DOS interrupt `vector` (10h video, 1Ah time, 21h DOS, 2Fh
// multiplex, 33h mouse) with the registers of in; the results go to out (which
// may be in). Returns the resulting AX. Functions the machine does not know
// leave the registers as they were.
int int86(int vector, REGS *in, REGS *out);

// The register block of a real-mode call through the DPMI host: 32-bit
// registers with 16-bit and byte views; flags bit 0 is the carry.
union __dpmi_regs {
    struct {
        uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
        uint16_t flags, es, ds;
    } d;
    struct {
        uint16_t ax, ax_hi, bx, bx_hi, cx, cx_hi, dx, dx_hi, si, si_hi, di, di_hi, bp, bp_hi;
        uint16_t flags, es, ds;
    } x;
    struct {
        uint8_t al, ah, eax_b2, eax_b3, bl, bh, ebx_b2, ebx_b3;
        uint8_t cl, ch, ecx_b2, ecx_b3, dl, dh, edx_b2, edx_b3;
    } h;
};

// The same services as int86, reached as a real-mode interrupt; returns 0.
int __dpmi_simulate_real_mode_interrupt(int vector, __dpmi_regs *regs);

// Int 2Fh AX=1680h, "release the time slice". A bare DPMI host does not know
// it: errno becomes ENOSYS and the call returns at once, having cost its fixed
// machine time. A multitasking host takes the slice: the program has said it
// has nothing to do, so the machine waits for its next device event here.
void __dpmi_yield();

// The BIOS tick count (int 1Ah): cmd 0 returns it, cmd 1 sets it to newtime
// (and returns 0).
long biostime(int cmd, long newtime);

// ---- Protected-mode interrupt vectors --------------------------------------

// A vector as the DPMI host keeps it. On this machine code is C++, so
// pm_offset holds the address of a `void ()` function (a handler, or an iret
// wrapper made by _go32_dpmi_allocate_iret_wrapper) converted to an integer;
// pm_selector is the code selector it was set with. The interrupt is a call of
// that function with interrupts disabled; its return is the iret, which puts
// the interrupt flag back. The real-mode fields are kept but never used.
struct _go32_dpmi_seginfo {
    uint32_t size;
    uintptr_t pm_offset;
    uint16_t pm_selector;
    uint16_t rm_offset;
    uint16_t rm_segment;
};

// Return 0 on success, -1 for a vector number outside 0..255.
int _go32_dpmi_get_protected_mode_interrupt_vector(int vector, _go32_dpmi_seginfo *info);
int _go32_dpmi_set_protected_mode_interrupt_vector(int vector, _go32_dpmi_seginfo *info);

// Makes an entry for the plain function at info->pm_offset that ends with an
// iret, and puts the entry's address into info->pm_offset (selector: the
// program's). Returns 0, or -1 when no wrapper is free or pm_offset is 0.
int _go32_dpmi_allocate_iret_wrapper(_go32_dpmi_seginfo *info);
// Releases the wrapper whose entry is info->pm_offset; returns 0, or -1 when
// it is no wrapper that is in use.
int _go32_dpmi_free_iret_wrapper(_go32_dpmi_seginfo *info);

// Nothing is ever paged out on this machine; both succeed (0). The engine's
// sound players lock their interrupt-side data too; unit tests of the engine
// and the fuzz targets, which run without the machine, link do-nothing
// versions of these two instead.
int _go32_dpmi_lock_data(void *address, unsigned long size);
int _go32_dpmi_lock_code(void *address, unsigned long size);

// Size of the stacks that interrupt entries run on (the runtime's default).
extern uint32_t _go32_interrupt_stack_size;
// The program's data selector alias and code selector. The values are only
// tokens here: nothing is addressed through them.
extern uint16_t __djgpp_ds_alias;
uint16_t _go32_my_cs();

// ---- Near pointers ----------------------------------------------------------

// The first megabyte of the machine's memory (the BIOS data area at 0x400,
// the VGA window at 0xA0000, ...) is one block of host memory that starts at
// __djgpp_conventional_base: linear address a is the byte at
// (uint8_t *)(__djgpp_conventional_base + a), for a below 0x100000.
extern uintptr_t __djgpp_conventional_base;
// Returns 1, or 0 when the machine is set up without near pointers
// (QUILLAMO_PC_NEARPTR=0). Devices are told when the state changes (the VGA
// moves the window's bytes into its planes).
int __djgpp_nearptr_enable();
void __djgpp_nearptr_disable();

// ---- What a DOS program does without a call ---------------------------------

// Two things a DOS program does in plain machine code, which code on this
// machine cannot do, so it calls the machine at those points instead.

// An interrupt handler that passes the interrupt on ends with a far jump
// through the vector it saved when it installed itself: the previous handler
// (in the end the BIOS's) then runs in its place, acknowledges the interrupt
// and returns from it to the interrupted code. Here: runs the handler that
// `vector` holds, as that jump would, with the interrupt still in service.
void pc_chain_vector(const _go32_dpmi_seginfo *vector);

// A busy wait on a variable that only an interrupt changes (a millisecond
// counter, say) spins on the processor, and the timer interrupt breaks in
// between two passes. Here interrupts come only at calls into the machine, so
// each pass of such a loop calls this: the machine moves on to its next device
// event (on the virtual clock at once, on the host clock by sleeping) and
// delivers what is pending.
void pc_idle();
