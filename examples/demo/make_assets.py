#!/usr/bin/env python3
"""Writes the demo's pictures and font: room.png (the room, indexed), star.png
(a sprite with a transparent background), font.fnt with font_0.png (a small
outlined bitmap font in the binary BMFont format). Run from anywhere; the
files land beside this script."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def png(path, width, height, rows, colour_type, palette=None, trns=None):
    """An 8-bit PNG: colour type 0 (grey) or 3 (indexed)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns:
        out += chunk(b"tRNS", bytes(trns))
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    out += chunk(b"IEND", b"")
    with open(os.path.join(HERE, path), "wb") as f:
        f.write(out)


def room():
    palette = [
        (24, 28, 64), (40, 52, 110), (70, 96, 170), (120, 150, 210),   # sky, dark to light
        (34, 90, 40), (60, 130, 56), (96, 70, 40), (150, 110, 70),     # grass, earth
        (170, 60, 50), (230, 220, 190), (250, 230, 120), (30, 30, 30), # roof, wall, window, door
    ]
    rows = []
    for y in range(200):
        row = []
        for x in range(320):
            if y < 130:
                # Sky in four bands with a checkered seam between them.
                band = min(3, y * 4 // 130)
                edge = (y * 4) % 130 < 6 and band > 0 and (x + y) % 2 == 0
                c = band - 1 if edge else band
            elif y < 140:
                c = 5 if (x // 3 + y) % 4 else 4
            else:
                c = 6 if (x * 7 + y * 3) % 11 else 7
            row.append(c)
        rows.append(row)
    # A house: wall, roof, door and window.
    for y in range(90, 140):
        for x in range(200, 280):
            rows[y][x] = 9
    for y in range(60, 90):
        half = (y - 60) * 45 // 30
        for x in range(240 - half, 240 + half):
            rows[y][x] = 8
    for y in range(110, 140):
        for x in range(232, 248):
            rows[y][x] = 11
    for y in range(100, 116):
        for x in range(208, 224):
            rows[y][x] = 10
    png("room.png", 320, 200, rows, 3, palette)


def star():
    size = 15
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = abs(x - 7), abs(y - 7)
            on = dx + dy <= 7 and (dx <= 1 or dy <= 1 or dx + dy <= 4)
            row.append(1 if on else 0)
        rows.append(row)
    png("star.png", size, size, rows, 3, [(0, 0, 0), (255, 220, 60)], trns=[0])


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
    outline (127), in a page of 16 glyphs a row."""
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
    # The space: an empty glyph that only advances the pen.
    records.append(struct.pack("<IHHHHhhhBB", 32, 0, 0, 4, 0, 0, 0, 4, 0, 15))
    png("font_0.png", page_w, page_h, page, 0)

    def block(kind, data):
        return struct.pack("<BI", kind, len(data)) + data
    info = struct.pack("<hBBHBBBBBBBB", 9, 0, 0, 100, 1, 0, 0, 0, 0, 0, 0, 1) + b"Quillamo Demo\0"
    common = struct.pack("<HHHHHBBBBB", 9, 7, page_w, page_h, 1, 0, 0, 4, 4, 4)
    pages = b"font_0.png\0"
    data = b"BMF\x03" + block(1, info) + block(2, common) + block(3, pages) + block(4, b"".join(records))
    with open(os.path.join(HERE, "font.fnt"), "wb") as f:
        f.write(data)


if __name__ == "__main__":
    room()
    star()
    font()
