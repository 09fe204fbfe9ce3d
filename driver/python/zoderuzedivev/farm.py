"""A driver for a farm: one listener that the launchers of many machines connect to, handing
out their connections by the identifier each tells in its handshake."""

import ssl
import threading
import time
from typing import Iterator, Optional

from .client import DEFAULT_TIMEOUT, Connection
from .errors import LauncherError, Timeout, TlsRefused
from .listener import Listener

# How long one accept holds the farm's lock, so that other threads' waits take turns.
_ACCEPT_SLICE = 0.2
# A connecting launcher answers its handshake at once; one that does not is dropped.
HANDSHAKE_TIMEOUT = 10.0


class Farm:
    """Listens on host and port (0: a free one, see .port), optionally over TLS, for the
    launchers of a farm (started with -host, -port and -id naming their machine). A context
    manager; closing it closes every connection it still holds.

    Connections come handshaken (connection.identifier, connection.handshaken). Connections of machines
    that nobody has asked for yet wait in the farm until someone does. Sessions that failed
    to stand (TLS refusals, handshakes that failed) are kept as text in .refusals.
    Thread-safe: threads may wait for different machines at once.
    """

    def __init__(
        self,
        host: str = "127.0.0.1",
        port: int = 0,
        ssl_context: Optional[ssl.SSLContext] = None,
        call_timeout: float = DEFAULT_TIMEOUT,
    ) -> None:
        self.listener = Listener(host, port, backlog=64, ssl_context=ssl_context)
        self.host, self.port = self.listener.host, self.listener.port
        self.call_timeout = call_timeout
        self.refusals: list[str] = []
        self._waiting: list[Connection] = []
        self._lock = threading.Lock()

    def session(self, identifier: Optional[str] = None, timeout: float = 60.0) -> Connection:
        """The connection of the launcher whose handshake told identifier (any launcher when
        None), the longest waiting first; Timeout if none came within timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            with self._lock:
                for connection in self._waiting:
                    if identifier is None or connection.identifier == identifier:
                        self._waiting.remove(connection)
                        return connection
                arrived = self._accept_one()
                if arrived is not None:
                    self._waiting.append(arrived)
                    continue
            if time.monotonic() >= deadline:
                named = "" if identifier is None else "%r " % identifier
                raise Timeout(
                    "no launcher %sconnected to %s:%d within %.3g s"
                    % (named, self.host, self.port, timeout)
                )

    def arrivals(self, timeout: float = 60.0) -> Iterator[Connection]:
        """Every launcher's connection as it arrives (those waiting first), until none has
        come for timeout seconds."""
        while True:
            try:
                yield self.session(timeout=timeout)
            except Timeout:
                return

    def __iter__(self) -> Iterator[Connection]:
        return self.arrivals()

    def give_back(self, connection: Connection) -> None:
        """Puts a connection taken from the farm back, for the next session() of its machine
        (a test fixture hands a machine from test to test so)."""
        with self._lock:
            self._waiting.insert(0, connection)

    def waiting(self) -> list[str]:
        """The identifiers of the connections nobody has taken yet."""
        with self._lock:
            return [str(connection.identifier) for connection in self._waiting]

    def close(self) -> None:
        with self._lock:
            for connection in self._waiting:
                connection.close()
            self._waiting.clear()
            self.listener.close()

    def __enter__(self) -> "Farm":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def _accept_one(self) -> Optional[Connection]:
        try:
            connection = self.listener.accept(_ACCEPT_SLICE, self.call_timeout)
        except Timeout:
            return None
        except TlsRefused as refused:
            self.refusals.append(refused.cause)
            return None
        try:
            connection.handshake(timeout=HANDSHAKE_TIMEOUT)
        except LauncherError as error:
            connection.close()
            self.refusals.append(
                "the launcher at %s:%d failed its handshake: %s" % (*connection.peer, error)
            )
            return None
        return connection
