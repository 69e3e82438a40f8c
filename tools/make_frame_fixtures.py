#!/usr/bin/python3
"""Writes the patient-frame fixtures of tests/fixtures/frame: for each patient
position HFS, FFS, HFP, FFP with the image orientation scanners write for it
(<pos>/) and with the identity orientation (<pos>-identity/; HFS has only the
one), and for the decubitus positions HFDR, HFDL, FFDR, FFDL with theirs
(<pos>/ on square images, as an earlier version needed them, and
<pos>-rect/), HFS with the columns against y (hfs-flipped/) and HFS with the
rows along y (hfs-transposed/), a small CT series with four markers, its RT
Structure Set, an RT Plan and an RT Dose, all in one frame of reference:

  ct/ct_NN.dcm  12 pixels along patient x (3.0 mm) and 10 along y (2.5 mm)
                (<decubitus>/: 12 along each, 2.5 mm) x 9 slices (4.0 mm) from patient x -7,
                y -31, z 40 mm (pixel centres), water (0 HU) with four
                single-voxel markers of 400, 700, 1000 and 1300 HU; file
                names not in slice order
  rtss.dcm      one ROI per marker ("M0" .. "M3"): a square contour on the
                marker's slice, 0.6 pixel from the marker's centre on each side
  plan.dcm      one static 6 MV beam, gantry 30, couch 20, isocentre at marker 2
  dose.dcm      an axial RT Dose (orientation 1\\0\\0\\0\\1\\0) on the CT's
                pixel centres: 1.0, 1.5, 2.0, 2.5 Gy on markers 0 .. 3, 0 elsewhere

<case>/markers.txt lists, per marker, its number, HU, patient position (mm)
and dose (Gy); the plan's isocentre is marker 2.

The usual orientations are those of a scanner whose image rows run to the
right and columns down as seen from the foot of the couch facing the gantry:
HFS 1\0\0\0\1\0, FFS -1\0\0\0\1\0, HFP -1\0\0\0\-1\0, FFP 1\0\0\0\-1\0,
HFDR 0\1\0\-1\0\0, HFDL 0\-1\0\1\0\0, FFDR 0\-1\0\-1\0\0, FFDL 0\1\0\1\0\0.

Run from anywhere: /usr/bin/python3 tools/make_frame_fixtures.py
Needs python3-pydicom and python3-numpy (tools/setup.sh).
"""
import copy
import os
import shutil

import numpy as np
import pydicom
from pydicom.data import get_testdata_file
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

from dicom_fixture_kit import meta

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "frame")
ROOT = "1.2.826.0.1.3680043.9.7433.60"
# Pixels along patient x, y and slices along z; their spacings (mm).
RECT = ((12, 10, 9), (3.0, 2.5, 4.0))
SQUARE = ((12, 12, 9), (2.5, 2.5, 4.0))
LOW = np.array([-7.0, -31.0, 40.0])  # patient position of the lowest pixel centre
MARKERS = [((2, 3, 1), 400), ((9, 2, 4), 700), ((4, 7, 6), 1000), ((7, 6, 2), 1300)]
ISO_MARKER = 2
CASES = {
    "hfs": ("HFS", (1, 0, 0, 0, 1, 0), RECT),
    "ffs": ("FFS", (-1, 0, 0, 0, 1, 0), RECT),
    "ffs-identity": ("FFS", (1, 0, 0, 0, 1, 0), RECT),
    "hfp": ("HFP", (-1, 0, 0, 0, -1, 0), RECT),
    "hfp-identity": ("HFP", (1, 0, 0, 0, 1, 0), RECT),
    "ffp": ("FFP", (1, 0, 0, 0, -1, 0), RECT),
    "ffp-identity": ("FFP", (1, 0, 0, 0, 1, 0), RECT),
    "hfdr": ("HFDR", (0, 1, 0, -1, 0, 0), SQUARE),
    "hfdl": ("HFDL", (0, -1, 0, 1, 0, 0), SQUARE),
    "ffdr": ("FFDR", (0, -1, 0, -1, 0, 0), SQUARE),
    "ffdl": ("FFDL", (0, 1, 0, 1, 0, 0), SQUARE),
    # Head first with the columns running against y, which an earlier version
    # imported as the patient's mirror image.
    "hfs-flipped": ("HFS", (1, 0, 0, 0, -1, 0), RECT),
    # Rows along patient y on images that are not square, of pixels that are
    # not square.
    "hfs-transposed": ("HFS", (0, 1, 0, 1, 0, 0), RECT),
    "hfdr-rect": ("HFDR", (0, 1, 0, -1, 0, 0), RECT),
    "hfdl-rect": ("HFDL", (0, -1, 0, 1, 0, 0), RECT),
    "ffdr-rect": ("FFDR", (0, -1, 0, -1, 0, 0), RECT),
    "ffdl-rect": ("FFDL", (0, 1, 0, 1, 0, 0), RECT),
}
# File name k holds slice PERM[k].
PERM = [5, 0, 8, 3, 1, 7, 2, 6, 4]


