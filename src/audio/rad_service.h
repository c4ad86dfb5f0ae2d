// The interrupt side of the music service: the music tick, which drains the
// command ring, steps the fade and runs the replay.
#pragma once

#include <cstdint>

#include "audio/rad_format.h"

// The music tick, registered with the timer through the OPL driver. Without a
// chip it returns its interval and leaves the commands waiting; otherwise it
// returns the tune's interval, 1000 / hertz milliseconds.
uint32_t rad_timer_callback(void *param, int32_t id, uint32_t interval);
// One tick of a running fade.
void rad_fade_step(rad_state_record *st);
