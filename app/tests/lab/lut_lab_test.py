"""NumPy/SciPy oracles of the LUT lab: the sRGB to Lab conversion, CIEDE2000 and
CIE76 written from their formulas (and checked on the published CIEDE2000 test
pairs) measure the lab's reports; libpng reads the probe chart back; SciPy's
PchipInterpolator checks the curve evaluation."""

import base64
import ctypes
import json
import math
import os
import subprocess
import sys
import unittest

import numpy as np
from scipy.interpolate import PchipInterpolator

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VESK_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..", "..")))
PROBE_DIR = os.environ.get("VESK_APP_PROBE_DIR", os.path.join(SOURCE, "build", "app", "tests"))
PROBE = os.path.join(PROBE_DIR, "app_lut_lab_probe")
PAIRS = os.path.join(SOURCE, "app", "tests", "data", "lab", "ciede2000-pairs.json")

CHART = [
    (115, 82, 68), (194, 150, 130), (98, 122, 157), (87, 108, 67), (133, 128, 177),
    (103, 189, 170), (214, 126, 44), (80, 91, 166), (193, 90, 99), (94, 60, 108),
    (157, 188, 64), (224, 163, 46), (56, 61, 150), (70, 148, 73), (175, 54, 60),
    (231, 199, 31), (187, 86, 149), (8, 133, 161), (243, 243, 242), (200, 200, 200),
    (160, 160, 160), (122, 122, 121), (85, 85, 85), (52, 52, 52),
]
NAMES = [
    "dark skin", "light skin", "blue sky", "foliage", "blue flower", "bluish green",
    "orange", "purplish blue", "moderate red", "purple", "yellow green", "orange yellow",
    "blue", "green", "red", "yellow", "magenta", "cyan", "white 9.5", "neutral 8",
    "neutral 6.5", "neutral 5", "neutral 3.5", "black 2",
]


def run_probe(mode, stdin=None):
    out = subprocess.run([PROBE, mode], input=stdin, capture_output=True, check=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    return out.stdout


# ---- colour model, from the formulas -------------------------------------------------

def srgb_to_lab(rgb):
    c = np.asarray(rgb, dtype=float)
    with np.errstate(invalid="ignore"):
        lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    r, g, b = lin[..., 0], lin[..., 1], lin[..., 2]
    x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047
    y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b
    z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883

    def f(t):
        return np.where(t > 0.008856, np.cbrt(t), 7.787 * t + 16.0 / 116.0)

    fx, fy, fz = f(x), f(y), f(z)
    return np.stack([116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)], axis=-1)


DEG = 180.0 / np.pi  # radians to degrees, as one factor
RAD = np.pi / 180.0
# The C library's atan2: NumPy's own can differ in the last bit, which flips
# the hue branch of the published pair 14 (a hue difference of exactly 180).
ATAN2 = np.vectorize(math.atan2, otypes=[float])


def rad(degrees):
    return degrees * RAD


