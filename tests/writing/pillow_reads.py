#!/usr/bin/python3
"""pillow_reads.py DIR - opens every PNG file that DIR/manifest lists with
Pillow, verifies it (every chunk's CRC up to IEND) and decodes it, and
compares its pixels with the rows the file was written from.

Each manifest line: NAME WIDTH HEIGHT DEPTH COLOUR_TYPE, with DIR/NAME.png,
DIR/NAME.rows (the rows in PNG's layout, no filter bytes) and, for colour
type 3, DIR/NAME.plte (the palette, RGB, 8 bits). Pillow delivers some
depths changed: 2- and 4-bit grey scaled to 8 bits, 16-bit RGB and RGBA
cut to their high bytes; the expected pixels follow. Prints "checked N
files" and exits 0 when every file matched; prints each difference and
exits 1 otherwise."""
import os
import sys

from PIL import Image


def samples(rows, width, height, depth, channels):
    """The samples of each row, unpacked, row after row."""
    row_bytes = (width * depth * channels + 7) // 8
    out = []
    for y in range(height):
        row = rows[y * row_bytes:(y + 1) * row_bytes]
        n = width * channels
        if depth == 8:
            out.extend(row[:n])
        elif depth == 16:
            out.extend((row[2 * i] << 8) | row[2 * i + 1] for i in range(n))
        else:
            per = 8 // depth
            mask = (1 << depth) - 1
            for i in range(n):
                shift = 8 - depth * (i % per + 1)
                out.append((row[i // per] >> shift) & mask)
    return out


def expected(name, width, height, depth, colour, rows):
    """The mode Pillow should give and the pixels as its getdata() gives them."""
    channels = {0: 1, 2: 3, 3: 1, 6: 4}[colour]
    s = samples(rows, width, height, depth, channels)
    if colour == 0:
        if depth == 1:
            return ('1',), [v * 255 for v in s]
        if depth == 16:
            return ('I', 'I;16', 'I;16B'), s
        return ('L',), [v * 255 // ((1 << depth) - 1) for v in s]
    if colour == 3:
        return ('P',), s
    if depth == 16:
        s = [v >> 8 for v in s]
    mode = 'RGB' if colour == 2 else 'RGBA'
    return (mode,), [tuple(s[i:i + channels]) for i in range(0, len(s), channels)]


def check(folder, name, width, height, depth, colour):
    base = os.path.join(folder, name)
    with open(base + '.rows', 'rb') as f:
        rows = f.read()
    with Image.open(base + '.png') as im:
        im.verify()
    with Image.open(base + '.png') as im:
        im.load()
        modes, want = expected(name, width, height, depth, colour, rows)
        problems = []
        if im.size != (width, height):
            problems.append('size %r, not %r' % (im.size, (width, height)))
        if im.mode not in modes:
            problems.append('mode %s, not %s' % (im.mode, ' or '.join(modes)))
        elif list(im.getdata()) != want:
            got = list(im.getdata())
            first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), None)
            problems.append('pixels differ (%d and %d of them, first at %s)' % (len(got), len(want), first))
        if colour == 3:
            with open(base + '.plte', 'rb') as f:
                palette = list(f.read())
            got = im.getpalette()[:len(palette)]
            if got != palette:
                problems.append('palette differs')
    return problems


def main():
    folder = sys.argv[1]
    bad = 0
    count = 0
    with open(os.path.join(folder, 'manifest')) as f:
        for line in f:
            name, width, height, depth, colour = line.split()
            count += 1
            try:
                problems = check(folder, name, int(width), int(height), int(depth), int(colour))
            except Exception as e:  # Pillow refused the file
                problems = ['%s: %s' % (type(e).__name__, e)]
            for p in problems:
                print('%s: %s' % (name, p))
            bad += bool(problems)
    print('checked %d files' % count)
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main())
