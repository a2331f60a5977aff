#!/usr/bin/env python3
"""Draws the application icon and writes every size the program and its installer use.

The mark: a rounded square with a violet-to-blue gradient carrying a white speech bubble,
with a four-point spark cut out of the bubble in the background's colours.

Shapes are signed distance fields in a unit square (y down); each pixel is the average of
a grid of samples, so edges are anti-aliased the same way at every size. Only arithmetic and
square roots go into a pixel and zlib runs at a fixed level, so the output is the same byte
for byte on every run: `--check` compares a fresh drawing with the committed files.

    python3 scripts/make_icons.py            # writes icons/
    python3 scripts/make_icons.py --check    # exits 1 when icons/ differs from a fresh drawing
"""
import argparse
import multiprocessing
import struct
import sys
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# Colours as floats 0..1.
def _rgb(hex_text):
    return tuple(int(hex_text[i:i + 2], 16) / 255 for i in (0, 2, 4))

GRADIENT_FROM = _rgb("8b5cf6")  # top left
GRADIENT_TO = _rgb("2563eb")    # bottom right
BUBBLE_TOP = _rgb("ffffff")
BUBBLE_BOTTOM = _rgb("e8eaff")
SHADOW = _rgb("1e1b4b")


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def smoothstep(t):
    t = clamp01(t)
    return t * t * (3.0 - 2.0 * t)


# --- distance fields (negative inside) ---------------------------------------------------

def sd_round_rect(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    outside = (max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2) ** 0.5
    return outside + min(max(qx, qy), 0.0) - r


def sd_polygon(px, py, pts):
    """Exact distance to a closed polygon, with the sign from the crossing-number rule."""
    x0, y0 = pts[0]
    best = (px - x0) ** 2 + (py - y0) ** 2
    inside = False
    n = len(pts)
    j = n - 1
    for i in range(n):
        xi, yi = pts[i]
        xj, yj = pts[j]
        ex, ey = xj - xi, yj - yi
        wx, wy = px - xi, py - yi
        t = clamp01((wx * ex + wy * ey) / (ex * ex + ey * ey))
        dx, dy = wx - ex * t, wy - ey * t
        d2 = dx * dx + dy * dy
        if d2 < best:
            best = d2
        if (yi > py) != (yj > py) and px < xi + (py - yi) * ex / ey:
            inside = not inside
        j = i
    d = best ** 0.5
    return -d if inside else d


def smooth_union(a, b, k):
    h = clamp01(0.5 + 0.5 * (b - a) / k)
    return b + (a - b) * h - k * h * (1.0 - h)


def quad_bezier(p0, c, p1, steps):
    out = []
    for s in range(steps):
        t = s / steps
        u = 1.0 - t
        out.append((u * u * p0[0] + 2 * u * t * c[0] + t * t * p1[0],
                    u * u * p0[1] + 2 * u * t * c[1] + t * t * p1[1]))
    return out


def spark_outline(cx, cy, radius, pinch, steps=10):
    """Four tips joined by inward-bending curves: the classic sparkle."""
    tips = [(cx, cy - radius), (cx + radius, cy), (cx, cy + radius), (cx - radius, cy)]
    controls = [(cx + pinch, cy - pinch), (cx + pinch, cy + pinch),
                (cx - pinch, cy + pinch), (cx - pinch, cy - pinch)]
    pts = []
    for i in range(4):
        pts += quad_bezier(tips[i], controls[i], tips[(i + 1) % 4], steps)
    return pts


# --- the mark ------------------------------------------------------------------------------

TILE = (0.5, 0.5, 0.47, 0.47, 0.22)           # centre, half extents, corner radius
BUBBLE = (0.5, 0.455, 0.285, 0.215, 0.135)
TAIL = [(0.285, 0.56), (0.46, 0.65), (0.265, 0.775)]
TAIL_ROUND = 0.018
SPARK = spark_outline(0.5, 0.455, 0.155, 0.02)
SPARK_BOX = (0.5, 0.455, 0.17, 0.17)  # centre and half extents around the spark
SPARK_MARGIN = 0.015                    # the box's clearance around the spark's tips
SHADOW_OFFSET = 0.03
SHADOW_BLUR = 0.07


def bubble_distance(x, y):
    body = sd_round_rect(x, y, *BUBBLE)
    tail = sd_polygon(x, y, TAIL) - TAIL_ROUND
    return smooth_union(body, tail, 0.04)


def sample(x, y):
    """Straight-alpha colour at one point, (r, g, b, a), and a lower bound of its distance to
    the nearest hard edge (tile, bubble or spark outline)."""
    tile = sd_round_rect(x, y, *TILE)
    if tile > 0.0:
        return (0.0, 0.0, 0.0, 0.0), tile
    # Background: diagonal gradient with a soft light falling from the top left.
    t = clamp01((x + y - 0.1) / 1.8)
    colour = mix(GRADIENT_FROM, GRADIENT_TO, t)
    glow = 1.0 - ((x - 0.2) ** 2 + (y - 0.05) ** 2) ** 0.5 / 0.75
    colour = mix(colour, (1.0, 1.0, 1.0), 0.2 * smoothstep(glow))
    behind_spark = colour
    # A soft shadow under the bubble lifts it off the tile.
    shade = 1.0 - smoothstep((bubble_distance(x, y - SHADOW_OFFSET) + SHADOW_BLUR * 0.3) / SHADOW_BLUR)
    colour = mix(colour, SHADOW, 0.28 * shade)
    bubble = bubble_distance(x, y)
    box = sd_round_rect(x, y, *SPARK_BOX, 0.0)
    spark = sd_polygon(x, y, SPARK) if box <= 0.0 else box + SPARK_MARGIN
    if bubble <= 0.0:
        # The spark shows the tile through the bubble, in its own light (no shadow falls there).
        if spark > 0.0:
            colour = mix(BUBBLE_TOP, BUBBLE_BOTTOM, clamp01((y - 0.24) / 0.45))
        else:
            colour = behind_spark
    return colour + (1.0,), min(-tile, abs(bubble), abs(spark))


def render_rows(size, first, end, grid=4):
    """RGBA bytes of rows first..end-1, straight alpha. A pixel near an edge averages grid x grid
    samples; one whose centre lies well away from every edge takes its centre's colour."""
    out = bytearray((end - first) * size * 4)
    pixel = 1.0 / size
    offsets = [(k + 0.5) / grid * pixel for k in range(grid)]
    for py in range(first, end):
        for px in range(size):
            colour, edge = sample((px + 0.5) * pixel, (py + 0.5) * pixel)
            if edge > pixel:
                r, g, b, a = colour
            else:
                r = g = b = a = 0.0
                for oy in offsets:
                    for ox in offsets:
                        (sr, sg, sb, sa), _ = sample(px * pixel + ox, py * pixel + oy)
                        r += sr * sa
                        g += sg * sa
                        b += sb * sa
                        a += sa
                if a > 0.0:
                    # The averaged premultiplied colour back to straight alpha.
                    r, g, b, a = r / a, g / a, b / a, a / (grid * grid)
            i = ((py - first) * size + px) * 4
            alpha = round(255 * clamp01(a))
            if alpha:
                out[i:i + 4] = bytes((round(255 * clamp01(r)), round(255 * clamp01(g)),
                                      round(255 * clamp01(b)), alpha))
    return bytes(out)


def _render_band(band):
    return render_rows(*band)


def render_all(sizes):
    """Size -> RGBA bytes, rows top to bottom. Rows are drawn in bands on every core: the drawing
    is plain Python, and the check runs beside the other suites."""
    bands = [(size, first, min(size, first + 16)) for size in sizes for first in range(0, size, 16)]
    with multiprocessing.Pool() as pool:
        drawn = pool.map(_render_band, bands)
    rgba = {size: bytearray() for size in sizes}
    for (size, _, _), data in zip(bands, drawn):
        rgba[size] += data
    return {size: bytes(data) for size, data in rgba.items()}


# --- file formats --------------------------------------------------------------------------

def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(rgba, size):
    """Per row, the PNG filter whose output has the smallest sum of magnitudes."""
    stride = size * 4
    prev = bytes(stride)
    out = bytearray()
    for row_start in range(0, len(rgba), stride):
        row = rgba[row_start:row_start + stride]
        left = bytes(4) + row[:-4]
        upleft = bytes(4) + prev[:-4]
        candidates = [
            bytes(row),
            bytes((x - l) & 255 for x, l in zip(row, left)),
            bytes((x - u) & 255 for x, u in zip(row, prev)),
            bytes((x - ((l + u) >> 1)) & 255 for x, l, u in zip(row, left, prev)),
            bytes((x - _paeth(l, u, c)) & 255 for x, l, u, c in zip(row, left, prev, upleft)),
        ]
        cost = [sum(v if v < 128 else 256 - v for v in c) for c in candidates]
        kind = cost.index(min(cost))
        out.append(kind)
        out += candidates[kind]
        prev = row
    return bytes(out)


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode_png(rgba, size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header)
            + _chunk(b"IDAT", zlib.compress(_filter_rows(rgba, size), 9)) + _chunk(b"IEND", b""))


