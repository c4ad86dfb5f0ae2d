// What is at the other end of a COM port's cable.
//   none: nothing; every modem-status line is off and no byte ever comes.
//   floating: an open line that picks up noise: CTS, DSR, RI and DCD read as
//     set, and a byte 0xFF is always waiting.
//   terminal:FILE: a terminal (null-modem cable: its DTR is our DSR and DCD,
//     its RTS our CTS, all up) that sends the bytes of FILE once the program
//     has raised DTR and RTS, and takes what the program sends. A bare
//     "terminal" sends nothing of its own.
//   pty: a pseudo-terminal, for a real terminal program on the host. Its
//     slave's path is written to standard error as
//     "pc: COMn is connected to PATH". Lines as for a terminal; what the host
//     types is read every PC_PEER_POLL_NS of machine time.
// Bytes typed on a terminal (the input script's "F comN" lines) or on the
// host's terminal program go out at once, whether or not the program has
// raised DTR and RTS, as from a terminal without flow control: the UART keeps
// what its FIFO holds, and a program that polls too seldom loses the rest (an
// overrun).
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc.h"
#include "pc/pc_settings.h"

constexpr int64_t PC_PEER_POLL_NS = 1 * PC_NS_PER_MS;

struct pc_peer {
    pc_peer_kind kind = PC_PEER_NONE;
    std::string outgoing;  // bytes still to send to the program
    size_t sent = 0;
    std::string typed;     // typed bytes, sent without waiting for DTR and RTS
    size_t typed_sent = 0;
    std::string received;  // what the program has sent (the first MiB, or all
    bool keep_all = false;  // of it when it is to be written to a file)
    std::string pty_path;  // the slave's path
    int master_fd = -1;
    int slave_fd = -1;
    int64_t next_poll = 0;
};

// Connects the peer of COM(index + 1) as the settings say; ends the machine
// when the terminal's file or a pseudo-terminal cannot be had.
void pc_peer_open(pc_peer *p, pc_peer_kind kind, const std::string &file, int index);
void pc_peer_close(pc_peer *p);

// Modem-status bits 4-7 (CTS, DSR, RI, DCD) as the peer drives them.
uint8_t pc_peer_lines(const pc_peer *p);
bool pc_peer_floating(const pc_peer *p);
// The peer has a byte for the program; `listening` says whether the program
// has raised DTR and RTS (typed bytes go out anyway).
bool pc_peer_has_byte(const pc_peer *p, bool listening);
// Hands the next byte over, typed bytes first.
uint8_t pc_peer_take_byte(pc_peer *p);
// Bytes typed on a terminal, sent after those typed before.
void pc_peer_type(pc_peer *p, const uint8_t *bytes, size_t count);
// A byte from the program reaches the peer.
void pc_peer_receive(pc_peer *p, uint8_t byte);
// Pseudo-terminals: reads what the host typed when a poll is due at t.
// Returns whether new bytes came.
bool pc_peer_poll(pc_peer *p, int64_t t);
