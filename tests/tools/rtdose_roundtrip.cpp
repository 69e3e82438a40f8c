// rtdose_roundtrip <DICOM folder> <out.dcm>
//
// Imports the CT series and the RT Dose of a folder into a scratch project as
// the program does (CT import without reduction, dose import onto the CT
// grid), then writes the project's dose as an RT Dose to <out.dcm>. Exit
// status 0 on success; otherwise the message goes to standard error.
#include "dose/CTVolume.h"
#include "dose/DosVolume.h"
#include "geometry/CTImport.h"
#include "geometry/DicomEncoder.h"
#include "geometry/DoseImport.h"
#include "model/UiServices.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

using namespace voren;
namespace fs = std::filesystem;

namespace {

// Answers the importer's questions with no user present: there is no CT model yet, every
// confirmation is yes, and saving reports success without writing anything.
class ScratchProject : public ICTImportProject {
public:
    explicit ScratchProject(fs::path folder) : folder_(std::move(folder)) {}
    // The name "roundtrip" has to match the one Run gives to TCTVolume, ExportProjectRTDose and
    // ProjectRTDoseFile.
    ProjectGeometry Geometry() const override { return {folder_, "roundtrip", 5}; }
    bool HasCTModel() const override { return false; }
    bool ConfirmDeleteCurrentCT() override { return true; }
    bool DeleteCurrentCTFiles() override { return true; }
    void SetCommonIso(const T3DFPoint&) override {}
    bool SaveProject() override { return true; }

private:
    fs::path folder_;
};

int Fail(const std::string& text) {
    std::fprintf(stderr, "rtdose_roundtrip: %s\n", text.c_str());
    return 1;
}

// Searches the log from its end, so the newest error line wins; "failed" when there is none.
std::string LastError(const HeadlessUiServices& ui) {
    for (auto it = ui.ConsoleLog.Lines.rbegin(); it != ui.ConsoleLog.Lines.rend(); ++it)
        if (it->Kind == koError) return it->Text;
    return "failed";
}

int Run(const fs::path& folder, const fs::path& out) {
    std::error_code ec;
    // mkdtemp replaces the X's in place, so tmpl must be a writable string and holds the real
    // folder name afterwards.
    std::string tmpl = (fs::temp_directory_path(ec) / "rtdose_roundtrip-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return Fail("cannot make a scratch folder");
    const fs::path project = tmpl;
    // Removes the scratch folder on every later return and when an exception unwinds. Declared
    // before the volumes, it is destroyed after them; the error_code overload keeps a failed
    // removal from throwing out of the destructor.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } cleanup{project};

    HeadlessUiServices ui;
    ScopedUiServices scope(ui);
    ui.SetMacroMode(true);
    ScratchProject p(project);
    TDicomImport ctImport(p);
    if (!ctImport.Auto_Process({false, false, false}, folder)) return Fail("CT import: " + LastError(ui));
    TCTVolume ct(project.string(), "roundtrip");
    ct.LoadFromFile();
    if (ct.Error != 0) return Fail("cannot load the imported CT");
    TDoseImport doseImport;
    // Set before Auto_Process, which needs the CT for its grid.
    doseImport.CTVol = &ct;
    if (!doseImport.Auto_Process(folder) || !doseImport.exDosVol) return Fail("dose import: " + LastError(ui));
    // A case-sensitive substring test: "GY" gives true, "RELATIVE" false.
    const bool gray = doseImport.exDoseUnits.find("GY") != std::string::npos;
    std::string message;
    if (!ExportProjectRTDose(project, "roundtrip", doseImport.exDosVol.get(), &ct, gray, message))
        return Fail(message);
    // Must run before Cleanup deletes the source; an existing output file is replaced.
    fs::copy_file(ProjectRTDoseFile(project, "roundtrip"), out, fs::copy_options::overwrite_existing, ec);
    if (ec) return Fail("cannot write " + out.string() + ": " + ec.message());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rtdose_roundtrip <DICOM folder> <out.dcm>\n");
        // Status 2 marks wrong usage, 1 a failed run.
        return 2;
    }
    try {
        return Run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        // Catching here guarantees that the stack of Run is unwound, so its scratch folder is
        // removed.
        return Fail(e.what());
    }
}
