#include "geometry/ProjectGeometry.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voren {

std::filesystem::path ProjectGeometry::File(std::string_view suffix) const {
    return Folder / (Id + std::string(suffix));
}

StagedFile::StagedFile(std::filesystem::path target, std::size_t bufferBytes)
    : target_(std::move(target)), cap_(bufferBytes < 4096 ? 4096 : bufferBytes) {}

StagedFile::~StagedFile() {
    Discard();
}

bool StagedFile::Open() {
    Discard();
    ok_ = false;
    finished_ = false;
    committed_ = false;
    used_ = 0;
    buf_.reset(new (std::nothrow) char[cap_]);
    if (!buf_) return false;
    const std::filesystem::path folder = target_.has_parent_path() ? target_.parent_path() : ".";
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    fd_ = fd;
    temp_ = pattern;
    ok_ = true;
    return true;
}

bool StagedFile::Flush() {
    const char* p = buf_.get();
    std::size_t left = used_;
    while (ok_ && left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok_ = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    used_ = 0;
    return ok_;
}

bool StagedFile::Write(const void* data, std::size_t n) {
    if (!ok_ || fd_ < 0 || finished_) return ok_ = false;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        if (used_ == cap_ && !Flush()) return false;
        const std::size_t take = std::min(n, cap_ - used_);
        std::memcpy(buf_.get() + used_, p, take);
        used_ += take;
        p += take;
        n -= take;
    }
    return true;
}

bool StagedFile::Finish() {
    if (finished_) return ok_;
    if (fd_ < 0) return ok_ = false;
    Flush();
    if (::close(fd_) != 0) ok_ = false;
    fd_ = -1;
    finished_ = true;
    buf_.reset();
    return ok_;
}

bool StagedFile::Commit() {
    if (!Finish() || committed_) return false;
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    committed_ = true;
    temp_.clear();
    return true;
}

void StagedFile::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !temp_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temp_, ec);
    }
    temp_.clear();
    buf_.reset();
    ok_ = false;
}

bool CommitAll(const std::vector<StagedFile*>& files) {
    for (StagedFile* f : files)
        if (!f || !f->Finish()) return false;
    for (StagedFile* f : files)
        if (!f->Commit()) return false;
    return true;
}

} // namespace voren
