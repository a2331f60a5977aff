"""Set-up under Wine with the real Windows services: provider keys in the user's credential store, start
with Windows in the Run key, a second start handing its arguments to the running program over the named
pipe, and the tray icon under a real X click. The pages are played as web/src/bridge does (credentials.ts,
the settings' autostart switch, the chat page's pending start and the main page's deep links).
"""
import subprocess
import time

from harness import E2EError, IDENTIFIER, wait_for

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "RuvaDI"
OWN_KEY = r"HKCU\Software\vexo\Ruva DI"
TOMBSTONE = '{"deleted":true}'
# A second start must be done with its hand-over well within this; Wine's own process start is most of it.
SECOND_START_LIMIT = 15
# Wine's double-click time (GetDoubleClickTime) and a little more.
DOUBLE_CLICK_TIME = 0.6


def start(desk, fresh_profile=True):
    app = desk.start_program(fresh_profile=fresh_profile)
    app.wait_window(lambda ws: "main" in ws, "the main window")
    return app


def restart(desk, app):
    """Ends the program as its Quit does and starts it again on the same profile."""
    app.quit()
    return start(desk, fresh_profile=False)


def vault(desk, provider):
    """What the user's credential store holds for the provider's key, read by another process."""
    answer = desk.probe(f"credential provider:{provider}.{IDENTIFIER}")
    return answer.get("secret") if answer["found"] else None


def test_provider_keys_stay_in_the_credential_store_across_restarts(desk):
    """Keys the settings page stores are in the credential store (not in the profile, which each start
    here makes anew); after a restart the program reads them back. A deleted key stays deleted: the store
    keeps the tombstone in its place."""
    # (provider id, key): plain, and one with text beyond Latin-1 and beyond the BMP, which goes as UTF-16.
    keys = [("e2e-plain", "sk-e2e-0123456789abcdef"), ("e2e-unicode", "sk-Grüße-文字-🔑")]
    app = start(desk)
    for provider, key in keys:
        app.call("main", "set_provider_api_key", {"providerId": provider, "value": key})
        if vault(desk, provider) != key:
            raise E2EError(f"the credential store holds {vault(desk, provider)!r} for {provider}, not the key")
    desk.shot("keys stored")

    app = restart(desk, app)
    for provider, key in keys:
        read = app.call("main", "get_provider_api_key", {"providerId": provider})
        if read != key:
            raise E2EError(f"after a restart the key of {provider} reads {read!r}, not {key!r}")
    deleted = keys[0][0]
    app.call("main", "delete_provider_api_key", {"providerId": deleted})
    if vault(desk, deleted) != TOMBSTONE:
        raise E2EError(f"a deleted key left {vault(desk, deleted)!r} in the store, not the tombstone")

    app = restart(desk, app)
    read = {provider: app.call("main", "get_provider_api_key", {"providerId": provider}) for provider, _ in keys}
    if read != {deleted: None, keys[1][0]: keys[1][1]}:
        raise E2EError(f"after the deletion and a restart the keys read {read}")
    desk.shot("keys read back after restarts")


def run_entry(desk):
    """The Run value's data, as `reg query` prints it; None without the value."""
    out = desk.wine("reg", "query", RUN_KEY, "/v", RUN_VALUE, check=False)
    line = next((l for l in out.splitlines() if l.strip().startswith(RUN_VALUE)), None)
    if line is None:
        return None
    name, kind, data = line.split(None, 2)
    if kind != "REG_SZ":
        raise E2EError(f"the Run value is a {kind}, not a REG_SZ")
    return data


