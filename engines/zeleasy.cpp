// Stand-in for the main Monte Carlo engine zelEasy_VOREN_dyna (not physics).
// Started in its process folder with "Linvex.in" on standard input. It checks
// the input and the files it names, then emulates a run on an engine clock:
// start-up files at once, "Init.out" after the initialisation delay, tally
// reports every refresh interval and at the end, the phase-space tally, and
// the final summary on standard output. "Command.in" is polled every engine
// second. Exit codes: 0 normal end, 2 bad input, 3 write error.
#include "engines/common/Beam.h"
#include "engines/common/DynSeq.h"
#include "engines/common/EngineInput.h"
#include "engines/common/Files.h"
#include "engines/common/Iaea.h"
#include "engines/common/Knobs.h"
#include "engines/common/Names.h"
#include "engines/common/Rng.h"
#include "engines/common/Text.h"
#include "engines/common/Voxels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace standin;

namespace {

constexpr double Inf = std::numeric_limits<double>::infinity();
// Relative statistical uncertainty of a voxel is NoiseConstant / sqrt(n f).
constexpr double NoiseConstant = 10.0;
// Records kept in memory before they are written out between reports.
constexpr size_t MaxPendingBytes = 16u << 20;

[[noreturn]] void badInput(const std::string& msg) {
    outLine("Error: " + msg);
    std::exit(2);
}

[[noreturn]] void writeError(const std::string& file) {
    outLine("Error: cannot write " + file);
    std::exit(3);
}

std::vector<std::string> readLinesOf(const fs::path& p, const char* what) {
    auto t = readFile(p);
    if (!t) badInput(std::string("cannot read ") + what + " " + p.string());
    return splitLines(*t);
}

fs::path requireFile(const std::string& name, const char* what) {
    auto p = findNoCase(".", name);
    if (!p || !fs::is_regular_file(*p))
        badInput(std::string(what) + " not found in the process folder: " + name);
    return *p;
}

// The source phase space, one history at a time (empty histories included,
// also those after its last particle), recycled from its start when it runs out.
class SourceHistories {
public:
    explicit SourceHistories(IaeaReader& r) : r_(r) {}

    void next(std::vector<Particle>& out) {
        out.clear();
        if (emptyLeft_ > 0) {
            --emptyLeft_;
            return;
        }
        if (!hasPending_) {
            if (!r_.next(pending_)) {
                // End of the particles: the histories the header counts after the
                // last particle are empty; then the file starts over.
                const int64_t trailing = r_.histories() - consumed_;
                consumed_ = 0;
                if (!r_.rewind() || !r_.next(pending_)) return; // no particles at all
                if (trailing > 0) {
                    hasPending_ = true;
                    emptyLeft_ = trailing - 1;
                    return;
                }
            }
            hasPending_ = true;
        }
        const int64_t inc = std::max<int64_t>(pending_.increment, 1);
        if (inc > 1 && !incrementUsed_) {
            incrementUsed_ = true;
            emptyLeft_ = inc - 2;
            return;
        }
        consumed_ += inc;
        out.push_back(pending_);
        hasPending_ = false;
        incrementUsed_ = false;
        Particle p;
        while (r_.next(p)) {
            if (p.newHistory) {
                pending_ = p;
                hasPending_ = true;
                break;
            }
            out.push_back(p);
        }
    }

private:
    IaeaReader& r_;
    Particle pending_;
    bool hasPending_ = false;
    bool incrementUsed_ = false;
    int64_t emptyLeft_ = 0;
    int64_t consumed_ = 0; // histories of the file taken since its start
};

struct CommandState {
    bool seen = false;
    off_t size = 0;
    int64_t mtimeNs = 0;
    std::string content;
};

class Engine {
public:
    Engine(Knobs k, EngineInput in) : knobs_(std::move(k)), in_(std::move(in)) {}
    int run();

private:
    void load();
    void initialise();
    double averageUncertainty(int64_t n) const;
    void simulateTo(int64_t n);
    void pollCommands();
    std::string doseReport(bool final) const;
    std::string psfReport() const;
    std::string trailerHead() const;
    void writeReport(bool final);
    void flushPhaseSpace(bool final);
    void summary();

