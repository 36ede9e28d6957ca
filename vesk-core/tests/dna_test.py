"""vesk_dna_match_cube against a NumPy model of the look DNA: tone analysis
of a shaped 33-point cube (trilinear sampling written from the formulas),
population statistics over a random library, standardised distances and
their order."""
import ctypes
import json
import math
import os
import sys

import numpy as np

lib = ctypes.CDLL(os.environ["VESK_CORE_LIB"])
lib.vesk_dna_match_cube.restype = ctypes.c_int64
lib.vesk_dna_match_cube.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                    ctypes.c_size_t, ctypes.c_int32, ctypes.c_char_p,
                                    ctypes.c_size_t]

N = 33
W = np.array([0.2126, 0.7152, 0.0722])


def shape(r, g, b):
    # A warm, contrasty look with some channel crosstalk.
    ro = 0.02 + 0.95 * r ** 1.15 + 0.03 * g
    go = 0.01 + 0.97 * g ** 1.05 + 0.01 * b * r
    bo = 0.05 + 0.85 * b ** 0.9
    return ro, go, bo


grid = np.arange(N) / (N - 1)
B_, G_, R_ = np.meshgrid(grid, grid, grid, indexing="ij")  # blue slowest, red fastest
table = np.stack(shape(R_, G_, B_), axis=-1)  # table[b, g, r]
lines = ["LUT_3D_SIZE 33"]
for rgb in table.reshape(-1, 3):
    lines.append(" ".join(repr(float(v)) for v in rgb))
cube_text = ("\n".join(lines) + "\n").encode()
table = np.array([[float(t) for t in l.split()] for l in lines[1:]]).reshape(N, N, N, 3)


def sample(rgb):
    idx, frac = [], []
    for v in rgb:
        p = min(max(v, 0.0), 1.0) * (N - 1)
        i = math.floor(p)
        idx.append((i, min(i + 1, N - 1)))
        frac.append(p - i)
    (r0, r1), (g0, g1), (b0, b1) = idx
    fr, fg, fb = frac
    lerp = lambda a, b, f: a + (b - a) * f
    c = lambda r, g, b: table[b, g, r]
    x00 = lerp(c(r0, g0, b0), c(r1, g0, b0), fr)
    x10 = lerp(c(r0, g1, b0), c(r1, g1, b0), fr)
    x01 = lerp(c(r0, g0, b1), c(r1, g0, b1), fr)
    x11 = lerp(c(r0, g1, b1), c(r1, g1, b1), fr)
    return lerp(lerp(x00, x10, fg), lerp(x01, x11, fg), fb)


neutral = np.array([table[i, i, i] for i in range(N)])
nl = neutral @ W
xs = grid
sel = (xs >= 0.05) & (xs <= 0.95) & (nl > 0.0001)
gamma = np.sum(np.log(xs[sel]) * np.log(nl[sel])) / np.sum(np.log(xs[sel]) ** 2)
tests = [(0.8, 0.05, 0.05), (0.05, 0.8, 0.05), (0.05, 0.05, 0.8),
         (0.05, 0.8, 0.8), (0.8, 0.05, 0.8), (0.8, 0.8, 0.05)]
sat = np.mean([np.ptp(sample(t)) / np.ptp(t) for t in tests])
query = np.concatenate([[
    nl[0], nl[-1], sample((0.18,) * 3) @ W, gamma,
    (sample((0.15,) * 3)[0] - sample((0.05,) * 3)[0]) / 0.1,
    (sample((0.95,) * 3)[0] - sample((0.85,) * 3)[0]) / 0.1,
    sat,
    np.max(np.maximum(np.abs(neutral[:, 0] - neutral[:, 1]), np.abs(neutral[:, 2] - neutral[:, 1]))),
], nl])

rng = np.random.default_rng(105)
looks = []
for i in range(40):
    f = query + rng.normal(0, 0.05, 41) * rng.integers(0, 2, 41)
    f[5] = query[5]  # one feature without spread: skipped
    looks.append(f)
records = []
for i, f in enumerate(looks):
    records.append({
        "source": {"manifest": {"name": f"Look {i}"}, "file": f"look{i:02d}.cube"},
        "tone": {"black_point": f[0], "white_point": f[1], "mid_18_lum": f[2], "gamma_fit": f[3],
                 "shadow_slope": f[4], "highlight_slope": f[5], "max_neutral_cast": f[7],
                 "neutral": [{"lum": v} for v in f[8:]]},
        "color": {"saturation_gain": f[6]},
    })
lib_text = json.dumps(records).encode()

F = np.array(looks)
mean = F.mean(axis=0)
sd = np.sqrt(((F - mean) ** 2).mean(axis=0))
use = sd > 1e-9
dist = np.sqrt((((query - F)[:, use] / sd[use]) ** 2).sum(axis=1))
order = sorted(range(len(looks)), key=lambda i: (dist[i], f"look{i:02d}.cube"))

n = lib.vesk_dna_match_cube(cube_text, len(cube_text), lib_text, len(lib_text), 100, None, 0)
failures = []
if n <= 0:
    failures.append(f"match returned {n}")
else:
    buf = ctypes.create_string_buffer(n)
    lib.vesk_dna_match_cube(cube_text, len(cube_text), lib_text, len(lib_text), 100, buf, n)
    got = json.loads(buf.raw.decode())
    if len(got) != len(looks):
        failures.append(f"{len(got)} matches")
    for rank, (g, i) in enumerate(zip(got, order)):
        if abs(g["distance"] - dist[i]) > 1e-9 * max(1.0, dist[i]):
            failures.append(f"rank {rank}: distance {g['distance']} != {dist[i]}")
        if g["file"] != f"look{i:02d}.cube" and abs(dist[i] - g["distance"]) > 1e-9:
            failures.append(f"rank {rank}: {g['file']} != look{i:02d}.cube")
        if g["name"] != f"Look {int(g['file'][4:6])}":
            failures.append(f"rank {rank}: name {g['name']}")
    # top_k 3 keeps the first three of the same order.
    m = lib.vesk_dna_match_cube(cube_text, len(cube_text), lib_text, len(lib_text), 3, None, 0)
    buf3 = ctypes.create_string_buffer(m)
    lib.vesk_dna_match_cube(cube_text, len(cube_text), lib_text, len(lib_text), 3, buf3, m)
    if json.loads(buf3.raw.decode()) != got[:3]:
        failures.append("top_k 3 differs from the first three")

for f in failures[:20]:
    print(f)
print("dna oracle:", "ok" if not failures else f"{len(failures)} failures")
sys.exit(1 if failures else 0)
