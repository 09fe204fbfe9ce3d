"""The answers of a launcher as plain objects, and the payloads of the requests.

This is the only module that touches the generated message classes (launcher_pb2, made by
protoc from launcher.proto at build time).
"""

import enum
import os
from dataclasses import dataclass
from typing import Any, Iterable, Optional, Union

from google.protobuf.message import DecodeError, Message

from . import launcher_pb2 as pb
from .errors import LauncherError, ProtocolError
from .framing import FrameKind


class State(enum.IntEnum):
    """The target's state in a status answer (for a process id: RUNNING when it exists)."""

    RUNNING = pb.LauncherStatusResponse.RUNNING
    STOPPED = pb.LauncherStatusResponse.STOPPED
    CRASHED = pb.LauncherStatusResponse.CRASHED
    FROZEN = pb.LauncherStatusResponse.FROZEN


@dataclass(frozen=True)
class Answer:
    """What every answer has: its frame's kind, and the lines the launcher logged since its
    previous answer."""

    kind: FrameKind
    log_lines: list[str]

    @property
    def ok(self) -> bool:
        return self.kind == FrameKind.RESPONSE_OK


@dataclass(frozen=True)
class Handshake(Answer):
    """The answer to a handshake: who the launcher is; configuration is never set."""

    identifier: str
    device: Optional[str]
    platform: Optional[str]
    configuration: Optional[str]


@dataclass(frozen=True)
class Status(Answer):
    """The answer to a start, a status or a stop. A start that failed has kind
    RESPONSE_ERROR; exit_code is set only once the target has exited, crash_log only after a
    crash or freeze that left one."""

    state: State
    exit_code: Optional[int]
    crash_log: Optional[bytes]


@dataclass(frozen=True)
class Screenshot(Answer):
    """The answer to a screenshot. digest is the MD5 of the screen's raw RGB pixels ("0x" and
    32 lowercase hexadecimal digits), not of the PNG. The launcher sends the PNG only for a
    screen that was neither blank nor known; for a known one the connection fills png from
    the images it has received (fresh False), else png is None. image_format, width and
    height describe the PNG (None when there is none)."""

    digest: Optional[str]
    blank: Optional[bool]
    image_format: Optional[str]
    width: Optional[int]
    height: Optional[int]
    png: Optional[bytes]
    fresh: bool = False

    def save(self, path: "Union[str, os.PathLike[str]]") -> None:
        """Writes the PNG to path; LauncherError when there is none (a blank screen, no
        target, or a known screen this connection never received)."""
        if self.png is None:
            raise LauncherError("screenshot %s has no image to save" % (self.digest or "(none)"))
        with open(path, "wb") as image:
            image.write(self.png)


def status_request(process_id: Optional[int]) -> bytes:
    request = pb.LauncherStatusRequest()
    if process_id is not None:
        request.processid = process_id
    serialized: bytes = request.SerializeToString()
    return serialized


def screenshot_request(known: Iterable[str], time_limit_ms: Optional[int]) -> bytes:
    request = pb.LauncherScreenshotRequest(knownMD5s=list(known))
    if time_limit_ms is not None:
        request.knownMD5sTimeoutMs = time_limit_ms
    serialized: bytes = request.SerializeToString()
    return serialized


def handshake_from(kind: FrameKind, payload: bytes) -> Handshake:
    message = _decode(pb.LauncherHandshakeResponse(), payload)
    return Handshake(
        kind=kind,
        identifier=_text(message.identifier),
        device=_optional_text(_field(message, "device")),
        platform=_optional_text(_field(message, "platform")),
        configuration=_optional_text(_field(message, "configuration")),
        log_lines=_lines(message.logmessages),
    )


def status_from(kind: FrameKind, payload: bytes) -> Status:
    message = _decode(pb.LauncherStatusResponse(), payload)
    return Status(
        kind=kind,
        state=State(message.status),
        exit_code=_field(message, "exitcode"),
        crash_log=_field(message, "crashlog"),
        log_lines=_lines(message.logmessages),
    )


def screenshot_from(kind: FrameKind, payload: bytes) -> Screenshot:
    message = _decode(pb.LauncherScreenshotResponse(), payload)
    return Screenshot(
        kind=kind,
        digest=_field(message, "md5"),
        blank=_field(message, "blank"),
        image_format=_field(message, "format"),
        width=_field(message, "width"),
        height=_field(message, "height"),
        png=_field(message, "imagedata"),
        fresh=message.HasField("imagedata"),
        log_lines=_lines(message.logmessages),
    )


def _decode(message: Message, payload: bytes) -> Message:
    try:
        message.ParseFromString(payload)
    except (DecodeError, UnicodeDecodeError) as error:
        raise ProtocolError(
            "a %s that does not decode: %s" % (message.DESCRIPTOR.name, error)
        ) from None
    if not message.IsInitialized():
        raise ProtocolError("a %s without its required fields" % message.DESCRIPTOR.name)
    return message


def _field(message: Message, name: str) -> Any:
    """The field's value when the launcher sent it, else None (a default is still sent)."""
    return getattr(message, name) if message.HasField(name) else None


# The launcher sends text from its command line (a path, an -id) unchecked. Debian's protobuf
# runtime hands such a string over as bytes; it is decoded here, with U+FFFD for what is not
# UTF-8. (The pure-Python runtime refuses the whole message instead: a ProtocolError.)
def _text(value: Union[str, bytes]) -> str:
    return value if isinstance(value, str) else value.decode("utf-8", "replace")


def _optional_text(value: Union[str, bytes, None]) -> Optional[str]:
    return None if value is None else _text(value)


def _lines(values: Iterable[Union[str, bytes]]) -> list[str]:
    return [_text(value) for value in values]
