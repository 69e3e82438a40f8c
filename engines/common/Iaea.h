#pragma once
// A small IAEA phase-space writer and reader of the stand-in engines, apart from
// the program's own phase-space class so each checks the other.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace standin {

// IAEA particle codes.
enum : int { IaeaPhoton = 1, IaeaElectron = 2, IaeaPositron = 3 };

struct Particle {
    int type = IaeaPhoton; // 1 photon, 2 electron, 3 positron
    double e = 0;          // MeV
    double x = 0, y = 0, z = 0;
    double u = 0, v = 0, w = 1;
    double wt = 1;
    bool newHistory = false;
    int64_t increment = 0; // histories since the previous particle's history
};

// Writes records of 29 bytes: type, E (negative for a new history), X, Y, U, V,
// weight, one extra long (incremental history number); Z is a constant.
class IaeaWriter {
public:
    IaeaWriter(std::filesystem::path stem, double zConstant);
    ~IaeaWriter();
    IaeaWriter(const IaeaWriter&) = delete;
    IaeaWriter& operator=(const IaeaWriter&) = delete;

    // Creates (empties) the particle file. False when it cannot.
    bool create();
    // Keeps one particle; it is written at the next flush.
    void add(const Particle& p);
    // Appends the kept records to the particle file, then rewrites the header
    // (through a temporary name) with `histories` and the counts. False on a write error.
    bool flush(int64_t histories, bool writeHeader = true);
    size_t pending() const { return buffer_.size(); }
    int64_t particles() const { return count_[0] + count_[1] + count_[2]; }
    int64_t count(int type) const { return count_[type - 1]; }
    std::string headerText(int64_t histories) const;

    static constexpr int RecordLength = 29;

private:
    std::filesystem::path stem_;
    double z_;
    FILE* phsp_ = nullptr;
    std::vector<unsigned char> buffer_;
    std::array<int64_t, 3> count_{0, 0, 0};
    std::array<double, 3> wsum_{0, 0, 0}, wmin_{0, 0, 0}, wmax_{0, 0, 0}, esum_{0, 0, 0}, emin_{0, 0, 0},
        emax_{0, 0, 0};
};

// Reads any IAEA pair with stored or constant variables and extra numbers.
class IaeaReader {
public:
    // Opens "<stem>.IAEAheader" and "<stem>.IAEAphsp"; false with a message in error().
    bool open(const std::filesystem::path& stem);
    bool open(const std::filesystem::path& header, const std::filesystem::path& phsp);
    ~IaeaReader();
    // Next particle; false at the end of the file (or a short record).
    bool next(Particle& p);
    // Back to the first record.
    bool rewind();
    const std::string& error() const { return error_; }
    int64_t histories() const { return histories_; }
    int64_t particles() const { return particles_; }
    int recordLength() const { return recordLength_; }

private:
    FILE* phsp_ = nullptr;
    std::string error_;
    int64_t histories_ = 0, particles_ = 0;
    int recordLength_ = 0;
    std::array<bool, 7> stored_{}; // X Y Z U V W Weight
    std::array<double, 7> constant_{};
    int extraFloats_ = 0, extraLongs_ = 0;
    int historyLong_ = -1; // index of the incremental history number among the extra longs
    std::vector<unsigned char> rec_;
    int64_t skippedInc_ = 0; // increments of records of other particle types
    bool skippedNew_ = false;
};

} // namespace standin
