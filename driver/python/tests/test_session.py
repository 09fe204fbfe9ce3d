"""The session behind the launcher fixture: a launcher that cannot start or connect is told at
once, and closing ends and reaps everything it started."""

import os

import pytest

from conftest import target
from zoderuzedivev import LauncherError, LauncherSession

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
