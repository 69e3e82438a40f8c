#include "run/KXRPrepare.h"

#include "model/FileUtils.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace voren {

bool FreshSimFolder(const fs::path& folder, std::string& why) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    // Nothing to delete when the folder or its parent does not exist.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
        why = "Unable to delete the simulation folder: " + folder.string();
        return false;
    }
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        why = "Unable to create simulation folder: " + folder.string();
        return false;
    }
    // Nothing of an earlier run may be taken for this run's result.
    if (fs::directory_iterator(folder, ec) != fs::directory_iterator() || ec) {
        why = "The simulation folder could not be emptied: " + folder.string();
        return false;
    }
    return true;
}

bool LinkPreprocessorMaterials(const fs::path& materialsDir, const fs::path& dir, std::string& why) {
    std::error_code ec;
    int placed = 0;
    for (fs::directory_iterator it(materialsDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".mat" || !it->is_regular_file(ec)) continue;
        if (!LinkOrCopyFile(it->path(), dir / it->path().filename(), true, why)) return false;
        ++placed;
    }
    if (ec || placed == 0) {
        why = "No material files in " + materialsDir.string();
        return false;
    }
    return true;
}

KXRHelperRun::KXRHelperRun(ProcessLauncher launch)
    : launch_(launch ? std::move(launch) : DefaultProcessLauncher()) {}

KXRHelperRun::~KXRHelperRun() {
    Stop();
}

bool KXRHelperRun::Start(const fs::path& program, const fs::path& workDir, const std::string& input,
                         const std::string& output, int64_t limitMs, std::string& error) {
    state_ = State::Failed;
    if (!program.is_absolute()) {
        error = "not an absolute program path: " + program.string();
        return false;
    }
    ChildProcessOptions o;
    o.program = program;
    o.workDir = workDir;
    o.stdinFile = workDir / input;
    o.stdoutFile = workDir / output;
    outFile_ = o.stdoutFile;
    elapsed_ = 0;
    limit_ = limitMs;
    exit_ = {};
    child_ = launch_(o, error);
    if (!child_) return false;
    state_ = State::Running;
    return true;
}

KXRHelperRun::State KXRHelperRun::tick(int64_t ms) {
    if (state_ != State::Running) return state_;
    if (child_->IsRunning()) {
        elapsed_ += ms;
        if (elapsed_ > limit_) {
            child_->Terminate();
            exit_ = child_->Status();
            child_.reset();
            state_ = State::TimedOut;
        }
        return state_;
    }
    exit_ = child_->Status();
    child_.reset();
    std::ifstream out(outFile_, std::ios::binary);
    state_ = exit_.Success() && out.is_open() ? State::Succeeded : State::Failed;
    return state_;
}

void KXRHelperRun::Stop() {
    if (state_ != State::Running || !child_) return;
    child_->Terminate();
    exit_ = child_->Status();
    child_.reset();
    state_ = State::Stopped;
}

} // namespace voren
