// The DOS timer driver on the stand-in PC's virtual clock: the millisecond
// clock and the BIOS ticks it passes on, callbacks, the high rate, sleeps,
// the interrupt's own safety, and the multitasking host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/pcspeaker.h"
#include "dos/dos.h"
#include "log.h"
#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_bios.h"
#include "pc/pc_pic.h"
#include "pc/pc_pit.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

constexpr int64_t MS = PC_NS_PER_MS;
// 12:00:00 on the real-time clock: the BIOS count the machine starts with.
constexpr uint32_t NOON_TICKS = 43200LL * 1193182 / 65536;

class DosTimer : public testing::Test {
protected:
    temp_dir dir;

    void SetUp() override
    {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_RTC=12:00:00"});
        sys_drv = &dos_system_driver;
        timer_drv = &dos_timer_driver;
        mouse_drv = &dos_mouse_driver;
        pcspeaker_drv = &dos_pcspeaker_driver;
        log_init(true);
    }
    void TearDown() override
    {
        timer_drv->set_high_res(false);
        timer_drv->shutdown();
        log_close();
    }
    static std::string log_text() { return read_host_file("quillamo.log"); }
};

uint32_t bios_now()
{
    return static_cast<uint32_t>(biostime(0, 0));
}

uint32_t millis_of_bios(uint32_t ticks)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<float>(ticks) * 54.924656f));
}

TEST_F(DosTimer, ClockOverTenSecondsWithBiosTicksPassedOn)
{
    EXPECT_EQ(timer_drv->get_ticks(), NOON_TICKS);
    EXPECT_EQ(timer_drv->get_millis(), millis_of_bios(NOON_TICKS));

    timer_drv->init();
    EXPECT_EQ(timer_drv->get_millis(), 0u);  // the clock restarts at install
    EXPECT_FALSE(pc_bios_vector_is_default(8));
    EXPECT_EQ(pc_pit_channel_state(0)->mode, 2);
    EXPECT_EQ(pc_pit_channel_state(0)->count, 1193u);

    uint32_t bios_before = bios_now();
    pc_run_for(10000 * MS);
    uint32_t millis = timer_drv->get_millis();
    // 1,193,182 / 1193 interrupts a second.
    EXPECT_GE(millis, 10001u);
    EXPECT_LE(millis, 10002u);
    EXPECT_EQ(timer_drv->get_ticks(), millis);
    // Every 54th tick reaches the BIOS, which counts it: about 18.5 a second.
    uint32_t chained = millis / 54;
    EXPECT_EQ(bios_now() - bios_before, chained);

    timer_drv->shutdown();
    EXPECT_TRUE(pc_bios_vector_is_default(8));
    EXPECT_EQ(pc_pit_channel_state(0)->mode, 3);
    EXPECT_EQ(pc_pit_channel_state(0)->count, 65536u);
    // The time of day is set again from the real-time clock, to a whole tick.
    uint32_t expected = static_cast<uint32_t>(43210 * 18.2067597);
    EXPECT_EQ(timer_drv->get_ticks(), expected);
    EXPECT_EQ(timer_drv->get_millis(), millis_of_bios(expected));

    char shutdown_line[128];
    snprintf(shutdown_line, sizeof shutdown_line,
             "dos:timer_shutdown: %u old ticks, %u millis\n", chained, millis);
    EXPECT_EQ(log_text(), std::string("dos:timer_init: DOS version 7.10\n"
                                      "dos:timer_init: Bare metal DPMI server detected\n"
                                      "dos:timer_init: Replacing DOS timer interrupt...\n") +
                              shutdown_line);
}

TEST_F(DosTimer, SecondStartOnlyLogsAndSecondShutdownDoesNothing)
{
    timer_drv->init();
    pc_run_for(5 * MS);
    timer_drv->init();
    EXPECT_GE(timer_drv->get_millis(), 4u);  // not restarted
    timer_drv->shutdown();
    timer_drv->shutdown();
    std::string log = log_text();
    EXPECT_EQ(log.find("Replacing"), log.rfind("Replacing"));
    EXPECT_NE(log.find("Bare metal"), log.rfind("Bare metal"));
    EXPECT_EQ(log.find("dos:timer_shutdown"), log.rfind("dos:timer_shutdown"));
}

