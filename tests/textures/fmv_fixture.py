#!/usr/bin/env python3
"""Writes HD movie folders for the tests from a JSON description.

usage: fmv_fixture.py DESCRIPTION.json

The description is a list of fixtures:
  {"root": folder, "list": text of liste.txt (default: the movie names),
   "movies": [movie...], "guest": [{"path", "w", "h", "seed", "shift_y"}...]}
A movie: {"name", "magic", "size"/"truncate"/"tail", header fields,
  "frames": [{"w", "h", "seed", "shift_y", "visible"}...] (the source frames
  fingerprinted over their first "visible" columns),
  "bias": [per-frame value added to every cell], "lba": [sector table],
  "images": [{"index", "color": [r, g, b] | "quadrants": true, "w", "h", "format"}]}
Guest frames are written as rows of little-endian 0x00RRGGBB words.

The fingerprint follows the runtime's rule independently: the picture box
placed on the frame, a grid of cells, each the integer average of
(77 R + 150 G + 29 B) >> 8 over its pixels.
"""
import json
import os
import struct
import sys

from PIL import Image

HEADER_FIELDS = ["frame_count", "grid_w", "grid_h", "frames_per_source", "rate_num", "rate_den",
                 "box_w", "box_h", "ref_w", "ref_h", "box_x", "box_y", "lba_first", "lba_last"]
QUADRANTS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]


# Sawtooth ramps whose slopes follow the seed: frames of different seeds lie
# far apart, a picture moved by a few rows stays close.
def pattern(x, y, seed):
    v = 30 + (x * (1 + seed % 3) // 2 + y * (2 + seed % 2) // 3 + seed * 53) % 200
    return v, v, 255 - v


def frame_pixels(spec):
    w, h, seed, shift = spec["w"], spec["h"], spec.get("seed", 0), spec.get("shift_y", 0)
    return [[pattern(x, y - shift, seed) for x in range(w)] for y in range(h)]


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def place(hd, width, height, dy):
    ref_w = hd["ref_w"] or width
    ref_h = hd["ref_h"] or height
    mw = width * hd["box_w"] // ref_w
    if mw <= 0 or mw > width:
        mw = width
    mh = height * hd["box_h"] // ref_h
    if mh <= 0 or mh > height:
        mh = height
    x0 = width * hd["box_x"] // ref_w if hd["box_x"] >= 0 else (width - mw) // 2
    if x0 + mw > width:
        x0 = width - mw
    y_ref = hd["box_y"] if hd["box_y"] >= 0 else tdiv(ref_h - hd["box_h"], 2)
    y0 = tdiv(height * (y_ref + dy), ref_h)
    return x0, y0, mw, mh


def fingerprint(pixels, width, height, hd):
    x0, y0, mw, mh = place(hd, width, height, 0)
    gw, gh = hd["grid_w"], hd["grid_h"]
    cells = []
    for r in range(gh):
        ya, yb = y0 + r * mh // gh, y0 + (r + 1) * mh // gh
        for c in range(gw):
            xa, xb = x0 + c * mw // gw, x0 + (c + 1) * mw // gw
            total = sum((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8
                        for row in pixels[ya:yb] for p in row[xa:xb])
            count = (yb - ya) * (xb - xa)
            cells.append(total // count if count else 0)
    return cells


def write_image(folder, image):
    w, h = image.get("w", 8), image.get("h", 8)
    picture = Image.new("RGB", (w, h), tuple(image.get("color", (0, 0, 0))))
    if image.get("quadrants"):
        for i, colour in enumerate(QUADRANTS):
            left, top = (i % 2) * (w // 2), (i // 2) * (h // 2)
            picture.paste(colour, (left, top, left + w // 2, top + h // 2))
    fmt = image.get("format", "png")
    frames = os.path.join(folder, "frames")
    os.makedirs(frames, exist_ok=True)
    picture.save(os.path.join(frames, "%06d.%s" % (image["index"], "jpg" if fmt == "jpeg" else fmt)),
                 "JPEG" if fmt == "jpeg" else "PNG", quality=95)


def write_movie(root, movie):
    frames = movie.get("frames", [])
    hd = {"frame_count": len(frames), "grid_w": 8, "grid_h": 6, "frames_per_source": 1, "rate_num": 15,
          "rate_den": 1, "box_w": 0, "box_h": 0, "ref_w": 0, "ref_h": 0, "box_x": 0, "box_y": 0,
          "lba_first": 0, "lba_last": 1000000}
    hd.update({k: v for k, v in movie.items() if k in HEADER_FIELDS})
    magic = movie.get("magic", "FMVHD003")
    v3 = magic != "FMVHD002"
    prints = bytearray()
    bias = movie.get("bias", [])
    for j, spec in enumerate(frames):
        cells = fingerprint(frame_pixels(spec), spec.get("visible", spec["w"]), spec["h"], hd)
        shift = bias[j] if j < len(bias) else 0
        prints += bytes(min(255, max(0, c + shift)) for c in cells)
    fields = [hd[k] for k in HEADER_FIELDS[:14 if v3 else 12]]
    data = magic.encode() + struct.pack("<6I4I2i", *fields[:12])
    if v3:
        data += struct.pack("<2i", *fields[12:])
    data += bytes(prints)
    if v3:
        table = movie.get("lba", [j * 10 for j in range(len(frames))])
        data += struct.pack("<%dI" % len(table), *table)
    data += bytes(movie.get("tail", 0))
    if "truncate" in movie:
        data = data[:len(data) - movie["truncate"]]
    if "size" in movie:
        data = (data + bytes(movie["size"]))[:movie["size"]]
    folder = os.path.join(root, movie["name"])
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "index.bin"), "wb") as out:
        out.write(data)
    for image in movie.get("images", []):
        write_image(folder, image)


def write_guest(guest):
    pixels = frame_pixels(guest)
    with open(guest["path"], "wb") as out:
        out.write(b"".join(struct.pack("<I", r << 16 | g << 8 | b) for row in pixels for r, g, b in row))


def main():
    with open(sys.argv[1]) as description:
        fixtures = json.load(description)
    for fixture in fixtures:
        root = fixture.get("root")
        movies = fixture.get("movies", [])
        if root:
            os.makedirs(root, exist_ok=True)
            for movie in movies:
                write_movie(root, movie)
            listing = fixture.get("list", "\n".join(m["name"] for m in movies) + "\n")
            with open(os.path.join(root, "liste.txt"), "w", newline="") as out:
                out.write(listing)
        for guest in fixture.get("guest", []):
            write_guest(guest)


if __name__ == "__main__":
    main()
