#!/bin/sh
# Builds the benchmarks with optimisation and runs them.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DQUILLAMO_TESTS=OFF -DQUILLAMO_BENCH=ON >/dev/null
cmake --build build-bench -j "$jobs"
for bench in build-bench/bench/bench_*; do
  [ -x "$bench" ] && "$bench" "$@"
done
