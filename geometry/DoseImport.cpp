#include "geometry/DoseImport.h"

#include "geometry/DicomHelpers.h"
#include "geometry/PatientFrame.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/MacroScript.h"
#include "model/PathsConfig.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace voren {

namespace {

std::string CorruptText(const std::filesystem::path& file) {
    return Format("Error: The file %s is not a DICOM RTDOSE file or it is corrupt!", {file.string()});
}

// The patient axis a direction cosine vector runs along (its largest component).
int32_t DominantAxis(const std::array<double, 3>& v) {
    int32_t a = 0;
    for (int32_t i = 1; i < 3; ++i)
        if (std::fabs(v[size_t(i)]) > std::fabs(v[size_t(a)])) a = i;
    return a;
}

double Sign(double v) { return v < 0 ? -1.0 : 1.0; }

} // namespace

std::unique_ptr<TDosVolume> BuildDoseVolume(const dicom::DoseAttributes& d, const TCTVolume& ct, std::string& error,
                                            std::string& warning) {
    error.clear();
    warning.clear();
    const int32_t nf = d.nImages;
    if (nf < 1 || nf > dicom::kMaxDoseFrames || d.nRows < 1 || d.nCols < 1 || (nf > 1 && d.nzPosition < nf)) {
        error = "Error: The dose grid has no frames or more frames than offsets";
        return nullptr;
    }
    if (!(ct.resX > 0 && ct.resY > 0 && ct.resZ > 0) || ct.SizeX < 1 || ct.SizeY < 1 || ct.SizeZ < 1) {
        error = "Error: There is no CT volume to import the dose onto";
        return nullptr;
    }
    // Axes of the grid, snapped to the patient axes as the CT import snaps its images.
    const std::array<double, 3> ior{d.iorX, d.iorY, d.iorZ}, ioc{d.iocX, d.iocY, d.iocZ};
    const int32_t ac = DominantAxis(ior), ar = DominantAxis(ioc);
    if (ac == ar || ior[size_t(ac)] == 0 || ioc[size_t(ar)] == 0) {
        error = "Error: The dose grid orientation is not valid";
        return nullptr;
    }
    const int32_t af = 3 - ac - ar;
    std::array<double, 3> ex{0, 0, 0}, ey{0, 0, 0};
    ex[size_t(ac)] = Sign(ior[size_t(ac)]);
    ey[size_t(ar)] = Sign(ioc[size_t(ar)]);
    const std::array<double, 3> en{ex[1] * ey[2] - ex[2] * ey[1], ex[2] * ey[0] - ex[0] * ey[2],
                                   ex[0] * ey[1] - ex[1] * ey[0]};

    // Frame offsets along the normal, relative to the image position. Absolute
    // offsets (the first one equal to the image position's z, for an axial
    // grid) are made relative.
    std::vector<double> off(size_t(nf), 0.0);
    for (int32_t f = 0; f < nf && f < d.nzPosition; ++f) off[size_t(f)] = d.zPosition[size_t(f)];
    if (nf >= 1 && d.nzPosition >= 1 && af == 2 && off[0] != 0 && std::fabs(off[0] - d.ipZ) < 1e-3)
        for (double& o : off) o = (o - d.ipZ) * en[2];
    // A single frame takes the CT's slice spacing as its thickness.
    const double dz = nf > 1 ? off[1] - off[0] : ct.resY * 10;
    if (!(d.sizeX >= kMinDoseSpacingMm) || !(d.sizeY >= kMinDoseSpacingMm) ||
        !(std::fabs(dz) >= kMinDoseSpacingMm) || !std::isfinite(dz)) {
        error = "Error: The dose grid spacing is too small";
        return nullptr;
    }
    const double zRes = std::fabs(dz) * 0.1;
    for (int32_t i = 2; i < nf; ++i)
        if (std::fabs(off[size_t(i)] - off[size_t(i - 1)]) * 0.1 != zRes) {
            warning = "WARNING: The dose slice thickness is variable on the z-axis.";
            break;
        }

    // Patient point (mm) of grid index (column, row, frame position along the normal).
    const std::array<double, 3> ip{d.ipX, d.ipY, d.ipZ};
    auto patient = [&](double c, double r, double w) {
        T3DFPoint p;
        double v[3];
        for (size_t k = 0; k < 3; ++k) v[k] = ip[k] + ex[k] * d.sizeX * c + ey[k] * d.sizeY * r + en[k] * w;
        p.X = v[0];
        p.Y = v[1];
        p.Z = v[2];
        return p;
    };
    const PatientFrame frame = PatientFrame::FromVolume(ct);
    const T3DFPoint m0 = frame.ToModel(patient(0, 0, off[0]));
    const std::array<T3DFPoint, 3> m1{frame.ToModel(patient(1, 0, off[0])), frame.ToModel(patient(0, 1, off[0])),
                                      frame.ToModel(patient(0, 0, off[0] + dz))};
    const std::array<int32_t, 3> count{d.nCols, d.nRows, nf};
    const std::array<int32_t, 3> patientAxisOf{ac, ar, af};
    auto comp = [](const T3DFPoint& p, int32_t a) { return a == 0 ? p.X : a == 1 ? p.Y : p.Z; };

    // For each model axis: the grid index axis along it, its step and the bounds.
    std::array<int32_t, 3> gridAxis{};
    std::array<bool, 3> reversed{};
    std::array<int32_t, 3> n{};
    TVolume::Bounds b;
    double* lo[3] = {&b.xMin, &b.yMin, &b.zMin};
    double* hi[3] = {&b.xMax, &b.yMax, &b.zMax};
    for (int32_t a = 0; a < 3; ++a) {
        const int32_t s = frame.SourceAxis(a);
        int32_t g = 0;
        while (g < 3 && patientAxisOf[size_t(g)] != s) ++g;
        gridAxis[size_t(a)] = g;
        const double step = comp(m1[size_t(g)], a) - comp(m0, a);
        const double res = std::fabs(step);
        reversed[size_t(a)] = step < 0;
        n[size_t(a)] = count[size_t(g)] + 2; // one zero voxel on each side
        const double first = comp(m0, a);
        const double lowest = reversed[size_t(a)] ? first - (count[size_t(g)] - 1) * res : first;
        // Each dose pixel centre is the centre of its voxel.
        *lo[a] = lowest - res / 2 - res;
        *hi[a] = *lo[a] + n[size_t(a)] * res;
    }
    const int64_t voxels = int64_t(n[0]) * n[1] * n[2];
    if (voxels > int64_t(MemoryBudgetBytes() / sizeof(double))) {
        error = "Error: Not enough memory to import the dose";
        return nullptr;
    }
    auto vol = std::make_unique<TDosVolume>("", "", b, n[0], n[1], n[2], kodRaw);
    if (vol->Error != 0 || !vol->dose()) {
        error = "Error: Not enough memory to import the dose";
        return nullptr;
    }
    double* out = vol->dose();
    // Plane along the normal of each frame (frames need not be in order).
    std::vector<int32_t> plane(size_t(nf), 0);
    for (int32_t f = 0; f < nf; ++f) {
        const double q = nf > 1 ? (off[size_t(f)] - off[0]) / dz : 0;
        plane[size_t(f)] = std::clamp(int32_t(std::lround(q)), 0, nf - 1);
    }
    std::array<int32_t, 3> idx{};
    for (int32_t f = 0; f < nf; ++f)
        for (int32_t r = 0; r < d.nRows; ++r)
            for (int32_t c = 0; c < d.nCols; ++c) {
                const std::array<int32_t, 3> g{c, r, plane[size_t(f)]};
                for (size_t a = 0; a < 3; ++a) {
                    const int32_t i = g[size_t(gridAxis[a])];
                    idx[a] = (reversed[a] ? count[size_t(gridAxis[a])] - 1 - i : i) + 1;
                }
                const int64_t at = idx[0] + int64_t(n[0]) * (idx[1] + int64_t(n[1]) * idx[2]);
                out[at] = dicom::DosePixelValue(d, c + int64_t(d.nCols) * (r + int64_t(d.nRows) * f));
            }
    vol->vTransform = ct.vTransform;
    return vol;
}

