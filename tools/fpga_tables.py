#!/usr/bin/env python3
"""Designs the constant tables of the FPGA's DSP blocks and writes them as C++.

  hardware/filter_defs_table.cpp     the audio filter definitions (FilterDef)
  hardware/dwn_cnvtr_records.cpp     the 35 down-converter configuration records

Run from the repository root:  python3 tools/fpga_tables.py
The output is deterministic; commit it together with any change made here.
Only the Python standard library is used.

Audio filters
-------------
The audio filter blocks run at 50 kHz. A definition is seven second-order
sections of five 18-bit two's-complement coefficients, 16384 = 1.0, in the
order (b2, b1, b0, a2, a1) of

    y[n] = (b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]) / 16384

(the feedback coefficients carry the sign with which they are added). The
pass-through section is (0, 0, 16384, 0, 0), a pure gain g is (0, 0, g, 0, 0).
Butterworth sections are the bilinear transform of the analog prototype
(prewarped at the corner). After rounding, the numerator is adjusted so that
the quantised section keeps its gain exactly at DC (low-pass) or its zero
exactly at DC (high-pass); low-pass sections whose (1, 2, 1) numerator would
round to too few counts are made all-pole, with b0 = 16384 - a1 - a2 (exact
unity DC gain). Every quantised section is checked to be stable.

Down-converter records
----------------------
Each channel filters with FIR coefficient sets stored as the first half of an
even-length symmetric filter (Kaiser-windowed sinc, normalised to unity DC
gain, so a half sums to 0.5). The channel filter of a type runs at twice the
channel's complex output rate, fs_out = 1.25 * B rounded up to a multiple of
50 kHz (at least 50 kHz), with its corner at B / 2 for the type's IF bandwidth
B; the rounding keeps every bandwidth's corner apart (66.68 and 80 kHz would
share one corner at exactly 1.25 * B); a pre-filter in front of it decimates
by 4 from 4 * fs_fir with its corner at fs_fir / 2. Short sets (3, 4 taps) are
half-band decimators; the 2-tap sets are the output gain stages (0, 0.999) or
(0, 0.5). The instruction programs keep the counts of each record; their words
belong to the converter device: the program of the narrow analog channels
(126 or 127 taps and an output stage) is the device's; the others follow its outline
(first instruction, one FIR stage per coefficient set, output stages, last
instruction) with the stage's tap count and RAM offset in its first word.
"""

import cmath
import math
import os
import sys

FS_AUDIO = 50000.0
ONE = 16384
COEF_MAX = (1 << 17) - 1
PASS = (0, 0, ONE, 0, 0)
ZERO = (0, 0, 0, 0, 0)

# ---------------------------------------------------------------- audio filters