TEST_F(DosTimer, BiosTimeBeforeInstallRunsAtEighteenTicksASecond)
{
    uint32_t before = timer_drv->get_ticks();
    pc_run_for(1000 * MS);
    EXPECT_EQ(timer_drv->get_ticks() - before, 18u);
    uint32_t step = timer_drv->get_millis();
    pc_run_for(55 * MS);
    // One BIOS tick; the single-precision product is exact to 4 ms at noon.
    EXPECT_GE(timer_drv->get_millis() - step, 52u);
    EXPECT_LE(timer_drv->get_millis() - step, 58u);
}

// A callback that notes the clock at each call and answers a script of
// intervals (the last one repeats).
struct recorder {
    std::vector<uint32_t> answers;
    std::vector<uint32_t> calls;
    int32_t id = 0;
    uint32_t last_interval = 0;
};

uint32_t record_call(void *param, int32_t id, uint32_t interval)
{
    auto *r = static_cast<recorder *>(param);
    r->id = id;
    r->last_interval = interval;
    r->calls.push_back(timer_drv->get_millis());
    size_t i = std::min(r->calls.size(), r->answers.size()) - 1;
    return r->answers[i];
}

uint32_t never_called(void *, int32_t, uint32_t)
{
    ADD_FAILURE() << "a callback with interval 0 was called";
    return 0;
}

std::string pointer_text(timer_callback cb)
{
    char text[32];
    snprintf(text, sizeof text, "%p", reinterpret_cast<void *>(cb));
    return text;
}

TEST_F(DosTimer, CallbacksRunAtTheirIntervals)
{
    timer_drv->init();
    recorder once, five, every;
    once.answers = {0};
    five.answers = {5};
    every.answers = {1};
    // Slot 0 never runs; slot 1 removes itself at its first call, and the
    // last slot, moved into its place, skips that tick.
    int32_t id_zero = timer_drv->add_callback(0, never_called, nullptr);
    int32_t id_once = timer_drv->add_callback(4, record_call, &once);
    int32_t id_five = timer_drv->add_callback(2, record_call, &five);
    int32_t id_every = timer_drv->add_callback(1, record_call, &every);
    EXPECT_EQ(id_once, id_zero + 1);
    EXPECT_EQ(id_five, id_zero + 2);
    EXPECT_EQ(id_every, id_zero + 3);
    uint32_t m0 = timer_drv->get_millis();

    ASSERT_TRUE(pc_run_until([&] { return every.calls.size() >= 12; }, 100 * MS));
    EXPECT_EQ(once.calls, std::vector<uint32_t>{m0 + 4});
    EXPECT_EQ(once.id, id_once);
    EXPECT_EQ((std::vector<uint32_t>(every.calls.begin(), every.calls.begin() + 6)),
              (std::vector<uint32_t>{m0 + 1, m0 + 2, m0 + 3, m0 + 5, m0 + 6, m0 + 7}));
    EXPECT_EQ((std::vector<uint32_t>(five.calls.begin(), five.calls.begin() + 3)),
              (std::vector<uint32_t>{m0 + 2, m0 + 7, m0 + 12}));
    EXPECT_EQ(five.last_interval, 5u);
    EXPECT_FALSE(timer_drv->remove_callback(id_once));  // removed itself

    std::string log = log_text();
    std::string first_add = "timer_add_callback: Adding timer id " + std::to_string(id_zero) +
                            " to slot 0\ntimer_print: 1 slots\n[0] id: " +
                            std::to_string(id_zero) + ", count: 0, interval: 0, callback: " +
                            pointer_text(never_called) + "\n";
    EXPECT_NE(log.find(first_add), std::string::npos) << log;

    // Slots now: zero, every (moved), five.
    size_t before = log_text().size();
    EXPECT_TRUE(timer_drv->remove_callback(id_five));
    EXPECT_FALSE(timer_drv->remove_callback(id_five));
    std::string removal = log_text().substr(before);
    EXPECT_EQ(removal.substr(0, removal.find('\n') + 1),
              "timer_remove_callback: Removing timer id " + std::to_string(id_five) +
                  " from slot 2\n");
    EXPECT_EQ(removal.find("timer_remove_callback", 1), std::string::npos);
    EXPECT_TRUE(timer_drv->remove_callback(id_every));
    EXPECT_TRUE(timer_drv->remove_callback(id_zero));
}

