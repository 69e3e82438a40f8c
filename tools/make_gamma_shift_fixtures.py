#!/usr/bin/python3
"""Writes the fixtures of tests/fixtures/gammashift: a small HFS CT series and
two RT Doses on its pixel centres, one where the plan puts the dose and one
moved 2 mm along the patient's y axis, with the gamma pass rate numpy finds
for the moved dose against the plan dose.

  ct/ct_NN.dcm    40 x 40 pixels of 3 mm, 20 slices 3 mm apart, pixel centres
                  from -58.5, -58.5, -28.5 mm; 0 HU
  plan/dose.dcm   dose(x, y, z) = 2 Gy fx(x) fy(y) fz(z), each factor a
                  plateau with error-function edges (half widths 40, 25,
                  12 mm, sigma 8 mm) centred on 0; 32-bit pixels, Dose Grid
                  Scaling 1e-5, Dose Type PHYSICAL, Gy, PLAN
  moved/dose.dcm  the same dose with fy centred on y = +2 mm
  expected.txt    the move (mm along patient x, y, z), the criteria and the
                  numpy gamma of the moved dose (evaluated) against the plan
                  dose (reference) as both files hold them

The numpy gamma: global, 1 % of the reference maximum and 1 mm, reference
points at the pixel centres whose dose is at least 10 % of the maximum; the
evaluated dose is interpolated trilinearly between its pixel centres and
searched along the 26 directions of a cube shell at radii every 0.02 mm up
to 1.2 mm and along the y axis every 0.01 mm. A point passes when some
searched point has (dose difference / 1 %)^2 + (distance / 1 mm)^2 <= 1.

Run from anywhere: /usr/bin/python3 tools/make_gamma_shift_fixtures.py
Needs python3-pydicom and python3-numpy (tools/setup.sh).
"""
import math
import os
import shutil

import numpy as np
import dicom_fixture_kit as kit

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "gammashift")
ROOT = "1.2.826.0.1.3680043.9.7433.76"
NX, NY, NZ = 40, 40, 20
PIXEL, GAP = 3.0, 3.0
LOW = np.array([-58.5, -58.5, -28.5])  # the lowest pixel centre
MOVE = np.array([0.0, 2.0, 0.0])  # mm
PEAK, SIGMA = 2.0, 8.0
HALF = (40.0, 25.0, 12.0)
SCALING = 1e-5
DOSE_PCT, DTA_MM, THRESHOLD_PCT = 1.0, 1.0, 10.0


def plateau(u, half):
    s = SIGMA * math.sqrt(2)
    erf = np.vectorize(math.erf)
    return 0.5 * (erf((u + half) / s) - erf((u - half) / s))


def dose_grid(move):
    """[frame][row][column] = [z][y][x] on the pixel centres, as stored."""
    x = LOW[0] + PIXEL * np.arange(NX) - move[0]
    y = LOW[1] + PIXEL * np.arange(NY) - move[1]
    z = LOW[2] + GAP * np.arange(NZ) - move[2]
    d = PEAK * (plateau(z, HALF[2])[:, None, None] * plateau(y, HALF[1])[None, :, None] *
                plateau(x, HALF[0])[None, None, :])
    return np.round(d / SCALING).astype(np.uint32)


def dataset(sop_class, instance, series):
    return kit.dataset(sop_class, instance, series, ROOT + ".1", ROOT + ".2", "Gamma^Shift", "VOREN-SHIFT", "76")


def ct_series():
    os.makedirs(os.path.join(OUT, "ct"))
    for k in range(NZ):
        ds = dataset("1.2.840.10008.5.1.4.1.1.2", f"{ROOT}.3.{k + 1}", ROOT + ".3")
        kit.water_ct_slice(ds, "HFS", LOW + np.array([0, 0, GAP * k]), (1, 0, 0, 0, 1, 0), PIXEL, GAP, NY, NX)
        kit.save(ds, os.path.join(OUT, "ct", f"ct_{k:02d}.dcm"))


