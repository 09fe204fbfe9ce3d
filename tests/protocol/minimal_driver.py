#!/usr/bin/env python3
"""A minimal driver written from docs/protocol.md alone.

Starts a private Xvfb and the launcher (which connects back to this driver), then runs a
handshake, a status, a start, screenshots, a stop and a shutdown, checking every answer.
Exits 0 on success, 1 on a failed check, 77 when Python's protobuf module is missing.

  minimal_driver.py --messages DIR --launcher PATH --target PATH

DIR holds launcher_pb2.py, generated with `protoc --python_out=DIR launcher.proto`.
"""

import argparse
import hashlib
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIP = 77

# Frame header: 'L', '1', type, kind, payload length (unsigned 32-bit, big-endian).
HEADER = struct.Struct(">2sBBI")
MAGIC = b"L1"
HANDSHAKE, START, STATUS, SCREENSHOT, STOP, SHUTDOWN = range(6)
REQUEST, RESPONSE_OK, RESPONSE_ERROR = range(3)

SCREEN_WIDTH, SCREEN_HEIGHT = 640, 480
RESPONSE_TIMEOUT_S = 20
CONNECT_TIMEOUT_S = 15
EXIT_TIMEOUT_S = 10
TAGS = ("[FINEST]  ", "[FINE]    ", "[INFO]    ", "[WARNING] ", "[SEVERE]  ")
DIGEST = re.compile(r"^0x[0-9a-f]{32}$")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class CheckFailed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise CheckFailed(what)


# --- The link ---------------------------------------------------------------------------


def receive_exactly(connection, count):
    data = bytearray()
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            raise EOFError("the launcher closed the connection")
        data += piece
    return bytes(data)


def call(connection, frame_type, request, response_class):
    """Sends one request frame and returns (kind, decoded response)."""
    payload = request.SerializeToString()
    connection.sendall(HEADER.pack(MAGIC, frame_type, REQUEST, len(payload)) + payload)
    magic, answered_type, kind, length = HEADER.unpack(
        receive_exactly(connection, HEADER.size))
    check(magic == MAGIC, "response magic %r" % magic)
    check(answered_type == frame_type, "response type %d to type %d" % (answered_type, frame_type))
    check(kind in (RESPONSE_OK, RESPONSE_ERROR), "response kind %d" % kind)
    response = response_class()
    response.ParseFromString(receive_exactly(connection, length))
    check_log_lines(response.logmessages)
    return kind, response


def check_log_lines(lines):
    for line in lines:
        tagged = line[:10] in TAGS
        note = re.fullmatch(r"Last message repeated [1-9][0-9]* times?", line) is not None
        check(tagged or note, "log line without a level tag: %r" % line)


# --- PNG decoding (8-bit RGB, not interlaced) ---------------------------------------------


def paeth(left, up, up_left):
    estimate = left + up - up_left
    to_left, to_up, to_up_left = abs(estimate - left), abs(estimate - up), abs(estimate - up_left)
    if to_left <= to_up and to_left <= to_up_left:
        return left
    return up if to_up <= to_up_left else up_left


def decode_png_rgb(png):
    """The raw RGB bytes of an 8-bit RGB PNG, rows top to bottom: (width, height, pixels)."""
    check(png.startswith(PNG_SIGNATURE), "PNG signature")
    at, idat, width, height = len(PNG_SIGNATURE), bytearray(), 0, 0
    while at < len(png):
        length, chunk_type = struct.unpack(">I4s", png[at:at + 8])
        body = png[at + 8:at + 8 + length]
        if chunk_type == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            check((depth, colour, interlace) == (8, 2, 0), "8-bit RGB, not interlaced")
        elif chunk_type == b"IDAT":
            idat += body
        elif chunk_type == b"IEND":
            break
        at += 12 + length
    raw = zlib.decompress(bytes(idat))
    stride = width * 3
    check(len(raw) == height * (stride + 1), "inflated size")
    pixels = bytearray(height * stride)
    prior = bytearray(stride)
    for y in range(height):
        filter_type = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if filter_type == 1:
            for i in range(3, stride):
                row[i] = (row[i] + row[i - 3]) & 0xFF
        elif filter_type == 2:
            row = bytearray((a + b) & 0xFF for a, b in zip(row, prior))
        elif filter_type == 3:
            for i in range(stride):
                left = row[i - 3] if i >= 3 else 0
                row[i] = (row[i] + ((left + prior[i]) >> 1)) & 0xFF
        elif filter_type == 4:
            for i in range(stride):
                left = row[i - 3] if i >= 3 else 0
                up_left = prior[i - 3] if i >= 3 else 0
                row[i] = (row[i] + paeth(left, prior[i], up_left)) & 0xFF
        else:
            check(filter_type == 0, "filter type %d" % filter_type)
        pixels[y * stride:(y + 1) * stride] = row
        prior = row
    return width, height, bytes(pixels)


