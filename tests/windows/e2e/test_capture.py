"""Screen capture end to end under Wine: the context shortcut is pressed on the X keyboard over Wine's
notepad with nothing selected, the program copies the screen through GDI for the region overlays, the
test plays the overlay page (web/src/overlay: the frozen image, the dragged rectangle in CSS pixels cut
out of the image at the image's own resolution, report_region) and the chat page (web/src/app/chat: the
pending start, the capture outcome, "screenshot-region-selected"), and checks that the PNG the chat page
is handed is notepad as the X server shows it, opaque, at the region's size in physical pixels. Once at
96 DPI and once at 144 DPI, where a CSS pixel of the overlay is one and a half physical pixels.
"""
import base64
from contextlib import contextmanager

import pngdata
from harness import E2EError, Refused, wait_for
from xscreen import grab

TEXT = "Captured through GDI 0123456789"
CONTEXT = ("Ctrl+Alt+K", "ctrl+alt+k")  # (the setting's accelerator, the same on the X keyboard)
# Wine's notepad keeps its caret blinking: between the program's copy of the screen and the test's own
# read of it, the caret's few columns may have turned on or off.
CARET_WIDTH = 3
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"


def screenshot_settings():
    """register_hotkeys as web/src/bridge/shortcuts.ts sends it: the context shortcut with a screenshot by
    the region overlays (the system's own screenshot tool is not there under Wine)."""
    return {"captureAccelerator": CONTEXT[0], "resumeAccelerator": None, "blankAccelerator": None, "chips": [],
            "captureScreenshot": True, "screenshotMethod": "overlay", "fileSelectionMethod": "shell",
            "shortcutMethod": "auto", "useSelectedText": True, "useExplorerFiles": True}


@contextmanager
def screen_dpi(desk, dpi):
    """Wine's DPI for the processes started meanwhile (its LogPixels value); the default again after."""
    if dpi != 96:
        desk.wine("reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", dpi, "/f")
    try:
        yield
    finally:
        if dpi != 96:
            desk.wine("reg", "delete", DESKTOP_KEY, "/v", "LogPixels", "/f")


def window_geometry(desk, xid):
    """The X window's position and size on the screen, in physical pixels."""
    shell = dict(line.split("=", 1) for line in desk.xdotool("getwindowgeometry", "--shell", xid).split())
    return int(shell["X"]), int(shell["Y"]), int(shell["WIDTH"]), int(shell["HEIGHT"])


