"""Python models of the element factory: the torn paper outline (vertex for
vertex, with the steps accumulated in double precision) and the radial ramp
of the light leak and the haze, whose stops are interpolated on straight
components."""
import math
import os
import subprocess
import tempfile
import unittest

import numpy as np

PROBE = os.path.join(os.environ.get("VESK_APP_PROBE_DIR", "."), "app_element_factory_probe")


def torn_outline(size):
    s = float(size)
    lower, upper = [], []
    x = 0.0
    while x < s:
        k = (int(x) * 37) % 9
        lower.append((x, (k * 0.004 + 0.1) * s))
        x = x + s / 14
    x = s
    while x > 0:
        j = (int(x) * 53) % 7
        upper.append((x, (j * 0.003 + 0.92) * s))
        x = x - s / 12
    return (0.0, 0.14 * s), lower, (s, 0.86 * s), upper


def probe_outline(size):
    out = subprocess.run([PROBE, "outline", str(size)], check=True, capture_output=True, text=True).stdout
    start, lower, corner, upper = None, [], None, []
    for line in out.splitlines():
        kind, x, y = line.split()
        p = (float(x), float(y))
        if kind == "start":
            start = p
        elif kind == "lower":
            lower.append(p)
        elif kind == "corner":
            corner = p
        else:
            upper.append(p)
    return start, lower, corner, upper


def ramp(t, stops):
    """Colour at relative radius t of stops [(pos, (r, g, b, a)), ...],
    interpolated per component (straight)."""
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if t <= p1:
            f = (t - p0) / (p1 - p0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return stops[-1][1]


def ramp_premultiplied(t, stops):
    """The same ramp interpolated on premultiplied colour, for contrast."""
    pre = [(p, (c[0] * c[3], c[1] * c[3], c[2] * c[3], c[3])) for p, c in stops]
    r, g, b, a = ramp(t, pre)
    return (r / a, g / a, b / a, a) if a > 0 else (0, 0, 0, 0)


GLOWS = {
    "lightLeak": ((0.78, 0.22), 0.72, [(0.0, (1, 0.72, 0.38, 0.55)), (0.42, (1, 0.45, 0.35, 0.28)),
                                      (1.0, (1, 0.45, 0.35, 0.0))]),
    "haze": ((0.5, 0.52), 0.68, [(0.0, (1, 0.92, 0.88, 0.42)), (0.5, (0.95, 0.78, 0.76, 0.2)),
                                (1.0, (0.9, 0.82, 0.9, 0.0))]),
}


class ElementFactoryModel(unittest.TestCase):
    def test_torn_outline_vertices(self):
        for size in [256, 7, 512, 100, 1, 13]:
            with self.subTest(size=size):
                want = torn_outline(size)
                got = probe_outline(size)
                self.assertEqual(got, want)
        start, lower, corner, upper = torn_outline(256)
        self.assertEqual(len(lower), 15)
        self.assertEqual(lower[-1][0], 255.99999999999991)
        self.assertEqual(len(upper), 12)
        self.assertAlmostEqual(corner[1], 220.16, places=12)
        self.assertEqual(len(torn_outline(7)[1]), 14)
        ys = [y for _, y in lower]
        self.assertTrue(25.6 <= min(ys) and max(ys) <= 33.8)

    def test_glow_ramps(self):
        for name, (centre, radius, stops) in GLOWS.items():
            for size in [512, 256]:
                with self.subTest(name=name, size=size), tempfile.TemporaryDirectory() as d:
                    out = os.path.join(d, "px.raw")
                    subprocess.run([PROBE, "straight", name, str(size), out], check=True)
                    px = np.fromfile(out, dtype=np.uint8).reshape(size, size, 4).astype(np.float64)
                    cx, cy, R = centre[0] * size, centre[1] * size, radius * size
                    worst_component, worst_premultiplied = 0.0, 0.0
                    for angle in np.linspace(0, 2 * math.pi, 16, endpoint=False):
                        for t in np.linspace(0.0, 0.95, 40):
                            x = int(cx + math.cos(angle) * t * R)
                            y = int(cy + math.sin(angle) * t * R)
                            if not (0 <= x < size and 0 <= y < size):
                                continue
                            tt = math.hypot(x + 0.5 - cx, y + 0.5 - cy) / R
                            want = ramp(tt, stops)
                            p = px[y, x]
                            self.assertLessEqual(abs(p[3] - 255 * want[3]), 3, (x, y, tt))
                            if p[3] >= 90:
                                err = max(abs(p[c] - 255 * want[c]) for c in range(3))
                                self.assertLessEqual(err, 3, (x, y, tt, p, want))
                                alt = ramp_premultiplied(tt, stops)
                                worst_component = max(worst_component, err)
                                worst_premultiplied = max(worst_premultiplied,
                                                          max(abs(p[c] - 255 * alt[c]) for c in range(3)))
                    # The premultiplied ramp would be visibly off on the leak,
                    # whose stops differ most in colour and alpha.
                    if name == "lightLeak":
                        self.assertGreater(worst_premultiplied, 8)


if __name__ == "__main__":
    unittest.main()