def rt_dose(name, index, pixels):
    os.makedirs(os.path.join(OUT, name))
    ds = dataset("1.2.840.10008.5.1.4.1.1.481.2", f"{ROOT}.4.{index}", f"{ROOT}.4.{index}.1")
    ds.Modality = "RTDOSE"
    ds.ImagePositionPatient = [f"{v:.4f}" for v in LOW]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.PixelSpacing = [PIXEL, PIXEL]
    ds.NumberOfFrames = NZ
    ds.GridFrameOffsetVector = [GAP * k for k in range(NZ)]
    ds.FrameIncrementPointer = 0x3004000C
    ds.Rows, ds.Columns = NY, NX
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 32, 32, 31, 0
    ds.DoseUnits, ds.DoseType, ds.DoseSummationType = "GY", "PHYSICAL", "PLAN"
    ds.DoseGridScaling = f"{SCALING:g}"
    ds.PixelData = pixels.astype("<u4").tobytes()
    kit.save(ds, os.path.join(OUT, name, "dose.dcm"))


def shifted(e, off):
    """e interpolated trilinearly at every sample moved by `off` voxels (z, y, x), edges held."""
    out = np.zeros(e.shape)
    idx = [np.arange(n) for n in e.shape]
    parts = []
    for a in range(3):
        f = math.floor(off[a])
        w = off[a] - f
        lo = np.clip(idx[a] + f, 0, e.shape[a] - 1)
        hi = np.clip(idx[a] + f + 1, 0, e.shape[a] - 1)
        parts.append(((lo, 1 - w), (hi, w)))
    for iz, wz in parts[0]:
        for iy, wy in parts[1]:
            for ix, wx in parts[2]:
                if wz * wy * wx == 0:
                    continue
                out += wz * wy * wx * e[np.ix_(iz, iy, ix)]
    return out


def gamma_pass_rate(ref, ev):
    delta = DOSE_PCT / 100 * ref.max()
    analysed = (ref >= THRESHOLD_PCT / 100 * ref.max()) & (ref > 0)
    best = np.full(ref.shape, np.inf)
    offsets = []
    dirs = [(dz, dy, dx) for dz in (-1, 0, 1) for dy in (-1, 0, 1) for dx in (-1, 0, 1) if (dz, dy, dx) != (0, 0, 0)]
    for r in np.arange(0, 1.2 * DTA_MM + 1e-9, 0.02):
        for d in dirs if r > 0 else [(0, 0, 0)]:
            offsets.append(np.array(d, dtype=float) * r)
    for r in np.arange(-1.2 * DTA_MM, 1.2 * DTA_MM + 1e-9, 0.01):
        offsets.append(np.array([0.0, r, 0.0]))
    for o in offsets:
        dist2 = float(o.dot(o)) / DTA_MM ** 2
        if dist2 > 1:
            continue
        vox = (o[0] / GAP, o[1] / PIXEL, o[2] / PIXEL)
        g = ((shifted(ev, vox) - ref) / delta) ** 2 + dist2
        best = np.minimum(best, g)
    passed = analysed & (best <= 1)
    return 100.0 * passed.sum() / analysed.sum(), int(analysed.sum())


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    ct_series()
    plan, moved = dose_grid(np.zeros(3)), dose_grid(MOVE)
    rt_dose("plan", 1, plan)
    rt_dose("moved", 2, moved)
    rate, analysed = gamma_pass_rate(plan * SCALING, moved * SCALING)
    with open(os.path.join(OUT, "expected.txt"), "w") as f:
        f.write("# see tools/make_gamma_shift_fixtures.py\n")
        f.write("move_mm %g %g %g\n" % tuple(MOVE))
        f.write("criteria %g %g %g\n" % (DOSE_PCT, DTA_MM / 10, THRESHOLD_PCT))
        f.write("moved_pass_rate %.3f\n" % rate)
        f.write("analysed %d\n" % analysed)
    print("fixtures written to", os.path.normpath(OUT), "moved pass rate %.2f %% of %d" % (rate, analysed))


if __name__ == "__main__":
    main()
