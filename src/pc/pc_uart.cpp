/*
 * Models four serial UARTs in machine time, between the program's port accesses and a peer at the
 * far end of each line. Bytes from the peer enter rx one frame time apart and are read at offset
 * 0; bytes written there pass through tx and the shift register to the peer. The port handlers act
 * at the current clock time, while the next-edge and run-until functions say when a byte is next
 * due and then move those that are. All of this state lives in uarts, which the reset fills before
 * it maps the ports.
 */
#include "pc/pc_uart.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "pc/pc.h"
#include "pc/pc_clock.h"
#include "pc/pc_peer.h"
#include "pc/pc_ports.h"

namespace {

constexpr size_t FIFO = 16;
constexpr uint32_t BAUD_BASE = 115200;
constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR_RTS = 0x03;
constexpr uint8_t LSR_DR = 0x01, LSR_OE = 0x02, LSR_THRE = 0x20, LSR_TEMT = 0x40;
constexpr uint8_t IER_RX = 0x01, IER_THRE = 0x02, IER_LSR = 0x04, IER_MSR = 0x08;

const uint16_t bases[PC_COM_PORTS] = {0x3f8, 0x2f8, 0x3e8, 0x2e8};

// A ring: the oldest byte is at head, and the next free slot is (head + count) % 16, so head 14
// with 3 bytes held puts the next at index 1.
struct byte_queue {
    std::array<uint8_t, FIFO> bytes;
    size_t head, count;
};

struct uart {
    pc_uart_kind kind;
    uint8_t ier, lcr, mcr, scr, dll, dlm;
    bool fifo_on;
    byte_queue rx, tx;
    uint8_t last_rx;
    bool overrun;
    bool shifting;  // a byte is in the transmit shift register
    uint8_t shift_byte;
    // Holds a time only while shifting is set.
    int64_t shift_done;
    bool thre_pending;  // the THRE interrupt source, until IIR reports it
    uint8_t msr_delta;
    uint8_t lines;  // modem-status bits 4-7 as last seen
    bool line_busy;  // the peer is sending a burst of bytes
    // Arrival times are counted from here, burst_bytes being the bytes already delivered since.
    int64_t burst_start;
    uint64_t burst_bytes;
    pc_peer peer;
    std::string received_path;  // where the peer's received bytes go at the end
};

std::array<uart, PC_COM_PORTS> uarts;

// Written when the peers close: when the machine stops, and at the end of the
// process (after the program's exit handlers, before `uarts` is destroyed). A
// file that cannot be written is only complained about: the process may be
// ending already.
void write_received(uart *u, int n)
{
    if (u->received_path.empty())
        return;
    const std::string &bytes = u->peer.received;
    FILE *f = fopen(u->received_path.c_str(), "wb");
    // With nothing received, 0 bytes written equals the size 0, so an empty file is a success.
    bool written = f && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && fclose(f) != 0)
        written = false;
    if (!written)
        fprintf(stderr, "pc: cannot write what COM%d received to %s\n", n + 1,
                u->received_path.c_str());
    // The exit handler comes here again after a stop; the empty path keeps it from writing the
    // file twice.
    u->received_path.clear();
}

// Must stay defined after uarts: statics are destroyed in reverse order, so this destructor still
// finds the peers alive.
struct received_at_exit {
    ~received_at_exit() { pc_uart_close_peers(); }
} received_writer;

void clear(byte_queue *q)
{
    q->head = q->count = 0;
}

// The caller checks capacity first: a push onto 16 bytes would overwrite the oldest. Likewise pop
// needs a count above 0.
void push(byte_queue *q, uint8_t b)
{
    q->bytes[(q->head + q->count) % FIFO] = b;
    q->count++;
}

uint8_t pop(byte_queue *q)
{
    uint8_t b = q->bytes[q->head];
    q->head = (q->head + 1) % FIFO;
    q->count--;
    return b;
}

// A plain 16550 accepts the FIFO enable bit but still holds one byte each way.
size_t capacity(const uart *u)
{
    return u->kind == PC_UART_16550A && u->fifo_on ? FIFO : 1;
}

