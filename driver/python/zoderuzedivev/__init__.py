"""A client for drivers of the zoderuzedivev launcher: a Listener that launchers connect to,
a Connection with one typed call per request, plain answers, and a pytest plugin
(zoderuzedivev.pytest_plugin) whose launcher fixture runs a launcher on a private X server."""

from .client import Connection
from .errors import (
    LauncherError,
    LinkBroken,
    LinkClosed,
    LinkError,
    ProtocolError,
    Timeout,
    TlsRefused,
)
from .farm import Farm
from .framing import FrameKind, FrameType
from .image import Image, decode_png, digest
from .listener import Listener
from .messages import Answer, Handshake, Screenshot, State, Status
from .screen_cache import ScreenCache
from .screens import settled_screen
from .session import LauncherSession
from .tls import server_context
from .xvfb import Xvfb

__all__ = [
    "Answer",
    "Connection",
    "Farm",
    "FrameKind",
    "FrameType",
    "Handshake",
    "Image",
    "LauncherError",
    "LauncherSession",
    "LinkBroken",
    "LinkClosed",
    "LinkError",
    "Listener",
    "ProtocolError",
    "ScreenCache",
    "Screenshot",
    "State",
    "Status",
    "Timeout",
    "TlsRefused",
    "Xvfb",
    "decode_png",
    "digest",
    "server_context",
    "settled_screen",
]
