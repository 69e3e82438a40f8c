#!/usr/bin/env python3
"""Generates model/LinacCatalogueData.h, the built-in linac catalogue tables,
from the Markdown document that describes the catalogue and the linac models.

Usage: tools/gen_linac_catalogue.py <catalogue.md> [output.h]

The document must hold a section whose heading ends in ": Linac catalogue"
and one whose heading ends in ": Linac models". Every table is read from its
Markdown table; nothing is typed in by hand here. The script fails loudly when
a table is missing or has an unexpected shape, so a changed document never
silently gives a partial catalogue.
"""
import re
import sys
from pathlib import Path


class CatalogueError(Exception):
    pass


def fail(msg):
    raise CatalogueError(msg)


def section(text, title):
    """Lines of the level-1 section whose heading ends in ': <title>'."""
    lines = text.splitlines()
    start = None
    for i, line in enumerate(lines):
        if line.startswith("# ") and line.rstrip().endswith(": " + title):
            start = i + 1
            break
    if start is None:
        fail("section not found: " + title)
    end = len(lines)
    for j in range(start, len(lines)):
        if lines[j].startswith("# "):
            end = j
            break
    return lines[start:end]


def tables(lines):
    """Markdown tables of a section: list of (preceding text line, header, rows)."""
    out = []
    i = 0
    last_text = ""
    while i < len(lines):
        line = lines[i]
        if line.startswith("|"):
            block = []
            while i < len(lines) and lines[i].startswith("|"):
                block.append(lines[i])
                i += 1
            cells = [split_row(r) for r in block]
            if len(cells) < 2 or not all(re.fullmatch(r":?-+:?", c) for c in cells[1]):
                fail("malformed table after: " + last_text)
            out.append((last_text, cells[0], cells[2:]))
            continue
        if line.strip():
            last_text = line.strip()
        i += 1
    return out


def split_row(row):
    row = row.strip()
    if not (row.startswith("|") and row.endswith("|")):
        fail("bad table row: " + row)
    return [c.strip() for c in row[1:-1].split("|")]


def find_table(tabs, header_start, text_contains=None):
    found = [
        t
        for t in tabs
        if t[1][: len(header_start)] == header_start and (text_contains is None or text_contains in t[0])
    ]
    if len(found) != 1:
        fail("expected one table with header %r (%r), found %d" % (header_start, text_contains, len(found)))
    return found[0]


def quoted(cell):
    m = re.fullmatch(r'"(.*)"', cell)
    if not m:
        fail("expected a quoted text: " + cell)
    return m.group(1)


def names_in(cell):
    return re.findall(r"`([A-Za-z0-9_]+)`", cell)


def num(cell):
    cell = cell.strip()
    if not re.fullmatch(r"-?[0-9]+(\.[0-9]+)?", cell):
        fail("expected a number: " + cell)
    return cell


def integer(cell):
    cell = cell.strip()
    if not re.fullmatch(r"-?[0-9]+", cell):
        fail("expected an integer: " + cell)
    return int(cell)


def id_list(cell):
    """'1, 2' or '6-9' or '8' -> list of ints."""
    ids = []
    for part in cell.split(","):
        part = part.strip()
        m = re.fullmatch(r"([0-9]+)-([0-9]+)", part)
        if m:
            ids.extend(range(int(m.group(1)), int(m.group(2)) + 1))
        else:
            ids.append(integer(part))
    return ids


def dbl(text):
    """C++ double literal from a decimal text."""
    return text if "." in text else text + ".0"


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


# ---------------------------------------------------------------- catalogue


def parse_models(tabs):
    _, head, rows = find_table(tabs, ["Id", "`LinacNames` entry"])
    if len(head) != 7:
        fail("model table: unexpected columns")
    models = []
    for r in rows:
        cls = names_in(r[2])
        modes = [integer(m) for m in re.findall(r"[0-9]+", r[3])]
        models.append(
            {
                "id": integer(r[0]),
                "name": quoted(r[1]),
                "class": cls[0],
                "photon_only": modes == [2],
                "planes": [num(r[4].split()[0]), num(r[5]), num(r[6])],
            }
        )
    if [m["id"] for m in models] != list(range(1, 10)):
        fail("model table: ids are not 1..9")
    return models


