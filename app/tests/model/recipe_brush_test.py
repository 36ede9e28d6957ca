#!/usr/bin/env python3
"""The brush dab against a NumPy model written from its rules: radius
max(size / 2, 4), core 0.45 r, centre clamped to 0..canvas, the truncated
bounding box, the linear fall-off from 255 x 0.95 at the core to 0 at the
rim, truncation toward zero and a mask that is only ever raised; and the
overlay picture, straight (255, 96, 40, m) where m > 0, else zero."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

CANVAS = 820
PROBE = os.path.join(os.environ.get("VESK_APP_PROBE_DIR", "."), "app_recipe_brush_probe")


def dab(mask, x, y, size):
    half = size * 0.5
    r = half if half > 4 else 4.0
    k = 0.45 * r
    cx = min(max(x, 0.0), float(CANVAS))
    cy = min(max(y, 0.0), float(CANVAS))
    x0 = max(np.trunc(cx - r), 0.0)
    x1 = min(CANVAS - 1.0, np.trunc(cx + r))
    y0 = max(np.trunc(cy - r), 0.0)
    y1 = min(CANVAS - 1.0, np.trunc(cy + r))
    if x0 > x1 or y0 > y1:
        return
    cols = np.arange(int(x0), int(x1) + 1, dtype=np.float64)
    rows = np.arange(int(y0), int(y1) + 1, dtype=np.float64)
    jj, ii = np.meshgrid(rows, cols, indexing="ij")
    dx = ii + 0.5 - cx
    dy = jj + 0.5 - cy
    d = np.sqrt(dx * dx + dy * dy)
    peak = 255 * 0.95
    v = np.where(d <= k, peak, (1 - (d - k) / max(r - k, 0.001)) * peak)
    v = np.trunc(np.clip(v, 0, 255)).astype(np.uint8)
    v[d >= r] = 0
    box = mask[int(y0):int(y1) + 1, int(x0):int(x1) + 1]
    np.maximum(box, v, out=box)


def model(commands):
    mask = np.zeros((CANVAS, CANVAS), dtype=np.uint8)
    size = 110.0
    for cmd in commands:
        if cmd[0] == "size":
            size = float(cmd[1])
        else:
            dab(mask, float(cmd[1]), float(cmd[2]), size)
    return mask


def run_probe(commands):
    with tempfile.TemporaryDirectory() as tmp:
        mask_path = os.path.join(tmp, "mask.bin")
        overlay_path = os.path.join(tmp, "overlay.bin")
        text = "".join(" ".join(str(p) for p in cmd) + "\n" for cmd in commands)
        out = subprocess.run([PROBE, mask_path, overlay_path], input=text.encode(), capture_output=True,
                             check=True, timeout=120)
        mask = np.fromfile(mask_path, dtype=np.uint8)
        overlay = np.fromfile(overlay_path, dtype=np.uint8)
        return mask, overlay, out.stdout.decode()


CASES = {
    "left of the canvas, smallest brush": [("size", 2), ("dab", -50, 410)],
    "default brush, fractional centre": [("dab", 123.37, 456.81)],
    "overlapping dabs of several sizes": [("size", 60), ("dab", 400, 400), ("dab", 420.5, 405.25),
                                          ("size", 9), ("dab", 431, 400), ("size", 300), ("dab", 390, 380)],
    "corners and edges": [("size", 40), ("dab", 0, 0), ("dab", 820, 820), ("dab", 900, -3),
                          ("dab", 819.99, 0.01), ("dab", 410, 820)],
    "odd sizes": [("size", 7.3), ("dab", 50, 50), ("size", 8.0), ("dab", 70.5, 50.5),
                  ("size", 0), ("dab", 90, 90), ("size", -20), ("dab", 110, 110), ("size", 1641), ("dab", 10, 800)],
    "a stroke": [("size", 33)] + [("dab", 100 + 3.7 * i, 200 + 1.3 * i) for i in range(60)],
}


class BrushDab(unittest.TestCase):
    def test_mask_and_overlay_match_the_model(self):
        for name, commands in CASES.items():
            with self.subTest(name):
                mask, overlay, out = run_probe(commands)
                want = model(commands)
                self.assertEqual(mask.size, CANVAS * CANVAS)
                got = mask.reshape(CANVAS, CANVAS)
                diff = np.argwhere(got != want)
                self.assertEqual(len(diff), 0, f"first differences at (row, col) {diff[:5].tolist()}: "
                                               f"{[(int(got[r, c]), int(want[r, c])) for r, c in diff[:5]]}")
                self.assertLessEqual(int(got.max()), 242)
                # Format_RGBA8888 (straight alpha) is QImage format 17.
                self.assertIn("format 17 ", out)
                px = overlay.reshape(CANVAS, CANVAS, 4)
                on = want > 0
                self.assertTrue((px[~on] == 0).all())
                self.assertTrue((px[on][:, 0] == 255).all())
                self.assertTrue((px[on][:, 1] == 96).all())
                self.assertTrue((px[on][:, 2] == 40).all())
                self.assertTrue((px[on][:, 3] == want[on]).all())
                self.assertIn("renders-pending 1", out)

    def test_left_dab_covers_only_its_right_half(self):
        want = model(CASES["left of the canvas, smallest brush"])
        rows, cols = np.nonzero(want)
        self.assertTrue(cols.max() <= 3 and rows.min() >= 406 and rows.max() <= 413)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
