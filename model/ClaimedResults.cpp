#include "model/ClaimedResults.h"

#include "model/FileUtils.h"
#include "model/FolderEntries.h"
#include "model/Format.h"
#include "model/ProjectLock.h"
#include "model/ResultFiles.h"
#include "model/UiServices.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace voren {

namespace {

const char* SegmentName(Segments s) {
    switch (s) {
    case Segments::s1:
        return "S1";
    case Segments::s2:
        return "S2";
    case Segments::s2e:
        return "S2e";
    case Segments::s3:
        break;
    }
    return "S3";
}

// The project file claims results of the segment: they exist (Simulated),
// complete or not (Calculated sets Simulated too; either is taken).
bool ClaimsResults(const TProject& p, Segments s) {
    return p.QueryStatus(s, StatusSimulated) || p.QueryStatus(s, StatusCalculated);
}

// The project's folder opened for looking at its entries; invalid without a
// folder or an Id that can name files.
UniqueFd OpenProjectFolder(const TProject& p) {
    if (p.Path.empty() || !IsValidProjectId(p.Id)) return {};
    return entries::OpenFolder(p.Path);
}

// Why `name` of the folder `dir` is not a file of the project's to read;
// empty when it is a regular file, whoever wrote it (or not there at all).
std::string NotPlainReason(int dir, const std::string& name) {
    struct stat st {};
    const entries::Kind kind = entries::KindOf(dir, name, &st);
    if (kind == entries::Kind::None || kind == entries::Kind::File) return {};
    if (S_ISLNK(st.st_mode)) return "is a link";
    return "is not a regular file";
}

// The first of `names` in `dir` that is not a file of the project's to read,
// and why; none when all are (or are not there).
std::optional<std::pair<std::string, std::string>> FirstNotPlain(int dir, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (std::string why = NotPlainReason(dir, name); !why.empty()) return std::pair{name, std::move(why)};
    return std::nullopt;
}

} // namespace

ProjectDose ProjectDoseOf(const TProject& p) {
    ProjectDose d;
    const bool claimed = p.QueryStatus(Segments::s3, StatusCalculated);
    const fs::path folder(p.Path);
    const UniqueFd dir = OpenProjectFolder(p);
    // The files the loaders take, in their order.
    std::vector<std::string> files;
    if (dir.valid()) {
        const std::string f0 = p.Id + "-dose.f0", bin = p.Id + "-dose.bin", dat = p.Id + "-dose.dat";
        const bool ctModel = p.Patient.Model == pmCT;
        if (entries::Exists(dir.get(), f0)) {
            files.push_back(f0);
            // A water phantom's dose is the sum of the reports of every field.
            if (!ctModel)
                for (int32_t i = 1; i < p.Linac().nFields(); ++i) files.push_back(p.Id + Format("-dose.f%d", {i}));
        } else if (entries::Exists(dir.get(), bin)) {
            files.push_back(bin);
        } else if (!ctModel && entries::Exists(dir.get(), dat)) {
            files.push_back(dat);
        }
    }
    if (!claimed) {
        d.Claim = ResultClaim::NotClaimed;
        if (!files.empty()) d.File = folder / files.front();
        d.Refusal = "Error: The segment S3 of the project " + p.Id + " is not calculated: " +
                    (d.Found() ? "the file " + d.File.string() + " is not the project's dose"
                               : std::string("the project has no dose"));
        return d;
    }
    if (files.empty()) {
        d.Claim = ResultClaim::Missing;
        return d;
    }
    if (const auto refused = FirstNotPlain(dir.get(), files)) {
        d.Claim = ResultClaim::Refused;
        d.File = folder / refused->first;
        d.Refusal = "Error: The dose file " + d.File.string() + " of the project " + p.Id + " " + refused->second +
                    ": it is not read";
        return d;
    }
    d.Claim = ResultClaim::Readable;
    d.File = folder / files.front();
    return d;
}

