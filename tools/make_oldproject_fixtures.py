#!/usr/bin/python3
"""Writes tests/fixtures/oldproject: the projects that the release before the
one-frame change (commit e667def, the main line just before the merge of
"v60-frame") made of the CT series, structure sets and plans of
tests/fixtures/frame (tools/make_frame_fixtures.py), and what its CT volumes
are, measured on their voxels:

  <case>/old.vpj old.ctvh old.ctvb old-ixdicom.dta old.sth old.stb old.con old.spt
      the files of a project that release wrote when it ran the macro
          set.dicom.repository \\path=<tests/fixtures/frame/<case>>
          import.ct
          import.structures
          import.plan
      in batch mode ("VOREN old.vpj macro.vma"); a plan it refused is not there
  <case>/import.txt
      the case, its position and image orientation, what the old release said
      of the plan, and `mirrored=yes` or `mirrored=no`: whether the old CT
      volume is the patient's mirror image. That is measured, not read from the
      program: the affine map from the markers' patient positions
      (markers.txt of the frame case) to the centres of the voxels that hold
      their CT numbers, fitted with numpy, has a negative determinant.

The old release is built apart, never from today's code:

    git worktree add --detach /work/wt/scratch-oldrel e667def
    cd /work/wt/scratch-oldrel && cmake -S . -B build -G Ninja -DVOREN_BENCH=OFF \\
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache && cmake --build build -j6 --target VOREN

then, from this worktree (any built program folder serves as VOREN_APPDIR):

    /usr/bin/python3 tools/make_oldproject_fixtures.py \\
        --voren /work/wt/scratch-oldrel/build/bin/VOREN --appdir build/programfolder

`--release 0f42821` (before the other arguments) writes
tests/fixtures/oldproject-0f42821 instead: the same files for the frame cases
that the release before e667def imported as the patient's mirror image,
written by the release at commit 0f42821 (after the one-frame change, before
the frame rule was recorded), whose CT import made every one of them a
rotation of the patient. Its files record no rule either: they are the proper
CTs of an earlier version that the program must not take for mirror images.
Build that release apart in the same way (git archive 0f42821 into a scratch
folder serves as well as a worktree).

`--measure-only` measures the stored projects again (import.txt) without
running anything. Needs python3-numpy.
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
FRAME = os.path.normpath(os.path.join(HERE, "..", "tests", "fixtures", "frame"))
# The frame cases the old release could import (it took images whose rows run
# along patient y only when they were square).
CASES = ["hfs", "ffs", "ffs-identity", "hfp", "hfp-identity", "ffp", "ffp-identity", "hfs-flipped",
         "hfdr", "hfdl", "ffdr", "ffdl"]
# Per release: its fixture folder and the cases it writes.
RELEASES = {
    "e667def": ("oldproject", CASES),
    # The orientations e667def mirrored.
    "0f42821": ("oldproject-0f42821", ["ffp", "hfs-flipped", "hfdl", "ffdr"]),
}
OLD_COMMIT = "e667def"
OUT = os.path.normpath(os.path.join(HERE, "..", "tests", "fixtures", RELEASES[OLD_COMMIT][0]))
KEPT = ["old.vpj", "old.ctvh", "old.ctvb", "old-ixdicom.dta", "old.sth", "old.stb", "old.con", "old.spt"]


def header(path):
    values = {}
    with open(path, "rb") as f:
        for raw in f.read().decode("latin-1").replace("\r\n", "\n").split("\n"):
            if "=" in raw:
                k, v = raw.split("=", 1)
                values.setdefault(k.strip().lower(), v.strip())
    return values


def markers(case):
    out = []
    with open(os.path.join(FRAME, case, "markers.txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            w = line.split()
            out.append((int(w[1]), np.array([float(w[2]), float(w[3]), float(w[4])])))
    return out


def frame_dicom(case):
    """Position and orientation of the case's CT, read from its first image."""
    import pydicom
    folder = os.path.join(FRAME, case, "ct")
    ds = pydicom.dcmread(os.path.join(folder, sorted(os.listdir(folder))[0]))
    return str(ds.PatientPosition).strip(), "\\".join(f"{float(v):g}" for v in ds.ImageOrientationPatient)


