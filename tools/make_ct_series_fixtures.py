#!/usr/bin/python3
"""Writes the CT series fixtures of tests/fixtures/ctseries: one synthetic
lung CT made by `plastimatch synth --pattern lung --output-dicom` in each of
the four patient positions (HFS, FFS, HFP with row and column cosines -1,
FFP), with the volume the import must build from it computed here from
pydicom's pixel arrays with numpy, and the variants the import must refuse.

The files of a series are renamed so that their name order is not their
slice order.

Expected volume (expected.raw, 16-bit little-endian, x fastest, then y, then
z, and expected.txt):
  - CT number = max(Trunc(pixel * slope + intercept), -1000) + 1000 (at most 32767);
  - slices ordered by image position z, ascending, descending for a feet-first
    position; slice i of that order lands in volume plane y = n - 1 - i;
  - the image is first laid out with its column index growing with patient x
    and its row index growing with patient y (so negative cosines flip it),
    then mirrored in y when the row's x cosine or the column's y cosine is
    negative, and in x when exactly one of "feet first" and "mirrored in y"
    holds (so that the volume is never the patient's mirror image). A mirror
    exchanges index j with size - 1 - j.

Run from anywhere: /usr/bin/python3 tools/make_ct_series_fixtures.py [--expected-only]
(--expected-only recomputes the expected volumes of the stored series).
Needs plastimatch, dcmtk (dcmcjpeg) and python3-pydicom (tools/setup.sh).
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import pydicom

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "ctseries")
DIM = "24 20 14"  # columns, rows, slices
SPACING = "16 16 20"
TUMOR = "60 -40 30"
POSITIONS = {
    "hfs": [],
    "ffs": [],
    "hfp": ["--direction-cosines", "-1 0 0 0 -1 0 0 0 1", "--origin", "184 152 -130"],
    "ffp": [],
}
# File name order k holds slice PERM[k] of plastimatch's order.
PERM = [5, 12, 0, 9, 3, 13, 7, 1, 10, 4, 11, 2, 8, 6]
QUIET = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def synth(target, extra):
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["plastimatch", "synth", "--pattern", "lung", "--dim", DIM, "--spacing", SPACING,
                        "--lung-tumor-pos", TUMOR, "--patient-id", "VOREN-CT-01", "--patient-name", "Lung^Synth",
                        "--output-dicom", tmp] + extra, **QUIET)
        images = sorted(f for f in os.listdir(tmp) if f.startswith("image"))
        assert len(images) == len(PERM)
        os.makedirs(target)
        for k, s in enumerate(PERM):
            shutil.copy(os.path.join(tmp, images[s]), os.path.join(target, f"ct_{k:02d}.dcm"))


def mirror_index(n):
    return np.arange(n)[::-1]


def expected(folder):
    names = sorted(os.listdir(folder))
    ds = [pydicom.dcmread(os.path.join(folder, n)) for n in names]
    first = ds[0]
    pos = str(first.PatientPosition)
    ff = "FF" in pos
    row = [float(v) for v in first.ImageOrientationPatient[:3]]
    col = [float(v) for v in first.ImageOrientationPatient[3:]]
    z = np.array([float(d.ImagePositionPatient[2]) for d in ds])
    order = list(np.argsort(z, kind="stable"))
    if ff:
        order = order[::-1]
    nrows, ncols, n = int(first.Rows), int(first.Columns), len(ds)
    vol = np.zeros((nrows, n, ncols), dtype=np.int16)  # [z][y][x]
    for i, t in enumerate(order):
        d = ds[t]
        hu = np.trunc(d.pixel_array.astype(np.float64) * float(d.get("RescaleSlope", 1)) +
                      float(d.get("RescaleIntercept", 0)))
        ct = np.minimum(np.maximum(hu, -1000) + 1000, 32767).astype(np.int16)
        plane = ct
        if row[0] < 0:
            plane = plane[:, ::-1]
        if col[1] < 0:
            plane = plane[::-1, :]
        mirror_y = row[0] < 0 or col[1] < 0
        if mirror_y:
            plane = plane[mirror_index(nrows), :]
        if ff != mirror_y:
            plane = plane[:, mirror_index(ncols)]
        vol[:, n - 1 - i, :] = plane
    with open(os.path.join(folder, "..", os.path.basename(folder) + "-expected.raw"), "wb") as f:
        f.write(vol.astype("<i2").tobytes())
    sx, sy = float(first.PixelSpacing[1]), float(first.PixelSpacing[0])
    lines = [f"position={pos.strip()}",
             f"size={ncols} {n} {nrows}",
             f"res={sx / 10!r} {abs(z[order[1]] - z[order[0]]) / 10!r} {sy / 10!r}",
             f"orientation={' '.join(repr(v) for v in row[:2] + col[:2])}",
             "uids=" + " ".join(str(ds[t].SOPInstanceUID) for t in order[::-1]),
             f"first={names[0]} {' '.join(repr(float(v)) for v in first.ImagePositionPatient)}"]
    with open(os.path.join(folder, "..", os.path.basename(folder) + "-expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def variant(src, name, change):
    ds = pydicom.dcmread(src)
    change(ds)
    ds.save_as(os.path.join(OUT, "variants", name), write_like_original=False)


def crop(ds):
    a = ds.pixel_array[:, :-2]
    ds.Columns = a.shape[1]
    ds.PixelData = a.tobytes()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--expected-only":
        for name in POSITIONS:
            expected(os.path.join(OUT, name))
        return
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    with open(os.path.join(OUT, ".gitattributes"), "w") as f:
        f.write("* -text\n")
    for name, extra in POSITIONS.items():
        folder = os.path.join(OUT, name)
        synth(folder, ["--patient-pos", name] + extra)
        expected(folder)
    # A tilted series: column cosines leave the axial plane.
    synth(os.path.join(OUT, "tilted"), ["--patient-pos", "hfs", "--direction-cosines", "1 0 0 0 0.98 0.2 0 -0.2 0.98"])
    # Single files that replace ct_03.dcm of the HFS series.
    os.makedirs(os.path.join(OUT, "variants"))
    src = os.path.join(OUT, "hfs", "ct_03.dcm")
    subprocess.run(["dcmcjpeg", src, os.path.join(OUT, "variants", "jpeg.dcm")], **QUIET)
    subprocess.run(["dcmcrle", src, os.path.join(OUT, "variants", "rle.dcm")], **QUIET)
    variant(src, "size.dcm", crop)
    variant(src, "spacing.dcm", lambda ds: setattr(ds, "PixelSpacing", [16.5, 16.0]))
    variant(src, "orientation.dcm", lambda ds: setattr(ds, "ImageOrientationPatient", [-1, 0, 0, 0, 1, 0]))
    variant(src, "nopixel.dcm", lambda ds: delattr(ds, "PixelData"))
    variant(src, "nospacing.dcm", lambda ds: delattr(ds, "PixelSpacing"))
    variant(src, "otherstudy.dcm", lambda ds: setattr(ds, "StudyInstanceUID", "2.25.1234567890"))
    variant(src, "otherseries.dcm", lambda ds: setattr(ds, "SeriesInstanceUID", "2.25.1234567891"))
    variant(src, "mr.dcm", lambda ds: setattr(ds, "Modality", "MR"))
    variant(src, "hugehu.dcm", lambda ds: setattr(ds, "RescaleIntercept", 31000))
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
