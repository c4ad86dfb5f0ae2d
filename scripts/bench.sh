#!/bin/sh
# Builds the benchmarks (optimised, with the debug information that the split
# between the engine and the stand-in PC needs) and prints the tables of the
# README's Benchmarks section: the VGA driver beside SDL2's software blit, the
# engine's instructions a frame, the reference scene's figures against their
# aims, and its frame's drawing beside SDL2's. Then runs the other
# benchmarks, with any arguments given. The build directory is build-bench,
# or $QUILLAMO_BENCH_BUILD.
set -eu
cd "$(dirname "$0")/.."
build=${QUILLAMO_BENCH_BUILD:-build-bench}
jobs=$(nproc 2>/dev/null || echo 4)
if ! command -v valgrind >/dev/null; then
  echo "bench.sh: valgrind is needed (./scripts/setup.sh installs it)" >&2
  exit 1
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLAMO_TESTS=OFF -DQUILLAMO_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null
python3 bench/vga_report.py "$build"
echo
python3 bench/frame_report.py "$build"
for bench in "$build"/bench/bench_*; do
  case $bench in */bench_vga|*/bench_scene) continue ;; esac
  [ -x "$bench" ] && "$bench" "$@"
done
