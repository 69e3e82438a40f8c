#!/usr/bin/python3
"""Writes tests/fixtures/ctspacing: small CT series (8 x 8 pixels of 2 mm,
HFS unless named "ffs-") whose slice positions are irregular in one way
each, and what the CT import must make of them, computed here with numpy:

  <case>/ct/*.dcm   the images (file names not in slice order); the pixels of
                    image k hold 10 k + their index, so that each plane of the
                    volume tells which image it came from
  <case>/expected.txt
      ok=yes|no     whether the series is imported
      line=...      a text one console line of the import must hold: what was
                    found (the positions, spacings and gaps worked out here)
      resy=...      imported: the volume's slice spacing (cm), the mean spacing
      expected.raw  imported: the volume (16-bit CT numbers, x fastest, then y,
                    then z): the images by position, ascending head first and
                    descending feet first (then with the columns mirrored), the
                    i-th in plane y = n - 1 - i; of two images at one position
                    with the same pixels the first by file name stays

Rules the cases are checked against (lengths in mm, gaps rounded to 0.001):
a series whose every gap lies within a tenth of the mean spacing is placed
at the mean spacing (with a warning when the gaps differ), unless a slice
would then lie more than half a spacing from its position; otherwise it is
refused with what was found: a change from one spacing to another, gaps that
are whole multiples of the usual one (slices missing), or gaps that vary.

Run from anywhere: /usr/bin/python3 tools/make_ct_spacing_fixtures.py
Needs python3-pydicom and python3-numpy (tools/setup.sh).
"""
import os
import shutil

import numpy as np
from pydicom.dataset import Dataset

import dicom_fixture_kit as kit

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "ctspacing")
ROOT = "1.2.826.0.1.3680043.9.7433.65"
N = 8  # pixels per row and column
PIXEL = 2.0  # mm


def mm(v):
    """A length to 0.01 mm without trailing zeros, as the messages write it."""
    return f"{round(v, 2):g}"


def image(case_no, k, z, position, pixels, path):
    m = kit.meta("1.2.840.10008.5.1.4.1.1.2", f"{ROOT}.{case_no}.3.{k + 1}")
    ds = Dataset()
    ds.file_meta = m
    ds.SOPClassUID = m.MediaStorageSOPClassUID
    ds.SOPInstanceUID = m.MediaStorageSOPInstanceUID
    ds.Modality = "CT"
    ds.PatientName = f"Spacing^{case_no}"
    ds.PatientID = "VOREN-SPACING"
    ds.StudyInstanceUID = f"{ROOT}.{case_no}.1"
    ds.SeriesInstanceUID = f"{ROOT}.{case_no}.2"
    ds.FrameOfReferenceUID = f"{ROOT}.{case_no}.4"
    ds.PatientPosition = position
    ds.SliceThickness = 2.5
    ds.ImagePositionPatient = [-7.0, -7.0, f"{z:.4f}"]
    ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = ds.Columns = N
    ds.PixelSpacing = [PIXEL, PIXEL]
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.PixelData = (pixels + 1024).astype("<u2").tobytes()
    kit.save(ds, path)


