// The curve view's cumulative DVHs of a synthetic dose and two structures
// against "plastimatch dvh" on the same voxels and the same bin width: D95
// and D50 of each structure within one bin.
#include "evaluation/CurvPanelModel.h"

#include "dose/CTVolume.h"
#include "model/Format.h"
#include "model/UiServices.h"
#include "run/ChildProcess.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace voren;
using namespace voren::evaluation;
using B = TVolume::Bounds;
namespace fs = std::filesystem;

namespace {

// Walks the PATH entries from left to right and returns the first regular file of that name, or an
// empty path, on which the test skips. Clamping find's npos to the size lets the last entry be
// searched too: for "/usr/bin:/bin" the pieces end at 8 and 13, then a = 14 ends the loop. Empty
// entries (b == a) are passed over.
fs::path FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t a = 0;
    while (a <= p.size()) {
        const size_t b = std::min(p.find(':', a), p.size());
        const fs::path f = fs::path(p.substr(a, b - a)) / name;
        std::error_code ec;
        if (b > a && fs::is_regular_file(f, ec)) return f;
        a = b + 1;
    }
    return {};
}

// A MetaImage with its data in the same file; lengths in mm, the origin at the first voxel centre.
template <class T>
void WriteMha(const TVolume& v, const std::vector<T>& data, const char* type, const fs::path& file) {
    std::ofstream out(file, std::ios::binary);
    // The volume's lengths are scaled by 10 to mm: with xMin = -5 and resX = 0.25, Offset is
    // -48.75 and the spacing 2.5. ElementDataFile has to stay the last header line, since the
    // voxels start right after it.
    out << "ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
        << "CompressedData = False\nTransformMatrix = 1 0 0 0 1 0 0 0 1\n"
        << Format("Offset = %.6f %.6f %.6f\n",
                  {(v.xMin + v.resX / 2) * 10, (v.yMin + v.resY / 2) * 10, (v.zMin + v.resZ / 2) * 10})
        << Format("ElementSpacing = %.6f %.6f %.6f\n", {v.resX * 10, v.resY * 10, v.resZ * 10})
        << Format("DimSize = %d %d %d\n", {v.SizeX, v.SizeY, v.SizeZ}) << "ElementType = " << type
        << "\nElementDataFile = LOCAL\n";
    // Raw voxels, x running fastest. The caller must pass SizeX * SizeY * SizeZ elements, and T
    // must match the ElementType named in the header.
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * sizeof(T)));
}

// Starts with one empty piece, so n separators give n + 1 pieces and a final newline leaves an
// empty last one. Carriage returns are dropped.
std::vector<std::string> Split(const std::string& s, char c) {
    std::vector<std::string> out(1);
    for (char ch : s) {
        if (ch == c)
            out.emplace_back();
        else if (ch != '\r')
            out.back() += ch;
    }
    return out;
}

bool RunTool(const fs::path& program, const std::vector<std::string>& args, const fs::path& log) {
    ChildProcess p;
    if (!p.Start({program, args, {}, {}, log})) return false;
    vtest::PollUntil([&] { return !p.IsRunning(); }, std::chrono::minutes(2));
    return p.Status().Success();
}

} // namespace

