// The DOS serial driver on the stand-in PC's UARTs: every way an open goes,
// reads that end 50 ms after the last byte, and writes that wait for the
// peer's handshake at most 50 ms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "log.h"
#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_uart.h"
#include "temp_dir.h"

namespace {

constexpr int64_t MS = PC_NS_PER_MS;
// Base port of the UART. The tests add the standard register offsets to it: 0 and 1 for the
// divisor latch, 3 for line control and 4 for modem control.
constexpr uint16_t COM2 = 0x2F8;
constexpr uint16_t COM4 = 0x2E8;

// SetUp only writes the terminal's text. Each test calls start() itself, because the port settings
// have to be in place before the drivers initialise.
class DosSerial : public testing::Test {
protected:
    temp_dir dir;

    void SetUp() override { write_host_file("terminal.txt", "abc"); }
    // Undoes start() in reverse order. After OpenPaths, whose loop already does this for each
    // case, these calls run a second time.
    void TearDown() override
    {
        serial_drv->shutdown();
        timer_drv->shutdown();
        log_close();
    }
    // A machine with the given port settings, a terminal sending "abc" on
    // COM2, and the timer's millisecond clock.
    void start(std::vector<std::string> settings = {})
    {
        settings.push_back("QUILLAMO_PC_CLOCK=virtual");
        settings.push_back("QUILLAMO_PC_COM2_PEER=terminal:" + dir.path + "/terminal.txt");
        pc_reset_with(settings);
        timer_drv = &dos_timer_driver;
        serial_drv = &dos_serial_driver;
        log_init(true);
        timer_drv->init();
        serial_drv->init();
        // Marked after both init calls, so new_log() leaves out whatever was logged during
        // start-up.
        log_start = log_text().size();
    }
    static std::string log_text() { return read_host_file("quillamo.log"); }
    // The log lines written since the last look.
    std::string new_log()
    {
        // One read of the file supplies both the returned text and the new mark, so no line is
        // skipped or returned twice. The mark must not lie beyond the end of the log, or substr
        // throws.
        std::string log = log_text();
        std::string lines = log.substr(log_start);
        log_start = log.size();
        return lines;
    }
    size_t log_start = 0;
};

TEST_F(DosSerial, OpenPaths)
{
    struct {
        const char *what;
        std::vector<std::string> settings;
        std::vector<const char *> names;  // opened in order; "" stands for null
        std::string log;
        bool open;
    } cases[] = {
        {"a terminal on COM2", {}, {"COM2"}, "serial_open_device: listening on UART COM2\n", true},
        {"names are matched exactly", {}, {"com1"},
         "serial_open_device: Unknown device com1, ignoring\n", false},
        {"null with no port open", {}, {""}, "", false},
        {"nothing connected still opens", {}, {"COM4"},
         "serial_open_device: listening on UART COM4\n", true},
        {"no UART", {"QUILLAMO_PC_COM1=none"}, {"COM1"},
         "serial_open_device: 16550 UART not found for COM1 (ff), serial disabled\n", false},
        {"an 8250", {"QUILLAMO_PC_COM1=8250"}, {"COM1"},
         "serial_open_device: 16550 UART not found for COM1 (01), serial disabled\n", false},
        {"a 16550 without working FIFOs", {"QUILLAMO_PC_COM3=16550"}, {"COM3"},
         "serial_open_device: 16550 UART not found for COM3 (81), serial disabled\n", false},
        {"a floating line", {"QUILLAMO_PC_COM3_PEER=floating"}, {"COM3"},
         "serial_open_device: nothing on the other end of COM3, serial disabled\n", false},
        {"an unknown name reopens the open port under that name", {}, {"COM2", "LPT1"},
         "serial_open_device: listening on UART COM2\n"
         "serial_open_device: Unknown device LPT1, ignoring\n"
         "serial_open_device: listening on UART LPT1\n",
         true},
        {"null reopens the open port", {}, {"COM2", ""},
         "serial_open_device: listening on UART COM2\n"
         "serial_open_device: listening on UART (null)\n",
         true},
    };
    for (const auto &c : cases) {
        start(c.settings);
        // Nothing is closed between two names, so in the two-name cases the second open meets a
        // port that is already open.
        for (const char *name : c.names)
            serial_drv->open_device(*name ? name : nullptr);
        EXPECT_EQ(new_log(), c.log) << c.what;
        // An open port reads its receive buffer; a closed one answers 0xFF.
        EXPECT_EQ(serial_drv->read_byte() != 0xFF, c.open) << c.what;
        // The next case calls start() again, so this one has to let go of its drivers and log
        // first.
        serial_drv->shutdown();
        timer_drv->shutdown();
        log_close();
    }
}

TEST_F(DosSerial, OpenSetsTheFastestRateAndCloseDropsTheLines)
{
    start();
    serial_drv->open_device("COM2");
    // Bit 7 of line control switches offsets 0 and 1 from data and interrupt enable to the divisor
    // latch. Writing 0x03 afterwards clears it again and keeps 8 data bits, no parity and one stop
    // bit.
    outportb(COM2 + 3, 0x80);
    EXPECT_EQ(inportb(COM2 + 0), 1);  // divisor 1: 115,200 bits a second
    EXPECT_EQ(inportb(COM2 + 1), 0);
    outportb(COM2 + 3, 0x03);
    // Ten bits on the line per byte, with start and stop bit: 10 / 115,200 s is 86,805.5 ns, cut
    // to whole nanoseconds. Index 1 is COM2.
    EXPECT_EQ(pc_uart_byte_ns(1), 86805);
    serial_drv->close_device();
    EXPECT_EQ(inportb(COM2 + 4), 0);  // DTR and RTS off
    EXPECT_FALSE(serial_drv->rx_ready());
    EXPECT_FALSE(serial_drv->tx_ready());
    EXPECT_EQ(serial_drv->read_byte(), 0xFF);
    uint8_t buffer[4];
    EXPECT_EQ(serial_drv->read(buffer, 4), 0u);
    EXPECT_EQ(serial_drv->write(buffer, 4), 0u);
    EXPECT_EQ(serial_drv->printf("%d", 5), 0);
    serial_drv->write_byte('x');
    // Over eleven byte times, enough for a stray byte to have reached the peer.
    pc_run_for(1 * MS);
    EXPECT_EQ(pc_uart_peer_received(1), "");
}

TEST_F(DosSerial, ReadsEndFiftyMillisecondsAfterTheLastByte)
{
    start();
    serial_drv->open_device("COM2");
    EXPECT_FALSE(serial_drv->rx_ready());  // the terminal waits for DTR and RTS
    uint8_t buffer[10] = {};
    // Even a read of no bytes raises DTR and RTS, which is what sets the terminal sending.
    EXPECT_EQ(serial_drv->read(buffer, 0), 0u);
    EXPECT_EQ(inportb(COM2 + 4), 0x03);  // the lines stay up after a read
    // The three bytes need about 0.26 ms on the line.
    pc_run_for(1 * MS);
    EXPECT_TRUE(serial_drv->rx_ready());

    uint32_t m = timer_drv->get_millis();
    // Asks for more than the terminal has, so the timeout ends the read and not a full buffer.
    EXPECT_EQ(serial_drv->read(buffer, 10), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 3), "abc");
    uint32_t waited = timer_drv->get_millis() - m;
    EXPECT_GE(waited, 50u);
    EXPECT_LE(waited, 51u);

