"""NumPy model of the element effects, run against app_element_fx_probe.

The model is written from the effect rules: straight colour between the
un-premultiply and the premultiply, flips, tint, alpha smoothing with the box
blur, and the drop shadow laid under the picture; every result must match
the probe byte for byte.
"""
import os
import subprocess
import tempfile
import unittest

import numpy as np

PROBE = os.path.join(os.environ.get("VESK_APP_PROBE_DIR", "."), "app_element_fx_probe")


def rna(v):
    """Round halves away from zero."""
    v = np.asarray(v, dtype=np.float64)
    t = np.trunc(v)
    return t + np.where(np.abs(v - t) >= 0.5, np.sign(v), 0.0)


def rgb(text):
    if text.startswith("#"):
        text = text[1:]
    if len(text) != 6:
        return (0.0, 0.0, 0.0)
    body = text[1:] if text[0] == "+" else text
    if not body or any(c not in "0123456789abcdefABCDEF" for c in body):
        return (0.0, 0.0, 0.0)
    v = int(body, 16)
    return (float((v >> 16) & 255), float((v >> 8) & 255), float(v & 255))


def box_1d(plane, r, axis):
    """Sums of the window i - r .. i + r along an axis, zeros outside,
    divided by 2r + 1 with truncation."""
    p = np.moveaxis(plane.astype(np.int64), axis, -1)
    n = p.shape[-1]
    pad = np.zeros(p.shape[:-1] + (r,), dtype=np.int64)
    q = np.concatenate([pad, p, pad], axis=-1)
    cs = np.concatenate([np.zeros(p.shape[:-1] + (1,), dtype=np.int64), np.cumsum(q, axis=-1)], axis=-1)
    idx = np.arange(n)
    sums = cs[..., idx + 2 * r + 1] - cs[..., idx]
    return np.moveaxis(sums // (2 * r + 1), -1, axis)


def box_blur(plane, r):
    if r <= 0:
        return plane.copy()
    return box_1d(box_1d(plane, r, 1), r, 0)


def process(px, s):
    h, w, _ = px.shape
    buf = px.astype(np.int64)
    a = buf[..., 3]
    part = (a >= 1) & (a <= 254)
    safe = np.where(part, a, 1)[..., None]
    buf[..., :3] = np.where(part[..., None], np.minimum(buf[..., :3] * 255 // safe, 255), buf[..., :3])

    if s.get("flipH"):
        buf = buf[:, ::-1].copy()
    if s.get("flipV"):
        buf = buf[::-1].copy()

    colorize = s.get("colorize", 0.0)
    if colorize > 0:
        tint = rgb(s.get("colorizeHex", "#FF3B7A"))
        f = min(colorize, 1.0)
        keep = buf[..., 3] == 0
        for c in range(3):
            v = np.clip(rna(f * tint[c] + (1 - f) * buf[..., c].astype(np.float64)), 0, 255).astype(np.int64)
            buf[..., c] = np.where(keep, buf[..., c], v)

    smooth = s.get("smooth", 0.0)
    if smooth > 0:
        radius = int(np.clip(rna(smooth * 1.2), 1, 12))
        buf[..., 3] = box_blur(buf[..., 3], radius)

    opacity = s.get("shadowOpacity", 0.0)
    if s.get("shadowOn") and opacity > 0:
        mask = buf[..., 3].copy()
        b = int(rna(s.get("shadowBlur", 0.0)))
        if b >= 1:
            mask = box_blur(mask, min(b, 40))
        dx = int(rna(s.get("shadowDx", 0.0) / 100 * w))
        dy = int(rna(s.get("shadowDy", 0.0) / 100 * h))
        S = rgb(s.get("shadowHex", "#000000"))
        o = min(opacity, 1.0)
        ys, xs = np.mgrid[0:h, 0:w]
        sy, sx = ys - dy, xs - dx
        inside = (sx >= 0) & (sx < w) & (sy >= 0) & (sy < h)
        m = np.where(inside, mask[np.clip(sy, 0, h - 1), np.clip(sx, 0, w - 1)], 0).astype(np.float64)
        B = o * m / 255
        D = buf[..., 3].astype(np.float64) / 255
        F = D + B * (1 - D)
        lit = F > 0
        safeF = np.where(lit, F, 1.0)
        out = np.zeros_like(buf)
        for c in range(3):
            v = np.clip(rna((S[c] * B * (1 - D) + D * buf[..., c].astype(np.float64)) / safeF), 0, 255)
            out[..., c] = np.where(lit, v, 0).astype(np.int64)
        out[..., 3] = np.where(lit, np.minimum(rna(F * 255), 255), 0).astype(np.int64)
        buf = out

    a = buf[..., 3]
    res = buf.copy()
    mid = (a > 0) & (a < 255)
    res[..., :3] = np.where(mid[..., None], (buf[..., :3] * a[..., None] + 127) // 255, buf[..., :3])
    res[a == 0] = 0
    return res.astype(np.uint8)


def random_picture(rng, w, h):
    kind = rng.integers(0, 4, size=(h, w))
    a = np.where(kind == 0, 0, np.where(kind == 1, 255, rng.integers(0, 256, size=(h, w))))
    c = (rng.random((h, w, 3)) * (a[..., None] + 1)).astype(np.int64)
    c = np.minimum(c, a[..., None])
    return np.concatenate([c, a[..., None]], axis=-1).astype(np.uint8)


def soft_cutout(w, h):
    """An opaque disc with a soft rim on transparency, the usual element."""
    ys, xs = np.mgrid[0:h, 0:w]
    d = np.hypot(xs - w * 0.45, ys - h * 0.55) / (min(w, h) * 0.35)
    a = np.clip((1.2 - d) * 255 / 0.4, 0, 255).astype(np.int64)
    r = (xs * 7 + ys * 3) % 256
    g = (xs * 2 + 90) % 256
    b = (ys * 5 + 40) % 256
    col = np.stack([r, g, b], axis=-1)
    pre = (col * a[..., None] + 127) // 255
    return np.concatenate([pre, a[..., None]], axis=-1).astype(np.uint8)


class ElementFxModel(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def run_probe(self, px, settings):
        h, w, _ = px.shape
        src = os.path.join(self.dir.name, "in.raw")
        dst = os.path.join(self.dir.name, "out.raw")
        px.tofile(src)
        args = [PROBE, "process", src, str(w), str(h), dst]
        for k, v in settings.items():
            if isinstance(v, bool):
                v = "1" if v else "0"
            args.append("%s=%s" % (k, repr(v) if isinstance(v, float) else v))
        subprocess.run(args, check=True)
        return np.fromfile(dst, dtype=np.uint8).reshape(h, w, 4)

    def check(self, px, settings):
        got = self.run_probe(px, settings)
        want = process(px, settings)
        bad = np.argwhere(np.any(got != want, axis=-1))
        self.assertEqual(len(bad), 0, "%s: %d pixels differ, first %s got %s want %s" % (
            settings, len(bad), bad[:1].tolist(), got[tuple(bad[0])] if len(bad) else None,
            want[tuple(bad[0])] if len(bad) else None))

    CASES = [
        {},
        {"flipH": True},
        {"flipV": True},
        {"flipH": True, "flipV": True},
        {"colorize": 0.5, "colorizeHex": "#ff0000"},
        {"colorize": 0.37, "colorizeHex": "#FF3B7A"},
        {"colorize": 2.0, "colorizeHex": "+12345"},
        {"colorize": 0.8, "colorizeHex": "#12345"},
        {"smooth": 0.3},
        {"smooth": 1.25},
        {"smooth": 4.0},
        {"smooth": 50.0},
        {"shadowOn": True, "shadowOpacity": 0.6, "shadowDx": 10.0, "shadowDy": 12.5, "shadowHex": "#204060"},
        {"shadowOn": True, "shadowOpacity": 1.0, "shadowDx": -12.5, "shadowDy": -7.0, "shadowBlur": 2.5},
        {"shadowOn": True, "shadowOpacity": 0.35, "shadowBlur": 100.0, "shadowHex": "#ffffff"},
        {"shadowOn": True, "shadowOpacity": 3.0, "shadowDx": 30.0, "shadowBlur": 0.4},
        {"flipH": True, "colorize": 0.45, "colorizeHex": "#33aa77", "smooth": 2.0, "shadowOn": True,
         "shadowOpacity": 0.7, "shadowDx": 8.0, "shadowDy": -6.0, "shadowBlur": 3.0, "shadowHex": "#102030"},
        {"flipV": True, "colorize": 1.0, "colorizeHex": "#0000ff", "smooth": 12.0, "shadowOn": True,
         "shadowOpacity": 0.5, "shadowDx": -20.0, "shadowDy": 20.0, "shadowBlur": 40.0, "shadowHex": "#ff8800"},
    ]

    def test_random_pictures(self):
        rng = np.random.default_rng(20261226)
        for (w, h) in [(23, 17), (40, 9), (20, 4), (1, 1), (5, 31)]:  # 12.5 % of 20 and of 4 are halves
            px = random_picture(rng, w, h)
            for s in self.CASES:
                with self.subTest(size=(w, h), settings=s):
                    self.check(px, s)

    def test_soft_cutout(self):
        px = soft_cutout(64, 48)
        for s in self.CASES:
            with self.subTest(settings=s):
                self.check(px, s)

    def test_box_blur(self):
        rng = np.random.default_rng(5)
        for (w, h) in [(17, 13), (1, 8), (9, 1), (50, 30)]:
            plane = rng.integers(0, 256, size=(h, w)).astype(np.uint8)
            for r in [0, 1, 2, 5, 12, 40, 60]:
                src = os.path.join(self.dir.name, "plane.raw")
                dst = os.path.join(self.dir.name, "blur.raw")
                plane.tofile(src)
                subprocess.run([PROBE, "blur", src, str(w), str(h), str(r), dst], check=True)
                got = np.fromfile(dst, dtype=np.uint8).reshape(h, w)
                np.testing.assert_array_equal(got, box_blur(plane, r).astype(np.uint8), err_msg="r=%d" % r)
        one = np.zeros((5, 5), dtype=np.uint8)
        one[2, 2] = 255
        expected = np.zeros((5, 5), dtype=np.int64)
        expected[1:4, 1:4] = 28
        np.testing.assert_array_equal(box_blur(one, 1), expected)

    def test_rgb(self):
        for text in ["#FF3B7A", "ff3b7a", "+12345", "#+12345", "-12345", "#12345", "##123456", "0x1234",
                     " 12345", "12g456", "#", "", "#fff", "#ABCDEF"]:
            out = subprocess.run([PROBE, "rgb", text], check=True, capture_output=True, text=True).stdout.split()
            self.assertEqual(tuple(float(v) for v in out), rgb(text), text)
        self.assertEqual(rgb("+12345"), (1.0, 35.0, 69.0))


if __name__ == "__main__":
    unittest.main()