def ciede2000(lab1, lab2):
    lab1, lab2 = np.asarray(lab1, float), np.asarray(lab2, float)
    L1, a1, b1 = lab1[..., 0], lab1[..., 1], lab1[..., 2]
    L2, a2, b2 = lab2[..., 0], lab2[..., 1], lab2[..., 2]
    cbar = (np.sqrt(a1 * a1 + b1 * b1) + np.sqrt(a2 * a2 + b2 * b2)) / 2
    c7 = cbar ** 7
    G = 0.5 * (1 - np.sqrt(c7 / (c7 + 6103515625.0)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    c1p, c2p = np.sqrt(a1p * a1p + b1 * b1), np.sqrt(a2p * a2p + b2 * b2)

    def hue(ap, b):
        h = ATAN2(b, ap) * DEG
        h = np.where(h < 0, h + 360, h)
        return np.where((ap == 0) & (b == 0), 0.0, h)

    h1p, h2p = hue(a1p, b1), hue(a2p, b2)
    dL = L2 - L1
    dC = c2p - c1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    prod = c1p * c2p
    dH = np.where(prod == 0, 0.0, 2 * np.sqrt(prod) * np.sin(rad(dh / 2)))
    hsum = h1p + h2p
    hbar = np.where(prod == 0, hsum,
                    np.where(np.abs(h1p - h2p) <= 180, hsum / 2,
                             np.where(hsum < 360, (hsum + 360) / 2, (hsum - 360) / 2)))
    Lbar = (L1 + L2) / 2
    cbarp = (c1p + c2p) / 2
    T = (1 - 0.17 * np.cos(rad(hbar - 30)) + 0.24 * np.cos(rad(2 * hbar))
         + 0.32 * np.cos(rad(3 * hbar + 6)) - 0.20 * np.cos(rad(4 * hbar - 63)))
    SL = 1 + 0.015 * (Lbar - 50) ** 2 / np.sqrt(20 + (Lbar - 50) ** 2)
    SC = 1 + 0.045 * cbarp
    SH = 1 + 0.015 * cbarp * T
    dtheta = 30 * np.exp(-(((hbar - 275) / 25) ** 2))
    cp7 = cbarp ** 7
    RC = 2 * np.sqrt(cp7 / (cp7 + 6103515625.0))
    RT = -np.sin(rad(2 * dtheta)) * RC
    radicand = (dL / SL) ** 2 + (dC / SC) ** 2 + (dH / SH) ** 2 + RT * (dC / SC) * (dH / SH)
    return np.sqrt(np.maximum(radicand, 0))


def parse_cube(text):
    size, lo, hi, data = None, np.zeros(3), np.ones(3), []
    for line in text.split("\n"):
        t = line.strip()
        if not t or t.startswith("#") or t.startswith("TITLE"):
            continue
        if t.startswith("LUT_3D_SIZE"):
            size = int(t.split()[1])
        elif t.startswith("DOMAIN_MIN"):
            lo = np.array([float(v) for v in t.split()[1:4]])
        elif t.startswith("DOMAIN_MAX"):
            hi = np.array([float(v) for v in t.split()[1:4]])
        else:
            data.append([float(v) for v in t.split()])
    data = np.array(data)
    assert size is not None and data.shape == (size ** 3, 3)
    return size, lo, hi, data


def sample_cube(text, points):
    """Trilinear sampling, red fastest, lerps in the order red, green, blue."""
    n, lo, hi, data = parse_cube(text)
    pts = np.asarray(points, float)
    t = np.clip((pts - lo) / (hi - lo), 0, 1)
    p = t * (n - 1)
    i0 = np.floor(p).astype(int)
    i1 = np.minimum(i0 + 1, n - 1)
    f = p - i0

    def at(r, g, b):
        return data[r + n * (g + n * b)]

    def lerp(a, b, w):
        return a + (b - a) * w[:, None]

    r0, g0, b0 = i0[:, 0], i0[:, 1], i0[:, 2]
    r1, g1, b1 = i1[:, 0], i1[:, 1], i1[:, 2]
    fr, fg, fb = f[:, 0], f[:, 1], f[:, 2]
    c00 = lerp(at(r0, g0, b0), at(r1, g0, b0), fr)
    c10 = lerp(at(r0, g1, b0), at(r1, g1, b0), fr)
    c01 = lerp(at(r0, g0, b1), at(r1, g0, b1), fr)
    c11 = lerp(at(r0, g1, b1), at(r1, g1, b1), fr)
    return lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb)


def fit_stats(fitted, targets):
    a, b = srgb_to_lab(np.clip(fitted, 0, 1)), srgb_to_lab(targets)
    de00 = ciede2000(a, b)
    de76 = np.sqrt(((a - b) ** 2).sum(axis=-1))
    return de00, de76


def curve_model(points, x):
    """The monotone cubic as written for the lab's curve editor."""
    pts = sorted(points, key=lambda p: p[0])
    x = min(max(x, 0.0), 1.0)
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    n = len(pts)
    clamp = lambda v: min(max(v, 0.0), 1.0)
    if x <= xs[0]:
        return clamp(ys[0])
    if x >= xs[-1]:
        return clamp(ys[-1])
    h = [max(xs[k + 1] - xs[k], 1e-12) for k in range(n - 1)]
    d = [(ys[k + 1] - ys[k]) / h[k] for k in range(n - 1)]
    m = [0.0] * n
    if n == 2:
        m = [d[0], d[0]]
    else:
        for k in range(1, n - 1):
            if d[k - 1] * d[k] <= 0:
                m[k] = 0.0
            else:
                w1, w2 = 2 * h[k] + h[k - 1], 2 * h[k - 1] + h[k]
                m[k] = (w1 + w2) / (w1 / d[k - 1] + w2 / d[k])

        def end(h0, h1, d0, d1):
            s = ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1)
            if np.signbit(s) != np.signbit(d0):
                return 0.0
            if np.signbit(d0) != np.signbit(d1) and abs(s) > 3 * abs(d0):
                return 3 * d0
            return s

        m[0] = end(h[0], h[1], d[0], d[1])
        m[-1] = end(h[n - 2], h[n - 3], d[n - 2], d[n - 3])
    k = 0
    while k < n - 2 and not x <= xs[k + 1]:
        k += 1
    t = (x - xs[k]) / h[k]
    y = ((2 * t ** 3 - 3 * t ** 2 + 1) * ys[k] + h[k] * (t ** 3 - 2 * t ** 2 + t) * m[k]
         + (3 * t ** 2 - 2 * t ** 3) * ys[k + 1] + h[k] * (t ** 3 - t ** 2) * m[k + 1])
    return clamp(y)


