#!/usr/bin/python3
"""Draws the window's pictures: the three link-indicator discs and the window icon.

Standard library only, so the PNGs under ui/images can be regenerated anywhere:
    /usr/bin/python3 tools/draw_images.py [output-dir]
The output is byte-for-byte reproducible.
"""

import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples; written as 8-bit RGBA, no filtering."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# --- Link indicator discs, 16 x 16 --------------------------------------------------------------
#
# Drawn pixel by pixel from one mask so the three discs line up exactly when they are stacked:
#   .  corner (outside the disc)     s  softened edge between outline and corner
#   o  outline                       f  fill
#   h  highlight (2 x 2, upper left)
DISC_MASK = [
    "................",
    "....soooooos....",
    "...sooffffoos...",
    "..soffffffffos..",
    ".soffhhffffffos.",
    ".ooffhhffffffoo.",
    ".offffffffffffo.",
    ".offffffffffffo.",
    ".offffffffffffo.",
    ".offffffffffffo.",
    ".ooffffffffffoo.",
    ".soffffffffffos.",
    "..soffffffffos..",
    "...sooffffoos...",
    "....soooooos....",
    "................",
]

TRANSPARENT = (0, 0, 0, 0)
GREY = (212, 208, 200, 255)

DISCS = {
    # Red: hard black outline on a transparent square, so no softened edge.
    "not_connected.png": {
        ".": TRANSPARENT, "s": TRANSPARENT, "o": (0, 0, 0, 255),
        "f": (255, 0, 0, 255), "h": (255, 255, 255, 255),
    },
    "yellow.png": {
        ".": GREY, "s": (218, 212, 170, 255), "o": (31, 30, 0, 255),
        "f": (250, 238, 2, 255), "h": (254, 253, 223, 255),
    },
    "connected.png": {
        ".": GREY, "s": (119, 206, 27, 255), "o": (86, 162, 2, 255),
        "f": (40, 250, 2, 255), "h": (255, 255, 255, 255),
    },
}


def draw_disc(colours):
    return [[colours[c] for c in line] for line in DISC_MASK]


# --- Window icon: a thermometer hanging on a bus line, with a signal wave ------------------------
#
# Shapes in unit coordinates (0..1, y downwards), rendered by supersampling so every size gets the
# same design with smooth edges.

OUTLINE = (44, 52, 64)
GLASS = (246, 248, 251)
MERCURY = (218, 36, 36)
WAVE = (24, 112, 216)

# Key coordinates sit on whole pixels of the 32-pixel icon (multiples of 1/32) so the smallest size,
# the one the window shows, stays crisp.
PX = 1.0 / 32
TUBE_X = 11 * PX
TUBE_TOP = 4 * PX
TUBE_BOTTOM = 20 * PX
BULB_Y = 23 * PX
BUS_Y = 29 * PX


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def capsule(ax, ay, bx, by, r):
    return lambda x, y: seg_dist(x, y, ax, ay, bx, by) <= r


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def thermometer(tube_r, bulb_r):
    return union(capsule(TUBE_X, TUBE_TOP, TUBE_X, TUBE_BOTTOM, tube_r), disc(TUBE_X, BULB_Y, bulb_r))


def sine_stroke(x0, x1, y0, amp, period, half_width, pieces=64):
    """A sine wave drawn as a polyline of round-capped segments."""
    k = 2 * math.pi / period
    dx = (x1 - x0) / pieces
    pts = [(x0 + i * dx, y0 - amp * math.sin(k * i * dx)) for i in range(pieces + 1)]
    top, bottom = y0 - amp - half_width, y0 + amp + half_width

    def inside(x, y):
        if y < top or y > bottom or x < x0 - half_width or x > x1 + half_width:
            return False
        # only the segments whose x span can lie within reach
        first = max(0, int((x - half_width - x0) / dx) - 1)
        last = min(pieces - 1, int((x + half_width - x0) / dx) + 1)
        return any(seg_dist(x, y, *pts[i], *pts[i + 1]) <= half_width for i in range(first, last + 1))

    return inside


ICON_LAYERS = [
    # the bus and the sensor's drop to it
    (OUTLINE, capsule(2 * PX, BUS_Y, 30 * PX, BUS_Y, 1 * PX)),
    (OUTLINE, capsule(TUBE_X, BULB_Y, TUBE_X, BUS_Y, 1 * PX)),
    (OUTLINE, thermometer(4 * PX, 5.5 * PX)),
    (GLASS, thermometer(2 * PX, 3.5 * PX)),
    (MERCURY, union(disc(TUBE_X, BULB_Y, 2.5 * PX), capsule(TUBE_X, 10 * PX, TUBE_X, BULB_Y, 1 * PX))),
    (WAVE, sine_stroke(19 * PX, 30 * PX, 12 * PX, 2.5 * PX, 7.33 * PX, 1.1 * PX)),
]


def draw_icon(size, samples=4):
    step = 1.0 / (size * samples)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            # premultiplied accumulation of "over" compositing, per subsample
            acc_r = acc_g = acc_b = acc_a = 0.0
            for sy in range(samples):
                y = (py * samples + sy + 0.5) * step
                for sx in range(samples):
                    x = (px * samples + sx + 0.5) * step
                    colour = None
                    for c, shape in ICON_LAYERS:
                        if shape(x, y):
                            colour = c
                    if colour is not None:
                        acc_r += colour[0]
                        acc_g += colour[1]
                        acc_b += colour[2]
                        acc_a += 1.0
            n = samples * samples
            if acc_a == 0:
                row.append(TRANSPARENT)
            else:
                row.append((round(acc_r / acc_a), round(acc_g / acc_a), round(acc_b / acc_a),
                            round(255 * acc_a / n)))
        rows.append(row)
    return rows


ICON_SIZES = (32, 48, 64, 128, 256)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "images")
    os.makedirs(out, exist_ok=True)
    for name, colours in DISCS.items():
        write_png(os.path.join(out, name), 16, 16, draw_disc(colours))
    for size in ICON_SIZES:
        write_png(os.path.join(out, "icon%d.png" % size), size, size, draw_icon(size))


if __name__ == "__main__":
    main()
