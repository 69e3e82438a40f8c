#!/usr/bin/python3
"""Writes the RT Plan fixtures of tests/fixtures/rtplan: pydicom's sample
plans rtplan.dcm (implicit VR, one static photon beam with two control
points) and rtplan_truncated.dcm, and edits of rtplan.dcm made here:

  two_beams.dcm   a second beam (number 2, gantry 90 at its first control
                  point) referenced with meterset 50
  two_groups.dcm  two_beams.dcm with a second fraction group (5 fractions)
                  that references beam 1 again (meterset 999) and beam 2 (40)
  mlc120.dcm      an MLCX device with 120 leaf positions at control point 0
  mlc121.dcm      the same with 121 positions
  mlc161.dcm      the same with 161 positions (beyond the limit)
  dynamic.dcm     Beam Type "DYNAMIC" (stored blank-padded)
  cpindex5000.dcm Control Point Index 5000 at the second control point
  cp1e9.dcm       Number of Control Points 1000000000
  beams129.dcm    129 beams

Run from anywhere: /usr/bin/python3 tools/make_rtplan_fixtures.py
Needs python3-pydicom (tools/setup.sh).
"""
import copy
import os
import shutil

import pydicom
from pydicom.data import get_testdata_file
from pydicom.dataset import Dataset

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "rtplan")


def sample(name):
    return get_testdata_file(name)


def plan():
    return pydicom.dcmread(sample("rtplan.dcm"))


def save(ds, name):
    ds.save_as(os.path.join(OUT, name), write_like_original=True)


def two_beams():
    ds = plan()
    b = copy.deepcopy(ds.BeamSequence[0])
    b.BeamNumber = 2
    b.BeamName = "Second"
    b.ControlPointSequence[0].GantryAngle = 90
    ds.BeamSequence.append(b)
    ref = copy.deepcopy(ds.FractionGroupSequence[0].ReferencedBeamSequence[0])
    ref.ReferencedBeamNumber = 2
    ref.BeamMeterset = 50
    ds.FractionGroupSequence[0].ReferencedBeamSequence.append(ref)
    ds.FractionGroupSequence[0].NumberOfBeams = 2
    return ds


def with_mlc(n):
    ds = plan()
    item = Dataset()
    item.RTBeamLimitingDeviceType = "MLCX"
    item.LeafJawPositions = [round(-60 + 0.5 * i, 1) for i in range(n)]
    ds.BeamSequence[0].ControlPointSequence[0].BeamLimitingDevicePositionSequence.append(item)
    return ds


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    os.makedirs(OUT)
    shutil.copy(sample("rtplan.dcm"), os.path.join(OUT, "rtplan.dcm"))
    shutil.copy(sample("rtplan_truncated.dcm"), os.path.join(OUT, "rtplan_truncated.dcm"))
    save(two_beams(), "two_beams.dcm")
    ds = two_beams()
    group = copy.deepcopy(ds.FractionGroupSequence[0])
    group.FractionGroupNumber = 2
    group.NumberOfFractionsPlanned = 5
    group.ReferencedBeamSequence[0].BeamMeterset = 999
    group.ReferencedBeamSequence[1].BeamMeterset = 40
    ds.FractionGroupSequence.append(group)
    save(ds, "two_groups.dcm")
    for n in (120, 121, 161):
        save(with_mlc(n), f"mlc{n}.dcm")
    ds = plan()
    ds.BeamSequence[0].BeamType = "DYNAMIC"
    save(ds, "dynamic.dcm")
    ds = plan()
    ds.BeamSequence[0].ControlPointSequence[1].ControlPointIndex = 5000
    save(ds, "cpindex5000.dcm")
    ds = plan()
    ds.BeamSequence[0].NumberOfControlPoints = 1000000000
    save(ds, "cp1e9.dcm")
    ds = plan()
    for k in range(128):
        b = copy.deepcopy(ds.BeamSequence[0])
        b.BeamNumber = k + 2
        ds.BeamSequence.append(b)
    save(ds, "beams129.dcm")
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