# ---- libpng through its simplified reading interface ----------------------------------

class PngImage(ctypes.Structure):
    _fields_ = [("opaque", ctypes.c_void_p), ("version", ctypes.c_uint32),
                ("width", ctypes.c_uint32), ("height", ctypes.c_uint32),
                ("format", ctypes.c_uint32), ("flags", ctypes.c_uint32),
                ("colormap_entries", ctypes.c_uint32), ("warning_or_error", ctypes.c_uint32),
                ("message", ctypes.c_char * 64)]


def libpng_rgba(png):
    lib = ctypes.CDLL("libpng16.so.16")
    lib.png_image_begin_read_from_memory.argtypes = [ctypes.POINTER(PngImage), ctypes.c_void_p,
                                                     ctypes.c_size_t]
    lib.png_image_finish_read.argtypes = [ctypes.POINTER(PngImage), ctypes.c_void_p,
                                          ctypes.c_void_p, ctypes.c_int32, ctypes.c_void_p]
    lib.png_image_free.argtypes = [ctypes.POINTER(PngImage)]
    image = PngImage()
    image.version = 1  # PNG_IMAGE_VERSION
    src = ctypes.create_string_buffer(png, len(png))
    if not lib.png_image_begin_read_from_memory(ctypes.byref(image), src, len(png)):
        raise RuntimeError(image.message.decode())
    image.format = 3  # PNG_FORMAT_RGBA
    out = (ctypes.c_ubyte * (image.width * image.height * 4))()
    if not lib.png_image_finish_read(ctypes.byref(image), None, out, 0, None):
        raise RuntimeError(image.message.decode())
    w, h = image.width, image.height
    lib.png_image_free(ctypes.byref(image))
    return np.frombuffer(bytes(out), dtype=np.uint8).reshape(h, w, 4)


def expected_cells():
    """Colour of each of the 41 x 41 cells as the chart is drawn."""
    cells = [c for c in CHART]
    for b in range(10):
        for g in range(10):
            for r in range(10):
                cells.append(tuple(int(np.floor(255.0 * (v / 9.0) + 0.5)) for v in (r, g, b)))
    cells += [(0, 0, 0)] * (41 * 41 - len(cells))
    return cells