def parse_opmode_names(lines):
    for line in lines:
        if line.startswith("`OpModeNames`"):
            m = re.search(r'mode 1 "([^"]*)", mode 2 "([^"]*)"', line)
            if m:
                return [m.group(1), m.group(2)]
    fail("OpModeNames not found")


def parse_matfiles(tabs):
    _, head, rows = find_table(tabs, ["Id", "Electron mode", "Photon mode"])
    files = {}
    for r in rows:
        for i in id_list(r[0]):
            files[i] = (quoted(r[1]), quoted(r[2]))
    if sorted(files) != list(range(1, 10)):
        fail("material file table: ids are not 1..9")
    return files


def parse_energies(tabs):
    _, head, rows = find_table(tabs, ["Tables", "#", "Name", "Code", "Value"])
    groups = []
    for r in rows:
        if r[0]:
            names = names_in(r[0])
            energies = [n for n in names if n.endswith("Energies")]
            beams = [n for n in names if n.endswith("Beams")]
            if len(energies) != 1 or not beams:
                fail("energy table group without names: " + r[0])
            groups.append({"energies": energies[0], "beams": beams, "rows": []})
        if not groups:
            fail("energy table starts without a group")
        g = groups[-1]
        if integer(r[1]) != len(g["rows"]):
            fail("energy table: row numbers out of order in " + g["energies"])
        g["rows"].append((quoted(r[2]), integer(r[3]), num(r[4]), [num(c) for c in r[5:9]]))
    return groups


def parse_applicators(tabs):
    _, head, rows = find_table(tabs, ["Table", "Name", "Code", "Width", "Len", "Height"])
    return parse_grouped(rows, lambda r: (quoted(r[1]), integer(r[2]), integer(r[3]), integer(r[4]), num(r[5])))


def parse_mlcs(tabs):
    _, head, rows = find_table(tabs, ["Table", "Name", "Code", "NLeaves", "Orientation"])
    return parse_grouped(rows, lambda r: (quoted(r[1]), integer(r[2]), integer(r[3]), integer(r[4])))


def parse_grouped(rows, conv):
    groups = []
    for r in rows:
        if r[0]:
            names = names_in(r[0])
            if not names:
                fail("table group without a name: " + r[0])
            groups.append((names[0], []))
        groups[-1][1].append(conv(r))
    return groups


def parse_leaf_widths(tabs):
    _, head, rows = find_table(tabs, ["Entry", "Code", "Groups (FirstLeaf-LastLeaf: Present, Width)"])
    entries = []
    for k, r in enumerate(rows):
        if integer(r[0]) != k:
            fail("leaf width table: entries out of order")
        groups = []
        for g in r[2].split(";"):
            m = re.fullmatch(r"\s*([0-9]+)-([0-9]+):\s*([01]),\s*([0-9.]+)\s*", g)
            if not m:
                fail("leaf width group: " + g)
            groups.append((int(m.group(1)), int(m.group(2)), m.group(3) == "1", num(m.group(4))))
        if not 1 <= len(groups) <= 3:
            fail("leaf width entry with %d groups" % len(groups))
        entries.append((integer(r[1]), groups))
    return entries


def parse_appl_jaws(tabs, name):
    """The 50-row electron jaw tables, in stored order: energy by energy, widths by column."""
    text, head, rows = find_table(tabs, ["MeV"], "`%s`" % name)
    widths = [integer(c) for c in head[1:]]
    out = []
    for r in rows:
        for e in [num(x) for x in r[0].split(",")]:
            for w, cell in zip(widths, r[1:]):
                m = re.fullmatch(r"\s*([0-9.]+),\s*([0-9.]+);\s*([0-9.]+),\s*([0-9.]+)\s*", cell)
                if not m:
                    fail("jaw cell: " + cell)
                out.append((e, w, [num(m.group(i)) for i in range(1, 5)]))
    if len(out) != 50:
        fail("%s has %d rows, expected 50" % (name, len(out)))
    return out


def parse_bsf(tabs, name, text_key):
    _, head, rows = find_table(tabs, ["Y"], text_key)
    nodes = [num(c) for c in head[1:]]
    if [num(r[0]) for r in rows] != nodes:
        fail(name + ": row nodes differ from column nodes")
    grid = [num(c) for r in rows for c in r[1:]]
    if len(nodes) != 8 or len(grid) != 64:
        fail(name + ": not an 8 by 8 grid")
    return nodes + grid


