#pragma once
// The measured-versus-calculated profile window without its widgets: a
// measured profile read from a text file, the project's dose sampled at its
// points and expressed in percent of the calculated maximum.
#include "dose/DosVolume.h"
#include "phasespace/Profile.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace voren {
class TProject;
}

namespace voren::phasespace {

class PTestModel {
public:
    static constexpr const char* OpenTitle = "Open a measured dose curve";
    static constexpr const char* OpenFilter = "Text Data File (*.dat)|*.dat|Any file (*.*)|*.*";

    // Reads the measured profile; false (nothing replaced) unless it reads with Err 0.
    bool OpenMeasured(const std::filesystem::path& file);
    // Loads the project's dose (dose only) when one of its dose files exists.
    bool LoadDose(const TProject& project);
    // The calculated profile: the measured one sampled in the dose, in percent
    // of its own maximum. False without a measured profile or a dose.
    bool BuildCalculated();
    // The three steps; false at the first failure (the window closes with Cancel).
    bool Run(const std::filesystem::path& file, const TProject& project);

    const TProfile* mprof() const { return mprof_.get(); }
    const TProfile* cprof() const { return cprof_.get(); }
    const TProfile* dprof() const { return dprof_.get(); }
    const TDosVolume* dose() const { return dose_.get(); }
    // Releases the four objects (the window closes).
    void Close();

    struct View {
        CurvePoints Calculated, Measured, Difference;
        // The dose loaded is outdated (TProject::DoseIsOutdated): its
        // warning; empty when it is not.
        std::string Outdated;
    };
    View Get() const;

private:
    std::unique_ptr<TProfile> mprof_, cprof_, dprof_;
    std::unique_ptr<TDosVolume> dose_;
    bool outdated_ = false;
};

// Whether the project folder holds one of the dose result files Id + "-dose.f0", "-dose.bin", "-dose.dat".
bool ProjectHasDoseFile(const std::filesystem::path& folder, const std::string& id);

} // namespace voren::phasespace
