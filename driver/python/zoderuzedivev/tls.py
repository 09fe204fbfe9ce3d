"""The driver's side of the secure link: the server context launchers' TLS sessions meet, and
why a session did not stand, named as the reference driver names it."""

import os
import socket
import ssl
from typing import Optional, Union

from .errors import TlsRefused

PEER = "the launcher"
# Reasons that mean the bytes from the peer were no TLS records at all.
_PLAIN_PEER = {
    "WRONG_VERSION_NUMBER",
    "PACKET_LENGTH_TOO_LONG",
    "HTTP_REQUEST",
    "UNKNOWN_PROTOCOL",
    "RECORD_LENGTH_MISMATCH",
}

Path = Union[str, "os.PathLike[str]"]


def server_context(
    certificate: Path, key: Optional[Path] = None, launcher_ca: Optional[Path] = None
) -> ssl.SSLContext:
    """A context for Listener(ssl_context=...): the driver's certificate (PEM, with its
    intermediates) and key (unencrypted; in the certificate's file unless given), TLS 1.2 or
    later. With launcher_ca, every launcher must present a certificate that chains to it
    (mutual TLS)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(certificate, key)
    if launcher_ca is not None:
        context.load_verify_locations(launcher_ca)
        context.verify_mode = ssl.CERT_REQUIRED
    return context


def secure(connection: socket.socket, context: ssl.SSLContext, timeout: float) -> ssl.SSLSocket:
    """The TLS session over a launcher's accepted connection, handshaken within timeout
    seconds; TlsRefused (the connection closed) when it does not stand."""
    try:
        wrapped = context.wrap_socket(
            connection, server_side=True, do_handshake_on_connect=False
        )
    except (ssl.SSLError, OSError):
        connection.close()
        raise TlsRefused("cannot set up a TLS session") from None
    wrapped.settimeout(timeout)
    try:
        wrapped.do_handshake()
    except socket.timeout:
        wrapped.close()
        raise TlsRefused(
            "%s did not complete the TLS handshake within %d ms" % (PEER, round(timeout * 1000))
        ) from None
    except OSError as error:
        wrapped.close()
        raise TlsRefused(describe_failure(error)) from None
    return wrapped


def describe_failure(error: OSError) -> str:
    """Why a TLS handshake with a launcher failed."""
    if isinstance(error, ssl.SSLCertVerificationError):
        return "%s's certificate was refused: %s" % (PEER, error.verify_message)
    if isinstance(error, (ssl.SSLEOFError, ssl.SSLZeroReturnError)):
        return "%s closed the connection during the TLS handshake" % PEER
    if not isinstance(error, ssl.SSLError):
        return "TLS connection to %s failed: %s" % (PEER, error.strerror or error)
    reason = error.reason or ""
    text = reason.lower().replace("_", " ") or str(error)
    if reason == "UNEXPECTED_EOF_WHILE_READING":
        return "%s closed the connection during the TLS handshake" % PEER
    if reason in _PLAIN_PEER:
        return "%s does not speak TLS (%s)" % (PEER, text)
    if reason == "TLSV13_ALERT_CERTIFICATE_REQUIRED":
        return "%s requires a client certificate, and none was presented" % PEER
    if reason == "PEER_DID_NOT_RETURN_A_CERTIFICATE":
        return "%s presented no certificate" % PEER
    if "alert" in text:
        return "%s ended the TLS handshake: %s" % (PEER, text)
    return "TLS with %s failed: %s" % (PEER, text)
