#!/usr/bin/env python3
"""The VGA driver's drawing beside SDL2's software blit; prints the Markdown
table of the README (frame_report.py prints the others).

Usage: vga_report.py BUILD_DIR

Instructions come from callgrind (valgrind --tool=callgrind), which counts the
same on every run; each case runs N times inside bench_measured_loop, counted
with --toggle-collect, and the count is divided by N. Times are the fastest of
15 timed repetitions (bench_vga time), which the machine's load can only make
slower. Ratios are engine / SDL2 (or mirrored / unmirrored): below 1 the engine (the
mirrored blit) is faster.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import frame_cost  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNS = 200


def count(bench, name, out_dir, split=False):
    """Instructions one run of a case costs; with split, the engine's part."""
    out = os.path.join(out_dir, "callgrind." + name)
    subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                    "--toggle-collect=bench_measured_loop", "--callgrind-out-file=" + out,
                    bench, "count", name, str(RUNS)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total, standin, _ = frame_cost.split_costs(out)
    return ((total - standin) if split else total) / RUNS


def times(bench):
    out = subprocess.run([bench, "time"], check=True, capture_output=True, text=True).stdout
    return {name: float(ns) for name, ns in (line.split() for line in out.splitlines())}


def fmt_count(v):
    return "{:,}".format(int(round(v)))


def fmt_time(ns):
    if ns < 1e3:
        return "%.0f ns" % ns
    return "%.2f µs" % (ns / 1e3) if ns < 1e6 else "%.2f ms" % (ns / 1e6)


def ratio(a, b):
    return "%.2f" % (a / b)


def blit_table(bench):
    pixels = {}
    listing = subprocess.run([bench, "list"], check=True, capture_output=True, text=True).stdout
    for line in listing.splitlines():
        name, n = line.split()
        pixels[name] = int(n)
    with tempfile.TemporaryDirectory() as out_dir:
        ins = {name: count(bench, name, out_dir, split=(name == "vga_copy")) for name in pixels}
    t = times(bench)

    def per_pixel(name):
        return "%.2f" % (ins[name] / pixels[name]) if pixels[name] > 1 else ""

    print("| case | instructions | a pixel | time (fastest of 15) "
          "| instructions / SDL2 | time / SDL2 | instructions / unmirrored | time / unmirrored |")
    print("|---|---|---|---|---|---|---|---|")

    def row(label, name, sdl=None, plain=None, timed=True):
        cells = [label, fmt_count(ins[name]), per_pixel(name), fmt_time(t[name]) if timed else ""]
        cells += [ratio(ins[name], ins[sdl]), ratio(t[name], t[sdl])] if sdl else ["", ""]
        cells += [ratio(ins[name], ins[plain]), ratio(t[name], t[plain])] if plain else ["", ""]
        print("| " + " | ".join(cells) + " |")

    row("SDL2 blit, 32 × 32 sprite", "sdl_sprite")
    row("engine blit, 32 × 32 sprite", "vga_sprite", sdl="sdl_sprite")
    row("engine blit, 32 × 32 sprite, mirrored left to right", "vga_sprite_h",
        sdl="sdl_sprite", plain="vga_sprite")
    row("engine blit, 32 × 32 sprite, mirrored both ways", "vga_sprite_hv",
        sdl="sdl_sprite", plain="vga_sprite")
    row("SDL2 blit, 320 × 200 image", "sdl_screen")
    row("engine blit, 320 × 200 image", "vga_screen", sdl="sdl_screen")
    row("engine blit, 320 × 200 image, mirrored left to right", "vga_screen_h",
        sdl="sdl_screen", plain="vga_screen")
    row("engine conversion of a 320 × 200 image", "vga_convert")
    row("engine clear of the back buffer (64,000 bytes)", "vga_clear")
    # The slot's time includes the stand-in VGA taking the bytes in; its
    # instructions are the engine's part alone (the call-graph split).
    row("engine copy to video memory, the engine's part (64,000 bytes)", "vga_copy", timed=False)
    row("engine plane copies alone (4 × 16,000 bytes)", "vga_copy_planes")
    row("engine line, 300 pixels", "vga_line")
    row("palette_get_index, a colour at index 31, asked again", "palette_get_index")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    blit_table(os.path.join(build, "bench", "bench_vga"))


if __name__ == "__main__":
    main()