// The time n frames take, rounded down once for the whole run. With 8N1 (10 bits) and divisor 12,
// one byte takes 10 x 12 / 115,200 s, or 1,041,666 ns.
int64_t bytes_ns(const uart *u, uint64_t n)
{
    int data = 5 + (u->lcr & 3);
    int parity = (u->lcr & 0x08) ? 1 : 0;
    int stop = (u->lcr & 0x04) ? 2 : 1;
    uint32_t divisor = static_cast<uint32_t>(u->dlm << 8 | u->dll);
    if (divisor == 0)
        divisor = 65536;
    // The product of byte count, bits, divisor and nanoseconds can outgrow 64 bits in a long
    // burst.
    __int128 bit_time = static_cast<__int128>(1 + data + parity + stop) * divisor;
    return static_cast<int64_t>(n * bit_time * PC_NS_PER_S / BAUD_BASE);
}

bool connected(const uart *u)
{
    return (u->mcr & MCR_DTR_RTS) == MCR_DTR_RTS;
}

// The peer starts (or restarts) sending at t if it can.
void start_burst(uart *u, int64_t t)
{
    u->line_busy = pc_peer_has_byte(&u->peer, connected(u));
    u->burst_start = t;
    u->burst_bytes = 0;
}

int64_t next_arrival(const uart *u)
{
    // Timing from the burst's start keeps rounding from adding up: at divisor 1, 8N1, the third
    // byte is due at 260,416 ns, not 3 x 86,805 = 260,415.
    return u->line_busy ? u->burst_start + bytes_ns(u, u->burst_bytes + 1) : PC_NEVER;
}

void arrive(uart *u)
{
    if (!pc_peer_has_byte(&u->peer, connected(u))) {
        u->line_busy = false;
        return;
    }
    // The byte leaves the peer even when there is no room: the new byte is lost, and those already
    // queued stay.
    uint8_t b = pc_peer_take_byte(&u->peer);
    if (u->rx.count < capacity(u))
        push(&u->rx, b);
    else
        u->overrun = true;
    u->burst_bytes++;
    if (!pc_peer_has_byte(&u->peer, connected(u)))
        u->line_busy = false;
}

void shift_out(uart *u)
{
    pc_peer_receive(&u->peer, u->shift_byte);
    if (u->tx.count == 0) {
        u->shifting = false;
        return;
    }
    u->shift_byte = pop(&u->tx);
    // Counted from the end of the previous byte, not from the clock, so queued bytes follow each
    // other without gaps however late this runs.
    u->shift_done += bytes_ns(u, 1);
    if (u->tx.count == 0)
        u->thre_pending = true;
}

void transmit(uart *u, uint8_t b)
{
    // An idle transmitter passes the byte straight to the shift register, so the holding register
    // is empty again at once. A 16550A with FIFOs on thus takes 17 bytes in a row: one shifting,
    // 16 queued.
    if (!u->shifting) {
        u->shifting = true;
        u->shift_byte = b;
        u->shift_done = pc_clock_now() + bytes_ns(u, 1);
        u->thre_pending = true;
    } else if (u->tx.count < capacity(u)) {
        push(&u->tx, b);
        u->thre_pending = false;
    }  // else the holding register is overwritten: the byte is lost
}

bool data_ready(const uart *u)
{
    return u->rx.count > 0 || pc_peer_floating(&u->peer);
}

uint8_t line_status(uart *u)
{
    uint8_t s = 0;
    if (data_ready(u))
        s |= LSR_DR;
    if (u->overrun)
        s |= LSR_OE;
    if (u->tx.count == 0)
        s |= LSR_THRE;
    if (u->tx.count == 0 && !u->shifting)
        s |= LSR_TEMT;
    // Reading the status clears the overrun, so it is cleared only after its bit has been set in
    // s.
    u->overrun = false;
    return s;
}

uint8_t fifo_bits(const uart *u)
{
    if (!u->fifo_on)
        return 0;
    if (u->kind == PC_UART_16550A)
        return 0xc0;
    return u->kind == PC_UART_16550 ? 0x80 : 0;
}

