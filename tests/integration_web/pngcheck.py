#!/usr/bin/env python3
"""pngcheck.py FILE WIDTH HEIGHT: exits 0 when FILE is a PNG image of WIDTH x HEIGHT pixels
that is not all one colour (a page that rendered), 1 otherwise, saying why.
pngcheck.py --blank FILE WIDTH HEIGHT writes a one-colour PNG image of that size."""
import struct
import sys
import zlib

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # colour type -> samples per pixel
# Rendered text alone brings dozens of shades; a blank window or a single flat box has a few.
MIN_COLOURS = 16


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def rows(data, width, height, bpp):
    """The unfiltered rows of 8-bit image data."""
    stride = width * bpp
    prev = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = data[pos]
        line = bytearray(data[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 255
            elif kind == 4:
                line[i] = (line[i] + paeth(a, b, c)) & 255
        yield line
        prev = line


def check(path, want_w, want_h):
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:8] != b"\x89PNG\r\n\x1a\n":
        return "not a PNG file"
    pos, idat, header = 8, b"", None
    while pos + 8 <= len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    if header is None:
        return "no IHDR chunk"
    width, height, depth, colour, _, _, interlace = header
    if (width, height) != (want_w, want_h):
        return "size %dx%d, expected %dx%d" % (width, height, want_w, want_h)
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        return "unsupported PNG layout (depth %d, colour type %d, interlace %d)" % (depth, colour, interlace)
    bpp = CHANNELS[colour]
    colours = set()
    # Every eighth row is enough to tell a page from a blank window.
    for y, line in enumerate(rows(zlib.decompress(idat), width, height, bpp)):
        if y % 8 == 0:
            colours.update(bytes(line[i:i + bpp]) for i in range(0, len(line), bpp * 4))
    if len(colours) < MIN_COLOURS:
        return "only %d colours: a blank or nearly blank window" % len(colours)
    print("%s: %dx%d, %d colours sampled" % (path, width, height, len(colours)))
    return None


def write_blank(path, width, height):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    raw = (b"\x00" + b"\xff\xff\xff" * width) * height
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--blank":
        write_blank(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        sys.exit(0)
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    problem = check(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
    if problem:
        print("%s: %s" % (sys.argv[1], problem))
        sys.exit(1)
