#!/usr/bin/python3
"""Writes the golden engine geometry files of tests/fixtures/geometry/small:
a 4 x 3 x 2 CT, segmented with the default materials of the test program
folder (air, lung, water, bone) and the test curve (0, 0.001), (1000, 1.0),
(2000, 1.6), computed here with plain Python and numpy from the file layouts
and rules (intervals, interpolation, number formats), independently of the
program.

Run from anywhere: /usr/bin/python3 tools/make_geometry_fixtures.py
"""
import os
from decimal import Decimal, ROUND_HALF_UP

import numpy as np

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "geometry", "small")
ID = "small"
VERSION = "@VERSION@"  # the test puts the program version here
SIZE = (4, 3, 2)
RES = (0.2, 0.25, 0.3)
LINAC_MATERIALS = 7
CT = [0, 10, 32, 33, 100, 259, 500, 629, 630, 999, 1000, 1001,
      1549, 1550, 1551, 1800, 2099, 2100, 2101, 2500, 3000, 3001, 5000, 1200]

# The curve after the default segmentation appended bone's point.
CURVE = [(0.0, 0.001), (1000.0, 1.0), (2000.0, 1.6), (2100.0, 1.85)]
# (density, low, high, file, name) as the segmentation file stores them.
MATERIALS = [(0.0012, 0.0, 32.0, "Air.mat", "Air"),
             (0.26, 32.0, 629.6296, "Lung.mat", "Lung"),
             (1.0, 629.6296, 1550.0, "Water.mat", "Water"),
             (1.85, 1550.0, 2100.0, "Bone.mat", "Bone")]

# ICRU 37 CSDA ranges of liquid water (NIST ESTAR), for the transport table.
RANGES = [(0.01, 2.515E-04), (0.0125, 3.728E-04), (0.015, 5.147E-04), (0.0175, 6.762E-04), (0.02, 8.566E-04),
          (0.025, 1.272E-03), (0.03, 1.756E-03), (0.035, 2.306E-03), (0.04, 2.919E-03), (0.045, 3.591E-03),
          (0.05, 4.320E-03), (0.055, 5.103E-03), (0.06, 5.940E-03), (0.07, 7.762E-03), (0.08, 9.773E-03),
          (0.09, 1.196E-02), (0.1, 1.431E-02), (0.125, 2.083E-02), (0.15, 2.817E-02), (0.175, 3.622E-02),
          (0.2, 4.488E-02), (0.25, 6.372E-02), (0.3, 8.421E-02), (0.35, 1.060E-01), (0.4, 1.288E-01)]


def fmt_e(v, sig=4, width=0):
    """%e of the program's files: sig significant digits, E, sign, three exponent digits."""
    if v == 0:
        text = "0." + "0" * (sig - 1) + "E+000"
    else:
        d = Decimal(abs(v))
        exp = d.adjusted()
        q = (d.scaleb(-exp)).quantize(Decimal(1).scaleb(-(sig - 1)), rounding=ROUND_HALF_UP)
        if q >= 10:
            exp += 1
            q = (d.scaleb(-exp)).quantize(Decimal(1).scaleb(-(sig - 1)), rounding=ROUND_HALF_UP)
        text = f"{q}E{'+' if exp >= 0 else '-'}{abs(exp):03d}"
        if v < 0:
            text = "-" + text
    return text.rjust(width)


def fmt_f(v, decimals, width=0):
    q = Decimal(abs(v)).quantize(Decimal(1).scaleb(-decimals), rounding=ROUND_HALF_UP)
    text = f"{q:f}"
    if v < 0 and q != 0:
        text = "-" + text
    return text.rjust(width)


def density(ct):
    cts = [p[0] for p in CURVE]
    ds = [p[1] for p in CURVE]
    if ct >= cts[-1]:
        return ds[-1]
    if ct <= cts[0]:
        return ds[0]
    for k in range(1, len(cts)):
        if cts[k] > ct:
            return ds[k - 1] + (ct - cts[k - 1]) * (ds[k] - ds[k - 1]) / (cts[k] - cts[k - 1])
    return ds[-1]


def material(ct):
    for i, m in enumerate(MATERIALS):
        if m[1] <= ct <= m[2]:
            return i
    return len(MATERIALS) - 1


def absorption_energy(voxel):
    r = voxel / 2
    k = next((i for i, row in enumerate(RANGES) if row[1] >= r), None)
    assert k is not None and k > 0
    (e0, r0), (e1, r1) = RANGES[k - 1], RANGES[k]
    e = (e0 + (r - r0) * (e1 - e0) / (r1 - r0)) * 1e6
    return min(max(e, 1.0e4), 7.5e5)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def crlf(lines):
    return "".join(l + "\r\n" for l in lines).encode()


def main():
    os.makedirs(OUT, exist_ok=True)
    nx, ny, nz = SIZE
    assert len(CT) == nx * ny * nz
    ct = np.array(CT, dtype="<i2")
    write("ct.raw", ct.tobytes())

    seg = ["# VOREN ", "# CT Volume Segmentation File", "# version " + VERSION, "", "# Materials",
           str(len(MATERIALS)), "# Mass density[g/cm3]  Low    High   FileName  Name", "# " + "-" * 62]
    seg += [f"{fmt_f(d, 4)}           {fmt_f(lo, 4)}  {fmt_f(hi, 4)}  {f}" for d, lo, hi, f, _ in MATERIALS]
    seg += ["# " + "-" * 48, "# CT Number to Mass Density Conversion Table", "# Points: ", str(len(CURVE)),
            "# CT Number  Mass Density(g/cm3)", "# " + "-" * 48]
    seg += [f"{fmt_f(c, 0, 5)}        {fmt_f(d, 4)}" for c, d in CURVE]
    write(ID + ".seg", crlf(seg))

    e = fmt_e(absorption_energy(min(RES)), 4, 9)
    dspt = ["MAT# FILE(max_20_char___) EABS(e-)     EABS(ph)  EABS(e+)     C1    C2    WCC          WCR      "
            "DSMAX DESCRIPTION"]
    for n, (_, _, _, f, name) in enumerate(MATERIALS, 1):
        dspt.append(f"{n:2d}   {f:<20s} {e}   5.000e4   {e}   0.1   0.1   {e}   4.000e4  0.5   {name}")
    dspt.append(" 0   (SET MAT=0 TO END LIST)")
    write(ID + ".dspt", crlf(dspt))

    header = ["# VOREN", "# version " + VERSION, "# ZelVox file", "#", "[SECTION VOXELS HEADER v.2008-04-13]",
              f"{nx} {ny} {nz}", " ".join(fmt_f(r, 5) for r in RES), "1", "2", "0", "[END OF VXH SECTION]"]
    mats = np.array([material(v) for v in CT], dtype="<i4")
    dens = np.array([density(v) for v in CT], dtype=np.float64)
    vox = header + [f"{m + 1 + LINAC_MATERIALS} {fmt_e(d)}" for m, d in zip(mats, dens)]
    write(ID + ".vox", crlf(vox))
    write(ID + ".vxh", crlf(header))
    write("Material.bin", (mats + 1).astype("<i4").tobytes())
    write("Density.bin", dens.astype("<f4").tobytes())
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
