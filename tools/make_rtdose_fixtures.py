#!/usr/bin/python3
"""Writes the RT Dose fixtures of tests/fixtures/rtdose: for each CT series of
tests/fixtures/ctseries (hfs, ffs, hfp, ffp) an RT Dose in the CT's frame of
reference and orientation whose dose is linear in the patient coordinates,

    dose(x, y, z) = 10 + 0.02 x + 0.03 y - 0.01 z   (Gy, x y z in mm),

on a grid of 20 columns (10 mm), 16 rows (12 mm) and 10 frames (15 mm)
centred 7, -5, 4 mm off the centre of the CT, stored as 32-bit unsigned
pixels with Dose Grid Scaling 1e-4 (explicit VR little endian, relative
Grid Frame Offset Vector). Trilinear interpolation reproduces a linear
dose exactly, so the import must give it at every CT voxel inside the grid.

Variants of the HFS dose (hfs-<name>.dcm):
  abs        absolute Grid Frame Offset Vector (first value = image position z)
  reversed   the frames stored in reverse order (descending offsets)
  single     one frame (the first), Grid Frame Offset Vector "0"
  nf0        Number of Frames 0
  u16        16-bit unsigned pixels (Dose Grid Scaling 1e-3)
  fewoffsets a Grid Frame Offset Vector shorter than the frames
  tiny       pixel spacing 0.01 mm
  oblique20  rows and columns turned 20 degrees about the patient z axis
  irregular  15 frames 2.5 mm apart, then 10 frames 5 mm apart
  fraction   Dose Summation Type FRACTION
  relative   Dose Units RELATIVE
  error      Dose Type ERROR (an uncertainty grid)
  effective  Dose Type EFFECTIVE (a biologically weighted dose)
  oblique20-peak, irregular-peak
             a Gaussian peak (40 Gy, sigma 20 mm, off the grid's centre) on a
             grid of 41 x 41 pixels of 5 mm, turned 20 degrees (41 frames 5 mm
             apart), or with 15 frames 2.5 mm apart then 20 frames 5 mm apart;
             peaks.txt gives each one's centre, sigma, peak and the integral
             of the trilinear interpolant of its stored dose (trapezoid
             weights, 0 one spacing beyond the grid), computed with numpy

Run from anywhere: /usr/bin/python3 tools/make_rtdose_fixtures.py
Needs python3-pydicom and python3-numpy (tools/setup.sh).
"""
import glob
import os

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

HERE = os.path.dirname(os.path.abspath(__file__))
SERIES = os.path.join(HERE, "..", "tests", "fixtures", "ctseries")
OUT = os.path.join(HERE, "..", "tests", "fixtures", "rtdose")
COLS, ROWS, FRAMES = 20, 16, 10
DX, DY, DZ = 10.0, 12.0, 15.0
SHIFT = np.array([7.0, -5.0, 4.0])
# The dose peak of the "-peak" variants.
PEAK_GY, PEAK_SIGMA = 40.0, 20.0
# 15 frames 2.5 mm apart, then 10 (20 for the peak) 5 mm apart.
IRREGULAR = [2.5 * f for f in range(15)] + [35.0 + 5 * f for f in range(1, 11)]
IRREGULAR_LONG = [2.5 * f for f in range(15)] + [35.0 + 5 * f for f in range(1, 21)]
ROOT = "1.2.826.0.1.3680043.9.7433.38"


def dose_at(p):
    return 10 + 0.02 * p[..., 0] + 0.03 * p[..., 1] - 0.01 * p[..., 2]


def ct_box(folder):
    ds = [pydicom.dcmread(f) for f in sorted(glob.glob(os.path.join(folder, "*.dcm")))]
    first = ds[0]
    row = np.array([float(v) for v in first.ImageOrientationPatient[:3]])
    col = np.array([float(v) for v in first.ImageOrientationPatient[3:]])
    pts = []
    for d in ds:
        ip = np.array([float(v) for v in d.ImagePositionPatient])
        for c in (0, int(d.Columns) - 1):
            for r in (0, int(d.Rows) - 1):
                pts.append(ip + row * c * float(d.PixelSpacing[1]) + col * r * float(d.PixelSpacing[0]))
    pts = np.array(pts)
    return first, row, col, (pts.min(axis=0) + pts.max(axis=0)) / 2


