#!/usr/bin/env python3
"""Draws the program's icon, icon.ico: six square images (16 to 256 pixels), 32 bits per pixel
with alpha. A green rounded square with a white ring, the mark of the placeholder front-end."""
import math
import struct
import sys

SIZES = [16, 24, 32, 48, 64, 256]


def pixel(x, y, n):
    # Coordinates in units of the image, centred.
    u = (x + 0.5) / n * 2 - 1
    v = (y + 0.5) / n * 2 - 1
    r = 0.28
    qx, qy = max(abs(u) - (1 - r), 0), max(abs(v) - (1 - r), 0)
    if math.hypot(qx, qy) > r:
        return (0, 0, 0, 0)
    d = math.hypot(u, v)
    if 0.38 < d < 0.62:
        return (255, 255, 255, 255)
    return (0x2A, 0x9D, 0x5C, 255)


def image(n):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(n)):  # bottom-up rows
        row = bytearray()
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_stride = ((n + 31) // 32) * 4
    mask = bytes(mask_stride * n)
    return header + b"".join(rows) + mask


def main(path):
    images = [image(n) for n in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icon.ico")
