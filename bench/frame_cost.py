#!/usr/bin/env python3
"""Instructions a frame of a game on the quillamo program, split between the
engine's own work and the stand-in PC's.

The program runs headless on the virtual clock under callgrind twice, switched
off after FIRST and after LAST vertical retraces (QUILLAMO_PC_POWER_OFF); the
difference of the two counts, divided by the difference of the frames run
(calls of engine_frame), is the cost of a frame without start-up and shutdown.

Split: every function whose source lies under src/pc/ is the stand-in PC's,
the rest (the engine's sources, Lua, the C library called by them) the
engine's. From the call graph, the stand-in's cost is the inclusive cost of
every call that enters a src/pc/ function from outside src/pc/, less the
inclusive cost of every call from a src/pc/ function back into the engine's
sources (the interrupt handlers and timer callbacks the machine runs); library
code counts for the side that called it.

Usage: frame_cost.py QUILLAMO FIRST LAST PATH [PATH ...]
Prints one line: engine=N standin=N total=N (instructions a frame) frames=N.
"""
import os
import re
import subprocess
import sys
import tempfile

FILE_RE = re.compile(r"^\((\d+)\)(?: (.*))?$")


def compressed(value, table):
    """A callgrind compressed name: '(id) name' defines, '(id)' refers."""
    m = FILE_RE.match(value)
    if not m:
        return value
    ident, name = m.group(1), m.group(2)
    if name is not None:
        table[ident] = name
    return table.get(ident, ident)


def split_costs(path):
    """(total, stand-in, frames) of one callgrind output file: instructions,
    and the calls of engine_frame."""
    files, fns = {}, {}
    fn_file = {}  # function -> source file of its definition
    arcs = []  # (caller, callee, callee file, inclusive cost)
    total = frames = 0
    fl = fn = cfile = cfn = None
    pending_call = False
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            if line.startswith("fl="):
                fl = compressed(line[3:], files)
                cfile = None
            elif line.startswith(("fi=", "fe=")):
                compressed(line[3:], files)
            elif line.startswith("fn="):
                fn = compressed(line[3:], fns)
                fn_file.setdefault(fn, fl)
            elif line.startswith(("cfl=", "cfi=")):
                cfile = compressed(line[4:], files)
            elif line.startswith("cfn="):
                cfn = compressed(line[4:], fns)
            elif line.startswith("calls="):
                pending_call = True
                if cfn and cfn.startswith("engine_frame("):
                    frames += int(line[6:].split()[0])
            elif line.startswith("summary:"):
                total = int(line.split()[1])
            elif line[0] in "0123456789+-*":
                fields = line.split()
                if pending_call:
                    arcs.append((fn, cfn, cfile if cfile else fl, int(fields[-1])))
                    pending_call = False
                    cfile = None
    def is_pc(name):
        return name is not None and "/src/pc/" in name

    def is_engine(name):
        return name is not None and "/src/" in name and not is_pc(name)

    standin = 0
    for caller, callee, callee_file, cost in arcs:
        callee_file = fn_file.get(callee, callee_file)
        caller_pc = is_pc(fn_file.get(caller))
        if is_pc(callee_file) and not caller_pc:
            standin += cost
        elif caller_pc and is_engine(callee_file):
            standin -= cost
    return total, standin, frames


def run(quillamo, frames, paths, out_dir):
    out = os.path.join(out_dir, "callgrind.%d" % frames)
    env = dict(os.environ, QUILLAMO_PC_CLOCK="virtual", QUILLAMO_PC_FRONT="headless",
               QUILLAMO_PC_POWER_OFF=str(frames))
    with tempfile.TemporaryDirectory() as cwd:
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, quillamo]
                       + [os.path.abspath(p) for p in paths],
                       cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return split_costs(out)


def per_frame(quillamo, first, last, paths, out_dir):
    """(engine, stand-in, frames): instructions a frame between the two runs."""
    total_a, standin_a, frames_a = run(quillamo, first, paths, out_dir)
    total_b, standin_b, frames_b = run(quillamo, last, paths, out_dir)
    frames = frames_b - frames_a
    if frames <= 0:
        sys.exit("frame_cost: no frames between the two runs")
    standin = (standin_b - standin_a) / frames
    return (total_b - total_a) / frames - standin, standin, frames


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    quillamo = os.path.abspath(sys.argv[1])
    first, last = int(sys.argv[2]), int(sys.argv[3])
    paths = sys.argv[4:]
    with tempfile.TemporaryDirectory() as out_dir:
        engine, standin, frames = per_frame(quillamo, first, last, paths, out_dir)
    print("engine=%d standin=%d total=%d frames=%d" % (engine, standin, engine + standin, frames))


if __name__ == "__main__":
    main()
