#!/usr/bin/env python3
"""Writes dsp/fft_tables_q22.cpp: the Q22 constant tables of the FFT module.

Twiddles and windows come from their closed formulas, rounded to nearest with
halves away from zero. The 221-tap low-pass filter of the spectrum analyzer is
designed here by linear programming (numpy and scipy needed): its outermost
taps and its five central taps are fixed values, the remaining taps are chosen
so that the response rises steadily to about +1.2 dB at 0.13 of the sample
rate, is -6 dB at 0.140, below -72 dB at 0.150 and below -84 dB from 0.151 to
0.5, and the integer taps sum to exactly 4191892.

Usage: tools/gen_fft_tables.py [output.cpp]   (default dsp/fft_tables_q22.cpp)
"""
import math
import os
import sys

Q22 = 1 << 22


def rnd(x):
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def twiddles():
    out = []
    for m in range(1024):
        a = 2.0 * math.pi * m / 1024.0
        out += [rnd(math.cos(a) * Q22), rnd(math.sin(a) * Q22)]
    return out


def hann():
    return [rnd(0.5 * (1.0 - math.cos(2.0 * math.pi * (k + 1) / 1024.0)) * Q22) for k in range(1024)]


def flat_top():
    res = []
    for k in range(1024):
        a = 2.0 * math.pi * k / 1023.0
        v = 0.2156 - 0.416 * math.cos(a) + 0.2781 * math.cos(2 * a) - 0.0836 * math.cos(3 * a) + 0.0069 * math.cos(4 * a)
        res.append(rnd(v * Q22))
    return res


def blackman():
    res = []
    for k in range(1024):
        a = 2.0 * math.pi * k / 1023.0
        res.append(rnd((0.42 - 0.5 * math.cos(a) + 0.08 * math.cos(2 * a)) * Q22))
    return res


FIR_TAPS = 221
FIR_CENTRE = 110
FIR_SUM = 4191892
FIR_FIXED = {0: 87, 1: -145, 2: -344, 3: -520, 4: -518, 5: -267, 6: 141, 7: 469,
             106: -162606, 107: 195199, 108: 670102, 109: 1073771, 110: 1231818}


def fir_response(half, freqs):
    """Zero-phase response of the symmetric filter given by taps 0..110."""
    import numpy as np
    half = np.asarray(half, dtype=float)
    lags = FIR_CENTRE - np.arange(FIR_CENTRE)  # 110 .. 1
    c = np.cos(2.0 * np.pi * np.outer(freqs, lags))
    return half[FIR_CENTRE] + 2.0 * c @ half[:FIR_CENTRE]


