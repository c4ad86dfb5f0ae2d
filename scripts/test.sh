#!/bin/sh
# Builds the engine and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, then runs every test.
set -eu
cd "$(dirname "$0")/.."
build=build-test
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQUILLAMO_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j "$jobs"
cd ..
./scripts/fuzz.sh
