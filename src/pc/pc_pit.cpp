/*
 * Models timer channels 0 and 2 by arithmetic on the machine clock instead of stepping counters. A
 * channel keeps its count and the tick it started from, and the OUT level, the count read back and
 * the next event are derived from these. A control word stops a channel and the count written
 * after it starts it again. The machine asks pit_next_edge when something will happen, and
 * pit_run_until then raises IRQ 0 for channel 0 and puts waiting counts into effect.
 */
#include "pc/pc_pit.h"

#include <algorithm>

#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_pic.h"
#include "pc/pc_ports.h"
#include "pc/pc_speaker.h"

namespace {

pc_pit_channel channel0{};
pc_pit_channel channel2{};

pc_pit_channel *channel_at(uint16_t port)
{
    if (port == 0x40)
        return &channel0;
    if (port == 0x42)
        return &channel2;
    return nullptr;
}

int64_t now_tick()
{
    return pc_pit_tick_at(pc_clock_now());
}

// Ticks of a period during which OUT is high; they come first in the period.
uint32_t high_part(const pc_pit_channel *c)
{
    // An odd count gives the extra tick to the high half: 5 is 3 high and 2 low. Mode 2 is low
    // only for the last tick of a period, and a count of 1 never goes low.
    if (c->mode == 3)
        return (c->count + 1) / 2;
    return c->count > 1 ? c->count - 1 : c->count;
}

bool periodic(const pc_pit_channel *c)
{
    return c->mode == 2 || c->mode == 3;
}

// The first period end after tick k (periods end at origin + j * count, j >= 1).
int64_t period_end_after(const pc_pit_channel *c, int64_t k)
{
    // The result is strictly after k: with origin 100 and count 10, k = 110 gives 120. Ticks
    // before the origin need their own case because division truncates toward zero; k = 85 would
    // otherwise give 100, which is the start and not an end.
    int64_t n = c->count;
    if (k < c->origin)
        return c->origin + n;
    return c->origin + ((k - c->origin) / n + 1) * n;
}

bool runs(const pc_pit_channel *c)
{
    return c->counting && c->gate;
}

// OUT high ticks in [from, to), from >= origin, while the channel runs.
int64_t running_high_ticks(const pc_pit_channel *c, int64_t from, int64_t to)
{
    // Mode 0 is low until the count runs out and high from then on, so only the part of the range
    // past the terminal tick counts.
    if (c->mode == 0) {
        int64_t terminal = c->origin + c->count;
        return std::max<int64_t>(0, to - std::max(from, terminal));
    }
    if (!periodic(c))
        return to - from;
    int64_t n = c->count;
    int64_t h = high_part(c);
    // High ticks from the origin up to z: whole periods first, then the part period, whose high
    // ticks come first. Mode 3 with count 5 has h = 3, so 7 ticks hold 3 + 2 = 5.
    auto upto = [&](int64_t z) {
        int64_t d = z - c->origin;
        return d / n * h + std::min(d % n, h);
    };
    return upto(to) - upto(from);
}

// The first tick after k at which OUT changes, while the channel runs.
int64_t next_change(const pc_pit_channel *c, int64_t k)
{
    int64_t from = std::max(k, c->origin);
    if (c->mode == 0) {
        int64_t terminal = c->origin + c->count;
        return terminal > k ? terminal : PC_NEVER;
    }
    // A period without a low part has no edges to report.
    if (!periodic(c) || high_part(c) >= c->count)
        return PC_NEVER;
    int64_t start = c->origin + (from - c->origin) / c->count * c->count;
    int64_t fall = start + high_part(c);
    // With origin 0, count 10 and mode 3, k = 4 gives the fall at 5, and k = 5 gives the rise at
    // 10.
    return fall > k ? fall : start + c->count;
}

uint16_t current_count(const pc_pit_channel *c)
{
    if (!c->counting)
        return static_cast<uint16_t>(c->count);
    int64_t elapsed = std::max<int64_t>(0, now_tick() - c->origin);
    // Mode 0 goes on counting past zero and wraps: count 5 after 7 ticks reads 0xfffe.
    if (c->mode == 0)
        return static_cast<uint16_t>(c->count - static_cast<uint64_t>(elapsed));
    int64_t phase = elapsed % c->count;
    // Mode 3 counts down by two, once through in each half: a count of 10 reads 10, 8, 6, 4, 2 and
    // then the same again.
    if (c->mode == 3) {
        int64_t h = high_part(c);
        int64_t half_phase = phase < h ? phase : phase - h;
        return static_cast<uint16_t>((c->count - 2 * half_phase) & 0xfffe);
    }
    return static_cast<uint16_t>(c->count - phase);
}

void changed(const pc_pit_channel *c)
{
    if (c == &channel2)
        pc_speaker_changed();
}

// Starts a count at tick at. done_tick moves there too, so that the search for the next interrupt
// begins with the new count and not with ends of the old one.
void load(pc_pit_channel *c, uint32_t count, int64_t at)
{
    c->count = count;
    c->origin = at;
    c->counting = true;
    c->done_tick = at;
    c->remaining = count;
    if (c->mode == 0)
        c->stopped_out = false;
}

void apply_pending(pc_pit_channel *c)
{
    c->pending = false;
    load(c, c->pending_count, c->pending_at);
    changed(c);
}

void count_written(pc_pit_channel *c, uint32_t value)
{
    // A written 0 stands for the full 65536, which also keeps the divisions by count from dividing
    // by zero.
    uint32_t count = value == 0 ? 65536 : value;
    int64_t w = now_tick();
    // A running periodic channel finishes its current period before the new count takes over; a
    // further write before then replaces the waiting count. In other cases counting starts on the
    // tick after the write.
    if (c->counting && periodic(c)) {
        c->pending = true;
        c->pending_count = count;
        c->pending_at = period_end_after(c, w);
    } else {
        load(c, count, w + 1);
    }
    changed(c);
}

void write_data(pc_pit_channel *c, uint8_t value)
{
    if (c->access == 1) {
        count_written(c, value);
    } else if (c->access == 2) {
        count_written(c, static_cast<uint32_t>(value) << 8);
    } else if (!c->write_high_next) {
        c->write_low = value;
        c->write_high_next = true;
        if (c->mode == 0) {  // the first byte stops mode 0, OUT low
            c->counting = false;
            c->stopped_out = false;
            changed(c);
        }
    } else {
        c->write_high_next = false;
        count_written(c, c->write_low | static_cast<uint32_t>(value) << 8);
    }
}

uint8_t read_data(pc_pit_channel *c)
{
    uint16_t value = c->latched ? c->latch : current_count(c);
    bool high = c->access == 2 || (c->access == 3 && c->read_high_next);
    // With two-byte access a latched value is held until its high byte is read, so both halves
    // come from the same moment. Unlatched, each byte is computed at its own read.
    bool done = c->access != 3 || c->read_high_next;
    if (c->access == 3)
        c->read_high_next = !c->read_high_next;
    if (done)
        c->latched = false;
    return static_cast<uint8_t>(high ? value >> 8 : value);
}

void write_control(uint8_t value)
{
    int select = value >> 6;
    if (select == 1 || select == 3)  // channel 1, read-back
        return;
    pc_pit_channel *c = select == 0 ? &channel0 : &channel2;
    int access = value >> 4 & 3;
    if (access == 0) {  // counter latch
        // A second latch command is ignored until the first value has been read out.
        if (!c->latched) {
            c->latch = current_count(c);
            c->latched = true;
        }
        return;
    }
    int mode = value >> 1 & 7;
    // Modes 6 and 7 are aliases of 2 and 3.
    c->mode = static_cast<uint8_t>(mode > 5 ? mode - 4 : mode);
    c->access = static_cast<uint8_t>(access);
    c->bcd = value & 1;
    // A new control word also drops a half-written count, a latched value and a count still
    // waiting for its period end.
    c->write_high_next = c->read_high_next = c->latched = c->pending = false;
    c->counting = false;
    c->stopped_out = c->mode != 0;
    changed(c);
}

uint8_t pit_read(uint16_t port)
{
    pc_pit_channel *c = channel_at(port);
    if (c)
        return read_data(c);
    return port == 0x41 ? 0 : 0xff;
}

void pit_write(uint16_t port, uint8_t value)
{
    if (port == 0x43)
        write_control(value);
    else if (pc_pit_channel *c = channel_at(port))
        write_data(c, value);
}

const pc_port_handler pit_ports = {"pit", pit_read, pit_write};

// Searches from the last end handled, not from the current time, so ends passed since then are
// still found one by one. Mode 0 gives a single interrupt per load: once done_tick reaches the
// terminal tick, none is left.
int64_t next_irq_tick()
{
    const pc_pit_channel *c = &channel0;
    if (!c->counting)
        return PC_NEVER;
    if (c->mode == 0) {
        int64_t terminal = c->origin + c->count;
        return terminal > c->done_tick ? terminal : PC_NEVER;
    }
    return periodic(c) ? period_end_after(c, c->done_tick) : PC_NEVER;
}

int64_t time_or_never(int64_t tick)
{
    // PC_NEVER is a marker and must not be scaled as if it were a tick.
    return tick == PC_NEVER ? PC_NEVER : pc_pit_time_of_tick(tick);
}

int64_t pit_next_edge()
{
    int64_t edge = time_or_never(next_irq_tick());
    if (channel2.pending)
        edge = std::min(edge, pc_pit_time_of_tick(channel2.pending_at));
    // Channel 2's OUT changes matter to a program polling port 0x61 bit 5.
    if (runs(&channel2))
        edge = std::min(edge, time_or_never(next_change(&channel2, now_tick())));
    return edge;
}

void pit_run_until(int64_t t)
{
    int64_t c = pc_pit_tick_at(t);
    for (int64_t end = next_irq_tick(); end <= c; end = next_irq_tick()) {
        pc_pic_raise(0);
        // done_tick must advance before the next search, or the loop would find the same end
        // forever. A waiting count is applied at the end where it falls due, so later ends in this
        // run already use the new period.
        channel0.done_tick = end;
        if (channel0.pending && channel0.pending_at <= end)
            apply_pending(&channel0);
    }
    if (channel2.pending && channel2.pending_at <= c)
        apply_pending(&channel2);
}

// As the BIOS leaves the timer: channel 0 in mode 3 with count 65536 (18.2 Hz)
// since power-on; channel 2 in mode 3 without a count, its gate low.
void pit_reset()
{
    channel0 = pc_pit_channel{};
    channel0.mode = 3;
    channel0.access = 3;
    channel0.gate = true;
    channel0.stopped_out = true;
    load(&channel0, 65536, 0);
    channel2 = pc_pit_channel{};
    channel2.mode = 3;
    channel2.access = 3;
    channel2.count = 65536;
    channel2.stopped_out = true;
    // Latching and reading a count move no event.
    pc_ports_map(0x40, 0x43, &pit_ports, true);
}

}  // namespace

