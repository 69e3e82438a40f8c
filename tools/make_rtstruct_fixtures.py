#!/usr/bin/python3
"""Writes the RT Structure Set fixtures of tests/fixtures/rtstruct:

- pydicom_rtstruct.dcm: pydicom's own test file (no preamble, implicit VR,
  three ROIs: "patient" EXTERNAL with REL_ELEC_DENSITY 1.0 and two POINT
  contours), and pydicom_nocolor.dcm, the same without the first ROI
  Contour item's ROI Display Color (dcmodify);
- sphere/<pos>/: a CT series and its RT Structure Set made by
  `plastimatch synth --pattern sphere` in the positions hfs, ffs, hfp, ffp
  (default direction cosines), and hfp_scanner, ffs_scanner, ffp_scanner:
  the same CTs re-encoded with the cosines scanners write (pixels flipped and
  positions moved so that every pixel keeps its patient coordinates), the
  structure set unchanged;
- sphere/<pos>-plastimatch.txt: the patient coordinates (mm) of the voxel
  centres that plastimatch's own rasterisation of the structure set marks
  (`plastimatch convert --input rtss --fixed ct.mha`).

Run from anywhere: /usr/bin/python3 tools/make_rtstruct_fixtures.py
Needs plastimatch, dcmtk (dcmodify) and python3-pydicom (tools/setup.sh).
"""
import os
import shutil
import subprocess
import tempfile

import numpy as np
import pydicom

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "rtstruct")
PYDICOM_RTSTRUCT = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files", "rtstruct.dcm")
QUIET = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
SCANNER = {"hfp": (-1, 0, 0, 0, -1, 0), "ffs": (-1, 0, 0, 0, 1, 0), "ffp": (1, 0, 0, 0, -1, 0)}


def read_mha(path):
    with open(path, "rb") as f:
        data = f.read()
    header, _, raw = data.partition(b"ElementDataFile = LOCAL\n")
    h = dict(line.split(" = ", 1) for line in header.decode().splitlines() if " = " in line)
    assert h["CompressedData"] == "False" and h["ElementType"] == "MET_UCHAR"
    dims = [int(v) for v in h["DimSize"].split()]
    mask = np.frombuffer(raw, dtype=np.uint8, count=dims[0] * dims[1] * dims[2]).reshape(dims[::-1])
    offset = np.array([float(v) for v in h["Offset"].split()])
    spacing = np.array([float(v) for v in h["ElementSpacing"].split()])
    direction = np.array([float(v) for v in h["TransformMatrix"].split()]).reshape(3, 3)
    return mask, offset, spacing, direction


def plastimatch_mask(ctdir, rtss, out_txt):
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["plastimatch", "convert", "--input", ctdir, "--output-img", os.path.join(tmp, "ct.mha")],
                       **QUIET)
        subprocess.run(["plastimatch", "convert", "--input", rtss, "--fixed", os.path.join(tmp, "ct.mha"),
                        "--output-prefix", os.path.join(tmp, "lab")], **QUIET)
        mask, offset, spacing, direction = read_mha(os.path.join(tmp, "lab", "Foreground.mha"))
    lines = []
    for k, j, i in zip(*np.nonzero(mask)):
        p = offset + direction.dot(np.array([i, j, k]) * spacing)
        lines.append(f"{p[0]!r} {p[1]!r} {p[2]!r}")
    with open(out_txt, "w") as f:
        f.write("\n".join(lines) + "\n")


def sphere(pos):
    folder = os.path.join(OUT, "sphere", pos)
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["plastimatch", "synth", "--pattern", "sphere", "--dim", "64 64 40", "--spacing", "2 2 2.5",
                        "--origin", "-63 -63 -50", "--radius", "20", "--center", "10 -15 5", "--background",
                        "-1000", "--foreground", "0", "--output-type", "short", "--output-dicom", tmp,
                        "--patient-pos", pos], **QUIET)
        os.makedirs(os.path.join(folder, "ct"))
        for name in sorted(os.listdir(tmp)):
            if name.startswith("image"):
                shutil.copy(os.path.join(tmp, name), os.path.join(folder, "ct", "ct_" + name[5:9] + ".dcm"))
            elif name.startswith("rtss"):
                shutil.copy(os.path.join(tmp, name), os.path.join(folder, "rtss.dcm"))
    plastimatch_mask(os.path.join(folder, "ct"), os.path.join(folder, "rtss.dcm"),
                     os.path.join(OUT, "sphere", pos + "-plastimatch.txt"))


def reencode(pos):
    cos = SCANNER[pos]
    src = os.path.join(OUT, "sphere", pos)
    folder = os.path.join(OUT, "sphere", pos + "_scanner")
    os.makedirs(os.path.join(folder, "ct"))
    for name in sorted(os.listdir(os.path.join(src, "ct"))):
        ds = pydicom.dcmread(os.path.join(src, "ct", name))
        assert [float(v) for v in ds.ImageOrientationPatient] == [1, 0, 0, 0, 1, 0]
        a = ds.pixel_array
        ip = [float(v) for v in ds.ImagePositionPatient]
        sy, sx = (float(v) for v in ds.PixelSpacing)
        if cos[0] < 0:
            a = a[:, ::-1]
            ip[0] += (int(ds.Columns) - 1) * sx
        if cos[4] < 0:
            a = a[::-1, :]
            ip[1] += (int(ds.Rows) - 1) * sy
        ds.PixelData = np.ascontiguousarray(a).tobytes()
        ds.ImagePositionPatient = [f"{v:.6f}".rstrip("0").rstrip(".") for v in ip]
        ds.ImageOrientationPatient = [str(v) for v in cos]
        ds.save_as(os.path.join(folder, "ct", name))
    shutil.copy(os.path.join(src, "rtss.dcm"), os.path.join(folder, "rtss.dcm"))
    shutil.copy(os.path.join(OUT, "sphere", pos + "-plastimatch.txt"),
                os.path.join(OUT, "sphere", pos + "_scanner-plastimatch.txt"))


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    with open(os.path.join(OUT, ".gitattributes"), "w") as f:
        f.write("* -text\n")
    shutil.copy(PYDICOM_RTSTRUCT, os.path.join(OUT, "pydicom_rtstruct.dcm"))
    nocolor = os.path.join(OUT, "pydicom_nocolor.dcm")
    shutil.copy(PYDICOM_RTSTRUCT, nocolor)
    subprocess.run(["dcmodify", "-nb", "-ea", "(3006,0039)[0].(3006,002a)", nocolor], **QUIET)
    for pos in ("hfs", "ffs", "hfp", "ffp"):
        sphere(pos)
    for pos in SCANNER:
        reencode(pos)
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
