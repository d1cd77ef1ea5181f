#!/usr/bin/env python3
"""Writes and reads PS1 memory-card images from the public card format, apart
from our own C++ code, so tests can check the card service against it.

A card is 131072 bytes: 16 blocks of 64 frames of 128 bytes. Block 0 holds the
header frame ("MC"), 15 directory frames (one per data block: state 0x51 first
block, 0x52 middle, 0x53 last, 0xA0 free, 0xA1-0xA3 deleted; size; next block;
file name) and the sector-relocation list; every one of these frames ends in
the XOR of its other 127 bytes. A save's first block begins with its title
frame ("SC", icon frame count, Shift-JIS title, palette) and icon bitmaps.

  ps1_card.py make CARD [--save FILE BLOCKS TITLE]...   a card with these saves
  ps1_card.py dump CARD                                 the card as JSON
"""
import argparse
import hashlib
import json
import struct
import sys

CARD_BYTES = 131072
BLOCK = 8192
FRAME = 128
FIRST, MIDDLE, LAST, FREE = 0x51, 0x52, 0x53, 0xA0


def seal(card, offset):
    x = 0
    for b in card[offset:offset + FRAME - 1]:
        x ^= b
    card[offset + FRAME - 1] = x


def checksum_ok(card, offset):
    x = 0
    for b in card[offset:offset + FRAME - 1]:
        x ^= b
    return x == card[offset + FRAME - 1]


def blank():
    card = bytearray(CARD_BYTES)
    card[BLOCK:] = b"\xff" * (CARD_BYTES - BLOCK)
    card[0:2] = b"MC"
    seal(card, 0)
    for entry in range(15):
        at = (entry + 1) * FRAME
        card[at] = FREE
        card[at + 8:at + 10] = b"\xff\xff"
        seal(card, at)
    for frame in range(16, 36):
        at = frame * FRAME
        card[at:at + 4] = b"\xff\xff\xff\xff"
        card[at + 8:at + 10] = b"\xff\xff"
        seal(card, at)
    card[63 * FRAME:64 * FRAME] = card[0:FRAME]
    return card


def save_blocks(file_name, count, title, seed=1):
    """The blocks of a save: title frame, one icon frame, patterned data."""
    data = bytearray(count * BLOCK)
    data[0:2] = b"SC"
    data[2] = 0x11
    data[3] = count
    raw = title.encode("shift_jis")[:64]
    data[4:4 + len(raw)] = raw
    # Palette: 0 transparent, 1 white, 2 the save's own colour.
    struct.pack_into("<HHH", data, 0x60, 0x0000, 0x7FFF, (seed * 0x1234) & 0x7FFF | 1)
    for i in range(128):
        data[FRAME + i] = 0x01 if (i // 8) % 2 else 0x12
    for i in range(4 * FRAME, len(data)):
        data[i] = (i * 7 + seed) & 0xFF
    return bytes(data)


def add_save(card, file_name, blocks_data):
    """Lays the save into the lowest free blocks; returns their numbers (0-14)."""
    count = len(blocks_data) // BLOCK
    free = [e for e in range(15) if card[(e + 1) * FRAME] in (FREE, 0xA1, 0xA2, 0xA3)]
    if len(free) < count:
        raise ValueError("card full")
    chosen = free[:count]
    for k, entry in enumerate(chosen):
        at = (entry + 1) * FRAME
        card[at:at + FRAME] = bytes(FRAME)
        card[at] = FIRST if k == 0 else (LAST if k == count - 1 else MIDDLE)
        if k == 0:
            struct.pack_into("<I", card, at + 4, count * BLOCK)
            name = file_name.encode("ascii")[:20]
            card[at + 10:at + 10 + len(name)] = name
        nxt = chosen[k + 1] if k + 1 < count else 0xFFFF
        struct.pack_into("<H", card, at + 8, nxt)
        seal(card, at)
        card[(entry + 1) * BLOCK:(entry + 2) * BLOCK] = blocks_data[k * BLOCK:(k + 1) * BLOCK]
    return chosen


def read(card):
    """The card's header check and its saves with their chains and data."""
    if len(card) != CARD_BYTES:
        raise ValueError("a card image is %d bytes, not %d" % (CARD_BYTES, len(card)))
    out = {"header_ok": card[0:2] == b"MC" and checksum_ok(card, 0),
           "directory_ok": all(checksum_ok(card, (e + 1) * FRAME) for e in range(15)),
           "saves": []}
    for entry in range(15):
        at = (entry + 1) * FRAME
        if card[at] != FIRST:
            continue
        size = struct.unpack_from("<I", card, at + 4)[0]
        name = bytes(card[at + 10:at + 31]).split(b"\0")[0].decode("ascii", "replace")
        chain, data, cur = [entry], bytearray(), entry
        while True:
            data += card[(cur + 1) * BLOCK:(cur + 2) * BLOCK]
            nxt = struct.unpack_from("<H", card, (cur + 1) * FRAME + 8)[0]
            if nxt == 0xFFFF or nxt >= 15 or nxt in chain:
                break
            chain.append(nxt)
            cur = nxt
        title = bytes(data[4:68]).split(b"\0")[0] if data[0:2] == b"SC" else b""
        out["saves"].append({"file": name, "size": size, "blocks": chain,
                             "title": title.decode("shift_jis", "replace"),
                             "sha256": hashlib.sha256(bytes(data)).hexdigest()})
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    make = sub.add_parser("make")
    make.add_argument("card")
    make.add_argument("--save", nargs=3, action="append", default=[], metavar=("FILE", "BLOCKS", "TITLE"))
    dump = sub.add_parser("dump")
    dump.add_argument("card")
    args = parser.parse_args(argv)
    if args.command == "make":
        card = blank()
        for seed, (file_name, blocks, title) in enumerate(args.save, start=1):
            add_save(card, file_name, save_blocks(file_name, int(blocks), title, seed))
        with open(args.card, "wb") as f:
            f.write(card)
    else:
        with open(args.card, "rb") as f:
            print(json.dumps(read(f.read()), ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
