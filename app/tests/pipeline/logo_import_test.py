#!/usr/bin/env python3
"""Independent oracle for the logo import: the resampling and levels, and the
whole conversion of small drawn pictures, modelled in NumPy from the steps;
the written PNG is read back with a decoder written here (zlib + filters)."""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

PROBE = os.path.join(os.environ.get("VESK_APP_PROBE_DIR", "."), "app_signature_style_probe")
TMP = tempfile.mkdtemp(prefix="logoimport")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    out = subprocess.run([PROBE, *map(str, args)], check=True, capture_output=True, text=True)
    return out.stdout.splitlines()


def rnd(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


# ---- PNG writing and reading ----
def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, rgba):
    h, w, _ = rgba.shape
    raw = b"".join(b"\x00" + rgba[y].astype(np.uint8).tobytes() for y in range(h))
    data = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def read_png(path):
    """RGBA8 of a PNG file through ImageMagick (libpng) when it is there,
    else through the small decoder below."""
    if shutil.which("convert"):
        h, w = read_png_size(path)
        raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
        return np.frombuffer(raw, dtype=np.uint8).reshape(h, w, 4).astype(np.int32)
    return read_png_zlib(path)


def read_png_size(path):
    data = open(path, "rb").read(33)
    w, h = struct.unpack(">II", data[16:24])
    return h, w


