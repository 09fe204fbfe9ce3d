"""Checking a screenshot's image: the launcher's PNGs decoded to raw RGB, and the digest of
raw RGB in the launcher's text form, so that a test can compare pixels or digests."""

import hashlib
import struct
import zlib
from dataclasses import dataclass

from .errors import ProtocolError

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_CHUNK = struct.Struct(">I4s")
_IHDR = struct.Struct(">IIBBBBB")
_BYTES_PER_PIXEL = 3


@dataclass(frozen=True)
class Image:
    """Raw pixels: 3 bytes (red, green, blue) each, rows top to bottom, no padding."""

    width: int
    height: int
    rgb: bytes

    def pixel(self, x: int, y: int) -> tuple[int, int, int]:
        at = (y * self.width + x) * _BYTES_PER_PIXEL
        return self.rgb[at], self.rgb[at + 1], self.rgb[at + 2]


def digest(rgb: bytes) -> str:
    """The launcher's digest of raw RGB bytes: "0x" and the MD5 in lowercase hexadecimal."""
    return "0x" + hashlib.md5(rgb).hexdigest()


def decode_png(png: bytes) -> Image:
    """Decodes a PNG as the launcher writes them (8-bit RGB, not interlaced)."""
    width, height, compressed = _read_chunks(png)
    stride = width * _BYTES_PER_PIXEL
    try:
        filtered = zlib.decompress(compressed)
    except zlib.error as error:
        raise ProtocolError("the PNG's image data does not inflate: %s" % error) from None
    if len(filtered) != height * (stride + 1):
        raise ProtocolError(
            "the PNG's image data has %d bytes, not %d" % (len(filtered), height * (stride + 1))
        )
    rows = bytearray()
    prior = bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        row = _unfilter(filtered[start], filtered[start + 1 : start + 1 + stride], prior)
        rows += row
        prior = row
    return Image(width, height, bytes(rows))


def _read_chunks(png: bytes) -> tuple[int, int, bytes]:
    if not png.startswith(_SIGNATURE):
        raise ProtocolError("not a PNG (bad signature)")
    at, header, data = len(_SIGNATURE), None, bytearray()
    while at + _CHUNK.size <= len(png):
        length, name = _CHUNK.unpack_from(png, at)
        body = png[at + _CHUNK.size : at + _CHUNK.size + length]
        if name == b"IHDR" and len(body) == _IHDR.size:
            header = _IHDR.unpack(body)
        elif name == b"IDAT":
            data += body
        elif name == b"IEND":
            break
        at += _CHUNK.size + length + 4  # and the CRC
    if header is None:
        raise ProtocolError("the PNG has no header chunk")
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 2, 0):
        raise ProtocolError("the PNG is not 8-bit RGB without interlacing")
    return width, height, bytes(data)


def _unfilter(kind: int, row: bytes, prior: bytes) -> bytes:
    if kind == 0:
        return row
    if kind == 2:
        return bytes((a + b) & 0xFF for a, b in zip(row, prior))
    out = bytearray(row)
    step = _BYTES_PER_PIXEL
    for i in range(len(out)):
        left = out[i - step] if i >= step else 0
        if kind == 1:
            out[i] = (out[i] + left) & 0xFF
        elif kind == 3:
            out[i] = (out[i] + ((left + prior[i]) >> 1)) & 0xFF
        elif kind == 4:
            up_left = prior[i - step] if i >= step else 0
            out[i] = (out[i] + _paeth(left, prior[i], up_left)) & 0xFF
        else:
            raise ProtocolError("unknown PNG filter type %d" % kind)
    return bytes(out)


def _paeth(left: int, up: int, up_left: int) -> int:
    estimate = left + up - up_left
    to_left, to_up, to_up_left = abs(estimate - left), abs(estimate - up), abs(estimate - up_left)
    if to_left <= to_up and to_left <= to_up_left:
        return left
    return up if to_up <= to_up_left else up_left