def test_start_with_windows_writes_and_removes_the_run_value(desk):
    """A first start of a fresh install turns start with Windows on (once); the settings' switch removes the
    Run value and writes it again, naming this executable with --hidden."""
    desk.wine("reg", "delete", OWN_KEY, "/f", check=False)
    desk.wine("reg", "delete", RUN_KEY, "/v", RUN_VALUE, "/f", check=False)
    app = start(desk)
    exe = desk.wine("winepath", "-w", desk.program_exe).strip()
    expected = f'"{exe}" --hidden'
    seen = []

    def written():
        seen.append(run_entry(desk))
        return seen[-1] == expected
    try:
        wait_for(written, f"the fresh install's Run value {expected!r}", 10)
    except E2EError as e:
        raise E2EError(f"{e}; the Run value read {seen[-1]!r}, the applied mark "
                       f"{desk.wine('reg', 'query', OWN_KEY, check=False).strip()!r}") from None
    if app.call("main", "startup_enabled") is not True:
        raise E2EError("start with Windows reads off right after the fresh install's default wrote it")

    for enabled, data in ((False, None), (True, expected), (False, None)):
        app.call("main", "set_startup_enabled", {"enabled": enabled})
        if run_entry(desk) != data or app.call("main", "startup_enabled") is not enabled:
            raise E2EError(f"after switching start with Windows {'on' if enabled else 'off'} the Run value is "
                           f"{run_entry(desk)!r} and the switch reads {app.call('main', 'startup_enabled')!r}")

    # The default is applied once: a later fresh start leaves the user's choice (off) alone.
    app.quit()
    app = start(desk)
    if run_entry(desk) is not None or app.call("main", "startup_enabled") is not False:
        raise E2EError(f"a later start turned start with Windows on again: {run_entry(desk)!r}")
    return {"Run value": expected}


def second_start(desk, *args):
    """Starts the program again with `args` beside the running one; its exit code and how long it ran."""
    started = time.monotonic()
    done = subprocess.run(["wine", desk.program_exe, *args], env=desk.env, stdout=desk.wine_log, stderr=desk.wine_log,
                          timeout=SECOND_START_LIMIT * 2)
    return done.returncode, time.monotonic() - started


def test_a_second_start_hands_its_arguments_to_the_running_program(desk):
    """A second start forwards its arguments over the named pipe and ends with 0 at once; the running
    program acts on them: an ask link opens a chat with its text (Unicode as the command line carries it),
    a sign-in callback reaches the pages' pending links, and --quit ends the running program."""
    app = start(desk)
    app.listen("main", "deep-link-opened")
    notes = {}
    ask_text = "Grüße aus Wine 文字"
    callback = "ruvadi://auth/callback?code=e2e-code&state=e2e-state"

    before = set(app.windows())
    code, took = second_start(desk, "ruvadi://ask?text=Gr%C3%BC%C3%9Fe aus Wine 文字")
    notes["ask link: second start"] = took
    label = app.wait_new_chat(before, "the chat window the ask link opens")
    startup = app.call(label, "take_pending_startup")
    if code != 0 or startup != {"kind": "retention", "text": ask_text}:
        raise E2EError(f"the ask link's second start ended with {code}, and {label} starts with {startup!r}")
    app.call(label, "show_chat_window")
    app.wait_window(lambda ws: ws[label]["visible"], f"{label} visible")

    code, took = second_start(desk, callback)
    notes["sign-in callback: second start"] = took
    handed = app.wait_event("main", "deep-link-opened", "the callback at the main page")
    if code != 0 or handed != [[callback]] or app.call("main", "take_pending_deep_links") != [callback]:
        raise E2EError(f"the callback's second start ended with {code}; the main page was handed {handed!r}")
    desk.shot("second starts handed over")

    code, took = second_start(desk, "--quit")
    notes["--quit: second start"] = took
    ended = wait_for(lambda: app.process.poll() is not None, "the running program's end after --quit", 30)
    if code != 0 or not ended or app.process.returncode != 0:
        raise E2EError(f"--quit: the second start ended with {code}, the running program with "
                       f"{app.process.returncode}")
    for what, seconds in notes.items():
        if seconds > SECOND_START_LIMIT:
            raise E2EError(f"{what} took {seconds:.1f} s")
    return notes


