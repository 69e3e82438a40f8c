#include "setup/LogReconstruction.h"

#include "model/Field.h"
#include "model/Format.h"
#include "model/Linacs.h"
#include "model/Machine.h"

#include <algorithm>
#include <cmath>

namespace voren {

bool GetGlobalParams(MachineLogSet& set, LogGlobals& g) {
    g = LogGlobals{};
    g.MaxDose.assign(static_cast<size_t>(std::max(set.nF2, 0)), 0.0);
    double squares = 0.0, count = 0.0;
    const int32_t n = std::min(set.mlcNL, kLogMaxLeaves);
    for (int32_t b = 0; b < set.nF2; ++b) {
        bool first = true;
        std::array<double, kLogMaxLeaves> prevA{}, prevB{};
        const bool ok = set.WalkRecords(
            b, 1,
            [&](const LogRecord& r) {
                g.MaX1 = std::max(g.MaX1, r.X1);
                g.MaY1 = std::max(g.MaY1, r.Y1);
                g.MaX2 = std::max(g.MaX2, r.X2);
                g.MaY2 = std::max(g.MaY2, r.Y2);
                for (int32_t k = 0; k < n; ++k) {
                    const size_t i = static_cast<size_t>(k);
                    if (!first) {
                        g.movA[i] += std::fabs(prevA[i] - r.ActA[i]);
                        g.movB[i] += std::fabs(prevB[i] - r.ActB[i]);
                    }
                    const double ea = 10 * (r.ExpA[i] - r.ActA[i]), eb = 10 * (r.ExpB[i] - r.ActB[i]);
                    squares += ea * ea + eb * eb;
                }
                prevA = r.ActA;
                prevB = r.ActB;
                first = false;
                count += 2 * n;
                double& md = g.MaxDose[static_cast<size_t>(b)];
                md = std::max(md, r.DoseFraction);
                if (r.MaxError > g.MaxLErr) {
                    g.MaxLErr = r.MaxError;
                    g.MaxLErrLeaf = r.MaxErrorLeaf;
                    g.MaxLErrSeg = r.Line;
                }
                ++g.MaxSeg;
            },
            false, true, false);
        if (!ok) return false;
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
        const bool same = slot > 0 && bn == prevBn;
        if (!same) ++beam;
        prevBn = bn;
        const int32_t source = beam < linac.nBeams && linac.nFields() > 0 ? linac.GetFirstCP(beam)
                               : linac.nFields() > 0                     ? 0
                                                                         : -1;
        const double rw = beam < static_cast<int32_t>(set.RW.size()) ? set.RW[static_cast<size_t>(beam)] : 1.0;
        const bool ok = set.WalkRecords(
            slot, o.Step,
            [&](const LogRecord& r) {
                if (tooMany) return;
                if (static_cast<int32_t>(fields.size()) >= kMaxPlanFields) {
                    tooMany = true;
                    return;
                }
                PlannedField p;
                p.beam = beam;
                p.source = source >= 0 && source < linac.nFields() ? source : -1;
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
            fl.Direction.T = set.ArbitraryPlanFlg || !src ? 0.0 : src->Direction.T;
            fl.IsoPos = set.ArbitraryPlanFlg || !src ? T3DFPoint{} : src->IsoPos;
        }
    }
    m->nBeams = beam + 1;
    out = std::move(m);
    return ReconstructResult::Done;
}

} // namespace voren