TEST_F(DosTimer, TableHolds256CallbacksAndIdsAreNeverReused)
{
    timer_drv->init();
    std::vector<int32_t> ids;
    for (int i = 0; i < 256; i++)
        ids.push_back(timer_drv->add_callback(0, never_called, nullptr));
    for (int i = 1; i < 256; i++)
        EXPECT_EQ(ids[static_cast<size_t>(i)], ids[0] + i);
    size_t before = log_text().size();
    EXPECT_EQ(timer_drv->add_callback(1, never_called, nullptr), 0);
    EXPECT_EQ(log_text().size(), before);  // a full table logs nothing
    EXPECT_TRUE(timer_drv->remove_callback(ids[10]));
    EXPECT_EQ(timer_drv->add_callback(0, never_called, nullptr), ids[255] + 1);
    // The table as the log shows it: the last slot took the place of slot 10.
    std::string log = log_text();
    std::string tail = log.substr(log.rfind("timer_print: 256 slots\n"));
    EXPECT_NE(tail.find("[10] id: " + std::to_string(ids[255]) + ","), std::string::npos);
    EXPECT_NE(tail.find("[255] id: " + std::to_string(ids[255] + 1) + ","), std::string::npos);
    pc_run_for(5 * MS);  // none of them is due
    for (int32_t id = ids[0]; id <= ids[255] + 1; id++)
        timer_drv->remove_callback(id);
    EXPECT_FALSE(timer_drv->remove_callback(ids[0]));
}

TEST_F(DosTimer, HighRateAndBack)
{
    timer_drv->set_high_res(true);  // ignored before the start
    EXPECT_FALSE(timer_drv->get_high_res());
    timer_drv->init();
    EXPECT_TRUE(timer_drv->has_high_res());
    EXPECT_FALSE(timer_drv->get_high_res());

    timer_drv->set_high_res(true);
    EXPECT_TRUE(timer_drv->get_high_res());
    EXPECT_EQ(pc_pit_channel_state(0)->count, 74u);
    uint32_t m = timer_drv->get_millis();
    pc_run_for(1000 * MS);
    // 16,124 interrupts a second, every 16th a millisecond.
    uint32_t fast = timer_drv->get_millis() - m;
    EXPECT_GE(fast, 1007u);
    EXPECT_LE(fast, 1008u);

    timer_drv->set_high_res(false);
    EXPECT_FALSE(timer_drv->get_high_res());
    EXPECT_EQ(pc_pit_channel_state(0)->count, 1193u);
    m = timer_drv->get_millis();
    pc_run_for(1000 * MS);
    uint32_t normal = timer_drv->get_millis() - m;
    EXPECT_GE(normal, 1000u);
    EXPECT_LE(normal, 1001u);
}

struct flag_probe {
    int enabled_after_rate_change = -1;
};

uint32_t change_rate_in_interrupt(void *param, int32_t, uint32_t)
{
    timer_drv->set_high_res(true);
    timer_drv->set_high_res(false);
    int was = disable();
    static_cast<flag_probe *>(param)->enabled_after_rate_change = was;
    return 0;
}

TEST_F(DosTimer, RateChangesKeepTheInterruptFlagTheyFind)
{
    timer_drv->init();
    flag_probe probe;
    timer_drv->add_callback(1, change_rate_in_interrupt, &probe);
    ASSERT_TRUE(pc_run_until([&] { return probe.enabled_after_rate_change >= 0; }, 10 * MS));
    EXPECT_EQ(probe.enabled_after_rate_change, 0);  // still shut out inside the handler

    timer_drv->set_high_res(true);
    int was = disable();
    EXPECT_EQ(was, 1);  // the main loop gets its interrupts back
    timer_drv->set_high_res(false);
    EXPECT_EQ(disable(), 0);  // and a caller that held them off keeps them off
    enable();

    uint32_t m = timer_drv->get_millis();
    pc_run_for(100 * MS);
    EXPECT_GE(timer_drv->get_millis() - m, 99u);
}

