#!/usr/bin/env python3
"""Checks the journey's exported files with tools that share no code with
the application: ImageMagick decodes the PNG files, ffmpeg's lut3d filter and
OpenColorIO's ocioconvert apply the exported cube, and a NumPy model of a
trilinear cube lookup is written here from the .cube format itself.

Usage: journey_oracles.py <outdir>   (the files are in <outdir>/files)

  the exported cube (lab.cube): LUT_3D_SIZE 33, 35,937 data rows, every
    number written with "." (the journey runs under a German locale), and
    ffmpeg and ocioconvert both load it;
  the photo exported after "Use as LUT" (after-lut.png): the size of
    before.png, opaque, and within one level per channel of ffmpeg
    (trilinear, truncating to 8 bits), of ocioconvert (trilinear through a
    configuration, rounding) and of the NumPy model (trilinear, rounding)
    applying the cube to before.png. ocioconvert --lut interpolates
    tetrahedrally; its difference is printed, not held to one level;
  the fit report shown with the cube (lab-report.json): 24 patches whose
    inputs are the published chart's colours, whose fitted colours are the
    exported cube sampled at them, and whose ΔE2000 follows the formula.

Prints the largest difference per channel against each oracle; exits 1 on
any failed check.
"""
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

CUBE = "lab.cube"
BEFORE = "before.png"
AFTER = "after-lut.png"
SIZE = 33

failures = []
# Two colour spaces: the photo's values as they are, and the same through
# the cube, read with trilinear interpolation.
OCIO_CONFIG = """ocio_profile_version: 2

search_path: "."
strictparsing: true

roles:
  default: raw
  scene_linear: raw

displays:
  sRGB:
    - !<View> {name: Raw, colorspace: raw}

colorspaces:
  - !<ColorSpace>
    name: raw
    isdata: false

  - !<ColorSpace>
    name: cube
    isdata: false
    from_scene_reference: !<FileTransform> {src: lab.cube, interpolation: linear}
"""

# A number as the cube writer must write it whatever the locale: "." only.
NUMBER = re.compile(r"[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?")


def check(ok, what):
    print(("ok    " if ok else "FAIL  ") + what)
    if not ok:
        failures.append(what)
    return ok


def run(args, cwd=None):
    done = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.stderr.write(done.stderr.decode("utf-8", "replace"))
    return done


def image_size(path):
    done = run(["identify", "-format", "%w %h", path])
    if done.returncode != 0:
        return None
    w, h = done.stdout.decode().split()
    return int(w), int(h)


def decode_rgba8(path):
    """The PNG's pixels as an h x w x 4 uint8 array, decoded by ImageMagick."""
    size = image_size(path)
    if size is None:
        return None
    w, h = size
    done = run(["convert", path, "-depth", "8", "rgba:-"])
    if done.returncode != 0 or len(done.stdout) != w * h * 4:
        return None
    return np.frombuffer(done.stdout, dtype=np.uint8).reshape(h, w, 4)


def read_cube(text):
    """(size, domain min, domain max, table[b][g][r] -> rgb) of a 3D .cube."""
    size = None
    lo = np.zeros(3)
    hi = np.ones(3)
    rows = []
    bad_numbers = 0
    for line in text.splitlines():
        s = line.strip()
        if not s or s.startswith("#"):
            continue
        head = s.split()[0]
        if head == "TITLE":
            continue
        if head == "LUT_1D_SIZE":
            return None
        parts = s.split()
        if head in ("LUT_3D_SIZE", "DOMAIN_MIN", "DOMAIN_MAX"):
            parts = parts[1:]
        if not parts or not all(NUMBER.fullmatch(p) for p in parts):
            bad_numbers += 1
            continue
        if head == "LUT_3D_SIZE":
            size = int(float(parts[0]))
        elif head == "DOMAIN_MIN":
            lo = np.array([float(v) for v in parts[:3]])
        elif head == "DOMAIN_MAX":
            hi = np.array([float(v) for v in parts[:3]])
        elif len(parts) == 3:
            rows.append([float(p) for p in parts])
        else:
            bad_numbers += 1
    return size, lo, hi, np.array(rows), bad_numbers


# The published 8-bit sRGB values of the 24-patch ColorChecker chart, in
# reading order.
CHART = [
    (115, 82, 68), (194, 150, 130), (98, 122, 157), (87, 108, 67), (133, 128, 177), (103, 189, 170),
    (214, 126, 44), (80, 91, 166), (193, 90, 99), (94, 60, 108), (157, 188, 64), (224, 163, 46),
    (56, 61, 150), (70, 148, 73), (175, 54, 60), (231, 199, 31), (187, 86, 149), (8, 133, 161),
    (243, 243, 242), (200, 200, 200), (160, 160, 160), (122, 122, 121), (85, 85, 85), (52, 52, 52),
]


