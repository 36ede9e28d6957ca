#!/usr/bin/env python3
"""Independent NumPy model of the art-style filters and styles.

Every filter and style is written here from its formulas (double precision
unless a step says single; channels stored as clamp8(floor(v + 0.5)); integer
means truncated) and compared byte for byte with the application's code,
which app_art_styles_probe runs on the same packed pixels.

sin, cos and pow go through Python's math module, the same libm the
application calls; NumPy's vectorised ones are not correctly rounded on every
machine, and a last-bit difference moves seeds and ties. Single-precision
steps keep every operand np.float32 explicitly.
"""

import math
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

PROBE = os.path.join(os.environ.get("VESK_APP_PROBE_DIR", "."), "app_art_styles_probe")
SOURCE = os.environ.get("VESK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DATA = os.path.join(SOURCE, "app", "tests", "data", "lab")
F32 = np.float32

# ---------------------------------------------------------------- helpers


def channels(px):
    px = px.astype(np.int64)
    return (px >> 16) & 255, (px >> 8) & 255, px & 255, (px >> 24) & 255


def pack(r, g, b, a=None):
    r = np.asarray(r, dtype=np.int64)
    if a is None:
        a = np.full(r.shape, 255, dtype=np.int64)
    return ((np.asarray(a, np.int64) << 24) | (r << 16) | (np.asarray(g, np.int64) << 8)
            | np.asarray(b, np.int64)).astype(np.uint32)


def rnd(v):
    v = np.asarray(v, dtype=np.float64)
    out = np.floor(v + 0.5)
    return np.where(np.isfinite(v), out, 0.0)


def c8(v):
    """clamp8(rnd(v)) as int64."""
    return np.clip(rnd(v), 0.0, 255.0).astype(np.int64)


def out3(r, g, b):
    return pack(c8(r), c8(g), c8(b))


def l709(r, g, b):
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def y709(r, g, b):
    return l709(r, g, b) / 255.0


def each(fn, arr):
    arr = np.asarray(arr, dtype=np.float64)
    flat = [fn(v) for v in arr.ravel().tolist()]
    return np.array(flat, dtype=np.float64).reshape(arr.shape)


def msin(a):
    return each(math.sin, a)


def mcos(a):
    return each(math.cos, a)


def _pow(base, e):
    if base < 0.0:
        return math.nan
    return math.pow(base, e)


def mpow(a, e):
    return each(lambda v: _pow(v, e), a)


def grids(W, H):
    ys, xs = np.meshgrid(np.arange(H, dtype=np.int64), np.arange(W, dtype=np.int64), indexing="ij")
    return xs, ys


def lim(v, n):
    """min(max(v, 0), n - 1) as int64 indices."""
    return np.clip(np.asarray(v), 0, n - 1).astype(np.int64)


def sample(plane, xi, yi):
    return plane[yi, xi]

# ---------------------------------------------------------------- shared filters


def saturate(r, g, b, s):
    f = float(F32(s))  # the single-precision factor, widened
    L = l709(r, g, b)
    return c8(L + (r - L) * f), c8(L + (g - L) * f), c8(L + (b - L) * f)


def saturate_px(px, s):
    r, g, b, _ = channels(px)
    return pack(*saturate(r, g, b, s))


def kuwahara(px, n):
    H, W = px.shape
    R = min(max(n, 1), 4)
    side = R + 1
    cnt = float(side * side)
    r, g, b, _ = channels(px)
    w = 0.299 * r + 0.587 * g + 0.114 * b
    w2 = w * w
    ys = np.arange(H)
    xs = np.arange(W)
    best = None
    for q, (oy, ox) in enumerate([(-R, -R), (-R, 0), (0, -R), (0, 0)]):
        sr = np.zeros((H, W), np.int64)
        sg = np.zeros((H, W), np.int64)
        sb = np.zeros((H, W), np.int64)
        sw = np.zeros((H, W))
        sw2 = np.zeros((H, W))
        for dy in range(side):  # row by row, each row left to right
            yy = np.clip(ys + oy + dy, 0, H - 1)
            for dx in range(side):
                xx = np.clip(xs + ox + dx, 0, W - 1)
                ix = np.ix_(yy, xx)
                sr += r[ix]
                sg += g[ix]
                sb += b[ix]
                sw += w[ix]
                sw2 += w2[ix]
        mw = sw / cnt
        var = sw2 / cnt - mw * mw
        if best is None:
            best = var
            out = [sr / cnt, sg / cnt, sb / cnt]
        else:
            take = var < best
            best = np.where(take, var, best)
            out = [np.where(take, a, o) for a, o in zip([sr / cnt, sg / cnt, sb / cnt], out)]
    return out3(*out)


def oil(px, levels):
    H, W = px.shape
    mn = min(W, H)
    r = 4 if mn >= 440 else (2 if mn < 220 else mn // 110)
    k = kuwahara(kuwahara(px, r), max(r, 2) - 1)
    sr, sg, sb = saturate(*channels(k)[:3], 1.3)
    q = 255.0 / levels

    def level(c):
        return np.clip(np.trunc(q * np.floor(c / q + 0.5)), 0, 255).astype(np.int64)

    return pack(level(sr), level(sg), level(sb))


def blur_plane(p, e):
    """Zero-padded box of 2e + 1 samples along x, then along y, each divided."""
    span = 2 * e + 1
    H, W = p.shape
    padded = np.pad(p, ((0, 0), (e + 1, e)))
    cs = np.cumsum(padded, axis=1)
    h = (cs[:, span:span + W] - cs[:, 0:W]) // span
    padded = np.pad(h, ((e + 1, e), (0, 0)))
    cs = np.cumsum(padded, axis=0)
    return (cs[span:span + H, :] - cs[0:H, :]) // span


def box_blur(px, radius, flag):
    H, W = px.shape
    e = max(1, min(radius, min(W, H) // 3))
    r, g, b, a = channels(px)
    br, bg, bb = (np.clip(blur_plane(c, e), 0, 255) for c in (r, g, b))
    ba = np.clip(blur_plane(a, e), 0, 255) if flag else a
    return pack(br, bg, bb, ba)


HEAT = [(0.0, 2, 4, 12), (0.18, 24, 26, 110), (0.36, 150, 24, 150), (0.55, 244, 42, 80),
        (0.72, 255, 120, 24), (0.86, 255, 210, 60), (1.0, 255, 255, 240)]


def heat(t):
    if math.isnan(t):
        t = 1.0
    t = min(max(t, 0.0), 1.0)
    for i in range(1, 7):
        if HEAT[i][0] >= t:
            break
    p0, p1 = HEAT[i - 1], HEAT[i]
    f = (t - p0[0]) / (p1[0] - p0[0])
    return tuple(int(c8(p0[c] + f * (p1[c] - p0[c]))) for c in (1, 2, 3))


def heat_arrays(t):
    t = np.asarray(t, dtype=np.float64)
    flat = [heat(v) for v in t.ravel().tolist()]
    arr = np.array(flat, dtype=np.int64).reshape(t.shape + (3,))
    return arr[..., 0], arr[..., 1], arr[..., 2]


def sobel(px):
    H, W = px.shape
    E = np.zeros((H, W), np.float32)
    if W < 3 or H < 3:
        return E
    l = y709(*channels(px)[:3]).astype(np.float32)
    two = F32(2)
    up, mid, dn = l[:-2], l[1:-1], l[2:]
    gx = up[:, 2:] + two * mid[:, 2:] + dn[:, 2:] - up[:, :-2] - two * mid[:, :-2] - dn[:, :-2]
    gy = dn[:, :-2] + two * dn[:, 1:-1] + dn[:, 2:] - up[:, :-2] - two * up[:, 1:-1] - up[:, 2:]
    assert gx.dtype == np.float32 and gy.dtype == np.float32
    s = gx * gx + gy * gy
    assert s.dtype == np.float32
    root = np.sqrt(s.astype(np.float64)).astype(np.float32)
    E[1:-1, 1:-1] = np.minimum(F32(1.6) * root, F32(1.0))
    return E

# ---------------------------------------------------------------- styles I


def swirl(px):
    H, W = px.shape
    xs, ys = grids(W, H)
    cx, cy, rho = 0.5 * W, 0.5 * H, 0.55 * min(W, H)
    dx, dy = xs - cx, ys - cy
    v = np.maximum(0.0, 1.0 - np.sqrt(dx * dx + dy * dy) / rho)
    ang = v * v * 2.6
    c, s = mcos(ang), msin(ang)
    sx = cx + dx * c - dy * s
    sy = cy + dx * s + dy * c
    return oil(px[lim(rnd(sy), H), lim(rnd(sx), W)], 10)


def neon_curtain(px):
    H, W = px.shape
    n = 2 if H < 80 else H // 40
    stride = max(n, 4) // 4
    taps = n // stride + 1
    t = float(taps)
    r, g, b, _ = channels(px)
    xs, ys = grids(W, H)
    X = lim(rnd(msin(0.018 * ys + 0.02 * xs) * W * 0.025 + xs), W)
    sR = np.zeros((H, W), np.int64)
    sG = np.zeros((H, W), np.int64)
    sB = np.zeros((H, W), np.int64)
    for k in range(taps):
        yy = np.maximum(ys - k * stride, 0)
        sR += r[yy, X]
        sG += g[yy, X]
        sB += b[yy, X]
    l = (sB * 0.0722 / t + (sR * 0.2126 / t + sG * 0.7152 / t)) / 255.0
    r0 = msin(0.01 * ys)
    k1 = msin(0.085 * xs + 5.0 * l)
    q = msin(1.5 * r0 + 0.05 * xs) * 0.45 + 0.55
    c = mcos(0.06 * xs)
    j = np.minimum(0.9 * l + 0.35, 1.0)
    red = q * ((j * 0.95 * ((0.5 * k1 + 0.5) * 0.45 + 0.55) + 0.18) * 255.0) + (sR // taps) * 0.18
    grn = q * ((j * 0.5 * ((1.0 - (0.5 * k1 + 0.5)) * 0.5 + 0.35) + 0.06) * 255.0) + (sG // taps) * 0.18
    blu = q * (((0.5 * c + 0.5) * (0.9 * j) + 0.22) * 255.0) + (sB // taps) * 0.18
    return out3(red, grn, blu)


def ir_bloom(px):
    H, W = px.shape
    mn = min(W, H)
    q = box_blur(px, 2 if mn < 160 else mn // 80, False)
    r, g, b, _ = channels(px)
    l = y709(r, g, b)
    lb = y709(*channels(q)[:3])
    red = mpow(1.0 - l, 0.55) * 215.0 + 40.0
    grn = (0.6 * lb + 0.4) * (130.0 * l) + 20.0
    blu = mpow(1.0 - l, 1.3) * 220.0 + 35.0
    hi = l > 0.62
    e = l - 0.62
    red = np.where(hi, np.minimum(red + e * 60.0 * 3.0, 255.0), red)
    grn = np.where(hi, np.minimum(grn + e * 90.0 * 3.0, 255.0), grn)
    blu = np.where(hi, np.minimum(blu + e * 40.0 * 3.0, 255.0), blu)
    return out3(red, grn, blu)


def thermal(px):
    H, W = px.shape
    mn = min(W, H)
    q = box_blur(px, 2 if mn < 120 else mn // 60, False)
    T = (0.7 * y709(*channels(px)[:3]) + 0.3 * y709(*channels(q)[:3])).astype(np.float32)
    band = np.floor(mpow(T.astype(np.float64), 0.72) * 14.0).astype(np.int64)
    assert band.min() >= 0 and band.max() <= 14
    hr, hg, hb = heat_arrays(mpow(band / 14.0, 1.25))
    edge = np.zeros((H, W), bool)
    edge[:, :-1] |= band[:, 1:] != band[:, :-1]
    edge[:-1, :] |= band[1:, :] != band[:-1, :]
    f = np.where(edge, 0.65, 1.0)
    banded = out3(f * hr, f * hg, f * hb)
    return box_blur(banded, 1 if mn < 240 else mn // 240, False)


def thermal_rim(px):
    E = sobel(px)
    l = y709(*channels(px)[:3])
    return pack(*heat_arrays(mpow(0.65 * E.astype(np.float64) + 0.55 * l, 0.9)))


def brush_smear(px):
    H, W = px.shape
    a = 3 if W < 165 else W // 55
    span = 2 * a + 1
    r, g, b, _ = channels(px)
    xs = np.arange(W)
    sr = np.zeros((H, W), np.int64)
    sg = np.zeros((H, W), np.int64)
    sb = np.zeros((H, W), np.int64)
    for d in range(-a, a + 1):  # the window, ends repeating the row's end pixels
        xx = np.clip(xs + d, 0, W - 1)
        sr += r[:, xx]
        sg += g[:, xx]
        sb += b[:, xx]
    r1 = c8((sr // span) * 1.25 + 0.25 * r)
    g1 = c8((sg // span) * 1.15 + 0.25 * g)
    b1 = c8((sb // span) * 1.25 + 0.25 * b)
    l = l709(r1, g1, b1)
    r2, g2, b2 = (c8(l + (c - l) * 1.75) for c in (r1, g1, b1))

    def q(v):
        return 48 * (v // 48) + 24

    return out3(q(r2) * 1.05 + 12.0, q(g2) * 0.92 + 8.0, q(b2) * 1.08 + 16.0)


def pastel_city(px):
    H, W = px.shape
    k = kuwahara(px, 2)
    E = sobel(px)
    R, G, B, _ = channels(k)
    xs, ys = grids(W, H)
    i = ys * W + xs
    l = (0.299 * R + 0.587 * G + 0.114 * B) / 255.0
    blue = (B > G) & (B > R + 20)
    red = np.where(blue, 80.0 * l + 60.0, (mpow(l, 0.6) * 0.98 + 0.06) * 255.0)
    grn = np.where(blue, 100.0 * l + 130.0, (0.62 * mpow(l, 1.15) + 0.3) * 255.0)
    blu = np.where(blue, 65.0 * l + 190.0, (0.48 * mpow(l, 1.4) + 0.48) * 255.0)
    e = np.where(E.astype(np.float64) > 0.22, 0.18, 1.0)
    s = msin(1.7 * (i % 7) + 2.3 * ys) * 0.05 + 0.95
    return out3(red * e * s, e * grn * s, e * blu * s)


def energy_aura(px):
    H, W = px.shape
    mn = min(W, H)
    r, g, b, _ = channels(px)
    xs, ys = grids(W, H)
    sr = np.zeros((H, W), np.int64)
    sg = np.zeros((H, W), np.int64)
    sb = np.zeros((H, W), np.int64)
    for k in range(5):
        f = 1.0 - 0.035 * k
        X = lim(rnd(0.5 * W + (xs - 0.5 * W) * f), W)
        Y = lim(rnd(0.5 * H + (ys - 0.5 * H) * f), H)
        sr += r[Y, X]
        sg += g[Y, X]
        sb += b[Y, X]
    zr, zg, zb = saturate(c8(sr / 5.0), c8(sg / 5.0), c8(sb / 5.0), 1.55)
    gl = np.maximum(y709(zr, zg, zb) - 0.42, 0.0) * 2.2
    glow = out3(gl * zr, gl * zg, gl * zb)
    br, bg, bb, _ = channels(box_blur(glow, 4 if mn < 180 else mn // 45, False))
    return out3(0.85 * zr + 0.9 * br, 0.8 * zg + 0.8 * bg, 0.9 * zb + 0.95 * bb)


def orb_scatter(px):
    H, W = px.shape
    mn = min(W, H)
    r, g, b, _ = channels(px)
    e = np.maximum(y709(r, g, b) - 0.35, 0.0)
    mask = out3(1.6 * e * r, 1.4 * e * g, 1.8 * e * b)
    b1 = box_blur(mask, 5 if mn < 150 else mn // 30, False)
    br, bg, bb, _ = channels(box_blur(b1, 3 if mn < 180 else mn // 60, False))
    sr, sg, sb = saturate(r, g, b, 1.35)
    xs, ys = grids(W, H)
    t = msin(0.021 * ys + 0.03 * xs) * 0.5 + 0.5
    return out3(0.55 * sr + (0.5 * t + 0.8) * br, 0.55 * sg + ((1.0 - t) * 0.3 + 0.55) * bg,
                0.65 * sb + ((1.0 - t) * 0.4 + 0.85) * bb)


def spectrum_split(px):
    H, W = px.shape
    d = 2 if W < 180 else W // 90
    r, g, b, _ = channels(px)
    xs, ys = grids(W, H)
    Rs = r[ys, lim(xs - d, W)]
    Gs = g
    Bs = b[ys, lim(xs + d, W)]
    h = (0.2126 * Rs + 0.7152 * Gs + 0.0722 * Bs) / 255.0
    l = msin(0.02 * ys + 9.0 * h) * 0.5 + 0.5
    m = msin(7.0 * h + 2.0)
    return out3(25.0 * l + (0.45 * l + 0.75) * Rs, (0.3 * m + 0.8) * Gs + 10.0, ((1.0 - l) * 0.4 + 0.8) * Bs + 20.0)


def dreamscape(px):
    H, W = px.shape
    E = sobel(px).astype(np.float64)
    r, g, b, _ = channels(px)
    xs, ys = grids(W, H)
    l = y709(r, g, b)
    phi = (ys / float(H) + 2.0 * xs / float(W) + 1.5 * l) * 6.283
    d = 1.0 - 0.35 * E
    v = 0.55 * l + 0.45
    red = d * (v * (0.45 * r + (0.5 * msin(phi) + 0.5) * 255.0 * 0.75) + 40.0)
    grn = d * (v * (0.45 * g + (0.5 * msin(phi + 2.1) + 0.5) * 255.0 * 0.75) + 25.0)
    blu = d * (v * (0.45 * b + (0.5 * msin(phi + 4.2) + 0.5) * 255.0 * 0.75) + 40.0)
    c = out3(red, grn, blu)
    X = lim(rnd(xs + msin(0.045 * ys) * W * 0.018 + msin(0.11 * ys) * W * 0.006), W)
    Y = lim(rnd(mcos(0.042 * xs) * H * 0.018 + ys), H)
    return c[Y, X]

# ---------------------------------------------------------------- styles II


def starfield(px):
    H, W = px.shape
    mn = min(W, H)
    r, g, b, _ = channels(px)
    l = y709(r, g, b)
    f = (l - 0.72) / 0.28
    hi = l > 0.72
    s = out3(np.where(hi, 0.6 * r + 255.0 * f, 0.55 * r + 18.0), np.where(hi, 0.6 * g + 235.0 * f, 0.5 * g + 12.0),
             np.where(hi, 0.7 * b + 255.0 * f, 0.6 * b + 34.0))
    sr, sg, sb, _ = channels(s)
    br, bg, bb, _ = channels(box_blur(s, 2 if mn < 240 else mn // 120, False))
    return out3(0.4 * br + sr, 0.4 * bg + sg, 0.5 * bb + sb)


def watercolor(px):
    H, W = px.shape
    k = kuwahara(px, 2)
    bl = box_blur(k, 1, True)
    E = sobel(px).astype(np.float64)
    sr, sg, sb = saturate(*channels(bl)[:3], 0.85)
    xs, ys = grids(W, H)
    m = (msin(0.5 * ys) * (msin(0.7 * ys + 0.9 * xs) * 0.06) + 0.94) * (1.0 - 0.35 * E)
    return out3(m * sr + 10.0, m * sg + 10.0, m * sb + 14.0)


def pencil(px):
    H, W = px.shape
    mn = min(W, H)
    r, g, b, _ = channels(px)
    v = c8((1.0 - y709(r, g, b)) * 255.0)
    br = channels(box_blur(pack(v, v, v), 2 if mn < 80 else mn // 40, False))[0]
    h = br / 255.0
    l = y709(r, g, b)
    d = l / np.maximum(1.0 - h, 0.05)
    t = np.where(h >= 0.99, 255.0, np.where(d >= 1.0, 255.0, 255.0 * np.maximum(d, 0.05)))
    k = c8(t)
    q = np.trunc(0.92 * k).astype(np.int64)
    return pack(q, q, q)


def halftone(px):
    H, W = px.shape
    mn = min(W, H)
    cell = 3 if mn < 288 else mn // 96
    half = cell // 2
    r, g, b, _ = channels(px)
    xs, ys = grids(W, H)
    cx = half + cell * (xs // cell)
    cy = half + cell * (ys // cell)
    m = y709(r, g, b)[np.minimum(cy, H - 1), np.minimum(cx, W - 1)]
    dist = np.sqrt(((xs - cx) ** 2 + (ys - cy) ** 2).astype(np.float64))
    ink = dist <= np.sqrt(np.maximum(1.0 - m, 0.0)) * cell * 0.62
    assert (1.0 - m).min() >= 0.0
    return out3(np.where(ink, 0.85 * r + 20.0, 250.0 - 40.0 * m), np.where(ink, 0.6 * g + 20.0, 246.0 - 80.0 * m),
                np.where(ink, 0.5 * b + 20.0, 236.0 - 140.0 * m))


def stained_glass(px):
    H, W = px.shape
    mn = min(W, H)
    b = 14 if mn < 224 else mn // 16
    gx, gy = W // b + 3, H // b + 3
    fb = F32(b)
    hb = F32(0.5) * fb
    sx = np.zeros(gx * gy, np.float32)
    sy = np.zeros(gx * gy, np.float32)
    for j in range(gy):
        for k in range(gx):
            ux = math.sin(78.233 * j + 12.9898 * k) * 43758.5453
            uy = math.sin(11.135 * j + 39.3467 * k) * 24634.6345
            hx = F32(ux - math.floor(ux))
            hy = F32(uy - math.floor(uy))
            vx = (hb + fb * F32(k - 1)) + fb * (hx - F32(0.5)) * F32(0.7)
            vy = (hb + fb * F32(j - 1)) + fb * (hy - F32(0.5)) * F32(0.7)
            assert type(vx) is np.float32 and type(vy) is np.float32
            sx[j * gx + k] = vx
            sy[j * gx + k] = vy
    xs, ys = grids(W, H)
    fx = xs.astype(np.float32)
    fy = ys.astype(np.float32)
    cx = xs // b + 1
    cy = ys // b + 1
    best = np.full((H, W), np.inf, np.float32)
    label = np.full((H, W), -1, np.int64)
    for dj in (-1, 0, 1):  # candidates row by row from the top, left to right
        for dk in (-1, 0, 1):
            j = cy + dj
            k = cx + dk
            ok = (j >= 0) & (j < gy) & (k >= 0) & (k < gx)
            s = np.where(ok, j * gx + k, 0)
            ex = sx[s] - fx
            ey = sy[s] - fy
            d = ex * ex + ey * ey
            assert d.dtype == np.float32
            take = ok & (d < best)
            best = np.where(take, d, best)
            label = np.where(take, s, label)
    assert label.min() >= 0
    r, g, bl, _ = channels(px)
    n = np.bincount(label.ravel(), minlength=gx * gy).astype(np.int64)
    cr = np.bincount(label.ravel(), weights=r.ravel(), minlength=gx * gy).astype(np.int64)
    cg = np.bincount(label.ravel(), weights=g.ravel(), minlength=gx * gy).astype(np.int64)
    cb = np.bincount(label.ravel(), weights=bl.ravel(), minlength=gx * gy).astype(np.int64)
    nn = np.maximum(n, 1)
    mr, mg, mb = saturate(cr // nn, cg // nn, cb // nn, 1.45)
    E = sobel(px).astype(np.float64)
    lead = E > 0.34
    lead[:, :-1] |= label[:, 1:] != label[:, :-1]
    lead[:-1, :] |= label[1:, :] != label[:-1, :]
    return out3(np.where(lead, 18, mr[label]), np.where(lead, 14, mg[label]), np.where(lead, 22, mb[label]))


def glitch_scan(px):
    H, W = px.shape
    band = 6 if H < 168 else H // 28
    off = 2 if W < 160 else W // 80
    r, g, b, _ = channels(px)
    R = np.zeros((H, W), np.int64)
    G = np.zeros((H, W), np.int64)
    B = np.zeros((H, W), np.int64)
    xs = np.arange(W)
    for y in range(H):
        t = y // band
        v = int(math.sin(12.9898 * t) * W * 0.06) if t % 4 == 0 else 0  # int() truncates towards zero
        u = off if t % 5 == 2 else 0
        sx = (xs + v) % W  # Python's % is the non-negative remainder here
        R[y] = r[y, (sx + u) % W]
        G[y] = g[y, sx]
        B[y] = b[y, (sx - u) % W]
    even = (np.arange(H) % 2 == 0)[:, None]
    R = np.where(even, np.trunc(0.82 * R), R).astype(np.int64)
    G = np.where(even, np.trunc(0.82 * G), G).astype(np.int64)
    B = np.where(even, np.trunc(0.9 * B), B).astype(np.int64)
    dark = (0.2126 * R + 0.7152 * G + 0.0722 * B) / 255.0 < 0.28
    R = np.where(dark, rnd(0.65 * R + 20.0), R)
    G = np.where(dark, rnd(0.5 * G + 10.0), G)
    B = np.where(dark, rnd(0.7 * B + 40.0), B)
    return out3(1.05 * R, G, 1.05 * B)


def mosaic(px):
    H, W = px.shape
    mn = min(W, H)
    c = 8 if mn < 336 else mn // 42
    r, g, b, _ = channels(px)
    R = np.zeros((H, W), np.int64)
    G = np.zeros((H, W), np.int64)
    B = np.zeros((H, W), np.int64)
    for y0 in range(0, H, c):
        for x0 in range(0, W, c):
            sl = (slice(y0, min(H, y0 + c)), slice(x0, min(W, x0 + c)))
            n = r[sl].size
            R[sl], G[sl], B[sl] = r[sl].sum() // n, g[sl].sum() // n, b[sl].sum() // n
            if x0 > 0 and y0 > 0:
                for arr, v in ((R, 16), (G, 14), (B, 18)):
                    arr[y0, sl[1]] = v
                    arr[sl[0], x0] = v
    return pack(R, G, B)


def relief(px):
    H, W = px.shape
    r, g, b, _ = channels(px)
    Y = rnd(l709(r, g, b)).astype(np.int64)
    xs, ys = grids(W, H)
    dx = Y[ys, np.minimum(xs + 1, W - 1)] - Y[ys, np.maximum(xs - 1, 0)]
    dy = Y[np.minimum(ys + 1, H - 1), xs] - Y[np.maximum(ys - 1, 0), xs]
    gg = ((0.45 * dx + 0.45 * dy) / 255.0 + 0.5) * 255.0 * 0.65
    return out3(gg + 0.35 * r, gg + 0.35 * g, gg + 0.35 * b)


def kaleido(px):
    H, W = px.shape
    xs, ys = grids(W, H)
    fx = np.where(xs < W // 2, xs, W - 1 - xs)
    fy = np.where(ys < H // 2, ys, H - 1 - ys)
    fold = 2 * (fx + fy) > W
    nfx = np.clip(W - 1 - fy, 0, W - 1)
    nfy = np.clip(W - 1 - fx, 0, H - 1)
    fx, fy = np.where(fold, nfx, fx), np.where(fold, nfy, fy)
    src = px[lim(2 * fy - H // 3, H), lim(2 * fx - W // 3, W)]
    return saturate_px(src, 1.35)


def ripple(px):
    H, W = px.shape
    A = 0.035 * min(W, H)
    xs, ys = grids(W, H)
    ycol = np.arange(H, dtype=np.float64)
    xrow = np.arange(W, dtype=np.float64)
    shx = A * msin(0.06 * ycol + 2.0 * msin(0.011 * ycol))  # per row
    shy = A * mcos(0.055 * xrow + 2.0 * msin(0.013 * xrow))  # per column
    sx = lim(rnd(shx[ys] + xs), W)
    sy = lim(rnd(shy[xs] + ys), H)
    return saturate_px(px[sy, sx], 1.3)


STYLES = {
    "oil": lambda p: oil(p, 12), "swirl": swirl, "neon-curtain": neon_curtain, "ir-bloom": ir_bloom,
    "thermal-spectrum": thermal, "thermal-rim": thermal_rim, "brush-smear": brush_smear,
    "pastel-city": pastel_city, "energy-aura": energy_aura, "orb-scatter": orb_scatter,
    "spectrum-split": spectrum_split, "dreamscape": dreamscape, "starfield": starfield,
    "watercolor": watercolor, "pencil": pencil, "halftone": halftone, "stained-glass": stained_glass,
    "glitch-scan": glitch_scan, "mosaic": mosaic, "relief": relief, "kaleido": kaleido, "ripple": ripple,
}
SATURATIONS = {"saturate_130": 1.3, "saturate_135": 1.35, "saturate_145": 1.45, "saturate_155": 1.55,
               "saturate_85": 0.85}


def model(op, px):
    if op == "sobel":
        return sobel(px).view(np.uint32)
    if op in SATURATIONS:
        return saturate_px(px, SATURATIONS[op])
    if op.startswith("kuwahara_"):
        return kuwahara(px, int(op.split("_")[1]))
    if op.startswith("oil_"):
        return oil(px, int(op.split("_")[1]))
    if op.startswith("boxblur_"):
        _, r, f = op.split("_")
        return box_blur(px, int(r), f == "1")
    return STYLES[op](px)

# ---------------------------------------------------------------- inputs and runs


def write_bin(path, px):
    H, W = px.shape
    with open(path, "wb") as f:
        f.write(np.array([W, H], "<i4").tobytes())
        f.write(px.astype("<u4").tobytes())


def read_bin(path):
    raw = np.fromfile(path, dtype="<u4")
    W, H = int(raw[0]), int(raw[1])
    return raw[2:].reshape(H, W).copy()


def read_png_rgb(path):
    """R, G, B of an 8-bit, non-interlaced RGB or RGBA PNG, decoded with zlib."""
    import struct
    import zlib
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, info = 8, b"", None
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            info = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    w, h, depth, ctype, _, _, interlace = info
    assert depth == 8 and interlace == 0 and ctype in (2, 6)
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = w * bpp
    out = np.zeros((h, stride), np.int64)
    prev = np.zeros(stride, np.int64)
    p = 0
    for y in range(h):
        f = raw[p]
        line = np.frombuffer(raw[p + 1:p + 1 + stride], np.uint8).astype(np.int64)
        p += 1 + stride
        if f == 0:
            cur = line
        elif f == 2:
            cur = (line + prev) & 255
        else:
            cur = np.zeros(stride, np.int64)
            for i in range(stride):
                a = int(cur[i - bpp]) if i >= bpp else 0
                b = int(prev[i])
                c = int(prev[i - bpp]) if i >= bpp else 0
                if f == 1:
                    v = a
                elif f == 3:
                    v = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    v = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[i] = (int(line[i]) + v) & 255
        out[y] = cur
        prev = cur
    img = out.reshape(h, w, bpp)
    return img[..., 0], img[..., 1], img[..., 2]


def synthetic():
    rng = np.random.default_rng(20261226)
    out = {}

    def opaque(r, g, b):
        return pack(np.clip(r, 0, 255).astype(np.int64), np.clip(g, 0, 255).astype(np.int64),
                    np.clip(b, 0, 255).astype(np.int64))

    # Hard edges: a bright disc and a dark bar on mid grey, plus a checker.
    xs, ys = grids(64, 48)
    v = np.where((xs - 40) ** 2 + (ys - 20) ** 2 < 150, 250, 90)
    v = np.where((xs > 8) & (xs < 16), 10, v)
    check = ((xs // 6 + ys // 6) % 2) * 120
    out["edges"] = opaque(v, np.where(ys > 30, check + 60, v), v // 2 + check // 3)
    # Blue sky over a darker ground: blue pixels for the pastel rule.
    xs, ys = grids(50, 40)
    out["sky"] = opaque(np.where(ys < 26, 70 + ys * 2, 90 + xs), np.where(ys < 26, 130 + ys * 2, 80),
                        np.where(ys < 26, 230 - ys, 60 + xs // 2))
    out["white"] = opaque(np.full((16, 16), 255), 255, 255)
    out["black"] = opaque(np.zeros((16, 16)), 0, 0)
    out["red"] = opaque(np.full((40, 30), 255), 0, 0)
    noise = rng.integers(0, 256, size=(45, 61, 4))
    out["noise"] = pack(noise[..., 0], noise[..., 1], noise[..., 2], noise[..., 3])
    for w, h in ((1, 1), (1, 7), (7, 1), (2, 2), (3, 3)):
        t = rng.integers(0, 256, size=(h, w, 3))
        out[f"tiny{w}x{h}"] = opaque(t[..., 0], t[..., 1], t[..., 2])
    # Tall pictures for the neon curtain's taps (420 and 60 rows).
    for w, h in ((23, 420), (20, 60)):
        xs, ys = grids(w, h)
        base = (ys * 7 + xs * 13) % 256
        t = rng.integers(0, 40, size=(h, w))
        out[f"tall{h}"] = opaque(base, (base + t) % 256, 255 - base)
    # A 100 x 100 picture for the mosaic's 4-pixel last blocks.
    t = rng.integers(0, 256, size=(100, 100, 3))
    out["grid100"] = opaque(t[..., 0], t[..., 1], t[..., 2])
    return out


FILTER_OPS = (["sobel", "kuwahara_0", "kuwahara_1", "kuwahara_2", "kuwahara_3", "kuwahara_4", "kuwahara_9",
               "oil_12", "oil_10", "boxblur_1_0", "boxblur_2_1", "boxblur_6_0", "boxblur_10_1", "boxblur_40_0"]
              + list(SATURATIONS))
ALL_OPS = FILTER_OPS + list(STYLES)


def plan(inputs):
    jobs = []
    for name in inputs:
        if name == "tall420":
            ops = ["neon-curtain", "glitch-scan", "boxblur_10_1", "kuwahara_4"]
        elif name == "tall60":
            ops = ["neon-curtain", "glitch-scan"]
        elif name == "grid100":
            ops = ["mosaic", "stained-glass", "halftone"]
        elif name == "astro_mid":
            ops = ["oil", "swirl", "mosaic", "stained-glass", "halftone", "pencil", "thermal-spectrum",
                   "starfield", "energy-aura", "orb-scatter", "ir-bloom"]
        elif name == "ripple560":
            ops = ["ripple", "dreamscape", "kaleido"]
        else:
            ops = ALL_OPS
        jobs.extend((name, op) for op in ops)
    return jobs


def check_job(args):
    folder, name, op = args
    px = read_bin(os.path.join(folder, name + ".in.bin"))
    got = read_bin(os.path.join(folder, name, op + ".bin"))
    want = model(op, px).astype(np.uint32)
    if got.shape != want.shape:
        return f"{name} {op}: shape {got.shape} != {want.shape}"
    bad = np.argwhere(got != want)
    if len(bad) == 0:
        return None
    lines = [f"{name} {op}: {len(bad)} of {got.size} values differ"]
    for y, x in bad[:4]:
        lines.append(f"  ({x}, {y}): code {int(got[y, x]):08x} model {int(want[y, x]):08x}")
    return "\n".join(lines)


def main():
    start = time.time()
    if not os.path.exists(PROBE):
        print("probe not found:", PROBE)
        return 1
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        inputs = synthetic()
        for name, fixture in (("astronaut", "astronaut.png"), ("chelsea", "chelsea_37x23.png")):
            path = os.path.join(folder, name + ".in.bin")
            subprocess.run([PROBE, "pack", os.path.join(DATA, fixture), path], check=True)
            inputs[name] = read_bin(path)
            # Opaque fixtures at their working size pack to their own pixels.
            if not np.array_equal(inputs[name], pack(*read_png_rgb(os.path.join(DATA, fixture)))):
                failures.append(f"{fixture}: packed pixels differ from the PNG's own")
        assert inputs["astronaut"].shape == (512, 512) and inputs["chelsea"].shape == (23, 37)
        # Between the thresholds (oil radius 3, glass cells 21, mosaic 8, ...).
        inputs["astro_mid"] = inputs["astronaut"][40:380, 100:450].copy()
        # A 560 x 420 working picture: the ripple's A = 14.7.
        inputs["ripple560"] = np.tile(inputs["astronaut"], (1, 2))[:420, :560].copy()
        by_name = {}
        for name, op in plan(inputs):
            by_name.setdefault(name, []).append(op)
        for name, px in inputs.items():
            write_bin(os.path.join(folder, name + ".in.bin"), px)
            os.makedirs(os.path.join(folder, name))
            subprocess.run([PROBE, "run", os.path.join(folder, name + ".in.bin"), os.path.join(folder, name), "0"]
                           + by_name[name], check=True)
        # Heat against its table, through odd values too.
        ts = [0.0, 0.09, 0.18, 0.2, 0.36, 0.5, 0.55, 0.6, 0.72, 0.8, 0.86, 0.95, 1.0, 2.0, -1.0, 0.1799999,
              0.7200001, float("nan"), float("inf"), float("-inf")]
        res = subprocess.run([PROBE, "heat"] + [repr(t) for t in ts], check=True, capture_output=True, text=True)
        for t, line in zip(ts, res.stdout.split("\n")):
            if tuple(int(v) for v in line.split()) != heat(t):
                failures.append(f"heat({t!r}): code {line} model {heat(t)}")
        jobs = [(folder, name, op) for name, op in plan(inputs)]
        workers = min(8, os.cpu_count() or 1)
        with ProcessPoolExecutor(max_workers=workers) as pool:
            for result in pool.map(check_job, jobs, chunksize=1):
                if result:
                    failures.append(result)
        print(f"{len(jobs)} filter and style runs compared in {time.time() - start:.1f} s")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