def butter_q(order):
    return [1.0 / (2.0 * math.cos(math.pi * (2 * k + 1) / (2 * order))) for k in range(order // 2)]


def _denominator(f0, q):
    w0 = 2.0 * math.pi * f0 / FS_AUDIO
    alpha = math.sin(w0) / (2.0 * q)
    a0 = 1.0 + alpha
    a1 = round(2.0 * math.cos(w0) / a0 * ONE)
    a2 = round(-(1.0 - alpha) / a0 * ONE)
    return w0, a0, a1, a2


def lowpass(f0, q, gain=1.0):
    w0, a0, a1, a2 = _denominator(f0, q)
    dc = ONE - a1 - a2  # denominator at z = 1, in counts
    k = round((1.0 - math.cos(w0)) / 2.0 / a0 * ONE * gain)
    if k >= 256:
        b1 = round(dc * gain) - 2 * k
        return (k, b1, k, a2, a1)
    return (0, 0, round(dc * gain), a2, a1)


def highpass(f0, q, gain=1.0):
    w0, a0, a1, a2 = _denominator(f0, q)
    k = round((1.0 + math.cos(w0)) / 2.0 / a0 * ONE * gain)
    return (k, -2 * k, k, a2, a1)


def bandpass(f0, q):
    w0 = 2.0 * math.pi * f0 / FS_AUDIO
    alpha = math.sin(w0) / (2.0 * q)
    a0 = 1.0 + alpha
    b = round(alpha / a0 * ONE)
    return (-b, 0, b, round(-(1.0 - alpha) / a0 * ONE), round(2.0 * math.cos(w0) / a0 * ONE))


def deemphasis(tau):
    a1 = round(math.exp(-1.0 / (FS_AUDIO * tau)) * ONE)
    return (0, 0, ONE - a1, 0, a1)


def dc_block(f0):
    """First-order high-pass (zero at DC, one real pole); a two-pole section
    cannot hold a pole this close to z = 1 with 14 fraction bits."""
    r = math.exp(-2.0 * math.pi * f0 / FS_AUDIO)
    k = round((1.0 + r) / 2.0 * ONE)
    return (0, -k, k, 0, round(r * ONE))


def gain(g):
    return (0, 0, g, 0, 0)


def lowpass_cascade(f0, order, gain_first=1.0):
    return [lowpass(f0, q, gain_first if i == 0 else 1.0) for i, q in enumerate(butter_q(order))]


def highpass_cascade(f0, order, gain_first=1.0):
    return [highpass(f0, q, gain_first if i == 0 else 1.0) for i, q in enumerate(butter_q(order))]


def place(active):
    """active: {section: coefficients}; every other section passes through."""
    sections = [PASS] * 7
    for s, c in active.items():
        sections[s] = c
    return sections


def spread(first, sections):
    return {first + i: c for i, c in enumerate(sections)}


# The section 0 of the sub-audible low-pass is the device's own elliptic section
# (DC gain 47/53); the Butterworth sections after it make up the loss.
SUBAUDIBLE_SECTION0 = (301, -555, 301, -14624, 30955)


def subaudible():
    rest = lowpass_cascade(250.0, 6)
    # rest[0] is all-pole: scale its b0 so that the whole filter has unity DC gain
    b2, b1, b0, a2, a1 = rest[0]
    rest[0] = (b2, b1, round((ONE - a1 - a2) * 53 / 47), a2, a1)
    return place({0: SUBAUDIBLE_SECTION0, 2: rest[0], 4: rest[1], 6: rest[2]})


def voice_band(low, high, gain_in, gain_out):
    """Band-pass with gain stages at both ends (sections 0 and 6); the filter
    sections make up the rest so that the pass band has unity gain."""
    make_up = (ONE * ONE) / (gain_in * gain_out)
    hp = highpass_cascade(low, 4, make_up)
    lp = lowpass_cascade(high, 6)
    return place({0: gain(gain_in), **spread(1, hp + lp), 6: gain(gain_out)})


def lowpass_with_gain(f0, gain_word):
    # Six filter sections attenuate by what the gain stage (section 6) adds.
    sections = lowpass_cascade(f0, 12, ONE / gain_word)
    return place({**spread(0, sections), 6: gain(gain_word)})


def shared_front(f0):
    # High-pass at 300 Hz in sections 0-1, shared by ids 27 to 29.
    return place({**spread(0, highpass_cascade(300.0, 4)), **spread(2, lowpass_cascade(f0, 10))})


# Table order and contents. Each entry: (id, sections, description, exported name or None)
FILTERS = [
    (5, place(spread(0, lowpass_cascade(3000.0, 8))), "low-pass 3 kHz, 8th order", None),
    (6, place(spread(0, lowpass_cascade(10000.0, 8))), "low-pass 10 kHz, 8th order", None),
    (1, subaudible(), "sub-audible low-pass 250 Hz (tone and code squelch)", None),
    (3, lowpass_with_gain(5000.0, 65372), "low-pass 5 kHz, 12th order, with gain stage", None),
    (4, place(spread(0, lowpass_cascade(15000.0, 14))), "low-pass 15 kHz, 14th order", None),
    (17, place(spread(0, lowpass_cascade(4000.0, 14))), "low-pass 4 kHz, 14th order", None),
    (10, voice_band(300.0, 3000.0, 4096, 130908), "band-pass 300 Hz - 3 kHz with gain stages", None),
    (7, place(spread(4, highpass_cascade(300.0, 6))), "high-pass 300 Hz, 6th order", None),
    (11, place({0: deemphasis(750e-6)}), "de-emphasis 750 us", None),
    (12, place({0: deemphasis(75e-6)}), "de-emphasis 75 us", None),
    (13, place({0: deemphasis(50e-6)}), "de-emphasis 50 us", None),
    (14, place({0: lowpass(300.0, math.sqrt(0.5))}), "low-pass 300 Hz, 2nd order", None),
    (15, place({0: highpass(300.0, math.sqrt(0.5))}), "high-pass 300 Hz, 2nd order", None),
    (16, place({0: bandpass(1000.0, 2.0)}), "band-pass 1 kHz, Q 2", None),
    (20, [ZERO] * 7, "all zero: the flush set", "kFlush"),
    (21, place({0: gain(8192)}), "gain 0.5", None),
    (0, place({}), "pass-through", None),
    (22, place({0: gain(81920)}), "gain 5.0", None),
    (23, place({0: gain(131071)}), "gain 8.0 (largest)", None),
    (24, voice_band(300.0, 3400.0, 2731, 98140), "band-pass 300 Hz - 3.4 kHz with gain stages", None),
    (25, place({3: dc_block(2.0), 4: dc_block(2.0), 5: gain(131070)}),
     "DC block 2 Hz, 2nd order, gain 8", "kGain25"),
    (25, place({4: dc_block(2.0)}), "DC block 2 Hz, 1st order", "kShort25"),
    (25, place({3: dc_block(2.0), 4: dc_block(2.0)}), "DC block 2 Hz, 2nd order", "kUnit25"),
    (2, lowpass_with_gain(3000.0, 66098), "low-pass 3 kHz, 12th order, with gain stage", None),
    (26, place({3: lowpass(15000.0, math.sqrt(0.5))}), "low-pass 15 kHz, 2nd order", None),
    (27, shared_front(3000.0), "band-pass 300 Hz - 3 kHz (10th-order low-pass)", None),
    (28, shared_front(5000.0), "band-pass 300 Hz - 5 kHz (10th-order low-pass)", None),
    (29, shared_front(10000.0), "band-pass 300 Hz - 10 kHz (10th-order low-pass)", None),
]


def check_section(fid, c):
    for v in c:
        if abs(v) > COEF_MAX:
            sys.exit("filter %d: coefficient %d does not fit 18 bits" % (fid, v))
    a2, a1 = c[3] / ONE, c[4] / ONE
    disc = cmath.sqrt(a1 * a1 + 4 * a2)
    for r in ((a1 + disc) / 2, (a1 - disc) / 2):
        if abs(r) >= 1.0:
            sys.exit("filter %d: unstable section %s" % (fid, c))


def response(sections, f):
    z = cmath.exp(-2j * math.pi * f / FS_AUDIO)
    h = 1.0
    for b2, b1, b0, a2, a1 in sections:
        h *= (b0 + b1 * z + b2 * z * z) / (ONE - a1 * z - a2 * z * z)
    return abs(h)


def word18(v):
    return v & 0x3FFFF


def write_filters(path):
    out = []
    out.append("// Generated by tools/fpga_tables.py: do not edit by hand.\n")
    out.append("// Audio filter definitions: seven sections (b2, b1, b0, a2, a1), 16384 = 1.0, at 50 kHz.\n")
    out.append('#include "hardware/filter_defs.h"\n\n')
    out.append("const FilterDef FilterDefTable[] = {\n")
    exported = {}
    for index, (fid, sections, text, name) in enumerate(FILTERS):
        assert len(sections) == 7
        for c in sections:
            check_section(fid, c)
        if name:
            exported[name] = index
        gains = ", ".join("%g Hz %.3f" % (f, response(sections, f)) for f in (0.0, 1000.0, 10000.0))
        out.append("    // id %d: %s (|H|: %s)\n" % (fid, text, gains))
        out.append("    {%d,\n     {" % fid)
        rows = []
        for c in sections:
            rows.append(", ".join("0x%05X" % word18(v) for v in c))
        out.append(",\n      ".join(rows))
        out.append("}},\n")
    out.append("};\n\n")
    out.append("const int kFilterDefTableSize = sizeof FilterDefTable / sizeof FilterDefTable[0];\n")
    for name in ("kFlush", "kGain25", "kShort25", "kUnit25"):
        out.append("const int kFilterDefIndex%s = %d;\n" % (name[1:], exported[name]))
    write(path, "".join(out))


# ---------------------------------------------------------- down-converter records

GLOBAL_A = [0, 0x0089146F, 0x7FFF7F7F, 3, 0x800, 0x003D0001, 0, 0x3FFF] + [0] * 67
GLOBAL_B = [0, 0x0089146F, 0xFF7F7F7F, 0xB, 0x800, 0x000A0001, 0, 0x3FFF] + [0] * 67

CHANNEL_IMAGE = [0x00000800, 0, 0x0000031F, 3, 0x00018218, 0xD6666666, 0, 0, 0, 0,
                 0x3F5D3000, 0, 0x00200802, 2, 0, 0, 0x68006800, 0xFECF0000,
                 0x00002140, 0x00000527] + [0] * 9

FIRST = (0, 0, 0, 1)
LAST = (0, 0, 0x00000D80, 0x00000107)
EMPTY = (0, 0, 0, 0x00000080)
NARROW_PROGRAM = [(0x019FF006, 0x3D402007, 0x03004800, 0x000804C8),
                  (0x015FF87E, 0x20601007, 0x08003420, 0x0A8C02C0),
                  (0x015FF801, 0x3FC01007, 0x17E02120, 0x040404C0)]


def kaiser_i0(x):
    s, t, k = 1.0, 1.0, 1
    while t > 1e-12 * s:
        t *= (x / (2 * k)) ** 2
        s += t
        k += 1
    return s


def fir_half(taps_half, cutoff, beta=6.0):
    """First half of a 2*taps_half symmetric low-pass; cutoff as a fraction of the rate."""
    n = 2 * taps_half
    mid = (n - 1) / 2.0
    h = []
    for i in range(n):
        x = i - mid
        ideal = 2 * cutoff * (math.sin(2 * math.pi * cutoff * x) / (2 * math.pi * cutoff * x))
        r = 2.0 * i / (n - 1) - 1.0
        h.append(ideal * kaiser_i0(beta * math.sqrt(max(0.0, 1 - r * r))) / kaiser_i0(beta))
    total = sum(h)
    return [v / total for v in h[:taps_half]]


def channel_filter(taps, bw_khz):
    b = bw_khz * 1000.0
    fs_out = 50000.0 * max(1, math.ceil(1.25 * b / 50000.0 - 1e-9))
    return fir_half(taps, (b / 2) / (2 * fs_out))


def pre_filter(taps):
    return fir_half(taps, 0.125)


def halfband(taps):
    return fir_half(taps, 0.25, beta=3.0)


OUT_999 = [0.0, 0.999]
OUT_HALF = [0.0, 0.5]


# A channel: (instruction count, [sets]) or None for an empty channel.
def narrow(bw, taps=127):
    return (5, [channel_filter(taps, bw), OUT_999])


def single(bw, taps, instr=3):
    return (instr, [channel_filter(taps, bw)])


def wide_data(first_taps):
    return ((4, [halfband(first_taps), OUT_HALF]), (5, [OUT_HALF, OUT_HALF, OUT_HALF]))


def front_end(bw, taps):
    return (5, [pre_filter(32), channel_filter(taps, bw)])


def type_8_like(bw):
    return ((5, [channel_filter(74, bw), OUT_999]),
            (4, [pre_filter(45), channel_filter(114, bw)]))


# IF bandwidth (kHz) per type; the analog types 0..8 use their full-scale values.
RECORDS = {}
for t, bw in enumerate([12.5, 16.68, 20.0, 25.0, 33.32]):
    RECORDS[t] = ("A", [narrow(bw), single(bw, 127)])
RECORDS[5] = ("A", [narrow(66.68), single(66.68, 114)])
RECORDS[6] = ("A", [narrow(80.0), single(80.0, 114)])
RECORDS[7] = ("A", [narrow(250.0, 126), single(250.0, 126)])
RECORDS[8] = ("A", list(type_8_like(800.0)))
for t, bw in zip(range(9, 14), [12.5, 6.25, 12.5, 25.0, 8.33]):
    RECORDS[t] = ("A", [(4, [channel_filter(127, bw)])])
RECORDS[14] = ("A", [narrow(12.5), single(12.5, 114)])
RECORDS[15] = ("A", [narrow(25.0), single(25.0, 114)])
RECORDS[16] = ("A", list(wide_data(4)))
RECORDS[17] = ("A", list(wide_data(3)))
RECORDS[18] = ("A", [(4, [channel_filter(127, 12.5)])])
RECORDS[20] = ("B", [(3, [OUT_HALF])] * 4)
RECORDS[21] = ("A", [front_end(12.5, 127)])
for t, bw in zip(range(22, 27), [6.25, 12.5, 12.5, 25.0, 9.0]):
    RECORDS[t] = ("A", [front_end(bw, 121)])
RECORDS[27] = ("A", [narrow(12.5), single(12.5, 114)])
RECORDS[28] = ("A", list(type_8_like(25.0)))
RECORDS[29] = ("A", list(wide_data(4)))
RECORDS[30] = ("A", list(wide_data(3)))
RECORDS[31] = ("A", [front_end(12.5, 125)])
RECORDS[32] = ("A", [front_end(25.0, 125)])
RECORDS[33] = ("A", [narrow(25.0), single(25.0, 114)])
RECORDS[34] = ("A", [front_end(12.5, 121)])
SHARED = {19: 18}  # types 18 and 19 share one record


def program(instr, sets):
    if instr == 5 and len(sets) == 2 and len(sets[0]) in (126, 127) and sets[1] == OUT_999:
        middle = list(NARROW_PROGRAM)
    else:
        middle = []
        offset = 0
        for stage in range(instr - 2):
            if stage < len(sets):
                taps = len(sets[stage])
                middle.append((0x01000000 | ((taps - 1) << 12) | offset, 0x00001007 | (stage << 16),
                               0x00004800, 0x000004C0))
                offset += taps
            else:
                middle.append((0, 0, 0x00000D00 | stage, 0x00000100))
    words = [FIRST] + middle + [LAST]
    words += [EMPTY] * (32 - len(words))
    assert len(words) == 32
    return [w for instr_words in words for w in instr_words]


def fmt_words(words, per_line=8, indent="    "):
    lines = []
    for i in range(0, len(words), per_line):
        lines.append(indent + ", ".join("0x%08X" % w for w in words[i:i + per_line]) + ",")
    return "\n".join(lines)


def write_records(path):
    floats = {}    # tuple(values) -> name
    programs = {}  # tuple(words) -> name
    out_arrays = []

    def float_array(values):
        key = tuple(values)
        if key not in floats:
            name = "kSet%d_%d" % (len(floats), len(values))
            floats[key] = name
            body = []
            for i in range(0, len(values), 6):
                body.append("    " + ", ".join("%.9ef" % v for v in values[i:i + 6]) + ",")
            out_arrays.append("const float %s[%d] = {\n%s\n};\n" % (name, len(values), "\n".join(body)))
        return floats[key]

    def program_array(words):
        key = tuple(words)
        if key not in programs:
            name = "kProgram%d" % len(programs)
            programs[key] = name
            out_arrays.append("const uint32_t %s[128] = {\n%s\n};\n" % (name, fmt_words(words)))
        return programs[key]

    empty_program = program_array([w for _ in range(32) for w in EMPTY])
    records = []
    for t in range(35):
        if t in SHARED:
            continue
        glob, channels = RECORDS[t]
        chans = []
        for ch in range(4):
            layout = channels[ch] if ch < len(channels) else None
            if layout is None:
                chans.append(("kEmptyImage", empty_program, []))
                continue
            instr, sets = layout
            assert sum(len(s) for s in sets) <= 192 and len(sets) <= 32
            chans.append(("kChannelImage", program_array(program(instr, sets)),
                          [(float_array(s), len(s)) for s in sets]))
        records.append((t, glob, chans))

    out = []
    out.append("// Generated by tools/fpga_tables.py: do not edit by hand.\n")
    out.append("// Down-converter configuration records, one per demodulation type 0..34.\n")
    out.append('#include "hardware/dwn_cnvtr_records.h"\n\nnamespace {\n\n')
    out.append("const uint32_t kGlobalA[75] = {\n%s\n};\n" % fmt_words(GLOBAL_A))
    out.append("const uint32_t kGlobalB[75] = {\n%s\n};\n" % fmt_words(GLOBAL_B))
    out.append("const uint32_t kChannelImage[29] = {\n%s\n};\n" % fmt_words(CHANNEL_IMAGE))
    out.append("const uint32_t kEmptyImage[29] = {};\n\n")
    out.append("\n".join(out_arrays))
    out.append("\n")
    for t, glob, chans in records:
        out.append("const DwnCnvtrRecord kType%d = {\n    kGlobal%s,\n    {\n" % (t, glob))
        for image, prog, sets in chans:
            set_text = ", ".join("{%s, %d}" % s for s in sets)
            out.append("        {%s, %s, {%s}},\n" % (image, prog, set_text))
        out.append("    }};\n")
    out.append("\n}  // namespace\n\n")
    out.append("const DwnCnvtrRecord* const DwnCnvtrRecords[kDwnCnvtrTypes] = {\n")
    for t in range(35):
        out.append("    &kType%d,\n" % SHARED.get(t, t))
    out.append("};\n")
    write(path, "".join(out))


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    print("wrote", path)


if __name__ == "__main__":
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    write_filters(os.path.join(root, "hardware", "filter_defs_table.cpp"))
    write_records(os.path.join(root, "hardware", "dwn_cnvtr_records.cpp"))
