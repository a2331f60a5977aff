"""Making the Wine prefix a Windows test run works in: one persistent wineserver, a Windows 10 version.

Wine's first boot of a fresh prefix now and then dies on its own while loading its system libraries
("could not load kernel32.dll", exit 53), more often on a busy machine. That is Wine's, not the
program's: the prefix is wiped and made again, and only a prefix that fails every time fails the run,
with Wine's words.
"""

import shutil
import subprocess
import tempfile
from pathlib import Path

TRIES = 3


class PrefixError(RuntimeError):
    pass


def _run(args, env, timeout):
    # A file, not a pipe: the server started by `wineserver -p` keeps its output open for the whole run.
    with tempfile.TemporaryFile() as output:
        rc = subprocess.run(args, env=env, stdout=output, stderr=subprocess.STDOUT, timeout=timeout).returncode
        output.seek(0)
        return rc, output.read().decode(errors="replace")


def make_prefix(env, log=None, timeout=180):
    """Makes env["WINEPREFIX"] (which must not hold a prefix yet) with its wineserver left running.
    `log`, a binary file, receives Wine's output of every try. Raises PrefixError after TRIES failures."""
    prefix = Path(env["WINEPREFIX"])
    failures = []
    for attempt in range(1, TRIES + 1):
        prefix.mkdir(parents=True)
        # One server for the run: every process shares it and Wine's desktop instead of starting its own.
        steps = [["wineserver", "-p"], ["wineboot", "-i"],
                 ["wine", "reg", "add", r"HKCU\Software\Wine", "/v", "Version", "/d", "win10", "/f"]]
        failed = None
        for step in steps:
            try:
                rc, output = _run(step, env, timeout)
            except subprocess.TimeoutExpired:
                rc, output = "timeout", ""
            if log:
                log.write(output.encode())
                log.flush()
            if rc != 0:
                failed = f"try {attempt}: {' '.join(step[:2])} ended with {rc}: {output.strip()[-2000:]}"
                break
        if failed is None:
            return
        failures.append(failed)
        for stop in (["wineserver", "-k"], ["wineserver", "-w"]):  # the next try's server is a new one
            subprocess.run(stop, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(prefix, ignore_errors=True)
    raise PrefixError("the Wine prefix could not be made:\n" + "\n".join(failures))
