"""The brush mix against a NumPy model written from its formula:
out = round((1 - a) A + a B), a = mask / 255, halves away from zero, for
every mask value on random sample pairs (extremes included)."""
import os
import subprocess
import sys
import tempfile

import numpy as np

PROBE = os.path.join(os.environ.get("VESK_APP_PROBE_DIR", "."), "app_recipe_renderer_probe")


def model(a, b, mask):
    w = (mask.astype(np.float64) / 255.0)[:, None]
    v = (1.0 - w) * a.astype(np.float64) + w * b.astype(np.float64)
    # Halves away from zero, exactly: the fraction is exact below 2^52.
    t = np.floor(v)
    return (t + (v - t >= 0.5)).astype(np.uint16)


def run(side, a, b, mask, tmp):
    paths = [os.path.join(tmp, n) for n in ("a.u16", "b.u16", "mask.u8", "out.u16")]
    a.astype("<u2").tofile(paths[0])
    b.astype("<u2").tofile(paths[1])
    mask.astype(np.uint8).tofile(paths[2])
    subprocess.run([PROBE, "mix", paths[0], paths[1], paths[2], str(side), paths[3]], check=True)
    return np.fromfile(paths[3], dtype="<u2").reshape(-1, 4)


def main():
    rng = np.random.default_rng(20261226)
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        side = 820
        n = side * side
        a = rng.integers(0, 65536, size=(n, 4), dtype=np.int64)
        b = rng.integers(0, 65536, size=(n, 4), dtype=np.int64)
        # Extremes and the published pair in the first pixels.
        a[:4] = [[0, 65535, 0, 65535], [65535, 0, 65535, 0], [1000, 1000, 0, 65535],
                 [32767, 32768, 1, 65534]]
        b[:4] = [[65535, 0, 65535, 0], [0, 65535, 0, 65535], [2000, 2000, 65535, 0],
                 [32768, 32767, 65534, 1]]
        mask = (np.arange(n) % 256).astype(np.uint8)  # every value, many times
        mask[2] = 128
        out = run(side, a, b, mask, tmp)
        want = model(a, b, mask)
        bad = np.argwhere(out != want)
        if len(bad):
            k, c = bad[0]
            print(f"mix differs at pixel {k} sample {c}: mask {mask[k]} A {a[k, c]} B {b[k, c]}"
                  f" -> {out[k, c]}, model {want[k, c]} ({len(bad)} samples differ)")
            failures += 1
        if out[2, 0] != 1502:
            print(f"1000 / 2000 at 128 gave {out[2, 0]}, not 1502")
            failures += 1
        zero, full = mask == 0, mask == 255
        if not (np.array_equal(out[zero], a[zero]) and np.array_equal(out[full], b[full])):
            print("mask 0 must keep A and 255 take B exactly")
            failures += 1
        for m in range(256):
            sel = mask == m
            if not np.array_equal(out[sel], want[sel]):
                print(f"mask value {m} differs")
                failures += 1
                break

        # Buffers that disagree in size give A unchanged.
        small = run(4, a[:16], b[:15], mask[:16], tmp)
        if not np.array_equal(small, a[:16]):
            print("a short B must give A")
            failures += 1
    if failures:
        sys.exit(1)
    print("brush mix matches the model for all 256 mask values")


if __name__ == "__main__":
    main()