def verdict(z):
    """What the import must say of the positions in slice order: (ok, line)."""
    z = np.array(z, dtype=float)
    gaps = np.abs(np.round(np.diff(z) * 1000) / 1000)
    mean = abs(z[-1] - z[0]) / (len(z) - 1)
    lo, hi = gaps.min(), gaps.max()
    near = lambda v, to: abs(v - to) <= 0.1 * to + 1e-9
    d = 1 if z[-1] >= z[0] else -1
    off = np.abs(z - (z[0] + d * mean * np.arange(len(z))))
    w = int(np.argmax(off))
    close = all(near(g, mean) for g in gaps)
    # What the rule tests: each gap's distance from the mean, against a tenth of the mean.
    spread = (f"the gaps ({mm(lo)} to {mm(hi)} mm) lie up to {np.max(np.abs(gaps - mean)):.3f} mm from their mean "
              f"spacing ({mean:.4f} mm), ")
    tolerance = f"the tolerance of a tenth of it ({0.1 * mean:.3f} mm)"
    if close and off[w] <= 0.5 * mean:
        if hi > lo:
            return True, (f"Warning: A variable slice thickness found: {spread}within {tolerance}; the slices are "
                          "placed at their mean spacing")
        return True, "Ok"
    c = 0
    while c < len(gaps) and near(gaps[c], gaps[0]):
        c += 1
    if c >= 1 and len(gaps) - c >= 2:
        m1, m2 = gaps[:c].mean(), gaps[c:].mean()
        if (all(near(g, m1) for g in gaps[:c]) and all(near(g, m2) for g in gaps[c:]) and
                not near(max(m1, m2), min(m1, m2))):
            return False, (f"Error: The slice spacing changes from {mm(m1)} to {mm(m2)} mm at z = {z[c]:.2f} mm: "
                           "the series holds two grids!")
    s = float(np.sort(gaps)[len(gaps) // 2])
    ks = [int(round(g / s)) for g in gaps]
    if not close and all(k >= 1 and near(g, k * s) for g, k in zip(gaps, ks)) and max(ks) >= 2:
        f = next(i for i, k in enumerate(ks) if k >= 2)
        missing = sum(k - 1 for k in ks)
        return False, (f"Error: There are slices missing! The gap from z = {z[f]:.2f} to {z[f + 1]:.2f} mm is "
                       f"{mm(gaps[f])} mm, {ks[f]} times the spacing of {mm(s)} mm "
                       f"({missing} slice{'' if missing == 1 else 's'} missing)")
    if close:
        return False, (f"Error: The slices do not lie on one grid: placed at their mean spacing ({mean:.4f} mm), "
                       f"the slice at z = {z[w]:.2f} mm would lie {off[w]:.2f} mm from its position!")
    return False, f"Error: The slice {spread[4:]}more than {tolerance}!"


def grid(n, step, start=-20.0):
    return [start + i * step for i in range(n)]


def jitter(n, step, amount, seed):
    rng = np.random.default_rng(seed)
    return [round(-20.0 + i * step + float(rng.uniform(-amount, amount)), 4) for i in range(n)]


# case: (position, slice positions in file order, images repeated as (copy of k, same pixels?))
CASES = {
    "regular": ("HFS", grid(12, 2.5), []),
    "jitter": ("HFS", jitter(16, 2.5, 0.04, 65), []),
    "ffs-jitter": ("FFS", jitter(16, 2.5, 0.04, 66), []),
    "alternating": ("HFS", [-20.0 + 5.1 * (i // 2) + (2.5 if i % 2 else 0) for i in range(14)], []),
    "repeated-same": ("HFS", grid(12, 2.5), [(5, True)]),
    "repeated-different": ("HFS", grid(12, 2.5), [(5, False)]),
    "two-grids": ("HFS", grid(8, 2.5) + [-20.0 + 7 * 2.5 + 5.0 * (i + 1) for i in range(6)], []),
    "slice-missing": ("HFS", grid(6, 2.5) + grid(6, 2.5, -20.0 + 7 * 2.5), []),
    "irregular": ("HFS", [-20.0, -17.5, -14.4, -12.4, -9.9, -6.8, -4.3, -1.8, 0.2, 2.7, 5.2, 7.7], []),
    "two-close-grids": ("HFS", grid(9, 2.3) + [-20.0 + 8 * 2.3 + 2.7 * (i + 1) for i in range(8)], []),
    # Gaps within a tenth of the mean that drift off it and back.
    "drift": ("HFS", [round(-20.0 + 2.5 * i + 1.8 * np.sin(np.pi * i / 32), 4) for i in range(33)], []),
}


def write_case(case_no, name, position, z, repeats):
    folder = os.path.join(OUT, name)
    os.makedirs(os.path.join(folder, "ct"))
    n = len(z)
    images = [(float(z[k]), (10 * k + np.arange(N * N)).reshape(N, N)) for k in range(n)]
    for k, same in repeats:
        images.append((images[k][0], images[k][1] if same else images[k][1] + 500))
    # File names not in slice order.
    perm = np.random.default_rng(case_no).permutation(len(images))
    names = [f"img{int(perm[k]):02d}.dcm" for k in range(len(images))]
    for k, (zk, px) in enumerate(images):
        image(case_no, k, zk, position, px, os.path.join(folder, "ct", names[k]))
    # Slice order; of repeated images the one first by file name stays.
    order = sorted(range(len(images)), key=lambda k: (images[k][0], names[k]))
    if position.startswith("FF"):
        order = sorted(range(len(images)), key=lambda k: (-images[k][0], names[k]))
    kept, repeated = [], []
    for k in order:
        if kept and abs(round((images[k][0] - images[kept[-1]][0]) * 1000)) == 0:
            first, other = sorted([kept[-1], k], key=lambda i: names[i])
            repeated.append((images[k][0], names[other], np.array_equal(images[first][1], images[other][1])))
            kept[-1] = first
            continue
        kept.append(k)
    lines = []
    if repeated and not repeated[0][2]:
        ok, line = False, f"Error: Two images at z = {repeated[0][0]:.2f} mm hold different pixels ("
    else:
        ok, line = verdict([images[k][0] for k in kept])
        if repeated:
            lines.append(f"repeated=Warning: Two images at z = {repeated[0][0]:.2f} mm hold the same pixels: ")
            lines.append(f"dropped={repeated[0][1]}")
    lines = [f"ok={'yes' if ok else 'no'}", f"line={line}"] + lines
    if ok:
        zs = [images[k][0] for k in kept]
        mean = abs(zs[-1] - zs[0]) / (len(zs) - 1)
        lines.append(f"resy={round(mean / 10 * 1e6) / 1e6!r}")
        m = len(kept)
        vol = np.zeros((N, m, N), dtype=np.int16)  # [z][y][x]: rows along z, columns along x
        for i, k in enumerate(kept):
            plane = np.maximum(images[k][1], -1000) + 1000
            # Feet first the slice order is reversed: the columns are mirrored
            # too, so that the volume stays a rotation of the patient.
            vol[:, m - 1 - i, :] = plane[:, ::-1] if position.startswith("FF") else plane
        with open(os.path.join(folder, "expected.raw"), "wb") as f:
            f.write(vol.astype("<i2").tobytes())
    with open(os.path.join(folder, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    return ok, line


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    with open(os.path.join(OUT, ".gitattributes"), "w") as f:
        f.write("* -text\n")
    for no, (name, (position, z, repeats)) in enumerate(CASES.items(), 1):
        ok, line = write_case(no, name, position, z, repeats)
        print(f"{name}: {'imported' if ok else 'refused'}: {line}")


if __name__ == "__main__":
    main()