def parse_leaf_offsets(tabs):
    _, head, rows = find_table(tabs, ["Position (cm)"])
    nodes = [num(c) for c in head[1:]]
    out = {}
    for r in rows:
        m = re.fullmatch(r"Offset, code ([0-9]+)", r[0])
        if not m:
            fail("leaf offset row: " + r[0])
        vals = [num(c) for c in r[1:]]
        if len(vals) != len(nodes) or len(nodes) != 21:
            fail("leaf offset row length")
        out[int(m.group(1))] = nodes + vals
    return out


# ---------------------------------------------------------------- linac models


def parse_simgeo(tabs, lines):
    _, head, rows = find_table(tabs, ["Field"])
    fams = head[1:]
    if len(fams) != 4:
        fail("geometry table: expected four model families")
    fields = {}
    psfnames = {}
    extra = None
    for r in rows:
        key = names_in(r[0])[0]
        vals = []
        for k, cell in enumerate(r[1:]):
            if key == "psfmats":
                nums = [int(x) for x in re.findall(r"\b[0-9]+\b", cell.split("(")[0])]
                if len(nums) != 3:
                    fail("psfmats cell: " + cell)
                nm = names_in(cell)
                if nm:
                    psfnames[k] = nm[0]
                vals.append(nums)
            else:
                m = re.fullmatch(r"([0-9]+)(; ([0-9]+) for model ([0-9]+))?", cell)
                if not m:
                    fail("geometry cell: " + cell)
                vals.append(int(m.group(1)))
                if m.group(2):
                    if extra:
                        fail("more than one model exception in the geometry table")
                    extra = (key, k, int(m.group(4)), int(m.group(3)))
        fields[key] = vals
    # the Clinac 600 detection materials are named in the text with two values
    for line in lines:
        m = re.search(r"`(Clinac600PSFMats)` \(([0-9]+), ([0-9]+)\)", line)
        if m:
            psfnames[1] = m.group(1)
            c600 = [int(m.group(2)), int(m.group(3))]
            if fields["psfmats"][1] != [c600[0], c600[1], c600[1]]:
                fail("Clinac 600 detection materials disagree with the text")
    if sorted(psfnames) != [0, 1, 2, 3]:
        fail("detection material tables not all named")
    need = ["TranspMat", "AbsMat", "TransfMat", "Materials", "AirMat", "psfmats", "RotSplMat"]
    for n in need:
        if n not in fields:
            fail("geometry table lacks " + n)
    if extra is None or extra[0] != "Materials":
        fail("geometry table: model exception for Materials not found")
    return fams, fields, psfnames, extra


def parse_cl2300_jaws(tabs, lines):
    _, head, rows = find_table(tabs, ["E (MeV)"])
    widths = []
    for c in head[1:]:
        m = re.fullmatch(r"W = ([0-9]+)", c)
        if not m:
            fail("Clinac 2300 jaw table header: " + c)
        widths.append(int(m.group(1)))
    out = []
    for r in rows:
        for e in id_list(r[0]):
            for w, cell in zip(widths, r[1:]):
                out.append((e, w, num(cell)))
    default = None
    for line in lines:
        m = re.search(r"\(([0-9.]+) for any pair not listed\)", line)
        if m:
            default = num(m.group(1))
    if default is None:
        fail("default jaw opening of the Clinac 2300 table not found")
    return out, default


# ---------------------------------------------------------------- output

FAMILY_ENUM = {"TElektaLinac": "Elekta", "TCl600Linac": "Clinac600", "TCl2300Linac": "Clinac2300"}


