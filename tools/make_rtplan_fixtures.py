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

Plans for the plan import (built on rtplan.dcm's first beam):
  static_mlc60.dcm   two static 6 MV beams (metersets 100, 50), three control
                     points each, MLCX 60 pairs, manufacturer Varian
  mlc40.dcm, mlc26.dcm the same with 40 and 26 leaf pairs
  setup_single.dcm   a treatment beam of 4 points, a SETUP beam and a
                     "TREATMENT" beam of a single point
  srs_cw.dcm         two stereotactic arcs crossing 0: 350 -> 10 CW and
  srs_cc.dcm         (cc) 10 -> 350 CC, cone applicator "STEREOTACTIC"
  weights_1_100.dcm  two arcs (gantry 0, 10, 20) of equal meterset, final
                     weights 1 and 100
  electron.dcm       an electron beam without MLC
  mixed_energy.dcm   6 MV and 10 MV beams
  vmat178.dcm        one arc of 178 control points with 60 leaf pairs
  cp2999.dcm ...     one beam of 2999, 3000 and 3001 control points
  static_fields.dcm  two static 6 MV beams (gantry 0 and 90, couch 0,
                     metersets 120 and 80, MLCX 60 pairs), two control points
                     each that differ in the cumulative meterset weight only:
                     the first beam's second point lists nothing else, the
                     second's repeats the gantry, couch, jaws and leaves
  arc_2cp.dcm        one arc of two control points, gantry 200 -> 160 CC, the
                     jaws and leaves of the first point kept
  iso_out.dcm        the isocentre far outside any CT
  pos_HFS.dcm ...    Patient Position HFS, FFS, HFP, FFP, HFDR, the isocentre
                     in the anterior left lung of the lung CT series
  nojaws.dcm         control point 0 without X jaws
  jaws_partial.dcm   one beam of four points with ASYMX, ASYMY and MLCX 60 at
                     the first; the second lists ASYMY and MLCX only, the third
                     ASYMX and MLCX only, the fourth MLCX only
  no_meterset.dcm    three beams; beam 2 (an arc: gantry 0, 10, 20) is
                     referenced without Beam Meterset
  no_sad.dcm         three beams, none with a Source-Axis Distance
  no_sad_last.dcm    three beams, the last without a Source-Axis Distance
  agility.dcm        an Elekta Agility-style beam of three points whose devices
                     are ASYMY and MLCX 40 only: ASYMY [-60, 40] at the first
                     point, [-45, 25] at the second, the third MLCX only
  no_y_jaws.dcm      a beam whose devices are ASYMX and MLCX 40 only
  nojaws_y.dcm       devices ASYMX, ASYMY and MLCX 40; ASYMY first listed at
                     control point 1
  nojaws_listed.dcm  devices ASYMY and MLCX 40; ASYMX listed at control point
                     1 only
  wedge30.dcm        two beams; the first has a 30 degree STANDARD wedge "W30"
                     IN at both control points
  wedge_out.dcm      the same with the wedge OUT at both control points
  jaw_sweep.dcm      one beam of two points whose Y2 jaw closes from 50 to -45 mm
  block_compensator.dcm a beam with one block and one compensator
  electron_A10.dcm   an electron beam (9 MeV) with applicator "A10"
  electron_A12.dcm   the same with "A12" (no such size in the catalogues)
  electron_geometry.dcm the same with applicator "CUSTOM" of 60 x 100 mm
                     (Applicator Geometry Sequence)
  pydicom_values.txt pydicom's reading of some of them (plan_values)
  modifier_values.txt pydicom's reading of the modifier plans (modifier_values)

Run from anywhere: /usr/bin/python3 tools/make_rtplan_fixtures.py
Needs python3-pydicom (tools/setup.sh).
"""
import copy
import os
import shutil
import subprocess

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


def beam_of(ds, number, n, gantry=None, mlc=0, energy=6.0, weights=None, direction=None):
    """A copy of the sample beam with n control points; gantry(k), the MLC
    positions and the cumulative weights are given per point."""
    b = copy.deepcopy(ds.BeamSequence[0])
    b.BeamNumber = number
    b.BeamName = "Beam %d" % number
    first = b.ControlPointSequence[0]
    first.NominalBeamEnergy = energy
    if mlc:
        dev = Dataset()
        dev.RTBeamLimitingDeviceType = "MLCX"
        dev.NumberOfLeafJawPairs = mlc
        b.BeamLimitingDeviceSequence.append(dev)
    weights = weights or [k / (n - 1) if n > 1 else 1.0 for k in range(n)]
    points = []
    for k in range(n):
        cp = copy.deepcopy(first) if k == 0 else Dataset()
        cp.ControlPointIndex = k
        cp.CumulativeMetersetWeight = round(weights[k], 6)
        if gantry is not None and (k == 0 or gantry(k) is not None):
            cp.GantryAngle = gantry(k)
            if direction:
                cp.GantryRotationDirection = direction
        if mlc:
            item = Dataset()
            item.RTBeamLimitingDeviceType = "MLCX"
            item.LeafJawPositions = [round(-10 - k - 0.1 * i, 1) for i in range(mlc)] + \
                                    [round(20 + k + 0.1 * i, 1) for i in range(mlc)]
            if k == 0:
                cp.BeamLimitingDevicePositionSequence.append(item)
            else:
                cp.BeamLimitingDevicePositionSequence = [item]
        points.append(cp)
    b.ControlPointSequence = points
    b.NumberOfControlPoints = n
    b.FinalCumulativeMetersetWeight = round(weights[-1], 6)
    return b


def still_beam(ds, number, gantry, repeat):
    """A static beam of two control points with 60 MLCX pairs at the first;
    the second changes the cumulative meterset weight only, listing nothing
    else or (repeat) the same gantry, couch, jaws and leaves again."""
    b = beam_of(ds, number, 2, lambda k: gantry if k == 0 else None)
    dev = Dataset()
    dev.RTBeamLimitingDeviceType = "MLCX"
    dev.NumberOfLeafJawPairs = 60
    b.BeamLimitingDeviceSequence.append(dev)
    first = b.ControlPointSequence[0]
    first.PatientSupportAngle = 0.0
    leaves = Dataset()
    leaves.RTBeamLimitingDeviceType = "MLCX"
    leaves.LeafJawPositions = [-30.0] * 60 + [40.0] * 60
    first.BeamLimitingDevicePositionSequence.append(leaves)
    if repeat:
        second = b.ControlPointSequence[1]
        second.GantryAngle = gantry
        second.PatientSupportAngle = 0.0
        second.BeamLimitingDevicePositionSequence = copy.deepcopy(first.BeamLimitingDevicePositionSequence)
    return b


def plan_of(beams, metersets, manufacturer="Varian Medical Systems"):
    ds = plan()
    ds.Manufacturer = manufacturer
    ds.BeamSequence = beams
    group = ds.FractionGroupSequence[0]
    refs = []
    for b, m in zip(beams, metersets):
        ref = copy.deepcopy(group.ReferencedBeamSequence[0])
        ref.ReferencedBeamNumber = b.BeamNumber
        ref.BeamMeterset = m
        refs.append(ref)
    group.ReferencedBeamSequence = refs
    group.NumberOfBeams = len(refs)
    for b in beams:
        b.Manufacturer = manufacturer
        b.ControlPointSequence[0].IsocenterPosition = [10.0, -20.0, 30.0]
    return ds


def import_plans():
    base = plan()
    for pairs, name in ((60, "static_mlc60.dcm"), (40, "mlc40.dcm"), (26, "mlc26.dcm")):
        save(plan_of([beam_of(base, 1, 3, lambda k: 0.0 if k == 0 else None, mlc=pairs),
                      beam_of(base, 2, 3, lambda k: 90.0 if k == 0 else None, mlc=pairs)], [100, 50]), name)
    setup = beam_of(base, 2, 1)
    setup.TreatmentDeliveryType = "SETUP"
    save(plan_of([beam_of(base, 1, 4), setup, beam_of(base, 3, 1)], [80, 0, 20]), "setup_single.dcm")
    for name, a, b, d in (("srs_cw.dcm", 350.0, 10.0, "CW"), ("srs_cc.dcm", 10.0, 350.0, "CC")):
        arcs = [beam_of(base, 1, 2, lambda k: a if k == 0 else b, direction=d),
                beam_of(base, 2, 2, lambda k: b if k == 0 else a, direction="CC" if d == "CW" else "CW")]
        for arc in arcs:
            arc.BeamType = "DYNAMIC"
            app = Dataset()
            app.ApplicatorID = "CONE10"
            app.ApplicatorType = "STEREOTACTIC"
            arc.ApplicatorSequence = [app]
        save(plan_of(arcs, [200, 100]), name)
    turning = lambda k: 10.0 * k
    save(plan_of([beam_of(base, 1, 3, turning), beam_of(base, 2, 3, turning, weights=[0, 50, 100])], [100, 100]),
         "weights_1_100.dcm")
    e = beam_of(base, 1, 2, energy=9.0)
    e.RadiationType = "ELECTRON"
    save(plan_of([e], [100]), "electron.dcm")
    save(plan_of([beam_of(base, 1, 2), beam_of(base, 2, 2, energy=10.0)], [100, 100]), "mixed_energy.dcm")
    save(plan_of([beam_of(base, 1, 178, lambda k: round((181 + 2 * k) % 360, 1), mlc=60, direction="CW")], [400]),
         "vmat178.dcm")
    for n in (2999, 3000, 3001):
        save(plan_of([beam_of(base, 1, n)], [100]), "cp%d.dcm" % n)
    save(plan_of([still_beam(base, 1, 0.0, repeat=False), still_beam(base, 2, 90.0, repeat=True)], [120, 80]),
         "static_fields.dcm")
    arc = still_beam(base, 1, 200.0, repeat=False)
    arc.BeamType = "DYNAMIC"
    arc.ControlPointSequence[0].GantryRotationDirection = "CC"
    arc.ControlPointSequence[1].GantryAngle = 160.0
    save(plan_of([arc], [150]), "arc_2cp.dcm")
    ds = plan_of([beam_of(base, 1, 2)], [100])
    ds.BeamSequence[0].ControlPointSequence[0].IsocenterPosition = [5000.0, 0.0, 0.0]
    save(ds, "iso_out.dcm")
    for pos in ("HFS", "FFS", "HFP", "FFP", "HFDR"):
        ds = plan_of([beam_of(base, 1, 2)], [100])
        ds.PatientSetupSequence[0].PatientPosition = pos
        # in the left lung, anterior, of every lung CT series (tests/fixtures/ctseries)
        ds.BeamSequence[0].ControlPointSequence[0].IsocenterPosition = [60.0, -40.0, -90.0]
        save(ds, "pos_%s.dcm" % pos)
    ds = plan_of([beam_of(base, 1, 2)], [100])
    del ds.BeamSequence[0].ControlPointSequence[0].BeamLimitingDevicePositionSequence[0]
    save(ds, "nojaws.dcm")
    save(partial_jaws(base), "jaws_partial.dcm")
    ds = plan_of([beam_of(base, 1, 3), beam_of(base, 2, 3, turning, weights=[0, 0.25, 1.0]), beam_of(base, 3, 2)],
                 [100, 50, 20])
    del ds.FractionGroupSequence[0].ReferencedBeamSequence[1].BeamMeterset
    save(ds, "no_meterset.dcm")
    for name, beams in (("no_sad.dcm", (0, 1, 2)), ("no_sad_last.dcm", (2,))):
        ds = plan_of([beam_of(base, 1, 2), beam_of(base, 2, 2, lambda k: 90.0 if k == 0 else None),
                      beam_of(base, 3, 2, lambda k: 180.0 if k == 0 else None)], [100, 50, 25])
        for i in beams:
            del ds.BeamSequence[i].SourceAxisDistance
        save(ds, name)


def jaw_pair(kind, a, b):
    item = Dataset()
    item.RTBeamLimitingDeviceType = kind
    item.LeafJawPositions = [a, b]
    return item


def partial_jaws(base):
    """A beam whose control points list only the jaw pairs that move."""
    b = beam_of(base, 1, 4, lambda k: 0.0 if k == 0 else None, mlc=60)
    b.BeamLimitingDeviceSequence[0].RTBeamLimitingDeviceType = "ASYMX"
    b.BeamLimitingDeviceSequence[1].RTBeamLimitingDeviceType = "ASYMY"
    points = b.ControlPointSequence
    first = points[0].BeamLimitingDevicePositionSequence
    first[0].RTBeamLimitingDeviceType = "ASYMX"
    first[0].LeafJawPositions = [-50.0, 50.0]
    first[1].RTBeamLimitingDeviceType = "ASYMY"
    first[1].LeafJawPositions = [-60.0, 40.0]
    points[1].BeamLimitingDevicePositionSequence.insert(0, jaw_pair("ASYMY", -45.0, 25.0))
    points[2].BeamLimitingDevicePositionSequence.insert(0, jaw_pair("ASYMX", -30.0, 35.0))
    return plan_of([b], [100])


def device(kind, pairs):
    item = Dataset()
    item.RTBeamLimitingDeviceType = kind
    item.NumberOfLeafJawPairs = pairs
    return item


def listed_jaws(base, devices, first, later=None):
    """An Elekta beam of three points with 40 leaf pairs whose Beam Limiting
    Device Sequence holds `devices` (and MLCX); the first control point lists
    the jaw pairs `first`, the second also `later`."""
    b = beam_of(base, 1, 3, lambda k: 0.0 if k == 0 else None, mlc=40)
    b.BeamLimitingDeviceSequence = [device(kind, 1) for kind in devices] + [device("MLCX", 40)]
    points = b.ControlPointSequence
    leaves = points[0].BeamLimitingDevicePositionSequence[-1]
    points[0].BeamLimitingDevicePositionSequence = [jaw_pair(*j) for j in first] + [leaves]
    for j in reversed(later or []):
        points[1].BeamLimitingDevicePositionSequence.insert(0, jaw_pair(*j))
    return plan_of([b], [100], manufacturer="Elekta")


def absent_jaws():
    """Beams without a jaw device, and beams whose first point lacks a pair they have."""
    base = plan()
    save(listed_jaws(base, ["ASYMY"], [("ASYMY", -60.0, 40.0)], [("ASYMY", -45.0, 25.0)]), "agility.dcm")
    save(listed_jaws(base, ["ASYMX"], [("ASYMX", -50.0, 30.0)]), "no_y_jaws.dcm")
    save(listed_jaws(base, ["ASYMX", "ASYMY"], [("ASYMX", -50.0, 50.0)], [("ASYMY", -45.0, 25.0)]),
         "nojaws_y.dcm")
    save(listed_jaws(base, ["ASYMY"], [("ASYMY", -60.0, 40.0)], [("ASYMX", -30.0, 35.0)]), "nojaws_listed.dcm")


def wedge_item(number, kind, ident, angle):
    w = Dataset()
    w.WedgeNumber = number
    w.WedgeType = kind
    w.WedgeID = ident
    w.WedgeAngle = angle
    w.WedgeFactor = 0.6
    w.WedgeOrientation = 0
    return w


def wedge_position(where, number=1):
    p = Dataset()
    p.WedgePosition = where
    p.ReferencedWedgeNumber = number
    return p


def applicator(ident, kind, opening=None):
    a = Dataset()
    a.ApplicatorID = ident
    a.ApplicatorType = kind
    if opening:
        g = Dataset()
        g.ApplicatorApertureShape = "SYM_RECTANGLE"
        g.ApplicatorOpeningX, g.ApplicatorOpeningY = opening
        a.ApplicatorGeometrySequence = [g]
    return a


def modifier_plans():
    """Beams whose modifiers the fields do not carry: wedges, a jaw sweeping
    across the field, electron applicators."""
    base = plan()
    for name, where in (("wedge30.dcm", "IN"), ("wedge_out.dcm", "OUT")):
        b = beam_of(base, 1, 2, lambda k: 0.0 if k == 0 else None)
        b.NumberOfWedges = 1
        b.WedgeSequence = [wedge_item(1, "STANDARD", "W30", 30)]
        for cp in b.ControlPointSequence:
            cp.WedgePositionSequence = [wedge_position(where)]
        save(plan_of([b, beam_of(base, 2, 2, lambda k: 90.0 if k == 0 else None)], [100, 50]), name)
    b = beam_of(base, 1, 2, lambda k: 0.0 if k == 0 else None)
    points = b.ControlPointSequence
    points[0].BeamLimitingDevicePositionSequence = [jaw_pair("X", -50.0, 50.0), jaw_pair("Y", -50.0, 50.0)]
    points[1].BeamLimitingDevicePositionSequence = [jaw_pair("Y", -50.0, -45.0)]
    save(plan_of([b], [200]), "jaw_sweep.dcm")
    b = beam_of(base, 1, 2, lambda k: 0.0 if k == 0 else None)
    block = Dataset()
    block.BlockNumber = 1
    block.BlockType = "SHIELDING"
    block.BlockDivergence = "PRESENT"
    block.MaterialID = "CERROBEND"
    block.BlockNumberOfPoints = 4
    block.BlockData = [-20.0, -20.0, 20.0, -20.0, 20.0, 20.0, -20.0, 20.0]
    b.NumberOfBlocks = 1
    b.BlockSequence = [block]
    comp = Dataset()
    comp.CompensatorNumber = 1
    comp.CompensatorRows, comp.CompensatorColumns = 2, 2
    comp.CompensatorPixelSpacing = [10.0, 10.0]
    comp.CompensatorPosition = [-10.0, 10.0]
    comp.CompensatorThicknessData = [1.0, 2.0, 3.0, 4.0]
    b.NumberOfCompensators = 1
    b.CompensatorSequence = [comp]
    save(plan_of([b], [100]), "block_compensator.dcm")
    for name, app in (("electron_A10.dcm", applicator("A10", "ELECTRON_SQUARE")),
                      ("electron_A12.dcm", applicator("A12", "ELECTRON_SQUARE")),
                      ("electron_geometry.dcm", applicator("CUSTOM", "ELECTRON_RECT", (60.0, 100.0)))):
        e = beam_of(base, 1, 2, energy=9.0)
        e.RadiationType = "ELECTRON"
        e.ApplicatorSequence = [app]
        e.NumberOfWedges = 0
        save(plan_of([e], [100]), name)


def modifier_values():
    """pydicom's reading of the modifier plans, one line a beam: file, beam
    number, the wedges (ID:angle:positions at the control points) or "-",
    the Y2 jaw (mm) at each control point that lists it, the applicator ID
    and its opening X x Y (mm) or "-", the numbers of blocks and
    compensators."""
    lines = []
    for name in ("wedge30.dcm", "wedge_out.dcm", "jaw_sweep.dcm", "electron_A10.dcm", "electron_A12.dcm",
                 "electron_geometry.dcm", "block_compensator.dcm"):
        ds = pydicom.dcmread(os.path.join(OUT, name))
        for b in ds.BeamSequence:
            wedges = []
            for w in b.get("WedgeSequence", []):
                where = [p.WedgePosition for cp in b.ControlPointSequence for p in cp.get("WedgePositionSequence", [])
                         if int(p.ReferencedWedgeNumber) == int(w.WedgeNumber)]
                wedges.append("%s:%g:%s" % (w.WedgeID, float(w.WedgeAngle), ",".join(where)))
            y2 = [float(d.LeafJawPositions[1]) for cp in b.ControlPointSequence
                  for d in cp.get("BeamLimitingDevicePositionSequence", []) if d.RTBeamLimitingDeviceType in ("Y", "ASYMY")]
            app = b.get("ApplicatorSequence", [None])[0]
            opening = "-"
            if app is not None and "ApplicatorGeometrySequence" in app:
                g = app.ApplicatorGeometrySequence[0]
                opening = "%gx%g" % (float(g.ApplicatorOpeningX), float(g.ApplicatorOpeningY))
            lines.append(" ".join([name, str(int(b.BeamNumber)), ";".join(wedges) or "-",
                                   ",".join("%g" % v for v in y2) or "-",
                                   app.ApplicatorID if app is not None else "-", opening,
                                   str(len(b.get("BlockSequence", []))), str(len(b.get("CompensatorSequence", [])))]))
    with open(os.path.join(OUT, "modifier_values.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def plan_values():
    """pydicom's reading of the import plans, one line a plan: file, plan
    label, fractions, then per beam number:control points:meterset:energy."""
    lines = []
    for name in ("static_mlc60.dcm", "setup_single.dcm", "srs_cw.dcm", "weights_1_100.dcm", "vmat178.dcm",
                 "two_beams.dcm", "rtplan.dcm"):
        ds = pydicom.dcmread(os.path.join(OUT, name))
        refs = {int(r.ReferencedBeamNumber): float(r.BeamMeterset)
                for r in ds.FractionGroupSequence[0].ReferencedBeamSequence}
        beams = []
        for b in ds.BeamSequence:
            beams.append("%d:%d:%g:%g" % (int(b.BeamNumber), len(b.ControlPointSequence),
                                          refs.get(int(b.BeamNumber), 0),
                                          float(b.ControlPointSequence[0].NominalBeamEnergy)))
        lines.append(" ".join([name, str(ds.RTPlanLabel), str(int(ds.FractionGroupSequence[0].NumberOfFractionsPlanned))]
                              + beams))
    with open(os.path.join(OUT, "pydicom_values.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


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
    import_plans()
    absent_jaws()
    modifier_plans()
    plan_values()
    modifier_values()
    # Every file must read back with dcmtk.
    for name in sorted(os.listdir(OUT)):
        if name.endswith(".dcm") and name != "rtplan_truncated.dcm":
            subprocess.run(["dcmdump", "-q", os.path.join(OUT, name)], check=True, stdout=subprocess.DEVNULL)
    print("fixtures written to", os.path.normpath(OUT))


if __name__ == "__main__":
    main()
