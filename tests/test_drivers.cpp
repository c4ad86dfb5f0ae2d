#include <gtest/gtest.h>

#include <vector>

#include "drivers.h"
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
    tick(6);
    EXPECT_EQ(once.at, std::vector<uint32_t>{2});
    EXPECT_EQ(kept.at, (std::vector<uint32_t>{2, 4, 6}));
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

}  // namespace