def emit(cat, mod):
    o = []
    w = o.append
    w("// Generated by tools/gen_linac_catalogue.py from the catalogue's Markdown tables.")
    w("// Do not edit by hand: change the tables and run the script again.")
    w("#pragma once")
    w('#include "LinacCatalogueTypes.h"')
    w("")
    w("// clang-format off")
    w("")
    w("namespace voren {")
    w("")
    models = cat["models"]
    w("// Indexed by model code - 1 (codes 1..9).")
    w("inline constexpr std::array<std::string_view, %d> LinacNames{{" % len(models))
    for m in models:
        w("    %s," % cstr(m["name"]))
    w("}};")
    w("inline constexpr std::array<TLinacPlanes, %d> LinacPlanes{{" % len(models))
    for m in models:
        w("    {%s}," % ", ".join(dbl(p) for p in m["planes"]))
    w("}};")
    w("inline constexpr std::array<TLinacFamily, %d> LinacFamilies{{" % len(models))
    for m in models:
        if m["class"] not in FAMILY_ENUM:
            fail("unknown linac class " + m["class"])
        w("    TLinacFamily::%s," % FAMILY_ENUM[m["class"]])
    w("}};")
    w("inline constexpr std::array<bool, %d> LinacPhotonOnly{{" % len(models))
    for m in models:
        w("    %s," % ("true" if m["photon_only"] else "false"))
    w("}};")
    w("")
    w("// Indexed by operation mode - 1.")
    w("inline constexpr std::array<std::string_view, 2> OpModeNames{{%s}};" % ", ".join(cstr(s) for s in cat["opmodes"]))
    w("")
    w("// Default material table file per model code - 1: {electron mode, photon mode}.")
    w("inline constexpr std::array<std::array<std::string_view, 2>, 9> DefMatTableFiles{{")
    for i in range(1, 10):
        e, p = cat["matfiles"][i]
        w("    {{%s, %s}}," % (cstr(e), cstr(p)))
    w("}};")
    w("")
    w("// Nominal energies and the beam defaults of each energy, in the same order.")
    for g in cat["energies"]:
        n = len(g["rows"])
        w("inline constexpr std::array<TEnergyEntry, %d> %s{{" % (n, g["energies"]))
        for name, code, value, _ in g["rows"]:
            w("    {%s, %d, %s}," % (cstr(name), code, dbl(value)))
        w("}};")
        for b in g["beams"]:
            w("inline constexpr std::array<TBeamDefaults, %d> %s{{" % (n, b))
            for _, _, _, vals in g["rows"]:
                w("    {%s}," % ", ".join(dbl(v) for v in vals))
            w("}};")
    w("")
    w("// Electron applicators.")
    for name, rows in cat["applicators"]:
        emit_list(w, "TApplicatorEntry", name, rows,
                  lambda r: "%s, %d, %d, %d, %s" % (cstr(r[0]), r[1], r[2], r[3], dbl(r[4])))
    w("")
    w("// Multileaf collimators.")
    for name, rows in cat["mlcs"]:
        emit_list(w, "TMLCEntry", name, rows, lambda r: "%s, %d, %d, %d" % (cstr(r[0]), r[1], r[2], r[3]))
    w("")
    w("// Leaf widths per MLC code; slots beyond the group count repeat the first group.")
    w("inline constexpr std::array<TLeafWidthEntry, %d> LeafWidthTable{{" % len(cat["leafwidths"]))
    for code, groups in cat["leafwidths"]:
        slots = groups + [groups[0]] * (3 - len(groups))
        gs = ", ".join("{%d, %d, %s, %s}" % (a, b, "true" if p else "false", dbl(wd)) for a, b, p, wd in slots)
        w("    {%d, %d, {{%s}}}," % (code, len(groups), gs))
    w("}};")
    w("")
    w("// Electron jaw openings per energy (MeV) and applicator width (cm): x1, x2, y1, y2.")
    for name in ("ElektaSLApplJaws", "ElektaMLCiApplJaws"):
        rows = cat[name]
        w("inline constexpr std::array<TApplJawRow, %d> %s{{" % (len(rows), name))
        for e, wd, v in rows:
            w("    {%s, %d, %s}," % (dbl(e), wd, ", ".join(dbl(x) for x in v)))
        w("}};")
    w("")
    w("// Backscatter factors: 8 field-side nodes (cm), then the 8 x 8 grid row by row")
    w("// (row = Y node, column = X node).")
    for name in ("BSFTableLowE", "BSFTableHighE"):
        emit_doubles(w, name, cat[name], 8)
    w("")
    w("// Leaf offsets: 21 nominal positions (cm), then the 21 offsets (cm).")
    for code in sorted(cat["leafoffsets"]):
        emit_doubles(w, "LeafOffsetTable%d" % code, cat["leafoffsets"][code], 7)
    w("")
    fams, fields, psfnames, extra = mod["simgeo"]
    w("// Detection materials of the phase-space planes per model family.")
    for k in range(4):
        vals = fields["psfmats"][k]
        if psfnames[k] == "Clinac600PSFMats":
            vals = vals[:2]
        w("inline constexpr std::array<int32_t, %d> %s{{%s}};" % (len(vals), psfnames[k], ", ".join(map(str, vals))))
    w("")
    w("// Engine geometry numbers per model family.")
    fam_names = ["ElektaSimGeo", "Clinac600SimGeo", "Clinac2300ElectronSimGeo", "Clinac2300PhotonSimGeo"]
    for k, fname in enumerate(fam_names):
        p = fields["psfmats"][k]
        w(
            "inline constexpr TSimGeoConstants %s{%d, %d, %d, %d, %d, {{%d, %d, %d}}, %d};"
            % (fname, fields["TranspMat"][k], fields["AbsMat"][k], fields["TransfMat"][k],
               fields["Materials"][k], fields["AirMat"][k], p[0], p[1], p[2], fields["RotSplMat"][k])
        )
    key, fam, model, value = extra
    if fam != 3:
        fail("model exception expected in the Clinac 2300 photon column")
    w("// Clinac 2300 family, photon mode: the material count of model %d." % model)
    w("inline constexpr int32_t FakeBeamModelId = %d;" % model)
    w("inline constexpr int32_t FakeBeamPhotonMaterials = %d;" % value)
    w("")
    rows, default = mod["cl2300jaws"]
    w("// Clinac 2300 electron jaw opening (all four jaws) per energy (MeV) and applicator width (cm).")
    w("inline constexpr std::array<TClinacApplJaw, %d> Clinac2300ApplJaws{{" % len(rows))
    for e, wd, x in rows:
        w("    {%d, %d, %s}," % (e, wd, dbl(x)))
    w("}};")
    w("inline constexpr double Clinac2300ApplJawDefault = %s;" % dbl(default))
    w("")
    w("// clang-format on")
    w("} // namespace voren")
    return "\n".join(o) + "\n"


