"""A launcher run for one test: a private X server, a listener, the launcher started with a
target, and its connection, handshaken."""

import ssl
import subprocess
import tempfile
import time
from typing import Optional, Sequence

from .client import DEFAULT_TIMEOUT, Connection
from .errors import LauncherError, Timeout
from .listener import Listener
from .messages import Handshake
from .processes import holds_connection, stop_process
from .xvfb import Xvfb

# The launcher makes its first connection attempt 1 s after its start.
CONNECT_TIMEOUT = 15.0
# After its connection ends, the launcher stops the target (up to 3 s and SIGKILL) and exits.
EXIT_TIMEOUT = 10.0
_ACCEPT_SLICE = 0.2


class LauncherSession:
    """Owns the X server, the listener, the launcher process and the connection; close() (or
    leaving the with block) ends them all by pid, bounded.

    A target left running with -noquit is not ended here; one on this X server ends with it.
    """

    def __init__(
        self,
        launcher: str,
        target: str,
        target_args: Sequence[str] = (),
        options: Sequence[str] = (),
        screen: str = "640x480x24",
        call_timeout: float = DEFAULT_TIMEOUT,
        connect_timeout: float = CONNECT_TIMEOUT,
        ssl_context: Optional[ssl.SSLContext] = None,
        display: Optional[str] = None,
        displays: Optional[range] = None,
    ) -> None:
        """Starts everything and handshakes. options go to the launcher before -host; -host,
        -port, -display and -bin are set here. With ssl_context the listener speaks TLS only
        (options then carry the launcher's -tls, -tlsca, -tlscert, ...). With display the
        launcher takes screenshots of that existing X display and no Xvfb is started; else a
        private Xvfb runs on a free number of displays (Xvfb's default range unless given)."""
        self.xvfb: Optional[Xvfb] = None
        self._display = ""
        self.listener: Optional[Listener] = None
        self.process: Optional[subprocess.Popen] = None  # type: ignore[type-arg]
        self.connection: Optional[Connection] = None
        self._stderr = tempfile.TemporaryFile()
        self._stderr_text: Optional[str] = None
        try:
            if display is None:
                self.xvfb = Xvfb(screen, displays=displays)
                display = self.xvfb.display
            self._display = display
            self.listener = Listener(ssl_context=ssl_context)
            command = [
                launcher,
                *options,
                "-host",
                self.listener.host,
                "-port",
                str(self.listener.port),
                "-display",
                self._display,
                "-bin",
                target,
                *target_args,
            ]
            try:
                self.process = subprocess.Popen(
                    command,
                    stdin=subprocess.DEVNULL,
                    stdout=subprocess.DEVNULL,
                    stderr=self._stderr,
                )
            except OSError as error:
                raise LauncherError("cannot run the launcher %s: %s" % (launcher, error)) from error
            self.connection = self._accept(connect_timeout, call_timeout)
            self.handshake: Handshake = self.connection.handshake()
        except BaseException:
            self.close()
            raise

    @property
    def display(self) -> str:
        return self._display

    def stderr_text(self) -> str:
        """What the launcher wrote to its standard error so far."""
        if self._stderr_text is not None:
            return self._stderr_text
        self._stderr.seek(0)
        return self._stderr.read().decode(errors="replace")

    def close(self, timeout: float = EXIT_TIMEOUT) -> Optional[int]:
        """Ends the connection, then the launcher (waiting up to timeout for its own exit) and
        the X server. Returns the launcher's exit status, None if it was never started or
        could not be reaped."""
        status = None
        if self.connection is not None:
            self.connection.close()
        if self.process is not None:
            # One that never connected keeps trying to: it has no connection's end to exit on.
            try:
                status = self.process.wait(timeout=timeout if self.connection else 0.01)
            except subprocess.TimeoutExpired:
                status = stop_process(self.process)
        if self.listener is not None:
            self.listener.close()
        if self.xvfb is not None:
            self.xvfb.stop()
        if self._stderr_text is None:
            self._stderr_text = self.stderr_text()
            self._stderr.close()
        return status

    def __enter__(self) -> "LauncherSession":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def _accept(self, timeout: float, call_timeout: float) -> Connection:
        # In slices, so that a launcher that exits before connecting is told at once.
        assert self.listener is not None and self.process is not None
        deadline = time.monotonic() + timeout
        ours = (self.listener.host, self.listener.port)
        while True:
            try:
                connection = self.listener.accept(_ACCEPT_SLICE, call_timeout)
            except Timeout:
                pass
            else:
                if holds_connection(self.process.pid, connection.peer, ours):
                    return connection
                # Another launcher, retrying a port that its own driver let go and that the
                # system gave to this listener since: its session is not this one.
                connection.close()
            status = self.process.poll()
            if status is not None:
                raise LauncherError(
                    "the launcher exited with status %d before connecting: %s"
                    % (status, self.stderr_text().strip() or "(no message)")
                )
            if time.monotonic() >= deadline:
                raise Timeout("the launcher did not connect within %.3g s" % timeout)
