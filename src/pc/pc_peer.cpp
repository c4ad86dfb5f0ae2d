/*
 * Moves bytes between a COM port and its peer: a script, typed input or a host pseudo-terminal.
 * Bytes bound for the program wait in two strings, each with an index of how far it has been sent,
 * and typed bytes go ahead of script bytes. Polling adds host input to the typed bytes, while
 * bytes from the program are recorded and, for a pseudo-terminal, also written to its master.
 * Opening closes first, so one object can be reused.
 */
#include "pc/pc_peer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "pc/pc_machine.h"

namespace {

constexpr size_t RECEIVED_LIMIT = 1 << 20;
// Polling stops reading once this many typed bytes are unsent. The last read may overshoot: from
// 4095 waiting, a full 256-byte read makes 4351.
constexpr size_t PTY_BACKLOG = 4096;
constexpr uint8_t LINES_CONNECTED = 0xb0;  // CTS, DSR, DCD
constexpr uint8_t LINES_FLOATING = 0xf0;

// The slave is kept open in raw mode, so that what the program sends is
// neither echoed back nor lost before a terminal program opens it.
void open_pty(pc_peer *p, int index)
{
    p->master_fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (p->master_fd < 0 || grantpt(p->master_fd) != 0 || unlockpt(p->master_fd) != 0)
        pc_fail("cannot open a pseudo-terminal for COM%d", index + 1);
    const char *path = ptsname(p->master_fd);
    p->slave_fd = path ? open(path, O_RDWR | O_NOCTTY) : -1;
    if (p->slave_fd < 0)
        pc_fail("cannot open the pseudo-terminal %s for COM%d", path ? path : "?", index + 1);
    struct termios raw {};
    if (tcgetattr(p->slave_fd, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(p->slave_fd, TCSANOW, &raw);
    }
    // Non-blocking, so that a poll with nothing typed returns instead of stalling the machine, and
    // a write to a full terminal fails at once.
    fcntl(p->master_fd, F_SETFL, fcntl(p->master_fd, F_GETFL) | O_NONBLOCK);
    p->pty_path = path;
    fprintf(stderr, "pc: COM%d is connected to %s\n", index + 1, path);
}

bool talks(const pc_peer *p)
{
    return p->kind == PC_PEER_TERMINAL || p->kind == PC_PEER_PTY;
}

bool pc_peer_has_typed(const pc_peer *p)
{
    return talks(p) && p->typed_sent < p->typed.size();
}

}  // namespace

void pc_peer_open(pc_peer *p, pc_peer_kind kind, const std::string &file, int index)
{
    pc_peer_close(p);
    p->kind = kind;
    if (kind == PC_PEER_TERMINAL && !file.empty())
        p->outgoing = pc_read_host_file(file, "terminal script");
    if (kind == PC_PEER_PTY)
        open_pty(p, index);
}

void pc_peer_close(pc_peer *p)
{
    if (p->master_fd >= 0)
        close(p->master_fd);
    if (p->slave_fd >= 0)
        close(p->slave_fd);
    p->kind = PC_PEER_NONE;
    p->outgoing.clear();
    p->typed.clear();
    p->received.clear();
    p->pty_path.clear();
    p->sent = p->typed_sent = 0;
    p->keep_all = false;
    p->master_fd = p->slave_fd = -1;
    p->next_poll = 0;
}

uint8_t pc_peer_lines(const pc_peer *p)
{
    if (p->kind == PC_PEER_FLOATING)
        return LINES_FLOATING;
    return talks(p) ? LINES_CONNECTED : 0;
}

bool pc_peer_floating(const pc_peer *p)
{
    return p->kind == PC_PEER_FLOATING;
}

bool pc_peer_has_byte(const pc_peer *p, bool listening)
{
    return pc_peer_has_typed(p) || (listening && talks(p) && p->sent < p->outgoing.size());
}

// Call only after pc_peer_has_byte returned true: with no typed bytes left, outgoing is indexed
// without a check.
uint8_t pc_peer_take_byte(pc_peer *p)
{
    if (pc_peer_has_typed(p)) {
        uint8_t byte = static_cast<uint8_t>(p->typed[p->typed_sent++]);
        // Once drained, the text and its index are reset together; otherwise the string would keep
        // growing through a long session.
        if (p->typed_sent == p->typed.size()) {
            p->typed.clear();
            p->typed_sent = 0;
        }
        return byte;
    }
    return static_cast<uint8_t>(p->outgoing[p->sent++]);
}

void pc_peer_type(pc_peer *p, const uint8_t *bytes, size_t count)
{
    if (talks(p))
        p->typed.append(reinterpret_cast<const char *>(bytes), count);
}

void pc_peer_receive(pc_peer *p, uint8_t byte)
{
    if (!talks(p))
        return;
    // Past the limit only the recording stops; a pseudo-terminal still gets the byte.
    if (p->keep_all || p->received.size() < RECEIVED_LIMIT)
        p->received.push_back(static_cast<char>(byte));
    if (p->kind == PC_PEER_PTY) {
        // A full pseudo-terminal drops the byte, as a terminal that is not
        // listening would.
        ssize_t written = write(p->master_fd, &byte, 1);
        (void)written;
    }
}

bool pc_peer_poll(pc_peer *p, int64_t t)
{
    if (p->kind != PC_PEER_PTY || t < p->next_poll)
        return false;
    // Counted from t and not from the time that was due, so a late call does not cause a burst of
    // catch-up polls.
    p->next_poll = t + PC_PEER_POLL_NS;
    bool got = false;
    char buffer[256];
    while (p->typed.size() - p->typed_sent < PTY_BACKLOG) {
        ssize_t n = read(p->master_fd, buffer, sizeof buffer);
        if (n <= 0)
            break;  // nothing typed (EAGAIN), or no terminal program (EIO)
        p->typed.append(buffer, static_cast<size_t>(n));
        got = true;
    }
    return got;
}
