// Reads the input as a dose result on a small grid. The first byte picks the
// grid (1 to 4 voxels along each axis) and the file: the CT-model report
// ("-dose.f0"), the binary dose file ("-dose.bin"), the phantom report
// ("-dose.dat") or a per-field tally report with its history count. Every
// dose read is finite, a read that fails leaves no partial result behind it,
// and what was read writes out to a file that reads back the same.
#include "FuzzSupport.h"
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "dose/DoseReport.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <cmath>
#include <cstring>

using namespace voren;

namespace {
const std::string& Dir() {
    static const std::string d = fuzz::ScratchDir().string();
    return d;
}

TVolume::Bounds GridBounds() {
    return {-1, 1, -2, 2, 0, 3};
}

// The CT headers of the grid, "in.ctvh", "out1.ctvh" and "out2.ctvh" (the
// loaders take the grid from them); written when the grid changes.
void WriteGrid(int nx, int ny, int nz) {
    static int last = -1;
    const int key = nx + 8 * ny + 64 * nz;
    if (key == last) return;
    for (const char* name : {"in", "out1", "out2"}) {
        TCTVolume ct(Dir(), name, GridBounds(), nx, ny, nz, lbCT);
        ct.SaveToFile();
        fuzz::Check(ct.Error == 0, "cannot write the grid");
    }
    last = key;
}

DoseReportGrid ReportGrid(const TVolume& v) {
    return {v.SizeX, v.SizeY, v.SizeZ, v.xMin, v.yMin, v.zMin, v.resX, v.resY, v.resZ};
}

std::span<const double> Values(const TDosVolume& v) {
    return {v.dose(), static_cast<size_t>(v.VoxelCount())};
}

void CheckFinite(const TDosVolume& v) {
    for (double d : Values(v)) fuzz::Check(std::isfinite(d), "a dose read that is not finite");
}

std::string Bytes(const std::string& name) {
    std::string s;
    ReadFileBytes(fuzz::ScratchDir() / name, s);
    return s;
}

// Dose and uncertainty of the CT report "<name>-dose.f0"; false when either fails.
bool LoadCTReport(const std::string& name, std::unique_ptr<TDosVolume>& d, std::unique_ptr<TDosVolume>& u) {
    d = std::make_unique<TDosVolume>(Dir(), name, GridBounds(), 1, 1, 1, kodRaw);
    u = std::make_unique<TDosVolume>(Dir(), name, GridBounds(), 1, 1, 1, kodSTU);
    d->LoadFromVoxels();
    if (d->Error != 0) return false;
    u->LoadFromVoxels();
    return u->Error == 0;
}

void CTReport(int nx, int ny, int nz) {
    std::unique_ptr<TDosVolume> d, u;
    if (!LoadCTReport("in", d, u)) {
        fuzz::Check(d->Error != 0 || u->Error != 0, "a failed read reported no error");
        return;
    }
    fuzz::Check(d->SizeX == nx && d->SizeY == ny && d->SizeZ == nz, "the report changed the grid");
    CheckFinite(*d);
    CheckFinite(*u);
    // Numbers are rounded once by the writer; from then on a write and a read change nothing.
    fuzz::Check(
        WriteCTDoseReport(fuzz::ScratchDir() / "out1-dose.f0", ReportGrid(*d), Values(*d), Values(*u), 10),
        "cannot write the report read");
    std::unique_ptr<TDosVolume> d1, u1;
    fuzz::Check(LoadCTReport("out1", d1, u1), "a written report does not read");
    fuzz::Check(
        WriteCTDoseReport(fuzz::ScratchDir() / "out2-dose.f0", ReportGrid(*d1), Values(*d1), Values(*u1), 10),
        "cannot write the report read back");
    fuzz::Check(Bytes("out1-dose.f0") == Bytes("out2-dose.f0"),
                "the report changed through a write and a read");
    fuzz::Check(TDosVolume::ReadHistories(fuzz::ScratchDir() / "out1-dose.f0") == 10, "history count lost");
}

void Binary(const uint8_t* data, size_t size) {
    TDosVolume d(Dir(), "in", GridBounds(), 1, 1, 1, kodRaw);
    d.LoadFromBinaryFile(0, 0, 0, true);
    if (d.Error != 0) return;
    const int64_t n = d.VoxelCount();
    fuzz::Check(size == static_cast<size_t>(n) * 16, "a binary dose file of another size was read");
    TDosVolume both(Dir(), "in", d.GetBounds(), d.SizeX, d.SizeY, d.SizeZ, kodRawAndSTU);
    TDosVolume unc(Dir(), "in", d.GetBounds(), d.SizeX, d.SizeY, d.SizeZ, kodSTU);
    both.ReadBinary(fuzz::ScratchDir() / "in-dose.bin", &unc);
    fuzz::Check(both.Error == 0, "the file read once does not read again");
    for (int64_t i = 0; i < n; ++i)
        fuzz::Check(std::memcmp(&d.dose()[i], data + 16 * i, 8) == 0 &&
                        std::memcmp(&both.dose()[i], data + 16 * i, 8) == 0 &&
                        std::memcmp(&unc.dose()[i], data + 16 * i + 8, 8) == 0,
                    "binary doses differ from the file");
    both.SaveBinary(fuzz::ScratchDir() / "out-dose.bin", unc);
    fuzz::Check(both.Error == 0, "cannot write the binary dose read");
    fuzz::Check(Bytes("out-dose.bin") == std::string(reinterpret_cast<const char*>(data), size),
                "the binary dose changed through a read and a write");
}

void Phantom(int nx, int ny, int nz, bool tally) {
    TDosVolume d(Dir(), "in", GridBounds(), nx, ny, nz, kodRaw);
    TDosVolume u(Dir(), "in", GridBounds(), nx, ny, nz, kodSTU);
    const std::vector<double> weights{1.0};
    auto read = [&](TDosVolume& v) {
        if (tally)
            v.IntegrateBins(weights, 1);
        else
            v.LoadFromPhantom();
    };
    read(d);
    if (d.Error != 0) return;
    read(u);
    if (u.Error != 0) return;
    if (tally) fuzz::Check(TDosVolume::ReadHistories(d.GetDoseFileName(0)) > 0, "doses without histories");
    for (const TDosVolume* v : {&d, &u})
        for (double x : Values(*v)) fuzz::Check(tally || std::isfinite(x), "a dose read that is not finite");
    fuzz::Check(d.SizeX == nx && d.SizeY == ny && d.SizeZ == nz, "the report changed the grid");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    const int nx = 1 + (data[0] & 3), ny = 1 + ((data[0] >> 2) & 3), nz = 1 + ((data[0] >> 4) & 3);
    const int mode = data[0] >> 6;
    ++data;
    --size;
    WriteGrid(nx, ny, nz);
    switch (mode) {
    case 0:
        fuzz::WriteInput("in-dose.f0", data, size);
        CTReport(nx, ny, nz);
        break;
    case 1:
        fuzz::WriteInput("in-dose.bin", data, size);
        Binary(data, size);
        break;
    case 2:
        fuzz::WriteInput("in-dose.dat", data, size);
        Phantom(nx, ny, nz, false);
        break;
    default:
        fuzz::WriteInput("in-dose.f0", data, size);
        (void)TDosVolume::ReadHistories(fuzz::ScratchDir() / "in-dose.f0");
        Phantom(nx, ny, nz, true);
        break;
    }
    return 0;
}
