#!/usr/bin/env python3
"""Writes the busy scene's pictures into the directory given: busy_bg.png (a
320 x 200 background of 48 colours, opaque) and busy_sprite1.png to
busy_sprite3.png (32 x 32, 8 colours each, index 0 transparent outside a
rounded body). The scene takes its font from the example game."""
import os
import struct
import sys
import zlib


def png(path, width, height, rows, palette, trns=None):
    """An 8-bit indexed PNG."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0))
    out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns:
        out += chunk(b"tRNS", bytes(trns))
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    out += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def background(out):
    palette = [(16 + i * 4, 40 + i * 3, 90 + (i * 7) % 160) for i in range(48)]
    rows = [[(x // 7 + y // 5 + (x * y) % 3) % 48 for x in range(320)] for y in range(200)]
    png(os.path.join(out, "busy_bg.png"), 320, 200, rows, palette)


def sprite(out, n):
    palette = [(0, 0, 0)] + [(60 + n * 50, 30 * k, 200 - 20 * k) for k in range(1, 8)]
    rows = []
    for y in range(32):
        row = []
        for x in range(32):
            dx, dy = x - 15.5, y - 15.5
            inside = dx * dx + dy * dy <= 15.5 * 15.5
            row.append(1 + (x // 4 + y // 4 + n) % 7 if inside else 0)
        rows.append(row)
    png(os.path.join(out, "busy_sprite%d.png" % n), 32, 32, rows, palette, trns=[0])


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    background(out)
    for n in (1, 2, 3):
        sprite(out, n)