def emit_list(w, typ, name, rows, conv):
    if len(rows) == 1:
        w("inline constexpr %s %s{%s};" % (typ, name, conv(rows[0])))
        return
    w("inline constexpr std::array<%s, %d> %s{{" % (typ, len(rows), name))
    for r in rows:
        w("    {%s}," % conv(r))
    w("}};")


def emit_doubles(w, name, vals, per_line):
    w("inline constexpr std::array<double, %d> %s{{" % (len(vals), name))
    for i in range(0, len(vals), per_line):
        w("    " + ", ".join(dbl(v) for v in vals[i : i + per_line]) + ",")
    w("}};")


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    text = Path(argv[1]).read_text(encoding="utf-8")
    out = Path(argv[2]) if len(argv) == 3 else Path(__file__).resolve().parent.parent / "model" / "LinacCatalogueData.h"
    try:
        lines = section(text, "Linac catalogue")
        tabs = tables(lines)
        cat = {
            "models": parse_models(tabs),
            "opmodes": parse_opmode_names(lines),
            "matfiles": parse_matfiles(tabs),
            "energies": parse_energies(tabs),
            "applicators": parse_applicators(tabs),
            "mlcs": parse_mlcs(tabs),
            "leafwidths": parse_leaf_widths(tabs),
            "ElektaSLApplJaws": parse_appl_jaws(tabs, "ElektaSLApplJaws"),
            "ElektaMLCiApplJaws": parse_appl_jaws(tabs, "ElektaMLCiApplJaws"),
            "BSFTableLowE": parse_bsf(tabs, "BSFTableLowE", "`BSFTableLowE`"),
            "BSFTableHighE": parse_bsf(tabs, "BSFTableHighE", "`BSFTableHighE`"),
            "leafoffsets": parse_leaf_offsets(tabs),
        }
        mlines = section(text, "Linac models")
        mtabs = tables(mlines)
        mod = {"simgeo": parse_simgeo(mtabs, mlines), "cl2300jaws": parse_cl2300_jaws(mtabs, mlines)}
        src = emit(cat, mod)
    except CatalogueError as e:
        print("gen_linac_catalogue: " + str(e), file=sys.stderr)
        return 1
    out.write_text(src, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
