"""NumPy model of the component factory (highlights, shadows, edges) on
unscaled pictures, run against app_component_factory_probe byte for byte."""
import os
import subprocess
import tempfile
import unittest

import numpy as np

PROBE = os.path.join(os.environ.get("VESK_APP_PROBE_DIR", "."), "app_component_factory_probe")


def straight(px):
    buf = px.astype(np.int64)
    a = buf[..., 3]
    part = (a >= 1) & (a <= 254)
    safe = np.where(part, a, 1)[..., None]
    buf[..., :3] = np.where(part[..., None], np.minimum(buf[..., :3] * 255 // safe, 255), buf[..., :3])
    return buf


def select(px, mode):
    s = straight(px)
    r, g, b = (s[..., c].astype(np.float64) for c in range(3))
    L = 0.2126 * (r / 255.0) + 0.7152 * (g / 255.0) + 0.0722 * (b / 255.0)
    if mode == "highlights":
        on = L > 0.62
        t = (L - 0.62) / 0.38
    else:
        on = L < 0.42
        t = (0.42 - L) / 0.42
    a = np.where(on, np.trunc(np.minimum(t, 1.0) * 255.0), 0).astype(np.int64)
    out = np.zeros_like(s)
    out[..., :3] = s[..., :3] * a[..., None] // 255
    out[..., 3] = a
    out[a == 0] = 0
    return out.astype(np.uint8)


def edges(px):
    s = straight(px).astype(np.float64)
    Y = 0.2126 * s[..., 0] + 0.7152 * s[..., 1] + 0.0722 * s[..., 2]
    h, w = Y.shape
    out = np.zeros((h, w, 4), dtype=np.uint8)
    if w < 3 or h < 3:
        return out
    gx = Y[1:-1, 2:] - Y[1:-1, :-2]
    gy = Y[2:, 1:-1] - Y[:-2, 1:-1]
    v = np.trunc(np.minimum(np.sqrt(gx * gx + gy * gy) * 2.2, 255.0)).astype(np.uint8)
    out[1:-1, 1:-1] = v[..., None]
    return out


def random_picture(rng, w, h):
    kind = rng.integers(0, 4, size=(h, w))
    a = np.where(kind == 0, 0, np.where(kind == 1, 255, rng.integers(0, 256, size=(h, w))))
    c = np.minimum((rng.random((h, w, 3)) * (a[..., None] + 1)).astype(np.int64), a[..., None])
    return np.concatenate([c, a[..., None]], axis=-1).astype(np.uint8)


class ComponentFactoryModel(unittest.TestCase):
    def run_probe(self, px, mode):
        h, w, _ = px.shape
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, "in.raw"), os.path.join(d, "out.raw")
            px.tofile(src)
            size = subprocess.run([PROBE, mode, src, str(w), str(h), dst], check=True, capture_output=True,
                                  text=True).stdout.split()
            self.assertEqual([int(v) for v in size], [w, h])
            return np.fromfile(dst, dtype=np.uint8).reshape(h, w, 4)

    def test_random_pictures(self):
        rng = np.random.default_rng(31)
        fixtures = [random_picture(rng, w, h) for (w, h) in [(29, 19), (3, 3), (2, 7), (64, 1)]]
        # Opaque greys and colours around the selection thresholds.
        ramp = np.zeros((4, 256, 4), dtype=np.uint8)
        ramp[..., 3] = 255
        ramp[0, :, :3] = np.arange(256)[:, None]
        ramp[1, :, 0] = np.arange(256)
        ramp[2, :, 1] = np.arange(256)
        ramp[3, :, 2] = np.arange(256)
        fixtures.append(ramp)
        for px in fixtures:
            for mode, model in [("highlights", lambda p: select(p, "highlights")),
                                ("shadows", lambda p: select(p, "shadows")), ("edges", edges)]:
                with self.subTest(shape=px.shape, mode=mode):
                    np.testing.assert_array_equal(self.run_probe(px, mode), model(px))

    def test_half_way_greys(self):
        g = np.zeros((1, 256, 4), dtype=np.uint8)
        g[..., :3] = np.arange(256)[:, None]
        g[..., 3] = 255
        self.assertEqual(select(g, "highlights")[0, 207, 3], 128)
        self.assertEqual(select(g, "shadows")[0, 53, 3], 128)
        self.assertEqual(select(g, "highlights")[0, 255, 3], 255)


if __name__ == "__main__":
    unittest.main()