def marker_position(idx, grid):
    return LOW + np.array(idx, dtype=float) * np.array(grid[1])


def dose_of(k):
    return 1.0 + 0.5 * k


def common(ds, case, position):
    ds.PatientName = "Frame^" + case
    ds.PatientID = "VOREN-FRAME"
    ds.StudyInstanceUID = f"{ROOT}.{case_index(case)}.1"
    ds.FrameOfReferenceUID = f"{ROOT}.{case_index(case)}.2"
    ds.StudyID = "60"
    ds.PatientPosition = position


def case_index(case):
    return list(CASES).index(case) + 1


def save(ds, path):
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def ct_series(case, position, cos, grid, folder):
    (nx, ny, nz), spacing = grid
    n = (nx, ny)
    row, col = np.array(cos[:3], dtype=float), np.array(cos[3:], dtype=float)
    ra, ca = int(np.argmax(np.abs(row))), int(np.argmax(np.abs(col)))  # patient axes of rows and columns
    assert {ra, ca} == {0, 1}
    cols, rows = n[ra], n[ca]
    col_spacing, row_spacing = spacing[ra], spacing[ca]
    # The first pixel of a row or column running against a patient axis lies at its high end.
    ip0 = LOW.copy()
    for a, v in ((ra, row), (ca, col)):
        if v[a] < 0:
            ip0[a] += (n[a] - 1) * spacing[a]
    uids = []
    for s in range(nz):
        hu = np.zeros((rows, cols), dtype=np.int32)  # [row][column]
        for (ix, iy, iz), v in MARKERS:
            if iz != s:
                continue
            d = marker_position((ix, iy, iz), grid) - ip0
            c, r = int(round(d @ row / col_spacing)), int(round(d @ col / row_spacing))
            assert 0 <= c < cols and 0 <= r < rows
            hu[r, c] = v
        instance = f"{ROOT}.{case_index(case)}.3.{s + 1}"
        uids.append(instance)
        ds = Dataset()
        ds.file_meta = meta("1.2.840.10008.5.1.4.1.1.2", instance)
        ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
        ds.SOPInstanceUID = instance
        ds.Modality = "CT"
        common(ds, case, position)
        ds.SeriesInstanceUID = f"{ROOT}.{case_index(case)}.4"
        ds.SliceThickness = spacing[2]
        ip = ip0 + np.array([0, 0, s * spacing[2]])
        ds.ImagePositionPatient = [f"{v:.4f}" for v in ip]
        ds.ImageOrientationPatient = [f"{v:g}" for v in cos]
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.Rows, ds.Columns = rows, cols
        ds.PixelSpacing = [row_spacing, col_spacing]
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
        ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
        ds.PixelData = (hu + 1024).astype("<u2").tobytes()
        save(ds, os.path.join(folder, "ct", f"ct_{PERM.index(s):02d}.dcm"))
    return uids


def structure_set(case, position, grid, uids, path):
    ds = Dataset()
    instance = f"{ROOT}.{case_index(case)}.5"
    ds.file_meta = meta("1.2.840.10008.5.1.4.1.1.481.3", instance)
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = instance
    ds.Modality = "RTSTRUCT"
    common(ds, case, position)
    del ds.PatientPosition
    ds.SeriesInstanceUID = f"{ROOT}.{case_index(case)}.6"
    ds.StructureSetLabel = "Markers"
    frame = Dataset()
    frame.FrameOfReferenceUID = ds.FrameOfReferenceUID
    ds.ReferencedFrameOfReferenceSequence = Sequence([frame])
    rois, contours, observations = [], [], []
    for k, ((ix, iy, iz), _) in enumerate(MARKERS):
        p = marker_position((ix, iy, iz), grid)
        roi = Dataset()
        roi.ROINumber = k + 1
        roi.ReferencedFrameOfReferenceUID = ds.FrameOfReferenceUID
        roi.ROIName = f"M{k}"
        roi.ROIGenerationAlgorithm = "MANUAL"
        rois.append(roi)
        hx, hy = 0.6 * grid[1][0], 0.6 * grid[1][1]
        square = [(p[0] - hx, p[1] - hy), (p[0] + hx, p[1] - hy), (p[0] + hx, p[1] + hy), (p[0] - hx, p[1] + hy)]
        c = Dataset()
        image = Dataset()
        image.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
        image.ReferencedSOPInstanceUID = uids[iz]
        c.ContourImageSequence = Sequence([image])
        c.ContourGeometricType = "CLOSED_PLANAR"
        c.NumberOfContourPoints = 4
        c.ContourData = [f"{v:.4f}" for q in square for v in (q[0], q[1], p[2])]
        item = Dataset()
        item.ROIDisplayColor = [255, 60 * k, 0]
        item.ContourSequence = Sequence([c])
        item.ReferencedROINumber = k + 1
        contours.append(item)
        obs = Dataset()
        obs.ObservationNumber = k + 1
        obs.ReferencedROINumber = k + 1
        obs.RTROIInterpretedType = "MARKER"
        obs.ROIInterpreter = ""
        observations.append(obs)
    ds.StructureSetROISequence = Sequence(rois)
    ds.ROIContourSequence = Sequence(contours)
    ds.RTROIObservationsSequence = Sequence(observations)
    save(ds, path)


