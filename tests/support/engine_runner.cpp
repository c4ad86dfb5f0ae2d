/*
 * Runs engine_main in a child process and returns its result together with the driver calls, which
 * cross back to the parent through a temporary file.
 */
#include "engine_runner.h"

#include <memory>
#include <unistd.h>

#include "engine.h"
#include "event.h"
#include "recording_drivers.h"
#include "temp_dir.h"

engine_run run_engine(std::vector<std::string> args, int quit_frame, int32_t status,
                      const std::vector<uint32_t> &millis, const std::function<void()> &setup)
{
    // Built before the child starts, so both sides use the parent's process id.
    const std::string calls_file = "/tmp/quillamo-calls-" + std::to_string(getpid());
    engine_run run;
    run.result = run_in_child([&] {
        rec_reset();
        rec_dump_calls_at_exit(calls_file);
        rec_script_millis(millis);
        if (setup)
            setup();
        // The hook outlives this scope, so it shares ownership of the counter. Counting starts at
        // 1, so a quit_frame of 0 queues no quit.
        auto frame = std::make_shared<int>(0);
        rec_set_hook("keyboard.update", [frame, quit_frame, status] {
            if (++*frame == quit_frame)
                event_push(EVENT_QUIT)->quit.status = status;
        });
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        engine_main(static_cast<int>(args.size()), argv.data());
    });
    run.calls = lines_of(read_host_file(calls_file));
    unlink(calls_file.c_str());
    return run;
}