struct nest_probe {
    bool done = false;
    uint32_t millis_before = 0, millis_after = 0;
    uint8_t in_service_after = 0xFF;
    uint8_t requests_after = 0xFF;
};

// A callback that acknowledges its tick early and lets interrupts in, then
// waits past the next tick: that tick nests into the busy handler.
uint32_t let_the_next_tick_in(void *param, int32_t, uint32_t)
{
    auto *p = static_cast<nest_probe *>(param);
    p->millis_before = timer_drv->get_millis();
    enable();
    outportb(0x20, 0x20);
    int64_t until = pc_now_ns() + 1500 * PC_NS_PER_US;
    while (pc_now_ns() < until)
        inportb(0x61);
    p->in_service_after = pc_pic_isr(0);
    p->requests_after = pc_pic_irr(0);
    p->millis_after = timer_drv->get_millis();
    disable();
    p->done = true;
    return 0;
}

TEST_F(DosTimer, NestedTickIsAcknowledgedAndTheClockRuns)
{
    timer_drv->init();
    nest_probe probe;
    timer_drv->add_callback(3, let_the_next_tick_in, &probe);
    ASSERT_TRUE(pc_run_until([&] { return probe.done; }, 20 * MS));
    // The nested tick was taken, dropped, and acknowledged: nothing is left in
    // service or waiting to block the ticks that follow.
    EXPECT_EQ(probe.millis_after, probe.millis_before);
    EXPECT_EQ(probe.in_service_after & 1, 0);
    EXPECT_EQ(probe.requests_after & 1, 0);
    uint32_t m = timer_drv->get_millis();
    pc_run_for(100 * MS);
    EXPECT_GE(timer_drv->get_millis() - m, 99u);
}

// A callback that lets interrupts in and runs past the next tick: that tick
// waits until the handler acknowledges its own.
uint32_t run_long_with_interrupts_on(void *param, int32_t, uint32_t)
{
    enable();
    int64_t until = pc_now_ns() + 1500 * PC_NS_PER_US;
    while (pc_now_ns() < until)
        inportb(0x61);
    *static_cast<bool *>(param) = true;
    return 0;
}

TEST_F(DosTimer, ClockKeepsRunningAfterACallbackLetsInterruptsIn)
{
    timer_drv->init();
    bool done = false;
    timer_drv->add_callback(2, run_long_with_interrupts_on, &done);
    ASSERT_TRUE(pc_run_until([&] { return done; }, 20 * MS));
    uint32_t m = timer_drv->get_millis();
    pc_run_for(100 * MS);
    EXPECT_GE(timer_drv->get_millis() - m, 99u);
    EXPECT_EQ(pc_pic_isr(0), 0);
}

TEST_F(DosTimer, SleepCountsMillisecondsOnceInstalled)
{
    timer_drv->init();
    uint32_t m = timer_drv->get_millis();
    EXPECT_EQ(timer_drv->sleep(1), 2u);  // two increments right after install
    EXPECT_EQ(timer_drv->get_millis() - m, 2u);
    EXPECT_EQ(timer_drv->sleep(0), 1u);
    m = timer_drv->get_millis();
    EXPECT_EQ(timer_drv->sleep(10), 11u);
    EXPECT_EQ(timer_drv->get_millis() - m, 11u);
}

TEST_F(DosTimer, SleepCountsBiosTicksBeforeInstall)
{
    int64_t t0 = pc_now_ns();
    EXPECT_EQ(timer_drv->sleep(0), 1u);
    EXPECT_LE(pc_now_ns() - t0, 55 * MS);
    t0 = pc_now_ns();
    EXPECT_EQ(timer_drv->sleep(100), 2u);  // 100 / 54.9 + 1, truncated
    EXPECT_GE(pc_now_ns() - t0, 54 * MS);
    EXPECT_LE(pc_now_ns() - t0, 110 * MS);
}

