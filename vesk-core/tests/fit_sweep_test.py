"""The cube fit against a NumPy model of the Jacobi sweep written from the
formulas (stencils, plain data weights, smoothness counts, clamped update),
at sizes 2 to 5 and 48, through the fit_probe program. Both do the same IEEE
operations in the same order, so the results must agree exactly."""
import os
import subprocess
import sys

import numpy as np

PROBE = os.path.join(os.environ["VESK_PROBE_DIR"], "fit_probe")


def model(inputs, targets, n, smooth, prior, iters):
    nodes = n ** 3
    v = np.where(np.isfinite(inputs), np.clip(np.nan_to_num(inputs), 0.0, 1.0), 0.0)
    pos = v * (n - 1)
    i = np.minimum(np.floor(pos).astype(np.int64), n - 2)
    f = pos - i
    count = len(inputs)
    idx = np.zeros((count, 8), dtype=np.int64)
    w = np.zeros((count, 8))
    for k in range(8):
        d = [(k >> a) & 1 for a in range(3)]
        idx[:, k] = (i[:, 0] + d[0]) + n * ((i[:, 1] + d[1]) + n * (i[:, 2] + d[2]))
        wk = np.ones(count)
        for a in range(3):
            wk = wk * (f[:, a] if d[a] else 1.0 - f[:, a])
        w[:, k] = wk
    D = np.zeros(nodes)
    np.add.at(D, idx.ravel(), w.ravel())  # unbuffered, in pair and corner order
    b, g, r = np.meshgrid(np.arange(n), np.arange(n), np.arange(n), indexing="ij")
    g0 = np.stack([r, g, b], axis=-1).reshape(nodes, 3) / (n - 1)
    inner = lambda a: ((a >= 1) & (a <= n - 2)).astype(float)
    C = (2.0 * (inner(r) + inner(g) + inner(b))).reshape(nodes)
    den = np.maximum(prior + D + smooth * C, 1e-12)[:, None]
    x = g0.copy()
    for _ in range(iters):
        pred = np.zeros((count, 3))
        for k in range(8):
            pred = pred + w[:, k, None] * x[idx[:, k]]
        res = pred - targets
        G = np.zeros((nodes, 3))
        np.add.at(G, idx.ravel(), (w[:, :, None] * res[:, None, :]).reshape(-1, 3))
        xg = x.reshape(n, n, n, 3)  # [b, g, r, c]
        L = np.zeros_like(xg)
        if n > 2:
            L[:, :, 1:-1] += 2.0 * xg[:, :, 1:-1] - xg[:, :, :-2] - xg[:, :, 2:]
            L[:, 1:-1] += 2.0 * xg[:, 1:-1] - xg[:, :-2] - xg[:, 2:]
            L[1:-1] += 2.0 * xg[1:-1] - xg[:-2] - xg[2:]
        L = L.reshape(nodes, 3)
        x = np.clip(x - (G + smooth * L + prior * (x - g0)) / den, 0.0, 1.0)
    return x


def probe(inputs, targets, n, smooth, prior, iters):
    lines = [str(len(inputs))]
    for a, t in zip(inputs, targets):
        lines.append(" ".join(repr(float(v)) for v in list(a) + list(t)))
    out = subprocess.run([PROBE, "fit", str(n), repr(smooth), repr(prior), str(iters)],
                         input="\n".join(lines) + "\n", capture_output=True, text=True,
                         check=True).stdout
    if out.startswith("error:"):
        return out.strip()
    return np.array([[float(v) for v in line.split()] for line in out.splitlines()])


failures = []
rng = np.random.default_rng(2103)
case = 0
for n in (2, 3, 4, 5):
    for smooth, prior in ((0.0, 0.0), (0.05, 0.0), (0.0, 0.01), (0.3, 0.002), (2.5, 1.0)):
        for iters in (0, 1, 9, 60):
            case += 1
            count = int(rng.integers(1, 40))
            inputs = rng.uniform(-0.2, 1.2, (count, 3))
            # exact lattice points, the top face and non-finite inputs
            inputs[0] = [1.0, 1.0, 1.0]
            if count > 2:
                inputs[1] = np.round(inputs[1] * (n - 1)) / (n - 1)
                inputs[2] = [np.nan, np.inf, -np.inf] if case % 3 == 0 else inputs[2]
            targets = rng.uniform(-0.3, 1.3, (count, 3))
            got = probe(inputs, targets, n, smooth, prior, iters)
            want = model(inputs, targets, n, smooth, prior, iters)
            if isinstance(got, str) or got.shape != want.shape:
                failures.append(f"n={n} s={smooth} p={prior} it={iters}: {got}")
                continue
            # Same operations in the same order: the same doubles.
            err = np.max(np.abs(got - want))
            if err != 0:
                failures.append(f"n={n} s={smooth} p={prior} it={iters}: max diff {err}")

# A lattice large enough for the worker threads gives the same numbers as
# the model too (size 48, 110592 nodes).
inputs = rng.uniform(0, 1, (300, 3))
targets = np.clip(inputs ** 1.3 + rng.normal(0, 0.02, (300, 3)), 0, 1)
got = probe(inputs, targets, 48, 0.1, 0.001, 12)
want = model(inputs, targets, 48, 0.1, 0.001, 12)
if np.max(np.abs(got - want)) != 0:
    failures.append(f"size 48: max diff {np.max(np.abs(got - want))}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"ok ({case + 1} cases)")