def srgb_to_lab(c):
    """sRGB (D65) to CIE L*a*b* with the seven-digit matrix and the rounded
    0.008856 / 7.787 constants of the lab's colour arithmetic."""
    c = np.asarray(c, dtype=np.float64)
    lin = np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
    r, g, b = lin
    x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047
    y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b
    z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883

    def f(t):
        return np.cbrt(t) if t > 0.008856 else 7.787 * t + 16.0 / 116.0

    fx, fy, fz = f(x), f(y), f(z)
    return 116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)


def delta_e2000(lab1, lab2):
    """CIEDE2000 with kL = kC = kH = 1, as published."""
    L1, a1, b1 = lab1
    L2, a2, b2 = lab2
    cbar = (np.hypot(a1, b1) + np.hypot(a2, b2)) / 2
    g = 0.5 * (1 - np.sqrt(cbar ** 7 / (cbar ** 7 + 25.0 ** 7)))
    a1p, a2p = (1 + g) * a1, (1 + g) * a2
    c1p, c2p = np.hypot(a1p, b1), np.hypot(a2p, b2)

    def hue(ap, b):
        if ap == 0 and b == 0:
            return 0.0
        h = np.degrees(np.arctan2(b, ap))
        return h + 360 if h < 0 else h

    h1p, h2p = hue(a1p, b1), hue(a2p, b2)
    dL = L2 - L1
    dC = c2p - c1p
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
    Lbar = (L1 + L2) / 2
    Cbar = (c1p + c2p) / 2
    t = (1 - 0.17 * np.cos(np.radians(hbar - 30)) + 0.24 * np.cos(np.radians(2 * hbar))
         + 0.32 * np.cos(np.radians(3 * hbar + 6)) - 0.20 * np.cos(np.radians(4 * hbar - 63)))
    sl = 1 + 0.015 * (Lbar - 50) ** 2 / np.sqrt(20 + (Lbar - 50) ** 2)
    sc = 1 + 0.045 * Cbar
    sh = 1 + 0.015 * Cbar * t
    dtheta = 30 * np.exp(-(((hbar - 275) / 25) ** 2))
    rc = 2 * np.sqrt(Cbar ** 7 / (Cbar ** 7 + 25.0 ** 7))
    rt = -np.sin(np.radians(2 * dtheta)) * rc
    q = (dL / sl) ** 2 + (dC / sc) ** 2 + (dH / sh) ** 2 + rt * (dC / sc) * (dH / sh)
    return float(np.sqrt(max(0.0, q)))


def model_sample(points, size, lo, hi, table):
    """Trilinear samples of the cube at points in 0..1, clamped to 0..1."""
    lut = table.reshape(size, size, size, 3)
    pos = np.clip((np.asarray(points, dtype=np.float64) - lo) / (hi - lo) * (size - 1), 0, size - 1)
    i0 = np.minimum(np.floor(pos).astype(np.int64), size - 2)
    f = pos - i0
    out = np.zeros(pos.shape)
    for db in (0, 1):
        for dg in (0, 1):
            for dr in (0, 1):
                w = ((f[:, 2] if db else 1 - f[:, 2]) * (f[:, 1] if dg else 1 - f[:, 1])
                     * (f[:, 0] if dr else 1 - f[:, 0]))[:, None]
                out += w * lut[i0[:, 2] + db, i0[:, 1] + dg, i0[:, 0] + dr]
    return np.clip(out, 0, 1)


def check_report(report_path, size, lo, hi, table):
    """The fit report the application showed, against the exported cube, the
    published chart and CIEDE2000 from its formulas."""
    import json
    with open(report_path, "rb") as f:
        report = json.loads(f.read().decode("utf-8"))
    patches = report.get("patches", [])
    check(report.get("fittedSize") == SIZE, "the report is of a %d-cube fit" % SIZE)
    if not check(len(patches) == 24, "the report holds 24 patches (%d)" % len(patches)):
        return
    inputs = np.array([p["input"] for p in patches])
    chart = np.array(CHART, dtype=np.float64) / 255.0
    worst_input = float(np.abs(inputs - chart).max())
    check(worst_input < 1e-9, "the patches' inputs are the published chart's colours (off by %.3g)" % worst_input)
    fitted = np.array([p["fitted"] for p in patches])
    sampled = model_sample(inputs, size, lo, hi, table)
    worst_fit = float(np.abs(fitted - sampled).max())
    print("      fitted colours vs the exported cube sampled here: off by up to %.3g" % worst_fit)
    check(worst_fit < 1e-6, "each patch's fitted colour is the exported cube at its input")
    worst_de = 0.0
    for p in patches:
        de = delta_e2000(srgb_to_lab(p["fitted"]), srgb_to_lab(p["target"]))
        worst_de = max(worst_de, abs(de - p["de2000"]))
    print("      patch ΔE2000 vs the formula here: off by up to %.3g" % worst_de)
    check(worst_de < 1e-6, "each patch's ΔE2000 is CIEDE2000 of its fitted and target colours")


