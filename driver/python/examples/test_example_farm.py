"""A farm test written with the launcher fixture: start the program under test, wait until its
window is drawn, check the screenshot, and stop it.

The fixture gives each test a private Xvfb and a launcher running the target named by the
launcher marker; the launcher binary comes from ZODERUZEDIVEV_LAUNCHER (or the
zoderuzedivev_launcher ini option, or PATH). Here the target is this project's demo window.
"""

import os
import time

import pytest

from zoderuzedivev import Connection, Image, Screenshot, State, decode_png, digest

GAME = os.path.join(os.environ.get("ZDV_TARGETS_DIR", "/opt/farm/bin"), "demo_window_target")

pytestmark = pytest.mark.launcher(GAME, "--title", "Farm example", options=["-verbosity", "FINE"])


def title_screen(launcher: Connection, within: float = 15) -> tuple[Screenshot, Image]:
    """Screenshots until the window shows: the demo's red box at (100, 140) on the screen."""
    deadline = time.monotonic() + within
    while time.monotonic() < deadline:
        shot = launcher.screenshot()
        image = decode_png(shot.png) if shot.png is not None else None
        if image is not None and image.pixel(100, 140) == (0xE0, 0x30, 0x30):
            return shot, image
        time.sleep(0.1)
    pytest.fail("no title screen within %d s" % within)


def test_the_window_comes_up_and_stays_put(launcher: Connection) -> None:
    started = launcher.start()
    assert started.ok and started.state == State.RUNNING, started.log_lines

    shot, image = title_screen(launcher)
    # The digest is of the raw pixels, so it checks the decoded image too.
    assert digest(image.rgb) == shot.digest
    assert (image.width, image.height) == (640, 480)

    # Already seen: the launcher answers with the digest alone.
    seen = launcher.screenshot(known=[shot.digest], time_limit_ms=1000)
    assert seen.digest == shot.digest and seen.png is None

    assert launcher.status().state == State.RUNNING
    stopped = launcher.stop()
    assert stopped.state == State.STOPPED and stopped.exit_code == 143, stopped.log_lines
