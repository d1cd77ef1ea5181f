#!/usr/bin/env python3
"""Image files for the texture-pack decode and dump tests, and the facts the
tests check their output against.

  images FOLDER SPEC...   SPEC is RELPATH:WIDTH:HEIGHT:KIND:SEED; KIND png
                          (one colour: SEED, WIDTH % 256, HEIGHT % 256, 255), jpeg
                          (the same picture as JPEG bytes, whatever the name
                          says), empty (0 bytes), sparse (a 65 MiB hole) or
                          bomb (a 100-byte PNG declaring WIDTH x HEIGHT)
  rgba PNG OUT            PIL's RGBA pixels of PNG into OUT; prints "W H"
  idat PNG OUT            zlib.decompress of PNG's IDAT data into OUT
  xxh3 WORD...            XXH3-64 of the 16-bit hexadecimal words, low byte
                          first, as 16 upper-case digits
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def write_image(path, width, height, kind, seed):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if kind == "empty":
        open(path, "wb").close()
        return
    if kind == "sparse":
        with open(path, "wb") as out:
            out.truncate(65 << 20)
        return
    if kind == "bomb":
        data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
        data += chunk(b"IDAT", zlib.compress(b"\0" * 16))
        data += chunk(b"IEND", b"")
        with open(path, "wb") as out:
            out.write(data.ljust(100, b"\0"))
        return
    image = Image.new("RGBA", (width, height), (seed, width % 256, height % 256, 255))
    buffer = io.BytesIO()
    if kind == "jpeg":
        image.convert("RGB").save(buffer, "JPEG", quality=95)
    else:
        image.save(buffer, "PNG", compress_level=1)
    with open(path, "wb") as out:
        out.write(buffer.getvalue())


def idat(path):
    data = open(path, "rb").read()
    at, joined = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        if data[at + 4:at + 8] == b"IDAT":
            joined += data[at + 8:at + 8 + length]
        at += 12 + length
    return zlib.decompress(joined)


def main(args):
    if args[0] == "images":
        for spec in args[2:]:
            rel, width, height, kind, seed = spec.rsplit(":", 4)
            write_image(os.path.join(args[1], rel), int(width), int(height), kind, int(seed))
    elif args[0] == "rgba":
        image = Image.open(args[1])
        rgba = image.convert("RGBA")
        open(args[2], "wb").write(rgba.tobytes())
        print(image.mode, rgba.width, rgba.height)
    elif args[0] == "idat":
        open(args[2], "wb").write(idat(args[1]))
    elif args[0] == "xxh3":
        import xxhash
        words = b"".join(struct.pack("<H", int(word, 16)) for word in args[1:])
        print("%016X" % xxhash.xxh3_64_intdigest(words))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
