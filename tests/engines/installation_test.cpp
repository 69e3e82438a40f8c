// The test installation in build/programfolder: laid out as "VOREN.cfg" names
// it, and complete enough for a run that takes everything from it.
#include "engine_common.h"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;
using namespace etest;

namespace {

fs::path installation() {
    return vtest::binDir().parent_path() / "programfolder";
}

std::vector<std::string> splitLinesOf(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> w;
    std::string cur;
    for (char c : line + " ") {
        if (c == ' ' || c == '\t') {
            if (!cur.empty()) w.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return w;
}

// The value of a bracketed key of VOREN.cfg, "\" read as "/".
std::string cfg(const std::string& key) {
    for (const auto& l : splitLinesOf(vtest::readFile(installation() / "VOREN.cfg"))) {
        const size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string k = l.substr(0, eq), v = l.substr(eq + 1);
        std::transform(k.begin(), k.end(), k.begin(), ::tolower);
        std::string lk = key;
        std::transform(lk.begin(), lk.end(), lk.begin(), ::tolower);
        if (k != lk) continue;
        std::replace(v.begin(), v.end(), '\\', '/');
        return v;
    }
    return "";
}

// Material rows of a default table: lines of more than ten words without "#".
std::vector<std::string> tableRows(const fs::path& table) {
    std::vector<std::string> rows;
    for (const auto& l : splitLinesOf(vtest::readFile(table)))
        if (l.find('#') == std::string::npos && wordsOf(l).size() > 10) rows.push_back(l);
    return rows;
}

const char* const LinacFolders[] = {"Elekta-e/Material", "Varian-e/Varian600/Material",
                                    "Varian-e/Varian2100/photon/Material",
                                    "Varian-e/Varian2100/electron/Material"};

} // namespace

TEST(Installation, HoldsTheEnginesWhereTheConfigurationNamesThem) {
    const fs::path root = installation();
    ASSERT_TRUE(fs::exists(root / "VOREN.cfg")) << root;
    const fs::path zel = root / "zelLinvex";
    std::vector<fs::path> programs = {zel / "tarvex/tarvex",
                                      zel / (cfg("[ZelEasyPath]").substr(1)) / "zelEasy_VOREN_dyna"};
    if (!cfg("[ZelLinvexName]").empty()) programs.push_back(zel / cfg("[ZelLinvexName]"));
    // The fast engine and its pre-processor beside its material files.
    programs.push_back(root / "KXR/pKXR");
    programs.push_back(root / "KXR/Materials/preKXR");
    for (const auto& p : programs) {
        ASSERT_TRUE(fs::is_regular_file(p)) << p;
        EXPECT_NE(fs::status(p).permissions() & fs::perms::owner_exec, fs::perms::none) << p;
    }
    EXPECT_TRUE(fs::is_directory(zel / cfg("[ZelLinvexOutPath]").substr(1)));
    EXPECT_TRUE(fs::is_regular_file(root / "DefCTDen.dat"));
    EXPECT_TRUE(fs::is_directory(root / "KXR/Geometry"));
    EXPECT_TRUE(fs::is_regular_file(root / "KXR/libiomp5.so"));
    for (const char* lut : {"Rainbow.lut", "Polar.lut", "Blue.lut", "Yellow.lut"})
        EXPECT_TRUE(fs::exists(root / lut)) << lut;
}

TEST(Installation, EveryNamedMaterialFileIsThere) {
    const fs::path root = installation();
    const fs::path zel = root / "zelLinvex";
    std::set<std::string> linac;
    int tables = 0;
    for (const auto& e : fs::directory_iterator(root)) {
        if (e.path().extension() != ".ZEL") continue;
        ++tables;
        for (const auto& row : tableRows(e.path())) linac.insert(wordsOf(row)[1]);
    }
    EXPECT_GE(tables, 6);
    ASSERT_FALSE(linac.empty());
    // A linac material folder holds every file any table names (an empty folder would fail the copy).
    for (const char* sub : LinacFolders)
        for (const auto& f : linac)
            EXPECT_TRUE(fs::is_regular_file(zel / "tarvex" / sub / f)) << sub << "/" << f;

    const fs::path ct = zel / cfg("[CTMaterialsPath]").substr(1);
    ASSERT_TRUE(fs::is_regular_file(ct / "MatBase.dat"));
    int materials = 0;
    for (const auto& l : splitLinesOf(vtest::readFile(ct / "MatBase.dat"))) {
        if (l.find('#') != std::string::npos || wordsOf(l).size() < 5) continue;
        ++materials;
        const std::string file = wordsOf(l)[4];
        EXPECT_TRUE(fs::is_regular_file(ct / file)) << file;
        EXPECT_TRUE(fs::is_regular_file(root / "KXR/Materials" / file)) << file;
    }
    EXPECT_GE(materials, 5);
    for (const char* f : {"Air.mat", "Tungsten.mat", "Water.mat", "Lead.mat", "Aluminum.mat", "ZincAlloy.mat",
                          "Cerrobend.mat"})
        EXPECT_TRUE(fs::is_regular_file(root / "KXR/Materials" / f)) << f;
}

// A process folder filled from the installation as a simulation core fills it:
// the linac's material folder, the CT materials, tarvex and the engine; the
// material list of "Linvex.in" from the default table and the voxel materials.
TEST(Installation, RunsFromWhatItHolds) {
    struct Case {
        const char* table;
        const char* folder;
        bool electrons;
    };
    const fs::path root = installation();
    const fs::path zel = root / "zelLinvex";
    const fs::path ct = zel / cfg("[CTMaterialsPath]").substr(1);
    vtest::TempDir tmp;
    int k = 0;
    for (const Case& c : {Case{"C2100x.ZEL", "Varian-e/Varian2100/photon/Material", false},
                          Case{"C2100e.ZEL", "Varian-e/Varian2100/electron/Material", true},
                          Case{"Elekta.ZEL", "Elekta-e/Material", false}}) {
        const fs::path dir = tmp / ("Proc" + std::to_string(++k));
        fs::create_directories(dir);
        for (const auto& e : fs::directory_iterator(zel / "tarvex" / c.folder))
            fs::copy_file(e.path(), dir / e.path().filename());
        for (const char* m : {"Water.mat", "Bone.mat"})
            fs::copy_file(ct / m, dir / m, fs::copy_options::overwrite_existing);
        fs::copy_file(zel / "tarvex/tarvex", dir / "tarvex");
        fs::copy_file(zel / cfg("[ZelEasyPath]").substr(1) / "zelEasy_VOREN_dyna",
                      dir / "zelEasy_VOREN_dyna");

        DynaOptions d;
        d.geometryPath = (zel / "tarvex").string();
        d.electrons = c.electrons;
        d.fields[0].iso[0] = 2, d.fields[0].iso[1] = 2, d.fields[0].iso[2] = 1;
        d.fields[0].applicator = 2;
        vtest::writeFile(dir / "dynaSQ.dat", dynaSQ(d));
        ASSERT_EQ(runToEnd(dir / "tarvex", dir, dir / "dynaSQ.dat", dir / "tarvex.OUT", fastEnv()), 0)
            << c.table << vtest::readFile(dir / "tarvex.OUT");

        // Linvex.in with the table's rows, then the two voxel materials renumbered.
        const auto rows = tableRows(root / c.table);
        LinvexOptions l;
        l.histories = 500;
        l.materialFiles.clear();
        std::string linvex = linvexIn(l);
        std::string materials;
        for (const auto& r : rows) materials += r + "\r\n";
        int n = static_cast<int>(rows.size());
        for (const char* m : {"Water.mat", "Bone.mat"}) {
            std::string name = m;
            name.resize(20, ' ');
            materials +=
                " " + std::to_string(++n) + "   " + name +
                " 3.3620E+005   5.000e4   3.3620E+005   0.1   0.1   3.3620E+005   4.000e4  0.5   M\r\n";
        }
        const std::string heading = "DESCRIPTION\r\n";
        linvex.insert(linvex.find(heading) + heading.size(), materials);
        vtest::writeFile(dir / "Linvex.in", linvex);
        // Voxels of the two voxel materials (after the linac's).
        std::string vox = voxFile(4, 4, 3, 1.0, 2);
        auto replaceAll = [&vox](const std::string& from, const std::string& to) {
            for (size_t at = vox.find(from); at != std::string::npos; at = vox.find(from, at + to.size()))
                vox.replace(at, from.size(), to);
        };
        replaceAll("\r\n2 1.0000E+000", "\r\n" + std::to_string(rows.size() + 1) + " 1.0000E+000");
        replaceAll("\r\n3 1.8000E+000", "\r\n" + std::to_string(rows.size() + 2) + " 1.8000E+000");
        vtest::writeFile(dir / "proj.vox", vox);

        ASSERT_EQ(
            runToEnd(dir / "zelEasy_VOREN_dyna", dir, dir / "Linvex.in", dir / "zelEasy.out", fastEnv()), 0)
            << c.table << "\n"
            << vtest::readFile(dir / "zelEasy.out");
        EXPECT_EQ(valueAfter(vtest::readFile(dir / "zelEasy.out"), "No. of histories simulated:"), " 500")
            << c.table;
        EXPECT_EQ(dataLines(vtest::readFile(dir / "voxel-dose.rep")).size(), 48u) << c.table;
    }
}
