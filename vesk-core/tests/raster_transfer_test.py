#!/usr/bin/env python3
"""Oracle for the sRGB conversions of the float raster.

A model written from the formulas (64-bit transfer functions through libm's
pow via math.pow, 32-bit alpha through NumPy float32, halves away from zero)
must agree exactly with raster_probe, at random values and right at the
rounding boundaries of every 8-bit level.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

PROBE = os.path.join(os.environ["VESK_PROBE_DIR"], "raster_probe")
rng = np.random.default_rng(105)


def decode(e):
    return e / 12.92 if e <= 0.04045 else math.pow((e + 0.055) / 1.055, 2.4)


def encode(v32):
    v = float(v32)
    v = v if v > 0 else 0.0  # NaN and negatives become 0
    return 12.92 * v if v <= 0.0031308 else 1.055 * math.pow(v, 1.0 / 2.4) - 0.055


def round_half_away(x):
    f = math.floor(x)
    return f + 1 if x - f >= 0.5 else f


def colour(v32, top):
    e = encode(v32)
    e = 0.0 if not e > 0 else (1.0 if e > 1 else e)
    return min(round_half_away(top * e), top)


def alpha(a32, top):
    a = np.float32(a32)
    a = np.float32(0) if not a > 0 else (np.float32(1) if a > 1 else a)
    q = a * np.float32(top)  # 32-bit product
    f = np.floor(q)
    r = f + np.float32(1) if q - f >= np.float32(0.5) else f
    return int(min(r, np.float32(top)))


def main():
    failures = []
    # Decoding: every byte, colour in 64-bit narrowed to float, alpha in float.
    out = subprocess.run([PROBE, "decode"], capture_output=True, text=True, check=True).stdout
    for i, line in enumerate(out.split("\n")[:256]):
        c, a = (np.float32(float(x)) for x in line.split())
        if c != np.float32(decode(i / 255.0)) or a != np.float32(i) / np.float32(255):
            failures.append("decode %d: %r %r" % (i, c, a))

    # Encoding: random values, specials, and the float neighbours of each level's boundary.
    vals = list(rng.uniform(-0.2, 1.3, 40000).astype(np.float32))
    vals += [np.float32(x) for x in (0, -0.0, 1, 2, -0.5, 0.001, 0.0031308, 1e-30, 0.5, np.inf,
                                     -np.inf, np.nan, 1 / 255, 0.5 / 255)]
    up, down = np.float32(np.inf), np.float32(-np.inf)
    for k in range(256):
        # Linear values whose encoding lands on the half-way point of level k + 0.5,
        # and their nearest float neighbours on both sides.
        b = np.float32(decode((k + 0.5) / 255.0))
        vals.append(b)
        lo = hi = b
        for _ in range(3):
            lo, hi = np.nextafter(lo, down), np.nextafter(hi, up)
            vals += [lo, hi]
        vals.append(np.float32((k + 0.5) / 255))  # alpha boundaries
    while len(vals) % 4:
        vals.append(np.float32(0.25))
    vals = np.array(vals, dtype=np.float32)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "px.txt")
        with open(path, "w") as f:
            for i in range(0, len(vals), 4):
                f.write(" ".join(repr(float(v)) for v in vals[i:i + 4]) + "\n")
        out = subprocess.run([PROBE, "encode", path], capture_output=True, text=True, check=True).stdout
    rows = [list(map(int, line.split())) for line in out.splitlines() if line]
    if len(rows) != len(vals) // 4:
        failures.append("row count %d" % len(rows))
    for p, row in enumerate(rows):
        px = vals[p * 4:p * 4 + 4]
        want = [colour(px[0], 255), colour(px[1], 255), colour(px[2], 255), alpha(px[3], 255),
                colour(px[0], 65535), colour(px[1], 65535), colour(px[2], 65535), alpha(px[3], 65535)]
        if row != want:
            failures.append("pixel %r: got %r want %r" % ([float(x) for x in px], row, want))
    for f in failures[:20]:
        print("FAIL", f)
    if failures:
        return 1
    print("ok: %d pixels" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