def make(position, index, cols=COLS, rows=ROWS, dx=DX, dy=DY, offsets=None, turn=0.0, dose=dose_at,
         cosine_format="{:.1f}"):
    """The RT Dose of one CT series: `offsets` the Grid Frame Offset Vector
    (default FRAMES frames DZ apart), rows and columns turned by `turn`
    degrees about the patient z axis, centred on the CT's centre + SHIFT."""
    first, row, col, centre = ct_box(os.path.join(SERIES, position))
    if turn:
        a = np.radians(turn)
        rot = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
        row, col = rot @ row, rot @ col
    normal = np.cross(row, col)
    centre = centre + SHIFT
    if offsets is None:
        offsets = [DZ * f for f in range(FRAMES)]
    offsets = np.array(offsets, dtype=float)
    ip = centre - row * dx * (cols - 1) / 2 - col * dy * (rows - 1) / 2 - normal * (offsets[0] + offsets[-1]) / 2
    c, r, f = np.meshgrid(np.arange(cols), np.arange(rows), np.arange(len(offsets)), indexing="ij")
    pts = (ip + row * (dx * c)[..., None] + col * (dy * r)[..., None] + normal * offsets[f][..., None])
    gy = dose(pts)  # [col][row][frame]
    frames = np.transpose(gy, (2, 1, 0))  # [frame][row][col]

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.481.2"
    meta.MediaStorageSOPInstanceUID = f"{ROOT}.{index}.1"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "RTDOSE"
    ds.PatientName = first.PatientName
    ds.PatientID = first.PatientID
    ds.StudyInstanceUID = first.StudyInstanceUID
    ds.SeriesInstanceUID = f"{ROOT}.{index}.2"
    ds.FrameOfReferenceUID = first.FrameOfReferenceUID
    ds.ImagePositionPatient = [f"{v:.4f}" for v in ip]
    ds.ImageOrientationPatient = [cosine_format.format(v) for v in list(row) + list(col)]
    ds.PixelSpacing = [dy, dx]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = len(offsets)
    ds.FrameIncrementPointer = 0x3004000C
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 32, 32, 31, 0
    ds.DoseUnits, ds.DoseType, ds.DoseSummationType = "GY", "PHYSICAL", "PLAN"
    ds.GridFrameOffsetVector = [float(o) for o in offsets]
    ds.DoseGridScaling = "1e-4"
    ds.PixelData = np.round(frames / 1e-4).astype("<u4").tobytes()
    return ds, frames, ip


def peak_at(centre):
    """A Gaussian of PEAK_GY and PEAK_SIGMA mm about `centre` (patient mm)."""
    return lambda p: PEAK_GY * np.exp(-np.sum((p - centre) ** 2, axis=-1) / (2 * PEAK_SIGMA ** 2))


def interpolant_integral(ds):
    """The integral (Gy mm3) of the trilinear interpolant of the stored dose,
    0 one spacing beyond the grid: per axis the trapezoid weights, the end
    samples weighted by the spacing next to them."""
    frames = np.frombuffer(ds.PixelData, dtype="<u4").reshape(int(ds.NumberOfFrames), int(ds.Rows),
                                                              int(ds.Columns)) * float(ds.DoseGridScaling)
    off = np.array([float(v) for v in ds.GridFrameOffsetVector])
    gaps = np.diff(off)
    wz = (np.concatenate([[gaps[0]], gaps]) + np.concatenate([gaps, [gaps[-1]]])) / 2
    dy, dx = (float(v) for v in ds.PixelSpacing)
    return float(np.sum(frames * wz[:, None, None]) * dx * dy)


def save(ds, name):
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(os.path.join(OUT, name), write_like_original=False)


