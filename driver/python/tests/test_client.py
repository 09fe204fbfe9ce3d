"""Every call of the client against the real launcher on a private X server, and the
exceptions when an answer is late or the launcher goes away."""

import os
import signal
import threading
import time
from pathlib import Path

import pytest

from conftest import target
from zoderuzedivev import (
    Connection,
    FrameKind,
    LauncherError,
    LauncherSession,
    LinkBroken,
    LinkClosed,
    ScreenCache,
    State,
    Status,
    Timeout,
    digest,
    settled_screen,
)

WIDTH, HEIGHT = 640, 480
DEMO = target("demo_window_target")
# The demo's window is mapped at (40, 40); its first box, red, at (20, 60) inside it.
RED_BOX, RED = (100, 140), (0xE0, 0x30, 0x30)

pytestmark = pytest.mark.launcher(DEMO)


def wait_for_state(launcher: Connection, leaving: State, within: float = 10) -> Status:
    deadline = time.monotonic() + within
    status = launcher.status()
    while status.state == leaving and time.monotonic() < deadline:
        time.sleep(0.05)
        status = launcher.status()
    return status


@pytest.mark.launcher(DEMO, options=["-verbosity", "FINE", "-id", "farm-box-7"])
def test_handshake_tells_the_machine_and_the_start_up_lines(
    launcher_session: LauncherSession,
) -> None:
    hello = launcher_session.handshake
    assert hello.kind == FrameKind.RESPONSE_OK and hello.ok
    assert hello.identifier == "farm-box-7"
    assert (hello.platform, hello.device) == (os.uname().sysname, os.uname().machine)
    assert hello.configuration is None
    white = digest(b"\xff" * (WIDTH * HEIGHT * 3))
    assert "[FINE]    Blank screenshot has MD5: " + white in hello.log_lines


def test_status_of_the_target_and_of_a_process_id(launcher: Connection) -> None:
    before = launcher.status()
    assert (before.kind, before.state, before.exit_code, before.crash_log) == (
        FrameKind.RESPONSE_OK,
        State.STOPPED,
        None,
        None,
    )
    assert before.log_lines == ["[INFO]    Status: Quarn is not running."]
    with open("/proc/sys/kernel/pid_max") as limit:
        never_a_pid = int(limit.read())
    for process_id, state in [(os.getpid(), State.RUNNING), (never_a_pid, State.STOPPED)]:
        answer = launcher.status(process_id=process_id)
        assert (answer.state, answer.log_lines) == (state, []), process_id


def test_start_screenshots_and_stop(launcher: Connection, tmp_path: Path) -> None:
    started = launcher.start()
    assert started.ok and started.state == State.RUNNING, started.log_lines

    shot, image = settled_screen(launcher, lambda image: image.pixel(*RED_BOX) == RED)
    assert shot.ok and shot.blank is False and shot.image_format == "png"
    assert (shot.width, shot.height) == (image.width, image.height) == (WIDTH, HEIGHT)
    assert digest(image.rgb) == shot.digest

    # A known screen comes without its image, which the connection fills in from what it
    # received; the wait for a known screen has two names.
    for wait in [{"wait_for_known": 2.0}, {"time_limit_ms": 2000}, {}]:
        known = launcher.screenshot(known=[shot.digest], **wait)  # type: ignore[arg-type]
        assert (known.digest, known.blank, known.png, known.width, known.fresh) == (
            shot.digest,
            False,
            shot.png,
            WIDTH,
            False,
        ), wait
    assert launcher.last_screenshot == known
    other = launcher.screenshot(known=["0x" + "0" * 32])
    assert other.digest == shot.digest and other.png == shot.png and other.fresh
    with pytest.raises(ValueError):
        launcher.screenshot(known=[shot.digest], time_limit_ms=10, wait_for_known=0.01)

    stopped = launcher.stop()
    assert (stopped.state, stopped.exit_code) == (State.STOPPED, 128 + signal.SIGTERM)
    assert stopped.log_lines == ["[INFO]    Exited."]
    after = launcher.status()
    assert (after.state, after.exit_code, after.log_lines) == (
        State.STOPPED,
        None,
        ["[INFO]    Not started."],
    )
    nothing = launcher.screenshot()
    assert nothing.digest is None and not nothing.fresh, "no grab without a running target"
    with pytest.raises(LauncherError, match="no image"):
        nothing.save(tmp_path / "none.png")
    shot.save(tmp_path / "shot.png")
    assert (tmp_path / "shot.png").read_bytes() == shot.png


