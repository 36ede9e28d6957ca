"""Checks the document writer's float text against a NumPy model.

The model takes NumPy's own shortest digits for a float32 (Dragon4, not the
C++ library's std::to_chars), falls back to more digits only when the text
does not read back through a float64 (the document reader's path), then
tries the decimals with fewer digits on either side of the float (exact
decimal arithmetic) in case one of them reads back through the float64, and
lays the digits out by their decimal exponent: plain notation with a digit
after the point for exponents -6..12, else d.ddde<exp>."""
import decimal
import os
import struct
import subprocess
import sys

import numpy as np


def reads_back(text, f):
    return np.float32(np.float64(float(text))).view(np.uint32) == f.view(np.uint32)


def reads_back_exact(text, f):
    """text -> nearest float64 -> nearest float32, compared with f."""
    try:
        return struct.pack("<f", float(text)) == struct.pack("<f", float(f))
    except OverflowError:  # beyond the float32 range: infinity, never f
        return False


def shorter_through_double(mag, sci):
    """The shortest text that reads back through the float64, when it has
    fewer digits than sci: the nearest shorter decimals below and above mag."""
    n = len(sci.split("e")[0].replace(".", "").rstrip("0"))
    exact = decimal.Decimal(float(mag))
    best = sci
    for k in range(n - 1, 0, -1):
        found = None
        with decimal.localcontext() as ctx:
            ctx.prec = k
            cands = []
            for rounding in (decimal.ROUND_FLOOR, decimal.ROUND_CEILING):
                ctx.rounding = rounding
                cands.append(+exact)
        for c in sorted(cands, key=lambda c: abs(c - exact)):
            if reads_back_exact(str(c), mag):
                found = c
                break
        if found is None:
            break
        digits, e = found.as_tuple().digits, found.adjusted()
        ds = "".join(map(str, digits)).rstrip("0") or "0"
        best = ds[0] + ("." + ds[1:] if len(ds) > 1 else "") + "e" + ("+" if e >= 0 else "-") + "%02d" % abs(e)
    return best


def model(f):
    if not np.isfinite(f):
        return "null"
    if f == 0:
        return "-0.0" if np.signbit(f) else "0.0"
    mag = np.abs(f)
    sci = np.format_float_scientific(mag, unique=True, trim="-")
    if not reads_back(sci, mag):
        for p in range(1, 17):
            sci = np.format_float_scientific(np.float64(mag), precision=p, unique=False, trim="-")
            if reads_back(sci, mag):
                break
    sci = shorter_through_double(mag, sci)
    mant, exp = sci.split("e")
    exp = int(exp)
    digits = mant.replace(".", "").rstrip("0") or "0"
    sign = "-" if np.signbit(f) else ""
    n = len(digits)
    if -6 <= exp <= 12:
        if exp < 0:
            body = "0." + "0" * (-exp - 1) + digits
        elif n <= exp + 1:
            body = digits + "0" * (exp + 1 - n) + ".0"
        else:
            body = digits[: exp + 1] + "." + digits[exp + 1 :]
    else:
        body = digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + str(exp)
    return sign + body


def main():
    rng = np.random.default_rng(2024)
    bits = list(rng.integers(0, 2**32, size=200000, dtype=np.uint64))
    special = [0x00000000, 0x80000000, 0x00000001, 0x7F7FFFFF, 0x7F800000, 0xFF800000, 0x7FC00000,
               0x3F800000, 0x15AE43FD, 0x95AE43FD, 0x15AE43FE, 0x358637BD, 0x5511502F, 0x551184E7]
    for b in special:
        bits.append(b)
        bits.append((b + 1) & 0xFFFFFFFF)
        bits.append((b - 1) & 0xFFFFFFFF)
    bits = [int(b) for b in bits]
    probe = os.path.join(os.environ["VESK_PROBE_DIR"], "float_text_probe")
    stdin = "".join("%08x\n" % b for b in bits)
    out = subprocess.run([probe], input=stdin, capture_output=True, text=True, check=True).stdout
    lines = out.split("\n")[:-1]
    assert len(lines) == len(bits), (len(lines), len(bits))
    bad = 0
    for b, got in zip(bits, lines):
        f = np.array([b], dtype=np.uint32).view(np.float32)[0]
        want = model(f)
        if got != want:
            bad += 1
            if bad <= 10:
                print("0x%08x: got %s, model %s" % (b, got, want))
    if bad:
        print("%d mismatches" % bad)
        return 1
    print("%d floats agree" % len(bits))
    return 0


if __name__ == "__main__":
    sys.exit(main())
