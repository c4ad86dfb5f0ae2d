// The serial ports COM1-COM4 at 0x3F8, 0x2F8, 0x3E8 and 0x2E8, each an
// 8250-class UART, a 16550 whose FIFOs do not work, or a 16550A, or absent
// (the ports read 0xFF), with its peer (pc_peer.h) on the line.
//
// Registers: receive buffer / transmit holding (+0, divisor low with LCR bit
// 7), interrupt enable (+1, divisor high), interrupt identification / FIFO
// control (+2), line control (+3), modem control (+4), line status (+5: data
// ready, overrun, transmit holding empty, transmitter empty), modem status (+6:
// CTS, DSR, RI, DCD, with their change bits), scratch (+7).
//
// FIFO identification: after FCR bit 0, IIR bits 7-6 read 11 on a 16550A, 10
// on a 16550, 00 on an 8250. A 16550A with FIFOs on buffers 16 bytes each way,
// otherwise one. A byte takes (1 start + data + parity + stop bits) x divisor /
// 115,200 s on the line (86.8 us at divisor 1, 8N1): the peer's bytes arrive
// at that pace, and a byte written leaves the shift register after that time.
// The UARTs raise no interrupts (IIR still reports the enabled sources), and
// loopback (MCR bit 4) is not modelled.
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc_machine.h"

extern const pc_device pc_uart_device;

// What the peer of COM(index + 1) has received from the program.
const std::string &pc_uart_peer_received(int index);
// The slave path of the pseudo-terminal on COM(index + 1); empty for others.
const std::string &pc_uart_pty_path(int index);
// Bytes typed on the terminal of COM(index + 1): they go onto the line at
// once, after those typed before (pc_peer.h).
void pc_uart_type(int index, const uint8_t *bytes, size_t count);
// Closes every peer's files (pseudo-terminals) when the machine stops, first
// writing what each peer received to its QUILLAMO_PC_COMn_RECEIVED file; also
// run at the end of the process.
void pc_uart_close_peers();
// The time a byte takes on the line of COM(index + 1) as it is set now.
int64_t pc_uart_byte_ns(int index);
