#!/usr/bin/env python3
"""The engine's cost a frame on four games, the reference scene's figures
against their aims (instructions a frame, start-up, peak heap), and the
reference frame's drawing beside SDL2's software renderer; prints the
Markdown tables of the README.

Usage: frame_report.py BUILD_DIR

- Frames: frame_cost.py, between the 200th and the 600th vertical retrace
  (the games' opening moves are over by then).
- Start-up, in instructions: callgrind counting inside main only, dumped at
  the end of the first frame (--dump-after=engine_frame), split between the
  engine and the stand-in PC as frame_cost.py splits a frame. In time: the
  program on the host clock with the machine's port trace; the first frame
  is ready when the driver writes the CRTC start address of its first page
  flip, and the trace's times count from the machine's start, which is the
  engine's first step (its system driver). The fastest of 15 runs, which the
  machine's load can only make slower. Process start and the loading of the
  shared libraries (the stand-in's window and sound bring many) come before
  and are not counted.
- Peak heap: valgrind's DHAT over 600 retraces; the bytes live at the
  program's peak, and among them those allocated under the stand-in's
  sources (src/pc/pc_*).
- The reference frame: bench_scene (one frame's draws replayed by the
  engine's VGA driver and by SDL2's software renderer), counted and timed as
  vga_report.py counts and times the blits.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_cost  # noqa: E402
from vga_report import count, fmt_count, fmt_time, ratio, times  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIRST, LAST = 200, 600
RUNS = 15
ADVENTURE = os.path.join(ROOT, "examples/adventure")
REFERENCE = [os.path.join(ROOT, "bench/scenes/reference"), ADVENTURE]
STANDIN_SOURCE = re.compile(r"\((pc_[a-z0-9_]+\.(cpp|h)):\d+\)")


def games(build):
    busy_assets = os.path.join(build, "busy-assets")
    os.makedirs(busy_assets, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "bench/scenes/busy/make_assets.py"),
                    busy_assets], check=True)
    demo = os.path.join(ROOT, "examples/demo")
    return [
        ("examples/adventure", [ADVENTURE]),
        ("bench/scenes/reference", REFERENCE),
        ("bench/scenes/busy", [os.path.join(ROOT, "bench/scenes/busy"), busy_assets, demo]),
        ("examples/demo", [demo]),
    ]


def frame_table(quillamo, build):
    """Prints the table; returns the engine's instructions a frame by game."""
    engine_of = {}
    print("| game | engine's instructions a frame | stand-in PC's | whole program | frames |")
    print("|---|---|---|---|---|")
    for label, paths in games(build):
        with tempfile.TemporaryDirectory() as out_dir:
            engine, standin, frames = frame_cost.per_frame(quillamo, FIRST, LAST, paths, out_dir)
        engine_of[label] = engine
        print("| %s | %s | %s | %s | %d |" % (label, fmt_count(engine), fmt_count(standin),
                                              fmt_count(engine + standin), frames))
    return engine_of


def machine_env(**settings):
    env = dict(os.environ, QUILLAMO_PC_FRONT="headless")
    env.update({"QUILLAMO_PC_" + k: str(v) for k, v in settings.items()})
    return env


def startup_instructions(quillamo, paths):
    """(engine, stand-in): instructions from main to the end of the first frame."""
    with tempfile.TemporaryDirectory() as out_dir:
        out = os.path.join(out_dir, "callgrind.startup")
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no", "--toggle-collect=main",
                        "--dump-after=engine_frame()", "--callgrind-out-file=" + out, quillamo] + paths,
                       cwd=out_dir, env=machine_env(CLOCK="virtual", POWER_OFF=3),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        total, standin, _ = frame_cost.split_costs(out + ".1")
    return total - standin, standin