    // Silence: nothing after 50 ms.
    m = timer_drv->get_millis();
    EXPECT_EQ(serial_drv->read(buffer, 10), 0u);
    EXPECT_EQ(timer_drv->get_millis() - m, 50u);
}

TEST_F(DosSerial, ReadReturnsAsSoonAsTheBufferIsFull)
{
    start();
    serial_drv->open_device("COM2");
    uint8_t buffer[2] = {};
    int64_t t0 = pc_now_ns();
    // The terminal has three bytes to send, so the buffer fills before the line falls silent. Two
    // bytes take about 0.17 ms, far below the 50 ms timeout.
    EXPECT_EQ(serial_drv->read(buffer, 2), 2u);
    EXPECT_LT(pc_now_ns() - t0, 1 * MS);  // two bytes on the line, no waiting
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[1], 'b');
}

TEST_F(DosSerial, WritesGoToTheTerminalAndDropRts)
{
    start();
    serial_drv->open_device("COM2");
    EXPECT_TRUE(serial_drv->tx_ready());
    const char *text = "hello";
    EXPECT_EQ(serial_drv->write(reinterpret_cast<const uint8_t *>(text), 5), 5u);
    // A read leaves both lines up (0x03), whereas a write leaves only DTR.
    EXPECT_EQ(inportb(COM2 + 4), 0x01);  // RTS off, DTR on
    pc_run_for(2 * MS);
    EXPECT_EQ(pc_uart_peer_received(1), "hello");

    std::string long_text(2000, 'x');
    // The formatted text would be 2,001 characters. It is cut to 1,023, so the exclamation mark is
    // lost, and the result counts what was kept.
    EXPECT_EQ(serial_drv->printf("%s!", long_text.c_str()), 1023);
    // 1,023 bytes take about 89 ms at this rate.
    pc_run_for(100 * MS);
    EXPECT_EQ(pc_uart_peer_received(1), "hello" + std::string(1023, 'x'));
}

TEST_F(DosSerial, WriteWithNothingConnectedTimesOut)
{
    start();
    serial_drv->open_device("COM4");
    EXPECT_FALSE(serial_drv->tx_ready());  // no CTS, no DSR
    const char *text = "hello";
    uint32_t m = timer_drv->get_millis();
    // The timeout ends the whole write. Waiting 50 ms for each of the five bytes would take 250
    // ms.
    EXPECT_EQ(serial_drv->write(reinterpret_cast<const uint8_t *>(text), 5), 0u);
    uint32_t waited = timer_drv->get_millis() - m;
    EXPECT_GE(waited, 50u);
    EXPECT_LE(waited, 51u);
    // RTS is dropped even though no byte went out.
    EXPECT_EQ(inportb(COM4 + 4), 0x01);
    m = timer_drv->get_millis();
    // Unlike write(), the result doesn't show that nothing was sent. Only a closed port gives 0
    // here, as the close test expects.
    EXPECT_EQ(serial_drv->printf("%s", text), 5);  // the length formatted
    EXPECT_LE(timer_drv->get_millis() - m, 51u);
}

}  // namespace
