/*
 * Drives the serial ports through their registers as a DOS program would and checks what arrives,
 * what is sent and when. Most tests reset the machine on the virtual clock with fresh, set the
 * line with open_port and then poll the line status at base + 5. What sits at the far end is
 * chosen by settings: nothing, a floating line, a terminal with or without a script, or a
 * pseudo-terminal. open_port leaves DTR and RTS down, so a test that wants a script's bytes raises
 * them itself at base + 4.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_retrace.h"
#include "pc/pc_uart.h"
#include "temp_dir.h"

namespace {

constexpr uint16_t COM1 = 0x3f8;
constexpr uint16_t COM2 = 0x2f8;
// 10 bits (start, 8 data, stop) at 115,200 bits a second.
constexpr double BYTE_AT_DIVISOR_1_NS = 10 * 1e9 / 115200;

// Takes the list by value so the clock setting can be added to it. The reset makes a new machine,
// so tests can call this in a loop over settings.
void fresh(std::vector<std::string> extra = {})
{
    extra.push_back("QUILLAMO_PC_CLOCK=virtual");
    pc_reset_with(extra);
}

// What the serial driver's open does: FIFOs on, divisor 1, 8N1.
void open_port(uint16_t base)
{
    outportb(base + 2, 0x07);
    // Bit 7 turns offsets 0 and 1 into the divisor latch. The last write clears it again; without
    // that, later data reads and writes would go to the divisor.
    outportb(base + 3, 0x80);
    outportb(base + 0, 1);
    outportb(base + 1, 0);
    outportb(base + 3, 0x03);
}

TEST(PcUart, FifoIdentificationTellsTheKind)
{
    struct {
        const char *kind;
        uint8_t iir;
    } cases[] = {
        {"16550a", 0xc1},
        {"16550", 0x81},
        {"8250", 0x01},
        {"none", 0xff},
    };
    for (const auto &c : cases) {
        fresh({std::string("QUILLAMO_PC_COM2=") + c.kind});
        // Asks for the FIFOs; the top two bits of the value read back then tell the kind: both for
        // a 16550A, only bit 7 for a 16550, none for an 8250. An absent port reads 0xff.
        outportb(COM2 + 2, 0x07);
        EXPECT_EQ(inportb(COM2 + 2), c.iir) << c.kind;
        EXPECT_EQ(inportb(COM1 + 2), 0x01) << "COM1 stays a 16550A with FIFOs off";
    }
}

TEST(PcUart, ModemStatusFollowsThePeer)
{
    temp_dir dir;
    write_host_file("script", "x");
    struct {
        const char *peer;
        uint8_t msr;
        bool data_ready;
    } cases[] = {
        {"none", 0x00, false},
        {"floating", 0xf0, true},
        {"terminal:script", 0xb0, false},  // CTS, DSR, DCD; nothing sent before DTR and RTS
    };
    for (const auto &c : cases) {
        fresh({std::string("QUILLAMO_PC_COM1_PEER=") + c.peer});
        open_port(COM1);
        EXPECT_EQ(inportb(COM1 + 6), c.msr) << c.peer;
        pc_run_for(PC_NS_PER_MS);
        EXPECT_EQ((inportb(COM1 + 5) & 0x01) != 0, c.data_ready) << c.peer;
    }
    fresh({"QUILLAMO_PC_COM1_PEER=floating"});
    // Reading the data register does not empty a floating line: data ready is still set
    // afterwards.
    EXPECT_EQ(inportb(COM1), 0xff);  // the noise of an open line
    EXPECT_EQ(inportb(COM1 + 5) & 0x01, 0x01);
}

TEST(PcUart, TerminalBytesArriveAtTheLineRateOnceDtrAndRtsAreUp)
{
    temp_dir dir;
    write_host_file("script", "ok!");
    fresh({"QUILLAMO_PC_COM1_PEER=terminal:script"});
    open_port(COM1);
    outportb(COM1 + 4, 0x01);  // DTR alone: the terminal waits
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(inportb(COM1 + 5) & 0x01, 0);
    outportb(COM1 + 4, 0x03);
    int64_t up = pc_now_ns();
    std::string got;
    for (int k = 1; k <= 3; k++) {
        while (!(inportb(COM1 + 5) & 0x01)) {
        }
        // Polling waits for the arrival itself.
        EXPECT_EQ(pc_now_ns(), up + static_cast<int64_t>(k * BYTE_AT_DIVISOR_1_NS)) << k;
        // Taking the byte clears data ready, so the next round really waits for the next arrival.
        got.push_back(static_cast<char>(inportb(COM1)));
    }
    EXPECT_EQ(got, "ok!");
    EXPECT_EQ(pc_uart_byte_ns(0), static_cast<int64_t>(BYTE_AT_DIVISOR_1_NS));
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(inportb(COM1 + 5) & 0x01, 0);
}

TEST(PcUart, ReceiveBufferHoldsSixteenWithFifosElseOne)
{
    temp_dir dir;
    write_host_file("script", std::string(20, 'a'));
    struct {
        const char *kind;
        int held;
    } cases[] = {{"16550a", 16}, {"16550", 1}, {"8250", 1}};
    for (const auto &c : cases) {
        fresh({std::string("QUILLAMO_PC_COM1=") + c.kind, "QUILLAMO_PC_COM1_PEER=terminal:script"});
        open_port(COM1);
        outportb(COM1 + 4, 0x03);
        // Twenty bytes need about 1.74 ms at this rate, so the whole script has arrived by now and
        // the excess is lost.
        pc_run_for(5 * PC_NS_PER_MS);
        // Kept in a variable because the read itself clears the overrun bit, as the next check
        // shows.
        uint8_t status = inportb(COM1 + 5);
        EXPECT_EQ(status & 0x02, 0x02) << c.kind;  // overrun
        EXPECT_EQ(inportb(COM1 + 5) & 0x02, 0x00) << "reading the status clears it";
        int held = 0;
        while (inportb(COM1 + 5) & 0x01) {
            inportb(COM1);
            held++;
        }
        EXPECT_EQ(held, c.held) << c.kind;
    }
}

TEST(PcUart, TransmitterTimingAndThePeerReceives)
{
    temp_dir dir;
    // An empty script gives a peer that sends nothing but still records what it receives.
    write_host_file("script", "");
    fresh({"QUILLAMO_PC_COM1_PEER=terminal:script", "QUILLAMO_PC_COM1=8250"});
    open_port(COM1);
    EXPECT_EQ(inportb(COM1 + 5) & 0x60, 0x60);
    outportb(COM1, 'h');  // straight into the shift register
    // Bit 5 means the holding register is free, bit 6 that the shift register is empty too. One
    // byte in flight leaves only bit 5, and a second one clears both.
    EXPECT_EQ(inportb(COM1 + 5) & 0x60, 0x20);
    outportb(COM1, 'i');  // waits in the holding register
    // The write happened one port access before the clock reading.
    int64_t written = pc_now_ns() - PC_PORT_COST_NS;
    EXPECT_EQ(inportb(COM1 + 5) & 0x60, 0x00);
    while (!(inportb(COM1 + 5) & 0x20)) {
    }
    EXPECT_EQ(pc_uart_peer_received(0), "h");
    // The holding register frees when 'h' has left and 'i' moves up. 'h' was already under way
    // when 'i' was written, so the wait is at most one byte time.
    EXPECT_LE(pc_now_ns() - written, static_cast<int64_t>(BYTE_AT_DIVISOR_1_NS));
    while (!(inportb(COM1 + 5) & 0x40)) {
    }
    EXPECT_EQ(pc_uart_peer_received(0), "hi");
}

TEST(PcUart, SlowerDivisorsAndLongerFramesTakeLonger)
{
    fresh();
    struct {
        uint8_t divisor, lcr;
        double bits;
    } cases[] = {{1, 0x03, 10}, {12, 0x03, 10}, {1, 0x1f, 12}, {3, 0x02, 9}};
    for (const auto &c : cases) {
        outportb(COM1 + 3, 0x80);
        outportb(COM1, c.divisor);
        outportb(COM1 + 1, 0);
        outportb(COM1 + 3, c.lcr);
        EXPECT_EQ(pc_uart_byte_ns(0), static_cast<int64_t>(c.bits * c.divisor * 1e9 / 115200));
    }
}

TEST(PcUart, ScratchAndDivisorLatchReadBack)
{
    fresh();
    outportb(COM1 + 7, 0x5a);
    EXPECT_EQ(inportb(COM1 + 7), 0x5a);
    // The same 8N1 setting as 0x03 with the divisor latch opened, so offsets 0 and 1 read back the
    // divisor instead of data and interrupt enables.
    outportb(COM1 + 3, 0x83);
    outportb(COM1, 0x34);
    outportb(COM1 + 1, 0x12);
    EXPECT_EQ(inportb(COM1), 0x34);
    EXPECT_EQ(inportb(COM1 + 1), 0x12);
    outportb(COM1 + 3, 0x03);
    EXPECT_EQ(inportb(COM1 + 1), 0x00);  // the interrupt enable register again
}

TEST(PcUart, PseudoTerminalCarriesBytesBothWays)
{
    fresh({"QUILLAMO_PC_COM2_PEER=pty"});
    const std::string &path = pc_uart_pty_path(1);
    ASSERT_FALSE(path.empty());
    // O_NOCTTY keeps the test process from taking the pseudo-terminal as its controlling terminal,
    // and O_NONBLOCK keeps a read from hanging when nothing is there.
    int host = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(host, 0);
    ASSERT_EQ(write(host, "hi", 2), 2);
    open_port(COM2);
    EXPECT_EQ(inportb(COM2 + 6) & 0x30, 0x30);
    outportb(COM2 + 4, 0x03);
    std::string got;
    while (got.size() < 2) {
        if (inportb(COM2 + 5) & 0x01)
            got.push_back(static_cast<char>(inportb(COM2)));
        // The kernel passes the bytes on in its own time; virtual time runs fast.
        ASSERT_LT(pc_now_ns(), 1000 * PC_NS_PER_S) << "nothing came from the pseudo-terminal";
    }
    EXPECT_EQ(got, "hi");
    outportb(COM2, 'o');
    outportb(COM2, 'k');
    // Both bytes must have left the transmitter, since time on the virtual clock advances only
    // while the test touches the machine.
    while (!(inportb(COM2 + 5) & 0x40)) {
    }
    std::string back;
    pollfd ready{host, POLLIN, 0};
    // This side waits in real time, up to 5 s for each arrival, and gathers the bytes piece by
    // piece because one read may return only the first.
    while (back.size() < 2 && poll(&ready, 1, 5000) == 1) {
        char buffer[8];
        ssize_t n = read(host, buffer, sizeof buffer);
        if (n <= 0)
            break;
        back.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(back, "ok");
    close(host);
    pc_stop();
    EXPECT_TRUE(pc_uart_pty_path(1).empty());
}

TEST(PcUart, TypedBytesGoOutAtOnceAndFileBytesWaitForDtrAndRts)
{
    temp_dir dir;
    write_host_file("script", "F");
    // Retrace number, port, then the bytes in hex: 'h' and 'i' at retrace 3.
    write_host_file("input", "3 com1 68 69\n");
    fresh({"QUILLAMO_PC_COM1_PEER=terminal:script", "QUILLAMO_PC_INPUT=input"});
    open_port(COM1);  // DTR and RTS stay down
    pc_run_retraces(2);
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(inportb(COM1 + 5) & 0x01, 0) << "nothing before retrace 3";
    pc_run_retraces(1);
    // The typed bytes are timed from the start of the retrace itself, not from when the program
    // next looks.
    int64_t typed = pc_retrace_start_ns(3);
    std::string got;
    for (int k = 1; k <= 2; k++) {
        while (!(inportb(COM1 + 5) & 0x01)) {
        }
        EXPECT_EQ(pc_now_ns(), typed + static_cast<int64_t>(k * BYTE_AT_DIVISOR_1_NS)) << k;
        got.push_back(static_cast<char>(inportb(COM1)));
    }
    EXPECT_EQ(got, "hi");
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(inportb(COM1 + 5) & 0x01, 0) << "the file's byte waits for DTR and RTS";
    outportb(COM1 + 4, 0x03);
    pc_run_for(PC_NS_PER_MS);
    EXPECT_EQ(inportb(COM1), 'F');
}

TEST(PcUart, TypingOnABareTerminalPastTheFifoOverruns)
{
    temp_dir dir;
    // Eighteen bytes, 'a' to 'r', against a FIFO of 16. The last two find it full and are dropped,
    // so the bytes read back end at 'p'.
    write_host_file("input", "2 com2 " + std::string("61 ") + "62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72\n");
    fresh({"QUILLAMO_PC_COM2_PEER=terminal", "QUILLAMO_PC_INPUT=input"});
    open_port(COM2);
    EXPECT_EQ(inportb(COM2 + 6) & 0xb0, 0xb0);
    pc_run_retraces(2);
    pc_run_for(5 * PC_NS_PER_MS);
    EXPECT_EQ(inportb(COM2 + 5) & 0x03, 0x03) << "data ready and overrun";
    std::string got;
    while (inportb(COM2 + 5) & 0x01)
        got.push_back(static_cast<char>(inportb(COM2)));
    EXPECT_EQ(got, "abcdefghijklmnop");
}

TEST(PcUart, WhatTheTerminalReceivedIsWrittenWhenTheMachineStops)
{
    temp_dir dir;
    fresh({"QUILLAMO_PC_COM3_PEER=terminal", "QUILLAMO_PC_COM3_RECEIVED=" + dir.path + "/got.bin"});
    constexpr uint16_t COM3 = 0x3e8;
    open_port(COM3);
    // The length is given because the text holds a zero byte, at which the string would otherwise
    // end.
    const std::string sent("ok\0\xff\n", 5);
    for (char c : sent) {
        while (!(inportb(COM3 + 5) & 0x20)) {
        }
        outportb(COM3, static_cast<uint8_t>(c));
    }
    // The holding register can be free while the last byte is still being shifted out, so this
    // waits for bit 6 before the machine stops.
    while (!(inportb(COM3 + 5) & 0x40)) {
    }
    EXPECT_FALSE(host_file_exists("got.bin")) << "written at the end, not before";
    pc_stop();
    EXPECT_EQ(read_host_file("got.bin"), sent);
    // A port with nothing connected received nothing: an empty file.
    fresh({"QUILLAMO_PC_COM4_RECEIVED=" + dir.path + "/none.bin"});
    pc_stop();
    EXPECT_TRUE(host_file_exists("none.bin"));
    EXPECT_EQ(read_host_file("none.bin"), "");
}

TEST(PcUart, WhatTheTerminalReceivedIsWrittenAtTheEndOfTheProcess)
{
    temp_dir dir;
    // The statement runs in a child process that ends through exit without pc_stop, so the file
    // read afterwards was written on the child's way out.
    EXPECT_EXIT(
        {
            fresh({"QUILLAMO_PC_COM1_PEER=terminal", "QUILLAMO_PC_COM1_RECEIVED=end.bin"});
            open_port(COM1);
            outportb(COM1, 'z');
            pc_run_for(PC_NS_PER_MS);
            exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EQ(read_host_file("end.bin"), "z");
}

TEST(PcUartDeath, MissingTerminalScriptStopsTheMachine)
{
    // The script is opened during the reset, so a wrong path ends the process with status 125
    // before a port is used.
    EXPECT_EXIT(fresh({"QUILLAMO_PC_COM3_PEER=terminal:/nonexistent/file"}),
                testing::ExitedWithCode(125), "cannot read the terminal script /nonexistent/file");
}

}  // namespace
