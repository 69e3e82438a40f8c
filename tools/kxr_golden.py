#!/usr/bin/env python3
"""Golden files of the fast engine's inputs.

Writes into tests/fixtures/run_sim/kxr/:
  - <case>.KXR.in for the cases of tests/run_sim/kxr_files_test.cpp, line by
    line from the engine input table;
  - electron4.preKXR.in (a Clinac in electron mode, four voxel materials);
  - <case>.fast.dynaSQ.dat, the engine's variant of the main golden
    "dynaSQ.dat" files (transform material always, no splitting on the
    transform detector, weights with eight decimals).

    python3 tools/kxr_golden.py
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAIN = os.path.join(ROOT, "tests", "fixtures", "run_sim")
OUT = os.path.join(MAIN, "kxr")

AIR, W, WAT, PB = "Air.mat", "Tungsten.mat", "Water.mat", "Lead.mat"
PHOTON22 = [AIR, W] + [AIR] * 6 + [WAT, AIR, W, W, AIR, W, AIR, W] + [AIR] * 5 + [PB]
ELECTRON17 = [WAT, W, AIR, AIR, "Aluminum.mat", AIR, AIR, "ZincAlloy.mat", "Cerrobend.mat", WAT,
              AIR, AIR, AIR, AIR, W, AIR, AIR]
HEADS = {"A": (PHOTON22, 14), "B": (PHOTON22 + [AIR], 14), "C": (ELECTRON17, 15),
         "D": (PHOTON22 + [AIR, AIR], 14)}
TRANSFORM = 21


def write(name, lines):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name), "w", newline="\n") as f:
        f.write("".join(line + "\n" for line in lines))


def prekxr(group, electrons, voxels):
    head = HEADS[group][0]
    return ["HEADER section:  Input file for PREKXR, 2001-04-23",
            "File prefix Title (12 characters max):", "VORENpreKXR",
            "[Emin_ph,Emin,Emax] (eV): energy interval in which data is to be generated:",
            " 49.e3 199.e3 21.e6",
            "Wcc & Wcb (eV), cutoffs energies for collision and bremsstrahlung respectively:",
            " 200.e3 50.e3", "Step length parameters shigh(cm),slow(cm),ecross(eV):",
            " 0.3  0.3   12.0e6" if electrons else " 0.5  0.5   5.0e6",
            "No of materials in this file:", "%d" % (len(head) + len(voxels)),
            "Names of materials:"] + head + voxels + ["", "", "*** End of file ***"]


def kxr(c):
    head, absorber = HEADS[c["group"]]
    pairs = [
        ("No of histories:", " %14.0f" % c["hist"]),
        ("Allotted time; use neg values to indicate CPU time (s):", " -900000030"),
        ("PSF filename (set to - for none):", c["stem"]),
        ("Splitting factor:", " 1"),
        ("Euler angles (deg) to rotate position and direction vectors:", " 0.0 0.0 0.0"),
        ("Cartesian components of position shift (cm):", " 0.0 0.0 -100.00"),
        ("Scoring method (0: per-history mode, 1: batch mode)", " 0"),
        ("Number of batches", " 50"),
        ("Particle Type (-1 for e-, 0 for photons):", " -1" if c["electrons"] else " 0"),
        ("Source energy (eV):", " 6.0e6"),
        ("Square source beam size; use 0 for pencil beam (cm):", " 20.0"),
        ("Source plane (cm):", " -100"),
        ("Source Polar interval [theta1, theta2](deg)(set both to 0 for planar source):", " 0.0 14.1"),
        ("Electron absorption energy (eV):", " 200.0e3"),
        ("Photon absorption energy (eV):", " 50.0e3"),
        ("Electron absorption energy in the linac (eV):", "%3.3f" % (c["eabs"] * 1e6)),
        ("Prefix of all compatible files:", "VORENpreKXR"),
        ("Zelgeoms geometry file (set to - for none):", "ZELdyn.geo"),
        ("Dynamic geometry file (set to - for static geometry):", "DynSQ.in"),
        ("Transparent material in geometry:", " %d" % 9),
        ("Electron absorber material in geometry (set to 0 for no absorber):", " %d" % absorber),
        ("Transform detector material number (set to 0 for no transform):", "%d" % TRANSFORM),
        ("Number of materials in zelgeoms geometry:", " %d" % len(head)),
        ("Euler angles (deg) to rotate position and direction vectors:", "0.0 0.0 0.0"),
        ("Cartesian components of position shift (cm):", " 0.0 0.0 0.0"),
        ("Geometry file to use:", "proj" + (".vxh" if c["coarse"] else ".vox")),
        ("Splitting factor in the voxelized geometry:", "%d" % c["split"]),
        ("Sub-EABS simulation parameters (density,stopping-power):", "0.1  50e6"),
        ("Rectangular Region of Interest (initial and final values for {x,y,z} in cm):",
         " 0.0 5000.0   0.0 5000.0   0.00 5000.00"),
        ("Random seeds [set both to 0 for default]:", " %d  %d" % (11, 22)),
    ]
    return [x for p in pairs for x in p]


CASES = [
    dict(name="photons_coarse_split", group="B", electrons=False, coarse=True, split=3, hist=5e6,
         eabs=0.7, stem="/data/my project/projs2"),
    dict(name="electrons_fine", group="C", electrons=True, coarse=False, split=1, hist=123456,
         eabs=0.0, stem="/data/my project/projs1"),
    dict(name="photons_s3_split_off", group="B", electrons=False, coarse=False, split=1, hist=1e9,
         eabs=0.25, stem="/data/my project/projs2"),
    dict(name="elekta_coarse", group="A", electrons=False, coarse=True, split=1, hist=250000,
         eabs=0.0, stem="/data/my project/projs1"),
]


def fast_variant(text, weights):
    lines = text.split("\n")
    out = []
    field = 0
    for i, line in enumerate(lines):
        prev = lines[i - 1] if i else ""
        if prev == "Transform material:":
            line = "%d" % TRANSFORM
        elif prev == "Splitting factor applied on transform detector:":
            line = "1"
        elif prev == "Weight:":
            line = "%.8f" % weights[field]
            field += 1
        out.append(line)
    return "\n".join(out)


def main():
    write("electron4.preKXR.in",
          prekxr("C", True, ["Muscle.mat", "Bone.mat", "Lung.mat", "Adipose.mat"]))
    for c in CASES:
        write(c["name"] + ".KXR.in", kxr(c))
    # The main road's cases, with their exact field weights.
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import run_sim_golden as main_road
    for name, c in main_road.CASES.items():
        with open(os.path.join(MAIN, name + ".dynaSQ.dat")) as src:
            text = src.read()
        weights = [f["weight"] for f in c["fields"]]
        with open(os.path.join(OUT, name + ".fast.dynaSQ.dat"), "w", newline="\n") as dst:
            dst.write(fast_variant(text, weights))


if __name__ == "__main__":
    main()
