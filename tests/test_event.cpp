#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "event.h"

namespace {

// Empties the queue; the ring's indices persist for the life of the process.
void drain()
{
    while (event_pop()) {
    }
}

void push_quit(int32_t status)
{
    event_push(EVENT_QUIT)->quit.status = status;
}

std::vector<int32_t> pop_statuses()
{
    std::vector<int32_t> out;
    while (event *e = event_pop()) {
        EXPECT_EQ(e->type, EVENT_QUIT);
        out.push_back(e->quit.status);
    }
    return out;
}

std::vector<int32_t> range(int32_t first, int32_t last)
{
    std::vector<int32_t> out;
    for (int32_t i = first; i <= last; i++)
        out.push_back(i);
    return out;
}

TEST(EventQueue, PopOnEmptyQueueReturnsNullAndChangesNothing)
{
    event_init();
    drain();
    EXPECT_EQ(event_pop(), nullptr);
    EXPECT_EQ(event_pop(), nullptr);
    EXPECT_EQ(event_count(), 0u);
    push_quit(7);
    EXPECT_EQ(pop_statuses(), std::vector<int32_t>{7});
}

TEST(EventQueue, OverflowKeepsTheNewest2047InOrder)
{
    struct {
        int32_t pushes;
        int32_t first_kept;
    } cases[] = {
        {2047, 1},     // exactly full: nothing lost
        {2048, 2},     // the 2048th push drops the first event
        {5000, 2954},  // many more: the last 2047
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.pushes);
        drain();
        for (int32_t i = 1; i <= c.pushes; i++)
            push_quit(i);
        EXPECT_EQ(event_count(), static_cast<uint32_t>(c.pushes - c.first_kept + 1));
        EXPECT_EQ(pop_statuses(), range(c.first_kept, c.pushes));
    }
}

TEST(EventQueue, IndicesWrapWithoutLoss)
{
    drain();
    // Walk the indices round the ring several times with a few events waiting.
    for (int32_t round = 0; round < 3 * 2048; round += 3) {
        push_quit(round);
        push_quit(round + 1);
        push_quit(round + 2);
        ASSERT_EQ(pop_statuses(), range(round, round + 2));
    }
}

TEST(EventQueue, DroppedResetFreesItsPath)
{
    drain();
    event_push(EVENT_RESET)->reset.state_path = strdup("SAVE.001");
    for (int32_t i = 0; i < 2047; i++)
        push_quit(i);
    // The reset was the oldest and is gone; the leak checker sees its path freed.
    std::vector<int32_t> statuses = pop_statuses();
    EXPECT_EQ(statuses.size(), 2047u);
    EXPECT_EQ(statuses.front(), 0);
}

TEST(EventQueue, RecordsKeepTheFieldsOfTheirType)
{
    drain();
    event *k = event_push(EVENT_KEY_DOWN);
    k->key.key = "escape";
    k->key.flags = KEY_FLAG_CTRL | KEY_FLAG_CAPS;
    k->key.is_repeat = 1;
    event *m = event_push(EVENT_MOUSE_DOWN);
    m->mouse.x = 10;
    m->mouse.y = 20;
    m->mouse.button = 4;

    event *a = event_pop();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, EVENT_KEY_DOWN);
    EXPECT_STREQ(a->key.key, "escape");
    EXPECT_EQ(a->key.flags, 17);
    EXPECT_EQ(a->key.is_repeat, 1);
    event *b = event_pop();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, EVENT_MOUSE_DOWN);
    EXPECT_EQ(b->mouse.x, 10);
    EXPECT_EQ(b->mouse.y, 20);
    EXPECT_EQ(b->mouse.button, 4u);
}

}  // namespace
