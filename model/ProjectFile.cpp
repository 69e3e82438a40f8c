// The project file: "VORENPRJstart", the project lines, the machine section,
// the patient and phantom lines, 4 x 18 simulation-data lines and
// "VORENPRJend", one key=value line each with CR LF line ends. Read back
// positionally in the order written; keys are only tested where a value is
// optional.
#include "model/FileUtils.h"
#include "model/LinacCatalogue.h"
#include "model/Linacs.h"
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "model/StagedFile.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace voren {

namespace {

constexpr std::string_view StartLine = "VORENPRJstart";
constexpr std::string_view EndLine = "VORENPRJend";

// A one-line value: line ends would break the file's line structure.
std::string OneLine(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c == '\r' || c == '\n') c = ' ';
    return r;
}

// Note lines with line ends inside are written as several note lines.
std::vector<std::string> NoteLines(const std::vector<std::string>& notes) {
    std::vector<std::string> out;
    out.reserve(notes.size());
    for (const std::string& n : notes) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t e = n.find_first_of("\r\n", start);
            if (e == std::string::npos) {
                out.push_back(n.substr(start));
                break;
            }
            out.push_back(n.substr(start, e - start));
            start = e + ((n[e] == '\r' && e + 1 < n.size() && n[e + 1] == '\n') ? 2 : 1);
        }
    }
    return out;
}

std::string NoteKey(std::size_t i) {
    return "PROJECTnotes(" + std::to_string(i) + ")";
}

// The folder of a project read from `file`: the folder stored in the file
// when it names the folder the file was opened from, else that folder.
std::string FolderOpenedFrom(const std::string& stored, const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path opened = std::filesystem::absolute(file, ec);
    if (ec) opened = file;
    opened = opened.lexically_normal().parent_path();
    if (!stored.empty() && std::filesystem::equivalent(stored, opened, ec) && !ec) return stored;
    return opened.string();
}

} // namespace

void TProject::Textify(TStreamedList& Lines) const {
    Lines.Clear();
    Lines.ResetIndex();
    // About 22 lines a field besides its leaves; a large plan holds 400,000 lines.
    std::size_t estimate = 128 + Notes.size();
    for (int32_t i = 0; i < Linac_->nFields(); ++i)
        estimate += 22 + 2 * static_cast<std::size_t>(std::max(Linac_->Field(i).MLC.NLeaves, 0));
    Lines.Reserve(estimate, 30);
    Lines.Add(std::string(StartLine));
    Lines.Add("PROJECTid=" + OneLine(Id));
    Lines.Add("PROJECTname=" + OneLine(Name));
    Lines.Add("PROJECTpath=" + OneLine(Path));
    const std::vector<std::string> notes = NoteLines(Notes);
    for (std::size_t i = 0; i < notes.size(); ++i) Lines.Add(NoteKey(i) + "=" + notes[i]);
    Lines.Add("PROCS=" + std::to_string(SimProcs));
    Lines.Add("PPF=" + std::to_string(ProcPerField));
    Lines.Add("INVD=" + std::to_string(InvalidDose));
    Linac_->Textify(Lines);
    Patient.Textify(Lines);
    SimData.Textify(Lines);
    Lines.Add(std::string(EndLine));
}

