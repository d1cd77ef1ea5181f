#!/usr/bin/env python3
"""Reads a savestate container without the runtime and checks its framing.

    read_state.py FILE MODE TAG:SIZE...

MODE is "file" (sections of 256 bytes or more compressed, smaller ones stored)
or "raw" (nothing compressed). The TAG:SIZE pairs are the sections expected,
in order, with their uncompressed sizes. Exit status 0 when everything holds.
"""
import struct
import sys
import zlib


def main():
    path, mode, expected = sys.argv[1], sys.argv[2], [tuple(map(int, p.split(":"))) for p in sys.argv[3:]]
    data = open(path, "rb").read()
    magic, version, _bios, _entry, _hash, abi, codegen, count, _cookie = struct.unpack_from("<9I", data, 0)
    problems = []
    if magic != 0x50535842 or data[:4] != b"BXSP":
        problems.append(f"magic {magic:08X}")
    if version != 9:
        problems.append(f"version {version}")
    if abi != 0x00020023:
        problems.append(f"abi {abi:08X}")
    if codegen != 18:
        problems.append(f"codegen version {codegen}")
    if count != len(expected):
        problems.append(f"{count} sections, expected {len(expected)}")
    at = 36
    for index in range(count):
        tag, flags, length = struct.unpack_from("<IIQ", data, at)
        at += 16
        payload = data[at:at + length]
        at += length
        if flags == 1:
            raw_len = struct.unpack_from("<I", payload, 0)[0]
            raw = zlib.decompress(payload[4:])
            if len(raw) != raw_len:
                problems.append(f"section {tag}: inflates to {len(raw)}, says {raw_len}")
        elif flags == 0:
            raw = payload
        else:
            problems.append(f"section {tag}: flags {flags}")
            continue
        if index < len(expected):
            want_tag, want_size = expected[index]
            if tag != want_tag or len(raw) != want_size:
                problems.append(f"section {index}: tag {tag} size {len(raw)}, expected tag {want_tag} size {want_size}")
        want_flags = 1 if mode == "file" and len(raw) >= 256 else 0
        if flags != want_flags:
            problems.append(f"section {tag} of {len(raw)} bytes has flags {flags}, expected {want_flags}")
    if at != len(data):
        problems.append(f"{len(data) - at} bytes after the last section")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
