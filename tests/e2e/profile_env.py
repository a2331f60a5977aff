"""The environment of a program started on a fresh profile: its own home with the XDG folders under
it, and nothing of the runner's desktop session or of an earlier run's settings."""
import os
from pathlib import Path


def profile_env(home: Path) -> dict:
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "WEBKIT_", "RUVA_", "DBUS_", "WAYLAND_")) and k != "DISPLAY"}
    env["HOME"] = str(home)
    for key, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                     ("XDG_CACHE_HOME", ".cache"), ("XDG_RUNTIME_DIR", "run")):
        path = home / sub
        path.mkdir(parents=True, exist_ok=True)
        env[key] = str(path)
    os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
    return env