std::unique_ptr<TDosVolume> ResampleToCTGrid(const TDosVolume& V, const TVolume& ct) {
    if (!V.dose() || ct.SizeX < 1 || ct.SizeY < 1 || ct.SizeZ < 1) return nullptr;
    if (ct.VoxelCount() > int64_t(MemoryBudgetBytes() / sizeof(double))) return nullptr;
    auto out = std::make_unique<TDosVolume>(V.Path, V.FileName, ct.GetBounds(), ct.SizeX, ct.SizeY, ct.SizeZ, kodRaw);
    if (out->Error != 0 || !out->dose()) return nullptr;
    out->resX = ct.resX;
    out->resY = ct.resY;
    out->resZ = ct.resZ;
    out->vTransform = ct.vTransform;
    // Per axis: the lower neighbour and the weight of the upper one, between
    // voxel centres, at the centre of each CT voxel; points outside V's grid read 0.
    struct Tap {
        int32_t k;
        double f;
    };
    auto taps = [](int32_t N, double min, double res, double vMin, double vRes) {
        std::vector<Tap> t(static_cast<size_t>(N));
        // Exact whole numbers on a grid that is V's own.
        const double origin = (min - vMin) / vRes, step = res / vRes;
        for (int32_t i = 0; i < N; ++i) {
            const double u = origin + (i + 0.5) * step - 0.5;
            const double k = std::floor(u);
            t[size_t(i)] = {k < -2 ? -2 : k > 2e9 ? int32_t(2e9) : int32_t(k), u - k};
        }
        return t;
    };
    const auto tx = taps(ct.SizeX, ct.xMin, ct.resX, V.xMin, V.resX);
    const auto ty = taps(ct.SizeY, ct.yMin, ct.resY, V.yMin, V.resY);
    const auto tz = taps(ct.SizeZ, ct.zMin, ct.resZ, V.zMin, V.resZ);
    const double* src = V.dose();
    const int32_t nx = V.SizeX, ny = V.SizeY, nz = V.SizeZ;
    // Per x: the two neighbours' offsets in a row and their weights (0 outside V).
    struct XTap {
        int32_t i0, i1;
        double w0, w1;
        bool any;
    };
    std::vector<XTap> xt(tx.size());
    for (size_t i = 0; i < tx.size(); ++i) {
        const Tap t = tx[i];
        const bool in0 = t.k >= 0 && t.k < nx, in1 = t.k + 1 >= 0 && t.k + 1 < nx;
        xt[i] = {in0 ? t.k : 0, in1 ? t.k + 1 : 0, in0 ? 1 - t.f : 0, in1 ? t.f : 0, in0 || in1};
    }
    double* dst = out->dose();
    const int32_t NX = ct.SizeX, NY = ct.SizeY, NZ = ct.SizeZ;
    auto rowOf = [&](int32_t j, int32_t k) -> const double* {
        if (j < 0 || k < 0 || j >= ny || k >= nz) return nullptr;
        return src + int64_t(nx) * (j + int64_t(ny) * k);
    };
#pragma omp parallel for schedule(dynamic, 1)
    for (int32_t k = 0; k < NZ; ++k) {
        const Tap z = tz[size_t(k)];
        if (z.k < -1 || z.k >= nz) continue; // the buffer is zero already
        for (int32_t j = 0; j < NY; ++j) {
            const Tap y = ty[size_t(j)];
            if (y.k < -1 || y.k >= ny) continue;
            // The four rows around the point and their weights; a missing row reads 0.
            const double* rows[4] = {rowOf(y.k, z.k), rowOf(y.k + 1, z.k), rowOf(y.k, z.k + 1), rowOf(y.k + 1, z.k + 1)};
            const double w[4] = {(1 - y.f) * (1 - z.f), y.f * (1 - z.f), (1 - y.f) * z.f, y.f * z.f};
            double* row = dst + int64_t(NX) * (j + int64_t(NY) * k);
            for (int32_t i = 0; i < NX; ++i) {
                const XTap& x = xt[size_t(i)];
                if (!x.any) continue;
                double v = 0;
                for (int r = 0; r < 4; ++r)
                    if (rows[r]) v += w[r] * (rows[r][x.i0] * x.w0 + rows[r][x.i1] * x.w1);
                row[i] = v;
            }
        }
    }
    return out;
}

