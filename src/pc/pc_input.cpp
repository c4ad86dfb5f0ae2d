/*
 * Turns the text of an input script into a list of events sorted by retrace, then feeds them to
 * the keyboard, mouse or serial terminal as retraces pass. Reset loads and checks the whole
 * script, so a bad line ends the machine before anything is fed. Delivery walks the sorted list
 * with a cursor that only reset moves back.
 */
#include "pc/pc_input.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "pc/pc.h"
#include "pc/pc_uart.h"

namespace {

std::vector<pc_input_event> script;
// Index of the first event not yet delivered; everything before it in script has been fed.
size_t next_event = 0;

std::vector<std::string> words_of(const std::string &line)
{
    std::string text = line.substr(0, line.find('#'));
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// The limit of 10 digits keeps v far from overflow, whatever limit is passed. i is both the index
// of the first digit and the sign flag, and limit bounds the magnitude: with a sign allowed and
// limit 100000, "-5" gives -5 and "-100001" fails. An empty word or a lone "-" fails too.
bool parse_number(const std::string &w, bool allow_sign, int64_t limit, int64_t *out)
{
    size_t i = allow_sign && !w.empty() && w[0] == '-' ? 1 : 0;
    if (i == w.size() || w.size() - i > 10)
        return false;
    int64_t v = 0;
    for (size_t k = i; k < w.size(); k++) {
        if (!isdigit(static_cast<unsigned char>(w[k])))
            return false;
        v = v * 10 + (w[k] - '0');
    }
    if (v > limit)
        return false;
    *out = i ? -v : v;
    return true;
}

// One digit is enough, so "e" gives 14. The length and digit checks come first because stoul would
// throw on a word with no digits and accept values wider than a byte.
bool parse_byte(const std::string &w, uint8_t *out)
{
    if (w.empty() || w.size() > 2)
        return false;
    for (char c : w)
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
    *out = static_cast<uint8_t>(std::stoul(w, nullptr, 16));
    return true;
}

// "com1" to "com4" as 0 to 3, else -1.
int com_port_of(const std::string &w)
{
    if (w.size() == 4 && w.compare(0, 3, "com") == 0 && w[3] >= '1' && w[3] <= '4')
        return w[3] - '1';
    return -1;
}

// One line's words into an event; the message when they are not one.
const char *parse_event(const std::vector<std::string> &w, pc_input_event *e)
{
    // w[0] is read unchecked: the caller must skip lines without words.
    int64_t retrace = 0;
    if (!parse_number(w[0], false, INT64_MAX / 10, &retrace) || retrace < 1)
        return "a retrace number from 1 expected";
    e->retrace = static_cast<uint64_t>(retrace);
    e->com = w.size() < 2 ? -1 : com_port_of(w[1]);
    if (w.size() < 2 || (w[1] != "key" && w[1] != "mouse" && e->com < 0))
        return "\"key\", \"mouse\" or \"com1\" to \"com4\" expected after the retrace number";
    if (e->com >= 0) {
        if (w.size() < 3)
            return "a terminal needs at least one byte";
        for (size_t i = 2; i < w.size(); i++) {
            uint8_t byte = 0;
            if (!parse_byte(w[i], &byte))
                return "terminal bytes are hexadecimal, 00 to ff";
            e->bytes.push_back(byte);
        }
        return nullptr;
    }
    e->mouse = w[1] == "mouse";
    if (e->mouse) {
        int64_t x = 0, y = 0, b = 0;
        if (w.size() != 5 || !parse_number(w[2], true, 100000, &x) ||
            !parse_number(w[3], true, 100000, &y) || !parse_number(w[4], false, 7, &b))
            return "mouse needs X Y B (decimal, B from 0 to 7)";
        e->x = static_cast<int32_t>(x);
        e->y = static_cast<int32_t>(y);
        e->buttons = static_cast<uint8_t>(b);
        return nullptr;
    }
    if (w.size() < 3)
        return "key needs at least one byte";
    for (size_t i = 2; i < w.size(); i++) {
        uint8_t byte = 0;
        if (!parse_byte(w[i], &byte))
            return "key bytes are hexadecimal, 00 to ff";
        e->bytes.push_back(byte);
    }
    return nullptr;
}

// Without a path the script stays empty and delivery has nothing to do.
void input_reset()
{
    script.clear();
    next_event = 0;
    const std::string &path = pc_config().input_path;
    if (path.empty())
        return;
    std::string error;
    if (!pc_input_parse(pc_read_host_file(path, "input script"), &script, &error))
        pc_fail("input script %s: %s", path.c_str(), error.c_str());
    // Bytes can be typed only where a terminal is connected.
    for (const pc_input_event &e : script)
        if (e.com >= 0 && pc_config().peer[e.com] != PC_PEER_TERMINAL)
            pc_fail("input script %s: line %d: COM%d has no terminal "
                    "(QUILLAMO_PC_COM%d_PEER=terminal or terminal:FILE)",
                    path.c_str(), e.line, e.com + 1, e.com + 1);
}

}  // namespace

const pc_device pc_input_device = {"input", input_reset, nullptr, nullptr};

// Stops at the first bad line and leaves events empty, so a caller never sees half a script. Lines
// are counted before blank ones are skipped, which keeps the numbers in messages true to the file.
bool pc_input_parse(const std::string &text, std::vector<pc_input_event> *events,
                    std::string *error)
{
    events->clear();
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        std::vector<std::string> w = words_of(line);
        if (w.empty())
            continue;
        pc_input_event e{};
        e.line = number;
        if (const char *what = parse_event(w, &e)) {
            *error = "line " + std::to_string(number) + ": " + what;
            events->clear();
            return false;
        }
        events->push_back(e);
    }
    // A plain sort could swap events of the same retrace, such as a key's make and break codes.
    std::stable_sort(events->begin(), events->end(),
                     [](const pc_input_event &a, const pc_input_event &b) {
                         return a.retrace < b.retrace;
                     });
    return true;
}

// Feeds everything due up to n, not just at n, so a skipped retrace loses nothing. With events at
// 3, 3 and 7, a call with 5 feeds the first two and a later call with 7 feeds the last.
void pc_input_deliver(uint64_t n)
{
    while (next_event < script.size() && script[next_event].retrace <= n) {
        const pc_input_event &e = script[next_event++];
        if (e.com >= 0)
            pc_uart_type(e.com, e.bytes.data(), e.bytes.size());
        else if (e.mouse)
            pc_mouse_input(e.x, e.y, e.buttons);
        else
            pc_keyboard_feed(e.bytes.data(), e.bytes.size());
    }
}