class ColourModel(unittest.TestCase):
    def test_published_ciede2000_pairs(self):
        with open(PAIRS) as f:
            pairs = json.load(f)["pairs"]
        self.assertEqual(len(pairs), 34)
        lab1 = np.array([[p["L1"], p["a1"], p["b1"]] for p in pairs])
        lab2 = np.array([[p["L2"], p["a2"], p["b2"]] for p in pairs])
        want = np.array([p["dE"] for p in pairs])
        got = ciede2000(lab1, lab2)
        np.testing.assert_allclose(got, want, atol=5e-5, rtol=0)
        np.testing.assert_allclose(ciede2000(lab2, lab1), want, atol=5e-5, rtol=0)

    def test_lab_reference_values(self):
        white = srgb_to_lab([1.0, 1.0, 1.0])
        self.assertAlmostEqual(white[0], 100.0000039, places=6)
        self.assertTrue(np.all(srgb_to_lab([0.0, 0.0, 0.0]) == 0))
        self.assertAlmostEqual(srgb_to_lab([0.5, 0.5, 0.5])[0], 53.38897, places=4)
        red_green = ciede2000(srgb_to_lab([1.0, 0, 0]), srgb_to_lab([0, 1.0, 0]))
        self.assertAlmostEqual(float(red_green), 86.608, places=3)