// ---- the dialog's model ----

void TDoseImport::Log(const std::string& text, uint32_t color) {
    ImpLog.push_back({text, color});
    if (OnLog) OnLog(ImpLog.back());
}

void TDoseImport::ReportImportError(const std::string& text, bool macro) {
    ImportError = true;
    Log(text, 0x0000FF);
    if (macro)
        MacroOutput(text, false, koError);
    else
        ShowErrorMessage(text);
}

void TDoseImport::FormShow() {
    exDosVol.reset();
    exDoseUnits.clear();
    ImportError = false;
    OnInitia = false;
    ImpLog.clear();
}

bool TDoseImport::Decode(bool macro) {
    ImportError = false;
    exDosVol.reset();
    OnInitia = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{OnInitia};
    dicom::RTDoseDecoder dd(DCMFileName);
    if (!macro) dd.Output = [this](std::string_view line, uint32_t bgr) { Log(std::string(line), bgr); };
    if (dd.Status != 0) {
        ReportImportError("Error: Cannot create the DICOM dicoder object", macro);
        return false;
    }
    dd.decEngine();
    if (dd.cAttrib.Modality != "RTDOSE" || dd.Status < 0) {
        if (!dd.ErrorText.empty()) Log(dd.ErrorText, 0x0000FF);
        // The macro console has no element report: the decoder's reason goes beside the refusal.
        ReportImportError(CorruptText(DCMFileName) + (macro && !dd.ErrorText.empty() ? " (" + dd.ErrorText + ")" : ""),
                          macro);
        return false;
    }
    if (!dd.Attrib.bCheckSum) {
        ReportImportError("Error: Dose data checksum failed", macro);
        return false;
    }
    exDoseUnits = dd.Attrib.doseUnits;
    if (!CTVol) {
        ReportImportError("Error: There is no CT volume to import the dose onto", macro);
        return false;
    }
    std::string error, warning;
    std::unique_ptr<TDosVolume> grid;
    {
        ScopedProgressLine progress("Importing ", macro);
        grid = BuildDoseVolume(dd.Attrib, *CTVol, error, warning);
    }
    if (!warning.empty()) {
        Log(warning, 0x0080FF);
        if (macro)
            MacroOutput(warning, false, koWarning);
        else
            ShowWarningMessage(warning);
    }
    if (!grid) {
        ReportImportError(error, macro);
        return false;
    }
    if (macro) CheckMacroAbort(true);
    auto onCT = ResampleToCTGrid(*grid, *CTVol);
    grid.reset();
    if (!onCT) {
        ReportImportError("Error: Not enough memory to interpolate external dose", macro);
        return false;
    }
    onCT->FileName = DCMFileName.string();
    onCT->SetMaxMin();
    exDosVol = std::move(onCT);
    return true;
}

