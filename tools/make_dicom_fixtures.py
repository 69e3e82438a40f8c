#!/usr/bin/python3
"""Writes the DICOM test fixtures of tests/fixtures/dicom with pydicom, and
beside each one the listing of dcmtk's dcmdump (an independent reading).

Run from anywhere: /usr/bin/python3 tools/make_dicom_fixtures.py
Needs python3-pydicom, python3-numpy and dcmtk (tools/setup.sh installs them);
plastimatch, when installed, adds a synthetic CT series and RT Dose.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, ExplicitVRBigEndian

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "dicom")
CT_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
DOSE_STORAGE = "1.2.840.10008.5.1.4.1.1.481.2"
PLAN_STORAGE = "1.2.840.10008.5.1.4.1.1.481.5"
ROOT = "2.25.19613527918927422185108137206027481238.99"  # our UID root, branch for test data


def meta(sop_class, sop_instance, ts):
    fm = FileMetaDataset()
    fm.MediaStorageSOPClassUID = sop_class
    fm.MediaStorageSOPInstanceUID = sop_instance
    fm.TransferSyntaxUID = ts
    fm.ImplementationClassUID = ROOT + ".1"
    fm.ImplementationVersionName = "VORENFIXTURES"
    return fm


def save(ds, name, ts):
    ds.file_meta.TransferSyntaxUID = ts
    ds.is_little_endian = ts != ExplicitVRBigEndian
    ds.is_implicit_VR = ts == ImplicitVRLittleEndian
    path = os.path.join(OUT, name)
    ds.save_as(path, write_like_original=False)
    return path


def ct_slice(series_uid, instance, z, with_slope=True):
    sop = f"{ROOT}.3.{instance}"
    ds = Dataset()
    ds.file_meta = meta(CT_STORAGE, sop, ExplicitVRLittleEndian)
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
    ds.SOPClassUID = CT_STORAGE
    ds.SOPInstanceUID = sop
    ds.StudyDate = "20240305"
    ds.SeriesDate = "20240305"
    ds.StudyTime = "101530.123"
    ds.SeriesTime = "101612"
    ds.Modality = "CT"
    ds.Manufacturer = "VOREN fixtures"
    # Nested copies of identity attributes: they must not replace the top-level ones.
    ref = Dataset()
    ref.SeriesInstanceUID = f"{ROOT}.2.999"
    inst = Dataset()
    inst.ReferencedSOPClassUID = CT_STORAGE
    inst.ReferencedSOPInstanceUID = f"{ROOT}.3.999"
    ref.ReferencedInstanceSequence = Sequence([inst])
    ds.ReferencedSeriesSequence = Sequence([ref])
    proc = Dataset()
    proc.CodeValue = "CTHEAD"
    proc.CodingSchemeDesignator = "99LOCAL"
    proc.CodeMeaning = "CT head"
    ds.ProcedureCodeSequence = Sequence([proc])
    ds.PatientName = "Doe^John"
    ds.PatientID = "VOREN-001"
    ds.PatientBirthDate = "19700101"
    ds.PatientSex = "M"
    other = Dataset()
    other.PatientID = "NESTED-ID"
    other.IssuerOfPatientID = "OTHER"
    other.is_undefined_length_sequence_item = True
    ds.OtherPatientIDsSequence = Sequence([other])
    ds.OtherPatientIDsSequence.is_undefined_length = True
    ds.SliceThickness = "2.5"
    ds.SpacingBetweenSlices = "2.5"
    ds.PatientPosition = "HFS"
    ds.StudyInstanceUID = f"{ROOT}.1.1"
    ds.SeriesInstanceUID = series_uid
    ds.StudyID = "4711"
    ds.SeriesNumber = "2"
    ds.InstanceNumber = str(instance)
    ds.ImagePositionPatient = ["-158.135803", "-179.035797", f"{z:.6f}"]
    ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    ds.FrameOfReferenceUID = f"{ROOT}.4.1"
    ds.SliceLocation = f"{z:.6f}"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows = 48
    ds.Columns = 64
    ds.PixelSpacing = ["0.9765625", "0.5"]
    ds.BitsAllocated = 16
    ds.BitsStored = 16
    ds.HighBit = 15
    ds.PixelRepresentation = 1
    ds.SmallestImagePixelValue = -1000
    ds["SmallestImagePixelValue"].VR = "SS"
    ds.LargestImagePixelValue = 3000
    ds["LargestImagePixelValue"].VR = "SS"
    ds.WindowCenter = "40"
    ds.WindowWidth = "400"
    ds.RescaleIntercept = "-1024"
    if with_slope:
        ds.RescaleSlope = "1"
    icon = Dataset()
    icon.SamplesPerPixel = 1
    icon.PhotometricInterpretation = "MONOCHROME2"
    icon.Rows = 8
    icon.Columns = 8
    icon.BitsAllocated = 8
    icon.BitsStored = 8
    icon.HighBit = 7
    icon.PixelRepresentation = 0
    icon.PixelData = bytes(range(64))
    icon["PixelData"].VR = "OB"
    icon.is_undefined_length_sequence_item = True
    ds.IconImageSequence = Sequence([icon])
    r, c = np.mgrid[0:48, 0:64]
    pix = (-1000 + ((r * 64 + c) * 7 + instance) % 4001).astype("<i2")
    pix[0, 0] = -1000
    pix[0, 1] = 3000
    ds.PixelData = pix.tobytes()
    ds["PixelData"].VR = "OW"
    return ds


def rt_dose():
    sop = f"{ROOT}.5.1"
    ds = Dataset()
    ds.file_meta = meta(DOSE_STORAGE, sop, ExplicitVRLittleEndian)
    ds.SOPClassUID = DOSE_STORAGE
    ds.SOPInstanceUID = sop
    ds.StudyDate = "20240305"
    ds.Modality = "RTDOSE"
    ds.PatientName = "Roe^Jane^Q"
    ds.PatientID = "VOREN-002"
    ds.StudyInstanceUID = f"{ROOT}.1.1"
    ds.SeriesInstanceUID = f"{ROOT}.2.50"
    ds.ImagePositionPatient = ["-10.5", "-20.25", "-5"]
    ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    ds.FrameOfReferenceUID = f"{ROOT}.4.1"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.NumberOfFrames = "3"
    ds.FrameIncrementPointer = 0x3004000C
    ds.Rows = 5
    ds.Columns = 4
    ds.PixelSpacing = ["2.5", "2.0"]
    ds.BitsAllocated = 32
    ds.BitsStored = 32
    ds.HighBit = 31
    ds.PixelRepresentation = 0
    ds.DoseUnits = "GY"
    ds.DoseType = "PHYSICAL"
    ds.DoseSummationType = "PLAN"
    ds.GridFrameOffsetVector = ["0", "5", "10.5"]
    ds.DoseGridScaling = "1e-06"
    dvh = Dataset()
    dvh.DVHType = "CUMULATIVE"
    dvh.DoseUnits = "CGY"
    dvh.DoseType = "PHYSICAL"
    dvh.DVHDoseScaling = "1"
    dvh.DVHNumberOfBins = 2
    dvh.DVHData = ["1", "100", "1", "50"]
    ds.DVHSequence = Sequence([dvh])
    ds.DVHSequence.is_undefined_length = True
    plan = Dataset()
    plan.ReferencedSOPClassUID = PLAN_STORAGE
    plan.ReferencedSOPInstanceUID = f"{ROOT}.6.42"
    ds.ReferencedRTPlanSequence = Sequence([plan])
    values = np.arange(3 * 5 * 4, dtype=np.uint64) * 1000003 + 795000
    values[7] = 4290676224  # above the signed 32-bit range
    ds.PixelData = values.astype("<u4").tobytes()
    ds["PixelData"].VR = "OW"
    return ds


def dump(path):
    with open(path + ".dump", "w") as f:
        subprocess.run(["dcmdump", "-M", path], stdout=f, check=True)


def write_variants(path):
    data = open(path, "rb").read()
    base = path[:-4]
    # Cut inside the pixel data.
    open(base + "_truncated.dcm", "wb").write(data[:-100])
    # Pixel data length 0x7FFFFFF0: far more than the file holds.
    at = data.rfind(b"\xe0\x7f\x10\x00OW")
    assert at > 0
    big = bytearray(data)
    big[at + 8:at + 12] = (0x7FFFFFF0).to_bytes(4, "little")
    open(base + "_oversized.dcm", "wb").write(bytes(big))
    # Patient ID length made odd.
    at = data.find(b"\x10\x00\x20\x00LO")
    odd = bytearray(data)
    odd[at + 6] = odd[at + 6] - 1
    open(base + "_oddlength.dcm", "wb").write(bytes(odd))


def plastimatch_sources():
    """A CT series and an RT Dose written by plastimatch (a second, outside
    writer), with the values pydicom reads from them in expected.txt."""
    exe = shutil.which("plastimatch")
    if not exe:
        print("plastimatch not installed: keeping the committed plastimatch fixtures")
        return
    with tempfile.TemporaryDirectory() as tmp:
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([exe, "synth", "--pattern", "sphere", "--dim", "16 16 6", "--spacing", "2 2 3",
                        "--origin", "-15 -15 -7.5", "--radius", "10", "--background", "-1000",
                        "--foreground", "40", "--output-dicom", os.path.join(tmp, "ct")], **quiet)
        subprocess.run([exe, "synth", "--pattern", "gauss", "--dim", "12 10 4", "--spacing", "3 3 3",
                        "--background", "0", "--foreground", "60", "--output", os.path.join(tmp, "dose.mha")],
                       **quiet)
        subprocess.run([exe, "convert", "--input-dose-img", os.path.join(tmp, "dose.mha"),
                        "--output-dicom", os.path.join(tmp, "rtdose")], **quiet)
        target = os.path.join(OUT, "plastimatch")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        expected = []
        cts = []
        for name in sorted(os.listdir(os.path.join(tmp, "ct"))):
            src = os.path.join(tmp, "ct", name)
            ds = pydicom.dcmread(src)
            if ds.Modality == "CT":
                cts.append((float(ds.ImagePositionPatient[2]), src, ds))
        cts.sort(key=lambda t: t[0])
        for i, (_, src, ds) in enumerate(cts):
            dst = f"ct_{i:02d}.dcm"
            shutil.copy(src, os.path.join(target, dst))
            px = ds.pixel_array
            expected.append(f"{dst}=series {ds.SeriesInstanceUID} rows {ds.Rows} cols {ds.Columns} "
                            f"z {float(ds.ImagePositionPatient[2])!r} intercept {float(ds.RescaleIntercept)!r} "
                            f"min {int(px.min())} max {int(px.max())}")
        dose_files = os.listdir(os.path.join(tmp, "rtdose"))
        assert len(dose_files) == 1
        shutil.copy(os.path.join(tmp, "rtdose", dose_files[0]), os.path.join(target, "rtdose.dcm"))
        ds = pydicom.dcmread(os.path.join(target, "rtdose.dcm"))
        px = np.frombuffer(ds.PixelData, dtype="<u4")
        gfov = "\\".join(repr(float(v)) for v in ds.GridFrameOffsetVector)
        expected.append(f"rtdose.dcm=frames {int(ds.NumberOfFrames)} rows {ds.Rows} cols {ds.Columns} "
                        f"bits {ds.BitsAllocated} vr {ds['PixelData'].VR} scaling {float(ds.DoseGridScaling)!r} "
                        f"units {ds.DoseUnits} max {int(px.max())} sum {int(px.astype(np.uint64).sum())} "
                        f"gfov {gfov}")
        with open(os.path.join(target, "expected.txt"), "w") as f:
            f.write("\n".join(expected) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    series = f"{ROOT}.2.1"
    ct = ct_slice(series, 1, -75.7)
    p = save(ct, "ct_explicit.dcm", ExplicitVRLittleEndian)
    dump(p)
    write_variants(p)
    dump(save(ct_slice(series, 1, -75.7), "ct_implicit.dcm", ImplicitVRLittleEndian))
    dump(save(ct_slice(series, 1, -75.7, with_slope=False), "ct_noslope.dcm", ExplicitVRLittleEndian))
    dump(save(ct_slice(series, 2, -73.2), "ct_series1_b.dcm", ImplicitVRLittleEndian))
    dump(save(ct_slice(f"{ROOT}.2.2", 3, 10.0), "ct_series2.dcm", ExplicitVRLittleEndian))
    save(ct_slice(series, 1, -75.7), "ct_bigendian.dcm", ExplicitVRBigEndian)
    dose = rt_dose()
    dump(save(dose, "dose_explicit.dcm", ExplicitVRLittleEndian))
    dump(save(rt_dose(), "dose_implicit.dcm", ImplicitVRLittleEndian))
    plastimatch_sources()
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    sys.exit(main())
