"""PNG images as the Windows end-to-end tests read and write them, with nothing beyond Python's own
library: 8-bit RGB and RGBA, not interlaced, rows without a filter or with the Up filter (what the
program's screen encoder and `encode_rgba` write)."""
import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {2: 3, 6: 4}  # colour type -> bytes per pixel


class PngError(AssertionError):
    pass


def chunks(data):
    if not data.startswith(SIGNATURE):
        raise PngError("not a PNG: the signature is missing")
    at = len(SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length or zlib.crc32(kind + body) & 0xFFFFFFFF != struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0]:
            raise PngError(f"the {kind!r} chunk is cut short or its CRC is wrong")
        yield kind, body
        at += 12 + length


def header(data):
    """(width, height, bit depth, colour type) from the IHDR chunk."""
    kind, body = next(chunks(data))
    if kind != b"IHDR":
        raise PngError("the first chunk is not IHDR")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
    return width, height, depth, colour, interlace


def _add_bytes(a, b, size):
    """Byte-wise a + b modulo 256 of two equally long byte strings, without a loop per byte."""
    x, y = int.from_bytes(a, "little"), int.from_bytes(b, "little")
    low, high = int.from_bytes(b"\x7f" * size, "little"), int.from_bytes(b"\x80" * size, "little")
    return (((x & low) + (y & low)) ^ ((x ^ y) & high)).to_bytes(size, "little")


def decode(data):
    """(width, height, channels, pixels): the rows top-down, `channels` bytes a pixel."""
    width, height, depth, colour, interlace = header(data)
    if depth != 8 or colour not in CHANNELS or interlace:
        raise PngError(f"unsupported PNG: depth {depth}, colour type {colour}, interlace {interlace}")
    channels = CHANNELS[colour]
    raw = zlib.decompress(b"".join(body for kind, body in chunks(data) if kind == b"IDAT"))
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise PngError(f"the image data holds {len(raw)} bytes, not {height * (stride + 1)}")
    rows, above = [], bytes(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        if kind == 0:
            row = line
        elif kind == 2:
            row = _add_bytes(line, above, stride)
        else:
            # Sub, Average and Paeth: neither the program's encoder nor this file's uses them.
            raise PngError(f"row {y} has the filter {kind}, which this reader does not undo")
        rows.append(row)
        above = row
    return width, height, channels, b"".join(rows)


def encode_rgba(width, height, pixels):
    rows = b"".join(b"\0" + pixels[r * width * 4:(r + 1) * width * 4] for r in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def crop(width, channels, pixels, x, y, w, h):
    """The w × h pixels at (x, y) of an image `width` pixels wide."""
    stride = width * channels
    return b"".join(pixels[(y + r) * stride + x * channels:(y + r) * stride + (x + w) * channels] for r in range(h))
