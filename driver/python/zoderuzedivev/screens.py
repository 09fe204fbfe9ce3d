"""Waiting for a screen: screenshots until the target's picture has settled and shows what a
test waits for."""

import time
from typing import Callable, Optional

from .client import Connection
from .errors import Timeout
from .image import Image, decode_png
from .messages import Screenshot

# Between two screenshots: long enough for a window's drawing to finish.
INTERVAL = 0.1


def settled_screen(
    launcher: Connection,
    shows: Callable[[Image], bool] = lambda image: True,
    within: float = 15.0,
) -> tuple[Screenshot, Image]:
    """The first screenshot that equals the one before (a window mid-drawing differs) and whose
    image shows(); Timeout if none within seconds. The target must be running.

    Each screenshot names the one before as known, so an unchanged screen comes back without
    its PNG (the launcher encodes none) and the image is the connection's cached one."""
    deadline = time.monotonic() + within
    previous: Optional[str] = None
    while True:
        shot = launcher.screenshot(known=[previous] if previous else ())
        if shot.png is not None and shot.digest == previous:
            image = decode_png(shot.png)
            if shows(image):
                return shot, image
        previous = shot.digest
        if time.monotonic() >= deadline:
            raise Timeout("the screen did not settle on the awaited picture within %.3g s" % within)
        time.sleep(INTERVAL)
