#!/usr/bin/env python3
"""Draws the savestate menu image from its written description, for one state,
and writes it as 640x480 little-endian 0xAARRGGBB words.

Usage: draw_menu.py OUT SELECTED KEY_LABEL UNAVAILABLE THUMBS DATES
  THUMBS: comma-separated slot=file of raw 128x96 ARGB words (or "-")
  DATES:  comma-separated slot=text for slots with a state file (or "-")
"""
import struct
import sys

from font8x8 import FONT

W, H = 640, 480
img = [0xFF0F1118] * (W * H)


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        img[y * W + x] = c


def fill(x, y, w, h, c):
    for j in range(y, y + h):
        for i in range(x, x + w):
            put(i, j, c)


def border(x, y, w, h, c):
    for i in range(x, x + w):
        put(i, y, c)
        put(i, y + h - 1, c)
    for j in range(y, y + h):
        put(x, j, c)
        put(x + w - 1, j, c)


def text(x, y, s, c, scale=1):
    for ch in s:
        o = ord(ch)
        if ord("a") <= o <= ord("z"):
            o -= 32
        if o < 32 or o > 126:
            o = ord("?")
        g = FONT[o - 32]
        for r in range(8):
            for col in range(8):
                if g[r] >> col & 1:
                    fill(x + col * scale, y + r * scale, scale, scale, c)
        x += 8 * scale


def pairs(arg):
    out = {}
    if arg != "-":
        for item in arg.split(","):
            k, v = item.split("=", 1)
            out[int(k)] = v
    return out


out, selected, key, unavailable = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
thumbs = {k: struct.unpack("<12288I", open(v, "rb").read()) for k, v in pairs(sys.argv[5]).items()}
dates = pairs(sys.argv[6])
GOLD = 0xFFFFD24D

fill(0, 0, W, 47, 0xFF171B25)
text(24, 16, "SAVE STATES", GOLD, 2)
text(432, 18, (key or "F7") + " MENU", 0xFFB8BDC8)
first = min(max(selected - 1, 0), 9)
text(24, 42, "%02d-%02d / %02d" % (first + 1, first + 3, 12), 0xFF7F8796)
for i in range(3):
    slot = first + i
    y = 58 + 114 * i
    sel = slot == selected
    fill(28, y, 584, 108, 0xFF2B2830 if sel else 0xFF191D27)
    border(28, y, 584, 108, GOLD if sel else 0xFF303746)
    text(46, y + 18, "SLOT %02d" % (slot + 1), GOLD if sel else 0xFFE2E5EB)
    if slot in thumbs:
        t = thumbs[slot]
        for dy in range(102):
            for dx in range(136):
                put(146 + dx, y + 3 + dy, t[(dy * 96 // 102) * 128 + dx * 128 // 136] | 0xFF000000)
    else:
        fill(146, y + 3, 136, 102, 0xFF242A35)
        border(146, y + 3, 136, 102, 0xFF3A4352)
        text(197, y + 46, "NEW", 0xFF707887)
    text(306, y + 42, dates.get(slot, "NEW SLOT"), 0xFFFFFFFF if sel else 0xFFB2B8C2)
    if sel:
        text(524, y + 82, "SELECT", GOLD)
fill(0, 410, W, 70, 0xFF171B25)
fill(39, 426, 5, 15, 0xFFD7DCE6)
fill(34, 431, 15, 5, 0xFFD7DCE6)
text(56, 428, "SLOT", 0xFFE2E5EB)
action = 0xFF707887 if unavailable else 0xFFE2E5EB
# The cross: two 2-pixel diagonals inside the 12x12 square at (135, 427).
for i in range(12):
    for w in range(2):
        if i + w < 12:
            put(135 + i + w, 427 + i, 0xFF5FA8FF)
            put(146 - i - w, 427 + i, 0xFF5FA8FF)
text(156, 428, "LOAD", action)
border(233, 427, 13, 13, 0xFFFF7EB6)
border(234, 428, 11, 11, 0xFFFF7EB6)
text(254, 428, "SAVE", action)
for dy in range(-8, 9):
    for dx in range(-8, 9):
        if dx * dx + dy * dy <= 64:
            put(337 + dx, 433 + dy, 0xFFFF6B6B)
for dy in range(-8, 9):
    for dx in range(-8, 9):
        if dx * dx + dy * dy <= 25:
            put(337 + dx, 433 + dy, 0xFF171B25)
text(352, 428, "BACK", 0xFFE2E5EB)
if unavailable:
    text(32, 454, unavailable[:95], GOLD)
else:
    text(32, 454, "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK", 0xFFB8BDC8)
open(out, "wb").write(struct.pack("<%dI" % (W * H), *img))
