#!/usr/bin/env python3
"""make_seeds.py - writes the seed corpora of the fuzz targets that take
structured inputs (fuzz/corpus/<target>/), a few small inputs each that
reach the paths a random start would take long to find. fuzz_read is
seeded from the PNG suite where it lies. Run from anywhere; it rewrites
the seed files (deterministic, Python's zlib)."""
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.join(ROOT, '..', 'tests', 'data', 'pngsuite')


def put(target, name, data):
    d = os.path.join(ROOT, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(bytes(data))


def word(v):
    return struct.pack('>I', v)


# ---- fuzz_inflate: a choice byte, then a zlib stream ------------------------
def inflate_seeds():
    text = b'the image data of a png file go through a zlib stream; ' * 12
    noise = bytes((i * 131 + (i >> 3) * 7) & 0xFF for i in range(600))
    runs = bytes([0] * 300 + [7] * 200 + list(range(40)) * 3)
    n = 0
    for data in (b'', b'x', text, noise, runs):
        for level, strategy in ((0, zlib.Z_DEFAULT_STRATEGY), (9, zlib.Z_DEFAULT_STRATEGY),
                                (6, zlib.Z_FIXED), (6, zlib.Z_HUFFMAN_ONLY), (6, zlib.Z_RLE)):
            c = zlib.compressobj(level, zlib.DEFLATED, 15, 9, strategy)
            stream = c.compress(data) + c.flush()
            if len(stream) > 1200:
                continue
            put('fuzz_inflate', 'z%02d' % n, [(n * 29) & 0xFF] + list(stream))
            n += 1
    # Two blocks, the second copying from the first: stored then fixed.
    c = zlib.compressobj(6, zlib.DEFLATED, 15, 9, zlib.Z_DEFAULT_STRATEGY)
    stream = c.compress(text[:100]) + c.flush(zlib.Z_FULL_FLUSH) + c.compress(text[:100]) + c.flush()
    put('fuzz_inflate', 'z%02d' % n, [0x40] + list(stream))


# ---- fuzz_write: image choices, then pixel bytes -----------------------------
def write_seeds():
    # kind, depth index, wide flag, width word, tall flag, height word,
    # piece, options, [palette bytes], x word, y word, pixels
    kinds = [(0, 0), (0, 1), (0, 2), (0, 3), (0, 4), (1, 0), (1, 1), (2, 0), (2, 3), (3, 0), (3, 1), (4, 0)]
    n = 0
    for kind, depth in kinds:
        for piece, options in ((0, 0x00), (1, 0x40), (5, 0x16), (0, 0x29)):
            seed = word(kind) + word(depth) + bytes([1]) + word(40 + n) + bytes([0]) + word(5 + n % 3)
            seed += bytes([piece, options])
            if kind == 2:
                bits = (1, 2, 4, 8)[depth]
                seed += bytes((i * 53) & 0xFF for i in range(3 << bits))
            seed += word(72) + word(96)
            seed += bytes((i * 7 + n) & 0xFF for i in range(64))
            put('fuzz_write', 'w%02d' % n, seed)
            n += 1


# ---- fuzz_compact: image choices, then pixel bytes ----------------------------
def compact_seeds():
    # kind, depth index, size byte (0x1F: large), then width word and
    # bytes word (large) or wide flag, width word, tall flag, height word;
    # level word, threads word, piece, fill mode word, distance word,
    # period word, [palette bytes], pixels
    kinds = [(0, 0), (0, 1), (0, 2), (0, 3), (0, 4), (1, 0), (1, 1), (2, 0), (2, 3), (3, 0), (3, 1)]
    n = 0
    for kind, depth in kinds:
        for level, mode, piece in ((1, 0, 0), (5, 1, 1), (8, 2, 7), (2, 3, 0)):
            seed = word(kind) + word(depth) + bytes([0, 1]) + word(60 + n) + bytes([1]) + word(20 + n % 7)
            seed += word(level) + word(n % 7) + bytes([piece]) + word(mode) + word(100 + 37 * n) + word(n * 97)
            if kind == 2:
                bits = (1, 2, 4, 8)[depth]
                seed += bytes((i * 53) & 0xFF for i in range(3 << bits))
            seed += bytes((i * 11 + n) & 0xFF for i in range(96))
            put('fuzz_compact', 'c%02d' % n, seed)
            n += 1
    # Large: two segments, copies from near and from past a
    # segment's edge, RGB and grey.
    for kind, depth, width, size, mode, distance in ((1, 0, 700, 500000, 1, 30000),
                                                     (0, 3, 1500, 200000, 1, 1100000),
                                                     (3, 0, 500, 300000, 2, 0), (1, 1, 300, 100000, 3, 0)):
        seed = word(kind) + word(depth) + bytes([0x1F]) + word(width - 256) + word(size)
        seed += word(n % 6) + word(6) + bytes([1]) + word(mode) + word(max(distance - 1, 0)) + word(1000 + n)
        seed += bytes((i * 29 + n) & 0xFF for i in range(256))
        put('fuzz_compact', 'c%02d' % n, seed)
        n += 1


# ---- fuzz_host: a program of steps (fuzz_host.cpp) ------------------------------
NEW, FREE, SETIO, NAME, OPEN, CLOSE, PAGEOPEN, READ, WRITE, RESET, PAGECLOSE, TAG, OPTION, ALLOC, PUT, QUERY, GETDATA = range(17)
MEM_A, MEM_B, FILE_A, FILE_B = 0, 1, 2, 3
MODE_READ, MODE_CREATE_ONLY, MODE_SHARE_NONE = 0, 3, 4
TAG_W, TAG_H, TAG_BITS, TAG_SPP, TAG_PHOTO = 0, 1, 2, 3, 4


def new(d=0):
    return [NEW, d]


def name(which, mode, d=0):
    return [NAME, d, which, mode]


def put_file(which, data, d=0):
    return [PUT, d, which] + list(word(len(data))) + list(data)


def page_open(write, d=0, index=0):
    return [PAGEOPEN, d, index + 1, 1 if write else 0]


def read(count, page=0, d=0):
    return [READ, d, page, 1 if count >= 64 else 0] + list(word(count))


def write(data, page=0, d=0):
    return [WRITE, d, page, 1 if len(data) >= 64 else 0] + list(word(len(data))) + list(data)


def tag(t, value, page=0, d=0):
    return [TAG, d, page, t, 0] + list(word(value))


def image_tags(w, h, bits, spp, photo, page=0):
    return (tag(TAG_W, w, page) + tag(TAG_H, h, page) + tag(TAG_BITS, bits, page) +
            tag(TAG_SPP, spp, page) + tag(TAG_PHOTO, photo, page))


def host_seeds():
    small = {}
    for f in ('basn0g08.png', 'basi0g08.png', 'basn2c16.png', 'basi3p01.png', 's05i3p02.png'):
        with open(os.path.join(SUITE, f), 'rb') as fh:
            small[f] = fh.read()
    rows = bytes(range(32))
    progs = {
        'read-mem': new() + put_file(MEM_A, small['basi3p01.png']) + name(MEM_A, MODE_READ) + [OPEN, 0] +
        page_open(False) + read(8) + read(100) + [RESET, 0, 0] + read(3) + [PAGECLOSE, 0, 0],
        'read-file-interlaced': new() + put_file(FILE_A, small['s05i3p02.png']) + name(FILE_A, MODE_READ) +
        [OPEN, 0] + page_open(False) + read(1000) + [FREE, 0],
        'write-then-read': new() + name(MEM_B, MODE_CREATE_ONLY) + [OPEN, 0] + page_open(True) +
        image_tags(8, 4, 8, 1, 1) + write(rows) + [PAGECLOSE, 0, 0] + page_open(False) + read(32),
        'write-file-short': new() + name(FILE_B, MODE_CREATE_ONLY) + [OPEN, 0] + page_open(True) +
        image_tags(8, 4, 8, 1, 1) + write(rows[:20]) + [PAGECLOSE, 0, 0],
        'write-after-doc-close': new() + name(FILE_B, MODE_CREATE_ONLY) + [OPEN, 0] + page_open(True) +
        image_tags(4, 2, 8, 3, 2) + write(rows[:12]) + [CLOSE, 0] + write(rows[:12]) + [PAGECLOSE, 0, 0],
        'two-readers': new() + put_file(MEM_A, small['basn0g08.png']) + name(MEM_A, MODE_READ) + [OPEN, 0] +
        page_open(False) + page_open(False) + read(32, 0) + read(32, 1) + read(32, 0) + read(32, 1),
        'share-modes': new(0) + new(1) + put_file(FILE_A, small['basn2c16.png']) +
        name(FILE_A, MODE_SHARE_NONE, 0) + [OPEN, 0] + name(FILE_A, MODE_CREATE_ONLY, 1) + [OPEN, 1] +
        page_open(False, 0) + read(64, 0),
        'alloc-failing': new() + put_file(MEM_A, small['basi0g08.png']) + name(MEM_A, MODE_READ) + [OPEN, 0] +
        [ALLOC, 0, 1] + list(word(3)) + page_open(False) + read(64) + [ALLOC, 0, 0] + read(64),
        'options': new() + [OPTION, 0, 2] + list(word(3)) + [OPTION, 0, 1] + list(word(2)) +
        name(MEM_B, MODE_CREATE_ONLY) + [OPEN, 0] + page_open(True) + image_tags(16, 8, 8, 4, 2) +
        write(bytes(range(256)) * 2) + [PAGECLOSE, 0, 0],
        'no-document': new() + page_open(False) + page_open(True) + [QUERY, 0, 0, 0, 0],
    }
    for k, v in progs.items():
        put('fuzz_host', k, v)


if __name__ == '__main__':
    inflate_seeds()
    write_seeds()
    compact_seeds()
    host_seeds()
