#!/usr/bin/env python3
"""Draws the application icon: the qel mark (the orb and its arc, as on the start page) on a
dark rounded plate, at 16, 24, 32, 48, 64 and 256 pixels, written as one .ico file.

    make_icon.py OUTPUT.ico

The small sizes are 32-bit BMP entries, the 256-pixel one a PNG entry, as Windows expects.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 4  # per axis and pixel, for smooth edges

# The mark in the start page's 480-unit square, scaled onto the plate.
MARK_SCALE = 0.78
ORB_RADIUS = 105 / 480
ARC_RADIUS = 175 / 480
ARC_HALF_WIDTH = 22 / 480
PLATE_CORNER = 0.22


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def over(top, alpha, bottom):
    """Paints `top` (RGB) with coverage `alpha` over `bottom` (RGBA, premultiplied-free)."""
    r, g, b, a = bottom
    out_a = alpha + a * (1 - alpha)
    if out_a == 0:
        return (0.0, 0.0, 0.0, 0.0)
    blend = [(top[i] * alpha + (r, g, b)[i] * a * (1 - alpha)) / out_a for i in range(3)]
    return (blend[0], blend[1], blend[2], out_a)


def inside_plate(x, y):
    c = PLATE_CORNER
    dx = max(c - x, 0, x - (1 - c))
    dy = max(c - y, 0, y - (1 - c))
    return dx * dx + dy * dy <= c * c


def shade(x, y):
    """Colour and coverage of one sample point in the unit square."""
    color = (0.0, 0.0, 0.0, 0.0)
    if not inside_plate(x, y):
        return color
    color = over(mix((0.17, 0.17, 0.19), (0.07, 0.07, 0.08), y), 1.0, color)
    # Mark coordinates: centred, in the 480-unit square's proportions.
    mx = (x - 0.5) / MARK_SCALE
    my = (y - 0.5) / MARK_SCALE
    gradient = my / (2 * ARC_RADIUS) + 0.5
    if mx * mx + my * my <= ORB_RADIUS * ORB_RADIUS:
        color = over(mix((1, 1, 1), (0.85, 0.85, 0.85), (my / ORB_RADIUS + 1) / 2), 1.0, color)
    # The arc: the right half of a circle, with round ends at the top and the bottom.
    distance = abs(math.hypot(mx, my) - ARC_RADIUS)
    on_arc = mx >= 0 and distance <= ARC_HALF_WIDTH
    for end_y in (-ARC_RADIUS, ARC_RADIUS):
        if math.hypot(mx, my - end_y) <= ARC_HALF_WIDTH:
            on_arc = True
    if on_arc:
        color = over(mix((1, 1, 1), (0.75, 0.75, 0.75), min(max(gradient, 0), 1)), 1.0, color)
    return color


def render(size):
    """Rows of (r, g, b, a) bytes, top row first."""
    rows = []
    n = SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(n):
                for sx in range(n):
                    r, g, b, a = shade((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (n * n)
            if acc[3] > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append(tuple(round(v * 255) for v in rgb) + (round(a * 255),))
        rows.append(row)
    return rows


def bmp_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    # The AND mask: all zero (the alpha channel decides), rows padded to 32 bits.
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    return header + pixels + mask


def png_entry(size, rows):
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png_entry(size, rows) if size >= 256 else bmp_entry(size, rows)))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        edge = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    with open(sys.argv[1], "wb") as out:
        out.write(directory + data)


if __name__ == "__main__":
    main()