bool TProject::ParseLines(TStreamedList& Lines) {
    // The start line is not tested.
    Lines.ResetIndex();
    Lines.SkipNLines(1);

    for (std::string* s : {&Id, &Name, &Path}) {
        if (!Lines.GetNextValue(stText)) return false;
        *s = Lines.SValue;
    }
    // The Id names every file of the project.
    if (!IsValidProjectId(Id)) return false;

    Notes.clear();
    for (std::size_t i = 0; Lines.KeyIs(NoteKey(i)); ++i) {
        Lines.GetNextValue(stText);
        Notes.push_back(Lines.SValue);
    }

    SimProcs = 1;
    if (Lines.KeyIs("PROCS")) {
        if (!Lines.GetNextValue(stInteger)) return false;
        SimProcs = Lines.IValue;
        if (SimProcs <= 0 || SimProcs > limits::MaxProcesses) SimProcs = 1;
    }
    ProcPerField = SimProcs;
    if (Lines.KeyIs("PPF")) {
        if (!Lines.GetNextValue(stInteger)) return false;
        ProcPerField = Lines.IValue;
        if (ProcPerField <= 0 || ProcPerField > SimProcs) ProcPerField = SimProcs;
    }
    InvalidDose = 0;
    if (Lines.KeyIs("INVD")) {
        if (!Lines.GetNextValue(stInteger)) return false;
        InvalidDose = Lines.IValue < 0 ? 0 : Lines.IValue;
    }

    // The machine's model code and mode choose the linac class; the linac
    // then reads its section from the name line on.
    Lines.SkipNLines(1);
    if (!Lines.GetNextValue(stInteger)) return false;
    const int32_t code = Lines.IValue;
    if (!Lines.GetNextValue(stInteger)) return false;
    const int32_t mode = Lines.IValue;
    if (!IsLinacId(code) || (mode != OpModeElectron && mode != OpModePhoton)) return false;
    AdoptLinac(CreateLinac(this, code, mode));
    Lines.SkipNLines(-3);
    if (!Linac_->BuildFromText(Lines)) return false;
    // The linac name may name another model of the class, never another class.
    if (LinacFamilyOf(Linac_->Id) != LinacFamilyOf(code)) return false;
    // Every reader of a project takes its first field.
    if (Linac_->nFields() == 0) return false;

    if (!Patient.BuildFromText(Lines)) return false;
    SimData.BuildFromText(Lines);

    // A file that ends before the simulation data do is incomplete.
    return Lines.StreamIndex <= Lines.Count();
}

void TProject::TakeContent(TProject& src) {
    Id = std::move(src.Id);
    Name = std::move(src.Name);
    Path = std::move(src.Path);
    Notes = std::move(src.Notes);
    SimProcs = src.SimProcs;
    ProcPerField = src.ProcPerField;
    InvalidDose = src.InvalidDose;
    Patient.Assign(src.Patient);
    SimData.Assign(src.SimData);
    MatSimTable = src.MatSimTable;
    AdoptLinac(std::move(src.Linac_));
}

bool TProject::BuildFromText(TStreamedList& Lines) {
    TProject scratch{Scratch{}};
    if (!scratch.ParseLines(Lines)) return false;
    scratch.LoadMatTable();
    TakeContent(scratch);
    return true;
}

bool TProject::LoadFromFile(const std::filesystem::path& NewFileName) {
    TStreamedList lines;
    if (!lines.ReadFromFile(NewFileName)) return false;
    TProject scratch{Scratch{}};
    if (!scratch.ParseLines(lines)) return false;
    // A copied project never writes into the folder it was copied from.
    scratch.Path = FolderOpenedFrom(scratch.Path, NewFileName);
    scratch.LoadMatTable();
    TakeContent(scratch);
    SetAllAsUnchanged();
    Changed = false;
    return true;
}

bool TProject::SaveToFile() {
    IdToFilename();
    std::string reason;
    bool ok = IsValidProjectId(Id);
    // Never over the file of a project another VOREN holds (this program's
    // own hold is shared; else one is held for the length of the save).
    const ProjectClaim claim = ok ? ProjectClaim::Take(Filename) : ProjectClaim();
    if (ok && !claim.MayWrite()) {
        ok = false;
        reason = claim.Refusal();
    }
    if (ok) {
        // The material table goes beside the project file; both are staged
        // and committed together, so a failure leaves both as they were.
        StagedFile table(ResolveFileName(Path, Id + ".spt"));
        std::string tableText;
        for (const std::string& line : MatSimTable.dList) {
            tableText += line;
            tableText += "\r\n";
        }
        const bool tableOk = table.Open() && table.Write(tableText);
        // The text is made in one buffer and written to the staged file in
        // parts of 1 MiB as it grows, so the disk works while the rest is made.
        StagedFile staged(Filename);
        ok = tableOk && staged.Open();
        std::string text;
        TStreamedList lines;
        lines.SetTextSink(&text, std::size_t{1} << 20, [](void* file, std::string& part) {
            static_cast<StagedFile*>(file)->Write(part);
        }, &staged);
        if (ok) Textify(lines);
        ok = ok && staged.Write(text) && CommitAll({&table, &staged});
        if (!tableOk) MatSimTable.Error = true;
        if (!ok) reason = !table.Ok() ? table.ErrorText() : staged.ErrorText();
    }
    if (!ok) {
        ReportToUser(koError, "Error: Cannot save the project: " + Filename +
                                  (reason.empty() ? "" : " (" + reason + ")"));
        return false;
    }
    Changed = false;
    SetAllAsUnchanged();
    return true;
}

} // namespace voren
