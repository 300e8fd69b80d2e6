#!/usr/bin/env python3
"""Writes the program icon: a plain opaque black square at 48, 32, 24 and 16 pixels, each in
16 and in 256 colours, so that Windows finds an exact image for every size and depth it asks for.

Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZES = (48, 32, 24, 16)
DEPTHS = (4, 8)  # bits per pixel: 16 and 256 colours


def row_bytes(width, bits):
    """Bitmap rows are padded to whole 32-bit words."""
    return (width * bits + 31) // 32 * 4


def image(size, bits):
    colours = 1 << bits
    header = struct.pack(
        "<IiiHHIIiiII",
        40,  # header size
        size,
        size * 2,  # colour image and transparency mask, stacked
        1,  # planes
        bits,
        0,  # uncompressed
        0,  # image size: may be 0 when uncompressed
        0,
        0,
        0,  # colours used: all the depth allows
        0,
    )
    # Index 0 is black; the other entries are never used and stay black as well.
    palette = b"\0\0\0\0" * colours
    pixels = b"\0" * (row_bytes(size, bits) * size)  # every pixel index 0
    mask = b"\0" * (row_bytes(size, 1) * size)  # 0: opaque
    return header + palette + pixels + mask


def icon():
    images = [(size, bits, image(size, bits)) for size in SIZES for bits in DEPTHS]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for size, bits, data in images:
        colour_count = (1 << bits) if bits < 8 else 0  # 0 means 256 or more
        entries += struct.pack("<BBBBHHII", size, size, colour_count, 0, 1, bits, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(data for _, _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    with open(sys.argv[1], "wb") as out:
        out.write(icon())


if __name__ == "__main__":
    main()