@pytest.mark.parametrize(
    "code",
    [
        pytest.param(0, marks=pytest.mark.launcher(target("process_exit_code"), "0")),
        pytest.param(7, marks=pytest.mark.launcher(target("process_exit_code"), "7")),
    ],
)
def test_the_exit_code_of_a_target_that_ended(launcher: Connection, code: int) -> None:
    launcher.start()
    ended = wait_for_state(launcher, State.RUNNING)
    assert (ended.state, ended.exit_code, ended.crash_log) == (State.STOPPED, code, None)


@pytest.mark.parametrize(
    "state",
    [
        pytest.param(
            State.CRASHED, marks=pytest.mark.launcher(target("process_crash"), "segv"), id="segv"
        ),
        pytest.param(
            State.FROZEN, marks=pytest.mark.launcher(target("process_crash"), "abort"), id="abort"
        ),
    ],
)
def test_a_crash_comes_with_its_crash_log_until_the_stop(
    launcher: Connection, state: State
) -> None:
    launcher.start()
    ended = wait_for_state(launcher, State.RUNNING)
    assert ended.state == state and ended.exit_code is None
    assert ended.crash_log is not None
    assert ended.crash_log.startswith(b"QUARN-CRASHLOG V1 launcher Linux-x86_64\r\n")
    assert launcher.status().crash_log == ended.crash_log
    stopped = launcher.stop()
    assert (stopped.state, stopped.crash_log) == (state, ended.crash_log)
    assert launcher.status().crash_log is None


@pytest.mark.launcher("/nonexistent/target")
def test_a_failed_start_is_an_error_frame(launcher: Connection) -> None:
    refused = launcher.start()
    assert (refused.kind, refused.ok, refused.state) == (
        FrameKind.RESPONSE_ERROR,
        False,
        State.STOPPED,
    )
    assert refused.log_lines == ["[WARNING] Unable to start."]


def test_shutdown_ends_the_launcher(launcher_session: LauncherSession) -> None:
    launcher = launcher_session.connection
    assert launcher is not None and launcher_session.process is not None
    launcher.start()
    launcher.shutdown()
    assert launcher_session.process.wait(timeout=15) == 0
    with pytest.raises(LinkClosed):
        launcher.status()


def test_a_late_answer_times_out_and_ends_the_connection(launcher: Connection) -> None:
    launcher.start()
    began = time.monotonic()
    # An unknown screen with a time limit is grabbed again until the limit has passed.
    with pytest.raises(Timeout):
        launcher.screenshot(known=["0x" + "0" * 32], time_limit_ms=3000, timeout=0.5)
    assert time.monotonic() - began < 5
    with pytest.raises(LinkBroken):
        launcher.status()


@pytest.mark.parametrize("during_a_call", [False, True])
def test_a_killed_launcher_closes_the_link(
    launcher_session: LauncherSession, during_a_call: bool
) -> None:
    launcher, process = launcher_session.connection, launcher_session.process
    assert launcher is not None and process is not None
    launcher.start()
    killer = threading.Timer(0.3, os.kill, (process.pid, signal.SIGKILL))
    if during_a_call:
        killer.start()
    else:
        os.kill(process.pid, signal.SIGKILL)
        assert process.wait(timeout=10) == -signal.SIGKILL
    began = time.monotonic()
    try:
        with pytest.raises(LinkClosed):
            launcher.screenshot(known=["0x" + "0" * 32], time_limit_ms=20000, timeout=60)
    finally:
        if killer.is_alive():
            killer.join(timeout=10)
    assert time.monotonic() - began < 10, "told when the launcher went, not at the time limit"
    with pytest.raises(LinkClosed):
        launcher.status()


def test_the_screen_cache_keeps_the_latest_within_its_bytes() -> None:
    cache = ScreenCache(max_bytes=10)
    cache.put("a", b"1234")
    cache.put("b", b"5678")
    assert cache.get("a") == b"1234"  # now the latest used
    cache.put("c", b"901")
    assert ("a" in cache, "b" in cache, "c" in cache) == (True, False, True)
    cache.put("huge", b"x" * 11)
    assert "huge" not in cache and len(cache) == 2
    cache.put("a", b"123456")
    assert (cache.get("a"), cache.get("c")) == (b"123456", b"901")
