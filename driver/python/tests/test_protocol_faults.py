"""Answers from a scripted peer on loopback: those no launcher sends are each a ProtocolError,
after which the connection refuses further calls; text that is not UTF-8 is still read."""

import contextlib
import socket
import threading
from typing import Iterator

import pytest

from zoderuzedivev import Connection, Listener, LinkBroken, ProtocolError, Timeout
from zoderuzedivev.framing import HEADER_SIZE, FrameKind, FrameType, encode_header

WAIT = 10.0


def frame(frame_type: FrameType, kind: FrameKind, payload: bytes = b"") -> bytes:
    return encode_header(frame_type, kind, len(payload)) + payload


@contextlib.contextmanager
def answered_by(*answers: bytes) -> Iterator[Connection]:
    """A connection to a peer that answers each bare request with the next of answers."""
    with Listener() as listener:
        peer = socket.create_connection((listener.host, listener.port), timeout=WAIT)
        with peer, listener.accept(timeout=WAIT, call_timeout=WAIT) as connection:

            def respond() -> None:
                for answer in answers:
                    if len(peer.recv(HEADER_SIZE, socket.MSG_WAITALL)) < HEADER_SIZE:
                        return
                    peer.sendall(answer)

            responder = threading.Thread(target=respond)
            responder.start()
            try:
                yield connection
            finally:
                connection.close()
                responder.join(timeout=WAIT)
        assert not responder.is_alive()


# A status answer: RUNNING.
RUNNING = b"\x08\x00"


@pytest.mark.parametrize(
    "answer, complaint",
    [
        (frame(FrameType.START, FrameKind.RESPONSE_OK, RUNNING), "START frame answered a STATUS"),
        (frame(FrameType.STATUS, FrameKind.REQUEST, RUNNING), "REQUEST frame answered"),
        (frame(FrameType.STATUS, FrameKind.RESPONSE_OK, b"\x08"), "does not decode"),
        (frame(FrameType.STATUS, FrameKind.RESPONSE_OK, b""), "required fields"),
        (frame(FrameType.STATUS, FrameKind.RESPONSE_OK, b"\x08\x09"), "required fields"),
        (b"L1\x02\x01\x04\x00\x00\x01", "over the limit"),
    ],
    ids=["wrong type", "request kind", "truncated field", "no status", "unknown state", "huge"],
)
def test_an_answer_outside_the_protocol(answer: bytes, complaint: str) -> None:
    with answered_by(answer) as connection:
        with pytest.raises(ProtocolError, match=complaint):
            connection.status()
        with pytest.raises(LinkBroken, match="unusable"):
            connection.status()


def test_a_log_line_that_is_not_utf8_is_read_with_replacements() -> None:
    line = b"[WARNING] Unable to start \xff/bin"
    answer = b"\x08\x01\x22" + bytes([len(line)]) + line
    with answered_by(frame(FrameType.STATUS, FrameKind.RESPONSE_OK, answer)) as connection:
        assert connection.status().log_lines == ["[WARNING] Unable to start \ufffd/bin"]


def test_no_launcher_connecting_times_out() -> None:
    with Listener() as listener:
        with pytest.raises(Timeout, match="no launcher connected"):
            listener.accept(timeout=0.2)
