#!/usr/bin/env python3
"""Independent checks of the shipped looks, written from the formulas.

Reads every LUT of the built-in looks, the recipes and the demo look with its
own small .cube/VLT reader and checks, with NumPy:
  - every entry lies in 0..1;
  - the grey axis is monotone in each channel and its second differences are
    small (no clipping knee, no banding step);
  - the lattice is smooth along every axis (bounded second differences);
  - any two built-in looks differ by a mean CIEDE2000 of at least 3 over the
    24-patch chart, and each differs visibly from the identity;
  - skin stays plausible in every look not described as creative.
"""
import json
import os
import sys
import unittest

import numpy as np

ROOT = os.environ.get("VESK_ASSETS_ROOT") or os.path.join(
    os.environ.get("VESK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../../..")),
    "assets")

# The 24 chart patches as published sRGB 8-bit values (D65).
CHART = np.array([
    [115, 82, 68], [194, 150, 130], [98, 122, 157], [87, 108, 67], [133, 128, 177],
    [103, 189, 170], [214, 126, 44], [80, 91, 166], [193, 90, 99], [94, 60, 108],
    [157, 188, 64], [224, 163, 46], [56, 61, 150], [70, 148, 73], [175, 54, 60],
    [231, 199, 31], [187, 86, 149], [8, 133, 161], [243, 243, 242], [200, 200, 200],
    [160, 160, 160], [122, 122, 121], [85, 85, 85], [52, 52, 52]], dtype=float) / 255.0


def read_lut(path):
    """A 3D LUT as an (N, N, N, 3) array indexed [b, g, r]."""
    vlt = False
    size = None
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            t = line.strip()
            if not t:
                continue
            if t.lower().startswith("# panasonic vlt file"):
                vlt = True
                continue
            if t.startswith("#"):
                continue
            up = t.upper()
            if up.startswith("TITLE") or up.startswith("DOMAIN_"):
                continue
            if up.startswith("LUT_3D_SIZE"):
                size = int(t.split()[1])
                continue
            rows.append([float(v) for v in t.split()])
    data = np.array(rows, dtype=float)
    if vlt:
        assert np.all(data == np.round(data)), path
        data = data / 4095.0
    assert size is not None and data.shape == (size ** 3, 3), path
    return data.reshape(size, size, size, 3)


def sample(cube, rgb):
    """Trilinear lookup of (M, 3) inputs in 0..1."""
    n = cube.shape[0]
    p = np.clip(rgb, 0, 1) * (n - 1)
    i0 = np.minimum(np.floor(p).astype(int), n - 1)
    i1 = np.minimum(i0 + 1, n - 1)
    f = p - i0
    out = np.zeros_like(rgb)
    for db in (0, 1):
        for dg in (0, 1):
            for dr in (0, 1):
                w = ((f[:, 0] if dr else 1 - f[:, 0]) * (f[:, 1] if dg else 1 - f[:, 1]) *
                     (f[:, 2] if db else 1 - f[:, 2]))
                b = i1[:, 2] if db else i0[:, 2]
                g = i1[:, 1] if dg else i0[:, 1]
                r = i1[:, 0] if dr else i0[:, 0]
                out += w[:, None] * cube[b, g, r]
    return out