def plan(case, position, grid, path):
    ds = pydicom.dcmread(get_testdata_file("rtplan.dcm"))
    common(ds, case, position)
    del ds.PatientPosition
    ds.SOPInstanceUID = f"{ROOT}.{case_index(case)}.7"
    ds.SeriesInstanceUID = f"{ROOT}.{case_index(case)}.8"
    ds.Manufacturer = "Varian Medical Systems"
    ds.PatientSetupSequence[0].PatientPosition = position
    beam = ds.BeamSequence[0]
    beam.Manufacturer = ds.Manufacturer
    first = beam.ControlPointSequence[0]
    first.NominalBeamEnergy = 6.0
    first.GantryAngle = 30.0
    first.PatientSupportAngle = 20.0
    first.BeamLimitingDeviceAngle = 0.0
    first.IsocenterPosition = [f"{v:.4f}" for v in marker_position(MARKERS[ISO_MARKER][0], grid)]
    ds.BeamSequence = Sequence([beam])
    group = ds.FractionGroupSequence[0]
    ref = copy.deepcopy(group.ReferencedBeamSequence[0])
    ref.ReferencedBeamNumber = beam.BeamNumber
    ref.BeamMeterset = 100
    group.ReferencedBeamSequence = Sequence([ref])
    group.NumberOfBeams = 1
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.save_as(path, write_like_original=True)


def dose(case, position, grid, path):
    (nx, ny, nz), (dx, dy, dz) = grid
    ds = Dataset()
    instance = f"{ROOT}.{case_index(case)}.9"
    ds.file_meta = meta("1.2.840.10008.5.1.4.1.1.481.2", instance)
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = instance
    ds.Modality = "RTDOSE"
    common(ds, case, position)
    del ds.PatientPosition
    ds.SeriesInstanceUID = f"{ROOT}.{case_index(case)}.10"
    ds.ImagePositionPatient = [f"{v:.4f}" for v in LOW]
    ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    ds.PixelSpacing = [dy, dx]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = nz
    ds.FrameIncrementPointer = 0x3004000C
    ds.Rows, ds.Columns = ny, nx
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 32, 32, 31, 0
    ds.DoseUnits, ds.DoseType, ds.DoseSummationType = "GY", "PHYSICAL", "PLAN"
    ds.GridFrameOffsetVector = [dz * f for f in range(nz)]
    ds.DoseGridScaling = "1e-4"
    gy = np.zeros((nz, ny, nx))
    for k, ((ix, iy, iz), _) in enumerate(MARKERS):
        gy[iz, iy, ix] = dose_of(k)
    ds.PixelData = np.round(gy / 1e-4).astype("<u4").tobytes()
    save(ds, path)


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    with open(os.path.join(OUT, ".gitattributes"), "w") as f:
        f.write("* -text\n")
    for case, (position, cos, grid) in CASES.items():
        folder = os.path.join(OUT, case)
        os.makedirs(os.path.join(folder, "ct"))
        uids = ct_series(case, position, cos, grid, folder)
        structure_set(case, position, grid, uids, os.path.join(folder, "rtss.dcm"))
        plan(case, position, grid, os.path.join(folder, "plan.dcm"))
        dose(case, position, grid, os.path.join(folder, "dose.dcm"))
        with open(os.path.join(folder, "markers.txt"), "w") as f:
            f.write("# marker HU x y z (mm) dose (Gy); the plan isocentre is marker %d\n" % ISO_MARKER)
            for k, (idx, hu) in enumerate(MARKERS):
                p = marker_position(idx, grid)
                f.write(f"{k} {hu} {p[0]!r} {p[1]!r} {p[2]!r} {dose_of(k)!r}\n")
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
