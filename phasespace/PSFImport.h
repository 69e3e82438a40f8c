#pragma once
// Import of outside IAEA phase spaces into a project as its s1 phase space.
//
// PsfImporter merges the files into one pair "<stem>.IAEAheader/.IAEAphsp" in
// the project folder: the first file gives the header and the record layout,
// particles below z = 10 cm and of other types are dropped, the header is
// rewritten with the totals. Both files are staged under temporary names and
// replace the old pair only when the import succeeded, so a cancelled or
// failed import leaves the project's earlier s1 pair as it was.
//
// The import runs on any thread: it hands snapshots of its numbers to a
// callback (at most ten times a second and after each file) and polls a
// cancel flag. TPSFImportModel is the dialog's model around it.
#include "model/Project.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace voren {

enum class ImportStatus { isProcessing, isAborted, isError, isSuccess };

// The numbers of one import.
struct PsfImportCounts {
    std::string IAEAName;  // stem of the file being read
    bool fileOpen = false; // the current file's declared numbers are known
    // Current file: declared histories and particles, records in its particle
    // file, records read (copied or dropped), copied by kind, history number of the last copied particle.
    double histo = 0, epp = 0, records = 0, read = 0, copied = 0, elec = 0, phot = 0, posi = 0, ihiston = 0;
    // Totals: copied, by kind, declared histories of the files begun, the
    // output's running history count, declared particles, dropped particles.
    double ncopy = 0, telec = 0, tphot = 0, tposi = 0, thisto = 0, thhisto = 0, eppt = 0, discard = 0;
    // Largest maximum energies (electrons, photons, positrons).
    double meel = 0, meph = 0, mepos = 0;
    // z of the copied particles.
    double minz = 10000, maxz = -10000, avez = 0;
    // Expected particles to copy, for the total progress.
    double tcopy = 1;
};

class PsfImporter {
public:
    using Reporter = std::function<void(const PsfImportCounts&)>;

    // files: full names of the headers; the output goes to folder/stem.
    PsfImporter(std::vector<std::string> files, std::filesystem::path folder, std::string stem);

    // The whole import. cancel may be null.
    ImportStatus Run(const Reporter& report, const std::atomic<bool>* cancel);

    ImportStatus Status() const { return status_; }
    const std::string& ErrorText() const { return emsg_; }
    const PsfImportCounts& Counts() const { return c_; }

    // Least time between two reports inside a file.
    std::chrono::milliseconds ReportInterval{100};

private:
    bool importAll(const Reporter& report, const std::atomic<bool>* cancel);
    ImportStatus fail(std::string text);

    std::vector<std::string> files_;
    std::filesystem::path folder_;
    std::string stem_;
    ImportStatus status_ = ImportStatus::isProcessing;
    std::string emsg_;
    PsfImportCounts c_;
};

// What the import dialog shows.
struct PsfImportView {
    std::string FileName;
    std::string Histories, Particles; // declared numbers of the current file
    // Histories, Particles, Electrons, Photons, Positrons.
    std::array<std::string, 5> Current, Total;
    std::string AverageZ, ZRange, Discarded;
    int CurrentProgress = 0, TotalProgress = 0;
    std::string Status;
    bool OkEnabled = false, CancelEnabled = true;
};

PsfImportView ImportViewOf(const PsfImportCounts& c, ImportStatus status, const std::string& emsg);

// The import dialog's model: the importer for the project's s1 phase space,
// run by Run (on a worker thread in the dialog) while View is polled.
class TPSFImportModel {
public:
    TPSFImportModel(TProject& project, std::vector<std::string> files);

    // The import; returns when it has ended. No exception leaves it.
    void Run() noexcept;
    // Asks a running import to stop at its next check.
    void Cancel() { cancel_ = true; }
    bool Cancelling() const { return cancel_; }
    bool Finished() const { return finished_; }
    // After Run: on success the four segments get the imported histories (the
    // only change to the project). Returns the final status.
    ImportStatus EndImport();

    PsfImportView View() const;
    ImportStatus Status() const;
    std::filesystem::path OutputHeader() const;

    PsfImporter& Importer() { return importer_; }
    // Called on the import's thread with every report (tests hold the import here).
    std::function<void(const PsfImportCounts&)> Observer;

private:
    TProject& project_;
    PsfImporter importer_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    bool started_ = false;
    mutable std::mutex m_;
    PsfImportCounts snap_;
    ImportStatus status_ = ImportStatus::isProcessing;
    std::string emsg_;
};

// The extended summary of a phase-space file for the properties dialog; a
// name without folder is looked up in projectFolder.
std::vector<std::string> PhaseSpaceProperties(const std::string& psfName, const std::string& projectFolder);

} // namespace voren