def main():
    os.makedirs(OUT, exist_ok=True)
    peaks = []
    for i, pos in enumerate(["hfs", "ffs", "hfp", "ffp"]):
        ds, frames, ip = make(pos, i + 1)
        save(ds, f"{pos}.dcm")
        if pos != "hfs":
            continue
        v, _, _ = make(pos, 11)
        v.GridFrameOffsetVector = [float(ip[2]) + o for o in v.GridFrameOffsetVector]
        save(v, "hfs-abs.dcm")
        v, _, _ = make(pos, 12)
        last = ip + np.array([0, 0, DZ * (FRAMES - 1)])
        v.ImagePositionPatient = [f"{x:.4f}" for x in last]
        v.GridFrameOffsetVector = [-DZ * f for f in range(FRAMES)]
        v.PixelData = np.round(frames[::-1] / 1e-4).astype("<u4").tobytes()
        save(v, "hfs-reversed.dcm")
        v, _, _ = make(pos, 13)
        v.NumberOfFrames = 1
        v.GridFrameOffsetVector = [0.0]
        v.PixelData = np.round(frames[:1] / 1e-4).astype("<u4").tobytes()
        save(v, "hfs-single.dcm")
        v, _, _ = make(pos, 14)
        v.NumberOfFrames = 0
        save(v, "hfs-nf0.dcm")
        v, _, _ = make(pos, 15)
        v.BitsAllocated, v.BitsStored, v.HighBit = 16, 16, 15
        v.DoseGridScaling = "1e-3"
        v.PixelData = np.round(frames / 1e-3).astype("<u2").tobytes()
        save(v, "hfs-u16.dcm")
        v, _, _ = make(pos, 16)
        v.GridFrameOffsetVector = v.GridFrameOffsetVector[:4]
        save(v, "hfs-fewoffsets.dcm")
        v, _, _ = make(pos, 17)
        v.PixelSpacing = [0.01, 0.01]
        save(v, "hfs-tiny.dcm")
        v, _, _ = make(pos, 18, turn=20.0, cosine_format="{:.10f}")
        save(v, "hfs-oblique20.dcm")
        v, _, _ = make(pos, 19, offsets=IRREGULAR)
        save(v, "hfs-irregular.dcm")
        v, _, _ = make(pos, 20)
        v.DoseSummationType = "FRACTION"
        save(v, "hfs-fraction.dcm")
        v, _, _ = make(pos, 21)
        v.DoseUnits = "RELATIVE"
        save(v, "hfs-relative.dcm")
        v, _, _ = make(pos, 24)
        v.DoseType = "ERROR"
        save(v, "hfs-error.dcm")
        v, _, _ = make(pos, 25)
        v.DoseType = "EFFECTIVE"
        save(v, "hfs-effective.dcm")
        # Gaussian peaks: the centre, sigma, peak and the integral of the interpolant.
        _, _, _, centre = ct_box(os.path.join(SERIES, pos))
        centre = centre + SHIFT
        for name, index, kw in (("hfs-oblique20-peak", 22, dict(turn=20.0, cosine_format="{:.10f}")),
                                ("hfs-irregular-peak", 23, dict(offsets=IRREGULAR_LONG))):
            # Off the grid's centre, so that a grid turned about its corner misplaces it.
            c = centre + np.array([23.0, -17.0, 9.0])
            v, _, _ = make(pos, index, cols=41, rows=41, dx=5.0, dy=5.0, dose=peak_at(c),
                           offsets=kw.get("offsets", [5.0 * f for f in range(41)]),
                           turn=kw.get("turn", 0.0), cosine_format=kw.get("cosine_format", "{:.1f}"))
            save(v, name + ".dcm")
            peaks.append("%s %.6f %.6f %.6f %.6f %.6f %.6f" % (name, c[0], c[1], c[2], PEAK_SIGMA, PEAK_GY,
                                                             interpolant_integral(v)))
    with open(os.path.join(OUT, "peaks.txt"), "w") as f:
        f.write("# name centre-x centre-y centre-z (mm) sigma (mm) peak (Gy) interpolant integral (Gy mm3)\n")
        f.write("\n".join(peaks) + "\n")
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