bool TDoseImport::DecodeDoseFile() {
    const bool ok = Decode(false);
    PreviewLUT.reset();
    if (!ok) return false;
    // The preview is drawn in colour: the image table when it is, else the rainbow table.
    if (ImageLUT && !ImageLUT->Gray) {
        PreviewLUT = *ImageLUT;
    } else {
        TColorLUT t;
        int32_t err = 0;
        t.LoadFromFile(std::filesystem::path(Paths().VORENPath) / "Rainbow.lut", err);
        if (err == 0 && !t.Gray) PreviewLUT = t;
    }
    return true;
}

int32_t TDoseImport::PreviewRows() const {
    if (!exDosVol || OnInitia) return 4;
    return exDosVol->SizeY / kPreviewColumns + 1;
}

RgbaImage TDoseImport::CellImage(int32_t index) const {
    if (OnInitia || !exDosVol || !exDosVol->dose() || index < 0 || index >= exDosVol->SizeY) return {};
    const TDosVolume& v = *exDosVol;
    const double top = v.fMax > 0 ? v.fMax : 1;
    RgbaImage img(v.SizeX, v.SizeZ);
    for (int32_t k = 0; k < v.SizeZ; ++k)
        for (int32_t i = 0; i < v.SizeX; ++i) {
            const double t = std::clamp(v.dose()[i + int64_t(v.SizeX) * (index + int64_t(v.SizeY) * k)] / top, 0.0, 1.0);
            if (PreviewLUT) {
                const TColor c = PreviewLUT->GetColor(std::min(255, int(t * 255)));
                img.setPixel(i, k, uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF));
                continue;
            }
            // The preview's own rainbow: dark blue (no dose: the plane's extent shows
            // on the black grid), blue, cyan, green, yellow, red.
            static constexpr std::array<std::array<double, 3>, 6> stops{
                {{0, 0, 128}, {0, 0, 255}, {0, 255, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}}};
            const double u = t * 5;
            const auto s = size_t(std::min(4.0, std::floor(u)));
            const double w = u - double(s);
            auto ch = [&](size_t c) { return uint8_t(std::lround(stops[s][c] * (1 - w) + stops[s + 1][c] * w)); };
            img.setPixel(i, k, ch(0), ch(1), ch(2));
        }
    return img;
}

