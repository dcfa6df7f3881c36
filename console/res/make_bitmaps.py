#!/usr/bin/env python3
"""Writes the console's bitmaps and icon (run once; the files are kept):
toolbar.bmp (five 16x15 buttons: scan, stop, pause, computer, about),
runlist.bmp (five 16x16 row images: other, mailbox, stop, start, pause, on
white) and varnel.ico (32x32)."""
import struct

def bmp(path, w, h, pixel):
    row = (w * 3 + 3) & ~3
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - w * 3)
        data += line
    head = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    open(path, "wb").write(head + info + data)

WHITE, GREY = (255, 255, 255), (192, 192, 192)

def shape(kind, x, y, bg):
    cx, cy = x - 8, y - 7
    if kind == "scan":      # magnifier
        d = (cx + 1) ** 2 + (cy + 1) ** 2
        if 9 <= d <= 20: return (0, 0, 128)
        if x >= 10 and y >= 10 and abs((x - 10) - (y - 10)) <= 1: return (96, 64, 0)
    if kind == "stop":      # red square
        if 3 <= x <= 12 and 3 <= y <= 12: return (200, 0, 0)
    if kind == "pause":     # two bars
        if 3 <= y <= 12 and (4 <= x <= 6 or 9 <= x <= 11): return (0, 0, 160)
    if kind == "computer":  # screen on a foot
        if 2 <= x <= 13 and 2 <= y <= 9: return (0, 0, 0) if x in (2, 13) or y in (2, 9) else (0, 128, 128)
        if 6 <= x <= 9 and 10 <= y <= 12: return (64, 64, 64)
    if kind == "about":     # blue disc with an i
        if cx * cx + cy * cy <= 36:
            return WHITE if x == 8 and (y == 4 or 6 <= y <= 11) else (0, 64, 192)
    if kind == "folder":
        if 2 <= x <= 13 and 5 <= y <= 12: return (224, 192, 64)
        if 2 <= x <= 6 and y == 4: return (224, 192, 64)
    if kind == "mailbox":
        if 2 <= x <= 13 and 4 <= y <= 11:
            return (0, 0, 128) if y - 4 == abs(x - 8) // 1 and y <= 8 else (240, 240, 200)
    if kind == "start":     # green triangle
        if 4 <= x <= 12 and abs(y - 8) <= (x - 4) // 1 * 0 + (12 - x) * 4 // 8 + 1: return (0, 160, 0)
    return bg

def strip(kinds, h, bg):
    return lambda x, y: shape(kinds[x // 16], x % 16, y, bg)

bmp("toolbar.bmp", 80, 15, strip(["scan", "stop", "pause", "computer", "about"], 15, GREY))
bmp("runlist.bmp", 80, 16, strip(["folder", "mailbox", "stop", "start", "pause"], 16, WHITE))

# The icon: a 32x32 magnifier over a blue square, 32 bits with alpha.
w = h = 32
pixels = bytearray()
for y in range(h - 1, -1, -1):
    for x in range(w):
        r, g, b = (0, 64, 160) if 3 <= x <= 28 and 3 <= y <= 28 else (0, 0, 0)
        a = 255 if 3 <= x <= 28 and 3 <= y <= 28 else 0
        d = (x - 13) ** 2 + (y - 13) ** 2
        if 36 <= d <= 64 or (x >= 18 and y >= 18 and abs(x - y) <= 1 and x <= 26):
            r, g, b, a = 255, 255, 255, 255
        pixels += bytes((b, g, r, a))
mask = b"\0" * (4 * h)
dib = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0) + pixels + mask
ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(dib), 22) + dib
open("varnel.ico", "wb").write(ico)
