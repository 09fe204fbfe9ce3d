"""A private X server (Xvfb) on a free display, for a launcher to take screenshots of."""

import os
import socket
import subprocess
import time
from typing import Optional

from .errors import LauncherError
from .processes import stop_process

_SOCKET_DIR = "/tmp/.X11-unix"
DEFAULT_DISPLAYS = range(100, 900)
_ATTEMPTS = 5


class Xvfb:
    """A running Xvfb; owns the process. A context manager."""

    def __init__(
        self,
        screen: str = "640x480x24",
        timeout: float = 10.0,
        displays: Optional[range] = None,
    ) -> None:
        """Starts Xvfb with one screen of screen ("WIDTHxHEIGHTxDEPTH") on a free display
        number of displays (100 to 899 unless given) and waits until it accepts connections,
        for up to timeout seconds per attempt."""
        numbers = displays if displays is not None else DEFAULT_DISPLAYS
        if len(numbers) == 0:
            raise LauncherError("no display numbers to start Xvfb on")
        # Parallel runs start apart, so that they rarely try the same numbers.
        offset = os.getpid() % len(numbers)
        candidates = [numbers[(offset + step) % len(numbers)] for step in range(len(numbers))]
        tried = 0
        for number in candidates:
            if _in_use(number):
                continue
            if tried == _ATTEMPTS:
                break
            tried += 1
            try:
                process = subprocess.Popen(
                    [
                        "Xvfb",
                        ":%d" % number,
                        "-screen",
                        "0",
                        screen,
                        "-nolisten",
                        "tcp",
                        "-noreset",
                    ],
                    stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL,
                )
            except OSError as error:
                raise LauncherError("cannot run Xvfb (package xvfb): %s" % error) from error
            if _wait_until_up(process, number, timeout):
                self.process = process
                self.display = ":%d" % number
                return
            stop_process(process)  # another server took the number first, or it never came up
        raise LauncherError(
            "could not start Xvfb on a display of %d-%d (%d attempts)"
            % (numbers[0], numbers[-1], tried)
        )

    def stop(self) -> None:
        stop_process(self.process)

    def __enter__(self) -> "Xvfb":
        return self

    def __exit__(self, *_: object) -> None:
        self.stop()


def _in_use(number: int) -> bool:
    return os.path.exists("%s/X%d" % (_SOCKET_DIR, number)) or os.path.exists(
        "/tmp/.X%d-lock" % number
    )


def _wait_until_up(process: subprocess.Popen, number: int, timeout: float) -> bool:  # type: ignore[type-arg]
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect("%s/X%d" % (_SOCKET_DIR, number))
            return True
        except OSError:
            time.sleep(0.02)
        finally:
            probe.close()
    return False


def display_range(text: str) -> range:
    """The display numbers of "FIRST-LAST" (or one "N"); ValueError for anything else."""
    first, _, last = text.partition("-")
    numbers = range(int(first), int(last or first) + 1)
    if len(numbers) == 0 or numbers[0] < 0:
        raise ValueError("not a display range: %r (FIRST-LAST)" % text)
    return numbers
