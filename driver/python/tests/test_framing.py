"""The frame reader over a socket pair: headers judged byte by byte, every way a stream can end
or stall inside a frame, and the link refusing further frames after a failure."""

import socket
import struct
import time
from typing import Iterator

import pytest

from zoderuzedivev import FrameKind, FrameType, LinkBroken, LinkClosed, ProtocolError, Timeout
from zoderuzedivev.framing import (
    MAX_PAYLOAD,
    Frame,
    Link,
    deadline_in,
    decode_header,
    encode_header,
)

SHORT_WAIT = 0.3


@pytest.fixture
def pair() -> Iterator[tuple[Link, socket.socket]]:
    ours, theirs = socket.socketpair()
    link = Link(ours)
    yield link, theirs
    link.close()
    theirs.close()


def test_header_matches_the_documented_bytes() -> None:
    assert encode_header(FrameType.STATUS, FrameKind.REQUEST, 2) == bytes.fromhex(
        "4c31020000000002"
    )
    assert decode_header(bytes.fromhex("4c31040100000018")) == (
        FrameType.STOP,
        FrameKind.RESPONSE_OK,
        24,
    )
    assert decode_header(encode_header(FrameType.SHUTDOWN, FrameKind.RESPONSE_ERROR, MAX_PAYLOAD))


@pytest.mark.parametrize(
    "header, complaint",
    [
        (b"M1" + bytes(6), "magic"),
        (b"L2" + bytes(6), "magic"),
        (b"L1\x06\x01" + bytes(4), "type 6"),
        (b"L1\x02\x03" + bytes(4), "kind 3"),
        (b"L1\x02\x01" + struct.pack(">I", MAX_PAYLOAD + 1), "over the limit"),
        (b"L1\x02\x01\xff\xff\xff\xff", "over the limit"),
    ],
)
def test_a_bad_header_is_refused_at_once(
    pair: tuple[Link, socket.socket], header: bytes, complaint: str
) -> None:
    link, peer = pair
    peer.sendall(header)
    began = time.monotonic()
    with pytest.raises(ProtocolError, match=complaint):
        link.receive(deadline_in(30))
    assert time.monotonic() - began < 5, "judged from the header, not after the payload"
    with pytest.raises(LinkBroken):
        link.receive(deadline_in(SHORT_WAIT))


def test_a_whole_frame_is_read_across_pieces(pair: tuple[Link, socket.socket]) -> None:
    link, peer = pair
    data = encode_header(FrameType.STATUS, FrameKind.RESPONSE_OK, 3) + b"\x08\x01\x22"
    for byte in data:
        peer.sendall(bytes([byte]))
    assert link.receive(deadline_in(5)) == Frame(
        FrameType.STATUS, FrameKind.RESPONSE_OK, b"\x08\x01\x22"
    )


FRAME = encode_header(FrameType.STOP, FrameKind.RESPONSE_OK, 4) + b"\x08\x01\x10\x00"


@pytest.mark.parametrize("cut", range(len(FRAME)))
def test_every_prefix_of_a_frame_fails(pair: tuple[Link, socket.socket], cut: int) -> None:
    link, peer = pair
    peer.sendall(FRAME[:cut])
    peer.shutdown(socket.SHUT_WR)
    expected = LinkClosed if cut == 0 else LinkBroken
    with pytest.raises(expected):
        link.receive(deadline_in(5))
    with pytest.raises(expected):
        link.receive(deadline_in(SHORT_WAIT))


@pytest.mark.parametrize("cut", [0, 3, len(FRAME) - 1])
def test_a_stalled_frame_times_out_and_poisons_the_link(
    pair: tuple[Link, socket.socket], cut: int
) -> None:
    link, peer = pair
    peer.sendall(FRAME[:cut])
    with pytest.raises(Timeout):
        link.receive(deadline_in(SHORT_WAIT))
    peer.sendall(FRAME[cut:])
    with pytest.raises(LinkBroken, match="unusable"):
        link.receive(deadline_in(SHORT_WAIT))


def test_sent_frames_carry_header_and_payload(pair: tuple[Link, socket.socket]) -> None:
    link, peer = pair
    link.send(Frame(FrameType.STATUS, FrameKind.REQUEST, b"\x08\x01"), deadline_in(5))
    peer.settimeout(5)
    assert peer.recv(64) == bytes.fromhex("4c310200000000020801")


def test_a_link_waits_for_the_peer_to_close(pair: tuple[Link, socket.socket]) -> None:
    link, peer = pair
    peer.shutdown(socket.SHUT_WR)
    link.wait_closed(deadline_in(5))
    other, talker = socket.socketpair()
    with other, talker:
        talker.sendall(b"L")
        with pytest.raises(ProtocolError, match="should have ended"):
            Link(other).wait_closed(deadline_in(5))


@pytest.mark.parametrize("timeout", [0, -1.0])
def test_a_time_limit_is_never_unbounded(timeout: float) -> None:
    # A socket's time limit 0 means no wait, and None no limit: neither may come from here.
    with pytest.raises(ValueError):
        deadline_in(timeout)
