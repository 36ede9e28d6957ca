"""NumPy models of the packed-RGB effects, the accident effects and the grain
sample, written from their formulas, compared byte for byte (and bit for bit
for the grain) with the shared library through ctypes."""
import ctypes
import math
import os
import sys

import numpy as np

lib = ctypes.CDLL(os.environ["VESK_CORE_LIB"])
u8p = ctypes.POINTER(ctypes.c_uint8)
lib.vesk_flash_falloff.argtypes = [u8p, ctypes.c_size_t, ctypes.c_size_t] + [ctypes.c_double] * 4
lib.vesk_long_exposure_polar.argtypes = [u8p, ctypes.c_size_t, ctypes.c_size_t, ctypes.c_int32] + [ctypes.c_double] * 3
lib.vesk_accident_crush.argtypes = [u8p, ctypes.c_size_t, ctypes.c_double]
lib.vesk_accident_fringe.argtypes = [u8p, ctypes.c_int32, ctypes.c_int32, ctypes.c_double]
lib.vesk_accident_halation.argtypes = [u8p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.c_double, ctypes.c_double]
lib.vesk_accident_shake.argtypes = [u8p, u8p, ctypes.c_int32, ctypes.c_int32, ctypes.c_uint64, ctypes.c_double]
lib.vesk_grain_sample.argtypes = [ctypes.c_uint64, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_double)] + [ctypes.c_double] * 3
for f in ("vesk_flash_falloff", "vesk_long_exposure_polar", "vesk_accident_crush", "vesk_accident_fringe",
          "vesk_accident_halation", "vesk_accident_shake", "vesk_grain_sample"):
    getattr(lib, f).restype = ctypes.c_int32

failures = 0


def check(name, got, want):
    global failures
    if not np.array_equal(got, want):
        diff = np.argwhere(got != want)
        print(f"FAIL {name}: {len(diff)} values differ, first at {diff[0]}: got {got[tuple(diff[0])]} want {want[tuple(diff[0])]}")
        failures += 1
    else:
        print(f"ok   {name}")


def ptr(a):
    return a.ctypes.data_as(u8p)


F = np.float32


def round_away32(v):
    a = np.abs(v)
    f = np.floor(a)
    r = f + (a - f >= F(0.5)).astype(F)
    return np.sign(v) * r


def to_byte32(v):
    r = round_away32(v.astype(F))
    r = np.where(np.isnan(r), F(0), r)
    return np.clip(r, 0, 255).astype(np.uint8)


def to_byte64(v):
    a = np.abs(v)
    r = np.sign(v) * np.floor(a + 0.5)
    r = np.where(np.isnan(r), 0.0, r)
    return np.clip(r, 0, 255).astype(np.uint8)


def flash_model(img, cx, cy, strength, radius):
    h, w, _ = img.shape
    cx, cy, strength, radius = F(cx), F(cy), F(strength), F(radius)
    y, x = np.mgrid[0:h, 0:w].astype(F)
    dy = y - cy
    dx = x - cx
    d2 = dy * dy + dx * dx
    gain = strength / (d2 / (radius * radius) + F(1)) + F(1)
    out = img.copy()
    out[..., 0] = to_byte32(gain * img[..., 0].astype(F) * F(1.02))
    out[..., 1] = to_byte32(gain * img[..., 1].astype(F))
    out[..., 2] = to_byte32(gain * img[..., 2].astype(F) * F(0.98))
    return out


def long_exposure_model(img, n, cx, cy, mix):
    h, w, _ = img.shape
    cx, cy = F(cx), F(cy)
    m = F(min(max(mix, 0.0), 1.0))
    y, x = np.mgrid[0:h, 0:w].astype(F)
    wsum = np.zeros((h, w), F)
    csum = np.zeros((h, w, 3), F)
    src = img.astype(F)
    for l in range(1, n + 1):
        t = F(l) / F(n)
        sx = round_away32(x + (cx - x) * t)
        sy = round_away32(y + (cy - y) * t)
        ok = (sx >= 0) & (sx < w) & (sy >= 0) & (sy < h)
        wt = F(1) - t
        ix = np.where(ok, sx, 0).astype(np.int64)
        iy = np.where(ok, sy, 0).astype(np.int64)
        wsum = np.where(ok, wsum + wt, wsum)
        csum = np.where(ok[..., None], csum + wt * src[iy, ix], csum)
    with np.errstate(invalid="ignore", divide="ignore"):
        avg = np.where((wsum > 0)[..., None], csum / wsum[..., None], src)
    return to_byte32(m * (avg - src) + src)


def crush_model(img, a):
    v = img.astype(np.float64) / 255.0
    r, g, b = v[..., 0], v[..., 1], v[..., 2]
    Y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    k = (Y - 0.5) * a * 0.15
    r2 = r + a * r * (1 - r) * (2 * r - 1) + k * 4 * r * (1 - r)
    g2 = g + a * g * (1 - g) * (2 * g - 1)
    b2 = b + a * b * (1 - b) * (2 * b - 1) - k * 4 * b * (1 - b)
    return np.stack([to_byte64(np.clip(c, 0, 1) * 255.0) for c in (r2, g2, b2)], axis=-1)


