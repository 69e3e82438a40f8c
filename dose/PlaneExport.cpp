// Plane text exports: the commented ".dat" table and the OmniPro I'mRT ASCII file.
#include "dose/Slice.h"

#include "model/DoseCalib.h"
#include "model/FileUtils.h"
#include "model/Format.h"
#include "model/StagedFile.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

namespace voren {

namespace {
const char* OrientationName(Axes a) {
    switch (a) {
    case AxisX:
        return "Sagittal";
    case AxisY:
        return "Axial";
    case AxisZ:
        return "Coronal";
    default:
        return "";
    }
}
} // namespace

namespace {
// The ".dat" table of a plane as one text (CR LF line ends).
std::string PlaneText(const TSlice& s, double index, double axc, const std::string& dosUnits, bool IsUnc,
                      const PlaneExportInfo& info) {
    const std::string h55 = "# " + std::string(55, '-'), h56 = "# " + std::string(56, '-');
    std::vector<std::string> l;
    l.push_back(h55);
    l.push_back("# VOREN " + GetExeVersionString());
    l.push_back(IsUnc ? "# Dose uncertainty slice" : "# Dose slice");
    l.push_back("# ");
    l.push_back("# Project ID: " + info.ProjectId);
    l.push_back("# Project Name: " + info.ProjectName);
    l.push_back("# Linac: " + info.LinacName);
    if (info.OpMode == 1) {
        l.push_back("# Mode: Electron");
        l.push_back(Format("# Nominal energy: %3.0f MeV", {info.NominalEnergy}));
    } else if (info.OpMode == 2) {
        l.push_back("# Mode: Photon");
        l.push_back(Format("# Nominal energy: %3.0f MV", {info.NominalEnergy}));
    }
    l.push_back(h56);
    l.push_back(Format("# Dose units are %s", {dosUnits}));
    l.push_back("# Number of voxels in x,y:");
    l.push_back(Format("#  %d %d", {s.Wdt, s.Hgt}));
    l.push_back("# Voxels size dx,dy (cm):");
    l.push_back(Format("#   %4.4f %4.4f", {s.wRes, s.hRes}));
    l.push_back(Format("# Slice index: %3.0f", {index}));
    l.push_back(Format("# Plane position: %3.2f", {axc}));
    l.push_back(Format("# Plane orientation: %s", {OrientationName(s.axis)}));
    l.push_back(Format("# x-index y-index X[cm] Y[cm] dose [%s]", {dosUnits}));
    l.push_back(h56);
    for (int32_t i = 0; i < s.Hgt; ++i) {
        for (int32_t j = 0; j < s.Wdt; ++j)
            l.push_back(
                Format("%d %d %4.4f %4.4f %4.4f", {j, i, (j - s.wOrg) * s.wRes, (i - s.hOrg) * s.hRes,
                                                   s.GetValueAtOffset(int64_t(j) + int64_t(i) * s.Wdt)}));
        l.push_back(" ");
    }
    l.push_back("# End-Of-File");
    std::string text;
    for (const auto& line : l) {
        text += line;
        text += "\r\n";
    }
    return text;
}
} // namespace

void TSlice::SaveAsText(std::string& FileName, double index, double axc, const TSlice* uslc,
                        const std::string& dosUnits, bool IsUnc, const PlaneExportInfo& info) {
    Error = 0;
    const std::string base = FileName;
    FileName = base + (IsUnc ? "-unc.dat" : ".dat");
    StagedFile plane(FileName);
    if (!plane.Open() || !plane.Write(PlaneText(*this, index, axc, dosUnits, IsUnc, info))) {
        Error = 1;
        ReportToUser(koError,
                     IsUnc ? "Cannot create the dose uncertainty file" : "Cannot create the dose file");
        return;
    }
    if (!uslc || IsUnc) {
        if (!plane.Commit()) {
            Error = 1;
            ReportToUser(koError,
                         IsUnc ? "Cannot create the dose uncertainty file" : "Cannot create the dose file");
        }
        return;
    }
    // The plane and its uncertainty replace their old files together or not at all.
    TSlice& u = const_cast<TSlice&>(*uslc);
    u.Error = 0;
    StagedFile unc(base + "-unc.dat");
    if (!unc.Open() || !unc.Write(PlaneText(u, index, axc, dosUnits, true, info)) || !unc.Finish()) {
        u.Error = 1;
        Error = 1;
        ReportToUser(koError, "Cannot create the dose uncertainty file");
        return;
    }
    if (!CommitAll({&plane, &unc})) {
        Error = 1;
        ReportToUser(koError, "Cannot create the dose file");
    }
}

void TSlice::SaveAsMTXX(const std::string& FileName, double axc, const std::string& dosUnits,
                        const std::string& wname) {
    Error = 0;
    // The format knows mGy only: a dose in Gy, calibrated or not, is written in mGy.
    const bool gy = IsGyUnits(dosUnits);
    const double factor = gy ? 1000.0 : 1.0;
    const std::string unit = gy ? "mGy" : dosUnits;
    const char* plane = axis == AxisX ? "YZ" : axis == AxisY ? "XZ" : axis == AxisZ ? "XY" : "";
    std::vector<std::string> l = {
        "<opimrtascii>",
        "<asciiheader>",
        "File Version:       4",
        "Separator:          \",\"",
        "Workspace Name:     " + wname,
        "File Name:          ",
        "Image Name:         ",
        "Radiation Type:",
        "Energy:             0.0 MeV",
        "SSD:                ",
        "SID:                100.0 cm",
        "Field Size Cr:      ",
        "Field Size In:      ",
        std::string("Data Type:          ") + (dosUnits == "1/10%" ? "Rel. Dose" : "Abs. Dose"),
        "Data Factor:        1",
        "Data Unit:          " + unit,
        "Length Unit:        cm",
        std::string("Plane:              ") + plane,
        Format("No. of Columns:     %d", {Wdt}),
        Format("No. of Rows:        %d", {Hgt}),
        "Number of Bodies:   1",
        "Operators Note: Created with the VOREN system version " + GetExeVersionString(),
        "</asciiheader>",
        "",
        "",
        "<asciibody>",
        Format("Plane position:     %5.2f cm", {axc}),
        "",
    };
    std::string xline = "X[cm]    ";
    for (int32_t j = 0; j < Wdt; ++j) xline += Format("%7.2f %s", {(j - wOrg) * wRes, ","});
    l.push_back(xline);
    l.push_back("Y[cm]");
    // Rows from the top down, each with its own values (label and values agree).
    for (int32_t n = Hgt - 1; n >= 0; --n) {
        std::string row = Format(" %7.2f     %s", {(n - hOrg) * hRes, ","});
        for (int32_t j = 0; j < Wdt; ++j)
            row += Format(" %10.3f %s", {factor * GetValueAtOffset(int64_t(j) + int64_t(n) * Wdt), ","});
        l.push_back(row);
    }
    l.push_back("</asciibody>");
    l.push_back("");
    l.push_back("</opimrtascii>");
    if (!SaveTextLines(FileName, l, LineEnd::CRLF)) {
        Error = 1;
        ReportToUser(koError, "Cannot create the dose file");
    }
}

} // namespace voren