    Knobs knobs_;
    EngineInput in_;
    DynamicSequence seq_;
    LinacGeometry geo_;
    VoxelGrid grid_;
    BeamQuality quality_;
    std::unique_ptr<IaeaReader> source_;
    std::unique_ptr<SourceHistories> sourceHistories_;
    std::unique_ptr<IaeaWriter> tally_;
    std::vector<double> dose_; // dose per history without noise
    std::vector<float> noise_; // standard normal per voxel
    double doseMax_ = 0;
    double uncertaintyConstant_ = 0; // average uncertainty (%) times sqrt(n)

    // Run state on the engine clock (seconds since the end of the initialisation).
    int64_t n_ = 0;
    int64_t target_ = 0;
    double t_ = 0;
    double limit_ = 0;
    double refresh_ = 0;
    double lastReportAt_ = 0;
    double nextReport_ = Inf;
    bool reported_ = false;
    bool frozen_ = false;
    Rng stream_{1, 1};
    int64_t lastWrittenHistory_ = 0;
    CommandState command_;
    uint64_t perHistory1_ = 0, perHistory2_ = 0;
};

void Engine::load() {
    for (const auto& m : in_.materials) requireFile(m.file, "Material file");
    try {
        seq_ = parseDynSQIn(
            readLinesOf(requireFile(in_.dynSeqFile, "Dynamic sequence file"), "the dynamic sequence"));
        geo_ =
            parseZelDynGeo(readLinesOf(requireFile(in_.quadricsFile, "Quadrics file"), "the quadrics file"));
        auto voxText = readFile(requireFile(in_.voxFile, "Voxel file"));
        if (!voxText) badInput("cannot read the voxel file " + in_.voxFile);
        grid_ = parseVox(*voxText);
    } catch (const InputError& e) {
        badInput(e.what());
    }
    const int nMat = static_cast<int>(in_.materials.size());
    for (size_t i = 0; i < grid_.material.size(); ++i)
        if (grid_.material[i] > nMat)
            badInput("voxel " + itos(static_cast<int64_t>(i)) + " uses material " + itos(grid_.material[i]) +
                     ", the list has " + itos(nMat));
    if (in_.transparentMaterial > nMat) badInput("the transparent material is not in the material list");
    if (in_.psfSourceOn) {
        if (in_.psfTallyOn && iequals(in_.psfSourceStem, in_.psfTallyStem))
            badInput("the tally phase space would overwrite the source phase space " + in_.psfSourceStem);
        // The pair is found without regard to letter case.
        auto header = findNoCase(".", in_.psfSourceStem + names::IaeaHeaderExt);
        auto phsp = findNoCase(".", in_.psfSourceStem + names::IaeaPhspExt);
        if (!header || !phsp) badInput("source phase space not found: " + in_.psfSourceStem);
        source_ = std::make_unique<IaeaReader>();
        if (!source_->open(*header, *phsp))
            badInput("source phase space " + in_.psfSourceStem + ": " + source_->error());
        sourceHistories_ = std::make_unique<SourceHistories>(*source_);
    }
    quality_.electrons = seq_.electrons();
    quality_.energyMeV = in_.energyEv > 0 ? in_.energyEv / 1e6 : std::max(1, seq_.energyCode);
}

void Engine::initialise() {
    if (!in_.doseOn) return;
    std::optional<FluenceMap> fluence;
    if (source_) {
        fluence.emplace();
        // A source above the plane below the collimators (the upper linac's
        // phase space of an s2s3 run) still passes the jaws and the MLC; one
        // at or below it (s2, s2e) has passed them already.
        const double zOut = seq_.electrons() ? geo_.z2e : geo_.z2;
        Particle p;
        for (int64_t k = 0; k < 2000000 && source_->next(p); ++k) {
            if (k == 0) fluence->aboveCollimators = p.z < zOut - 0.5;
            if (!(p.w > 1e-6)) continue;
            const double t = (geo_.zIso - p.z) / p.w;
            fluence->add(p.x + p.u * t, p.y + p.v * t, p.e * p.wt);
        }
        fluence->finish();
        source_->rewind();
    }
    dose_ = computeDose(grid_, seq_, quality_, fluence ? &*fluence : nullptr);
    doseMax_ = dose_.empty() ? 0 : *std::max_element(dose_.begin(), dose_.end());
    Rng noise(in_.seed1, in_.seed2);
    noise_.resize(dose_.size());
    for (auto& g : noise_) g = static_cast<float>(std::clamp(noise.normal(), -4.0, 4.0));
    // Average over the voxels above half the maximum of 200 sigma_rel (%, 2 sigma).
    double sum = 0;
    int64_t count = 0;
    for (double d : dose_) {
        if (doseMax_ > 0 && d >= 0.5 * doseMax_) {
            const double f = std::max(d / doseMax_, 0.01);
            sum += 1.0 / f;
            ++count;
        }
    }
    uncertaintyConstant_ =
        count > 0 ? 200.0 * NoiseConstant * std::sqrt(sum / static_cast<double>(count)) : 0.0;
}

double Engine::averageUncertainty(int64_t n) const {
    if (n <= 0) return 100.0;
    return uncertaintyConstant_ / std::sqrt(static_cast<double>(n));
}

// Runs histories n_+1 .. n: the phase-space tally gets their particles; every
// history takes exactly DrawsPerHistory numbers of each component.
void Engine::simulateTo(int64_t n) {
    if (n <= n_) return;
    if (!tally_) {
        stream_.jumpHistories(static_cast<uint64_t>(n - n_));
        n_ = n;
        return;
    }
    const double e0 = quality_.energyMeV;
    std::vector<Particle> src;
    for (int64_t h = n_ + 1; h <= n; ++h) {
        Rng r = stream_;
        bool first = true;
        auto emit = [&](Particle p) {
            p.newHistory = first;
            p.increment = first ? h - lastWrittenHistory_ : 0;
            if (first) lastWrittenHistory_ = h;
            first = false;
            tally_->add(p);
        };
        if (!sourceHistories_) {
            // Box source: a few particles per history at the upper scoring plane.
            int k = 0;
            for (double l = std::exp(-0.6), prod = r.uniform(); prod > l && k < 8; prod *= r.uniform()) ++k;
            const double polar = std::clamp(in_.polarMax > 0 ? in_.polarMax : 5.0, 0.5, 30.0);
            const double rmax = geo_.z1 * std::tan(polar * 3.14159265358979 / 180.0);
            const double spot = in_.spotFwhm / 2.3548;
            for (int i = 0; i < k; ++i) {
                Particle p;
                const double kind = r.uniform();
                if (quality_.electrons) {
                    p.type = kind < 0.9 ? IaeaElectron : IaeaPhoton;
                } else {
                    p.type = kind < 0.95 ? IaeaPhoton : kind < 0.995 ? IaeaElectron : IaeaPositron;
                }
                const double u = r.uniform();
                if (p.type == IaeaPhoton) {
                    p.e = std::max(0.01, e0 * (1.0 - std::sqrt(u)));
                } else if (quality_.electrons && p.type == IaeaElectron) {
                    p.e = std::max(0.01, e0 + r.normal() * std::max(in_.fwhmEv / 1e6, 0.01 * e0) / 2.3548);
                } else {
                    p.e = std::max(0.01, 0.5 * e0 * u);
                }
                const double rad = rmax * std::sqrt(r.uniform()), phi = 6.283185307179586 * r.uniform();
                p.x = rad * std::cos(phi) + spot * r.normal();
                p.y = rad * std::sin(phi) + spot * r.normal();
                p.z = geo_.z1;
                const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
                p.u = p.x / len;
                p.v = p.y / len;
                p.w = p.z / len;
                p.wt = 1.0;
                emit(p);
            }
        } else {
            // Phase-space source: particles through the aperture of a control point
            // chosen by weight, moved to the plane below the collimators.
            sourceHistories_->next(src);
            const double pick = r.uniform();
            const ControlPoint* cp = &seq_.points.back();
            for (const auto& c : seq_.points)
                if (pick <= c.cumWeight) {
                    cp = &c;
                    break;
                }
            const double zOut = seq_.electrons() ? geo_.z2e : geo_.z2;
            for (const Particle& s : src) {
                if (!(s.w > 1e-6)) continue;
                const double ti = (geo_.zIso - s.z) / s.w;
                const double open = apertureAt(seq_, *cp, s.x + s.u * ti, s.y + s.v * ti);
                if (r.uniform() >= open) continue;
                Particle p = s;
                const double to = (zOut - s.z) / s.w;
                p.x = s.x + s.u * to;
                p.y = s.y + s.v * to;
                p.z = zOut;
                emit(p);
            }
        }
        stream_ = Rng(static_cast<int64_t>((static_cast<uint64_t>(stream_.s1()) * perHistory1_) % RngM1),
                      static_cast<int64_t>((static_cast<uint64_t>(stream_.s2()) * perHistory2_) % RngM2));
        if (tally_->pending() * IaeaWriter::RecordLength > MaxPendingBytes) {
            n_ = h;
            flushPhaseSpace(false);
        }
    }
    n_ = n;
}

void Engine::pollCommands() {
    struct stat st;
    if (::stat(names::CommandIn, &st) != 0) return;
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    auto content = readFile(names::CommandIn);
    if (!content) return;
    if (command_.seen && command_.size == st.st_size && command_.mtimeNs == mtime &&
        command_.content == *content)
        return;
    command_ = {true, st.st_size, mtime, *content};
    std::vector<std::string> lines;
    for (auto& l : splitLines(*content))
        if (!trim(l).empty()) lines.push_back(l);
    outLine("Command.in read at engine time " + fixed(t_, 2) + " s");
    for (size_t i = 0; i + 1 < lines.size(); i += 2) {
        auto kw = splitWords(lines[i]);
        auto vw = splitWords(lines[i + 1]);
        if (kw.empty() || vw.empty()) continue;
        auto key = parseInt(kw[0]);
        auto value = parseDouble(vw[0]);
        if (!key || !value || *value < 0) continue;
        if (*key == 1) {
            target_ = *value > 9.0e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(*value);
            outLine("  new history target: " + itos(target_));
        } else if (*key == 2) {
            limit_ = *value;
            outLine("  new time limit (s): " + fixed(limit_, 0));
        } else if (*key == 3) {
            refresh_ = *value;
            nextReport_ = refresh_ > 0 ? (reported_ ? lastReportAt_ : 0.0) + refresh_ : Inf;
            if (nextReport_ < t_) nextReport_ = t_;
            outLine("  new refresh interval (s): " + fixed(refresh_, 0));
        }
    }
}

std::string Engine::trailerHead() const {
    const double speed = t_ > 0 ? static_cast<double>(n_) / t_ : 0.0;
    std::string s = "# Performance report\n";
    s += "#   No. of histories simulated [N]:\n#      " + itos(n_) + "\n";
    s += "#   CPU time [t] (s):\n#      " + fixed(t_, 2) + "\n";
    s += "#   Speed (histories/s):\n#      " + fixed(speed, 2) + "\n";
    if (knobs_.has("speed_outside_window")) {
        for (int i = 0; i < 12; ++i)
            s += "#   (padding of the performance report, line " + itos(i + 1) + ")\n";
    }
    return s;
}

std::string Engine::doseReport(bool final) const {
    std::string o;
    o.reserve(dose_.size() * 26 + 1024);
    o += "# [SECTION REPORT VOXEL DOSE]\n";
    o += "# Dose of the stand-in engine (not physics)\n";
    o += "# Units: eV/g per history\n";
    o += "# No. of voxels in x,y,z:\n";
    o += "#  " + itos(grid_.nx) + " " + itos(grid_.ny) + " " + itos(grid_.nz) + "\n";
    o += "# Voxel size dx,dy,dz (cm):\n";
    o += "#  " + fixed(grid_.dx, 5) + " " + fixed(grid_.dy, 5) + " " + fixed(grid_.dz, 5) + "\n";
    if (knobs_.has("extra_header_line")) o += "# (one more header line)\n";
    if (in_.printCoordinates)
        o += "# xVoxIndex xLow(cm) xMiddle(cm) yVoxIndex yLow(cm) yMiddle(cm) zVoxIndex zLow(cm) zMiddle(cm) "
             "dose "
             "+-2sigma\n";
    else
        o += "# Dose : +-2sigma\n";
    const bool truncated = final && knobs_.has("truncated_report");
    const size_t lines = truncated ? dose_.size() / 2 : dose_.size();
    const double n = static_cast<double>(n_);
    for (size_t i = 0; i < lines; ++i) {
        double d = 0, u = 0;
        if (n_ > 0 && dose_[i] > 0) {
            const double f = std::max(dose_[i] / doseMax_, 0.01);
            const double sigma = NoiseConstant / std::sqrt(n * f);
            d = std::max(0.0, dose_[i] * (1.0 + noise_[i] * sigma));
            u = 2.0 * dose_[i] * sigma;
        }
        if (in_.printCoordinates) {
            // Voxel indices with the lower bound and the middle of the voxel on each axis.
            const int64_t nxy = static_cast<int64_t>(grid_.nx) * grid_.ny;
            const int64_t idx[3] = {static_cast<int64_t>(i) % grid_.nx,
                                    (static_cast<int64_t>(i) / grid_.nx) % grid_.ny,
                                    static_cast<int64_t>(i) / nxy};
            const double size[3] = {grid_.dx, grid_.dy, grid_.dz};
            for (int a = 0; a < 3; ++a) {
                o += itos(idx[a]);
                o += ' ';
                o += fixed(static_cast<double>(idx[a]) * size[a], 5);
                o += ' ';
                o += fixed((static_cast<double>(idx[a]) + 0.5) * size[a], 5);
                o += ' ';
            }
        }
        o += sci(d, 5);
        o += ' ';
        o += sci(u, 5);
        o += '\n';
    }
    if (truncated) return o;
    const double unc = averageUncertainty(n_);
    const double eff = (t_ > 0 && unc > 0) ? 1.0 / (t_ * unc * unc) : 0.0;
    o += trailerHead();
    o += "#   Average uncertainty (above 1/2 max score) in % [uncert]:\n#      " + fixed(unc, 4) + "\n";
    o += "#   Absolute efficiency [t*uncert^2]^-1:\n#      " + sci(eff, 5) + "\n";
    o += "# End of report\n";
    return o;
}

std::string Engine::psfReport() const {
    std::string o;
    o += "# [SECTION REPORT PHASE SPACE FILE]\n";
    o += "# Phase space of the stand-in engine (not physics)\n";
    o += "# File: " + in_.psfTallyStem + "\n";
    if (knobs_.has("extra_header_line")) o += "# (one more header line)\n";
    o += trailerHead();
    const int64_t e = tally_->count(IaeaElectron), p = tally_->count(IaeaPhoton),
                  q = tally_->count(IaeaPositron);
    o += "# No. of electrons/photons/positrons/total written to PSF:\n";
    o += "#      " + itos(e) + "\n#      " + itos(p) + "\n#      " + itos(q) + "\n#      " + itos(e + p + q) +
         "\n";
    o += "# End of report\n";
    return o;
}

void Engine::flushPhaseSpace(bool final) {
    if (!tally_) return;
    const bool header = final || !knobs_.has("no_psf_header");
    if (!tally_->flush(n_, header)) writeError(in_.psfTallyStem + names::IaeaPhspExt);
}

void Engine::writeReport(bool final) {
    if (tally_) flushPhaseSpace(final);
    const char* name = in_.doseOn ? names::DoseTallyReport : names::PsfTallyReport;
    const std::string text = in_.doseOn ? doseReport(final) : psfReport();
    if (!writeAtomic(name, text)) writeError(name);
    reported_ = true;
    lastReportAt_ = t_;
    nextReport_ = refresh_ > 0 ? t_ + refresh_ : Inf;
    outLine("Report at engine time " + fixed(t_, 2) + " s: " + itos(n_) + " histories");
}

void Engine::summary() {
    if (knobs_.has("no_summary")) {
        outLine("Simulation ended");
        return;
    }
    const double speed = t_ > 0 ? static_cast<double>(n_) / t_ : 0.0;
    outLine("No. of histories simulated:");
    outLine(" " + itos(n_));
    outLine("Elapsed CPU time (s), excluding init:");
    outLine(" " + fixed(t_, 2));
    outLine("CPU Speed (histories/s):");
    outLine(" " + fixed(speed, 2));
    outLine("Last random seeds:");
    std::string seeds = " " + itos(stream_.s1()) + " " + itos(stream_.s2());
    if (knobs_.has("bad_seeds")) seeds += " " + itos(stream_.s1());
    outLine(seeds);
}

int Engine::run() {
    load();
    if (!writeWhole(names::GeominOut, "Geometry read by the stand-in engine\n")) writeError(names::GeominOut);
    if (!writeWhole(names::FortC99, "Start-up of the stand-in engine\n")) writeError(names::FortC99);
    if (knobs_.has("crash_before_init")) crash();
    if (knobs_.has("hang_before_init")) hangForever();

    initialise();
    // The rest of the initialisation on the engine clock, one line of output
    // each engine second (a sign of life while it lasts).
    const double initDelay = knobs_.initSeconds * (knobs_.has("slow_init") ? 10.0 : 1.0);
    {
        const EngineClock initClock(knobs_.timeScale);
        for (double t = 1.0; t < initDelay; t += 1.0) {
            initClock.waitUntil(t);
            outLine("Initialising: engine time " + fixed(t, 2) + " s");
        }
        initClock.waitUntil(initDelay);
    }
    if (in_.psfTallyOn) {
        tally_ = std::make_unique<IaeaWriter>(in_.psfTallyStem,
                                              source_ ? (seq_.electrons() ? geo_.z2e : geo_.z2) : geo_.z1);
        if (!tally_->create()) writeError(in_.psfTallyStem + names::IaeaPhspExt);
    }
    if (!writeAtomic(names::InitOut, "Initialization finished\n")) writeError(names::InitOut);
    outLine("Initialization finished");
    if (knobs_.has("chatty")) chatter(knobs_.chatterBytes / 2);
    if (knobs_.has("crash_after_init")) crash();
    if (knobs_.has("exit2_after_init")) badInput("stopped after the initialisation (fault knob)");

    stream_ = Rng(in_.seed1, in_.seed2);
    perHistory1_ = static_cast<uint64_t>(powMod(RngA1, DrawsPerHistory, RngM1));
    perHistory2_ = static_cast<uint64_t>(powMod(RngA2, DrawsPerHistory, RngM2));
    target_ = in_.histories;
    limit_ = in_.timeLimit;
    refresh_ = in_.refresh;
    nextReport_ = refresh_ > 0 ? refresh_ : Inf;
    const double speed = knobs_.speed;
    const double wantedUnc = in_.doseOn ? in_.requestedUncertainty : 0.0;
    double clockBase = 0;  // engine time from which histories are counted
    int64_t countBase = 0; // histories at that time
    const EngineClock clock(knobs_.timeScale);

    for (;;) {
        pollCommands();
        const bool uncReached = wantedUnc > 0 && n_ > 0 && averageUncertainty(n_) <= wantedUnc;
        if (n_ >= target_ || t_ >= limit_ || uncReached) break;
        // Next event on the engine clock.
        double next = std::floor(t_ + 1e-9) + 1.0;
        next = std::min(next, nextReport_);
        next = std::min(next, limit_);
        if (!frozen_) {
            next = std::min(next, clockBase + static_cast<double>(target_ - countBase) / speed);
            if (wantedUnc > 0 && uncertaintyConstant_ > 0) {
                const double need = std::ceil(std::pow(uncertaintyConstant_ / wantedUnc, 2));
                next = std::min(next, clockBase + (need - static_cast<double>(countBase)) / speed);
            }
        }
        if (next <= t_) next = t_ + 1e-6;
        clock.waitUntil(next);
        t_ = next;
        if (!frozen_) {
            const double reach = std::floor(speed * (t_ - clockBase) + 1e-6) + static_cast<double>(countBase);
            const int64_t n = reach >= static_cast<double>(target_) ? target_ : static_cast<int64_t>(reach);
            simulateTo(std::max(n, n_));
        }
        if (t_ >= nextReport_ - 1e-9) {
            writeReport(false);
            if (knobs_.has("hang_after_init")) hangForever();
            if (knobs_.has("busy_after_init")) spinForever();
            if (knobs_.has("stall_histories") && !frozen_) frozen_ = true;
        }
        if (frozen_) {
            clockBase = t_;
            countBase = n_;
        }
    }
    if (knobs_.has("hang_after_init")) hangForever();
    writeReport(true);
    summary();
    if (knobs_.has("chatty")) chatter(knobs_.chatterBytes - std::floor(knobs_.chatterBytes / 2));
    return 0;
}

} // namespace

int main() {
    Knobs knobs = Knobs::fromEnvironment();
    outLine("zelEasy_VOREN_dyna (stand-in engine, not physics)");
    if (knobs.reportFds) printOpenDescriptors();
    EngineInput input;
    try {
        const std::string text = readStdin();
        logInput(text);
        input = parseEngineInput(splitLines(text));
    } catch (const std::exception& e) {
        badInput(std::string(names::LinvexIn) + ": " + e.what());
    }
    try {
        Engine engine(std::move(knobs), std::move(input));
        return engine.run();
    } catch (const std::exception& e) {
        outLine(std::string("Error: ") + e.what());
        return 3;
    }
}
