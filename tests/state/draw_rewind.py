#!/usr/bin/env python3
"""Draws the rewind browser image from its written description, for one
history, and writes it as 640x176 little-endian 0xAARRGGBB words.

Usage: draw_rewind.py OUT SELECTION KEY_LABEL TICKS THUMBS
  TICKS:  comma-separated ticks of the entries, oldest first (or "-")
  THUMBS: file of the entries' raw 128x96 ARGB words, one after another
"""
import struct
import sys

from font8x8 import FONT

W, H = 640, 176
BACK = 0xE0101218
img = [BACK] * (W * H)


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        img[y * W + x] = c


def rect(x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            put(x, y, c)


def text(x, y, s, c):
    for ch in s:
        o = ord(ch.upper()) if "a" <= ch <= "z" else ord(ch)
        if not 32 <= o <= 126:
            o = ord("?")
        g = FONT[o - 32]
        for r in range(8):
            for k in range(8):
                if g[r] & (1 << k):
                    put(x + k, y + r, c)
        x += 8


def line(x0, y0, x1, y1, c):
    # Bresenham, every point a 2x2 block reaching up and left.
    dx, dy = abs(x1 - x0), abs(y1 - y0)
    sx, sy = (1 if x1 > x0 else -1), (1 if y1 > y0 else -1)
    err = dx - dy
    while True:
        rect(x0 - 1, y0 - 1, x0, y0, c)
        if (x0, y0) == (x1, y1):
            break
        e2 = 2 * err
        if e2 > -dy:
            err -= dy
            x0 += sx
        if e2 < dx:
            err += dx
            y0 += sy


def disc(cx, cy, r, c):
    for y in range(cy - r, cy + r + 1):
        for x in range(cx - r, cx + r + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                put(x, y, c)


def scaled(t, x, y, w, h):
    for dy in range(h):
        for dx in range(w):
            put(x + dx, y + dy, t[(dy * 96 // h) * 128 + dx * 128 // w])


out, sel, key = sys.argv[1], int(sys.argv[2]), sys.argv[3]
ticks = [] if sys.argv[4] == "-" else [int(t) for t in sys.argv[4].split(",")]
raw = open(sys.argv[5], "rb").read()
thumbs = [struct.unpack_from("<12288I", raw, i * 49152) for i in range(len(ticks))]

text(12, 8, "REWIND", 0xFFFFD24D)
if ticks:
    text(120, 8, "%d / %d   F%d" % (sel + 1, len(ticks), ticks[sel]), 0xFFE8E8E8)
else:
    text(120, 8, "NO SNAPSHOTS YET", 0xFF888888)
rect(19, 156, 23, 170, 0xFFD7DCE6)
rect(14, 161, 28, 165, 0xFFD7DCE6)
text(36, 159, "SEEK", 0xFFE2E5EB)
line(120, 158, 130, 168, 0xFF5FA8FF)
line(130, 158, 120, 168, 0xFF5FA8FF)
text(140, 159, "LOAD", 0xFFE2E5EB)
disc(225, 163, 8, 0xFFFF6B6B)
disc(225, 163, 5, BACK)
text(240, 159, "CLOSE", 0xFFE2E5EB)
text(512, 159, (key or "F8") + " MENU", 0xFFAAAAAA)
for i, t in enumerate(thumbs):
    x = 260 + (i - sel) * 106
    if i == sel:
        if -120 <= x < W:
            rect(x - 3, 17, x + 122, 112, 0xFFFFD24D)
            scaled(t, x, 20, 120, 90)
    elif -96 <= x < W:
        left = x if i < sel else x + 24
        rect(left - 1, 27, left + 96, 100, 0xFF3A3A3A)
        scaled(t, left, 28, 96, 72)
open(out, "wb").write(struct.pack("<%dI" % (W * H), *img))