def differing_columns(width, rgba, rgb):
    """The x positions (in rows `width` pixels wide) where the RGBA and the RGB pixels disagree."""
    return {i % width for i in range(len(rgb) // 3) if rgba[i * 4:i * 4 + 3] != rgb[i * 3:i * 3 + 3]}


def start_capture(desk):
    """Notepad with TEXT and nothing selected, in front; the program with the shortcut registered; the
    shortcut pressed. Notepad, the program, the capture window's label and its pending start's sequence."""
    pad = desk.start_notepad()
    desk.type(TEXT)
    wait_for(lambda: pad.text() == TEXT, f"notepad holding {TEXT!r}", 10)
    app = desk.start_program()
    app.wait_window(lambda ws: "main" in ws, "the main window")
    warnings = app.call("main", "register_hotkeys", {"args": screenshot_settings()})
    if warnings != {}:
        raise E2EError(f"the shortcut was not registered: {warnings}")
    pad.focus()
    desk.shot("notepad in front, program ready")
    before = set(app.windows())
    desk.key(CONTEXT[1])
    label = app.wait_new_chat(before, "the capture window after the shortcut", "capture=1")
    startup = app.call(label, "take_pending_startup")
    if not startup or startup.get("kind") != "capture":
        raise E2EError(f"{label}: the pending start is {startup!r}, not a capture")
    app.listen(label, "capture-outcome-ready")
    app.listen(label, "screenshot-region-selected")
    return pad, app, label, startup["sequence"]


def frozen_screen(desk, app, overlay, scale):
    """As the overlay page: its monitor's frozen image, checked against the X screen and the window's size.
    The image's width, its RGBA pixels, and the X screen's RGB pixels."""
    frozen = app.call(overlay, "get_overlay_image", {"id": overlay.removeprefix("overlay-")})
    x_width, x_height, x_rgb = grab(desk.display)
    width, height, channels, pixels = pngdata.decode(base64.b64decode(frozen["base64"]))
    if (width, height, channels) != (x_width, x_height, 4):
        raise E2EError(f"the monitor's capture is {width}x{height} with {channels} channels, "
                       f"the X screen {x_width}x{x_height}")
    # GDI leaves the fourth byte of 32-bit screen pixels undefined (Wine writes 0): the program makes it opaque.
    if set(pixels[3::4]) != {255}:
        raise E2EError(f"the capture is not opaque: alpha values {sorted(set(pixels[3::4]))[:8]}")
    # The overlay covers its monitor in logical pixels, the physical size over the scale.
    geometry = app.windows()[overlay]
    if geometry["position"] != [0, 0] or any(abs(got - side / scale) > 0.01
                                             for got, side in zip(geometry["size"], (width, height))):
        raise E2EError(f"the overlay window is {geometry['size']} at {geometry['position']}, not the monitor's "
                       f"{width}x{height} over {scale}")
    return width, pixels, x_rgb


def region_reaches_the_chat_page(desk, dpi, scale):
    pad, app, label, sequence = start_capture(desk)
    # Nothing is selected in notepad and no Explorer is in front, so the flow goes on to the overlays.
    outcome = wait_for(lambda: app.call(label, "take_capture_outcome", {"sequence": sequence}),
                       "the capture outcome", 10)
    if outcome != {"kind": "overlayStarted"}:
        raise E2EError(f"the capture window was handed {outcome!r}, not the overlays' start")
    overlays = app.wait_window(lambda ws: [l for l in ws if l.startswith("overlay-")] or None, "the overlay windows")
    if len(overlays) != 1:
        raise E2EError(f"one monitor under Xvfb, but the overlay windows are {overlays}")
    overlay = overlays[0]
    screens = app.call(label, "capture_screens")
    if [s["scaleFactor"] for s in screens] != [scale]:
        raise E2EError(f"at {dpi} DPI the screens are {screens}, not one at scale {scale}")
    width, pixels, x_rgb = frozen_screen(desk, app, overlay, scale)
    desk.shot("overlay up (a window of the headless backend, not on the X screen)")

    # The user drags over notepad's window on the overlay: a rectangle in whole CSS pixels. The page cuts
    # it out of the frozen image at the image's pixels per CSS pixel (web/src/overlay/crop.ts).
    x, y, w, h = window_geometry(desk, pad.xid)
    css = [round(v / scale) for v in (max(x, 0), max(y, 0), w - 2, h - 2)]
    x, y, w, h = (round(v * (width / app.windows()[overlay]["size"][0])) for v in css)
    region = pngdata.crop(width, 4, pixels, x, y, w, h)
    columns = differing_columns(w, region, pngdata.crop(width, 3, x_rgb, x, y, w, h))
    if columns and max(columns) - min(columns) >= CARET_WIDTH:
        raise E2EError(f"the capture differs from the X screen in notepad's window at columns "
                       f"{sorted(columns)[:10]}... (more than the caret)")
    if len(set(region[i:i + 3] for i in range(0, len(region), 4))) < 3:
        raise E2EError("notepad's region holds fewer than three colours: no text was captured")
    app.call(overlay, "report_region", {"pngBase64": base64.b64encode(pngdata.encode_rgba(w, h, region)).decode()})

    # As the chat page: the region arrives as a Base64 PNG; the overlays went, and their images with them.
    handed = app.wait_event(label, "screenshot-region-selected", "the region at the chat page")
    if len(handed) != 1 or not isinstance(handed[0], str):
        raise E2EError(f"the chat page was handed {handed!r}, not one PNG")
    png = base64.b64decode(handed[0])
    (desk.case_dir / "region-at-the-chat-page.png").write_bytes(png)
    got_width, got_height, _, got = pngdata.decode(png)
    if (got_width, got_height) != (w, h) or got != region:
        raise E2EError(f"the chat page's PNG is {got_width}x{got_height}, not notepad's {w}x{h} region")
    app.wait_window(lambda ws: overlay not in ws, "the overlay window destroyed after the region")
    try:
        kept = app.call(label, "show_prepared_overlays")
    except Refused as refusal:
        kept = refusal.text
    if kept != "No prepared screenshots are available.":
        raise E2EError(f"after the region, showing the prepared overlays again answered {kept!r}")
    app.call(label, "show_chat_window")
    app.wait_window(lambda ws: ws[label]["visible"], f"{label} visible")
    desk.shot("chat window shown with the region")
    return {"region": f"{w}x{h} physical pixels at ({x}, {y}), {css[2]}x{css[3]} CSS pixels"}


def test_region_of_notepad_at_96_dpi(desk):
    return region_reaches_the_chat_page(desk, 96, 1.0)


def test_region_of_notepad_at_144_dpi(desk):
    with screen_dpi(desk, 144):
        return region_reaches_the_chat_page(desk, 144, 1.5)
