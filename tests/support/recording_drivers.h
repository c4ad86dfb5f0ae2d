// Driver tables for the unit tests: every slot appends its name and arguments
// to one call log ("video.flip()", "opl.write(176,32)"), the timer's clock
// answers scripted values, and its callback table, kept exactly as the DOS
// timer keeps its own, is ticked by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drivers.h"

// Empties the call log, the scripted clock, the callbacks and the hooks.
void rec_reset();
// Every slot call so far, in order.
const std::vector<std::string> &rec_calls();
// The calls whose name starts with one of the prefixes ("video.", "timer.get_millis").
std::vector<std::string> rec_calls_matching(const std::vector<std::string> &prefixes);
// The calls other than those whose name starts with one of the prefixes.
std::vector<std::string> rec_calls_except(const std::vector<std::string> &prefixes);
void rec_clear_calls();

// get_millis (and get_ticks) return these values in order; once they are used
// up they return the hand-ticked clock.
void rec_script_millis(const std::vector<uint32_t> &values);
// Runs `ms` millisecond ticks: each advances the clock by 1 and then runs the
// callbacks as the DOS timer interrupt does (same slot order, same removal).
void rec_timer_tick(uint32_t ms);
// How many callbacks are registered.
int32_t rec_timer_callback_count();

// Runs after the slot of that name records its call ("keyboard.update").
void rec_set_hook(const std::string &slot, std::function<void()> hook);

// Values some slots answer.
void rec_set_opl_present(bool present);
void rec_set_has_high_res(bool has);
void rec_set_app_data_path(const std::string &path);
void rec_set_mouse(int32_t x, int32_t y);
void rec_set_serial_input(const std::string &bytes);
// What the serial slots were given to send.
const std::string &rec_serial_output();

// Writes the call log, one call a line, to the file when the process exits;
// for tests that run the engine to its exit in a child process.
void rec_dump_calls_at_exit(const std::string &path);