uint8_t identify(uart *u)
{
    // The highest-priority enabled source wins. With IER 03h, a byte waiting and THRE pending, the
    // ID is 04h until the byte is read, then 02h, then 01h: only reporting THRE clears it.
    uint8_t id = 0x01;  // nothing pending
    if ((u->ier & IER_LSR) && u->overrun)
        id = 0x06;
    else if ((u->ier & IER_RX) && data_ready(u))
        id = 0x04;
    else if ((u->ier & IER_THRE) && u->thre_pending)
        id = 0x02;
    else if ((u->ier & IER_MSR) && u->msr_delta)
        id = 0x00;
    if (id == 0x02)
        u->thre_pending = false;
    return static_cast<uint8_t>(fifo_bits(u) | id);
}

uint8_t modem_status(uart *u)
{
    uint8_t s = static_cast<uint8_t>(u->lines | u->msr_delta);
    u->msr_delta = 0;
    return s;
}

// With nothing queued and no floating line, a read repeats the last byte.
uint8_t receive(uart *u)
{
    if (u->rx.count > 0)
        u->last_rx = pop(&u->rx);
    else if (pc_peer_floating(&u->peer))
        u->last_rx = 0xff;
    return u->last_rx;
}

void write_fifo_control(uart *u, uint8_t value)
{
    if (u->kind == PC_UART_8250)
        return;
    bool on = value & 0x01;
    // Switching modes changes the capacity, so both queues are emptied; a byte already in the
    // shift register still goes out.
    if (on != u->fifo_on) {
        clear(&u->rx);
        clear(&u->tx);
    }
    u->fifo_on = on;
    if (value & 0x02)
        clear(&u->rx);
    if (value & 0x04)
        clear(&u->tx);
}

// Raising DTR and RTS lets the peer send; dropping them stops all but typed
// bytes.
void write_modem_control(uart *u, uint8_t value)
{
    u->mcr = value & 0x1f;
    // A burst under way keeps its pace. When it is stopped, the byte on its way is not lost, as
    // the peer gives it up only on arrival.
    if (!u->line_busy)
        start_burst(u, pc_clock_now());
    else if (!pc_peer_has_byte(&u->peer, connected(u)))
        u->line_busy = false;
}

// A new rate or frame: a byte on its way starts again at the new pace.
void line_settings_changed(uart *u)
{
    // Without a restart, bytes already delivered would be retimed at the new rate: after 100 bytes
    // at divisor 12, a change to 1 would put byte 101 far in the past.
    if (u->line_busy)
        start_burst(u, pc_clock_now());
}

uart *uart_at(uint16_t port, int *offset)
{
    for (int n = 0; n < PC_COM_PORTS; n++) {
        if (port >= bases[n] && port < bases[n] + 8) {
            *offset = port - bases[n];
            return &uarts[static_cast<size_t>(n)];
        }
    }
    *offset = 0;
    return &uarts[0];
}

uint8_t uart_read(uint16_t port)
{
    int offset = 0;
    uart *u = uart_at(port, &offset);
    bool dlab = u->lcr & LCR_DLAB;
    switch (offset) {
    case 0:
        return dlab ? u->dll : receive(u);
    case 1:
        return dlab ? u->dlm : u->ier;
    case 2:
        return identify(u);
    case 3:
        return u->lcr;
    case 4:
        return u->mcr;
    case 5:
        return line_status(u);
    case 6:
        return modem_status(u);
    default:
        return u->scr;
    }
}

void uart_write(uint16_t port, uint8_t value)
{
    int offset = 0;
    uart *u = uart_at(port, &offset);
    bool dlab = u->lcr & LCR_DLAB;
    switch (offset) {
    case 0:
        if (!dlab)
            transmit(u, value);
        else if (u->dll != value) {
            u->dll = value;
            line_settings_changed(u);
        }
        break;
    case 1:
        if (dlab) {
            u->dlm = value;
            line_settings_changed(u);
        } else {
            u->ier = value & 0x0f;
            // Enabling this source while the holding register is empty makes it pending at once,
            // without waiting for a byte to be sent.
            if ((u->ier & IER_THRE) && u->tx.count == 0)
                u->thre_pending = true;
        }
        break;
    case 2:
        write_fifo_control(u, value);
        break;
    case 3:
        // Only the frame bits count: setting or clearing DLAB to reach the divisor must not delay
        // a byte on its way. The restart stores no duration, so the next arrival already uses the
        // LCR stored below.
        if ((u->lcr & 0x3f) != (value & 0x3f))
            line_settings_changed(u);
        u->lcr = value;
        break;
    case 4:
        write_modem_control(u, value);
        break;
    case 7:
        u->scr = value;
        break;
    default:
        break;
    }
}

