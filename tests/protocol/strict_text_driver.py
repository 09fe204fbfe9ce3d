#!/usr/bin/env python3
"""Every text field the launcher sends is valid UTF-8, whatever bytes it was given.

Runs a session with Python's own protobuf decoder, which rejects a string field that is not
valid UTF-8, against a launcher given bytes that are not UTF-8 in its -id, in an unknown
option and in the -bin path (a copy of the demo target, crashing after a while). Checks that
the invalid bytes arrive replaced by U+FFFD as a strict decoder replaces them, valid text
unchanged, and the crash log (bytes) holding the path exactly. Exits 0 on success, 1 on a
failed check, 77 when Python's protobuf module is missing.

  strict_text_driver.py --messages DIR --launcher PATH --target PATH
"""

import os
import shutil
import sys
import tempfile
import time

# The pure-Python decoder checks every string field; the C++ one only logs.
os.environ["PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION"] = "python"

import minimal_driver as link  # noqa: E402  (the link, Xvfb and children, from the same guide)
from minimal_driver import check  # noqa: E402

IDENTIFIER = b"box\xff\xfe"
UNKNOWN_OPTION = b"-bogus\xc0\xaf"
# Cut short, a surrogate, then valid text of two, three and four bytes.
TARGET_NAME = b"demo \xf0\x9f\x98 \xed\xa0\x80 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"
CRASH_WAIT_S = 15


def replaced(raw):
    """raw as a strict decoder reads it, each maximal ill-formed part becoming U+FFFD."""
    return raw.decode("utf-8", errors="replace")


def run_session(pb, connection, target):
    kind, hello = link.call(connection, link.HANDSHAKE, pb.LauncherHandshakeRequest(),
                            pb.LauncherHandshakeResponse)
    check(kind == link.RESPONSE_OK, "handshake kind")
    check(hello.identifier == replaced(IDENTIFIER), "identifier %r" % hello.identifier)
    names = os.uname()
    check(hello.device == names.machine and hello.platform == names.sysname, "device, platform")
    lines = list(hello.logmessages)
    for wanted in ("[WARNING] Uknown command line argument: %s\n" % replaced(UNKNOWN_OPTION),
                   "[FINE]    \t-id: " + replaced(IDENTIFIER),
                   "[FINE]    \t-bin: " + replaced(target)):
        check(wanted in lines, "%r among %r" % (wanted, lines))

    kind, started = link.call(connection, link.START, pb.LauncherStartRequest(),
                              pb.LauncherStatusResponse)
    check(started.status == pb.LauncherStatusResponse.RUNNING, "start: %r" % started)
    kind, shot = link.call(connection, link.SCREENSHOT, pb.LauncherScreenshotRequest(),
                           pb.LauncherScreenshotResponse)
    check(link.DIGEST.match(shot.md5) is not None and shot.format == "png", "screenshot")

    deadline = time.monotonic() + CRASH_WAIT_S
    while True:
        kind, status = link.call(connection, link.STATUS, pb.LauncherStatusRequest(),
                                 pb.LauncherStatusResponse)
        if status.status == pb.LauncherStatusResponse.CRASHED:
            break
        check(status.status == pb.LauncherStatusResponse.RUNNING, "status %r" % status)
        check(time.monotonic() < deadline, "no crash within %d s" % CRASH_WAIT_S)
        time.sleep(0.1)
    # Bytes, not text: the path comes through as it is.
    check(b"\n" + target + b" got signal 11 at " in status.crashlog,
          "crash log header %r" % status.crashlog[:200])

    connection.sendall(link.HEADER.pack(link.MAGIC, link.SHUTDOWN, link.REQUEST, 0))
    check(connection.recv(1) == b"", "nothing follows a shutdown")


def main():
    args = link.arguments()
    pb = link.messages_from(args.messages)
    if pb is None:
        return link.SKIP
    from google.protobuf.internal import api_implementation
    if api_implementation.Type() != "python":
        print("FAILED: the strict pure-Python decoder is not in use")
        return 1

    scratch = tempfile.mkdtemp(prefix="zdv-strict-text-")
    try:
        target = os.path.join(scratch.encode(), TARGET_NAME)
        shutil.copy(args.target, target)
        return link.drive(
            "strict text driver",
            lambda port, display: [
                args.launcher, b"-id", IDENTIFIER, UNKNOWN_OPTION, "-host", "127.0.0.1", "-port",
                str(port), "-display", display, "-verbosity", "FINE", "-bin", target,
                "--crash-after-ms", "1500"],
            lambda connection, port: run_session(pb, connection, target))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
