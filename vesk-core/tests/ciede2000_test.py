"""CIEDE2000 of the C interface against the 34 published test pairs of the
formula's implementation notes (Sharma, Wu, Dalal 2005), to 4 decimals,
and CIE76 and the sRGB path against a NumPy model of the formulas."""
import ctypes
import json
import os
import sys

import numpy as np

lib = ctypes.CDLL(os.environ["VESK_CORE_LIB"])
D3 = ctypes.c_double * 3
for name in ("vesk_delta_e2000", "vesk_delta_e2000_lab", "vesk_delta_e76_lab"):
    getattr(lib, name).restype = ctypes.c_double
    getattr(lib, name).argtypes = [ctypes.POINTER(ctypes.c_double)] * 2

failures = []
with open(os.path.join(os.environ["VESK_TEST_DATA"], "ciede2000-pairs.json")) as f:
    pairs = json.load(f)["pairs"]
assert len(pairs) == 34
for p in pairs:
    a = D3(p["L1"], p["a1"], p["b1"])
    b = D3(p["L2"], p["a2"], p["b2"])
    for x, y in ((a, b), (b, a)):  # the formula is symmetric in its pairs
        d = lib.vesk_delta_e2000_lab(x, y)
        if abs(round(d, 4) - p["dE"]) > 1e-9:
            failures.append(f"pair {p['pair']}: {d:.6f} != {p['dE']}")


def srgb_to_lab(rgb):
    rgb = np.asarray(rgb, dtype=float)
    lin = np.where(rgb <= 0.04045, rgb / 12.92, ((rgb + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124564, 0.3575761, 0.1804375],
                  [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = m @ lin / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > 0.008856, np.cbrt(xyz), 7.787 * xyz + 16 / 116)
    return np.array([116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])])


def ciede2000(l1, l2):
    L1, a1, b1 = l1
    L2, a2, b2 = l2
    cbar = (np.hypot(a1, b1) + np.hypot(a2, b2)) / 2
    g = 0.5 * (1 - np.sqrt(cbar**7 / (cbar**7 + 25.0**7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = 0.0 if a1p == 0 and b1 == 0 else np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = 0.0 if a2p == 0 and b2 == 0 else np.degrees(np.arctan2(b2, a2p)) % 360
    dh = h2p - h1p
    if dh > 180:
        dh -= 360
    elif dh < -180:
        dh += 360
    dH = 0.0 if c1p * c2p == 0 else 2 * np.sqrt(c1p * c2p) * np.sin(np.radians(dh / 2))
    if c1p * c2p == 0:
        hbar = h1p + h2p
    elif abs(h1p - h2p) <= 180:
        hbar = (h1p + h2p) / 2
    elif h1p + h2p < 360:
        hbar = (h1p + h2p + 360) / 2
    else:
        hbar = (h1p + h2p - 360) / 2
    lbar, cbarp = (L1 + L2) / 2, (c1p + c2p) / 2
    t = (1 - 0.17 * np.cos(np.radians(hbar - 30)) + 0.24 * np.cos(np.radians(2 * hbar))
         + 0.32 * np.cos(np.radians(3 * hbar + 6)) - 0.20 * np.cos(np.radians(4 * hbar - 63)))
    sl = 1 + 0.015 * (lbar - 50) ** 2 / np.sqrt(20 + (lbar - 50) ** 2)
    sc = 1 + 0.045 * cbarp
    sh = 1 + 0.015 * cbarp * t
    dtheta = 30 * np.exp(-(((hbar - 275) / 25) ** 2))
    rc = 2 * np.sqrt(cbarp**7 / (cbarp**7 + 25.0**7))
    rt = -np.sin(np.radians(2 * dtheta)) * rc
    dl, dc = (L2 - L1) / sl, (c2p - c1p) / sc
    dhh = dH / sh
    return np.sqrt(max(0.0, dl * dl + dc * dc + dhh * dhh + rt * dc * dhh))


rng = np.random.default_rng(7)
for i in range(2000):
    x = rng.uniform(-0.05, 1.05, 3)
    y = rng.uniform(-0.05, 1.05, 3)
    if i % 10 == 0:
        y[:] = y[0]  # achromatic partner
    got = lib.vesk_delta_e2000(D3(*x), D3(*y))
    want = ciede2000(srgb_to_lab(x), srgb_to_lab(y))
    if not abs(got - want) <= 1e-9 * max(1.0, want):
        failures.append(f"sRGB {x} {y}: {got} != {want}")
    la, lb = srgb_to_lab(x), srgb_to_lab(y)
    got76 = lib.vesk_delta_e76_lab(D3(*la), D3(*lb))
    if not abs(got76 - np.linalg.norm(la - lb)) <= 1e-12 * max(1.0, got76):
        failures.append(f"CIE76 {la} {lb}: {got76}")

if failures:
    print("\n".join(failures[:40]))
    sys.exit(1)
print("ok")