def digest_text(data):
    return "0x" + hashlib.md5(data).hexdigest()


# --- Children -------------------------------------------------------------------------------


def stop_child(child, grace_s=5):
    """Ends child (SIGTERM, then SIGKILL) and reaps it."""
    if child is None or child.poll() is not None:
        return
    child.terminate()
    try:
        child.wait(timeout=grace_s)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait(timeout=grace_s)


def display_in_use(number):
    return (os.path.exists("/tmp/.X11-unix/X%d" % number)
            or os.path.exists("/tmp/.X%d-lock" % number))


def x_server_answers(number):
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    probe.settimeout(1)
    try:
        probe.connect("/tmp/.X11-unix/X%d" % number)
        return True
    except OSError:
        return False
    finally:
        probe.close()


def start_xvfb():
    """A private Xvfb on a free display: (process, display name)."""
    number = 100 + os.getpid() % 800
    for _ in range(5):
        while display_in_use(number):
            number += 1
        server = subprocess.Popen(
            ["Xvfb", ":%d" % number, "-screen", "0", "%dx%dx24" % (SCREEN_WIDTH, SCREEN_HEIGHT),
             "-noreset", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and server.poll() is None:
            if x_server_answers(number):
                return server, ":%d" % number
            time.sleep(0.02)
        stop_child(server)  # lost the number to another server, or never came up
        number += 1
    raise CheckFailed("could not start Xvfb")


# --- The session ----------------------------------------------------------------------------


def has_line(response, line):
    return line in response.logmessages


def run_session(pb, connection, port):
    kind, hello = call(connection, HANDSHAKE, pb.LauncherHandshakeRequest(),
                       pb.LauncherHandshakeResponse)
    names = os.uname()
    check(kind == RESPONSE_OK, "handshake kind")
    check(hello.identifier == "%s:%d" % (names.nodename, port), "identifier " + hello.identifier)
    check(hello.platform == names.sysname and hello.device == names.machine, "platform, device")
    check(not hello.HasField("configuration"), "no configuration")
    # Lines from before the connection come with the handshake, among them the white screen's
    # digest: the digest of width * height * 3 bytes of 0xff.
    white = digest_text(b"\xff" * (SCREEN_WIDTH * SCREEN_HEIGHT * 3))
    check(has_line(hello, "[FINE]    Blank screenshot has MD5: " + white),
          "blank digest line in %r" % list(hello.logmessages))

    kind, status = call(connection, STATUS, pb.LauncherStatusRequest(), pb.LauncherStatusResponse)
    check(kind == RESPONSE_OK and status.status == pb.LauncherStatusResponse.STOPPED,
          "status before start")
    check(has_line(status, "[INFO]    Status: Quarn is not running."), "not running line")

    kind, status = call(connection, STATUS, pb.LauncherStatusRequest(processid=os.getpid()),
                        pb.LauncherStatusResponse)
    check(kind == RESPONSE_OK and status.status == pb.LauncherStatusResponse.RUNNING,
          "status of this driver's own process id")
    check(len(status.logmessages) == 0, "a process id status adds no lines")

    kind, started = call(connection, START, pb.LauncherStartRequest(), pb.LauncherStatusResponse)
    check(kind == RESPONSE_OK and started.status == pb.LauncherStatusResponse.RUNNING,
          "start: %r" % list(started.logmessages))

    # Until two screenshots in a row agree, the target's window may still be appearing.
    previous, shot = None, None
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        kind, shot = call(connection, SCREENSHOT, pb.LauncherScreenshotRequest(),
                          pb.LauncherScreenshotResponse)
        check(kind == RESPONSE_OK, "screenshot kind")
        check(DIGEST.match(shot.md5) is not None,
              "digest form %r, lines %r" % (shot.md5, list(shot.logmessages)))
        check(not shot.blank and shot.format == "png", "an unknown screen comes with its PNG")
        check((shot.width, shot.height) == (SCREEN_WIDTH, SCREEN_HEIGHT), "image size")
        width, height, pixels = decode_png_rgb(shot.imagedata)
        check((width, height) == (shot.width, shot.height), "PNG size")
        check(digest_text(pixels) == shot.md5, "md5 is the digest of the PNG's pixels")
        if shot.md5 == previous:
            break
        previous = shot.md5
        time.sleep(0.1)
    check(shot.md5 == previous, "the screen never settled")

    # Known digests count only with a time limit.
    ignored = pb.LauncherScreenshotRequest(knownMD5s=[shot.md5])
    kind, again = call(connection, SCREENSHOT, ignored, pb.LauncherScreenshotResponse)
    check(again.md5 == shot.md5 and again.HasField("imagedata"), "known digest without a limit")
    known = pb.LauncherScreenshotRequest(knownMD5s=[shot.md5], knownMD5sTimeoutMs=2000)
    kind, again = call(connection, SCREENSHOT, known, pb.LauncherScreenshotResponse)
    check(again.md5 == shot.md5 and not again.HasField("imagedata"), "known digest")
    check(has_line(again, "[FINE]    Screenshot is already in the database."), "known line")

    kind, stopped = call(connection, STOP, pb.LauncherStopRequest(), pb.LauncherStatusResponse)
    check(kind == RESPONSE_OK and stopped.status == pb.LauncherStatusResponse.STOPPED, "stop")
    check(has_line(stopped, "[INFO]    Exited."), "exited line")
    check(stopped.exitcode == 128 + signal.SIGTERM, "exit code %d" % stopped.exitcode)

    kind, status = call(connection, STATUS, pb.LauncherStatusRequest(), pb.LauncherStatusResponse)
    check(status.status == pb.LauncherStatusResponse.STOPPED
          and not status.HasField("exitcode"), "status after stop")
    check(has_line(status, "[INFO]    Not started."), "not started line")

    # SHUTDOWN has an empty payload and no answer: the launcher closes the connection.
    connection.sendall(HEADER.pack(MAGIC, SHUTDOWN, REQUEST, 0))
    check(connection.recv(1) == b"", "nothing follows a shutdown")


def arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", required=True, help="directory of launcher_pb2.py")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--target", required=True)
    return parser.parse_args()


def messages_from(directory):
    """The generated module launcher_pb2 from directory; None, said so, without protobuf."""
    sys.path.insert(0, directory)
    try:
        import launcher_pb2
    except ImportError as missing:
        if not (missing.name or "").startswith("google"):
            raise  # the generated module itself is missing: a build fault
        print("SKIPPED: Python's protobuf module (python3-protobuf) is missing")
        return None
    return launcher_pb2


def drive(name, launcher_argv, session):
    """Starts a private Xvfb and the launcher with launcher_argv(port, display), the command
    line that connects it to this driver, runs session(connection, port) on its connection and
    expects the launcher to exit 0. Returns the script's exit status."""
    xvfb = launcher = listener = connection = None
    errors = tempfile.TemporaryFile()
    try:
        xvfb, display = start_xvfb()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(CONNECT_TIMEOUT_S)
        port = listener.getsockname()[1]
        launcher = subprocess.Popen(
            launcher_argv(port, display),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        connection, _ = listener.accept()
        connection.settimeout(RESPONSE_TIMEOUT_S)
        session(connection, port)
        status = launcher.wait(timeout=EXIT_TIMEOUT_S)
        check(status == 0, "launcher exit status %d" % status)
        print("%s: every check passed" % name)
        return 0
    # A payload that does not decode raises ValueError (UnicodeDecodeError among them).
    except (CheckFailed, EOFError, OSError, ValueError, subprocess.TimeoutExpired) as failure:
        errors.seek(0)
        print("FAILED: %s\nlauncher's standard error:\n%s"
              % (failure, errors.read().decode(errors="replace")))
        return 1
    finally:
        for end in (connection, listener):
            if end is not None:
                end.close()
        stop_child(launcher)
        stop_child(xvfb)
        errors.close()


def main():
    args = arguments()
    pb = messages_from(args.messages)
    if pb is None:
        return SKIP
    return drive(
        "minimal driver",
        lambda port, display: [args.launcher, "-host", "127.0.0.1", "-port", str(port),
                               "-display", display, "-verbosity", "FINE", "-bin", args.target],
        lambda connection, port: run_session(pb, connection, port))


if __name__ == "__main__":
    sys.exit(main())