def encode_ico(pngs):
    """A Windows icon file whose entries are PNG images (size -> PNG bytes)."""
    sizes = sorted(pngs)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    body = b""
    for s in sizes:
        data = pngs[s]
        dim = 0 if s >= 256 else s  # 0 stands for 256
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


PNG_FILES = {"32x32.png": 32, "64x64.png": 64, "128x128.png": 128, "128x128@2x.png": 256, "icon.png": 512}
ICO_SIZES = (16, 24, 32, 48, 64, 256)
WINDOW_ICON_SIZE = 32


def build():
    """File name -> bytes for everything under icons/."""
    rgba = render_all(sorted(set(PNG_FILES.values()) | set(ICO_SIZES)))
    files = {name: encode_png(rgba[s], s) for name, s in PNG_FILES.items()}
    files["icon.ico"] = encode_ico({s: encode_png(rgba[s], s) for s in ICO_SIZES})
    files["window-icon.rgba"] = rgba[WINDOW_ICON_SIZE]
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=ROOT / "icons", help="folder of the icon files")
    parser.add_argument("--check", action="store_true", help="compare with the folder instead of writing")
    args = parser.parse_args()
    files = build()
    if args.check:
        stale = [n for n, data in files.items()
                 if not (args.out / n).is_file() or (args.out / n).read_bytes() != data]
        for n in stale:
            print(f"{args.out / n} differs from a fresh drawing", file=sys.stderr)
        print(f"icons: {len(files) - len(stale)} of {len(files)} files reproduced")
        return 1 if stale else 0
    args.out.mkdir(parents=True, exist_ok=True)
    for n, data in files.items():
        (args.out / n).write_bytes(data)
    print(f"icons: wrote {len(files)} files to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