TEST(DVHAgainstPlastimatch, D95AndD50WithinOneBin) {
    const fs::path plastimatch = FindProgram("plastimatch");
    if (plastimatch.empty()) GTEST_SKIP() << "plastimatch is not installed";
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    constexpr int N = 40;
    // A cube of side 10 on 40 voxels gives the 0.25 step written out in the loop below; change
    // them together.
    const B b{-5, 5, -5, 5, -5, 5};
    TCTVolume ct("", "c", b, N, N, N, lbCT);
    TDosVolume dose("", "d", b, N, N, N, kodRaw);
    TStrucVolume st(ct, "", "s");
    // A falling field with a lateral slope; a central target and an organ at its edge.
    std::vector<float> doseMm(size_t(N) * N * N);
    std::vector<uint8_t> ss(doseMm.size());
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                // Voxel centres, from -4.875 at index 0 to 4.875 at index 39.
                const double x = -5 + (i + 0.5) * 0.25, y = -5 + (j + 0.5) * 0.25, z = -5 + (k + 0.5) * 0.25;
                const size_t n = size_t(i) + size_t(j) * N + size_t(k) * N * N;
                const float d = float(2.0 * std::exp(-(x * x + y * y + z * z) / 18) * (1 + 0.05 * x));
                dose.dose()[n] = d; // the same single-precision values in both
                doseMm[n] = d;
                uint8_t m = 0;
                // Bit s marks structure s. The spheres overlap, so a voxel can carry both: the one
                // centred at (1.125, 0.125, 0.125) gets 3.
                if (x * x + y * y + z * z < 2.2 * 2.2) m |= 1;
                if ((x - 2.5) * (x - 2.5) + (y - 1) * (y - 1) + z * z < 1.8 * 1.8) m |= 2;
                st.masks()[n] = m;
                ss[n] = m;
            }
    st.StrCount = 2;
    st.StrList[0].ID = "PTV";
    st.StrList[1].ID = "OAR";
    st.StrList[0].IsActive = st.StrList[1].IsActive = true;
    views::PanelState state;
    state.imgD.DoseUnits = "Gy";
    CurvPanelModel m(state);
    m.Initialize();
    m.f.DosVol = &dose;
    m.f.StVol = &st;
    m.f.curvtype = ctDVH;
    ASSERT_TRUE(m.UpdateCurves());
    ASSERT_TRUE(m.DVHs[0] && m.DVHs[1]);
    // This width is handed to plastimatch and is also the tolerance for both structures.
    const double bin = m.DVHs[0]->GetBin();
    ASSERT_GT(bin, 0);

    vtest::TempDir tmp;
    // The volume supplies only the geometry here; the voxels come from the vector, so both images
    // share one grid.
    WriteMha(dose, doseMm, "MET_FLOAT", tmp / "dose.mha");
    WriteMha(dose, ss, "MET_UCHAR", tmp / "ss.mha");
    {
        std::ofstream l(tmp / "ss.txt");
        // The leading number is the bit in the mask image, so the order must match StrList.
        l << "0|255 0 0|PTV\n1|0 255 0|OAR\n";
    }
    // The 20 extra bins carry plastimatch's curve past the end of the first structure's DVH.
    ASSERT_TRUE(RunTool(plastimatch,
                    {"dvh", "--input-dose", (tmp / "dose.mha").string(), "--input-ss-img", (tmp / "ss.mha").string(),
                     "--input-ss-list", (tmp / "ss.txt").string(), "--output-csv", (tmp / "dvh.csv").string(),
                     "--dose-units", "gy", "--cumulative", "--bin-width", Format("%.9f", {bin}), "--num-bins",
                     std::to_string(m.DVHs[0]->Count + 20)},
                    tmp / "log.txt"))
        << vtest::readFile(tmp / "log.txt");
    // "Dose (Gy),PTV,OAR": the fraction of the volume at or above each bin's lower edge.
    const auto lines = Split(vtest::readFile(tmp / "dvh.csv"), '\n');
    ASSERT_GT(lines.size(), 10u);
    // Fixes the column order on which cells[1] and cells[2] rely below.
    EXPECT_EQ(lines[0], "Dose (Gy),PTV,OAR");
    CurvePoints theirs[2];
    for (size_t r = 1; r < lines.size(); ++r) {
        const auto cells = Split(lines[r], ',');
        // Skips the empty piece after the file's last newline.
        if (cells.size() != 3) continue;
        double d = 0, v0 = 0, v1 = 0;
        ASSERT_TRUE(ParseDouble(cells[0], d) && ParseDouble(cells[1], v0) && ParseDouble(cells[2], v1)) << lines[r];
        // Fractions become per cent, the scale of the 95 and 50 asked for below: 0.95 is stored as
        // 95.
        theirs[0].push_back({d, 100 * v0});
        theirs[1].push_back({d, 100 * v1});
    }
    for (int s = 0; s < 2; ++s) {
        const CurvePoints& ours = m.Series[size_t(m.Find(CurvRole::DVH, s))].Points;
        for (double v : {95.0, 50.0}) {
            // Both curves go through the same look-up, so its way of reading a curve is common to
            // both results.
            const double a = CurvPanelModel::DoseAtVolume(ours, v);
            const double p = CurvPanelModel::DoseAtVolume(theirs[s], v);
            std::printf("%s D%.0f: VOREN %.4f Gy, plastimatch %.4f Gy (bin %.4f Gy)\n", st.StrList[s].ID.c_str(), v,
                        a, p, bin);
            // Two doses of zero would agree perfectly; this bound, about a tenth of the peak of
            // roughly 2, keeps empty curves from passing.
            EXPECT_GT(a, 0.2);
            EXPECT_LE(std::fabs(a - p), bin) << st.StrList[s].ID << " D" << v;
        }
    }
}
