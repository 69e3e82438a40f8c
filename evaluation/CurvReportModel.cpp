/*
 * Turns a reference and an external dose into the series and axis ranges of a DVH chart.
 * ForceUpdate drives the work in a fixed order: titles, DVHs of both doses, series groups, axis
 * ranges. Each step reads what the one before it left, such as the dose maxima and the filled DVH
 * slots, so the order matters. The per-structure queries read the same slots and groups and
 * therefore answer for the last completed update.
 */
#include "evaluation/CurvReportModel.h"

#include "model/DoseCalib.h"

#include <cmath>

namespace voren::evaluation {

CurvReportModel::CurvReportModel() {
    Left.Grid = true;
    Left.Title = "Volume [%]";
    Left.ValueFormat = "#,##0.##";
    Right.Title = "Difference [%]";
    Right.TitleVisible = false;
    Right.Labels = false;
    Right.ValueFormat = "#,##0.#";
    Top.Automatic = false;
    Top.Title = "Dose [%]";
    Top.ValueFormat = "#,##0.#";
    Bottom.Automatic = false;
    Bottom.Grid = true;
    Bottom.Title = "Dose [eV/g per history]";
    Bottom.ValueFormat = "#,##0.##";
}

void CurvReportModel::UpdateAxisTitles() {
    Bottom.Title = "Dose [" + DoseUnits + "]";
    Top.Title = "Dose [%]";
    Left.Title = AbsVolFlg ? "Volume [cc]" : "Volume [%]";
}

void CurvReportModel::CalculateDVHs() {
    // SetMaxMin must come before fMax is read. The larger of the two maxima goes into both DVH
    // computations, so the two sets of curves can be compared.
    DosVol->SetMaxMin();
    double common = DosVol->fMax;
    if (eDosVol) {
        eDosVol->SetMaxMin();
        common = std::max(common, eDosVol->fMax);
    }
    const bool gy = IsGyUnits(DoseUnits);
    dvhcount = ComputeDVHs(*DosVol, *StVol, DVHs, hmode, AbsVolFlg, gy, common, true);
    // Slots from dvhcount up may still hold curves of an earlier update with more structures, so
    // they are emptied.
    for (int32_t i = dvhcount; i < limits::MaxStructures; ++i) DVHs[size_t(i)].reset();
    for (auto& c : eDVHs) c.reset();
    if (eDosVol) ComputeDVHs(*eDosVol, *StVol, eDVHs, hmode, AbsVolFlg, gy, common, true);
}

void CurvReportModel::BuildSeries() {
    Groups.clear();
    if (!StVol) return;
    for (int32_t i = 0; i < dvhcount; ++i) {
        TDoseCurve* c = DVHs[size_t(i)].get();
        if (!c) continue;
        c->SetMaxMin();
        Groups.emplace_back();
        auto& g = Groups.back();
        const int32_t s = c->tag;
        // The group already exists here, so an out-of-range structure index leaves it empty;
        // getDoseFromVol skips empty groups.
        if (s < 0 || s >= StVol->StrCount) continue;
        const StructureItem& it = StVol->StrList[size_t(s)];
        ReportSeries ref;
        ref.Title = it.ID;
        ref.Structure = s;
        ref.R = it.ColorR;
        ref.G = it.ColorG;
        ref.B = it.ColorB;
        if (c->doseMax > 0)
            if (auto pts = GraphAsALine(*c, false)) ref.Points = std::move(*pts);
        g.push_back(std::move(ref));
        if (TDoseCurve* e = eDVHs[size_t(i)].get()) {
            e->SetMaxMin();
            ReportSeries ext;
            ext.Title = it.ID + "-External";
            ext.Structure = s;
            // Takes 5 % off a channel, truncated: 200 becomes 190, while values below 20 stay
            // unchanged.
            const auto darker = [](uint8_t v) { return uint8_t(v - int(std::trunc(v * 0.05))); };
            ext.R = darker(it.ColorR);
            ext.G = darker(it.ColorG);
            ext.B = darker(it.ColorB);
            ext.Dotted = true;
            if (e->doseMax > 0)
                if (auto pts = GraphAsALine(*e, true)) ext.Points = std::move(*pts);
            g.push_back(std::move(ext));
        }
    }
}

void CurvReportModel::ForceUpdate() {
    // The titles name the unit also of a chart that stays without curves.
    UpdateAxisTitles();
    if (!DosVol || !StVol || !eDosVol) return;
    CalculateDVHs();
    BuildSeries();
    ChartBeforeDraw();
}

void CurvReportModel::ChartBeforeDraw() {
    if (!DosVol || !(DosVol->fMax > 0) || !DVHs[0]) return;
    Right.Visible = true;
    if (hmode == dmDifferential || AbsVolFlg) {
        Left.Automatic = true;
        Bottom.Automatic = true;
        return;
    }
    Left.Automatic = false;
    Left.Min = 0;
    Left.Max = 100;
    Left.Increment = 10;
    // The highest dose on the first DVH as a percentage of the reference maximum. The top axis
    // ends at the first of 110, 120, ... that covers it: 127 gives 130, and the bottom axis then
    // ends at 1.3 x fMax. Both have ten steps, so percent and dose ticks line up.
    const double need = 100 * DVHs[0]->wsetup.xMax / DosVol->fMax;
    double amax = 110;
    if (std::isfinite(need))
        while (amax < need) amax += 10;
    Bottom.Visible = true;
    Bottom.Automatic = false;
    Bottom.Min = 0;
    Bottom.Max = amax * DosVol->fMax / 100;
    Bottom.Increment = Bottom.Max / 10;
    Top.Visible = true;
    Top.Automatic = false;
    Top.Min = 0;
    Top.Max = amax;
    Top.Increment = amax / 10;
}

int32_t CurvReportModel::SlotOf(int32_t structure) const {
    for (int32_t i = 0; i < dvhcount; ++i)
        if (DVHs[size_t(i)] && DVHs[size_t(i)]->tag == structure) return i;
    return -1;
}

double CurvReportModel::GetAI(int32_t structure) const {
    const int32_t i = SlotOf(structure);
    if (i < 0) return -1;
    return CurveAgreement(DVHs[size_t(i)].get(), eDVHs[size_t(i)].get());
}

// Both outputs start at 0. With a reference series only, dosref is still filled although the
// result is false.
bool CurvReportModel::getDoseFromVol(double vol, int32_t structure, double& dosref, double& dosext) const {
    dosref = 0;
    dosext = 0;
    for (const auto& g : Groups) {
        if (g.empty() || g[0].Structure != structure) continue;
        dosref = DoseAtVolume(g[0].Points, vol);
        if (g.size() < 2) return false;
        dosext = DoseAtVolume(g[1].Points, vol);
        return true;
    }
    return false;
}

double CurvReportModel::DoseAtVolume(const CurvePoints& pts, double vol) {
    const int64_t n = int64_t(pts.size());
    int64_t k = -1;
    // The search from the high-dose end gives the last point above vol. Its successor is at or
    // below vol, so the two volumes differ and the slope is not 0. Points (10, 60) and (12, 40)
    // with vol 50 give slope -10 and dose 12 - 1 = 11.
    for (int64_t i = n - 1; i >= 0; --i)
        if (pts[size_t(i)].y > vol) {
            k = i;
            break;
        }
    if (k < 0) return 0;
    if (k == n - 1) return pts[size_t(k)].x;
    const CurvePoint& a = pts[size_t(k)];
    const CurvePoint& b = pts[size_t(k + 1)];
    const double slope = b.x == a.x ? 1.0 : (b.y - a.y) / (b.x - a.x);
    return b.x + (vol - b.y) / slope;
}

} // namespace voren::evaluation
