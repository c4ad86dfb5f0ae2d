// The recording driver tables the engine's unit tests run on, and their
// timer callbacks held against the DOS timer driver's on the stand-in PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "drivers.h"
#include "pc/pc.h"
#include "recording_drivers.h"

namespace {

struct calls_seen {
    std::vector<uint32_t> at;  // the clock at each call
    uint32_t next = 0;         // what the callback returns
};

uint32_t clock_now = 0;

uint32_t note_call(void *param, int32_t, uint32_t)
{
    auto *seen = static_cast<calls_seen *>(param);
    seen->at.push_back(clock_now);
    return seen->next;
}

void tick(uint32_t ms)
{
    for (uint32_t i = 0; i < ms; i++) {
        clock_now++;
        rec_timer_tick(1);
    }
}

class RecordingTimer : public testing::Test {
protected:
    void SetUp() override
    {
        drivers_bind();
        rec_reset();
        clock_now = 0;
    }
};

TEST_F(RecordingTimer, CallbackRunsEveryIntervalAndTakesTheNewInterval)
{
    calls_seen seen;
    seen.next = 5;
    int32_t id = opl_drv->add_callback(3, note_call, &seen);
    EXPECT_EQ(id, 1);
    tick(14);
    // First after 3 ticks, then every 5 as the callback asked.
    EXPECT_EQ(seen.at, (std::vector<uint32_t>{3, 8, 13}));
}

TEST_F(RecordingTimer, CallbackReturningZeroIsNotCalledAgain)
{
    calls_seen once;
    calls_seen kept;
    kept.next = 2;
    opl_drv->add_callback(2, note_call, &once);
    opl_drv->add_callback(2, note_call, &kept);
    tick(7);
    EXPECT_EQ(once.at, std::vector<uint32_t>{2});
    // Moved into the removed slot at tick 2, it is looked at again only from
    // tick 3 on, as in the DOS timer's interrupt.
    EXPECT_EQ(kept.at, (std::vector<uint32_t>{3, 5, 7}));
    EXPECT_EQ(rec_timer_callback_count(), 1);
}

TEST_F(RecordingTimer, At256CallbacksAddFailsAndIdsAreNeverReused)
{
    calls_seen seen;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < 256; i++)
        ids.push_back(opl_drv->add_callback(1000, note_call, &seen));
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 256);
    EXPECT_EQ(opl_drv->add_callback(1000, note_call, &seen), 0);
    EXPECT_EQ(rec_timer_callback_count(), 256);

    EXPECT_TRUE(opl_drv->remove_callback(17));
    EXPECT_FALSE(opl_drv->remove_callback(17));
    EXPECT_FALSE(opl_drv->remove_callback(9999));
    // The freed place gets a new id, never the removed one.
    EXPECT_EQ(opl_drv->add_callback(1000, note_call, &seen), 257);
}

TEST_F(RecordingTimer, ClockAnswersScriptedValuesThenTheTickedClock)
{
    rec_script_millis({100, 250});
    EXPECT_EQ(timer_drv->get_millis(), 100u);
    EXPECT_EQ(timer_drv->get_millis(), 250u);
    rec_timer_tick(7);
    EXPECT_EQ(timer_drv->get_millis(), 7u);
    EXPECT_EQ(rec_calls(), (std::vector<std::string>{"timer.get_millis()", "timer.get_millis()",
                                                      "timer.get_millis()"}));
}

// ---- The recording timer against the DOS timer ------------------------------

struct timer_run;

// A callback's registration: it answers its script of intervals (the last one
// repeats) and, if asked, removes another registration when it is called.
struct timer_probe {
    timer_run *run;
    std::string tag;
    std::vector<uint32_t> answers;
    size_t calls = 0;
    int32_t removes = 0;
};

// One timer table under test: its add/remove slots (the OPL table's, as the
// engine reaches them), its clock, and how to let one millisecond pass.
struct timer_run {
    const timer_driver *timer;
    const opl_driver *opl;
    std::function<void()> tick{};
    std::vector<std::string> log{};  // every call of a callback and every result
    int32_t id_base = 0;             // the first id handed out, counted as 1
    uint32_t ms_base = 0;
    std::deque<timer_probe> probes{};
};

// Ids as counted from the run's first one, so that a DOS table that already
// handed out ids in this process compares with a fresh recording table.
std::string id_text(const timer_run *run, int32_t id)
{
    return id ? std::to_string(id - run->id_base + 1) : "0";
}

uint32_t probe_call(void *param, int32_t id, uint32_t interval)
{
    auto *p = static_cast<timer_probe *>(param);
    timer_run *run = p->run;
    run->log.push_back(p->tag + " called at " +
                       std::to_string(run->timer->get_millis() - run->ms_base) + " id " +
                       id_text(run, id) + " interval " + std::to_string(interval));
    if (p->removes)
        run->log.push_back(p->tag + " removes " + id_text(run, p->removes) + ": " +
                           std::to_string(run->opl->remove_callback(p->removes)));
    uint32_t answer = p->answers[std::min(p->calls, p->answers.size() - 1)];
    p->calls++;
    return answer;
}