def tray_icon(desk):
    """Where to click the program's tray icon: Wine, with no tray on the X desktop, shows the icons in a
    window of its own, "Wine System Tray", one 20-pixel slot each from the left; ours is the only one."""
    def shown():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Wine System Tray$"], env=desk.env,
                               capture_output=True, text=True, timeout=30).stdout.split()
        return found[0] if found else None
    return wait_for(shown, "Wine's tray window with the program's icon", 20)


def test_tray_icon_answers_real_clicks(desk):
    """A left click on the tray icon starts a capture, whose chat window the page then shows; a double click
    starts one capture, not two; the right click's menu brings the hidden chat window back (Open) and ends
    the program (Quit)."""
    app = start(desk)
    # As the main page does at start: the shortcut settings, which the tray's capture goes by too; no
    # screenshot, since the system's screenshot tool that would be asked is not there under Wine.
    app.call("main", "register_hotkeys", {"args": {
        "captureAccelerator": None, "resumeAccelerator": None, "blankAccelerator": None, "chips": [],
        "captureScreenshot": False, "screenshotMethod": "overlay", "fileSelectionMethod": "shell",
        "shortcutMethod": "auto", "useSelectedText": True, "useExplorerFiles": True}})
    tray = tray_icon(desk)
    desk.shot("tray icon")

    # A click within the double-click time of the one before is taken for its second half and starts
    # nothing: each click here waits that time out first (Wine's default, 500 ms).
    last_click = 0
    for clicks in (1, 2):
        time.sleep(max(0.0, last_click + DOUBLE_CLICK_TIME - time.monotonic()))
        before = set(app.windows())
        desk.xdotool("mousemove", "--window", tray, 10, 10, "click", "--repeat", clicks, "--delay", 80, 1)
        last_click = time.monotonic()
        label = app.wait_new_chat(before, f"the capture window after {clicks} click(s)", "capture=1")
        startup = app.call(label, "take_pending_startup")
        outcome = wait_for(lambda: app.call(label, "take_capture_outcome", {"sequence": startup["sequence"]}),
                           "the capture outcome", 10)
        if outcome != {"kind": "reveal"}:
            raise E2EError(f"the tray's capture was handed {outcome!r}: nothing is in front to read from")
        app.call(label, "show_chat_window")
        app.wait_window(lambda ws: ws[label]["visible"], f"{label} visible")
        # By now the double click's second half was handled long since.
        extra = [l for l, w in app.windows().items() if l not in before and l != label and "capture=1" in w["url"]]
        if extra:
            raise E2EError(f"{clicks} click(s) opened more than one capture window: {[label, *extra]}")
        desk.shot(f"chat window after {clicks} click(s)")

    # The user closes the chat window (its × only hides it), then picks the menu's rows: Open, Settings, Quit.
    app.call(label, "hide_chat_window")
    app.wait_window(lambda ws: not ws[label]["visible"], f"{label} hidden")
    for item, row in (("Open", 0), ("Quit", 2)):
        popup = open_tray_menu(desk, tray)
        desk.shot(f"tray menu before {item}")
        desk.xdotool("mousemove", "--window", popup, 30, 9 + 16 * row, "click", 1)
        if item == "Open":
            app.wait_window(lambda ws: ws[label]["visible"], f"{label} shown again by Open")
        else:
            wait_for(lambda: app.process.poll() is not None, "the program's end after Quit", 30)
            if app.process.returncode != 0:
                raise E2EError(f"Quit ended the program with {app.process.returncode}")


def open_tray_menu(desk, tray):
    """Right-clicks the tray icon; the menu's X window once it is up."""
    def visible():
        return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""], env=desk.env,
                                  capture_output=True, text=True, timeout=30).stdout.split())
    before = visible()
    desk.xdotool("mousemove", "--window", tray, 10, 10, "click", 3)
    return wait_for(lambda: next(iter(visible() - before), None), "the tray menu", 10)