def srgb_to_lab(rgb):
    c = np.where(rgb <= 0.04045, rgb / 12.92, ((rgb + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124564, 0.3575761, 0.1804375],
                  [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = c @ m.T / np.array([0.95047, 1.0, 1.08883])
    e = 216 / 24389
    f = np.where(xyz > e, np.cbrt(xyz), (24389 / 27 * xyz + 16) / 116)
    return np.stack([116 * f[:, 1] - 16, 500 * (f[:, 0] - f[:, 1]), 200 * (f[:, 1] - f[:, 2])], 1)


def ciede2000(lab1, lab2):
    L1, a1, b1 = lab1.T
    L2, a2, b2 = lab2.T
    C1, C2 = np.hypot(a1, b1), np.hypot(a2, b2)
    Cb = (C1 + C2) / 2
    G = 0.5 * (1 - np.sqrt(Cb ** 7 / (Cb ** 7 + 25 ** 7)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    C1p, C2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dLp = L2 - L1
    dCp = C2p - C1p
    dh = h2p - h1p
    dh = np.where(C1p * C2p == 0, 0, np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh)))
    dHp = 2 * np.sqrt(C1p * C2p) * np.sin(np.radians(dh / 2))
    Lbp = (L1 + L2) / 2
    Cbp = (C1p + C2p) / 2
    hs = h1p + h2p
    hbp = np.where(C1p * C2p == 0, hs,
                   np.where(np.abs(h1p - h2p) <= 180, hs / 2,
                            np.where(hs < 360, (hs + 360) / 2, (hs - 360) / 2)))
    T = (1 - 0.17 * np.cos(np.radians(hbp - 30)) + 0.24 * np.cos(np.radians(2 * hbp)) +
         0.32 * np.cos(np.radians(3 * hbp + 6)) - 0.20 * np.cos(np.radians(4 * hbp - 63)))
    dtheta = 30 * np.exp(-(((hbp - 275) / 25) ** 2))
    Rc = 2 * np.sqrt(Cbp ** 7 / (Cbp ** 7 + 25 ** 7))
    Sl = 1 + 0.015 * (Lbp - 50) ** 2 / np.sqrt(20 + (Lbp - 50) ** 2)
    Sc = 1 + 0.045 * Cbp
    Sh = 1 + 0.015 * Cbp * T
    Rt = -np.sin(np.radians(2 * dtheta)) * Rc
    return np.sqrt((dLp / Sl) ** 2 + (dCp / Sc) ** 2 + (dHp / Sh) ** 2 +
                   Rt * (dCp / Sc) * (dHp / Sh))


def load_manifest(rel):
    with open(os.path.join(ROOT, rel), encoding="utf-8") as f:
        return json.load(f)


def all_luts():
    """(id, cube) of the built-in looks, then the recipes' LUTs and the demo."""
    looks = [(l["id"], read_lut(os.path.join(ROOT, l["file"])))
             for l in load_manifest("looks/builtin/manifest.json")["luts"]]
    recipes = [(l["id"], read_lut(os.path.join(ROOT, l["file"])))
               for l in load_manifest("looks/recipes/manifest.json")["luts"]]
    demo = [("demo-look", read_lut(os.path.join(ROOT, "demo-look.cube")))]
    return looks, recipes + demo


class CiedeOracle(unittest.TestCase):
    def test_published_pairs(self):
        # Pairs 1, 7 and 17 of Sharma, Wu and Dalal's CIEDE2000 test data.
        a = np.array([[50, 2.6772, -79.7751], [50, 0, 0], [50, 2.5, 0]])
        b = np.array([[50, 0, -82.7485], [50, -1, 2], [73, 25, -18]])
        np.testing.assert_allclose(ciede2000(a, b), [2.0425, 2.3669, 27.1492], atol=1e-4)


class LookTables(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.looks, cls.others = all_luts()

    def test_counts(self):
        self.assertEqual(len(self.looks), 39)
        for lid, cube in self.looks:
            self.assertEqual(cube.shape[0], 33, lid)

    def test_entries_in_range(self):
        for lid, cube in self.looks + self.others:
            self.assertGreaterEqual(cube.min(), 0.0, lid)
            self.assertLessEqual(cube.max(), 1.0, lid)

    def test_grey_axis_monotone_and_smooth(self):
        for lid, cube in self.looks + self.others:
            n = cube.shape[0]
            grey = np.array([cube[i, i, i] for i in range(n)])
            d1 = np.diff(grey, axis=0)
            self.assertTrue(np.all(d1 > 0), f"{lid}: grey axis not rising")
            # In units of the lattice step: a hard clip or a band jump would
            # show up as a second difference near the slope itself.
            d2 = np.abs(np.diff(grey, 2, axis=0)) * (n - 1) ** 2
            self.assertLess(d2.max(), 12.0, f"{lid}: grey axis bends too sharply")
            # A toe and a soft shoulder: flatter at the ends than in the middle.
            luma = grey @ np.array([0.2126, 0.7152, 0.0722])
            slope = np.diff(luma) * (n - 1)
            mid = slope[n // 2 - 3:n // 2 + 3].mean()
            self.assertLess(slope[0], mid, f"{lid}: no toe")
            self.assertLess(slope[-1], mid, f"{lid}: no shoulder")

    def test_lattice_smooth_everywhere(self):
        for lid, cube in self.looks + self.others:
            n = cube.shape[0]
            worst = 0.0
            for axis in range(3):
                d2 = np.abs(np.diff(cube, 2, axis=axis)) * (n - 1) ** 2
                worst = max(worst, d2.max())
            # A band step of 1/8 would read 128 here.
            self.assertLess(worst, 160.0, f"{lid}: lattice bends too sharply")

    def test_skin_plausible_outside_creative_looks(self):
        # The two skin patches keep their hue within 25 degrees and their
        # chroma within 0.4..1.6 times, except in looks described as
        # creative and in monochrome ones.
        described = {l["id"]: l.get("description", "")
                     for l in load_manifest("looks/builtin/manifest.json")["luts"]}
        skin = CHART[[0, 1]]
        ref = srgb_to_lab(skin)
        checked = 0
        for lid, cube in self.looks:
            chart = srgb_to_lab(np.clip(sample(cube, CHART), 0, 1))
            # Monochrome, toned or not: the chroma hardly varies over the chart.
            if "Creative." in described[lid] or np.hypot(chart[:, 1], chart[:, 2]).std() < 4:
                continue
            checked += 1
            lab = srgb_to_lab(np.clip(sample(cube, skin), 0, 1))
            dh = np.degrees(np.arctan2(lab[:, 2], lab[:, 1]) - np.arctan2(ref[:, 2], ref[:, 1]))
            gain = np.hypot(lab[:, 1], lab[:, 2]) / np.hypot(ref[:, 1], ref[:, 2])
            self.assertLess(np.abs(dh).max(), 25.0, f"{lid}: skin hue moves {dh}")
            self.assertTrue(np.all((gain > 0.4) & (gain < 1.6)), f"{lid}: skin chroma x{gain}")
        self.assertGreater(checked, 20)

    def test_looks_are_distinct(self):
        labs = {lid: srgb_to_lab(np.clip(sample(cube, CHART), 0, 1)) for lid, cube in self.looks}
        ident = srgb_to_lab(CHART)
        ids = list(labs)
        for lid in ids:
            self.assertGreaterEqual(ciede2000(labs[lid], ident).mean(), 3.0,
                                    f"{lid} is too close to the identity")
        worst = (1e9, None, None)
        for i in range(len(ids)):
            for j in range(i + 1, len(ids)):
                d = ciede2000(labs[ids[i]], labs[ids[j]]).mean()
                if d < worst[0]:
                    worst = (d, ids[i], ids[j])
        self.assertGreaterEqual(worst[0], 3.0, f"{worst[1]} and {worst[2]} differ by {worst[0]:.2f}")


if __name__ == "__main__":
    if os.environ.get("VESK_ASSETS_REPORT"):
        looks, _ = all_luts()
        labs = {lid: srgb_to_lab(np.clip(sample(c, CHART), 0, 1)) for lid, c in looks}
        ident = srgb_to_lab(CHART)
        pairs = []
        ids = list(labs)
        for i in range(len(ids)):
            print(f"{ids[i]:18s} vs identity {ciede2000(labs[ids[i]], ident).mean():6.2f}")
            for j in range(i + 1, len(ids)):
                pairs.append((ciede2000(labs[ids[i]], labs[ids[j]]).mean(), ids[i], ids[j]))
        for d, a, b in sorted(pairs)[:25]:
            print(f"{d:6.2f} {a} {b}")
        sys.exit(0)
    unittest.main()
