/*
 * Keeps the pointer position, the buttons and the press and release counts of each button in one
 * shared record. pc_mouse_input updates it from screen pixels, and pc_mouse_int33 answers the
 * program from it through the registers. Reading a count clears it, but the position stored with
 * it stays.
 */
#include "pc/pc_mouse.h"

#include <algorithm>
#include <array>

#include "pc/pc.h"

namespace {

constexpr int BUTTONS = 3;
// The middle of the driver's range, 0 to 639 by 0 to 199.
constexpr uint16_t CENTRE_X = 320;
constexpr uint16_t CENTRE_Y = 100;

struct button_counts {
    uint16_t count;
    uint16_t x, y;  // driver units, where the last one happened
};

struct mouse_state {
    uint16_t x, y;  // driver units
    uint8_t buttons;
    std::array<button_counts, BUTTONS> presses, releases;
};

mouse_state mouse{};

void mouse_reset()
{
    mouse = mouse_state{};
}

void count(button_counts *c)
{
    c->count++;
    c->x = mouse.x;
    c->y = mouse.y;
}

void report_counts(pc_regs *r, std::array<button_counts, BUTTONS> *counts)
{
    if (r->bx >= BUTTONS)
        return;
    button_counts *c = &(*counts)[r->bx];
    r->ax = mouse.buttons;
    // BX carries the button in and the count out, so the slot is picked before this overwrites it.
    r->bx = c->count;
    r->cx = c->x;
    r->dx = c->y;
    c->count = 0;
}

}  // namespace

const pc_device pc_mouse_device = {"mouse", mouse_reset, nullptr, nullptr};

void pc_mouse_int33(pc_regs *r)
{
    if (!pc_config().mouse)
        return;
    switch (r->ax) {
    case 0x0000:
        // The held buttons are left alone, so one that is down across this call still counts its
        // release later.
        mouse.presses = mouse.releases = {};
        mouse.x = CENTRE_X;
        mouse.y = CENTRE_Y;
        r->ax = 0xffff;
        r->bx = BUTTONS;
        break;
    case 0x0003:
        r->bx = mouse.buttons;
        r->cx = mouse.x;
        r->dx = mouse.y;
        break;
    case 0x0005:
        report_counts(r, &mouse.presses);
        break;
    case 0x0006:
        report_counts(r, &mouse.releases);
        break;
    default:
        break;
    }
}

void pc_mouse_input(int32_t x, int32_t y, uint8_t buttons)
{
    pc_ensure_started();
    // The position is stored before the edges are counted because count copies it. Pixel 400
    // clamps to 319 and is kept as 638.
    mouse.x = static_cast<uint16_t>(std::clamp(x, 0, 319) * 2);
    mouse.y = static_cast<uint16_t>(std::clamp(y, 0, 199));
    for (int b = 0; b < BUTTONS; b++) {
        bool was = mouse.buttons & (1u << b);
        bool is = buttons & (1u << b);
        if (is && !was)
            count(&mouse.presses[static_cast<size_t>(b)]);
        if (was && !is)
            count(&mouse.releases[static_cast<size_t>(b)]);
    }
    mouse.buttons = buttons & 7;
}
