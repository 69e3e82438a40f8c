#!/usr/bin/python3
"""Writes encodings of the HFS series of tests/fixtures/ctseries (made by
make_ct_series_fixtures.py) that hold the same image in another form:

  variants/bigendian-end.dcm, variants/bigendian-middle.dcm
      ct_02.dcm (the first slice) and ct_03.dcm (a middle one) in explicit
      VR big endian (dcmconv +tb);
  variants/deflate-end.dcm, variants/deflate-middle.dcm
      the same in deflated explicit VR little endian (dcmconv +td);
  hfs-unsigned/
      the whole series with Pixel Representation 0: stored value = signed
      value + 32768, Rescale Intercept lowered by 32768 (the same Hounsfield
      units; most stored values lie above 32767);
  variants/bits12.dcm
      ct_03.dcm with Bits Stored 12, High Bit 11 and the unused top four bits
      of every pixel set (the stored values are unchanged);
  variants/highbit.dcm
      ct_03.dcm with Bits Stored 12 and High Bit 15 (a layout not read);
  rotated/
      the whole series with its rows and columns turned 12 degrees about the
      patient's z axis (an in-plane oblique series, no gantry tilt): Image
      Orientation cos 12, sin 12, 0, -sin 12, cos 12, 0.
  hfs-wide/
      the whole series with Pixel Spacing 10 mm between rows and 12.5 mm
      between columns: its 24 x 20 pixels show 300 x 200 mm.

Run from anywhere: /usr/bin/python3 tools/make_ct_variant_fixtures.py
Needs dcmtk (dcmconv) and python3-pydicom, python3-numpy (tools/setup.sh).
"""
import os
import shutil
import subprocess

import numpy as np
import pydicom

SERIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "ctseries")
HFS = os.path.join(SERIES, "hfs")
VARIANTS = os.path.join(SERIES, "variants")
QUIET = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def convert(src, name, option):
    subprocess.run(["dcmconv", option, os.path.join(HFS, src), os.path.join(VARIANTS, name)], **QUIET)


def rewrite_series(name, change):
    """The HFS series with `change` applied to each file, in the folder `name`."""
    out = os.path.join(SERIES, name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for file in sorted(os.listdir(HFS)):
        ds = pydicom.dcmread(os.path.join(HFS, file))
        change(ds)
        ds.save_as(os.path.join(out, file), write_like_original=False)


def to_unsigned(ds):
    a = ds.pixel_array.astype(np.int32) + 32768
    ds.PixelRepresentation = 0
    ds.PixelData = a.astype("<u2").tobytes()
    ds.RescaleIntercept = float(ds.RescaleIntercept) - 32768
    if "SmallestImagePixelValue" in ds:
        del ds.SmallestImagePixelValue
    if "LargestImagePixelValue" in ds:
        del ds.LargestImagePixelValue


def unsigned_series():
    rewrite_series("hfs-unsigned", to_unsigned)


def wide_series():
    rewrite_series("hfs-wide", lambda ds: setattr(ds, "PixelSpacing", [10.0, 12.5]))


def bits(name, high, top):
    ds = pydicom.dcmread(os.path.join(HFS, "ct_03.dcm"))
    a = ds.pixel_array.astype(np.int32)
    assert a.min() >= 0 and a.max() < 2048
    ds.BitsStored = 12
    ds.HighBit = high
    ds.PixelData = ((a & 0x0FFF) | top).astype("<u2").tobytes()
    ds.save_as(os.path.join(VARIANTS, name), write_like_original=False)


def rotated_series(degrees):
    out = os.path.join(SERIES, "rotated")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    a = np.radians(degrees)
    cosines = [np.cos(a), np.sin(a), 0.0, -np.sin(a), np.cos(a), 0.0]
    for name in sorted(os.listdir(HFS)):
        ds = pydicom.dcmread(os.path.join(HFS, name))
        ds.ImageOrientationPatient = [f"{v:.6f}" for v in cosines]
        ds.save_as(os.path.join(out, name), write_like_original=False)


def main():
    os.makedirs(VARIANTS, exist_ok=True)
    convert("ct_02.dcm", "bigendian-end.dcm", "+tb")
    convert("ct_03.dcm", "bigendian-middle.dcm", "+tb")
    convert("ct_02.dcm", "deflate-end.dcm", "+td")
    convert("ct_03.dcm", "deflate-middle.dcm", "+td")
    unsigned_series()
    wide_series()
    bits("bits12.dcm", 11, 0xA000)
    bits("highbit.dcm", 15, 0)
    rotated_series(12.0)
    print("fixtures written to", os.path.normpath(SERIES))


if __name__ == "__main__":
    main()
