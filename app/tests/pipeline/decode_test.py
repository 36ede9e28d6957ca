#!/usr/bin/env python3
"""Display P3 pictures decode to sRGB: the decoder's bytes against a NumPy
model built from the published primaries and the D65 white point."""
import os
import subprocess
import sys
import tempfile

import numpy as np

PROBE = os.path.join(os.environ["VESK_APP_PROBE_DIR"], "app_decode_probe")


def rgb_to_xyz(primaries, white):
    """The RGB-to-XYZ matrix of a colour space from its chromaticities."""
    xyz = np.array([[x / y, 1.0, (1 - x - y) / y] for x, y in primaries]).T
    wx, wy = white
    w = np.array([wx / wy, 1.0, (1 - wx - wy) / wy])
    s = np.linalg.solve(xyz, w)
    return xyz * s


def decode(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def encode(v):
    return np.where(v <= 0.0031308, v * 12.92, 1.055 * np.power(np.maximum(v, 0), 1 / 2.4) - 0.055)


def main():
    d65 = (0.3127, 0.3290)
    p3 = rgb_to_xyz([(0.680, 0.320), (0.265, 0.690), (0.150, 0.060)], d65)
    srgb = rgb_to_xyz([(0.640, 0.330), (0.300, 0.600), (0.150, 0.060)], d65)
    m = np.linalg.inv(srgb) @ p3

    x, y = np.meshgrid(np.arange(32), np.arange(32))
    src = np.stack([x * 8 + 4, y * 8 + 2, (x * 37 + y * 11) & 255], axis=-1).astype(np.float64) / 255

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "p3.png")
        subprocess.run([PROBE, "p3", path], check=True)
        out = subprocess.run([PROBE, "decode", path], check=True, capture_output=True, text=True).stdout.split()
    w, h = int(out[0]), int(out[1])
    assert (w, h) == (32, 32), (w, h)
    got = np.array([[int(row[i:i + 2], 16) for i in range(0, len(row), 2)] for row in out[2:]]).reshape(32, 32, 4)

    lin = decode(src) @ m.T
    want = np.rint(encode(np.clip(lin, 0, 1)) * 255)
    diff = np.abs(got[..., :3] - want)
    assert (got[..., 3] == 255).all()
    assert diff.max() <= 1, f"largest difference {diff.max()} at {np.unravel_index(diff.argmax(), diff.shape)}"
    # The conversion did happen: saturated P3 colours leave the sRGB values.
    assert np.abs(got[..., :3] - np.rint(src * 255)).max() > 20
    print("Display P3 decode within", int(diff.max()), "of the model")
    return 0


if __name__ == "__main__":
    sys.exit(main())
