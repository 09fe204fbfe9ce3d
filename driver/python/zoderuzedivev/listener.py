"""Where launchers connect: a listening TCP socket handing out connections."""

import socket
import ssl
from typing import Optional

from .client import DEFAULT_TIMEOUT, Connection
from .errors import LauncherError, Timeout
from .framing import MAX_PAYLOAD, deadline_in
from .screen_cache import ScreenCache
from .tls import secure

# The most a launcher's TLS handshake may hold an accept, whatever the accept's time limit.
TLS_HANDSHAKE_TIMEOUT = 10.0


class Listener:
    """A listening socket on host and port (0: a free port, see .port). A context manager.

    The launcher connects to the driver, so a driver listens first, then starts (or waits for)
    the launcher with -host and -port naming this listener.

    With ssl_context (a server context, see tls.server_context) every connection runs over
    TLS: launchers started with -tls. One whose session does not stand is closed and told as
    TlsRefused, its cause in the reference driver's words.
    """

    def __init__(
        self,
        host: str = "127.0.0.1",
        port: int = 0,
        backlog: int = 16,
        ssl_context: Optional[ssl.SSLContext] = None,
    ) -> None:
        self.ssl_context = ssl_context
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._socket.bind((host, port))
            self._socket.listen(backlog)
        except OSError:
            self._socket.close()
            raise
        self.host, self.port = self._socket.getsockname()

    def accept(
        self,
        timeout: float,
        call_timeout: float = DEFAULT_TIMEOUT,
        max_payload: int = MAX_PAYLOAD,
        cache: Optional[ScreenCache] = None,
    ) -> Connection:
        """The next launcher's connection, not yet handshaken; Timeout if none comes in time,
        TlsRefused for one whose TLS session did not stand. call_timeout is the connection's
        default wait for an answer, max_payload the largest answer it accepts (raise it for
        PNGs of screens over about 22 million pixels), cache its images (Connection)."""
        deadline_in(timeout)  # refuses a time limit that is not above 0
        self._socket.settimeout(timeout)
        try:
            connection, _ = self._socket.accept()
        except socket.timeout:
            raise Timeout(
                "no launcher connected to %s:%d within %.3g s" % (self.host, self.port, timeout)
            ) from None
        except OSError as error:
            raise LauncherError(
                "accepting on %s:%d failed: %s" % (self.host, self.port, error)
            ) from error
        connection.setblocking(True)
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self.ssl_context is not None:
            connection = secure(connection, self.ssl_context, TLS_HANDSHAKE_TIMEOUT)
        return Connection(connection, timeout=call_timeout, max_payload=max_payload, cache=cache)

    def close(self) -> None:
        self._socket.close()

    def __enter__(self) -> "Listener":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()
