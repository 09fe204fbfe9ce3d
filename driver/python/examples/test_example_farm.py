"""A farm test written with the launcher fixture: start the program under test, wait until its
window is drawn, check the screenshot, and stop it.

The fixture gives each test a private Xvfb and a launcher running the target named by the
launcher marker; the launcher binary comes from ZODERUZEDIVEV_LAUNCHER (or the
zoderuzedivev_launcher ini option, or PATH). Here the target is this project's demo window.
"""

import os

import pytest

from zoderuzedivev import Connection, State, digest, settled_screen

GAME = os.path.join(os.environ.get("ZDV_TARGETS_DIR", "/opt/farm/bin"), "demo_window_target")

pytestmark = pytest.mark.launcher(GAME, "--title", "Farm example", options=["-verbosity", "FINE"])


def test_the_window_comes_up_and_stays_put(launcher: Connection) -> None:
    started = launcher.start()
    assert started.ok and started.state == State.RUNNING, started.log_lines

    # Wait for the window: the demo's red box at (100, 140) on the screen.
    shot, image = settled_screen(
        launcher, lambda image: image.pixel(100, 140) == (0xE0, 0x30, 0x30)
    )
    # The digest is of the raw pixels, so it checks the decoded image too.
    assert digest(image.rgb) == shot.digest
    assert (image.width, image.height) == (640, 480)

    # The fast path: naming the screen seen last, an unchanged screen comes back as its
    # digest alone (the launcher encodes no PNG) and the client fills in the image it has.
    seen = launcher.screenshot(known=[shot.digest])
    assert seen.digest == shot.digest and not seen.fresh and seen.png is not None

    assert launcher.status().state == State.RUNNING
    stopped = launcher.stop()
    assert stopped.state == State.STOPPED and stopped.exit_code == 143, stopped.log_lines
