#!/usr/bin/env python3
"""Writes every asset of the example adventure from code: the pictures (indexed
PNG), the font (binary BMFont with its page), the music (a RAD 2.1 tune) and
the door's creak (an 8-bit WAV). Run from anywhere; the files land beside this
script. Only the standard library is needed."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def png(name, rows, palette=None, trns=None):
    """An 8-bit PNG from rows of indices: indexed with a palette, else grey."""
    height, width = len(rows), len(rows[0])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3 if palette else 0, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns:
        out += chunk(b"tRNS", bytes(trns))
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    out += chunk(b"IEND", b"")
    write(name, out)


def canvas(width, height, colour=0):
    return [[colour] * width for _ in range(height)]


def rect(rows, x0, y0, x1, y1, colour):
    """Fills x0..x1-1, y0..y1-1, clipped to the picture."""
    for y in range(max(0, y0), min(len(rows), y1)):
        for x in range(max(0, x0), min(len(rows[0]), x1)):
            rows[y][x] = colour


# --- Rooms ----------------------------------------------------------------

def hills():
    """The far layer of the street, 480 wide: it moves at half the camera's
    speed behind the 640-wide street."""
    palette = [(40, 60, 130), (70, 100, 170), (110, 140, 200), (160, 180, 220),
               (40, 80, 60), (60, 110, 70), (250, 240, 200)]
    rows = canvas(480, 200)
    for y in range(200):
        band = min(3, y * 4 // 110)
        for x in range(480):
            rows[y][x] = band
    for x in range(480):
        far = 70 + int(14 * math.sin(x / 37.0) + 8 * math.sin(x / 13.0))
        near = 85 + int(10 * math.sin(x / 23.0 + 1.0))
        for y in range(far, 200):
            rows[y][x] = 4
        for y in range(near, 200):
            rows[y][x] = 5
    for y in range(20, 36):
        for x in range(380, 396):
            if (x - 388) ** 2 + (y - 28) ** 2 <= 56:
                rows[y][x] = 6
    png("hills.png", rows, palette)


def street():
    """The street, 640 wide, the sky left transparent for the hills."""
    palette = [(0, 0, 0), (90, 90, 96), (130, 130, 136), (170, 90, 60), (200, 120, 80),
               (60, 40, 30), (230, 210, 120), (110, 70, 40), (40, 40, 48), (150, 60, 50)]
    rows = canvas(640, 200)
    rect(rows, 0, 100, 640, 200, 1)           # the road
    for y in range(100, 200):
        for x in range(640):
            if (x // 16 + y // 8) % 2 == 0 and y % 8 and x % 16:
                rows[y][x] = 2                # paving stones
    for n, x0 in enumerate(range(10, 640, 130)):
        top = 40 + (n * 17) % 30
        rect(rows, x0, top, x0 + 110, 104, 3 if n % 2 else 4)
        for wy in range(top + 10, 90, 24):
            for wx in range(x0 + 10, x0 + 100, 26):
                rect(rows, wx, wy, wx + 14, wy + 14, 6)
        for y in range(top - 20, top):
            half = (y - top + 20) * 60 // 20
            for x in range(x0 + 55 - half, x0 + 55 + half):
                if 0 <= x < 640:
                    rows[y][x] = 9
    rect(rows, 556, 52, 596, 104, 5)          # the shop's door frame
    rect(rows, 0, 150, 640, 152, 8)           # the kerb
    png("street.png", rows, palette, trns=[0])


def hall():
    palette = [(60, 40, 50), (90, 60, 70), (120, 90, 60), (150, 115, 80),
               (200, 180, 120), (40, 30, 30), (180, 40, 40), (230, 210, 120)]
    rows = canvas(320, 200)
    for y in range(0, 110):
        for x in range(320):
            rows[y][x] = 1 if (x // 20) % 2 else 0
    for y in range(110, 200):
        for x in range(320):
            rows[y][x] = 2 if ((x + (y - 110) * 2) // 24 + y // 12) % 2 else 3
    rect(rows, 0, 104, 320, 110, 5)           # the skirting
    rect(rows, 120, 40, 200, 80, 4)           # a picture on the wall
    rect(rows, 126, 46, 194, 74, 6)
    rect(rows, 220, 120, 300, 150, 5)         # the counter
    rect(rows, 222, 118, 298, 122, 7)
    rect(rows, 16, 52, 56, 110, 5)            # the door frame
    png("hall.png", rows, palette)


def door():
    palette = [(0, 0, 0), (120, 70, 40), (90, 50, 30), (230, 200, 80)]
    rows = canvas(32, 48, 1)
    for y in range(48):
        for x in range(32):
            if x in (0, 31) or y in (0, 47) or x == 15 or y in (15, 32):
                rows[y][x] = 2
    rect(rows, 25, 22, 28, 26, 3)
    png("door.png", rows, palette)


def bell():
    palette = [(0, 0, 0), (230, 190, 60), (150, 110, 30)]
    rows = canvas(12, 10)
    for y in range(10):
        half = 1 + y * 5 // 9
        for x in range(6 - half, 6 + half):
            rows[y][x] = 2 if y == 9 else 1
    png("bell.png", rows, palette, trns=[0])


# --- The hero ---------------------------------------------------------------

HERO = [  # 12 x 30, facing right; the legs are drawn per frame
    "    ####    ",
    "   ######   ",
    "   ##OOO#   ",
    "   #OOOOE   ",
    "   #OOOOO   ",
    "    OOOOM   ",
    "     OOO    ",
    "    CCCC    ",
    "   CCCCCC   ",
    "  CCCCCCCC  ",
    "  CCCCCCCC  ",
    "  CCCCCCCO  ",
    "  CCCCCCCO  ",
    "  OCCCCCC   ",
    "  OCCCCCC   ",
    "   CCCCCC   ",
    "   BBBBBB   ",
    "   BBBBBB   ",
]
LEGS = [  # rows 18..29 for each stride: (back leg x, front leg x)
    (4, 6), (3, 7), (4, 6), (5, 5),
]


def hero():
    palette = [(0, 0, 0), (90, 50, 20), (240, 190, 150), (40, 110, 180), (30, 30, 90),
               (20, 20, 20), (180, 60, 60), (60, 40, 20)]
    colours = {"#": 1, "O": 2, "C": 3, "B": 4, "E": 5, "M": 2, " ": 0}

    def frame(stride, talking=False):
        rows = canvas(12, 30)
        for y, line in enumerate(HERO):
            for x, c in enumerate(line):
                rows[y][x] = colours[c]
        if talking:
            rows[5][8] = 6
        back, front = LEGS[stride]
        for y in range(18, 29):
            step = (y - 18) * (front - back) // 20
            rows[y][back - step] = rows[y][back - step + 1] = 4
            rows[y][front + step] = rows[y][front + step + 1] = 4
        rows[29][back - step - 1] = rows[29][back - step] = rows[29][back - step + 1] = 7
        rows[29][front + step] = rows[29][front + step + 1] = rows[29][front + step + 2] = 7
        return rows
    png("hero_stand.png", frame(3), palette, trns=[0])
    png("hero_talk.png", frame(3, True), palette, trns=[0])
    for n in range(4):
        png("hero_walk%d.png" % (n + 1), frame(n), palette, trns=[0])


# --- The GUI ----------------------------------------------------------------

def gui():
    palette = [(30, 30, 50), (70, 70, 110), (120, 120, 170), (200, 200, 240), (240, 200, 80),
               (20, 20, 30)]
    rows = canvas(320, 40, 0)
    for x in range(320):
        rows[0][x] = 3
        rows[1][x] = 2
    png("panel.png", rows, palette)
    for name, face, edge in (("button", 1, 2), ("button_hover", 2, 3), ("button_active", 4, 3)):
        rows = canvas(44, 14, face)
        for y in range(14):
            for x in range(44):
                if x in (0, 43) or y in (0, 13):
                    rows[y][x] = edge
        png(name + ".png", rows, palette)
    png("track.png", canvas(64, 4, 5), palette)
    for name, face in (("handle", 3), ("handle_hover", 4), ("handle_active", 4)):
        png(name + ".png", canvas(8, 12, face), palette)
    rows = canvas(7, 7)
    for i in range(7):
        rows[3][i] = rows[i][3] = 1
    png("pointer.png", rows, [(0, 0, 0), (255, 255, 255)], trns=[0])


# --- The font -----------------------------------------------------------------

# 5 x 7 glyphs, one string of five characters per row.
GLYPHS = {
    "A": [" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "B": ["#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "],
    "C": [" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "],
    "D": ["#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "],
    "E": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"],
    "F": ["#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "],
    "G": [" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"],
    "H": ["#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"],
    "I": [" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "J": ["  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "],
    "K": ["#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"],
    "M": ["#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"],
    "N": ["#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"],
    "O": [" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "P": ["#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "],
    "Q": [" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"],
    "R": ["#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"],
    "S": [" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "],
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "],
    "U": ["#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "],
    "V": ["#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "],
    "W": ["#   #", "#   #", "#   #", "# # #", "# # #", "# # #", " # # "],
    "X": ["#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"],
    "Y": ["#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "],
    "Z": ["#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"],
    "0": [" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "],
    "1": ["  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "],
    "2": [" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"],
    "3": ["#### ", "    #", "    #", " ### ", "    #", "    #", "#### "],
    "4": ["   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "],
    "5": ["#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "],
    "6": [" ### ", "#    ", "#    ", "#### ", "#   #", "#   #", " ### "],
    "7": ["#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "],
    "8": [" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "],
    "9": [" ### ", "#   #", "#   #", " ####", "    #", "    #", " ### "],
    ".": ["     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "],
    ",": ["     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "],
    "!": ["  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "     ", "  #  "],
    "?": [" ### ", "#   #", "    #", "   # ", "  #  ", "     ", "  #  "],
    ":": ["     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "],
    "'": ["  #  ", "  #  ", " #   ", "     ", "     ", "     ", "     "],
    "-": ["     ", "     ", "     ", "#####", "     ", "     ", "     "],
}



def font():
    """Glyphs of 7 x 9 pixels: the 5 x 7 body (255) inside a one-pixel
    outline (127), 16 glyphs a row, in the binary BMFont format."""
    chars = sorted(GLYPHS)
    cell_w, cell_h, per_row = 8, 10, 16
    page_w = cell_w * per_row
    page_h = cell_h * ((len(chars) + per_row - 1) // per_row)
    page = [[0] * page_w for _ in range(page_h)]
    records = []
    for n, ch in enumerate(chars):
        ox, oy = (n % per_row) * cell_w, (n // per_row) * cell_h
        body = {(x, y) for y, row in enumerate(GLYPHS[ch]) for x, c in enumerate(row) if c == "#"}
        for y in range(9):
            for x in range(7):
                if (x - 1, y - 1) in body:
                    page[oy + y][ox + x] = 255
                elif any((x - 1 + dx, y - 1 + dy) in body for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                    page[oy + y][ox + x] = 127
        # id, x, y, width, height, xoffset, yoffset, xadvance, page, channel
        records.append(struct.pack("<IHHHHhhhBB", ord(ch), ox, oy, 7, 9, 0, -1, 6, 0, 15))
        if ch.isalpha():  # lower case shares the capitals' glyphs
            records.append(struct.pack("<IHHHHhhhBB", ord(ch.lower()), ox, oy, 7, 9, 0, -1, 6, 0, 15))
    records.append(struct.pack("<IHHHHhhhBB", 32, 0, 0, 4, 0, 0, 0, 4, 0, 15))
    png("font_0.png", page)

    def block(kind, data):
        return struct.pack("<BI", kind, len(data)) + data
    info = struct.pack("<hBBHBBBBBBBB", 9, 0, 0, 100, 1, 0, 0, 0, 0, 0, 0, 1) + b"Quillamo Adventure\0"
    common = struct.pack("<HHHHHBBBBB", 9, 7, page_w, page_h, 1, 0, 0, 4, 4, 4)
    pages = b"font_0.png\0"
    write("font.fnt", b"BMF\x03" + block(1, info) + block(2, common) + block(3, pages)
          + block(4, b"".join(records)))


# --- Music and sounds ---------------------------------------------------------

def rad_entry(channel, note, octave, instrument, last):
    """A note with its instrument, no effect; bit 7 ends the line."""
    return bytes([0x60 | (0x80 if last else 0) | channel, (octave & 7) << 4 | note, instrument])


def rad_pattern(lines):
    """lines: {line number: [(channel, note, octave, instrument)]}, packed."""
    out = b""
    numbers = sorted(lines)
    for i, number in enumerate(numbers):
        out += bytes([number | (0x80 if i + 1 == len(numbers) else 0)])
        entries = lines[number]
        for j, (channel, note, octave, instrument) in enumerate(entries):
            out += rad_entry(channel, note, octave, instrument, j + 1 == len(entries))
    return out


def tune():
    """A RAD 2.1 tune: a lead and a bass over two patterns, played in the
    orders 0, 1, 0, 1 and round again."""
    def instrument(number, name, volume, carrier, modulator):
        # algorithm 0 (two operators), default panning, no riff; the carrier,
        # the operator heard, is written first, then its modulator
        return (bytes([number, len(name)]) + name + bytes([0x00, 0x00, 0x00, volume])
                + bytes(carrier) + bytes(modulator) + bytes(10))
    lead = instrument(1, b"Lead", 48, [0x01, 0x00, 0xF2, 0x55, 0x00], [0x02, 0x1A, 0xF4, 0x66, 0x00])
    bass = instrument(2, b"Bass", 56, [0x01, 0x00, 0xF4, 0x57, 0x00], [0x00, 0x14, 0xF5, 0x77, 0x00])
    melody = [[5, 8, 10, 8, 5, 3, 5, 0], [3, 5, 8, 5, 3, 1, 3, 0]]
    basses = [[1, 1, 8, 8], [6, 6, 8, 8]]
    patterns = b""
    for number in range(2):
        lines = {}
        for step, note in enumerate(melody[number]):
            if note:
                lines.setdefault(step * 8, []).append((0, note, 4, 1))
        for step, note in enumerate(basses[number]):
            lines.setdefault(step * 16, []).append((1, note, 2, 2))
        data = rad_pattern(lines)
        patterns += bytes([number]) + struct.pack("<H", len(data)) + data
    orders = [0, 1, 0, 1]
    data = (b"RAD by REALiTY!!" + bytes([0x21, 0x06]) + b"Quillamo Adventure theme\0"
            + lead + bass + b"\0" + bytes([len(orders)] + orders) + patterns + b"\xff" + b"\xff")
    write("theme.rad", data)


def creak():
    """The door's creak: 0.4 s of a falling, rasping tone, 8-bit unsigned mono
    at 8000 Hz."""
    rate, count = 8000, 3200
    samples = bytearray()
    phase = 0.0
    for n in range(count):
        t = n / count
        phase += (420 - 260 * t) / rate
        value = math.sin(2 * math.pi * phase) + 0.4 * math.sin(6 * math.pi * phase)
        samples.append(128 + int(80 * (1 - t) * max(-1.0, min(1.0, value))))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate, 1, 8)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + bytes(samples)
    write("creak.wav", b"RIFF" + struct.pack("<I", len(body)) + body)


if __name__ == "__main__":
    hills()
    street()
    hall()
    door()
    bell()
    hero()
    gui()
    font()
    tune()
    creak()
