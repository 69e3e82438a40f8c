#!/usr/bin/python3
"""Checks the RT Dose writer with outside readers: for each CT series of
tests/fixtures/ctseries (hfs, ffs, hfp, ffp) and its dose of
tests/fixtures/rtdose (linear in the patient coordinates; see
tools/make_rtdose_fixtures.py), rtdose_roundtrip imports both and exports
the project's dose; then

  - dcmdump +L parses the file without warnings or errors,
  - dciodvfy reports no "Error" line,
  - pydicom's pixel_array * DoseGridScaling, placed by Image Position,
    Image Orientation, Pixel Spacing and the Grid Frame Offset Vector, is the
    linear dose at every voxel inside the original grid (to the scaling step)
    and 0 away from it,
  - plastimatch reads the same values on the same origin.

usage: rtdose_check.py <rtdose_roundtrip> <fixtures folder>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pydicom


def linear(p):
    return 10 + 0.02 * p[..., 0] + 0.03 * p[..., 1] - 0.01 * p[..., 2]


def geometry(ds):
    ip = np.array([float(v) for v in ds.ImagePositionPatient])
    o = [float(v) for v in ds.ImageOrientationPatient]
    row, col = np.array(o[:3]), np.array(o[3:])
    dy, dx = (float(v) for v in ds.PixelSpacing)
    off = np.array([float(v) for v in ds.GridFrameOffsetVector])
    return ip, row, col, np.cross(row, col), dx, dy, off


def points(ds):
    ip, row, col, normal, dx, dy, off = geometry(ds)
    f, r, c = np.meshgrid(off, np.arange(int(ds.Rows)) * dy, np.arange(int(ds.Columns)) * dx, indexing="ij")
    return ip + row * c[..., None] + col * r[..., None] + normal * f[..., None]


def grid_coords(ref, p):
    ip, row, col, normal, dx, dy, off = geometry(ref)
    d = p - ip
    return d @ row / dx, d @ col / dy, d @ normal / (off[1] - off[0]), len(off)


def read_mha(path):
    with open(path, "rb") as f:
        data = f.read()
    head, _, raw = data.partition(b"ElementDataFile = LOCAL\n")
    fields = dict(re.findall(r"(\w+) = (.*)", head.decode()))
    dims = [int(v) for v in fields["DimSize"].split()]
    dtype = {"MET_FLOAT": "<f4", "MET_DOUBLE": "<f8", "MET_UINT": "<u4", "MET_SHORT": "<i2",
             "MET_USHORT": "<u2"}[fields["ElementType"]]
    arr = np.frombuffer(raw, dtype=dtype)[:np.prod(dims)].reshape(dims[::-1]).astype(np.float64)
    return fields, arr


def check(exe, fixtures, position, work):
    failures = []
    folder = os.path.join(work, position)
    os.makedirs(folder)
    for name in os.listdir(os.path.join(fixtures, "ctseries", position)):
        shutil.copy(os.path.join(fixtures, "ctseries", position, name), folder)
    ref_file = os.path.join(fixtures, "rtdose", position + ".dcm")
    shutil.copy(ref_file, os.path.join(folder, "dose.dcm"))
    out = os.path.join(work, position + "-out.dcm")
    r = subprocess.run([exe, folder, out], capture_output=True, text=True)
    if r.returncode != 0:
        return [f"rtdose_roundtrip failed: {r.stderr.strip()}"]

    r = subprocess.run(["dcmdump", "+L", out], capture_output=True, text=True)
    bad = [l for l in (r.stdout + r.stderr).splitlines() if l.startswith(("W:", "E:", "F:"))]
    if r.returncode != 0 or bad:
        failures.append("dcmdump: " + "; ".join(bad))

    r = subprocess.run(["dciodvfy", out], capture_output=True, text=True)
    errors = [l for l in (r.stdout + r.stderr).splitlines() if "Error" in l]
    if errors:
        failures.append("dciodvfy: " + "; ".join(errors))

    ds = pydicom.dcmread(out)
    ref = pydicom.dcmread(ref_file)
    if ds.file_meta.TransferSyntaxUID != "1.2.840.10008.1.2.1":
        failures.append("transfer syntax " + ds.file_meta.TransferSyntaxUID)
    for key, want in (("DoseUnits", "GY"), ("DoseType", "PHYSICAL"), ("DoseSummationType", "PLAN"),
                      ("Modality", "RTDOSE"), ("BitsAllocated", 16), ("PixelRepresentation", 0)):
        if ds.get(key) != want:
            failures.append(f"{key} = {ds.get(key)!r}, not {want!r}")
    if ds.FrameOfReferenceUID != ref.FrameOfReferenceUID:
        failures.append("frame of reference differs from the CT's")
    scale = float(ds.DoseGridScaling)
    dose = ds.pixel_array.astype(np.float64).reshape(int(ds.NumberOfFrames), int(ds.Rows), int(ds.Columns)) * scale
    p = points(ds)
    u, v, w, nf = grid_coords(ref, p)
    e = 1e-6
    inside = (u >= -e) & (u <= int(ref.Columns) - 1 + e) & (v >= -e) & (v <= int(ref.Rows) - 1 + e) & \
             (w >= -e) & (w <= nf - 1 + e)
    away = (u < -1) | (u > int(ref.Columns)) | (v < -1) | (v > int(ref.Rows)) | (w < -1) | (w > nf)
    if inside.sum() < 200:
        failures.append(f"only {inside.sum()} voxels inside the dose grid")
    err = np.abs(dose[inside] - linear(p[inside]))
    if err.size and err.max() > scale + 2e-4:
        failures.append(f"pydicom: dose off by {err.max():.3g} Gy (step {scale:.3g})")
    if np.any(dose[away] != 0):
        failures.append("pydicom: dose away from the grid")

    mha = os.path.join(work, position + ".mha")
    r = subprocess.run(["plastimatch", "convert", "--input", out, "--output-dose-img", mha],
                       capture_output=True, text=True)
    if r.returncode != 0 or not os.path.exists(mha):
        failures.append("plastimatch convert failed: " + r.stderr.strip()[-300:])
    else:
        fields, arr = read_mha(mha)
        origin = np.array([float(x) for x in fields["Offset"].split()])
        if np.abs(origin - np.array([float(x) for x in ds.ImagePositionPatient])).max() > 1e-3:
            failures.append(f"plastimatch origin {origin} differs from the image position")
        if arr.shape != dose.shape:
            failures.append(f"plastimatch shape {arr.shape} differs from {dose.shape}")
        elif np.abs(arr - dose).max() > scale:
            failures.append(f"plastimatch values off by {np.abs(arr - dose).max():.3g}")
    return failures


def main():
    exe, fixtures = sys.argv[1], sys.argv[2]
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for position in ("hfs", "ffs", "hfp", "ffp"):
            failures = check(exe, fixtures, position, work)
            for f in failures:
                print(f"{position}: {f}")
            failed += bool(failures)
            print(f"{position}: {'FAILED' if failures else 'ok'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