def measure(folder, case):
    """Whether the old CT volume is the patient's mirror image (determinant of
    the fitted patient -> voxel centre map), and the map itself."""
    h = header(os.path.join(folder, "old.ctvh"))
    n = [int(h["sizex"]), int(h["sizey"]), int(h["sizez"])]
    lo = [float(h["xmin"]), float(h["ymin"]), float(h["zmin"])]
    hi = [float(h["xmax"]), float(h["ymax"]), float(h["zmax"])]
    res = [(hi[a] - lo[a]) / n[a] for a in range(3)]
    vox = np.fromfile(os.path.join(folder, "old.ctvb"), dtype="<i2").reshape(n[2], n[1], n[0])  # [z][y][x]
    p, v = [], []
    for hu, pos in markers(case):
        where = np.argwhere(vox == hu + 1000)
        assert len(where) == 1, (case, hu, len(where))
        k, j, i = where[0]
        p.append(list(pos) + [1.0])
        v.append([lo[0] + (i + 0.5) * res[0], lo[1] + (j + 0.5) * res[1], lo[2] + (k + 0.5) * res[2]])
    m, *_ = np.linalg.lstsq(np.array(p), np.array(v), rcond=None)  # v = [p 1] m
    linear = m[:3, :].T
    return float(np.linalg.det(linear)) < 0, linear


def run_old(voren, appdir, case, target):
    with tempfile.TemporaryDirectory(prefix="voren-oldrel-") as tmp:
        with open(os.path.join(tmp, "macro.vma"), "w") as f:
            f.write(f"set.dicom.repository \\path={os.path.join(FRAME, case)}\n"
                    "import.ct\nimport.structures\nimport.plan\n")
        env = dict(os.environ, VOREN_APPDIR=os.path.abspath(appdir) + "/", QT_QPA_PLATFORM="offscreen")
        r = subprocess.run([voren, "old.vpj", "macro.vma"], cwd=tmp, env=env, capture_output=True, text=True,
                           timeout=300)
        console = r.stdout
        os.makedirs(target)
        for name in KEPT:
            if os.path.exists(os.path.join(tmp, name)):
                shutil.copy(os.path.join(tmp, name), os.path.join(target, name))
        for name in ("old.vpj", "old.ctvh", "old.sth"):
            assert os.path.exists(os.path.join(target, name)), (case, name, console)
        plan = "imported" if "DICOM-RTPLAN import...OK!" in console else "refused"
        for line in console.splitlines():
            if "Error:" in line and plan == "refused":
                plan = "refused: " + line.split("Error:", 1)[1].strip()
                break
        return plan


def write_report(target, case, plan):
    mirrored, linear = measure(target, case)
    position, orientation = frame_dicom(case)
    with open(os.path.join(target, "import.txt"), "w") as f:
        f.write(f"case={case}\nposition={position}\norientation={orientation}\nplan={plan}\n")
        f.write("map=" + " ".join(f"{v:.6g}" for v in linear.flatten()) + "\n")
        f.write(f"mirrored={'yes' if mirrored else 'no'}\n")
    return mirrored


def main():
    global OLD_COMMIT, OUT, CASES
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--release":
        if args[1] not in RELEASES:
            sys.exit(__doc__)
        OLD_COMMIT = args[1]
        OUT = os.path.normpath(os.path.join(HERE, "..", "tests", "fixtures", RELEASES[OLD_COMMIT][0]))
        CASES = RELEASES[OLD_COMMIT][1]
        args = args[2:]
    if args == ["--measure-only"]:
        for case in CASES:
            target = os.path.join(OUT, case)
            plan = header(os.path.join(target, "import.txt")).get("plan", "")
            print(case, "mirrored" if write_report(target, case, plan) else "a rotation")
        return
    if len(args) != 4 or args[0] != "--voren" or args[2] != "--appdir":
        sys.exit(__doc__)
    voren, appdir = args[1], args[3]
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    with open(os.path.join(OUT, ".gitattributes"), "w") as f:
        f.write("* -text\n")
    with open(os.path.join(OUT, "made-by.txt"), "w") as f:
        f.write(f"Written by the VOREN release at commit {OLD_COMMIT} (tools/make_oldproject_fixtures.py).\n")
    for case in CASES:
        target = os.path.join(OUT, case)
        plan = run_old(voren, appdir, case, target)
        print(case, "mirrored" if write_report(target, case, plan) else "a rotation", "- plan", plan)


if __name__ == "__main__":
    main()
