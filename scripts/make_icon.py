#!/usr/bin/env python3
"""Makes the Windows icon (quorvix.ico) from the program's SVG icon: rsvg-convert renders it at
each size, and the sizes are packed into one .ico, 256 px as PNG and the smaller ones as 32-bit
bitmaps with an alpha channel (what every Windows version and Wine's loader read).

    python3 scripts/make_icon.py src/shell/data/quorvix.svg build-win/quorvix.ico
"""
import struct
import subprocess
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 64, 256]


def render(svg, size):
    return subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg],
                          check=True, stdout=subprocess.PIPE).stdout


def rgba_rows(png):
    """The rows of an 8-bit RGBA, non-interlaced PNG (what rsvg-convert writes) as bytes."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data)
            assert depth == 8 and colour == 6 and interlace == 0, "expected 8-bit RGBA"
        elif kind == b"IDAT":
            idat += data
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def dib(png):
    """The icon image as a bitmap: BGRA rows bottom-up, then an all-clear AND mask."""
    width, height, rows = rgba_rows(png)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(r[i + k] for i in range(0, len(r), 4) for k in (2, 1, 0, 3)) for r in reversed(rows))
    mask_stride = ((width + 31) // 32) * 4
    return header + pixels + b"\0" * (mask_stride * height)


def main():
    svg, out = sys.argv[1], sys.argv[2]
    images = []
    for size in SIZES:
        png = render(svg, size)
        images.append((size, png if size >= 256 else dib(png)))
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    with open(out, "wb") as f:
        f.write(head + entries + data)


if __name__ == "__main__":
    main()
