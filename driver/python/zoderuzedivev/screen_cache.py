"""The images a connection has received, by digest, so that a screenshot of a known screen
(sent without its image) can still be looked at."""

from collections import OrderedDict
from typing import Optional

# A few dozen 1920x1080 PNGs of ordinary screens; the least recently used go first.
DEFAULT_CACHE_BYTES = 64 << 20


class ScreenCache:
    """PNGs by digest, at most max_bytes of them; least recently used dropped first."""

    def __init__(self, max_bytes: int = DEFAULT_CACHE_BYTES) -> None:
        self.max_bytes = max_bytes
        self._images: "OrderedDict[str, bytes]" = OrderedDict()
        self._bytes = 0

    def put(self, digest: str, png: bytes) -> None:
        if len(png) > self.max_bytes:
            return
        old = self._images.pop(digest, None)
        if old is not None:
            self._bytes -= len(old)
        self._images[digest] = png
        self._bytes += len(png)
        while self._bytes > self.max_bytes:
            _, dropped = self._images.popitem(last=False)
            self._bytes -= len(dropped)

    def get(self, digest: str) -> Optional[bytes]:
        png = self._images.get(digest)
        if png is not None:
            self._images.move_to_end(digest)
        return png

    def __contains__(self, digest: object) -> bool:
        return digest in self._images

    def __len__(self) -> int:
        return len(self._images)
