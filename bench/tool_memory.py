#!/usr/bin/env python3
"""tool_memory.py - peak memory of the qorpng program on one big image.

Usage: bench/tool_memory.py [QORPNG] [SIZE]

Writes a SIZE x SIZE RGB PPM (default 8000, 8 bits: smooth gradients with
noise, so that the PNG does not shrink to nothing) into a temporary folder,
then runs, each in a process of its own, and prints the peak resident set
size (the kernel's ru_maxrss of that child) and the time of each:

  encode  PPM file -> PNG file
  decode  PNG file -> PPM file
  encode  PPM on standard input -> PNG on standard output
  decode  PNG on standard input -> PPM on standard output

The pixels alone are SIZE * SIZE * 3 bytes (192 MB at 8000); a program that
streams rows stays near the driver's own memory. QORPNG defaults to
build/bin/qorpng beside this script's folder.
"""
import os
import random
import subprocess
import sys
import tempfile
import time


def write_ppm(path, size):
    rnd = random.Random(1)
    # A few hundred distinct rows, cycled: generating 8000 of them in Python
    # would take longer than the measurement.
    rows = []
    for k in range(256):
        noise = bytes(rnd.getrandbits(4) for _ in range(size * 3))
        row = bytearray(size * 3)
        for x in range(size):
            row[3 * x] = (x * 255 // size + noise[3 * x]) & 255
            row[3 * x + 1] = (k + noise[3 * x + 1]) & 255
            row[3 * x + 2] = ((x ^ k) + noise[3 * x + 2]) & 255
        rows.append(bytes(row))
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (size, size))
        for y in range(size):
            f.write(rows[(y * 7) % len(rows)])


def run(args, stdin=None, stdout=None):
    start = time.monotonic()
    p = subprocess.Popen(args, stdin=stdin, stdout=stdout or subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit("failed (%d): %s" % (p.returncode, " ".join(args)))
    return usage.ru_maxrss / 1024.0, time.monotonic() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    tool = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "bin", "qorpng")
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 8000
    with tempfile.TemporaryDirectory() as d:
        ppm, png, back = (os.path.join(d, n) for n in ("in.ppm", "out.png", "back.ppm"))
        write_ppm(ppm, size)
        print("%d x %d RGB: %.0f MB of pixels" % (size, size, size * size * 3 / 1e6))
        cases = [
            ("encode file", lambda: run([tool, "encode", "-q", ppm, png])),
            ("decode file", lambda: run([tool, "decode", "-q", png, back])),
        ]
        for name, case in cases:
            mb, secs = case()
            print("  %-14s peak %6.1f MB  %5.1f s" % (name, mb, secs))
        with open(ppm, "rb") as i, open(os.path.join(d, "p.png"), "wb") as o:
            mb, secs = run([tool, "encode", "-q", "-", "-"], stdin=i, stdout=o)
        print("  %-14s peak %6.1f MB  %5.1f s" % ("encode stdio", mb, secs))
        with open(png, "rb") as i, open(os.path.join(d, "p.ppm"), "wb") as o:
            mb, secs = run([tool, "decode", "-q", "--format", "ppm", "-", "-"], stdin=i, stdout=o)
        print("  %-14s peak %6.1f MB  %5.1f s" % ("decode stdio", mb, secs))
        with open(ppm, "rb") as a, open(back, "rb") as b:
            same = a.read() == b.read()
        print("  round trip: %s" % ("pixels identical" if same else "PIXELS DIFFER"))
        if not same:
            sys.exit(1)


if __name__ == "__main__":
    main()
