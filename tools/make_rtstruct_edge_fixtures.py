#!/usr/bin/python3
"""Writes the fixtures of tests/fixtures/rtstruct-edges: for the patient
positions HFS, FFS, HFP and FFP (with the image orientation scanners write for
each, see tools/make_frame_fixtures.py) a small CT series and an RT Structure
Set on it, with the voxel masks numpy expects:

  <case>/ct/ct_NN.dcm  24 pixels along patient x and 20 along y (2.5 mm), 9
                       slices 3 mm apart, pixel centres from x -28.75, y -23.75,
                       z 10 mm; 0 HU
  <case>/rtss/rtss.dcm the ROIs below
  <case>/expected.txt  the grid and what each ROI must hold

ROIs (all contours inside the CT's voxels, so that the CT is not enlarged):

  Body      on slice 0 a rectangle 0.1 mm inside the CT's outer voxel edges
            (every voxel marked, the edge ones included); on the other slices
            an octagon whose sides run through the edge voxels and whose cut
            corners leave the corner voxels out
  TieMid    one square half way between slices 3 and 4
  TieTop    one square half a slice above the top slice 8
  TieBottom one square half a slice below the bottom slice 0
  TiePush   a square on slice 6 and one half way between slices 5 and 6

Voxel masks (MASK lines): a voxel is its pixel's square (centre ± half the
pixel spacing); it belongs to the ROI when any of its four corners lies
inside the slice's contour (crossing number, even-odd), computed here with
numpy; no corner lies within 0.01 mm of a contour edge, so the corner test
has no boundary case.

Slices (SLICES lines): a contour half way between two slices goes to the
slice towards the head (the higher patient z), or to the other one when that
slice lies outside the CT or holds another contour of the ROI.

expected.txt:
  GRID x y z of the first pixel of slice 0, row direction (3), column
       direction (3), column spacing, row spacing, slice step (mm, along
       patient z), columns, rows, slices
  MASK <roi> <slice> followed by <rows> lines of <columns> characters 0/1,
       pixel (column c, row r) of the image at character c of line r
  SLICES <roi> <slice> ...: the slices that hold the ROI (all others empty)

Run from anywhere: /usr/bin/python3 tools/make_rtstruct_edge_fixtures.py
Needs python3-pydicom and python3-numpy (tools/setup.sh).
"""
import os
import shutil

import numpy as np
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

import dicom_fixture_kit as kit
from dicom_fixture_kit import edge_distance, inside

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "rtstruct-edges")
ROOT = "1.2.826.0.1.3680043.9.7433.75"
NX, NY, NZ = 24, 20, 9
PIXEL, GAP = 2.5, 3.0
LOW = np.array([-28.75, -23.75, 10.0])  # the lowest pixel centre
CASES = {
    "hfs": ("HFS", (1, 0, 0, 0, 1, 0)),
    "ffs": ("FFS", (-1, 0, 0, 0, 1, 0)),
    "hfp": ("HFP", (-1, 0, 0, 0, -1, 0)),
    "ffp": ("FFP", (1, 0, 0, 0, -1, 0)),
}

FULL = np.array([[-29.9, -24.9], [29.9, -24.9], [29.9, 24.9], [-29.9, 24.9]])
OCTAGON = np.array([[-29.4, -16.2], [-21.3, -24.6], [20.8, -24.6], [29.3, -15.7],
                    [29.3, 16.9], [21.1, 24.2], [-20.6, 24.2], [-29.4, 17.3]])


def square(cx, cy, a):
    return np.array([[cx - a, cy - a], [cx + a, cy - a], [cx + a, cy + a], [cx - a, cy + a]])


def z_of(k):
    return LOW[2] + GAP * k


# ROI -> [(polygon in patient x, y, patient z)]
ROIS = {
    "Body": [(FULL if k == 0 else OCTAGON, z_of(k)) for k in range(NZ)],
    "TieMid": [(square(1.1, -2.3, 6.3), z_of(3) + GAP / 2)],
    "TieTop": [(square(-3.2, 4.1, 5.2), z_of(NZ - 1) + GAP / 2)],
    "TieBottom": [(square(2.4, 1.3, 4.7), z_of(0) - GAP / 2)],
    "TiePush": [(square(0.3, 0.6, 7.4), z_of(6)), (square(-0.4, 0.2, 5.9), z_of(5) + GAP / 2)],
}
# The slices each ROI must hold (towards the head, the higher z).
SLICES = {"TieMid": [4], "TieTop": [NZ - 1], "TieBottom": [0], "TiePush": [5, 6]}