def bilinear(ch, X, Y):
    h, w = ch.shape
    x0 = np.floor(X).astype(np.int64)
    y0 = np.floor(Y).astype(np.int64)
    x1 = np.minimum(x0 + 1, w - 1)
    y1 = np.minimum(y0 + 1, h - 1)
    fx = X - x0
    fy = Y - y0
    p = ch.astype(np.float64)
    return (1 - fy) * ((1 - fx) * p[y0, x0] + fx * p[y0, x1]) + fy * ((1 - fx) * p[y1, x0] + fx * p[y1, x1])


def fringe_model(img, amount):
    h, w, _ = img.shape
    a = min(max(amount, -0.05), 0.05)
    cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    out = img.copy()
    for c, k in ((0, 1 + a), (2, 1 - a)):
        X = np.clip(cx + k * (x - cx), 0, w - 1)
        Y = np.clip(cy + k * (y - cy), 0, h - 1)
        out[..., c] = to_byte64(bilinear(img[..., c], X, Y))
    return out


def halation_model(img, radius, threshold, strength):
    h, w, _ = img.shape
    s = min(max(strength, 0.0), 1.0)
    t = min(max(threshold, 0.0), 0.99)
    r = 1 if radius == 0 else (radius if 1 <= radius <= 63 else 64)
    R, G, B = (img[..., c].astype(np.float64) for c in range(3))
    Y = R * 0.2126 / 255 + G * 0.7152 / 255 + B * 0.0722 / 255
    m = np.clip((Y - t) / (1 - t), 0, 1).astype(F)
    div = F(2 * r + 1)
    xs = np.arange(w)
    hs = np.zeros_like(m)
    for k in range(-r, r + 1):
        hs = hs + m[:, np.clip(xs + k, 0, w - 1)]
    hs = hs / div
    ys = np.arange(h)
    gl = np.zeros_like(m)
    for k in range(-r, r + 1):
        gl = gl + hs[np.clip(ys + k, 0, h - 1), :]
    gl = gl / div
    u = s * gl.astype(np.float64) * 0.8
    return np.stack([to_byte64(u * 255 + R), to_byte64(0.55 * u * 255 + G), to_byte64(0.35 * u * 255 + B)], axis=-1)


M64 = (1 << 64) - 1
GOLD = 0x9E3779B97F4A7C15


def splitmix(state):
    while True:
        state = (state + GOLD) & M64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        yield z ^ (z >> 31)


def shake_model(img, seed, amount):
    h, w, _ = img.shape
    A = min(max(amount, 0.0), 64.0)
    g = splitmix(seed ^ GOLD)
    u = [(next(g) >> 11) * 2.0 ** -53 for _ in range(3)]
    dx = A * (2 * u[0] - 1)
    dy = A * (2 * u[1] - 1)
    th = A * (2 * u[2] - 1) * 0.0008
    c, s = math.cos(th), math.sin(th)
    cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    X = np.clip(cx + c * (x - cx - dx) + s * (y - cy - dy), 0, w - 1)
    Y = np.clip(cy - s * (x - cx - dx) + c * (y - cy - dy), 0, h - 1)
    return np.stack([to_byte64(bilinear(img[..., ch], X, Y)) for ch in range(3)], axis=-1)


def fmix64(k):
    k ^= k >> 33
    k = (k * 0xFF51AFD7ED558CCD) & M64
    k ^= k >> 33
    k = (k * 0xC4CEB9FE1A85EC53) & M64
    return k ^ (k >> 33)


def grain_model(seed, x, y, amount, size, colour):
    amount = min(max(amount, 0.0), 1.0)
    size = min(max(size, 0.5), 64.0)
    colour = min(max(colour, 0.0), 1.0)
    if amount == 0:
        return (0.0, 0.0, 0.0)

    def hv(salt, i, j):
        k = seed ^ salt ^ ((i * 0x9E3779B97F4A7C15) & M64) ^ ((j * 0xC2B2AE3D27D4EB4F) & M64)
        return (fmix64(k) >> 11) * 2.0 ** -53

    def lerp(a, b, t):
        return a + t * (b - a)

    def n(ox, oy, salt):
        px = (x + ox) / size
        py = (y + oy) / size
        ix, iy = math.floor(px), math.floor(py)
        tx, ty = px - ix, py - iy
        wx = tx * tx * (3 - 2 * tx)
        wy = ty * ty * (3 - 2 * ty)
        return lerp(lerp(hv(salt, ix, iy), hv(salt, ix + 1, iy), wx),
                    lerp(hv(salt, ix, iy + 1), hv(salt, ix + 1, iy + 1), wx), wy)

    m = n(0, 0, 0)
    shared = (2 * m - 1) * (1 - colour)
    chans = (n(0, 0, GOLD), n(37, -19, (2 * GOLD) & M64), n(74, -38, (3 * GOLD) & M64))
    return tuple(amount * ((2 * c - 1) * colour + shared) for c in chans)


