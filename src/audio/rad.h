// The music service: the tune player's record and its timer callback.
#pragma once

#include <cstdint>

// The music record in its initial state: nothing plays.
void rad_startup();
// Stops the music and removes its timer callback.
void rad_shutdown();
