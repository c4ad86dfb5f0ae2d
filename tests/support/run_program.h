// Runs code or a program in a child process and collects what it printed and
// how it ended, for tests of paths that end the process.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct run_result {
    int status = -1;        // exit status, or -1 when killed by a signal
    std::string out;        // standard output
    std::string err;        // standard error
};

// Runs body in a forked child whose standard output and error go to files;
// the child ends with exit(0) if body returns.
run_result run_in_child(const std::function<void()> &body);
// Runs the program with the arguments (argv[0] is the program's path) and the
// extra environment entries ("NAME=value"), in the current directory.
run_result run_program(const std::string &path, const std::vector<std::string> &args,
                       const std::vector<std::string> &env = {});
