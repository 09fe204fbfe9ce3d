"""The session behind the launcher fixture: a launcher that cannot start or connect is told at
once, only its own launcher's connection is taken, and closing ends and reaps everything it
started."""

import os
import socket
from typing import Any

import pytest

import zoderuzedivev.session
from conftest import target
from zoderuzedivev import LauncherError, LauncherSession, Listener, State

LAUNCHER = os.environ["ZODERUZEDIVEV_LAUNCHER"]
DEMO = target("demo_window_target")


@pytest.mark.parametrize(
    "launcher, options, complaint",
    [
        ("/nonexistent/zoderuzedivev", [], "cannot run the launcher"),
        (LAUNCHER, ["-help"], "exited with status 1 before connecting: .*-bin"),
    ],
    ids=["missing binary", "exits at once"],
)
def test_a_launcher_that_never_connects(launcher: str, options: list[str], complaint: str) -> None:
    with pytest.raises(LauncherError, match=complaint):
        LauncherSession(launcher, DEMO, options=options, connect_timeout=10)


def test_close_ends_and_reaps_what_it_started() -> None:
    session = LauncherSession(LAUNCHER, DEMO)
    assert session.xvfb is not None and session.process is not None
    assert session.connection is not None
    session.connection.start()
    assert session.close() == 0, "the launcher's own exit once its connection ends"
    assert session.xvfb.process.returncode is not None
    assert not os.path.exists("/tmp/.X11-unix/X" + session.display[1:])


def test_only_its_own_launchers_connection_is_taken(monkeypatch: pytest.MonkeyPatch) -> None:
    # A launcher whose driver let its port go retries that port, which the system may have
    # given to this session's listener meanwhile; here a stray peer connects first.
    strays = []

    class CrowdedListener(Listener):
        def __init__(self, **options: Any) -> None:
            super().__init__(**options)
            strays.append(socket.create_connection((self.host, self.port), timeout=10))

    monkeypatch.setattr(zoderuzedivev.session, "Listener", CrowdedListener)
    with LauncherSession(LAUNCHER, DEMO, call_timeout=5) as session:
        assert session.connection is not None and session.handshake.ok
        assert session.connection.start().state == State.RUNNING
        assert strays[0].recv(1) == b"", "the stray connection was not turned away"
    strays[0].close()
