// The engine core's own DOS runtime calls, for builds without the stand-in
// PC: the unit tests of the core and the fuzz targets. The sound players lock
// the data their timer-interrupt side touches; with no interrupts and nothing
// that could be paged out, a lock has nothing to do and succeeds, as the
// machine's does. Tests that link the machine get its versions instead, which
// also cost machine time.
#include "pc/djgpp.h"

int _go32_dpmi_lock_data(void *, unsigned long)
{
    return 0;
}

int _go32_dpmi_lock_code(void *, unsigned long)
{
    return 0;
}

// The interrupt flag, which the music service's command ring clears around
// dropping its oldest command. Nothing interrupts here; the flag is only kept
// so that each call answers what the one before left.
namespace {
int no_machine_interrupts_enabled = 1;
}  // namespace

int disable()
{
    int was = no_machine_interrupts_enabled;
    no_machine_interrupts_enabled = 0;
    return was;
}

int enable()
{
    int was = no_machine_interrupts_enabled;
    no_machine_interrupts_enabled = 1;
    return was;
}
