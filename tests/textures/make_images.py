#!/usr/bin/env python3
"""Writes the image files the texture image tests read into OUTPUT_FOLDER.

Each decodable picture comes with NAME.rgba: its pixels as PIL reads them,
converted to RGBA. Header-only files declare sizes no test would encode.
"""
import io
import os
import struct
import sys
import zlib

from PIL import Image


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_header(width, height):
    signature = b"\x89PNG\r\n\x1a\n"
    return signature + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))


def picture(mode, size):
    image = Image.new("RGBA", size)
    image.putdata([((x * 37) & 255, (y * 59) & 255, (x * y * 13 + 7) & 255, 1 + ((x + y) * 29) % 255)
                   for y in range(size[1]) for x in range(size[0])])
    return image.convert(mode)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    def encode(image, fmt, **options):
        buffer = io.BytesIO()
        image.save(buffer, fmt, **options)
        return buffer.getvalue()

    def decodable(name, data):
        write(name, data)
        write(name + ".rgba", Image.open(io.BytesIO(data)).convert("RGBA").tobytes())

    decodable("rgba.png", encode(picture("RGBA", (7, 5)), "PNG"))
    decodable("rgb.png", encode(picture("RGB", (9, 4)), "PNG"))
    decodable("gray.png", encode(picture("L", (5, 6)), "PNG"))
    palette = picture("RGB", (6, 6)).quantize(16)
    decodable("palette.png", encode(palette, "PNG", transparency=3))
    decodable("lossless.webp", encode(picture("RGBA", (11, 3)), "WEBP", lossless=True, exact=True))
    write("photo.jpg", encode(picture("RGB", (24, 16)), "JPEG", quality=90))
    write("progressive.jpg", encode(picture("RGB", (40, 24)), "JPEG", quality=90, progressive=True))
    # Huffman tables of more than 256 codes, before the frame header and,
    # in a progressive picture, between two scans.
    photo = bytearray(encode(picture("RGB", (24, 16)), "JPEG", quality=90))
    dht = photo.find(b"\xff\xc4")
    photo[dht + 5:dht + 21] = b"\x20" * 16
    write("overlong_table.jpg", bytes(photo))
    progressive = bytearray(encode(picture("RGB", (40, 24)), "JPEG", quality=90, progressive=True))
    dht = progressive.find(b"\xff\xc4", progressive.find(b"\xff\xda"))
    progressive[dht + 5:dht + 21] = b"\x20" * 16
    write("overlong_table_between_scans.jpg", bytes(progressive))
    # A scan naming Huffman tables that no segment defines.
    gray = bytearray(encode(picture("L", (16, 16)), "JPEG", quality=90))
    sos = gray.find(b"\xff\xda")
    gray[sos + 6] = 0x11
    write("undefined_table.jpg", bytes(gray))
    write("lossy.webp", encode(picture("RGB", (20, 10)), "WEBP", quality=80))

    frames = [picture("RGBA", (8, 8)), picture("RGBA", (8, 8)).transpose(Image.Transpose.FLIP_LEFT_RIGHT)]
    buffer = io.BytesIO()
    frames[0].save(buffer, "WEBP", save_all=True, append_images=frames[1:], duration=100, loop=0)
    write("animated.webp", buffer.getvalue())

    whole = encode(picture("RGBA", (16, 16)), "PNG")
    write("cut_after_ihdr.png", whole[:33])
    broken = bytearray(whole)
    idat = broken.find(b"IDAT")
    broken[idat + 4:idat + 12] = b"\xff" * 8
    write("broken_payload.png", bytes(broken))
    huge = bytearray(whole)
    huge[idat - 4:idat] = struct.pack(">I", 0x3FFFFFF0)
    write("huge_idat.png", bytes(huge))
    write("no_iend_crc.png", whole[:-4])
    write("broken_header.png", b"\x89PNG\r\n\x1a\n" + b"\x00" * 40)
    lossless = encode(picture("RGBA", (64, 64)), "WEBP", lossless=True)
    write("cut_payload.webp", lossless[:40])
    write("broken_header.webp", b"RIFF" + struct.pack("<I", 30) + b"WEBPVP8X" + b"\x00" * 22)
    write("jpeg_start_7.bin", b"\xff\xd8\xff\xe0\x00\x10J")
    write("png_start_7.bin", b"\x89PNG\r\n\x1a")
    write("bmp.bin", encode(picture("RGB", (4, 4)), "BMP"))

    for width, height in ((8192, 2048), (8192, 2049), (8193, 1), (8192, 8192), (2048, 8192), (1, 8192)):
        write("header_%dx%d.png" % (width, height), png_header(width, height))


if __name__ == "__main__":
    main()
