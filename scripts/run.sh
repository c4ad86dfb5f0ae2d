#!/bin/sh
# Builds the engine and runs it with the given arguments.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLAMO_TESTS=OFF >/dev/null
cmake --build build-run -j "$jobs" --target quillamo
exec ./build-run/quillamo "$@"
