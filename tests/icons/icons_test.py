#!/usr/bin/env python3
"""The committed icon files, read back with a decoder of their own: valid PNG and ICO structure,
the sizes the file names promise, and the raw window icon equal to the 32 px PNG's pixels."""
import struct
import sys
import unittest
import zlib
from pathlib import Path

ICONS = Path(sys.argv.pop(1) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "icons")

PNG_SIZES = {"32x32.png": 32, "64x64.png": 64, "128x128.png": 128, "128x128@2x.png": 256, "icon.png": 512}


def read_png(data):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG; fails on anything else."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "PNG signature"
    pos, chunks = 8, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert crc == zlib.crc32(kind + body), f"CRC of {kind!r}"
        chunks.append((kind, body))
        pos += 12 + length
    assert pos == len(data), "trailing bytes"
    assert chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND", "chunk order"
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, colour, interlace) == (8, 6, 0), "8-bit RGBA, not interlaced"
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * 4
    assert len(raw) == height * (stride + 1), "image data length"
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 255
            elif kind == 2:
                row[i] = (row[i] + b) & 255
            elif kind == 3:
                row[i] = (row[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else:
                assert kind == 0, f"filter type {kind}"
        out += row
        prev = row
    return width, height, bytes(out)


def pixel(rgba, side, x, y):
    i = (y * side + x) * 4
    return tuple(rgba[i:i + 4])


class IconFiles(unittest.TestCase):
    def test_pngs_have_the_sizes_their_names_promise_and_the_shape_of_an_app_icon(self):
        for name, side in PNG_SIZES.items():
            with self.subTest(name):
                width, height, rgba = read_png((ICONS / name).read_bytes())
                self.assertEqual((width, height), (side, side))
                # Rounded corners are transparent; the middle is opaque.
                self.assertEqual(pixel(rgba, side, 0, 0)[3], 0)
                self.assertEqual(pixel(rgba, side, side - 1, side - 1)[3], 0)
                self.assertEqual(pixel(rgba, side, side // 2, side // 2)[3], 255)

    def test_colours_are_straight_alpha(self):
        # Along the tile's anti-aliased edge a premultiplied colour would darken with the alpha;
        # straight alpha keeps the blue of the tile whatever the coverage.
        _, _, rgba = read_png((ICONS / "icon.png").read_bytes())
        edge = [pixel(rgba, 512, 511 - x, 256) for x in range(24)]
        partial = [p for p in edge if 0 < p[3] < 255]
        self.assertTrue(partial, "the edge is anti-aliased")
        for p in partial:
            self.assertGreater(p[2], 180, f"edge pixel {p}")

    def test_window_icon_is_the_32_px_image_raw(self):
        raw = (ICONS / "window-icon.rgba").read_bytes()
        self.assertEqual(len(raw), 4096)
        _, _, rgba = read_png((ICONS / "32x32.png").read_bytes())
        self.assertEqual(raw, rgba)

    def test_ico_directory_points_at_png_images_of_the_sizes_it_names(self):
        data = (ICONS / "icon.ico").read_bytes()
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind), (0, 1))
        sides, end = [], 6 + 16 * count
        for n in range(count):
            w, h, colours, res, planes, bits, length, offset = struct.unpack(
                "<BBBBHHII", data[6 + 16 * n:22 + 16 * n])
            side = w or 256  # 0 stands for 256
            with self.subTest(side=side):
                self.assertEqual((h or 256, colours, res, planes, bits), (side, 0, 0, 1, 32))
                self.assertEqual(offset, end, "entries follow the directory back to back")
                width, height, _ = read_png(data[offset:offset + length])
                self.assertEqual((width, height), (side, side))
            sides.append(side)
            end = offset + length
        self.assertEqual(end, len(data))
        self.assertTrue({16, 32, 48, 256} <= set(sides), f"sizes {sides}")


if __name__ == "__main__":
    unittest.main()
