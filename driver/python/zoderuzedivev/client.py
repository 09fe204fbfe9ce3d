"""A connection to one launcher, with a typed call per request. Not thread-safe: one call at
a time, each waiting for its answer."""

import dataclasses
import socket
import struct
from typing import Callable, Iterable, Optional, TypeVar

from . import messages
from .errors import ProtocolError
from .framing import MAX_PAYLOAD, Frame, FrameKind, FrameType, Link, deadline_in
from .messages import Handshake, Screenshot, Status
from .screen_cache import ScreenCache

# Waits for an answer, in seconds, unless a call is given its own.
DEFAULT_TIMEOUT = 30.0
# A stop waits for the target's end: SIGTERM, then SIGKILL 3 s later.
STOP_GRACE = 10.0
# A screenshot waiting for a known screen re-grabs every 500 ms until its limit has passed.
SCREENSHOT_SLACK = 1.0

Answer = TypeVar("Answer")


class Connection:
    """The driver's end of a launcher's connection. Owns the socket; a context manager.

    A call's timeout bounds the whole call, from sending the request to the answer's last byte.

    Every call raises LinkClosed when the launcher has ended the connection, LinkBroken when it
    failed, ProtocolError for an answer the protocol does not allow and Timeout when no answer
    came in time; after any of them the connection refuses further calls.
    """

    def __init__(
        self,
        connection: socket.socket,
        timeout: float = DEFAULT_TIMEOUT,
        max_payload: int = MAX_PAYLOAD,
        cache: Optional[ScreenCache] = None,
    ) -> None:
        """cache keeps the images received, to fill in screenshots of known screens; a
        connection has its own unless given one (connections to one machine may share it)."""
        self._link = Link(connection, max_payload)
        self.cache = cache if cache is not None else ScreenCache()
        # What a failed test's artifacts show: the last screenshot that had an image, the
        # last crash log, and every log line received.
        self.last_screenshot: Optional[Screenshot] = None
        self.last_crash: Optional[Status] = None
        self.log_lines: list[str] = []
        self.handshaken: Optional[Handshake] = None
        host, port = connection.getpeername()
        self._peer: tuple[str, int] = (str(host), int(port))
        self.timeout = timeout

    @property
    def peer(self) -> tuple[str, int]:
        """The launcher's address and port."""
        return self._peer

    @property
    def identifier(self) -> Optional[str]:
        """The identifier the launcher told in its handshake; None before the handshake."""
        return None if self.handshaken is None else self.handshaken.identifier

    def handshake(self, timeout: Optional[float] = None) -> Handshake:
        """Must be the first call of every connection, and only the first; its answer is then
        also .handshaken."""
        self.handshaken = self._call(FrameType.HANDSHAKE, b"", messages.handshake_from, timeout)
        return self.handshaken

    def start(self, timeout: Optional[float] = None) -> Status:
        """Starts the target unless it runs; kind RESPONSE_ERROR when it is not running after."""
        return self._call(FrameType.START, b"", messages.status_from, timeout)

    def status(self, process_id: Optional[int] = None, timeout: Optional[float] = None) -> Status:
        """The target's state, or with process_id above 0 whether that process exists."""
        return self._call(
            FrameType.STATUS, messages.status_request(process_id), messages.status_from, timeout
        )

    def stop(self, timeout: Optional[float] = None) -> Status:
        """Stops the target and reports how it ended; its exit code and crash log are then
        forgotten by the launcher."""
        wait = timeout if timeout is not None else self.timeout + STOP_GRACE
        return self._call(FrameType.STOP, b"", messages.status_from, wait)

    def screenshot(
        self,
        known: Iterable[str] = (),
        time_limit_ms: Optional[int] = None,
        timeout: Optional[float] = None,
        *,
        wait_for_known: Optional[float] = None,
    ) -> Screenshot:
        """Grabs the screen once. A screen among known comes without its PNG, which the
        connection fills in from its cache when it has received it (fresh False): sending the
        last digest is the fast path for a screen that may not have changed.

        wait_for_known (seconds) makes the launcher grab again every 500 ms while the screen
        is blank or not among known, until that long has passed: a new screen then costs the
        whole wait. time_limit_ms is the same wait in milliseconds (the protocol's name)."""
        if wait_for_known is not None:
            if time_limit_ms is not None:
                raise ValueError("give wait_for_known or time_limit_ms, not both")
            time_limit_ms = round(wait_for_known * 1000)
        known = list(known)
        # The launcher counts known digests only with a limit: 0 is a single grab.
        if known and time_limit_ms is None:
            time_limit_ms = 0
        wait = timeout
        if wait is None:
            wait = self.timeout + max(time_limit_ms or 0, 0) / 1000 + SCREENSHOT_SLACK
        shot = self._call(
            FrameType.SCREENSHOT,
            messages.screenshot_request(known, time_limit_ms),
            messages.screenshot_from,
            wait,
        )
        if shot.digest is None or shot.blank:
            return shot
        if shot.png is not None:
            self.cache.put(shot.digest, shot.png)
        else:
            cached = self.cache.get(shot.digest)
            if cached is None:
                return shot
            # The PNG's header holds its size: bytes 16 to 24, inside IHDR.
            width, height = struct.unpack(">II", cached[16:24])
            shot = dataclasses.replace(
                shot, png=cached, image_format="png", width=width, height=height
            )
        self.last_screenshot = shot
        return shot

    def shutdown(self, timeout: Optional[float] = None) -> None:
        """Ends the launcher: it stops the target, closes the connection (waited for here) and
        exits 0. There is no answer."""
        deadline = deadline_in(timeout if timeout is not None else self.timeout + STOP_GRACE)
        self._link.send(Frame(FrameType.SHUTDOWN, FrameKind.REQUEST, b""), deadline)
        self._link.wait_closed(deadline)
        self.close()

    def close(self) -> None:
        """Ends the connection; the launcher then stops the target and exits 0."""
        self._link.close()

    def __enter__(self) -> "Connection":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def _call(
        self,
        frame_type: FrameType,
        payload: bytes,
        decode: Callable[[FrameKind, bytes], Answer],
        timeout: Optional[float],
    ) -> Answer:
        deadline = deadline_in(timeout if timeout is not None else self.timeout)
        self._link.send(Frame(frame_type, FrameKind.REQUEST, payload), deadline)
        answer = self._link.receive(deadline)
        if answer.type != frame_type:
            raise self._link.fail(
                ProtocolError(
                    "a %s frame answered a %s request" % (answer.type.name, frame_type.name)
                )
            )
        if answer.kind == FrameKind.REQUEST:
            raise self._link.fail(
                ProtocolError("a REQUEST frame answered a %s request" % frame_type.name)
            )
        try:
            decoded = decode(answer.kind, answer.payload)
        except ProtocolError as error:
            raise self._link.fail(error) from None
        if isinstance(decoded, messages.Answer):
            self.log_lines.extend(decoded.log_lines)
        if isinstance(decoded, Status) and decoded.crash_log is not None:
            self.last_crash = decoded
        return decoded
