#include "pc/pc_pic.h"

#include <array>
#include <bit>

#include "pc/pc_clock.h"
#include "pc/pc_ports.h"

namespace {

constexpr int CASCADE_LINE = 2;

struct pic_chip {
    uint8_t irr;
    uint8_t isr;
    uint8_t imr;
    uint8_t base;       // vector of line 0
    bool read_isr;      // OCW3: the command port reads the in-service register
    uint8_t init_step;  // 0, or the ICW expected next on the data port (2 to 4)
    bool single;        // ICW1: no ICW3
    bool wants_icw4;
};

std::array<pic_chip, 2> chips{};

// The lowest set bit's number, 8 when none is set.
int lowest_bit(uint8_t bits)
{
    return std::countr_zero(bits);
}

// The line of chip c whose request may pass now, or -1. extra holds request
// bits from outside (the slave's output on the master's cascade line).
int passing_line(const pic_chip &c, uint8_t extra)
{
    uint8_t requests = static_cast<uint8_t>((c.irr | extra) & ~c.imr);
    int line = lowest_bit(requests);
    if (line == 8 || line >= lowest_bit(c.isr))
        return -1;
    return line;
}

uint8_t slave_output()
{
    return passing_line(chips[1], 0) >= 0 ? static_cast<uint8_t>(1u << CASCADE_LINE) : 0;
}

void end_of_interrupt(pic_chip *c, uint8_t command)
{
    switch (command >> 5) {
    case 1:  // non-specific EOI
    case 5:  // rotate on non-specific EOI: priorities stay fixed here
        c->isr = static_cast<uint8_t>(c->isr & (c->isr - 1));
        break;
    case 3:  // specific EOI
    case 7:  // rotate on specific EOI
        c->isr = static_cast<uint8_t>(c->isr & ~(1u << (command & 7)));
        break;
    default:
        break;
    }
}

void write_command(pic_chip *c, uint8_t value)
{
    if (value & 0x10) {  // ICW1 starts the initialisation
        c->irr = c->isr = c->imr = 0;
        c->read_isr = false;
        c->single = value & 0x02;
        c->wants_icw4 = value & 0x01;
        c->init_step = 2;
    } else if (value & 0x08) {  // OCW3
        if (value & 0x02)
            c->read_isr = value & 0x01;
    } else {  // OCW2
        end_of_interrupt(c, value);
    }
}

void write_data(pic_chip *c, uint8_t value)
{
    switch (c->init_step) {
    case 2:
        c->base = value & 0xf8;
        c->init_step = c->single ? (c->wants_icw4 ? 4 : 0) : 3;
        break;
    case 3:  // cascade wiring: fixed on this machine
        c->init_step = c->wants_icw4 ? 4 : 0;
        break;
    case 4:  // ICW4: 8086 mode assumed
        c->init_step = 0;
        break;
    default:
        c->imr = value;
        break;
    }
}

pic_chip *chip_of(uint16_t port)
{
    return &chips[port >= 0xa0 ? 1 : 0];
}

uint8_t pic_read(uint16_t port)
{
    pic_chip *c = chip_of(port);
    if (port & 1)
        return c->imr;
    return c->read_isr ? c->isr : c->irr;
}

void pic_write(uint16_t port, uint8_t value)
{
    if (port & 1)
        write_data(chip_of(port), value);
    else
        write_command(chip_of(port), value);
}

const pc_port_handler pic_ports = {"pic", pic_read, pic_write};

// As the BIOS leaves them: timer, keyboard and the cascade unmasked.
void pic_reset()
{
    chips[0] = pic_chip{0, 0, 0xf8, 0x08, false, 0, false, false};
    chips[1] = pic_chip{0, 0, 0xff, 0x70, false, 0, false, false};
    pc_ports_map(0x20, 0x21, &pic_ports, true);
    pc_ports_map(0xa0, 0xa1, &pic_ports, true);
}

}  // namespace

const pc_device pc_pic_device = {"pic", pic_reset, nullptr, nullptr};

void pc_pic_raise(int irq)
{
    chips[irq >> 3 & 1].irr |= static_cast<uint8_t>(1u << (irq & 7));
    pc_clock_machine_changed();  // the request may pass at the next entry
}

int pc_pic_acknowledge()
{
    // Asked at every entry of the machine: mostly nothing is requested.
    if (!(chips[0].irr & ~chips[0].imr) && !(chips[1].irr & ~chips[1].imr))
        return -1;
    int line = passing_line(chips[0], slave_output());
    if (line < 0)
        return -1;
    chips[0].isr |= static_cast<uint8_t>(1u << line);
    if (line == CASCADE_LINE && slave_output()) {
        int slave_line = passing_line(chips[1], 0);
        chips[1].irr &= static_cast<uint8_t>(~(1u << slave_line));
        chips[1].isr |= static_cast<uint8_t>(1u << slave_line);
        return chips[1].base + slave_line;
    }
    chips[0].irr &= static_cast<uint8_t>(~(1u << line));
    return chips[0].base + line;
}

uint8_t pc_pic_irr(int chip)
{
    return chips[chip & 1].irr;
}

uint8_t pc_pic_isr(int chip)
{
    return chips[chip & 1].isr;
}

uint8_t pc_pic_imr(int chip)
{
    return chips[chip & 1].imr;
}