def voxel_mask(poly):
    """[iy][ix] over the pixels along patient y and x: any corner inside."""
    cx = LOW[0] + PIXEL * np.arange(NX)
    cy = LOW[1] + PIXEL * np.arange(NY)
    x, y = np.meshgrid(cx, cy, indexing="xy")
    mask = np.zeros(x.shape, dtype=bool)
    for dx in (-PIXEL / 2, PIXEL / 2):
        for dy in (-PIXEL / 2, PIXEL / 2):
            assert edge_distance(poly, x + dx, y + dy).min() > 0.01, "a corner on a contour edge"
            mask |= inside(poly, x + dx, y + dy)
    return mask


def dataset(case, sop_class, instance, series, position):
    n = list(CASES).index(case) + 1
    ds = kit.dataset(sop_class, instance, series, f"{ROOT}.{n}.1", f"{ROOT}.{n}.2", "Edges^" + case, "VOREN-EDGES",
                     "75")
    if position:
        ds.PatientPosition = position
    return ds


def geometry(cos):
    row, col = np.array(cos[:3], dtype=float), np.array(cos[3:], dtype=float)
    ip0 = LOW.copy()
    # The first pixel of a row or column running against a patient axis lies at its high end.
    if row[0] < 0:
        ip0[0] += (NX - 1) * PIXEL
    if col[1] < 0:
        ip0[1] += (NY - 1) * PIXEL
    return ip0, row, col


def ct_series(case, position, cos, folder):
    os.makedirs(os.path.join(folder, "ct"))
    n = list(CASES).index(case) + 1
    ip0, _, _ = geometry(cos)
    for k in range(NZ):
        ds = dataset(case, "1.2.840.10008.5.1.4.1.1.2", f"{ROOT}.{n}.3.{k + 1}", f"{ROOT}.{n}.3", position)
        kit.water_ct_slice(ds, position, ip0 + np.array([0, 0, GAP * k]), cos, PIXEL, GAP, NY, NX)
        kit.save(ds, os.path.join(folder, "ct", f"ct_{k:02d}.dcm"))


def structure_set(case, position, folder):
    os.makedirs(os.path.join(folder, "rtss"))
    n = list(CASES).index(case) + 1
    ds = dataset(case, "1.2.840.10008.5.1.4.1.1.481.3", f"{ROOT}.{n}.4.1", f"{ROOT}.{n}.4", None)
    ds.Modality = "RTSTRUCT"
    ds.StructureSetLabel = "EDGES"
    ds.StructureSetROISequence = Sequence()
    ds.ROIContourSequence = Sequence()
    ds.RTROIObservationsSequence = Sequence()
    for number, (name, contours) in enumerate(ROIS.items(), start=1):
        r = Dataset()
        r.ROINumber = number
        r.ReferencedFrameOfReferenceUID = ds.FrameOfReferenceUID
        r.ROIName = name
        ds.StructureSetROISequence.append(r)
        items = []
        for poly, z in contours:
            c = Dataset()
            c.ContourGeometricType = "CLOSED_PLANAR"
            c.NumberOfContourPoints = len(poly)
            c.ContourData = [f"{v:.4f}" for p in poly for v in (p[0], p[1], z)]
            items.append(c)
        c = Dataset()
        c.ROIDisplayColor = [255, 50 * number % 256, 0]
        c.ContourSequence = Sequence(items)
        c.ReferencedROINumber = number
        ds.ROIContourSequence.append(c)
        o = Dataset()
        o.ObservationNumber = number
        o.ReferencedROINumber = number
        o.RTROIInterpretedType = "EXTERNAL" if name == "Body" else "ORGAN"
        ds.RTROIObservationsSequence.append(o)
    kit.save(ds, os.path.join(folder, "rtss", "rtss.dcm"))


def expected(cos, folder):
    ip0, row, col = geometry(cos)
    lines = ["# see tools/make_rtstruct_edge_fixtures.py",
             "GRID " + " ".join(f"{v:g}" for v in (*ip0, *row, *col, PIXEL, PIXEL, GAP, NX, NY, NZ))]
    for k in range(NZ):
        m = voxel_mask(ROIS["Body"][k][0])  # [iy][ix] along patient y and x
        lines.append(f"MASK Body {k}")
        for r in range(NY):
            iy = r if col[1] > 0 else NY - 1 - r
            line = ""
            for c in range(NX):
                ix = c if row[0] > 0 else NX - 1 - c
                line += "1" if m[iy, ix] else "0"
            lines.append(line)
    for name, slices in SLICES.items():
        lines.append(f"SLICES {name} " + " ".join(str(s) for s in slices))
    with open(os.path.join(folder, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    for case, (position, cos) in CASES.items():
        folder = os.path.join(OUT, case)
        os.makedirs(folder)
        ct_series(case, position, cos, folder)
        structure_set(case, position, folder)
        expected(cos, folder)
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
