#!/usr/bin/env python3
"""Independent oracle for the signature weight and style: SciPy's grey
morphology with a disc footprint and a square maximum filter, plus the ink
rules written from their formulas in NumPy, against the probe program."""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import ndimage

PROBE = os.path.join(os.environ.get("VESK_APP_PROBE_DIR", "."), "app_signature_style_probe")
TMP = tempfile.mkdtemp(prefix="sigstyle")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    out = subprocess.run([PROBE, *map(str, args)], check=True, capture_output=True, text=True)
    return out.stdout.strip()


def write(name, array):
    path = os.path.join(TMP, name)
    np.ascontiguousarray(array).tofile(path)
    return path


def read_rgba(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w, 4)


def rnd(x):
    # halves away from zero
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def premultiplied(alpha, rng):
    # Random colours under the alpha, premultiplied: only alpha may matter.
    rgb = rng.integers(0, 256, size=alpha.shape + (3,))
    rgb = (rgb * alpha[..., None] + 127) // 255
    return np.dstack([rgb, alpha]).astype(np.uint8)


def disc(r):
    y, x = np.mgrid[-r:r + 1, -r:r + 1]
    return x * x + y * y <= r * r


def weight_model(alpha, amount):
    amount = 0.0 if np.isnan(amount) else min(max(amount, -1.0), 1.0)
    r = int(rnd(abs(amount) * 4))
    if r < 1:
        return None
    if amount > 0:
        v = ndimage.grey_dilation(alpha, footprint=disc(r), mode="constant", cval=0)
    else:
        v = ndimage.grey_erosion(alpha, footprint=disc(r), mode="constant", cval=255)
    return np.repeat(v[..., None], 4, axis=2).astype(np.uint8)


def style_pad(mark_w, dst_w, outline):
    if mark_w < 1 or not dst_w > 0 or not outline > 0:
        return 0
    t = rnd(outline * mark_w / dst_w)
    return int(min(max(t, 0), 80))


def style_model(alpha, bg, canvas, rect, ink, outline):
    h, w = alpha.shape
    rule = ink.upper()
    if rule not in ("WHITE", "BLACK", "AUTO", "ADAPT"):
        rule = "AUTO"
    rx, ry, rw, rh = rect
    t = style_pad(w, rw, outline) if rw > 0 else 0
    pw, ph = w + 2 * t, h + 2 * t
    M = np.zeros((ph, pw), dtype=np.float64)
    M[t:t + h, t:t + w] = alpha
    if t >= 1:
        O = ndimage.maximum_filter(M, size=2 * t + 1, mode="constant", cval=0)
    else:
        O = M.copy()
    Y = None
    if bg is not None and canvas >= 1 and rw > 0 and rh > 0 and bg.size >= canvas * canvas * 4:
        Y = np.zeros((ph, pw))
        a = rw * t / w
        k = np.arange(ph)
        l = np.arange(pw)
        cy = np.trunc(ry - a + (rh + 2 * a) * (k + 0.5) / ph)
        cx = np.trunc(rx - a + (rw + 2 * a) * (l + 0.5) / pw)
        px = bg[: canvas * canvas * 4].reshape(canvas, canvas, 4).astype(np.float64)
        lum = 0.2126 * px[..., 0] / 65535 + 0.7152 * px[..., 1] / 65535 + 0.0722 * px[..., 2] / 65535
        for i in range(ph):
            if not (0 <= cy[i] < canvas):
                continue
            for j in range(pw):
                if 0 <= cx[j] < canvas:
                    Y[i, j] = lum[int(cy[i]), int(cx[j])]
    black = np.zeros((ph, pw), dtype=bool)
    if rule == "BLACK":
        black[:] = True
    elif rule == "AUTO" and Y is not None:
        sel = M > 128
        black[:] = bool(sel.any() and Y[sel].mean() > 0.5)
    elif rule == "ADAPT" and Y is not None:
        black = Y > 0.5
    g = np.where(black, 0.0, 255.0)
    o = np.where(black, 255.0, 0.0)
    e = M / 255.0
    f = O / 255.0
    al = e + f * (1 - e)
    out = np.zeros((ph, pw, 4), dtype=np.uint8)
    on = ((M != 0) | (O != 0)) & (al > 0)
    with np.errstate(invalid="ignore", divide="ignore"):
        c = np.clip(rnd(al * ((e * g + (1 - e) * f * o) / al)), 0, 255)
    ab = np.minimum(rnd(al * 255), 255)
    for ch in range(3):
        out[..., ch] = np.where(on, c, 0)
    out[..., 3] = np.where(on, ab, 0)
    return out


def strokes(w, h, rng):
    """A mark-like alpha plane: a few thick soft strokes, some touching the edges."""
    a = np.zeros((h, w))
    yy, xx = np.mgrid[0:h, 0:w]
    for _ in range(5):
        x0, y0 = rng.uniform(0, w), rng.uniform(0, h)
        x1, y1 = rng.uniform(0, w), rng.uniform(0, h)
        width = rng.uniform(1.5, 5)
        dx, dy = x1 - x0, y1 - y0
        L = max(np.hypot(dx, dy), 1e-9)
        tt = np.clip(((xx - x0) * dx + (yy - y0) * dy) / (L * L), 0, 1)
        d = np.hypot(xx - (x0 + tt * dx), yy - (y0 + tt * dy))
        a = np.maximum(a, np.clip(width - d, 0, 1))
    a[:, 0] = np.maximum(a[:, 0], 1.0)  # a stroke along the left edge
    return np.round(a * 255).astype(np.uint8)