ProjectPhaseSpace ProjectPhaseSpaceOf(const TProject& p, Segments seg, int32_t nF) {
    ProjectPhaseSpace ps;
    ps.Name = GetExpectedPSFName(p, seg, nF);
    const bool claimed = seg != Segments::s3 && ClaimsResults(p, seg);
    const bool linked = seg == Segments::s1 && !p.Linac().Beam.PSFname.empty();
    if (linked) {
        // The user's own file, wherever it is: only the claim counts.
        ps.Claim = claimed ? ResultClaim::Readable : ResultClaim::NotClaimed;
        ps.File = ps.Name;
        if (!claimed)
            ps.Refusal = "Error: The segment S1 of the project " + p.Id + " is not simulated: the phase space " +
                         ps.Name + " is not the project's";
        return ps;
    }
    const fs::path folder(p.Path);
    const UniqueFd dir = OpenProjectFolder(p);
    // The pair as the phase-space reader finds it, whatever its letter case;
    // without its header there is none to read.
    std::vector<std::string> found;
    bool header = false;
    if (dir.valid() && !ps.Name.empty())
        for (const char* ext : {".IAEAheader", ".IAEAphsp"})
            if (const std::optional<fs::path> f = FindExistingFile(folder, ps.Name + ext)) {
                found.push_back(f->filename().string());
                header = header || std::string_view(ext) == ".IAEAheader";
            }
    if (!claimed) {
        ps.Claim = ResultClaim::NotClaimed;
        if (!found.empty()) ps.File = folder / found.front();
        ps.Refusal = "Error: The segment " + std::string(SegmentName(seg)) + " of the project " + p.Id +
                     " is not simulated: " +
                     (found.empty() ? std::string("the project has no phase space of it")
                                    : "the file " + ps.File.string() + " is not the project's phase space");
        return ps;
    }
    if (!header) {
        ps.Claim = ResultClaim::Missing;
        return ps;
    }
    if (const auto refused = FirstNotPlain(dir.get(), found)) {
        ps.Claim = ResultClaim::Refused;
        ps.File = folder / refused->first;
        ps.Refusal = "Error: The phase space file " + ps.File.string() + " of the project " + p.Id + " " +
                     refused->second + ": it is not read";
        return ps;
    }
    ps.Claim = ResultClaim::Readable;
    ps.File = folder / found.front();
    return ps;
}

ProjectPhaseSpace RunSourceOf(const TProject& p) {
    if (!SourceIsPSF(p)) {
        ProjectPhaseSpace none;
        none.Claim = ResultClaim::Readable;
        return none;
    }
    // As GetSourcePSFName: with s2 active the s1 phase space, else that of s2.
    return ProjectPhaseSpaceOf(p, p.QueryStatus(Segments::s2, StatusActive) ? Segments::s1 : Segments::s2, 0);
}

std::vector<fs::path> RemoveUnclaimedResults(const TProject& p) {
    std::vector<fs::path> removed;
    // A segment's results stay while the project file says they exist: a
    // dose of s3 Simulated but not Calculated stays too (and is not read).
    // With an outside phase space linked, nothing of s1 goes.
    std::array<bool, SegmentCount> keep{};
    for (Segments s : AllSegments) keep[SegIndex(s)] = ClaimsResults(p, s);
    keep[SegIndex(Segments::s1)] = keep[SegIndex(Segments::s1)] || !p.Linac().Beam.PSFname.empty();
    if (std::all_of(keep.begin(), keep.end(), [](bool k) { return k; })) return removed;
    if (p.Path.empty() || !IsValidProjectId(p.Id)) return removed;
    // What belongs to a project another VOREN holds is its own.
    if (!ProjectClaim::Take(ProjectSaveFile(p.Path, p.Id)).MayWrite()) return removed;
    const UniqueFd dir = OpenProjectFolder(p);
    if (!dir.valid()) return removed;
    for (const std::string& name : entries::Names(dir.get())) {
        const std::optional<Segments> seg = ResultSegmentOf(p.Id, name);
        if (!seg || keep[SegIndex(*seg)]) continue;
        // Nothing but its name tells it to be the program's: a link, another
        // user's file or anything but a regular file stays.
        if (entries::RemoveUnheld(dir.get(), name, false, entries::Whose::Mine))
            removed.push_back(fs::path(p.Path) / name);
    }
    if (!removed.empty()) entries::Sync(dir.get());
    return removed;
}

void ReportRemovedResults(const std::vector<fs::path>& removed, const fs::path& projectFile) {
    if (removed.empty()) return;
    std::string names;
    for (const fs::path& f : removed) names += (names.empty() ? "" : ", ") + f.string();
    ReportToUser(koWarning, "Warning: Results that the project file " + projectFile.string() +
                                " does not claim were removed: " + names);
}

} // namespace voren
