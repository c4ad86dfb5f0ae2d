/*
 * Queues events in a ring: event_write is the next slot to fill, event_read the oldest waiting
 * event; equal indices mean empty, so one slot stays unused.
 */
#include "event.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

std::array<event, EVENT_RING_SIZE> event_ring;
uint32_t event_write = 0;
uint32_t event_read = 0;

}  // namespace

void event_init()
{
    std::memset(event_ring.data(), 0, sizeof(event_ring));
}

event *event_push(uint32_t type)
{
    uint32_t w = event_write;
    uint32_t n = (w + 1) % EVENT_RING_SIZE;
    if (n == event_read) {
        // Full: the oldest event is dropped, and with it the path it owns.
        event &oldest = event_ring[event_read];
        if (oldest.type == EVENT_RESET) {
            free(oldest.reset.state_path);
            oldest.reset.state_path = nullptr;
        }
        event_read = (n + 1) % EVENT_RING_SIZE;
    }
    event_write = n;
    // The union keeps the slot's previous contents until the caller fills it.
    event_ring[w].type = type;
    return &event_ring[w];
}

event *event_pop()
{
    if (event_read == event_write)
        return nullptr;
    event *e = &event_ring[event_read];
    event_read = (event_read + 1) % EVENT_RING_SIZE;
    return e;
}

void event_shutdown() {}

uint32_t event_count()
{
    // Unsigned wrap-around does not disturb the count, since 2048 divides 2^32: write 3 and read
    // 2046 give 5.
    return (event_write - event_read) % EVENT_RING_SIZE;
}