rng = np.random.default_rng(20261226)

# ---- weight ----
for (w, h, amount) in [(37, 23, 0.125), (37, 23, -0.125), (40, 31, 0.5), (40, 31, -0.5), (29, 33, 1.0),
                       (29, 33, -1.0), (25, 20, 3.0), (25, 20, -0.3), (9, 1, 0.75), (1, 9, -0.75), (1, 1, 1.0)]:
    alpha = strokes(w, h, rng) if min(w, h) > 2 else rng.integers(0, 256, size=(h, w)).astype(np.uint8)
    src = write("w_in.raw", premultiplied(alpha, rng))
    out = os.path.join(TMP, "w_out.raw")
    run("weight", src, w, h, repr(amount), out)
    want = weight_model(alpha, amount)
    got = read_rgba(out, w, h)
    check(np.array_equal(got, want), f"weight {w}x{h} amount {amount}: {np.argwhere(got != want)[:3].tolist()}")

# Radius 0 gives the input back unchanged (colours included).
alpha = strokes(20, 10, rng)
pic = premultiplied(alpha, rng)
src = write("w_in.raw", pic)
out = os.path.join(TMP, "w_out.raw")
run("weight", src, 20, 10, "0.1", out)
check(np.array_equal(read_rgba(out, 20, 10), pic), "weight 0.1 returns the input")

# ---- style ----
canvas = 64


def background(kind):
    px = np.zeros((canvas, canvas, 4), dtype=np.uint16)
    if kind == "bright":
        px[..., :3] = 60000
    elif kind == "dark":
        px[..., :3] = 3000
    elif kind == "split":
        px[:, : canvas // 2, :3] = 62000
        px[:, canvas // 2:, :3] = 2000
    elif kind == "noise":
        px[..., :3] = rng.integers(0, 65536, size=(canvas, canvas, 3))
    px[..., 3] = 65535
    return px.reshape(-1)


cases = [
    # (w, h, bg kind, rect, ink, outline)
    (30, 12, None, (10, 10, 30, 12), "WHITE", 0),
    (30, 12, None, (10, 10, 30, 12), "BLACK", 0),
    (30, 12, None, (10, 10, 30, 12), "white", 3),
    (30, 12, None, (10, 10, 15, 6), "BLACK", 2),
    (30, 12, "bright", (10, 10, 30, 12), "AUTO", 2),
    (30, 12, "dark", (10, 10, 30, 12), "AUTO", 2),
    (30, 12, "bright", (10, 10, 30, 12), "nonsense", 1),
    (40, 16, "split", (12, 20, 40, 16), "ADAPT", 2),
    (40, 16, "split", (12, 20, 40, 16), "adapt", 0),
    (40, 16, "noise", (-7.5, 50.25, 40, 16), "ADAPT", 3),
    (40, 16, "noise", (30.7, -3.2, 20.5, 8.25), "AUTO", 1.5),
    (24, 24, "bright", (0, 0, 0, 24), "AUTO", 5),       # rect width 0: no border, no background
    (24, 24, "bright", (5, 5, 24, 0), "ADAPT", 2),      # rect height 0: no background
    (24, 24, "short", (5, 5, 24, 24), "AUTO", 2),       # a short background is none
    (50, 20, "noise", (5, 5, 5, 2), "ADAPT", 9),        # t clamped at 80
]
for (w, h, kind, rect, ink, outline) in cases:
    alpha = strokes(w, h, rng)
    src = write("s_in.raw", premultiplied(alpha, rng))
    bg = None
    bgpath = "-"
    if kind == "short":
        bg = background("bright")[:-1]
        bgpath = write("s_bg.raw", bg.astype("<u2"))
    elif kind is not None:
        bg = background(kind)
        bgpath = write("s_bg.raw", bg.astype("<u2"))
    want = style_model(alpha, bg if kind != "short" else None, canvas, rect, ink, outline)
    out = os.path.join(TMP, "s_out.raw")
    dims = run("style", src, w, h, bgpath, canvas, *[repr(float(v)) for v in rect], ink, repr(float(outline)), out)
    pw, ph = map(int, dims.split())
    name = f"style {w}x{h} {kind} {rect} {ink} {outline}"
    check((pw, ph) == (want.shape[1], want.shape[0]), f"{name}: size {pw}x{ph}")
    if (pw, ph) == (want.shape[1], want.shape[0]):
        got = read_rgba(out, pw, ph)
        bad = np.argwhere(np.any(got != want, axis=2))
        check(bad.size == 0, f"{name}: {len(bad)} pixels differ, first {bad[:2].tolist()}")

# The quoted pixels: alpha 128 with outline 0.
alpha = np.full((4, 4), 128, dtype=np.uint8)
src = write("s_in.raw", premultiplied(alpha, rng))
for ink, want in [("WHITE", (128, 128, 128, 192)), ("BLACK", (64, 64, 64, 192))]:
    out = os.path.join(TMP, "s_out.raw")
    run("style", src, 4, 4, "-", canvas, "0", "0", "4", "4", ink, "0", out)
    check(tuple(read_rgba(out, 4, 4)[1, 1]) == want, f"alpha 128 with {ink}")

if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("signature style oracle: all cases match")
