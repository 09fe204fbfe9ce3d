"""The exceptions of the client: every failure of a call is one of these."""


class LauncherError(Exception):
    """Something went wrong talking to, or running, a launcher."""


class LinkError(LauncherError):
    """The connection can no longer carry requests."""


class LinkClosed(LinkError):
    """The launcher ended the connection between two frames (after a shutdown, a request it
    refused without an answer, or its exit)."""


class LinkBroken(LinkError):
    """The connection failed: a socket error, a stream that ended inside a frame, or a
    connection left unusable by an earlier timeout or protocol error."""


class ProtocolError(LauncherError):
    """The launcher sent something the protocol does not allow: a bad header, an over-long
    frame, an answer of the wrong type or kind, or a payload that does not decode."""


class Timeout(LauncherError, TimeoutError):
    """A wait ran past its time limit."""


class TlsRefused(LauncherError):
    """A launcher's connection whose TLS session did not stand; cause says why, in the
    reference driver's words (an untrusted certificate, a launcher that speaks no TLS, ...)."""

    def __init__(self, cause: str) -> None:
        super().__init__("refused a TLS connection: %s" % cause)
        self.cause = cause
