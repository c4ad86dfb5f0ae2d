#include "pc/pc_speaker.h"

#include <algorithm>
#include <array>

#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_pit.h"
#include "pc/pc_ports.h"

namespace {

constexpr uint8_t GATE2 = 0x01;
constexpr uint8_t SPEAKER_DATA = 0x02;
constexpr uint8_t OUT2 = 0x20;
// About a quarter of a second of sample playback (16,124 count writes a
// second), far more for tones.
constexpr size_t HISTORY = 8192;

// From `start` until the next stretch, the speaker followed this setting.
struct stretch {
    int64_t start;
    uint8_t port61;
    pc_pit_channel channel2;
};

uint8_t port61 = 0;
std::array<stretch, HISTORY> history{};
size_t first = 0;  // oldest stretch
size_t count = 0;

void record()
{
    stretch s{pc_clock_now(), port61, *pc_pit_channel_state(2)};
    size_t last = (first + count - 1) % HISTORY;
    if (count > 0 && history[last].start == s.start) {
        history[last] = s;  // two changes at one instant: the later one holds
        return;
    }
    if (count == HISTORY) {
        first = (first + 1) % HISTORY;
        count--;
    }
    history[(first + count) % HISTORY] = s;
    count++;
}

uint8_t speaker_read(uint16_t)
{
    return static_cast<uint8_t>((port61 & 0x0f) | (pc_pit_out(2) ? OUT2 : 0));
}

void speaker_write(uint16_t, uint8_t value)
{
    port61 = value & 0x0f;
    pc_pit_set_gate2(value & GATE2);
    record();
}

const pc_port_handler speaker_ports = {"speaker", speaker_read, speaker_write};

// Ticks in [from, to) with the cone out, under stretch s.
int64_t high_ticks(const stretch &s, int64_t from, int64_t to)
{
    if (!(s.port61 & SPEAKER_DATA))
        return 0;
    return pc_pit_high_ticks(&s.channel2, from, to);
}

const stretch &at(size_t i)
{
    return history[(first + i) % HISTORY];
}

// The last stretch that began at or before tick, or the oldest: the sound
// front asks for short spans, so it need not walk the whole history.
size_t first_stretch_at(int64_t tick)
{
    size_t lo = 0, hi = count;
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (pc_pit_tick_at(at(mid).start) <= tick)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

void speaker_reset()
{
    port61 = 0;
    first = count = 0;
    pc_ports_map(0x61, 0x61, &speaker_ports, true);
    record();
}

}  // namespace

const pc_device pc_speaker_device = {"speaker", speaker_reset, nullptr, nullptr};

void pc_speaker_changed()
{
    record();
}

uint8_t pc_speaker_port61()
{
    return port61;
}

bool pc_speaker_level()
{
    pc_ensure_started();
    return (port61 & SPEAKER_DATA) && pc_pit_out(2);
}

double pc_speaker_duty(int64_t from_ns, int64_t to_ns)
{
    pc_ensure_started();
    int64_t from = pc_pit_tick_at(from_ns);
    int64_t to = pc_pit_tick_at(to_ns);
    if (to <= from)
        return pc_speaker_level() ? 1.0 : 0.0;
    int64_t high = 0;
    for (size_t i = first_stretch_at(from); i < count; i++) {
        int64_t begin = pc_pit_tick_at(at(i).start);
        if (begin >= to)
            break;
        int64_t end = i + 1 < count ? pc_pit_tick_at(at(i + 1).start) : PC_NEVER;
        int64_t a = std::max(begin, from), b = std::min(end, to);
        if (a < b)
            high += high_ticks(at(i), a, b);
    }
    return static_cast<double>(high) / static_cast<double>(to - from);
}
