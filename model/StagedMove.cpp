#include "model/StagedMove.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace voren {

namespace {

// Whether anything (a file, a folder, a dangling link) has this name.
bool Exists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

} // namespace

StagedMove::StagedMove(fs::path staged, fs::path folder)
    : staged_(std::move(staged)), folder_(std::move(folder)), aside_(staged_ / ".replaced") {}

StagedMove::~StagedMove() {
    Undo();
}

bool StagedMove::MoveIn(std::string& error) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(staged_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_regular_file(sec) && !it->is_symlink(sec)) names.push_back(it->path().filename().string());
    }
    if (ec) {
        error = staged_.string() + ": " + ec.message();
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const fs::path target = folder_ / name;
        Entry e{name, false};
        if (Exists(target)) {
            fs::create_directory(aside_, ec);
            if (!ec) fs::rename(target, aside_ / name, ec);
            if (ec) {
                error = target.string() + ": " + ec.message();
                Undo();
                return false;
            }
            e.replaced = true;
        }
        fs::rename(staged_ / name, target, ec);
        if (ec) {
            error = target.string() + ": " + ec.message();
            if (e.replaced) {
                std::error_code back;
                fs::rename(aside_ / name, target, back);
            }
            Undo();
            return false;
        }
        moved_.push_back(std::move(e));
    }
    return true;
}

std::vector<fs::path> StagedMove::Placed() const {
    std::vector<fs::path> out;
    for (const Entry& e : moved_) out.push_back(folder_ / e.name);
    return out;
}

void StagedMove::Keep() {
    moved_.clear();
}

void StagedMove::Undo() {
    // In the reverse order of the moves.
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        const fs::path target = folder_ / it->name;
        std::error_code ec;
        fs::rename(target, staged_ / it->name, ec);
        if (it->replaced) fs::rename(aside_ / it->name, target, ec);
    }
    moved_.clear();
}

} // namespace voren
