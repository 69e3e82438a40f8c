#!/usr/bin/python3
"""Writes the DICOM folder of the main-road acceptance macro,
tests/fixtures/roaddicom: a CT of plastimatch's synthetic lung phantom
(32 x 32 x 32 voxels of 10 mm centred on the origin), its RT Structure Set
(Body, Tumor, Lung) and an RT Dose in Gy on the CT's grid (a 12 cm cube of
2 Gy at the origin with 15 mm penumbrae).

Run from anywhere: /usr/bin/python3 tools/make_road_dicom.py
Needs plastimatch (tools/setup.sh).
"""
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "tests", "fixtures", "roaddicom")
GRID = ["--dim", "32 32 32", "--spacing", "10 10 10", "--origin", "-155 -155 -155"]


def run(*args):
    subprocess.run(["plastimatch", *args], check=True, stdout=subprocess.DEVNULL)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        ct, ss, names, dose = (os.path.join(tmp, n) for n in ("ct.mha", "ss.mha", "ss.txt", "dose.mha"))
        run("synth", "--pattern", "lung", *GRID, "--output", ct, "--output-ss-img", ss, "--output-ss-list", names)
        run("synth", "--pattern", "dose", "--fixed", ct, "--dose-center", "0 0 0", "--dose-size", "120 120 120",
            "--penumbra", "15", "--foreground", "2", "--background", "0", "--output", dose)
        shutil.rmtree(OUT, ignore_errors=True)
        run("convert", "--input", ct, "--input-ss-img", ss, "--input-ss-list", names, "--input-dose-img", dose,
            "--output-dicom", OUT, "--filenames-without-uids", "--patient-id", "ROAD", "--patient-name",
            "Road^Test")


if __name__ == "__main__":
    main()