const pc_port_handler uart_ports = {"uart", uart_read, uart_write};

int64_t uart_edge(const uart *u)
{
    int64_t edge = next_arrival(u);
    if (u->shifting)
        edge = std::min(edge, u->shift_done);
    // Input on a pseudo-terminal comes from outside the machine, so its next poll is an event too.
    if (u->peer.kind == PC_PEER_PTY)
        edge = std::min(edge, u->peer.next_poll);
    return edge;
}

int64_t uart_next_edge()
{
    int64_t edge = PC_NEVER;
    for (const uart &u : uarts)
        if (u.kind != PC_UART_NONE)
            edge = std::min(edge, uart_edge(&u));
    return edge;
}

void run_one(uart *u, int64_t t)
{
    if (pc_peer_poll(&u->peer, t) && !u->line_busy)
        start_burst(u, t);
    // Several bytes may fall due by t; each pass moves the next arrival on or ends the burst.
    while (u->line_busy && next_arrival(u) <= t)
        arrive(u);
    while (u->shifting && u->shift_done <= t)
        shift_out(u);
}

void uart_run_until(int64_t t)
{
    for (uart &u : uarts)
        if (u.kind != PC_UART_NONE)
            run_one(&u, t);
}

// As the BIOS leaves a port: 9600 bits a second (divisor 12), 8N1, lines
// down, FIFOs off.
void reset_one(uart *u, int n)
{
    const pc_settings &s = pc_config();
    // Must come before the assignment, which overwrites the old peer.
    pc_peer_close(&u->peer);
    *u = uart{};
    u->kind = s.uart[n];
    u->lcr = 0x03;
    u->dll = 12;
    if (u->kind == PC_UART_NONE)
        return;
    pc_peer_open(&u->peer, s.peer[n], s.peer_file[n], n);
    u->received_path = s.received_path[n];
    u->peer.keep_all = !u->received_path.empty();
    u->lines = pc_peer_lines(&u->peer);
    pc_ports_map(bases[n], static_cast<uint16_t>(bases[n] + 7), &uart_ports);
}

void uart_reset()
{
    for (int n = 0; n < PC_COM_PORTS; n++)
        reset_one(&uarts[static_cast<size_t>(n)], n);
}

}  // namespace

const pc_device pc_uart_device = {"uart", uart_reset, uart_next_edge, uart_run_until};

const std::string &pc_uart_peer_received(int index)
{
    // The mask keeps the index within the four ports: 4 means COM1 again.
    return uarts[static_cast<size_t>(index & 3)].peer.received;
}

const std::string &pc_uart_pty_path(int index)
{
    return uarts[static_cast<size_t>(index & 3)].peer.pty_path;
}

int64_t pc_uart_byte_ns(int index)
{
    return bytes_ns(&uarts[static_cast<size_t>(index & 3)], 1);
}

void pc_uart_type(int index, const uint8_t *bytes, size_t count)
{
    uart *u = &uarts[static_cast<size_t>(index & 3)];
    if (u->kind == PC_UART_NONE)
        return;
    pc_peer_type(&u->peer, bytes, count);
    if (!u->line_busy)
        start_burst(u, pc_clock_now());
    // The new burst may bring the next edge forward, and no port access has told the clock.
    pc_clock_machine_changed();
}

void pc_uart_close_peers()
{
    for (int n = 0; n < PC_COM_PORTS; n++) {
        uart *u = &uarts[static_cast<size_t>(n)];
        write_received(u, n);
        pc_peer_close(&u->peer);
    }
}