bool TDoseImport::Auto_Process(const std::filesystem::path& folder) {
    MacroOutput("", false, koText);
    MacroOutput(Format("%-80s", {"DICOM RTDOSE Import"}), false, koUnderLined);
    ImpLog.clear();
    try {
        MacroOutput("Searching the DICOM-RTDOSE file in " + folder.string(), false, koText);
        std::vector<std::string> files;
        dicom::FindDICOMFiles(folder, files, "RTDOSE", [] { CheckMacroAbort(true); });
        if (files.empty()) {
            MacroOutput("Error: DICOM-RTDOSE files not found!", false, koError);
            return false;
        }
        MacroOutput("DICOM-RTDOSE files found: ", false, koText);
        for (const std::string& f : files) MacroOutput("    " + f, false, koText);
        MacroOutput(Format("%d files found", {int64_t(files.size())}), false, koText);
        if (files.size() > 1) MacroOutput(Format("The file: %s will be imported", {files[0]}), false, koText);
        DCMFileName = files[0];
        return Decode(true);
    } catch (const MacroAborted&) {
        throw;
    } catch (const std::exception& e) {
        MacroOutput(std::string("Error: ") + e.what(), false, koError);
        return false;
    }
}

std::unique_ptr<TDosVolume> ImportRTDoseCommand(const TCTVolume& ct, const std::filesystem::path& folder,
                                                std::string* units) {
    TSCRIPTparams& params = CurrentScriptParams();
    TDoseImport imp;
    imp.CTVol = &ct;
    bool ok = false;
    try {
        ok = imp.Auto_Process(folder);
    } catch (const MacroAborted&) {
        params.SetError();
        throw;
    }
    if (!ok || !imp.exDosVol) {
        params.SetError();
        return nullptr;
    }
    if (units) *units = imp.exDoseUnits;
    return std::move(imp.exDosVol);
}

} // namespace voren
