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
