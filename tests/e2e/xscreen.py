"""What an X screen shows, read through Xlib with ctypes and written as PNG without any package
beyond Python's own: shared by the journeys (tests/e2e/journeys) and the Windows end-to-end tests
(tests/windows/e2e)."""
import ctypes
import os
import select
import struct
import subprocess
import time
import zlib


class ScreenError(AssertionError):
    pass


def start_xvfb(width, height):
    """An Xvfb server of its own: (the process, its display name). -displayfd lets the server pick a
    free display number itself and write it to us."""
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp",
         # A server that resets when its last client leaves refuses connections meanwhile: a
         # program started again right after one that quit could not open the display.
         "-noreset",
         # xdotool holds each key between its press and release; on a busy machine that can outlast
         # the repeat delay, and the server would type the key twice. No hand holds a key this long.
         "-ardelay", "30000"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read], [], [], 1)
        if ready:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
    os.close(read)
    if not number.strip():
        server.terminate()
        server.wait(10)
        raise ScreenError("Xvfb did not start")
    return server, ":" + number.decode().strip()


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def grab(display, window=None):
    """What the X window (or the whole screen) shows, as RGB bytes. A window is read on its own,
    since the root's image leaves windows of another visual (an alpha one) undefined."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
        [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
    xlib.XGetImage.restype = ctypes.POINTER(_XImage)
    xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                               ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        raise ScreenError(f"cannot open display {display}")
    try:
        drawable = window or xlib.XDefaultRootWindow(connection)
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not xlib.XGetGeometry(connection, drawable, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                 ctypes.byref(width), ctypes.byref(height), ctypes.byref(border), ctypes.byref(depth)):
            raise ScreenError(f"no X window {drawable:#x}")
        width, height = width.value, height.value
        image = xlib.XGetImage(connection, drawable, 0, 0, width, height, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise ScreenError("XGetImage failed (is the window mapped?)")
        im = image.contents
        if im.bits_per_pixel != 32:
            raise ScreenError(f"unexpected screen format: {im.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        stride = im.bytes_per_line
        xlib.XFree(im.data)
        xlib.XFree(image)
    finally:
        xlib.XCloseDisplay(connection)
    rgb = bytearray(width * height * 3)
    for row in range(height):
        line = raw[row * stride: row * stride + width * 4]
        out = row * width * 3
        rgb[out:out + width * 3:3] = line[2::4]
        rgb[out + 1:out + width * 3:3] = line[1::4]
        rgb[out + 2:out + width * 3:3] = line[0::4]
    return width, height, bytes(rgb)


def png(width, height, rgb):
    rows = b"".join(b"\0" + rgb[r * width * 3:(r + 1) * width * 3] for r in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))