const pc_device pc_pit_device = {"pit", pit_reset, pit_next_edge, pit_run_until};

int64_t pc_pit_tick_at(int64_t ns)
{
    return pc_scale<PC_PIT_HZ, PC_NS_PER_S>(ns, false);
}

int64_t pc_pit_time_of_tick(int64_t tick)
{
    return pc_scale<PC_NS_PER_S, PC_PIT_HZ>(tick, true);
}

const pc_pit_channel *pc_pit_channel_state(int channel)
{
    return channel == 2 ? &channel2 : &channel0;
}

bool pc_pit_out_at(const pc_pit_channel *c, int64_t tick)
{
    return pc_pit_high_ticks(c, tick, tick + 1) == 1;
}

int64_t pc_pit_high_ticks(const pc_pit_channel *c, int64_t from, int64_t to)
{
    if (to <= from)
        return 0;
    // A low gate forces OUT high in the periodic modes; in the others OUT keeps its stopped level.
    bool held_high = !c->gate && periodic(c);
    if (!c->counting || !c->gate)
        return held_high || c->stopped_out ? to - from : 0;
    // The range is split at the origin, as OUT holds its stopped level until counting starts. Mode
    // 2, count 4, origin 10, stopped high: from 8 to 15 gives 2 before and 4 after, 6 in all.
    int64_t before = std::clamp(c->origin, from, to);
    int64_t high = c->stopped_out ? before - from : 0;
    return high + (before < to ? running_high_ticks(c, before, to) : 0);
}

bool pc_pit_out(int channel)
{
    return pc_pit_out_at(pc_pit_channel_state(channel), now_tick());
}

void pc_pit_set_gate2(bool on)
{
    pc_pit_channel *c = &channel2;
    // Writing the same gate level again must not restart the count.
    if (c->gate == on)
        return;
    int64_t k = now_tick();
    // Mode 0 pauses on a low gate, so the OUT level and the ticks left are saved while the gate
    // still reads as on.
    if (!on && c->mode == 0 && c->counting) {
        c->stopped_out = pc_pit_out_at(c, k);
        c->remaining = std::max<int64_t>(0, c->origin + c->count - k);
    }
    c->gate = on;
    if (on && c->counting) {
        // Moves the origin so that the remaining ticks end at the right time: count 100 with 40
        // left, resumed at tick 1000, gets origin 940 and ends at 1040.
        if (c->mode == 0)
            c->origin = k + c->remaining - c->count;
        else
            c->origin = k + 1;  // a rising gate reloads the count
        c->done_tick = c->origin;
    }
}