def read_png_zlib(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, ctype, _, _, interlace = ihdr
    assert depth == 8 and ctype == 6 and interlace == 0, ihdr
    raw = zlib.decompress(idat)
    stride = w * 4
    out = np.zeros((h, stride), dtype=np.int32)
    prev = np.zeros(stride, dtype=np.int32)
    for y in range(h):
        ft = raw[y * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, dtype=np.int32)
        for i in range(stride):
            a = cur[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ft == 0:
                p = 0
            elif ft == 1:
                p = a
            elif ft == 2:
                p = b
            elif ft == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if (pa <= pb and pa <= pc) else (b if pb <= pc else c)
            cur[i] = (line[i] + p) & 0xFF
        out[y] = cur
        prev = cur
    return out.reshape(h, w, 4)


# The two readers agree on a small file.
_probe = os.path.join(TMP, "readers.png")
_pic = np.random.default_rng(3).integers(0, 256, size=(9, 13, 4)).astype(np.uint8)
write_png(_probe, _pic)
assert np.array_equal(read_png_zlib(_probe), _pic)
if shutil.which("convert"):
    assert np.array_equal(read_png(_probe), _pic)


# ---- models ----
def coverage_model(crop, out_w, out_h):
    ch, cw = crop.shape
    x = np.arange(out_w)
    y = np.arange(out_h)
    sx = (x + 0.5) / out_w * cw - 0.5
    sy = (y + 0.5) / out_h * ch - 0.5
    xa = np.clip(np.floor(sx), None, cw - 1).clip(0).astype(int)
    xb = np.minimum(xa + 1, cw - 1)
    fx = np.clip(sx - xa, 0, 1)
    ya = np.clip(np.floor(sy), None, ch - 1).clip(0).astype(int)
    yb = np.minimum(ya + 1, ch - 1)
    fy = np.clip(sy - ya, 0, 1)[:, None]
    c = crop.astype(np.float64)
    top = (1 - fx) * c[ya][:, xa] + fx * c[ya][:, xb]
    bot = (1 - fx) * c[yb][:, xa] + fx * c[yb][:, xb]
    v = (1 - fy) * top + fy * bot
    u = (v / 255 - 0.02) / 0.96
    return np.where(u >= 1, 255, rnd(np.maximum(u, 0) * 255)).astype(np.uint8)


def import_model(rgba, wordmark):
    """Steps 4-12 for an unscaled picture whose colours are opaque or whose
    alpha is the ink (so premultiplication cannot matter)."""
    h, w, _ = rgba.shape
    a = rgba[..., 3].astype(np.float64)
    prem = np.floor(rgba[..., :3] * a[..., None] / 255 + 0.5)
    luma = 0.2126 * prem[..., 0] + 0.7152 * prem[..., 1] + 0.0722 * prem[..., 2]
    m = (luma / 255).sum() / (w * h)
    if a.min() < 250 and a.max() > 20:
        v = a / 255
    else:
        L = luma / 255
        v = L if m < 0.5 else 1 - L
    ink = np.clip(rnd(v * 255), 0, 255)
    ys, xs = np.nonzero(ink >= 6)
    if len(xs) == 0:
        return None
    border = max(int(rnd(0.004 * max(w, h))), 4)
    x0, x1 = max(xs.min() - border, 0), min(xs.max() + border, w - 1)
    y0, y1 = max(ys.min() - border, 0), min(ys.max() + border, h - 1)
    crop = ink[y0:y1 + 1, x0:x1 + 1]
    ch, cw = crop.shape
    if wordmark:
        out_w, out_h = 1450, max(int(rnd(1450 * ch / cw)), 1)
    else:
        out_w, out_h = max(int(rnd(600 * cw / ch)), 1), 600
    return coverage_model(crop, out_w, out_h)


rng = np.random.default_rng(7)

# ---- steps 11 and 12 alone ----
for (cw, ch, out_w, out_h) in [(1, 1, 5, 3), (7, 1, 30, 4), (1, 9, 2, 40), (13, 11, 600, 507), (40, 30, 17, 13),
                               (64, 8, 1450, 181), (3, 5, 3, 5)]:
    crop = rng.integers(0, 256, size=(ch, cw)).astype(np.uint8)
    crop[0, 0] = 5
    if cw > 1:
        crop[0, 1] = 250
    path = os.path.join(TMP, "crop.raw")
    crop.tofile(path)
    out = os.path.join(TMP, "cov.raw")
    run("coverage", path, cw, ch, out_w, out_h, out)
    got = np.fromfile(out, dtype=np.uint8).reshape(out_h, out_w)
    want = coverage_model(crop, out_w, out_h)
    bad = np.argwhere(got != want)
    check(bad.size == 0, f"coverage {cw}x{ch} -> {out_w}x{out_h}: {len(bad)} differ, first {bad[:3].tolist()}")

# ---- whole imports ----
def soft_glyphs(w, h, opaque_ground=None):
    yy, xx = np.mgrid[0:h, 0:w]
    cov = np.zeros((h, w))
    for (cx, cy, r) in [(w * 0.3, h * 0.5, h * 0.25), (w * 0.65, h * 0.45, h * 0.18)]:
        d = np.hypot(xx - cx, yy - cy)
        cov = np.maximum(cov, np.clip(r - d, 0, 1) * 0.9 + np.clip(r * 0.6 - d, 0, 1) * 0.1)
    cov[int(h * 0.8), int(w * 0.1):int(w * 0.9)] = 0.6
    cov = np.round(cov * 255) / 255  # whole steps, so inverted designs are exact mirrors
    rgba = np.zeros((h, w, 4), dtype=np.uint8)
    if opaque_ground is None:
        rgba[..., 3] = np.round(cov * 255)
        rgba[..., :3] = rng.integers(0, 256, size=(h, w, 3))  # colours do not matter
        rgba[rgba[..., 3] == 0, :3] = 0
    else:
        ground, ink = opaque_ground
        val = ground + (ink - ground) * cov
        rgba[..., :3] = np.round(val)[..., None]
        rgba[..., 3] = 255
    return rgba


pictures = [
    ("alpha-logo.png", soft_glyphs(120, 50), False),
    ("dark on light.png", soft_glyphs(90, 70, (255, 0)), False),
    ("light on dark.png", soft_glyphs(90, 70, (0, 255)), False),
    ("grey wordmark.png", soft_glyphs(200, 40, (230, 20)), True),
]
user = os.path.join(TMP, "user")
for (name, rgba, wordmark) in pictures:
    path = os.path.join(TMP, name)
    write_png(path, rgba)
    lines = run("import", path, user)
    check(lines and lines[0] != "absent", f"import {name}: {lines}")
    if not lines or lines[0] == "absent":
        continue
    ident, label, file, kind = lines
    check(kind == ("wordmark" if wordmark else "mark"), f"{name}: kind {kind}")
    check(file == "assets/signatures/" + ident + ".png", f"{name}: file {file}")
    want = import_model(rgba, wordmark)
    got = read_png(os.path.join(user, ident + ".png"))
    check(got.shape[:2] == want.shape, f"{name}: size {got.shape[:2]} vs {want.shape}")
    if got.shape[:2] != want.shape:
        continue
    alpha = got[..., 3]
    bad = np.argwhere(alpha != want)
    check(bad.size == 0, f"{name}: {len(bad)} alpha values differ, first {bad[:3].tolist()}")
    on = alpha > 0
    check(bool(on.any()), f"{name}: no ink")
    check(bool((got[on][:, :3] == 255).all()), f"{name}: ink is not white")

# The two luma designs give the same logo.
a = read_png(os.path.join(user, "dark-on-light.png"))
b = read_png(os.path.join(user, "light-on-dark.png"))
check(np.array_equal(a, b), "dark on light and light on dark differ")

manifest = json.load(open(os.path.join(user, "manifest.json"), encoding="utf-8"))
check([s["id"] for s in manifest["signatures"]] == ["alpha-logo", "dark-on-light", "light-on-dark", "grey-wordmark"],
      f"manifest ids {manifest}")

if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("logo import oracle: all cases match")
