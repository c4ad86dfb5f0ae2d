// The DOS keyboard and mouse drivers on the stand-in PC: controller bytes
// through the IRQ1 handler into key events, and int 33h polls into mouse
// events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "event.h"
#include "pc/djgpp.h"
#include "pc/pc.h"
#include "pc/pc_bios.h"
#include "pc/pc_kbc.h"

namespace {

constexpr int64_t MS = PC_NS_PER_MS;

void drain_events()
{
    while (event_pop()) {
    }
}

// The events waiting, one text each: "down a 4" (type, key, flags, and "r"
// for a repeat) or "move 10 20 10 20", "down 1 10 20" (button, x, y).
std::vector<std::string> take_events()
{
    std::vector<std::string> out;
    while (const event *e = event_pop()) {
        std::string s;
        switch (e->type) {
        case EVENT_KEY_DOWN:
        case EVENT_KEY_UP:
            s = std::string(e->type == EVENT_KEY_DOWN ? "keyDown " : "keyUp ") + e->key.key + " " +
                std::to_string(e->key.flags) + (e->key.is_repeat ? " r" : "");
            break;
        case EVENT_MOUSE_MOVE:
            s = "move " + std::to_string(e->mouse.x) + " " + std::to_string(e->mouse.y) + " " +
                std::to_string(e->mouse.dx) + " " + std::to_string(e->mouse.dy);
            break;
        case EVENT_MOUSE_DOWN:
        case EVENT_MOUSE_UP:
            s = std::string(e->type == EVENT_MOUSE_DOWN ? "down " : "up ") +
                std::to_string(e->mouse.button) + " " + std::to_string(e->mouse.x) + " " +
                std::to_string(e->mouse.y);
            break;
        default:
            s = "other";
        }
        out.push_back(s);
    }
    return out;
}

using strings = std::vector<std::string>;

class DosKeyboard : public testing::Test {
protected:
    void SetUp() override
    {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
        keyboard_drv = &dos_keyboard_driver;
        drain_events();
        keyboard_drv->init();
        // The keyboard acknowledges the LED command's two bytes.
        pc_run_for(5 * MS);
        keyboard_drv->update();
        startup_events = take_events();
    }
    void TearDown() override
    {
        keyboard_drv->set_repeat(false);
        keyboard_drv->shutdown();
    }

    // Feeds the bytes, lets the controller deliver them, then runs one update.
    strings keys(const std::vector<uint8_t> &bytes)
    {
        pc_keyboard_feed(bytes.data(), bytes.size());
        pc_run_for(static_cast<int64_t>(bytes.size() + 2) * MS);
        keyboard_drv->update();
        return take_events();
    }