rng = np.random.default_rng(2024)


def photo(h, w):
    """A smooth picture with noise and a few bright patches."""
    y, x = np.mgrid[0:h, 0:w]
    base = np.stack([(x * 255 // max(w - 1, 1)), (y * 255 // max(h - 1, 1)), ((x + y) * 3) % 256], axis=-1)
    img = np.clip(base + rng.integers(-30, 30, size=(h, w, 3)), 0, 255).astype(np.uint8)
    img[h // 3:h // 3 + 3, w // 2:w // 2 + 4] = 255
    return img


# Flash falloff, single precision.
for (h, w, cx, cy, st, rad) in [(31, 47, 23.5, 15.5, 1.3, 9.0), (20, 20, -5.0, 40.0, -0.6, 13.7),
                                (8, 64, 3.25, 1.0, 7.0, 0.75)]:
    img = photo(h, w)
    got = img.copy()
    assert lib.vesk_flash_falloff(ptr(got), w, h, cx, cy, st, rad) == 0
    check(f"flash {w}x{h} c=({cx},{cy}) s={st} r={rad}", got, flash_model(img, cx, cy, st, rad))

# Polar long exposure, single precision.
for (h, w, n, cx, cy, mix) in [(23, 31, 7, 15.0, 11.0, 1.0), (17, 40, 12, -3.5, 30.25, 0.6),
                               (9, 9, 2, 4.0, 4.0, 0.35), (12, 20, 33, 19.5, 0.5, 0.9)]:
    img = photo(h, w)
    got = img.copy()
    assert lib.vesk_long_exposure_polar(ptr(got), w, h, n, cx, cy, mix) == 0
    check(f"long exposure {w}x{h} n={n} c=({cx},{cy}) mix={mix}", got, long_exposure_model(img, n, cx, cy, mix))

# Crush.
for a in (0.25, 0.8, 1.0):
    img = rng.integers(0, 256, size=(1, 4096, 3), dtype=np.uint8)
    got = img.copy()
    assert lib.vesk_accident_crush(ptr(got), 4096, a) == 0
    check(f"crush a={a}", got, crush_model(img, a))

# Fringe.
for (h, w, a) in [(25, 38, 0.05), (10, 13, -0.031), (40, 7, 0.2)]:
    img = photo(h, w)
    got = img.copy()
    assert lib.vesk_accident_fringe(ptr(got), w, h, a) == 0
    check(f"fringe {w}x{h} a={a}", got, fringe_model(img, a))

# Halation.
for (h, w, r, t, s) in [(30, 41, 4, 0.6, 0.9), (20, 25, 0, 0.0, 0.3), (12, 70, 70, 0.85, 1.0), (33, 9, -2, 0.95, 0.5)]:
    img = photo(h, w)
    got = img.copy()
    assert lib.vesk_accident_halation(ptr(got), w, h, r, t, s) == 0
    check(f"halation {w}x{h} r={r} t={t} s={s}", got, halation_model(img, r, t, s))

# Shake.
for (h, w, seed, a) in [(30, 40, 1, 3.0), (25, 25, 0xDEADBEEFCAFEF00D, 64.0), (16, 50, 12345, 0.7)]:
    img = photo(h, w)
    got = np.zeros_like(img)
    assert lib.vesk_accident_shake(ptr(img), ptr(got), w, h, seed, a) == 0
    check(f"shake {w}x{h} seed={seed} a={a}", got, shake_model(img, seed, a))

# Grain, bit for bit.
out = (ctypes.c_double * 3)()
bad = 0
cases = 0
for seed in (0, 7, 0xFFFFFFFFFFFFFFFF, 0x0123456789ABCDEF):
    for (amount, size, colour) in [(0.2, 3.0, 0.5), (1.0, 0.5, 1.0), (0.7, 64.0, 0.0), (0.05, 7.3, 0.25), (0.4, 100.0, 2.0)]:
        for x in (-2147483648, -1234, -1, 0, 3, 17, 2147483647):
            for y in (-999, -7, 0, 1, 31, 2147483647):
                assert lib.vesk_grain_sample(seed, x, y, out, amount, size, colour) == 0
                want = grain_model(seed, x, y, amount, size, colour)
                cases += 1
                if tuple(out) != want:
                    bad += 1
                    if bad < 5:
                        print("grain mismatch", seed, x, y, amount, size, colour, tuple(out), want)
if bad:
    print(f"FAIL grain: {bad} of {cases} samples differ")
    failures += 1
else:
    print(f"ok   grain ({cases} samples)")

print(f"{failures} failed")
sys.exit(1 if failures else 0)
