#include "audio/rad.h"

#include "drivers.h"

namespace {

// Id of the music tick registered through the OPL driver; 0 when none.
int32_t rad_timer_id = 0;

}  // namespace

void rad_startup()
{
    rad_timer_id = 0;
}

void rad_shutdown()
{
    opl_drv->remove_callback(rad_timer_id);
    rad_timer_id = 0;
}