int32_t run_add(timer_run *run, const std::string &tag, uint32_t interval,
                std::vector<uint32_t> answers, int32_t removes = 0)
{
    run->probes.push_back({run, tag, std::move(answers), 0, removes});
    int32_t id = run->opl->add_callback(interval, probe_call, &run->probes.back());
    if (id && !run->id_base)
        run->id_base = id;
    run->log.push_back("add " + tag + " -> " + id_text(run, id));
    return id;
}

bool run_remove(timer_run *run, int32_t id)
{
    bool found = run->opl->remove_callback(id);
    run->log.push_back("remove " + id_text(run, id) + " -> " + std::to_string(found));
    return found;
}

void run_ticks(timer_run *run, int n)
{
    for (int i = 0; i < n; i++)
        run->tick();
}

// Adds, removals (also from inside a tick), callbacks that remove themselves
// and change their interval, one that is never due, the 256 limit and ids
// after removals.
void run_sequence(timer_run *run)
{
    run->ms_base = run->timer->get_millis();
    int32_t a = run_add(run, "A", 3, {3});
    run_add(run, "B", 2, {0});  // once, at 2; D moves into its slot and misses tick 2
    int32_t c = run_add(run, "C", 2, {4});
    int32_t d = run_add(run, "D", 1, {1});
    run_ticks(run, 4);
    run_remove(run, a);  // C, the last, moves into slot 0
    run_remove(run, a);
    run_remove(run, a + 1000);
    run_add(run, "E", 1, {0});
    int32_t f = run_add(run, "F", 2, {5, 1, 0});
    int32_t g = run_add(run, "G", 0, {1});  // an interval of 0 is never reached
    int32_t h = run_add(run, "H", 3, {3}, d);
    run_ticks(run, 13);
    for (int32_t id : {c, d, f, g, h})
        run_remove(run, id);

    std::vector<int32_t> filled;
    for (;;) {
        int32_t id = run_add(run, "Z", 1000, {1000});
        if (!id)
            break;
        filled.push_back(id);
    }
    run->log.push_back("filled " + std::to_string(filled.size()));
    run_remove(run, filled[16]);
    run_remove(run, filled[200]);
    int32_t again = run_add(run, "Y", 1, {0});
    run_add(run, "X", 1000, {1000});
    run_add(run, "W", 1000, {1000});  // full again
    run_ticks(run, 1);                // Y, in the last slot but one, runs once
    for (int32_t id : filled)
        run_remove(run, id);
    run_remove(run, again);
    run_remove(run, again + 1);
}

class TimerMirror : public testing::Test {
protected:
    void SetUp() override
    {
        drivers_bind();
        rec_reset();
    }
    void TearDown() override { drivers_bind(); }
};

TEST_F(TimerMirror, RecordingTimerKeepsCallbacksAsTheDosTimerDoes)
{
    timer_run rec{.timer = &platform_timer_driver,
                  .opl = &platform_opl_driver,
                  .tick = [] { rec_timer_tick(1); }};
    run_sequence(&rec);

    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
    timer_drv = &dos_timer_driver;
    opl_drv = &dos_opl_driver;
    dos_timer_driver.init();
    timer_run dos{.timer = &dos_timer_driver, .opl = &dos_opl_driver};
    dos.tick = [&dos] {
        uint32_t next = dos.timer->get_millis() + 1;
        ASSERT_TRUE(
            pc_run_until([&] { return dos.timer->get_millis() >= next; }, 10 * PC_NS_PER_MS));
        ASSERT_EQ(dos.timer->get_millis(), next);
    };
    run_sequence(&dos);
    dos_timer_driver.shutdown();

    EXPECT_EQ(rec.log, dos.log);

    // What the sequence is there to show, read from the recording run.
    auto has = [&rec](const std::string &line) {
        return std::find(rec.log.begin(), rec.log.end(), line) != rec.log.end();
    };
    EXPECT_TRUE(has("D called at 1 id 4 interval 1"));
    EXPECT_FALSE(has("D called at 2 id 4 interval 1"));  // moved into B's slot at tick 2
    EXPECT_TRUE(has("D called at 3 id 4 interval 1"));
    EXPECT_TRUE(has("remove 1 -> 0"));
    EXPECT_TRUE(has("F called at 6 id 6 interval 2"));
    EXPECT_TRUE(has("F called at 11 id 6 interval 5"));
    EXPECT_TRUE(has("F called at 12 id 6 interval 1"));
    EXPECT_FALSE(has("F called at 13 id 6 interval 1"));
    EXPECT_TRUE(has("H removes 4: 1"));
    EXPECT_TRUE(has("filled 256"));
    EXPECT_TRUE(has("add W -> 0"));
    EXPECT_TRUE(has("add Z -> 264"));
    EXPECT_TRUE(has("Y called at 18 id 265 interval 1"));  // the failed add used no id
    for (const std::string &line : rec.log)
        EXPECT_EQ(line.find("G called"), std::string::npos) << line;
    EXPECT_EQ(rec_timer_callback_count(), 0);
}

}  // namespace
