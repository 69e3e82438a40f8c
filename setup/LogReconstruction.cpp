/*
 * Derives overall figures from a set of machine logs and rebuilds a plan from them, one field per
 * emitted record. GetGlobalParams has to run first: DoConvert divides by the dose total of its
 * MaxDose to turn MU into field weights. DoConvert works in two phases, collecting plain
 * PlannedField values from all beams and only then cloning the machine and filling its fields. The
 * caller's result pointer is therefore set only when everything succeeded, and the source machine
 * is only read.
 */
#include "setup/LogReconstruction.h"

#include "model/Field.h"
#include "model/Format.h"
#include "model/Linacs.h"
#include "model/Machine.h"

#include <algorithm>
#include <cmath>

namespace voren {

bool GetGlobalParams(MachineLogSet& set, LogGlobals& g) {
    // The walk with step 1, uniform sampling and no tolerance emits every
    // record whose previous record has the beam on and which is not held; the
    // figures are taken from the record tables directly, with the values a
    // decoded record would carry.
    g = LogGlobals{};
    g.MaxDose.assign(static_cast<size_t>(std::max(set.nF2, 0)), 0.0);
    double squares = 0.0, count = 0.0;
    const int32_t n = std::min(set.mlcNL, kLogMaxLeaves);
    std::array<double, kLogMaxLeaves> prevA{}, prevB{}, actA{}, actB{}, expA{}, expB{};
    for (int32_t b = 0; b < set.nF2; ++b) {
        // RowError and RowLeaf are read below by record number, so the index has to cover every
        // record of this beam before the loop starts.
        if (set.Files[static_cast<size_t>(b)].RowError.size() != static_cast<size_t>(set.Records(b)))
            set.IndexRecords(b);
        const LogFileEntry& fa = set.Files[static_cast<size_t>(b)];
        const LogTable& A = fa.Table;
        // Each beam has two tables, the second one nF2 entries further on. Bank A is read from the
        // first and bank B from the second.
        const LogTable& B = set.Files[static_cast<size_t>(b + set.nF2)].Table;
        const int32_t stored = std::min(n, A.Leaves);
        const auto good = [&](int32_t r) { return r < B.Rows && A.Good[static_cast<size_t>(r)] && B.Good[static_cast<size_t>(r)]; };
        bool first = true;
        int32_t prevBeamOn = 0;
        double& md = g.MaxDose[static_cast<size_t>(b)];
        set.ProcessingFlg = true;
        for (int32_t r = 0; r < A.Rows; ++r) {
            // A record counts only when both tables hold it in good form. The first bad one ends
            // the whole pass, leaving g partly filled.
            if (!good(r)) {
                set.ProcessingFlg = false;
                set.ReportError(leFormat, r);
                return false;
            }
            const float* a = A.Row(r);
            const int32_t beamOn = A.Int(r, lfBeamOn);
            // The first record has no predecessor, so its own beam state stands in for the
            // previous one.
            if (r == 0) prevBeamOn = beamOn;
            // A previous beam state of 1 with hold 0 gives 1 and passes; with hold 1 it gives 0
            // and the record is skipped. The 64-bit difference cannot overflow.
            if (int64_t{prevBeamOn} - A.Int(r, lfBeamHold) >= 1) {
                const int32_t p = r > 0 && good(r - 1) ? r - 1 : r;
                const float* pa = A.Row(p);
                const float* bb = B.Row(r);
                const float* pb = B.Row(p);
                g.MaX1 = std::max(g.MaX1, a[10] / 10.0);
                g.MaY1 = std::max(g.MaY1, a[8] / 10.0);
                g.MaX2 = std::max(g.MaX2, a[11] / 10.0);
                g.MaY2 = std::max(g.MaY2, a[9] / 10.0);
                for (int32_t k = 0; k < stored; ++k) {
                    const int32_t c = kLogHeadFields + 4 * k;
                    const size_t i = static_cast<size_t>(k);
                    actA[i] = a[c + 1] / kLogUnitsPerCm;
                    actB[i] = bb[c + 1] / kLogUnitsPerCm;
                    // Expected positions come from the record before, actual ones from the current
                    // record. Taking both from the same row would change every error figure.
                    expA[i] = pa[c] / kLogUnitsPerCm;
                    expB[i] = pb[c] / kLogUnitsPerCm;
                }
                for (int32_t k = 0; k < n; ++k) {
                    const size_t i = static_cast<size_t>(k);
                    // Travel is summed over all beams, but the jump from the end of one beam to
                    // the start of the next is left out.
                    if (!first) {
                        g.movA[i] += std::fabs(prevA[i] - actA[i]);
                        g.movB[i] += std::fabs(prevB[i] - actB[i]);
                    }
                    const double ea = 10 * (expA[i] - actA[i]), eb = 10 * (expB[i] - actB[i]);
                    squares += ea * ea + eb * eb;
                }
                prevA = actA;
                prevB = actB;
                first = false;
                // Each record contributes one error per leaf for both banks, hence 2 * n values to
                // the mean.
                count += 2 * n;
                md = std::max(md, static_cast<double>(a[0]));
                const double e = fa.RowError[static_cast<size_t>(r)];
                // The strict comparison keeps the earliest record when several share the largest
                // error.
                if (e > g.MaxLErr) {
                    g.MaxLErr = e;
                    g.MaxLErrLeaf = fa.RowLeaf[static_cast<size_t>(r)];
                    g.MaxLErrSeg = r;
                }
                ++g.MaxSeg;
            }
            prevBeamOn = beamOn;
            // The callback is asked after each record, skipped ones included. A stop returns false
            // without reporting an error, and oRMS is then not computed.
            if (set.KeepGoing && !set.KeepGoing()) {
                set.ProcessingFlg = false;
                return false;
            }
        }
        set.ProcessingFlg = false;
    }
    g.oRMS = count > 0 ? std::sqrt(squares / count) : 0.0;
    return true;
}

std::vector<std::string> GlobalParamLines(const LogGlobals& g) {
    return {Format("Overall RMS [mm]: %3.2f", {g.oRMS}), Format("Max. leaf error [mm]: %3.2f", {g.MaxLErr}),
            Format("Total records in dynalogs: %d", {g.MaxSeg})};
}

double LogAngleToPlan(double logged) {
    double a = 180.0 - logged;
    // One added turn is enough for logged angles up to 540: 190 gives -10 and so 350, while 170
    // gives 10 directly.
    if (a < 0) a += 360.0;
    return a;
}

namespace {

struct PlannedField {
    int32_t beam = 0;
    int32_t source = -1; // the project field of the beam, -1 when none
    double weight = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, G = 0, C = 0;
    std::array<double, kLogMaxLeaves> a{}, b{};
};

} // namespace

ReconstructResult DoConvert(MachineLogSet& set, const LogGlobals& g, const TMachine& linac,
                            const ReconstructOptions& o, std::unique_ptr<TMachine>& out,
                            const std::function<void(int32_t)>& progress) {
    out.reset();
    double T = 0.0;
    for (double m : g.MaxDose) T += m;
    // Keeps the divisor of the weights at 1 or more, so logs without dose do not divide by zero.
    if (!(T > 1.0)) T = 1.0;
    std::vector<PlannedField> fields;
    int32_t prevBn = 0, beam = -1;
    bool tooMany = false;
    const int32_t n = std::min(set.mlcNL, kLogMaxLeaves);
    for (int32_t slot = 0; slot < set.nF2 && !tooMany; ++slot) {
        const auto f = SplitLogFields(set.Files[static_cast<size_t>(slot)].Header[2]);
        int32_t bn = 0;
        if (f.size() < 2 || !ParseInt(f[1], bn)) {
            set.ReportError(leBeamNumber);
            return ReconstructResult::BeamNumber;
        }
        // Neighbouring slots with the same beam number are merged into one beam: numbers 1, 1, 2
        // give beams 0, 0, 1. A number that returns later, as in 1, 2, 1, starts a new beam.
        const bool same = slot > 0 && bn == prevBn;
        if (!same) ++beam;
        prevBn = bn;
        // Beams beyond those of the project borrow field 0 as their source; a project without
        // fields leaves -1.
        const int32_t source = beam < linac.nBeams && linac.nFields() > 0 ? linac.GetFirstCP(beam)
                               : linac.nFields() > 0                     ? 0
                                                                         : -1;
        const double rw = beam < static_cast<int32_t>(set.RW.size()) ? set.RW[static_cast<size_t>(beam)] : 1.0;
        const bool ok = set.WalkRecords(
            slot, o.Step,
            [&](const LogRecord& r) {
                // The callback has no return value to end the walk with, so the records left after
                // the limit is hit are passed over here.
                if (tooMany) return;
                if (static_cast<int32_t>(fields.size()) >= kMaxPlanFields) {
                    tooMany = true;
                    return;
                }
                PlannedField p;
                p.beam = beam;
                p.source = source >= 0 && source < linac.nFields() ? source : -1;
                // With rw = 1 and T = 200, a record of 5 MU gets a weight of 0.025.
                p.weight = rw * r.MU / T;
                p.x1 = r.X1;
                p.x2 = r.X2;
                p.y1 = r.Y1;
                p.y2 = r.Y2;
                p.G = LogAngleToPlan(r.Gantry);
                p.C = LogAngleToPlan(r.Collimator);
                for (int32_t k = 0; k < n; ++k) {
                    const size_t i = static_cast<size_t>(k);
                    p.a[i] = o.FromExpected ? r.ExpA[i] : r.ActA[i];
                    p.b[i] = o.FromExpected ? r.ExpB[i] : r.ActB[i];
                }
                fields.push_back(p);
                if (progress) progress(static_cast<int32_t>(fields.size()));
            },
            o.ToleranceOn, o.Uniform, same);
        if (!ok) return set.LastError == leFormat ? ReconstructResult::NoMachine : ReconstructResult::Aborted;
    }
    if (tooMany) return ReconstructResult::TooManyRecords;
    auto m = CloneLinac(linac);
    if (!m) return ReconstructResult::NoMachine;
    m->PlanName = "DynaLogs";
    // The clone's own fields are replaced here, which is why the source fields below are read from
    // linac and not from m.
    m->ResetFields(static_cast<int32_t>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        const PlannedField& p = fields[i];
        TField& fl = m->Field(static_cast<int32_t>(i));
        const TField* src = p.source >= 0 ? &linac.Field(p.source) : nullptr;
        fl.beamg = p.beam;
        fl.bdose = src ? src->bdose : 1.0;
        fl.weight = p.weight;
        fl.Jaws.x1 = p.x1;
        fl.Jaws.x2 = p.x2;
        fl.Jaws.y1 = p.y1;
        fl.Jaws.y2 = p.y2;
        // The MLC is chosen before the leaf loop so that the positions are written into the one
        // the field ends up with.
        if (set.IsTrajectory) fl.ChangeMLC(set.mlc_code);
        else if (src) fl.ChangeMLC(src->MLC.Code);
        for (int32_t k = 0; k < n; ++k) {
            fl.MLC.bA[static_cast<size_t>(k)] = p.a[static_cast<size_t>(k)];
            fl.MLC.bB[static_cast<size_t>(k)] = p.b[static_cast<size_t>(k)];
        }
        if (o.ResetAngles) {
            fl.Direction = T3DAngles{};
            fl.IsoPos = T3DFPoint{};
        } else {
            fl.Direction.G = p.G;
            fl.Direction.C = p.C;
            // Gantry and collimator come from the log, but the couch angle and isocentre are taken
            // from the source field. Without one, or for an arbitrary plan, they are zero.
            fl.Direction.T = set.ArbitraryPlanFlg || !src ? 0.0 : src->Direction.T;
            fl.IsoPos = set.ArbitraryPlanFlg || !src ? T3DFPoint{} : src->IsoPos;
        }
    }
    // beam is the index of the last beam and starts at -1, so a set without slots gives 0 beams.
    m->nBeams = beam + 1;
    out = std::move(m);
    return ReconstructResult::Done;
}

} // namespace voren
