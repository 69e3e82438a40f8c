#!/usr/bin/env python3
"""Fails when a subsystem reaches above its layer.

The order of the subsystems is read from VOREN_LAYERS in the top CMakeLists.txt.
A file of subsystem X (core or ui/) may include headers of X and of lower
subsystems only; a core file includes no `ui/` header (a program's main, .cxx,
may); a library `voren_X` or
`voren_X_ui` links libraries of X and lower subsystems only, and a core library
no `_ui` library.

    check_layers.py [ROOT]     check the tree at ROOT (default: this repository)
    check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
LIBRARY = re.compile(r'voren_(core|ui)_library\s*\(\s*(\w+)([^)]*)\)', re.S)
LAYERS = re.compile(r'set\s*\(\s*VOREN_LAYERS\s+([^)]*)\)', re.S)


def layers(root):
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        m = LAYERS.search(f.read())
    if not m:
        raise SystemExit("check_layers: no set(VOREN_LAYERS ...) in the top CMakeLists.txt")
    return m.group(1).split()


def lib_subsystem(lib, order):
    """voren_geometry_ui -> ("geometry", True); other libraries -> None."""
    if not lib.startswith("voren_"):
        return None
    name = lib[len("voren_"):]
    ui = name.endswith("_ui")
    if ui:
        name = name[:-3]
    return (name, ui) if name in order else None


def check(root):
    order = layers(root)
    rank = {s: i for i, s in enumerate(order)}
    faults = []
    for sub in order:
        top = os.path.join(root, sub)
        if not os.path.isdir(top):
            continue
        for dirpath, _, files in os.walk(top):
            in_ui = os.path.relpath(dirpath, root).split(os.sep)[1:2] == ["ui"]
            for fn in files:
                path = os.path.join(dirpath, fn)
                if fn == "CMakeLists.txt":
                    with open(path, encoding="utf-8") as f:
                        text = f.read()
                    for kind, lib, deps in LIBRARY.findall(text):
                        for dep in re.findall(r"\bvoren_\w+", deps):
                            d = lib_subsystem(dep, rank)
                            if d is None:
                                continue
                            if rank[d[0]] > rank[sub]:
                                faults.append(f"{os.path.relpath(path, root)}: {lib} links the higher {dep}")
                            elif kind == "core" and d[1]:
                                faults.append(f"{os.path.relpath(path, root)}: core {lib} links the window library {dep}")
                    continue
                if not fn.endswith((".h", ".hpp", ".cpp", ".c", ".cxx")):
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    parts = inc.split("/")
                    if len(parts) < 2 or parts[0] not in rank:
                        continue
                    where = os.path.relpath(path, root)
                    if rank[parts[0]] > rank[sub]:
                        faults.append(f"{where}: includes the higher \"{inc}\"")
                    elif not in_ui and not fn.endswith(".cxx") and len(parts) > 2 and parts[1] == "ui":
                        faults.append(f"{where}: core file includes the window header \"{inc}\"")
    return faults


def self_test():
    """A tree with one bad include and one bad link must fail; the fixed tree must pass."""
    with tempfile.TemporaryDirectory() as root:
        def put(rel, text):
            p = os.path.join(root, rel)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "w", encoding="utf-8") as f:
                f.write(text)
        put("CMakeLists.txt", "set(VOREN_LAYERS model dose views)\n")
        put("model/CMakeLists.txt", "voren_core_library(voren_model)\nvoren_ui_library(voren_model_ui DEPS voren_model)\n")
        put("dose/CMakeLists.txt", "voren_core_library(voren_dose DEPS voren_model)\n")
        put("views/CMakeLists.txt", "voren_core_library(voren_views DEPS voren_dose)\nvoren_ui_library(voren_views_ui DEPS voren_views voren_model_ui)\n")
        put("views/Canvas.h", '#include "dose/Slice.h"\n')
        put("dose/Slice.h", '#include "model/Records.h"\n')
        put("model/ui/Look.h", '#include "model/Records.h"\n')
        ok = check(root)
        if ok:
            print("self-test: a sound tree was refused:", *ok, sep="\n  ")
            return 1
        put("dose/PlaneImage.h", '#include "views/ColorLUT.h"\n')
        put("dose/CMakeLists.txt", "voren_core_library(voren_dose DEPS voren_model voren_views)\nvoren_ui_library(voren_dose_ui DEPS voren_dose voren_views_ui)\n")
        put("model/Project.cpp", '#include "model/ui/Look.h"\n')
        bad = check(root)
        want = ['dose/PlaneImage.h: includes the higher "views/ColorLUT.h"',
                "dose/CMakeLists.txt: voren_dose links the higher voren_views",
                "dose/CMakeLists.txt: voren_dose_ui links the higher voren_views_ui",
                'model/Project.cpp: core file includes the window header "model/ui/Look.h"']
        missing = [w for w in want if w not in bad]
        if missing or len(bad) != len(want):
            print("self-test: expected faults", *want, "found", *bad, sep="\n  ")
            return 1
    print("check_layers self-test: ok")
    return 0


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    faults = check(root)
    for f in faults:
        print("layering:", f)
    if faults:
        print(f"layering: {len(faults)} fault(s); the order is {' -> '.join(layers(root))}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
