#!/usr/bin/python3
"""Writes the fixtures of tests/fixtures/rtstruct-regions: a small HFS CT
series (ct/, 48 x 48 pixels of 2.5 mm, 11 slices 2.5 mm apart, 0 HU) and an
RT Structure Set on it (rtss/rtss.dcm) whose ROIs have several contours in
one plane:

  Ring          an outer circle (r 40 mm) and an inner one (r 20 mm): an annulus
  Islands       two squares apart from each other
  IslandInHole  a square, a square hole in it and a square island in the hole
  Overlap       two squares that overlap without one holding the other
  HalfSlices    one square half way between every two slices, and one half a
                slice beyond the last slice (11 contours)

The first four have the same contours on the five middle slices (2 to 6 from
the bottom). probes.txt lists points of the middle slice (4) with, for each
ROI, whether the point belongs to it, computed here with numpy: a crossing-
number (even-odd) test of every contour, combined by parity for the nested
ROIs and by union for Overlap. Only points at least 7.5 mm from every
contour edge are listed, so that a CT voxel holding a point lies wholly on
one side.

Run from anywhere: /usr/bin/python3 tools/make_rtstruct_region_fixtures.py
Needs python3-pydicom and python3-numpy (tools/setup.sh).
"""
import os
import shutil

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

from dicom_fixture_kit import edge_distance, inside

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "rtstruct-regions")
ROOT = "1.2.826.0.1.3680043.9.7433.72"
N, PIXEL, SLICES, GAP = 48, 2.5, 11, 2.5
Z0 = -12.5  # the lowest slice
MIDDLE = [2, 3, 4, 5, 6]
PROBE_SLICE = 4
MARGIN = 7.5


def z_of(k):
    return Z0 + GAP * k


def circle(cx, cy, r, n=64):
    a = np.linspace(0, 2 * np.pi, n, endpoint=False)
    return np.stack([cx + r * np.cos(a), cy + r * np.sin(a)], axis=1)


def square(x0, y0, x1, y1):
    return np.array([[x0, y0], [x1, y0], [x1, y1], [x0, y1]], dtype=float)


# ROI name -> (contours of one plane, how they combine)
REGIONS = {
    "Ring": ([circle(3.7, -2.1, 40.0), circle(3.7, -2.1, 20.0)], "parity"),
    "Islands": ([square(-42.3, -41.1, -17.3, -16.1), square(13.9, 14.2, 41.4, 43.7)], "parity"),
    "IslandInHole": ([square(-51.2, -50.7, 49.1, 50.3), square(-31.6, -30.9, 29.4, 30.8),
                      square(-11.3, -10.6, 10.2, 11.1)], "parity"),
    "Overlap": ([square(-40.6, -30.3, 10.4, 20.2), square(-10.3, -20.6, 40.2, 30.9)], "union"),
}
HALF = square(-20.4, -20.2, 20.3, 20.1)


def dataset(sop_class, instance, series):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop_class
    meta.MediaStorageSOPInstanceUID = instance
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = instance
    ds.PatientName = "Regions^Test"
    ds.PatientID = "REG72"
    ds.StudyInstanceUID = ROOT + ".1"
    ds.SeriesInstanceUID = series
    ds.FrameOfReferenceUID = ROOT + ".2"
    ds.StudyID = "1"
    return ds


def save(ds, path):
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def ct_series():
    os.makedirs(os.path.join(OUT, "ct"))
    for k in range(SLICES):
        ds = dataset("1.2.840.10008.5.1.4.1.1.2", f"{ROOT}.3.{k + 1}", ROOT + ".3")
        ds.Modality = "CT"
        ds.PatientPosition = "HFS"
        ds.ImagePositionPatient = [-60 + PIXEL / 2, -60 + PIXEL / 2, z_of(k)]
        ds.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
        ds.PixelSpacing = [PIXEL, PIXEL]
        ds.SliceThickness = GAP
        ds.Rows = ds.Columns = N
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
        ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
        ds.PixelData = np.full((N, N), 1024, dtype="<i2").tobytes()
        save(ds, os.path.join(OUT, "ct", f"ct_{k:02d}.dcm"))


def contour_item(poly, z):
    c = Dataset()
    c.ContourGeometricType = "CLOSED_PLANAR"
    c.NumberOfContourPoints = len(poly)
    c.ContourData = [f"{v:.4f}" for p in poly for v in (p[0], p[1], z)]
    return c


def structure_set():
    os.makedirs(os.path.join(OUT, "rtss"))
    ds = dataset("1.2.840.10008.5.1.4.1.1.481.3", ROOT + ".4.1", ROOT + ".4")
    ds.Modality = "RTSTRUCT"
    ds.StructureSetLabel = "REGIONS"
    rois = [(name, [(poly, z_of(k)) for k in MIDDLE for poly in contours])
            for name, (contours, _) in REGIONS.items()]
    rois.append(("HalfSlices", [(HALF, z_of(k) + GAP / 2) for k in range(SLICES)]))
    ds.StructureSetROISequence = Sequence()
    ds.ROIContourSequence = Sequence()
    ds.RTROIObservationsSequence = Sequence()
    for number, (name, contours) in enumerate(rois, start=1):
        r = Dataset()
        r.ROINumber = number
        r.ReferencedFrameOfReferenceUID = ROOT + ".2"
        r.ROIName = name
        ds.StructureSetROISequence.append(r)
        c = Dataset()
        c.ROIDisplayColor = [255, 40 * number % 256, 0]
        c.ContourSequence = Sequence([contour_item(poly, z) for poly, z in contours])
        c.ReferencedROINumber = number
        ds.ROIContourSequence.append(c)
        o = Dataset()
        o.ObservationNumber = number
        o.ReferencedROINumber = number
        o.RTROIInterpretedType = "ORGAN"
        ds.RTROIObservationsSequence.append(o)
    save(ds, os.path.join(OUT, "rtss", "rtss.dcm"))


def probes():
    # The pixel centres of the probe slice.
    c = -60 + PIXEL / 2 + PIXEL * np.arange(N)
    x, y = np.meshgrid(c, c, indexing="xy")
    x, y = x.ravel(), y.ravel()
    lines = ["# roi x y z (mm) inside (1) or not (0)"]
    for name, (contours, rule) in REGIONS.items():
        near = np.zeros(x.shape, dtype=bool)
        flags = [inside(p, x, y) for p in contours]
        for p in contours:
            near |= edge_distance(p, x, y) < MARGIN
        want = np.logical_xor.reduce(flags) if rule == "parity" else np.logical_or.reduce(flags)
        for xi, yi, w in zip(x[~near], y[~near], want[~near]):
            lines.append(f"{name} {xi:.4f} {yi:.4f} {z_of(PROBE_SLICE):.4f} {int(w)}")
    with open(os.path.join(OUT, "probes.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    ct_series()
    structure_set()
    probes()
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
