"""Child pytest runs of a test file written on the spot, with the plugin as a farm's
conftest enables it, and farm machines as a farm starts them: a launcher that dials in."""

import os
import socket
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import Sequence

from zoderuzedivev.processes import stop_process

WAIT = 240
CONFTEST = 'pytest_plugins = ["zoderuzedivev.pytest_plugin"]\n'


def run_pytest(
    folder: Path, source: str, *options: str, conftest: str = ""
) -> subprocess.CompletedProcess[str]:
    """Runs the test file source in folder with options, conftest added to the conftest.py
    that enables the plugin; its output in .stdout."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "conftest.py").write_text(CONFTEST + textwrap.dedent(conftest))
    (folder / "test_child.py").write_text(textwrap.dedent(source))
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
               "--rootdir", str(folder), *options, str(folder)]
    return subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=WAIT,
                          check=False)


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


class FarmMachine:
    """A launcher as a farm machine runs it: dialling the driver at port until it answers,
    with its own -id, on display. Ended by pid."""

    def __init__(self, port: int, identifier: str, display: str, target: str,
                 options: Sequence[str] = ()) -> None:
        self.process = subprocess.Popen(
            [os.environ["ZODERUZEDIVEV_LAUNCHER"], *options, "-id", identifier,
             "-connecttimeout", "60000", "-host", "127.0.0.1", "-port", str(port),
             "-display", display, "-bin", target],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self) -> None:
        stop_process(self.process)
