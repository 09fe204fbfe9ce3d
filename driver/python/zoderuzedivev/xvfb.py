"""A private X server (Xvfb) on a free display, for a launcher to take screenshots of."""

import os
import socket
import subprocess
import time

from .errors import LauncherError
from .processes import stop_process

_SOCKET_DIR = "/tmp/.X11-unix"
_FIRST_DISPLAY = 100
_ATTEMPTS = 5


class Xvfb:
    """A running Xvfb; owns the process. A context manager."""

    def __init__(self, screen: str = "640x480x24", timeout: float = 10.0) -> None:
        """Starts Xvfb with one screen of screen ("WIDTHxHEIGHTxDEPTH") and waits until it
        accepts connections, for up to timeout seconds per attempt."""
        number = _FIRST_DISPLAY + os.getpid() % 800
        for _ in range(_ATTEMPTS):
            while _in_use(number):
                number += 1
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
            number += 1
        raise LauncherError("could not start Xvfb (%d attempts)" % _ATTEMPTS)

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