int poll_calls = 0;
int32_t poll_answer = 0;

int32_t polled()
{
    poll_calls++;
    return poll_answer;
}

TEST_F(DosTimer, PollCallsOnMultiplesOfItsPeriod)
{
    timer_drv->init();
    pc_run_for(3 * MS);
    uint32_t m = timer_drv->get_millis();
    ASSERT_GT(m, 0u);
    poll_calls = 0;
    EXPECT_TRUE(timer_poll(nullptr, 1));
    EXPECT_TRUE(timer_poll(polled, m + 1));  // not a multiple: not called
    EXPECT_TRUE(timer_poll(polled, 0));      // only 0 is a multiple of 0
    EXPECT_EQ(poll_calls, 0);
    poll_answer = 0;
    EXPECT_FALSE(timer_poll(polled, 1));
    poll_answer = 2;
    EXPECT_TRUE(timer_poll(polled, 1));
    EXPECT_EQ(poll_calls, 2);
}

TEST_F(DosTimer, TicksDuringMouseCallsAlsoReachTheBios)
{
    timer_drv->init();
    mouse_drv->init();
    uint32_t m = timer_drv->get_millis();
    uint32_t bios = bios_now();
    while (timer_drv->get_millis() - m < 200)
        mouse_drv->update();
    uint32_t ticks = timer_drv->get_millis() - m;
    uint32_t passed = bios_now() - bios;
    // Polling the mouse without pause, almost every tick comes during a call.
    EXPECT_GT(passed, ticks / 2);
    EXPECT_LE(passed, ticks / 54 + ticks + 1);
    timer_drv->shutdown();
    // The log counts only the regular 54th ticks.
    std::string log = log_text();
    std::string line = log.substr(log.find("dos:timer_shutdown: "));
    EXPECT_LT(std::stoul(line.substr(20)), passed / 2);
}

TEST_F(DosTimer, IdleOnBareMetalTakesNoTime)
{
    timer_drv->init();
    int64_t t0 = pc_now_ns();
    timer_idle();
    EXPECT_EQ(pc_now_ns(), t0);
}

TEST(DosTimerHost, MultitaskingHostGetsNoHighRateAndYields)
{
    temp_dir dir;
    run_result r = run_in_child([] {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_HOST=windows",
                       "QUILLAMO_PC_DOS=6.22"});
        timer_drv = &dos_timer_driver;
        pcspeaker_drv = &dos_pcspeaker_driver;
        log_init(true);
        timer_drv->init();
        pcspeaker_drv->init();
        printf("has_high_res=%d\n", timer_drv->has_high_res() ? 1 : 0);
        pcspeaker_play_sample(static_cast<uint8_t *>(calloc(100, 1)), 100, 8000);
        printf("high_res=%d mode=%d\n", timer_drv->get_high_res() ? 1 : 0,
               pcspeaker_state.mode);
        int64_t t0 = pc_now_ns();
        timer_idle();  // gives the slice away: the machine moves on to its next event
        printf("idle_waited=%d\n", pc_now_ns() > t0 ? 1 : 0);
        uint32_t m = timer_drv->get_millis();
        uint32_t slept = timer_drv->sleep(5);
        printf("slept=%u advanced=%u\n", slept, timer_drv->get_millis() - m);
        pcspeaker_drv->shutdown();
        timer_drv->shutdown();
        log_close();
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "has_high_res=0\nhigh_res=0 mode=0\nidle_waited=1\nslept=6 advanced=6\n");
    std::string log = read_host_file("quillamo.log");
    EXPECT_EQ(log.substr(0, log.find("dos:timer_init: Replacing")),
              "dos:timer_init: DOS version 6.22\n"
              "dos:timer_init: Windows DPMI server detected\n");
    EXPECT_NE(log.find("pcspeaker_play_sample: High-resolution timer missing (DOS inside "
                       "Windows?), sample playback disabled\n"),
              std::string::npos);
}

}  // namespace
