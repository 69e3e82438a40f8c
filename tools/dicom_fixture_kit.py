"""Pieces the DICOM fixture generators of tools/ share: file meta, datasets,
saving (explicit VR little endian), a water CT slice, and the numpy
crossing-number test and edge distance of contour polygons.

Imported by the generators (run them from anywhere with /usr/bin/python3).
"""
import numpy as np
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian


def meta(sop_class, instance):
    m = FileMetaDataset()
    m.MediaStorageSOPClassUID = sop_class
    m.MediaStorageSOPInstanceUID = instance
    m.TransferSyntaxUID = ExplicitVRLittleEndian
    return m


def dataset(sop_class, instance, series, study, frame, name, patient_id, study_id):
    ds = Dataset()
    ds.file_meta = meta(sop_class, instance)
    ds.SOPClassUID = sop_class
    ds.SOPInstanceUID = instance
    ds.PatientName = name
    ds.PatientID = patient_id
    ds.StudyInstanceUID = study
    ds.SeriesInstanceUID = series
    ds.FrameOfReferenceUID = frame
    ds.StudyID = study_id
    return ds


def save(ds, path):
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)


def water_ct_slice(ds, position, ipp, iop, pixel, gap, rows, cols):
    """Makes ds a CT slice of 0 HU (16-bit signed pixels, intercept -1024)."""
    ds.Modality = "CT"
    ds.PatientPosition = position
    ds.ImagePositionPatient = [f"{v:.4f}" for v in ipp]
    ds.ImageOrientationPatient = [f"{v:g}" for v in iop]
    ds.PixelSpacing = [pixel, pixel]
    ds.SliceThickness = gap
    ds.Rows, ds.Columns = rows, cols
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    ds.RescaleIntercept, ds.RescaleSlope = -1024, 1
    ds.PixelData = np.full((rows, cols), 1024, dtype="<i2").tobytes()


def inside(poly, x, y):
    """Crossing number of the horizontal ray to +x, for arrays of points."""
    res = np.zeros(np.broadcast(x, y).shape, dtype=bool)
    n = len(poly)
    for i in range(n):
        (x1, y1), (x2, y2) = poly[i], poly[(i + 1) % n]
        cond = (y1 > y) != (y2 > y)
        with np.errstate(divide="ignore", invalid="ignore"):
            xc = x1 + (y - y1) * (x2 - x1) / (y2 - y1)
        res ^= cond & (x < xc)
    return res


def edge_distance(poly, x, y):
    d = np.full(np.broadcast(x, y).shape, np.inf)
    n = len(poly)
    for i in range(n):
        p, q = poly[i], poly[(i + 1) % n]
        v = q - p
        t = np.clip(((x - p[0]) * v[0] + (y - p[1]) * v[1]) / v.dot(v), 0, 1)
        d = np.minimum(d, np.hypot(x - (p[0] + t * v[0]), y - (p[1] + t * v[1])))
    return d
