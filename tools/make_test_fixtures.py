#!/usr/bin/env python3
"""Writes the small images that tests/platform/resources_test.rc compiles in.

Every pixel follows a formula that tests/platform/resources_test.cpp repeats,
so the test can check any pixel it reads back. Run by the image_fixtures
build target, or from anywhere; the files land in tests/platform/data/. The
build uses the committed files.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, os.pardir, "tests", "platform", "data")

WIDTH, HEIGHT = 110, 88  # the product-button size


def info_header(width, height, bits, colours_used=0):
    """BITMAPINFOHEADER, BI_RGB."""
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0,
                       2835, 2835, colours_used, 0)


def row_bytes(width, bits):
    return (width * bits + 31) // 32 * 4


def file_header(pixel_offset, total):
    return b"BM" + struct.pack("<IHHI", total, 0, 0, pixel_offset)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# 24 bits: red follows x, green follows y, blue both (see Rgb24 in the test).
def rgb24(x, y):
    return ((x * 2) & 0xFF, (y * 2 + 1) & 0xFF, ((x + y) * 3) & 0xFF)


def bitmap24():
    stride = row_bytes(WIDTH, 24)
    pixels = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = rgb24(x, y)
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        pixels += row
    header = info_header(WIDTH, HEIGHT, 24)
    offset = 14 + len(header)
    return file_header(offset, offset + len(pixels)) + header + pixels


# 8 bits, full 256-colour palette (see Palette8 and Index8 in the test).
def palette8(i):
    return (i, 255 - i, (i * 7) & 0xFF)


def index8(x, y):
    return (x + 2 * y) & 0xFF


def bitmap8():
    stride = row_bytes(WIDTH, 8)
    palette = bytearray()
    for i in range(256):
        r, g, b = palette8(i)
        palette += bytes((b, g, r, 0))
    pixels = bytearray()
    for y in range(HEIGHT - 1, -1, -1):
        row = bytearray(index8(x, y) for x in range(WIDTH))
        row += bytes(stride - len(row))
        pixels += row
    header = info_header(WIDTH, HEIGHT, 8)
    offset = 14 + len(header) + len(palette)
    return (file_header(offset, offset + len(pixels)) + header + palette +
            pixels)


# Icon: a 32 x 32 image (blue inside a transparent 2-pixel frame) and a
# 64 x 64 image (a disc, red above its middle and green below, the rest
# transparent), both 8 bits per pixel with an AND mask.
ICON_PALETTE = {0: (0, 0, 0), 1: (255, 0, 0), 2: (0, 160, 0), 3: (0, 0, 255)}


def icon64(x, y):
    """Palette index, or None where the icon is transparent."""
    dx, dy = x - 31.5, y - 31.5
    if dx * dx + dy * dy > 28 * 28:
        return None
    return 1 if y < 32 else 2


def icon32(x, y):
    if x < 2 or y < 2 or x >= 30 or y >= 30:
        return None
    return 3


def icon_image(size, pixel):
    palette = bytearray()
    for i in range(256):
        r, g, b = ICON_PALETTE.get(i, (0, 0, 0))
        palette += bytes((b, g, r, 0))
    xor = bytearray()
    mask = bytearray()
    mask_stride = row_bytes(size, 1)
    for y in range(size - 1, -1, -1):
        row = bytearray()
        bits = bytearray(mask_stride)
        for x in range(size):
            index = pixel(x, y)
            row.append(0 if index is None else index)
            if index is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        row += bytes(row_bytes(size, 8) - len(row))
        xor += row
        mask += bits
    # The height counts both the colour image and the mask.
    return info_header(size, size * 2, 8) + palette + xor + mask


def icon_file():
    # The small image first, so that picking the first would be caught.
    images = [(32, icon_image(32, icon32)), (64, icon_image(64, icon64))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(data),
                           offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    write("resources_button24.bmp", bitmap24())
    write("resources_button8.bmp", bitmap8())
    write("resources_icon.ico", icon_file())


if __name__ == "__main__":
    main()