    strings startup_events;
};

TEST_F(DosKeyboard, InstallsOnVector9AndSwitchesTheLedsOff)
{
    EXPECT_FALSE(pc_bios_vector_is_default(9));
    EXPECT_EQ(pc_kbc_leds(), 0);
    // Both 0xFA acknowledgements arrive as releases of code 0x7A.
    EXPECT_EQ(startup_events, (strings{"keyUp ? 0", "keyUp ? 0"}));
    keyboard_drv->shutdown();
    EXPECT_TRUE(pc_bios_vector_is_default(9));
    // The BIOS owns the keyboard again: nothing reaches the ring.
    EXPECT_EQ(keys({0x1E, 0x9E}), strings{});
    keyboard_drv->shutdown();  // a second call does nothing
    EXPECT_TRUE(pc_bios_vector_is_default(9));
}

TEST_F(DosKeyboard, ByteSequencesBecomeEvents)
{
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        strings events;
    } cases[] = {
        {"press and release", {0x1E, 0x9E}, {"keyDown a 0", "keyUp a 0"}},
        {"grey Up: the E0 prefix is skipped", {0xE0, 0x48, 0xE0, 0xC8}, {"keyDown up 0", "keyUp up 0"}},
        {"keypad 8 shares the name", {0x48, 0xC8}, {"keyDown up 0", "keyUp up 0"}},
        {"right Ctrl held", {0xE0, 0x1D}, {"keyDown lctrl 1"}},
        {"right Ctrl released", {0xE0, 0x9D}, {"keyUp lctrl 0"}},
        {"right Alt held", {0xE0, 0x38}, {"keyDown lalt 2"}},
        {"right Alt released", {0xE0, 0xB8}, {"keyUp lalt 0"}},
        {"keypad Enter and slash", {0xE0, 0x1C, 0xE0, 0x9C, 0xE0, 0x35, 0xE0, 0xB5},
         {"keyDown return 0", "keyUp return 0", "keyDown / 0", "keyUp / 0"}},
        {"shift held for the key", {0x2A, 0x1E}, {"keyDown lshift 4", "keyDown a 4"}},
        {"then both released", {0x9E, 0xAA}, {"keyUp a 0", "keyUp lshift 0"}},
        // Modifiers are read when the update runs, not when the byte came.
        {"shift released before the update", {0x36, 0x1E, 0x9E, 0xB6},
         {"keyDown rshift 0", "keyDown a 0", "keyUp a 0", "keyUp rshift 0"}},
        {"typematic repeats while repeat is off", {0x1E, 0x1E, 0x1E, 0x9E},
         {"keyDown a 0", "keyUp a 0"}},
        {"any other top-bit byte releases its low seven bits", {0xE4, 0xF7, 0xE5},
         {"keyUp rctrl 0", "keyUp pause 0", "keyUp pause 0"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keys(c.bytes), c.events) << c.what;
}

TEST_F(DosKeyboard, PauseKeyTogglesNumLock)
{
    EXPECT_EQ(keys({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}),
              (strings{"keyUp lctrl 8", "keyDown lctrl 8", "keyDown numlock 8", "keyUp lctrl 8",
                       "keyUp lctrl 8", "keyUp numlock 8"}));
    EXPECT_EQ(keys({0x45, 0xC5}), (strings{"keyDown numlock 0", "keyUp numlock 0"}));
}

TEST_F(DosKeyboard, HeldLockKeysToggleOnEveryRepeat)
{
    EXPECT_EQ(keys({0x3A, 0x3A, 0x3A, 0xBA}), (strings{"keyDown capslock 16", "keyUp capslock 16"}));
    EXPECT_EQ(keys({0x46, 0x46, 0xC6}), (strings{"keyDown scrolllock 16", "keyUp scrolllock 16"}));
    EXPECT_EQ(keys({0x3A, 0xBA}), (strings{"keyDown capslock 0", "keyUp capslock 0"}));
}

TEST_F(DosKeyboard, RepeatsAreReportedWhenSwitchedOn)
{
    keyboard_drv->set_repeat(true);
    EXPECT_EQ(keys({0x1E, 0x1E, 0x1E, 0x9E}),
              (strings{"keyDown a 0", "keyDown a 0 r", "keyDown a 0 r", "keyUp a 0"}));
}

TEST_F(DosKeyboard, FullRingLosesBytesUntilTheUpdate)
{
    // 20 press/release pairs: the ring holds 31 records, so the 16th key's
    // release and everything after it are read and lost.
    std::vector<uint8_t> bytes;
    for (uint8_t code = 0x10; code < 0x24; code++) {
        bytes.push_back(code);
        bytes.push_back(static_cast<uint8_t>(code | 0x80));
    }
    strings events = keys(bytes);
    ASSERT_EQ(events.size(), 31u);
    EXPECT_EQ(events[0], "keyDown q 0");
    EXPECT_EQ(events[29], "keyUp a 0");
    EXPECT_EQ(events[30], "keyDown s 0");  // code 0x1F, the 16th key
    EXPECT_TRUE(keyboard_drv->is_key_down("s"));   // its release was lost
    EXPECT_FALSE(keyboard_drv->is_key_down("d"));  // 0x20's press was lost too
    EXPECT_EQ(keys({0x9F}), strings{"keyUp s 0"});
}

TEST_F(DosKeyboard, KeyDownLooksUpTheFirstEntryOfAName)
{
    EXPECT_FALSE(keyboard_drv->is_key_down("a"));
    keys({0x4A});  // keypad minus, code 0x4A
    EXPECT_FALSE(keyboard_drv->is_key_down("-"));  // "-" is code 0x0C first
    keys({0x0C});
    EXPECT_TRUE(keyboard_drv->is_key_down("-"));
    keys({0x8C, 0xCA});
    EXPECT_FALSE(keyboard_drv->is_key_down("-"));
    EXPECT_FALSE(keyboard_drv->is_key_down("no such key"));
}

TEST_F(DosKeyboard, EveryScanCodeHasItsName)
{
    // By code, 16 to a row.
    const char *const rows[8][16] = {
        {"?", "escape", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "backspace",
         "tab"},
        {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]", "return", "lctrl", "a", "s"},
        {"d", "f", "g", "h", "j", "k", "l", ";", "\"", "`", "lshift", "\\", "z", "x", "c", "v"},
        {"b", "n", "m", ",", ".", "/", "rshift", "*", "lalt", "space", "capslock", "f1", "f2",
         "f3", "f4", "f5"},
        {"f6", "f7", "f8", "f9", "f10", "numlock", "scrolllock", "home", "up", "pageup", "-",
         "left", "5", "right", "+", "end"},
        {"down", "pagedown", "insert", "delete", "?", "?", "?", "f11", "f12", "?", "?", "?", "?",
         "?", "?", "?"},
        {"enter", "lctrl", "/", "f12", "rctrl", "pause", "home", "up", "pageup", "left", "right",
         "end", "down", "pagedown", "insert", "?"},
        {"?", "?", "?", "?", "?", "?", "?", "pause", "?", "?", "?", "?", "?", "?", "?", "?"},
    };
    auto release_all = [&] {
        for (int row = 0; row < 8; row++) {
            std::vector<uint8_t> releases;
            for (int col = 0; col < 16; col++)
                releases.push_back(static_cast<uint8_t>(0x80 | (row * 16 + col)));
            keys(releases);
        }
    };
    release_all();  // a key already down would give no press record
    for (int row = 0; row < 8; row++) {
        std::vector<uint8_t> presses;
        for (int col = 0; col < 16; col++)
            presses.push_back(static_cast<uint8_t>(row * 16 + col));
        strings events = keys(presses);
        ASSERT_EQ(events.size(), 16u) << "row " << row << ": " << testing::PrintToString(events);
        for (int col = 0; col < 16; col++) {
            const std::string &e = events[static_cast<size_t>(col)];
            std::string name = e.substr(8, e.rfind(' ') - 8);
            EXPECT_EQ(name, rows[row][col]) << "code " << row * 16 + col;
        }
    }
    // Let every key go again (0xE0, the release of 0x60, is the prefix) and
    // put the three lock keys back.
    release_all();
    keys({0x3A, 0xBA, 0x45, 0xC5, 0x46, 0xC6});
    EXPECT_EQ(keys({0x1E, 0x9E}), (strings{"keyDown a 0", "keyUp a 0"}));
}

class DosMouse : public testing::Test {
protected:
    void SetUp() override
    {
        pc_reset_with({"QUILLAMO_PC_CLOCK=virtual"});
        mouse_drv = &dos_mouse_driver;
        drain_events();
        mouse_drv->init();
    }
    strings poll()
    {
        mouse_drv->update();
        return take_events();
    }
};

// The mouse driver's reset centres the pointer, so the first update reports
// it there, as a move from the origin where the engine's position starts.
TEST_F(DosMouse, FirstUpdateFindsThePointerCentred)
{
    EXPECT_EQ(poll(), strings{"move 160 100 160 100"});
    EXPECT_EQ(mouse_drv->get_x(), 160);
    EXPECT_EQ(mouse_drv->get_y(), 100);
    EXPECT_EQ(poll(), strings{});
}

TEST_F(DosMouse, PositionsAndClicks)
{
    // From the origin the move's deltas are the position itself.
    pc_mouse_input(0, 0, 0);
    poll();
    pc_mouse_input(100, 50, 0);
    EXPECT_EQ(poll(), strings{"move 100 50 100 50"});
    EXPECT_EQ(mouse_drv->get_x(), 100);
    EXPECT_EQ(mouse_drv->get_y(), 50);
    EXPECT_EQ(poll(), strings{});  // no change, no event
    EXPECT_FALSE(mouse_drv->using_touch());

    struct step {
        int32_t x, y;
        uint8_t buttons;
    };
    struct {
        const char *what;
        std::vector<step> between;
        strings events;
    } cases[] = {
        {"a click completed between two polls, at the current position",
         {{100, 50, 1}, {120, 60, 0}},
         {"move 120 60 20 10", "down 1 120 60", "up 1 120 60"}},
        {"a double click gives one pair", {{120, 60, 1}, {120, 60, 0}, {120, 60, 1}, {120, 60, 0}},
         {"down 1 120 60", "up 1 120 60"}},
        {"left before right, middle last",
         {{120, 60, 4}, {120, 60, 6}, {120, 60, 7}, {120, 60, 0}},
         {"down 1 120 60", "up 1 120 60", "down 2 120 60", "up 2 120 60", "down 4 120 60",
          "up 4 120 60"}},
        {"a press held over the poll", {{10, 199, 2}}, {"move 10 199 -110 139", "down 2 10 199"}},
        // Released and pressed again within one poll: in the order it happened.
        {"a held button let go and pressed again", {{10, 199, 0}, {10, 199, 2}},
         {"up 2 10 199", "down 2 10 199"}},
        {"then let go", {{319, 0, 0}}, {"move 319 0 309 -199", "up 2 319 0"}},
        // Three changes within one poll: the last one decides how the button
        // is left.
        {"pressed, let go and pressed again", {{319, 0, 1}, {319, 0, 0}, {319, 0, 1}},
         {"down 1 319 0", "up 1 319 0", "down 1 319 0"}},
        {"let go, pressed and let go again", {{319, 0, 0}, {319, 0, 1}, {319, 0, 0}},
         {"up 1 319 0", "down 1 319 0", "up 1 319 0"}},
        {"nothing changed since", {}, {}},
    };
    for (const auto &c : cases) {
        for (const step &s : c.between)
            pc_mouse_input(s.x, s.y, s.buttons);
        EXPECT_EQ(poll(), c.events) << c.what;
    }
}

TEST_F(DosMouse, ButtonStateFollowsTheEvents)
{
    pc_mouse_input(5, 5, 1);
    poll();
    EXPECT_TRUE(mouse_drv->is_button_down(0));
    pc_mouse_input(5, 5, 0);
    pc_mouse_input(5, 5, 1);
    poll();
    EXPECT_TRUE(mouse_drv->is_button_down(0));  // down again at the end
    pc_mouse_input(5, 5, 0);
    poll();
    EXPECT_FALSE(mouse_drv->is_button_down(0));
    pc_mouse_input(5, 5, 1);
    pc_mouse_input(5, 5, 0);
    pc_mouse_input(5, 5, 1);
    poll();
    EXPECT_TRUE(mouse_drv->is_button_down(0));  // held after down, up, down
    pc_mouse_input(5, 5, 0);
    pc_mouse_input(5, 5, 1);
    pc_mouse_input(5, 5, 0);
    poll();
    EXPECT_FALSE(mouse_drv->is_button_down(0));  // let go after up, down, up
    EXPECT_FALSE(mouse_drv->is_button_down(3));
    EXPECT_FALSE(mouse_drv->is_button_down(-1));
}

TEST(DosMouseAbsent, NoMouseDriverGivesNoEvents)
{
    pc_reset_with({"QUILLAMO_PC_CLOCK=virtual", "QUILLAMO_PC_MOUSE=0"});
    mouse_drv = &dos_mouse_driver;
    drain_events();
    int32_t x = mouse_drv->get_x(), y = mouse_drv->get_y();
    mouse_drv->init();
    pc_mouse_input(200, 100, 1);
    mouse_drv->update();
    pc_mouse_input(210, 110, 0);
    mouse_drv->update();
    EXPECT_EQ(take_events(), strings{});
    EXPECT_EQ(mouse_drv->get_x(), x);
    EXPECT_EQ(mouse_drv->get_y(), y);
    mouse_drv->shutdown();
}

}  // namespace
