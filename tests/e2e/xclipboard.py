"""Puts data on an X server's clipboard as another program would (a file manager that copied files),
through Xlib with ctypes: `python3 xclipboard.py DISPLAY [TYPE=TEXT ...]` owns the CLIPBOARD
selection, offers each TYPE with its TEXT (none at all: a clipboard with nothing readable), prints
"owned" once it owns it and serves requests until another program takes the clipboard or it is
ended. The journeys use `Clipboard` below."""
import ctypes
import subprocess
import sys
from pathlib import Path

SELECTION_CLEAR, SELECTION_REQUEST, SELECTION_NOTIFY = 29, 30, 31
XA_ATOM = 4


class _SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class _Selection(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", _SelectionRequest), ("selection", _Selection),
                ("pad", ctypes.c_long * 24)]


def serve(display, offered):
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XCreateSimpleWindow.restype = ctypes.c_ulong
    xlib.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
        [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                     ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]

    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        sys.exit(f"cannot open display {display}")
    window = xlib.XCreateSimpleWindow(connection, xlib.XDefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0)
    atom = lambda name: xlib.XInternAtom(connection, name.encode(), 0)  # noqa: E731
    clipboard, targets = atom("CLIPBOARD"), atom("TARGETS")
    data = {atom(kind): text.encode() for kind, text in offered.items()}
    xlib.XSetSelectionOwner(connection, clipboard, window, 0)
    if xlib.XGetSelectionOwner(connection, clipboard) != window:
        sys.exit("the clipboard could not be taken")
    print("owned", flush=True)
    event = _Event()
    while True:
        xlib.XNextEvent(connection, ctypes.byref(event))
        if event.type == SELECTION_CLEAR:
            return
        if event.type != SELECTION_REQUEST:
            continue
        request = event.request
        answered = request.property or request.target
        if request.target == targets:
            offer = (ctypes.c_long * (len(data) + 1))(targets, *data)
            xlib.XChangeProperty(connection, request.requestor, answered, XA_ATOM, 32, 0, offer, len(data) + 1)
        elif request.target in data:
            bytes_ = data[request.target]
            xlib.XChangeProperty(connection, request.requestor, answered, request.target, 8, 0, bytes_, len(bytes_))
        else:
            answered = 0  # refused
        reply = _Event()
        reply.selection = _Selection(SELECTION_NOTIFY, 0, 1, None, request.requestor, request.selection,
                                     request.target, answered, request.time)
        xlib.XSendEvent(connection, request.requestor, 0, 0, ctypes.byref(reply))
        xlib.XFlush(connection)


class Clipboard:
    """The clipboard of the display holds `offered` ({type: text}) while the block runs:
        with Clipboard(j.env, {"text/uri-list": path.as_uri() + "\\r\\n"}): ..."""

    def __init__(self, env, offered):
        self._command = [sys.executable, str(Path(__file__).resolve()), env["DISPLAY"],
                         *(f"{kind}={text}" for kind, text in offered.items())]
        self._env = env
        self._owner = None

    def __enter__(self):
        self._owner = subprocess.Popen(self._command, env=self._env, stdout=subprocess.PIPE, text=True)
        if self._owner.stdout.readline().strip() != "owned":
            self._owner.wait(10)
            raise AssertionError(f"the clipboard was not taken (exit code {self._owner.returncode})")
        return self

    def __exit__(self, *_):
        self._owner.kill()
        self._owner.wait(10)


if __name__ == "__main__":
    serve(sys.argv[1], dict(arg.split("=", 1) for arg in sys.argv[2:]))