class KnownLook(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = json.loads(run_probe("known"))

    def test_targets_are_the_look_sampled_at_the_probe(self):
        inputs = np.array(self.data["inputs"])
        targets = np.array(self.data["targets"])
        self.assertEqual(inputs.shape, (1024, 3))
        model = np.clip(sample_cube(self.data["look"], inputs), 0, 1)
        np.testing.assert_allclose(targets, model, atol=1e-12, rtol=0)

    def test_report_statistics_match_the_model(self):
        inputs = np.array(self.data["inputs"])
        targets = np.array(self.data["targets"])
        rep = self.data["report"]
        fitted = np.clip(sample_cube(self.data["cube"], inputs), 0, 1)
        de00, de76 = fit_stats(fitted, targets)
        self.assertAlmostEqual(rep["meanDE2000"], de00.mean(), delta=1e-9)
        self.assertAlmostEqual(rep["maxDE2000"], de00.max(), delta=1e-9)
        self.assertAlmostEqual(rep["meanDE76"], de76.mean(), delta=1e-9)
        self.assertAlmostEqual(rep["maxDE76"], de76.max(), delta=1e-9)
        self.assertEqual(rep["pairs"], 1024)
        self.assertEqual(rep["fittedSize"], 17)
        self.assertEqual(rep["smoothness"], 0.05)
        self.assertGreater(rep["maxDE2000"], 0)

    def test_report_patches_are_the_chart(self):
        inputs = np.array(self.data["inputs"])
        targets = np.array(self.data["targets"])
        fitted = np.clip(sample_cube(self.data["cube"], inputs), 0, 1)
        de00, _ = fit_stats(fitted, targets)
        patches = self.data["report"]["patches"]
        self.assertEqual([p["id"] for p in patches], list(range(24)))
        self.assertEqual([p["name"] for p in patches], NAMES)
        for p in patches:
            i = p["id"]
            np.testing.assert_array_equal(p["input"], np.array(CHART[i]) / 255.0)
            np.testing.assert_allclose(p["target"], targets[i], atol=0, rtol=0)
            np.testing.assert_allclose(p["fitted"], fitted[i], atol=1e-12, rtol=0)
            self.assertAlmostEqual(p["de2000"], de00[i], delta=1e-9)


class ProbeChart(unittest.TestCase):
    def test_libpng_reads_every_cell(self):
        url = run_probe("dataurl").decode().strip()
        prefix = "data:image/png;base64,"
        self.assertTrue(url.startswith(prefix))
        self.assertNotIn("\n", url)
        png = base64.b64decode(url[len(prefix):], validate=True)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(png[12:16], b"IHDR")
        self.assertEqual(int.from_bytes(png[16:20], "big"), 820)
        self.assertEqual(int.from_bytes(png[20:24], "big"), 820)
        self.assertEqual(png[24], 8)  # bits per channel
        pixels = libpng_rgba(png)
        self.assertEqual(pixels.shape, (820, 820, 4))
        want = np.zeros((820, 820, 4), dtype=np.uint8)
        for i, c in enumerate(expected_cells()):
            y, x = 20 * (i // 41), 20 * (i % 41)
            want[y:y + 20, x:x + 20, :3] = c
        want[..., 3] = 255
        self.assertEqual(expected_cells()[25], (28, 0, 0))
        self.assertEqual(expected_cells()[24 + 5 + 50 + 500], (142, 142, 142))
        np.testing.assert_array_equal(pixels, want)


class Curves(unittest.TestCase):
    def evaluate(self, cases):
        payload = json.dumps({"cases": [{"points": p, "xs": xs} for p, xs in cases]})
        return json.loads(run_probe("curve", payload.encode()))["ys"]

    def test_random_sorted_points_match_pchip(self):
        rng = np.random.default_rng(20261226)
        cases = []
        for n in [2, 3, 3, 4, 5, 6, 8, 12] * 4:
            xs = np.sort(rng.uniform(0, 1, n))
            ys = rng.uniform(0, 1, n)
            if rng.uniform() < 0.5:
                ys = np.sort(ys)
            probe = list(rng.uniform(-0.2, 1.2, 40)) + list(xs)
            cases.append(([[float(a), float(b)] for a, b in zip(xs, ys)], [float(v) for v in probe]))
        got = self.evaluate(cases)
        for (points, probe), ys in zip(cases, got):
            px = np.array([p[0] for p in points])
            py = np.array([p[1] for p in points])
            spline = PchipInterpolator(px, py)
            want = np.clip(spline(np.clip(np.clip(probe, 0, 1), px[0], px[-1])), 0, 1)
            np.testing.assert_allclose(ys, want, atol=1e-12, rtol=0)

    def test_unsorted_and_equal_x_points_follow_the_formula(self):
        rng = np.random.default_rng(7)
        cases = []
        for n in [3, 4, 6, 9]:
            xs = rng.uniform(0, 1, n)
            ys = rng.uniform(0, 1, n)
            points = [[float(a), float(b)] for a, b in zip(xs, ys)]
            rng.shuffle(points)
            cases.append((points, [float(v) for v in rng.uniform(-0.1, 1.1, 30)]))
        cases.append(([[0.0, 0.0], [0.5, 0.2], [0.5, 0.8], [1.0, 1.0]], [0.1, 0.25, 0.5, 0.6, 0.9]))
        cases.append(([[0.3, 0.9], [0.3, 0.1], [0.3, 0.5]], [0.0, 0.3, 0.31, 1.0]))
        got = self.evaluate(cases)
        for (points, probe), ys in zip(cases, got):
            want = [curve_model(points, x) for x in probe]
            np.testing.assert_allclose(ys, want, atol=1e-12, rtol=0)
            self.assertTrue(all(0 <= y <= 1 for y in ys))
        # Shuffled points give the values of the same points sorted.
        sorted_cases = [(sorted(p, key=lambda q: q[0]), xs) for p, xs in cases[:4]]
        for a, b in zip(self.evaluate(sorted_cases), got[:4]):
            self.assertEqual(a, b)


class BenchFits(unittest.TestCase):
    def test_quality_of_the_bench_fits(self):
        data = json.loads(run_probe("benchfits"))
        looks = data["looks"]
        self.assertEqual(len(looks), 42)
        all_de = []
        for look in looks:
            fitted, targets = np.array(look["fitted"]), np.array(look["targets"])
            de00, _ = fit_stats(fitted, targets)
            self.assertAlmostEqual(look["meanDE2000"], de00.mean(), delta=1e-9)
            self.assertAlmostEqual(look["maxDE2000"], de00.max(), delta=1e-9)
            all_de.append(de00)
        de = np.concatenate(all_de)
        self.assertTrue(np.all(np.isfinite(de)))
        print("\nbench fits (42 looks x 1024 pairs, 17^3): dE2000 median %.4f, p95 %.4f, max %.4f;"
              " per-look mean %.4f..%.4f" % (np.median(de), np.percentile(de, 95), de.max(),
                                             min(l["meanDE2000"] for l in looks),
                                             max(l["meanDE2000"] for l in looks)),
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
