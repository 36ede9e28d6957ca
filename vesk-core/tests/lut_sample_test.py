#!/usr/bin/env python3
"""NumPy oracle for the LUT reader and samplers.

Writes random .cube, 1D and VLT texts, lets lut_probe read and sample them,
and compares with Python's own number reading and a NumPy model of the
trilinear and piecewise-linear samplers written from their formulas. The
model uses the same IEEE double operations in the same order, so the results
must agree bit for bit (NaN where NaN).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

PROBE = os.path.join(os.environ["VESK_PROBE_DIR"], "lut_probe")
rng = np.random.default_rng(20261221)
failures = []


def fmt(v):
    """One of several spellings the reader must accept; returns (text, value)."""
    k = rng.integers(6)
    if k == 0:
        t = repr(float(v))
    elif k == 1:
        t = "%.6f" % v
    elif k == 2:
        t = "%.17E" % v
    elif k == 3:
        t = ("+" if v >= 0 else "") + "%.9g" % v
    elif k == 4:
        t = "%.3e" % v
    else:
        t = "%.20f" % v
    return t, float(t)


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


def run(*args):
    out = subprocess.run([PROBE, *args], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("probe failed: %s %s" % (out.stdout, out.stderr))
    rows = [line.split() for line in out.stdout.splitlines() if line]
    return np.array([[float(x) for x in r] for r in rows], dtype=np.float64).reshape(-1, 3)


def same(a, b):
    a = np.asarray(a)
    b = np.asarray(b)
    return a.shape == b.shape and bool(np.all((a == b) | (np.isnan(a) & np.isnan(b))))


def axis(v, lo, hi, n):
    with np.errstate(all="ignore"):
        t = np.zeros_like(v) if hi == lo else (v - lo) / (hi - lo)
        t = np.where(t < 0.0, 0.0, np.where(t > 1.0, 1.0, t))  # NaN stays NaN
        p = t * float(n - 1)
        i = np.where(np.isnan(p), 0.0, np.floor(p)).astype(np.int64)
        i = np.minimum(i, n - 1)
        j = np.minimum(i + 1, n - 1)
        return i, j, p - i.astype(np.float64)


def lerp(a, b, f):
    return a + (b - a) * f


def model_cube(data, n, dmin, dmax, pts):
    r0, r1, fr = axis(pts[:, 0], dmin[0], dmax[0], n)
    g0, g1, fg = axis(pts[:, 1], dmin[1], dmax[1], n)
    b0, b1, fb = axis(pts[:, 2], dmin[2], dmax[2], n)

    def C(r, g, b):
        return data[r + n * (g + n * b)]

    fr, fg, fb = fr[:, None], fg[:, None], fb[:, None]
    with np.errstate(all="ignore"):
        c00 = lerp(C(r0, g0, b0), C(r1, g0, b0), fr)
        c10 = lerp(C(r0, g1, b0), C(r1, g1, b0), fr)
        c01 = lerp(C(r0, g0, b1), C(r1, g0, b1), fr)
        c11 = lerp(C(r0, g1, b1), C(r1, g1, b1), fr)
        c0 = lerp(c00, c10, fg)
        c1 = lerp(c01, c11, fg)
        return lerp(c0, c1, fb)


def model_1d(data, n, dmin, dmax, pts):
    out = np.empty_like(pts)
    for c in range(3):
        i, j, f = axis(pts[:, c], dmin[c], dmax[c], n)
        with np.errstate(all="ignore"):
            out[:, c] = data[i, c] + f * (data[j, c] - data[i, c])
    return out


def random_domain():
    dmin = rng.uniform(-0.5, 0.5, 3)
    dmax = dmin + rng.uniform(0.2, 2.0, 3)
    kind = rng.integers(4)
    if kind == 1:
        dmax[1] = dmin[1]  # min = max: lattice index 0
    elif kind == 2:
        dmin[2], dmax[2] = dmax[2], dmin[2]  # reversed axis
    elif kind == 3:
        dmin[:], dmax[:] = 0.0, 1.0
    # Through text, as the reader sees them.
    dmin = np.array([float(repr(float(x))) for x in dmin])
    dmax = np.array([float(repr(float(x))) for x in dmax])
    return dmin, dmax


def points(dmin, dmax, count):
    lo = np.minimum(dmin, dmax)
    hi = np.maximum(dmin, dmax)
    inside = rng.uniform(lo, hi, (count, 3))
    outside = rng.uniform(lo - 1.0, hi + 1.0, (count // 4, 3))
    edges = np.array([dmin, dmax, (dmin + dmax) / 2])
    special = np.array([[np.nan, 0.5, 0.5], [0.5, np.nan, 0.5], [0.5, 0.5, np.nan],
                        [np.inf, -np.inf, 0.25]])
    return np.vstack([inside, outside, edges, special])


def check(name, got, want):
    if not same(got, want):
        bad = ~((got == want) | (np.isnan(got) & np.isnan(want)))
        k = int(np.argwhere(bad.any(axis=1))[0][0])
        failures.append("%s: row %d: got %r want %r" % (name, k, got[k].tolist(), want[k].tolist()))


def case(tmp, name, header, entries_text, data, n, is_cube, dmin, dmax):
    lut_path = os.path.join(tmp, name + ".cube")
    pts_path = os.path.join(tmp, name + ".pts")
    write(lut_path, header + "".join(entries_text))
    got_entries = run("entries", lut_path)
    check(name + " entries", got_entries, data)
    pts = points(dmin, dmax, 3000)
    write(pts_path, "".join("%r %r %r\n" % tuple(float(x) for x in p) for p in pts))
    pts = np.array([[float(repr(float(x))) for x in p] for p in pts])
    got = run("sample", lut_path, pts_path)
    want = (model_cube if is_cube else model_1d)(data, n, dmin, dmax, pts)
    check(name + " samples", got, want)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for n in (1, 2, 3, 7, 17, 33):
            dmin, dmax = random_domain()
            vals = rng.uniform(-0.5, 1.5, (n ** 3, 3))
            lines, data = [], np.empty_like(vals)
            for k, row in enumerate(vals):
                toks = [fmt(v) for v in row]
                data[k] = [t[1] for t in toks]
                sep = " " if rng.integers(3) else "\t "
                lines.append(sep.join(t[0] for t in toks) + ("\r\n" if k % 5 == 0 else "\n"))
            header = "TITLE \"random %d\"\nDOMAIN_MIN %r %r %r\nDOMAIN_MAX %r %r %r\nLUT_3D_SIZE %d\n" % (
                n, *map(float, dmin), *map(float, dmax), n)
            case(tmp, "cube%d" % n, header, lines, data, n, True, dmin, dmax)

        for n in (1, 2, 5, 1024):
            dmin, dmax = random_domain()
            vals = rng.uniform(-0.5, 1.5, (n, 3))
            lines, data = [], np.empty_like(vals)
            for k, row in enumerate(vals):
                toks = [fmt(v) for v in row]
                data[k] = [t[1] for t in toks]
                lines.append(" ".join(t[0] for t in toks) + "\n")
            header = "LUT_1D_SIZE %d\nDOMAIN_MIN %r %r %r\nDOMAIN_MAX %r %r %r\n" % (
                n, *map(float, dmin), *map(float, dmax))
            case(tmp, "lut1d_%d" % n, header, lines, data, n, False, dmin, dmax)

        # A VLT table: integer samples divided by 4095.
        n = 17
        ints = rng.integers(0, 4096, (n ** 3, 3))
        lines = ["%d %d %d\n" % tuple(int(x) for x in row) for row in ints]
        data = ints.astype(np.float64) / 4095.0
        header = "# Panasonic VLT file\nLUT_3D_SIZE %d\n" % n
        case(tmp, "vlt", header, lines, data, n, True, np.zeros(3), np.ones(3))

    if failures:
        for f in failures:
            print("FAIL", f)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
