#!/usr/bin/python3
"""Writes the patient-frame fixtures of tests/fixtures/frame: for each patient
position HFS, FFS, HFP, FFP with the image orientation scanners write for it
(<pos>/) and with the identity orientation (<pos>-identity/; HFS has only the
one), a small CT series with four markers, its RT Structure Set, an RT Plan
and an RT Dose, all in one frame of reference:

  ct/ct_NN.dcm  12 columns (3.0 mm) x 10 rows (2.5 mm) x 9 slices (4.0 mm)
                covering patient x -7 .. 26, y -31 .. -8.5, z 40 .. 72 mm
                (pixel centres), water (0 HU) with four single-voxel markers
                of 400, 700, 1000 and 1300 HU; file names not in slice order
  rtss.dcm      one ROI per marker ("M0" .. "M3"): a square contour on the
                marker's slice, 0.6 pixel from the marker's centre on each side
  plan.dcm      one static 6 MV beam, gantry 30, couch 20, isocentre at marker 2
  dose.dcm      an axial RT Dose (orientation 1\\0\\0\\0\\1\\0) on the CT's
                pixel centres: 1.0, 1.5, 2.0, 2.5 Gy on markers 0 .. 3, 0 elsewhere

markers.txt lists, per marker, its number, HU, patient position (mm) and dose
(Gy); the plan's isocentre is marker 2.

Run from anywhere: /usr/bin/python3 tools/make_frame_fixtures.py
Needs python3-pydicom and python3-numpy (tools/setup.sh).
"""
import copy
import os
import shutil

import numpy as np
import pydicom
from pydicom.data import get_testdata_file
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "frame")
ROOT = "1.2.826.0.1.3680043.9.7433.60"
NX, NY, NZ = 12, 10, 9          # pixels along patient x, y and slices along z
DX, DY, DZ = 3.0, 2.5, 4.0      # mm
LOW = np.array([-7.0, -31.0, 40.0])  # patient position of the lowest pixel centre
MARKERS = [((2, 3, 1), 400), ((9, 2, 4), 700), ((4, 7, 6), 1000), ((7, 6, 2), 1300)]
ISO_MARKER = 2
CASES = {
    "hfs": ("HFS", (1, 0, 0, 0, 1, 0)),
    "ffs": ("FFS", (-1, 0, 0, 0, 1, 0)),
    "ffs-identity": ("FFS", (1, 0, 0, 0, 1, 0)),
    "hfp": ("HFP", (-1, 0, 0, 0, -1, 0)),
    "hfp-identity": ("HFP", (1, 0, 0, 0, 1, 0)),
    "ffp": ("FFP", (1, 0, 0, 0, -1, 0)),
    "ffp-identity": ("FFP", (1, 0, 0, 0, 1, 0)),
}
# File name k holds slice PERM[k].
PERM = [5, 0, 8, 3, 1, 7, 2, 6, 4]


def marker_position(idx):
    return LOW + np.array(idx, dtype=float) * np.array([DX, DY, DZ])


def dose_of(k):
    return 1.0 + 0.5 * k


def meta(sop_class, instance):
    m = FileMetaDataset()
    m.MediaStorageSOPClassUID = sop_class
    m.MediaStorageSOPInstanceUID = instance
    m.TransferSyntaxUID = ExplicitVRLittleEndian
    return m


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


def ct_series(case, position, cos, folder):
    row, col = np.array(cos[:3], dtype=float), np.array(cos[3:], dtype=float)
    # The first pixel of a row or column running against a patient axis lies at its high end.
    ip0 = LOW.copy()
    if row[0] < 0:
        ip0[0] += (NX - 1) * DX
    if col[1] < 0:
        ip0[1] += (NY - 1) * DY
    uids = []
    for s in range(NZ):
        hu = np.zeros((NY, NX), dtype=np.int32)  # [row][column]
        for (ix, iy, iz), v in MARKERS:
            if iz != s:
                continue
            p = marker_position((ix, iy, iz))
            d = p - ip0
            c, r = int(round(d @ row / DX)), int(round(d @ col / DY))
            assert 0 <= c < NX and 0 <= r < NY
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
        ds.SliceThickness = DZ
        ip = ip0 + np.array([0, 0, s * DZ])
        ds.ImagePositionPatient = [f"{v:.4f}" for v in ip]
        ds.ImageOrientationPatient = [f"{v:g}" for v in cos]
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.Rows, ds.Columns = NY, NX
        ds.PixelSpacing = [DY, DX]
        ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
        ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
        ds.PixelData = (hu + 1024).astype("<u2").tobytes()
        save(ds, os.path.join(folder, "ct", f"ct_{PERM.index(s):02d}.dcm"))
    return uids


def structure_set(case, position, uids, path):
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
        p = marker_position((ix, iy, iz))
        roi = Dataset()
        roi.ROINumber = k + 1
        roi.ReferencedFrameOfReferenceUID = ds.FrameOfReferenceUID
        roi.ROIName = f"M{k}"
        roi.ROIGenerationAlgorithm = "MANUAL"
        rois.append(roi)
        hx, hy = 0.6 * DX, 0.6 * DY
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


def plan(case, position, path):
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
    first.IsocenterPosition = [f"{v:.4f}" for v in marker_position(MARKERS[ISO_MARKER][0])]
    ds.BeamSequence = Sequence([beam])
    group = ds.FractionGroupSequence[0]
    ref = copy.deepcopy(group.ReferencedBeamSequence[0])
    ref.ReferencedBeamNumber = beam.BeamNumber
    ref.BeamMeterset = 100
    group.ReferencedBeamSequence = Sequence([ref])
    group.NumberOfBeams = 1
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    ds.save_as(path, write_like_original=True)


def dose(case, position, path):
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
    ds.PixelSpacing = [DY, DX]
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = NZ
    ds.FrameIncrementPointer = 0x3004000C
    ds.Rows, ds.Columns = NY, NX
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 32, 32, 31, 0
    ds.DoseUnits, ds.DoseType, ds.DoseSummationType = "GY", "PHYSICAL", "PLAN"
    ds.GridFrameOffsetVector = [DZ * f for f in range(NZ)]
    ds.DoseGridScaling = "1e-4"
    gy = np.zeros((NZ, NY, NX))
    for k, ((ix, iy, iz), _) in enumerate(MARKERS):
        gy[iz, iy, ix] = dose_of(k)
    ds.PixelData = np.round(gy / 1e-4).astype("<u4").tobytes()
    save(ds, path)


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    with open(os.path.join(OUT, ".gitattributes"), "w") as f:
        f.write("* -text\n")
    for case, (position, cos) in CASES.items():
        folder = os.path.join(OUT, case)
        os.makedirs(os.path.join(folder, "ct"))
        uids = ct_series(case, position, cos, folder)
        structure_set(case, position, uids, os.path.join(folder, "rtss.dcm"))
        plan(case, position, os.path.join(folder, "plan.dcm"))
        dose(case, position, os.path.join(folder, "dose.dcm"))
    with open(os.path.join(OUT, "markers.txt"), "w") as f:
        f.write("# marker HU x y z (mm) dose (Gy); the plan isocentre is marker %d\n" % ISO_MARKER)
        for k, (idx, hu) in enumerate(MARKERS):
            p = marker_position(idx)
            f.write(f"{k} {hu} {p[0]!r} {p[1]!r} {p[2]!r} {dose_of(k)!r}\n")
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
