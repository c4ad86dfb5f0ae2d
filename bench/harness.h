// The measuring frame the instruction-counting benchmarks share. A benchmark
// is a table of cases, each a set-up and a run; its program answers
//   list               the cases, one a line: name and the pixels (or bytes)
//                      one run handles
//   count CASE N       set-up, then N runs inside bench_measured_loop, the one
//                      function callgrind counts
//                      (valgrind --tool=callgrind --toggle-collect=bench_measured_loop)
//   time [REPS]        for each case, the fastest of REPS batches of runs
//                      lasting about 20 ms each, in nanoseconds a run
// Each benchmark program includes this header once.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

struct bench_case {
    const char *name;
    int pixels;  // pixels (or bytes) one run handles; 0 where it means nothing
    void (*setup)();
    void (*run)();
};

// Everything callgrind counts in the count mode happens in here.
extern "C" __attribute__((noinline)) inline void bench_measured_loop(void (*run)(), long n)
{
    for (long i = 0; i < n; i++)
        run();
}

inline double bench_seconds_of(void (*run)(), long n)
{
    auto start = std::chrono::steady_clock::now();
    bench_measured_loop(run, n);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    return d.count();
}

// The fastest of reps batches, in nanoseconds a run; the load of a shared
// machine can only make a batch slower.
inline double bench_time_case(const bench_case &c, int reps)
{
    c.setup();
    long n = 1;
    while (bench_seconds_of(c.run, n) < 0.02)
        n *= 2;
    double best = 1e30;
    for (int r = 0; r < reps; r++)
        best = std::min(best, bench_seconds_of(c.run, n) * 1e9 / static_cast<double>(n));
    return best;
}

// Runs the mode the arguments ask for; without arguments (or with options
// meant for another benchmark) the timings, so that a script running every
// benchmark does not stop here.
inline int bench_main(const char *program, std::span<const bench_case> cases, int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "list") == 0) {
        for (const bench_case &c : cases)
            printf("%s %d\n", c.name, c.pixels);
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "count") == 0) {
        for (const bench_case &c : cases) {
            if (strcmp(c.name, argv[2]) == 0) {
                c.setup();
                bench_measured_loop(c.run, atol(argv[3]));
                return 0;
            }
        }
    } else if (argc < 2 || strcmp(argv[1], "time") == 0 || strncmp(argv[1], "--", 2) == 0) {
        int reps = argc >= 3 && strcmp(argv[1], "time") == 0 ? atoi(argv[2]) : 15;
        for (const bench_case &c : cases)
            printf("%s %.1f\n", c.name, bench_time_case(c, reps));
        return 0;
    }
    fprintf(stderr, "usage: %s list | count CASE N | time [REPS]\n", program);
    return 2;
}