def startup_time(quillamo, paths):
    """Seconds from the machine's start to the first page flip, the fastest of RUNS."""
    best = None
    with tempfile.TemporaryDirectory() as out_dir:
        trace = os.path.join(out_dir, "trace")
        for _ in range(RUNS):
            subprocess.run([quillamo] + paths, cwd=out_dir,
                           env=machine_env(CLOCK="host", POWER_OFF=3, TRACE=trace),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(trace) as f:
                for line in f:
                    t, port, value = line.split()
                    # The flip writes the start address's high byte first.
                    if port.lower() == "03d4" and value.lower() == "0c":
                        best = min(best, int(t)) if best is not None else int(t)
                        break
    if best is None:
        sys.exit("frame_report: no page flip in the trace")
    return best / 1e6


def peak_heap(quillamo, paths):
    """(all, stand-in's): bytes on the heap at the program's peak."""
    with tempfile.TemporaryDirectory() as out_dir:
        out = os.path.join(out_dir, "dhat.json")
        subprocess.run(["valgrind", "--tool=dhat", "--dhat-out-file=" + out, quillamo] + paths,
                       cwd=out_dir, env=machine_env(CLOCK="virtual", POWER_OFF=LAST),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            profile = json.load(f)
    frames = profile["ftbl"]
    total = standin = 0
    for point in profile["pps"]:
        total += point["gb"]
        if any(STANDIN_SOURCE.search(frames[i]) for i in point["fs"]):
            standin += point["gb"]
    return total, standin


def fmt_heap(n, standin):
    return "%.2f MiB (%s bytes, of which the stand-in PC's %s)" % (n / 1048576, fmt_count(n), fmt_count(standin))


def aims_table(quillamo, engine_of):
    engine, standin = startup_instructions(quillamo, [ADVENTURE])
    seconds = startup_time(quillamo, [ADVENTURE])
    heap_game, heap_game_pc = peak_heap(quillamo, [ADVENTURE])
    heap_scene, heap_scene_pc = peak_heap(quillamo, REFERENCE)
    print("| figure | measured | aim |")
    print("|---|---|---|")
    print("| engine's instructions a frame, bench/scenes/reference | %s | at most 150,000 |"
          % fmt_count(engine_of["bench/scenes/reference"]))
    print("| engine's instructions a frame, examples/adventure | %s | |"
          % fmt_count(engine_of["examples/adventure"]))
    print("| examples/adventure, start-up to the first frame: host time from the machine's start "
          "to the first page flip (fastest of %d) | %s | under 10 ms |" % (RUNS, fmt_time(seconds * 1e9)))
    print("| examples/adventure, instructions from main to the end of the first frame: "
          "the engine's / the stand-in PC's | %s / %s | |" % (fmt_count(engine), fmt_count(standin)))
    print("| examples/adventure, peak heap | %s | under 2 MiB |" % fmt_heap(heap_game, heap_game_pc))
    print("| bench/scenes/reference, peak heap | %s | under 2 MiB |" % fmt_heap(heap_scene, heap_scene_pc))


def scene_table(bench):
    listing = subprocess.run([bench, "list"], check=True, capture_output=True, text=True).stdout
    pixels = {name: int(n) for name, n in (line.split() for line in listing.splitlines())}
    with tempfile.TemporaryDirectory() as out_dir:
        ins = {name: count(bench, name, out_dir, split=(name == "scene_engine")) for name in pixels}
    t = times(bench)
    print("| the reference frame's drawing (%s screen pixels covered) | instructions | a pixel "
          "| time (fastest of 15) | instructions / SDL2 | time / SDL2 |" % fmt_count(pixels["scene_sdl"]))
    print("|---|---|---|---|---|---|")
    print("| SDL2's software renderer on an ARGB8888 surface | %s | %.2f | %s | | |"
          % (fmt_count(ins["scene_sdl"]), ins["scene_sdl"] / pixels["scene_sdl"], fmt_time(t["scene_sdl"])))
    print("| the engine's VGA driver: clear, every blit, copy to video memory (instructions: the "
          "engine's part; time: the stand-in VGA's included) | %s | %.2f | %s | %s | %s |"
          % (fmt_count(ins["scene_engine"]), ins["scene_engine"] / pixels["scene_engine"],
             fmt_time(t["scene_engine"]), ratio(ins["scene_engine"], ins["scene_sdl"]),
             ratio(t["scene_engine"], t["scene_sdl"])))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    quillamo = os.path.join(build, "quillamo")
    engine_of = frame_table(quillamo, build)
    print()
    aims_table(quillamo, engine_of)
    print()
    scene_table(os.path.join(build, "bench", "bench_scene"))


if __name__ == "__main__":
    main()
