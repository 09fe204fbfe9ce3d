"""Frames on the wire: the 8-byte header and whole frames over a socket, every wait bounded.

A header is 0x4C 0x31 ("L1"), the type, the kind and the payload length as 4 bytes
big-endian; the payload (the message's protobuf encoding) follows at once.
"""

import enum
import socket
import struct
import time
from dataclasses import dataclass
from typing import Optional

from .errors import LauncherError, LinkBroken, LinkClosed, LinkError, ProtocolError, Timeout

MAGIC = b"L1"
HEADER = struct.Struct(">2sBBI")
HEADER_SIZE = HEADER.size
# The largest payload accepted from a launcher; a screenshot's PNG is about as large as the
# screen's pixels at most.
MAX_PAYLOAD = 64 * 1024 * 1024


class FrameType(enum.IntEnum):
    HANDSHAKE = 0
    START = 1
    STATUS = 2
    SCREENSHOT = 3
    STOP = 4
    SHUTDOWN = 5


class FrameKind(enum.IntEnum):
    REQUEST = 0
    RESPONSE_OK = 1
    RESPONSE_ERROR = 2


@dataclass(frozen=True)
class Frame:
    type: FrameType
    kind: FrameKind
    payload: bytes


def encode_header(frame_type: FrameType, kind: FrameKind, length: int) -> bytes:
    return HEADER.pack(MAGIC, frame_type, kind, length)


def decode_header(
    header: bytes, max_payload: int = MAX_PAYLOAD
) -> tuple[FrameType, FrameKind, int]:
    """Judges an 8-byte header; raises ProtocolError for one the protocol does not allow."""
    magic, type_code, kind_code, length = HEADER.unpack(header)
    if magic != MAGIC:
        raise ProtocolError("bad frame magic %r (expected %r)" % (magic, MAGIC))
    try:
        frame_type = FrameType(type_code)
    except ValueError:
        raise ProtocolError("unknown frame type %d" % type_code) from None
    try:
        kind = FrameKind(kind_code)
    except ValueError:
        raise ProtocolError("unknown frame kind %d" % kind_code) from None
    if length > max_payload:
        raise ProtocolError(
            "frame declares %d bytes of payload, over the limit of %d" % (length, max_payload)
        )
    return frame_type, kind, length


class Link:
    """One connected stream socket carrying frames. Owns the socket.

    A failure leaves the stream at an unknown place, so after one the link refuses every frame:
    with LinkClosed once the launcher has closed it, else with LinkBroken.
    """

    def __init__(self, connection: socket.socket, max_payload: int = MAX_PAYLOAD) -> None:
        self._socket = connection
        self._max_payload = max_payload
        self._fault: Optional[LinkError] = None

    # Every wait ends by deadline, a time.monotonic() value (see deadline_in).

    def send(self, frame: Frame, deadline: float) -> None:
        data = encode_header(frame.type, frame.kind, len(frame.payload)) + frame.payload
        connection = self._usable()
        try:
            connection.settimeout(max(deadline - time.monotonic(), 1e-3))
            connection.sendall(data)
        except socket.timeout:
            raise self.fail(Timeout("timed out sending a %s frame" % frame.type.name)) from None
        except OSError as error:
            raise self.fail(_os_failure("sending a %s frame" % frame.type.name, error)) from error

    def receive(self, deadline: float) -> Frame:
        """The next frame; LinkClosed when the stream ends before its first byte."""
        header = self._receive_exactly(HEADER_SIZE, deadline, "a frame header", True)
        try:
            frame_type, kind, length = decode_header(header, self._max_payload)
        except ProtocolError as error:
            raise self.fail(error) from None
        payload = self._receive_exactly(
            length, deadline, "a %s frame's payload" % frame_type.name, False
        )
        return Frame(frame_type, kind, payload)

    def wait_closed(self, deadline: float) -> None:
        """Waits for the launcher to end the stream; ProtocolError if a byte comes instead."""
        try:
            self._receive_exactly(1, deadline, "the end of the connection", True)
        except LinkClosed:
            return
        raise self.fail(ProtocolError("data arrived where the connection should have ended"))

    def fail(self, error: LauncherError) -> LauncherError:
        """Marks the link unusable because of error, and returns error for the caller to raise."""
        if self._fault is None:
            closed = isinstance(error, LinkClosed)
            self._fault = (LinkClosed if closed else LinkBroken)(
                "the connection is unusable: %s" % error
            )
        return error

    def close(self) -> None:
        self._socket.close()
        if self._fault is None:
            self._fault = LinkClosed("the connection was closed by this driver")

    def _receive_exactly(self, count: int, deadline: float, what: str, at_boundary: bool) -> bytes:
        connection = self._usable()
        data = bytearray()
        while len(data) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise self.fail(
                    Timeout(
                        "timed out waiting for %s (%d of %d bytes came)" % (what, len(data), count)
                    )
                )
            try:
                connection.settimeout(remaining)
                piece = connection.recv(min(count - len(data), 1 << 20))
            except socket.timeout:
                continue  # the deadline check raises
            except OSError as error:
                raise self.fail(_os_failure("receiving " + what, error)) from error
            if not piece:
                if at_boundary and not data:
                    raise self.fail(LinkClosed("the launcher closed the connection"))
                raise self.fail(
                    LinkBroken(
                        "the connection ended inside %s (%d of %d bytes)" % (what, len(data), count)
                    )
                )
            data += piece
        return bytes(data)

    def _usable(self) -> socket.socket:
        if self._fault is not None:
            raise type(self._fault)(str(self._fault))
        return self._socket


def _os_failure(what: str, error: OSError) -> LinkError:
    # A reset or a broken pipe is how a launcher that died looks from here.
    if isinstance(error, (ConnectionResetError, BrokenPipeError)):
        return LinkClosed("the launcher closed the connection while %s (%s)" % (what, error))
    return LinkBroken("%s failed: %s" % (what, error))


def deadline_in(timeout: float) -> float:
    """The deadline timeout seconds from now; the time limit must be above 0."""
    if not timeout > 0:
        raise ValueError("a time limit must be above 0 s, not %r" % timeout)
    return time.monotonic() + timeout
