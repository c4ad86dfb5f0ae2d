// Runs the whole engine (start-up, frame loop, shutdown, exit) on the
// recording driver tables in a child process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

struct engine_run {
    run_result result;
    std::vector<std::string> calls;  // every driver slot call, in order
};

// With quit_frame above 0, a quit event with `status` is queued from the
// keyboard update of that frame. The clock answers `millis` first.
// `setup` runs in the child before start-up, after the tables are reset.
engine_run run_engine(std::vector<std::string> args, int quit_frame = 0, int32_t status = 0,
                      const std::vector<uint32_t> &millis = {},
                      const std::function<void()> &setup = nullptr);