def design_fir():
    import numpy as np
    from scipy.optimize import linprog

    free = [k for k in range(FIR_CENTRE + 1) if k not in FIR_FIXED]
    nf = len(free)
    fixed_half = np.zeros(FIR_CENTRE + 1)
    for k, v in FIR_FIXED.items():
        fixed_half[k] = v / Q22

    def basis(freqs):
        # H(f) = A @ x + b for the free taps x (in units of 1.0, not Q22).
        freqs = np.atleast_1d(freqs)
        A = np.zeros((len(freqs), nf))
        for col, k in enumerate(free):
            A[:, col] = 2.0 * np.cos(2.0 * np.pi * freqs * (FIR_CENTRE - k))
        return A, fir_response(fixed_half, freqs)

    # Variables: the free taps and the stopband peak s, which is minimised.
    # Passband 0..0.13: between -0.01 dB and +1.3 dB, rising steadily, at
    # least +1.1 dB at 0.13. -6 dB (+-0.03 dB) at 0.140, -73 dB at 0.150.
    fp = np.linspace(0.0, 0.13, 300)
    fs = np.linspace(0.151, 0.5, 3000)
    Ap, bp = basis(fp)
    As, bs = basis(fs)
    rows, rhs = [], []

    def le(a_row, s_coef, bound):
        rows.append(np.concatenate([a_row, [s_coef]]))
        rhs.append(bound)

    lo, hi = 10 ** (-0.01 / 20), 10 ** (1.3 / 20)
    for i in range(len(fp)):
        le(Ap[i], 0.0, hi - bp[i])
        le(-Ap[i], 0.0, bp[i] - lo)
    rise = 2e-5  # least rise per grid step, well above the rounding of the taps
    for i in range(len(fp) - 1):
        le(Ap[i] - Ap[i + 1], 0.0, bp[i + 1] - bp[i] - rise)
    le(-Ap[-1], 0.0, bp[-1] - 10 ** (1.1 / 20))
    for i in range(len(fs)):
        le(As[i], -1.0, -bs[i])
        le(-As[i], -1.0, bs[i])
    A6, b6 = basis(0.140)
    g6, t6 = 10 ** (-6.0 / 20), 10 ** (0.03 / 20) - 1
    le(A6[0], 0.0, g6 * (1 + t6) - b6[0])
    le(-A6[0], 0.0, b6[0] - g6 * (1 - t6))
    A5, b5 = basis(0.150)
    l5 = 10 ** (-73.0 / 20)
    le(A5[0], 0.0, l5 - b5[0])
    le(-A5[0], 0.0, l5 + b5[0])
    A0, b0 = basis(0.0)
    c = np.zeros(nf + 1)
    c[-1] = 1.0
    res = linprog(c, A_ub=np.array(rows), b_ub=np.array(rhs),
                  A_eq=np.array([np.concatenate([A0[0], [0.0]])]), b_eq=np.array([FIR_SUM / Q22 - b0[0]]),
                  bounds=[(None, None)] * nf + [(0, None)], method="highs")
    if res.status != 0:
        sys.exit("filter design failed: " + res.message)

    half = [0] * (FIR_CENTRE + 1)
    for k, v in FIR_FIXED.items():
        half[k] = v
    for col, k in enumerate(free):
        half[k] = rnd(res.x[col] * Q22)
    # Exact tap sum: move the remainder onto the free taps nearest the centre.
    want = (FIR_SUM - half[FIR_CENTRE]) // 2
    diff = want - sum(half[:FIR_CENTRE])
    nearest = sorted((k for k in free if k < FIR_CENTRE), reverse=True)
    i = 0
    while diff != 0:
        step = 1 if diff > 0 else -1
        half[nearest[i % len(nearest)]] += step
        diff -= step
        i += 1
    taps = half + half[FIR_CENTRE - 1::-1]
    assert len(taps) == FIR_TAPS and sum(taps) == FIR_SUM
    check_fir(half)
    return taps


def check_fir(half):
    import numpy as np
    db = lambda f: 20 * np.log10(np.abs(fir_response(np.array(half) / Q22, f)))
    fp = np.linspace(0, 0.13, 2000)
    p = fir_response(np.array(half) / Q22, fp)
    print("largest passband dip %.3g" % -min(0.0, np.diff(p).min()), file=sys.stderr)
    assert np.all(np.diff(p) >= 0), "passband does not rise steadily"
    assert db(np.linspace(0.151, 0.5, 50000)).max() < -84.0 and db(np.array([0.15]))[0] < -72.0
    print("DC %.4f dB, 0.13: %.3f dB, 0.140: %.3f dB, 0.150: %.2f dB, max 0.151-0.5: %.2f dB"
          % (db(np.array([0.0]))[0], db(np.array([0.13]))[0], db(np.array([0.14]))[0],
             db(np.array([0.15]))[0], db(np.linspace(0.151, 0.5, 50000)).max()), file=sys.stderr)


def emit(f, name, values, per_line=8):
    f.write("const int32_t %s[%d] = {\n" % (name, len(values)))
    for i in range(0, len(values), per_line):
        f.write("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",\n")
    f.write("};\n\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "dsp", "fft_tables_q22.cpp")
    fir = design_fir()
    with open(out, "w") as f:
        f.write("// Generated by tools/gen_fft_tables.py; edit the generator, not this file.\n")
        f.write("// Q22 fixed point: 4194304 stands for 1.0.\n")
        f.write('#include "dsp/fft_tables.h"\n\n')
        emit(f, "kTwiddle1024Q22", twiddles())
        emit(f, "kWindowHanningQ22", hann())
        emit(f, "kWindowFlatTopQ22", flat_top())
        emit(f, "kWindowBlackmanQ22", blackman())
        emit(f, "kFirTaps221Q22", fir)


if __name__ == "__main__":
    main()