def model_apply(rgb, size, lo, hi, table):
    """Trilinear lookup of 8-bit pixels, the result rounded half away from
    zero and clamped to 0..255 (red varies fastest in the table)."""
    lut = table.reshape(size, size, size, 3)  # [b][g][r]
    v = rgb.astype(np.float64) / 255.0
    pos = (v - lo) / (hi - lo) * (size - 1)
    pos = np.clip(pos, 0, size - 1)
    i0 = np.minimum(np.floor(pos).astype(np.int64), size - 2)
    f = pos - i0
    r0, g0, b0 = i0[..., 0], i0[..., 1], i0[..., 2]
    fr, fg, fb = f[..., 0:1], f[..., 1:2], f[..., 2:3]
    out = np.zeros(rgb.shape[:-1] + (3,))
    for db, wb in ((0, 1 - fb), (1, fb)):
        for dg, wg in ((0, 1 - fg), (1, fg)):
            for dr, wr in ((0, 1 - fr), (1, fr)):
                out += wb * wg * wr * lut[b0 + db, g0 + dg, r0 + dr]
    scaled = out * 255.0
    rounded = np.sign(scaled) * np.floor(np.abs(scaled) + 0.5)
    return np.clip(rounded, 0, 255).astype(np.int64)


def report_difference(name, got, want):
    """Range of got - want per channel, printed; returns (lowest, highest)."""
    d = got.astype(np.int64) - want.astype(np.int64)
    lows = [int(d[..., c].min()) for c in range(3)]
    highs = [int(d[..., c].max()) for c in range(3)]
    count = [int((d[..., c] != 0).sum()) for c in range(3)]
    print("      %-11s diff R %+d..%+d G %+d..%+d B %+d..%+d · pixels differing R %d G %d B %d of %d"
          % (name, lows[0], highs[0], lows[1], highs[1], lows[2], highs[2], count[0], count[1], count[2],
             d.shape[0] * d.shape[1]))
    return min(lows), max(highs)


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: journey_oracles.py <outdir>\n")
        return 2
    files = os.path.join(sys.argv[1], "files")
    cube_path = os.path.join(files, CUBE)
    before_path = os.path.join(files, BEFORE)
    after_path = os.path.join(files, AFTER)
    for p in (cube_path, before_path, after_path):
        if not check(os.path.isfile(p), "file present: " + os.path.relpath(p, sys.argv[1])):
            return 1

    # ---- the second process's PNG files, as pngcheck and ImageMagick see them ----
    project_path = os.path.join(files, "project-16.png")
    if check(os.path.isfile(project_path), "file present: files/project-16.png"):
        check(run(["pngcheck", "-q", project_path]).returncode == 0, "pngcheck: project-16.png is clean")
        done = run(["identify", "-format", "%w %h %z %[channels]", project_path])
        check(done.returncode == 0 and done.stdout.decode().split()[:3] == ["820", "820", "16"],
              "identify: project-16.png is 820 x 820, 16 bits (%s)" % done.stdout.decode().strip())
    check(run(["pngcheck", "-q", after_path]).returncode == 0, "pngcheck: after-lut.png is clean")

    # ---- the exported cube ----
    with open(cube_path, "rb") as f:
        raw = f.read()
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        check(False, "the cube is UTF-8 text")
        return 1
    parsed = read_cube(text)
    if not check(parsed is not None, "the cube is a 3D cube"):
        return 1
    size, lo, hi, table, bad_numbers = parsed
    check(size == SIZE, "LUT_3D_SIZE %d (read %s)" % (SIZE, size))
    check(len(table) == SIZE ** 3, "%d data rows (read %d)" % (SIZE ** 3, len(table)))
    check(bad_numbers == 0, "every size, domain and data line holds numbers written with '.' (%d others)"
          % bad_numbers)
    if size != SIZE or len(table) != SIZE ** 3:
        return 1

    report_path = os.path.join(files, "lab-report.json")
    if check(os.path.isfile(report_path), "file present: files/lab-report.json"):
        check_report(report_path, size, lo, hi, table)

    before = decode_rgba8(before_path)
    after = decode_rgba8(after_path)
    if not check(before is not None and after is not None, "ImageMagick decodes before.png and after-lut.png"):
        return 1
    check(after.shape == before.shape, "after-lut.png has before.png's size %dx%d" % (before.shape[1], before.shape[0]))
    check(bool((before[..., 3] == 255).all()), "before.png is opaque")
    check(bool((after[..., 3] == 255).all()), "after-lut.png is opaque")
    if after.shape != before.shape:
        return 1
    h, w = before.shape[:2]

    with tempfile.TemporaryDirectory(prefix="vesk-oracles-") as tmp:
        # Both tools read the cube and the photo from the work folder, so no
        # path needs escaping in ffmpeg's filter text.
        with open(os.path.join(tmp, "lab.cube"), "wb") as f:
            f.write(raw)
        with open(os.path.join(tmp, "before.rgb"), "wb") as f:
            f.write(np.ascontiguousarray(before[..., :3]).tobytes())
        subprocess.run(["cp", before_path, os.path.join(tmp, "before.png")], check=True)

        # ffmpeg: lut3d with trilinear interpolation; 8-bit output truncates.
        done = run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                    "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "%dx%d" % (w, h), "-i", "before.rgb",
                    "-vf", "lut3d=file=lab.cube:interp=trilinear",
                    "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "ffmpeg.rgb"], cwd=tmp)
        ff = None
        if check(done.returncode == 0, "ffmpeg's lut3d loads the cube and applies it"):
            data = open(os.path.join(tmp, "ffmpeg.rgb"), "rb").read()
            if check(len(data) == w * h * 3, "ffmpeg wrote %dx%d RGB" % (w, h)):
                ff = np.frombuffer(data, dtype=np.uint8).reshape(h, w, 3)

        # ocioconvert: a file transform of the cube; 8-bit output rounds.
        # "--lut" interpolates a cube tetrahedrally (OpenColorIO's best);
        # the comparison uses the same file transform with trilinear
        # interpolation, asked for through a two-space configuration.
        done = run(["ocioconvert", "--lut", "lab.cube", "before.png", "ocio-lut.png"], cwd=tmp)
        oc_tetra = None
        if check(done.returncode == 0, "ocioconvert --lut loads the cube and applies it"):
            img = decode_rgba8(os.path.join(tmp, "ocio-lut.png"))
            if check(img is not None and img.shape == before.shape, "ocioconvert --lut wrote %dx%d" % (w, h)):
                oc_tetra = img[..., :3]
        with open(os.path.join(tmp, "config.ocio"), "w") as f:
            f.write(OCIO_CONFIG)
        env = dict(os.environ, OCIO=os.path.join(tmp, "config.ocio"))
        done = subprocess.run(["ocioconvert", "before.png", "raw", "ocio.png", "cube"], cwd=tmp, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        oc = None
        if done.returncode != 0:
            sys.stderr.write(done.stderr.decode("utf-8", "replace"))
        if check(done.returncode == 0, "ocioconvert applies the cube as a trilinear file transform"):
            img = decode_rgba8(os.path.join(tmp, "ocio.png"))
            if check(img is not None and img.shape == before.shape, "ocioconvert wrote %dx%d" % (w, h)):
                oc = img[..., :3]

    model = model_apply(before[..., :3], size, lo, hi, table)
    got = after[..., :3]
    print("      the application against each oracle (levels of 255):")
    for name, want in (("ffmpeg", ff), ("ocioconvert", oc), ("NumPy model", model)):
        if want is None:
            continue
        low, high = report_difference(name, got, want)
        check(low >= -1 and high <= 1, "after-lut.png within one level per channel of " + name)
        if name == "ffmpeg":
            # ffmpeg cuts the fraction off where the application rounds: the
            # application is never below it.
            check(low >= 0, "after-lut.png never below ffmpeg's truncated result")
    if oc_tetra is not None:
        # Another interpolation, so not held to one level: shown only.
        print("      for information, against ocioconvert --lut (tetrahedral):")
        report_difference("ocio --lut", got, oc_tetra)
    if ff is not None and oc is not None:
        print("      the oracles against each other:")
        report_difference("ffmpeg/ocio", ff, oc)

    if failures:
        print("%d oracle check(s) failed" % len(failures))
        return 1
    print("all oracle checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
