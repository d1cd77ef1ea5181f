#!/usr/bin/env python3
"""Resident pack files written and read independently of the runtime.

  resident_pack.py write PACK KEYHEX     a pack: files 2048 and 4096 bytes, one derived blob of 5 bytes
  resident_pack.py read PACK KEYHEX      checks every digest and prints the records as JSON
  resident_pack.py key TEXT...           SHA-256 over the texts, each followed by a zero byte
  resident_pack.py json FILE...          each file must hold one JSON text
"""
import hashlib
import json
import struct
import sys


def write(path, key):
    blobs = [bytes(range(256)) * 8, b"\x5a" * 4096, b"hello"]
    files = [(30, 2000, 2048, 1, 0), (31, 4096, 4096, 0, 1)]
    derived = [(1, 7, bytes(range(16)), 2)]
    data = b""
    table = []
    for blob in blobs:
        data += b"\0" * (-len(data) % 16)
        table.append((len(data), blob))
        data += blob
    head = b"VXCTES01" + struct.pack("<IIII", 1, len(files), len(derived), len(blobs)) + key
    head += struct.pack("<Q", len(data))
    for f in files:
        head += struct.pack("<IIIII", *f)
    for d in derived:
        head += struct.pack("<II", d[0], d[1]) + d[2] + struct.pack("<I", d[3])
    for offset, blob in table:
        head += struct.pack("<QII", offset, len(blob), 0) + hashlib.sha256(blob).digest()
    with open(path, "wb") as out:
        out.write(head + hashlib.sha256(head).digest() + data)


def read(path, key):
    raw = open(path, "rb").read()
    assert raw[:8] == b"VXCTES01", "magic"
    version, nf, nd, nb = struct.unpack_from("<IIII", raw, 8)
    assert version == 1 and raw[24:56] == key, "version or key"
    (length,) = struct.unpack_from("<Q", raw, 56)
    t = 20 * nf + 28 * nd + 48 * nb
    assert len(raw) == 96 + t + length, "size"
    assert hashlib.sha256(raw[: 64 + t]).digest() == raw[64 + t : 96 + t], "table digest"
    data = raw[96 + t :]
    at = 64
    files = [struct.unpack_from("<IIIII", raw, at + 20 * i) for i in range(nf)]
    at += 20 * nf
    derived = []
    for i in range(nd):
        file, tag = struct.unpack_from("<II", raw, at)
        derived.append([file, tag, raw[at + 8 : at + 24].hex(), struct.unpack_from("<I", raw, at + 24)[0]])
        at += 28
    blobs = []
    end = 0
    for i in range(nb):
        offset, size, zero = struct.unpack_from("<QII", raw, at)
        assert zero == 0 and offset % 16 == 0 and offset >= end and offset - end < 16, "blob placement"
        assert data[end:offset] == b"\0" * (offset - end), "gap"
        assert hashlib.sha256(data[offset : offset + size]).digest() == raw[at + 16 : at + 48], "blob digest"
        blobs.append([offset, size])
        end = offset + size
        at += 48
    assert end == length, "the last blob ends the data"
    print(json.dumps({"files": files, "derived": derived, "blobs": blobs}))


def main():
    mode = sys.argv[1]
    if mode == "write":
        write(sys.argv[2], bytes.fromhex(sys.argv[3]))
    elif mode == "read":
        read(sys.argv[2], bytes.fromhex(sys.argv[3]))
    elif mode == "key":
        print(hashlib.sha256(b"".join(t.encode() + b"\0" for t in sys.argv[2:])).hexdigest())
    elif mode == "json":
        for name in sys.argv[2:]:
            json.loads(open(name, "rb").read().decode("utf-8"))


main()
