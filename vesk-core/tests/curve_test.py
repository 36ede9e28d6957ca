"""Curve::eval against SciPy's monotone PchipInterpolator (the same
three-point end slopes and harmonic-mean interior slopes) on random point
sets, and the flat continuation and 0..1 clamp outside the points."""
import os
import subprocess
import sys

import numpy as np
from scipy.interpolate import PchipInterpolator

PROBE = os.path.join(os.environ["VESK_PROBE_DIR"], "fit_probe")


def probe(points, xs):
    text = [str(len(points))] + [f"{x!r} {y!r}" for x, y in points]
    text += [str(len(xs))] + [repr(float(x)) for x in xs]
    out = subprocess.run([PROBE, "curve"], input="\n".join(text) + "\n", capture_output=True,
                         text=True, check=True).stdout
    return np.array([float(v) for v in out.split()])


failures = []
rng = np.random.default_rng(2104)
for case in range(300):
    n = int(rng.integers(2, 9))
    xs = np.sort(rng.choice(np.linspace(0.0, 1.0, 201), n, replace=False))
    if case % 4 == 0:
        ys = np.sort(rng.uniform(0, 1, n))  # monotone data
    else:
        ys = rng.uniform(0, 1, n)
    # SciPy's sign(0) is 0 where ours follows the sign bit; keep every
    # secant slope away from zero here (zero slopes are tested in C++).
    if np.any(np.diff(ys) == 0):
        continue
    pts = list(zip(xs.tolist(), ys.tolist()))
    order = rng.permutation(n)  # given out of order: the curve sorts
    q = np.concatenate([rng.uniform(-0.2, 1.2, 60), xs])
    got = probe([pts[i] for i in order], q)
    ref = PchipInterpolator(xs, ys)
    want = np.clip(ref(np.clip(q, xs[0], xs[-1])), 0.0, 1.0)
    err = np.max(np.abs(got - want))
    if err > 1e-12:
        failures.append(f"case {case}: {pts}: max diff {err}")
    # No overshoot on monotone data: values stay between neighbouring knots.
    if case % 4 == 0:
        dense = probe(pts, np.linspace(0, 1, 501))
        if np.any(np.diff(dense) < -1e-15):
            failures.append(f"case {case}: not monotone")

if failures:
    print("\n".join(failures[:20]))
    sys.exit(1)
print("ok")
