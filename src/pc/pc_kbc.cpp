/*
 * Moves keyboard bytes from a ring queue through a one-byte output buffer to port 0x60, raising
 * IRQ1 for each. Fed scan codes and the keyboard's acknowledgements share the queue, so they
 * arrive in the order they were pushed.
 */
#include "pc/pc_kbc.h"

#include <array>

#include "pc/pc_clock.h"
#include "pc/pc_pic.h"
#include "pc/pc_ports.h"

namespace {

constexpr size_t QUEUE = 256;
constexpr uint8_t STATUS_OUTPUT_FULL = 0x01;
constexpr uint8_t STATUS_IDLE = 0x14;  // system flag, not inhibited
constexpr uint8_t ACK = 0xfa;
constexpr uint8_t SET_LEDS = 0xed;

struct kbc_state {
    std::array<uint8_t, QUEUE> queue;
    size_t head, count;
    uint8_t output;
    bool full;
    int64_t ready_at;  // the next byte may land from here on
    bool leds_next;  // the keyboard takes the next byte as its LEDs
    uint8_t leds;
};

kbc_state kbc{};

// The write position wraps: with head 250 and count 10 the byte goes to index 260 % 256 = 4.
void push(uint8_t byte)
{
    if (kbc.count == QUEUE)
        return;  // the keyboard's buffer overflows: the byte is lost
    kbc.queue[(kbc.head + kbc.count) % QUEUE] = byte;
    kbc.count++;
}

// leds_next is tested first, so a second 0xED straight after the first is taken as LED data (0xED
// & 7 = 5).
void to_keyboard(uint8_t byte)
{
    if (kbc.leds_next) {
        kbc.leds = byte & 7;
        kbc.leds_next = false;
    } else if (byte == SET_LEDS) {
        kbc.leds_next = true;
    }
    push(ACK);
}

uint8_t kbc_read(uint16_t port)
{
    if (port == 0x64)
        return STATUS_IDLE | (kbc.full ? STATUS_OUTPUT_FULL : 0);
    // Reading an empty buffer returns the last byte again and does not delay the next one.
    if (kbc.full) {
        kbc.full = false;
        kbc.ready_at = pc_clock_now() + PC_KBC_BYTE_NS;
    }
    return kbc.output;
}

void kbc_write(uint16_t port, uint8_t value)
{
    if (port == 0x60)
        to_keyboard(value);
}

const pc_port_handler kbc_ports = {"kbc", kbc_read, kbc_write};

int64_t kbc_next_edge()
{
    if (kbc.full || kbc.count == 0)
        return PC_NEVER;
    return kbc.ready_at;
}

// Lands at most one byte a call: once full is set, the next edge is PC_NEVER until port 0x60 is
// read.
void kbc_run_until(int64_t t)
{
    int64_t edge = kbc_next_edge();
    if (edge > t)
        return;
    kbc.output = kbc.queue[kbc.head];
    kbc.head = (kbc.head + 1) % QUEUE;
    kbc.count--;
    kbc.full = true;
    pc_pic_raise(1);
}

void kbc_reset()
{
    kbc = kbc_state{};
    pc_ports_map(0x60, 0x60, &kbc_ports);
    pc_ports_map(0x64, 0x64, &kbc_ports);
}

}  // namespace

const pc_device pc_kbc_device = {"kbc", kbc_reset, kbc_next_edge, kbc_run_until};

uint8_t pc_kbc_leds()
{
    return kbc.leds;
}

size_t pc_kbc_queued()
{
    return kbc.count;
}

void pc_keyboard_feed(const uint8_t *bytes, size_t count)
{
    pc_ensure_started();
    for (size_t i = 0; i < count; i++)
        push(bytes[i]);
    // Feeding an empty queue can create an edge where kbc_next_edge had answered PC_NEVER.
    pc_clock_machine_changed();
}
