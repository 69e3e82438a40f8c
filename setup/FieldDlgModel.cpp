#include "setup/FieldDlgModel.h"

#include "model/Format.h"
#include "model/Linacs.h"
#include "model/StringUtils.h"
#include "model/TextFile.h"
#include "model/UiServices.h"

#include <cmath>
#include <optional>

namespace voren {

namespace {

struct EditInfo {
    const char* Name;
    const char* Label;
    const char* Hint;
};

constexpr std::array<EditInfo, TFieldDlgModel::EditCount> kEdits{{
    {"leGantry", "Gantry", "Range: (0.0,360.0) deg"},
    {"leColl", "Collimator", "Range: (0.0,360.0) deg"},
    {"leCouch", "Couch", "Range: (0.0,360.0) deg"},
    {"leIsoX", "X", "cm"},
    {"leIsoY", "Y", "cm"},
    {"leIsoZ", "Z", "Range: (-100.0,100.0) cm"},
    {"leSID", "SID", "Range: (100.0,600.0) cm"},
    {"leX", "Field X", "Range: (0.0,40.0) cm"},
    {"lex1", "X1", "Range: (-2.0,20.0) cm"},
    {"leX2", "X2", "Range: (-2.0,20.0) cm"},
    {"leY", "Field Y", "Range: (0.0,40.0) cm"},
    {"leY1", "Y1", "Range: (-2.0,20.0) cm"},
    {"leY2", "Y2", "Range: (-2.0,20.0) cm"},
    {"lezpos", "Source to cone distance", "Range: (57.0 to 79.9-Length)"},
    {"leLen", "Length", "Range: (0.1,22.9)"},
    {"leAp", "Nominal aperture at isocenter", "Range: (0.1,5.0)"},
}};

bool In(double v, double lo, double hi) {
    return v >= lo && v <= hi;
}

} // namespace

const char* TFieldDlgModel::EditName(Edit e) {
    return kEdits[static_cast<size_t>(e)].Name;
}
const char* TFieldDlgModel::EditLabel(Edit e) {
    return kEdits[static_cast<size_t>(e)].Label;
}
const char* TFieldDlgModel::EditHint(Edit e) {
    return kEdits[static_cast<size_t>(e)].Hint;
}

bool TFieldDlgModel::AngleOk(double deg) { return In(deg, 0.0, 360.0); }
bool TFieldDlgModel::JawOk(double cm) {
    return In(cm, TJaws::MinPosition, TJaws::MaxPosition);
}
bool TFieldDlgModel::FieldSizeOk(double cm) {
    return In(cm, 0.0, TJaws::MaxFieldSize);
}
bool TFieldDlgModel::SidOk(double cm) { return In(cm, 100.0, 600.0); }
bool TFieldDlgModel::IsoZOk(double cm) { return std::fabs(cm) < 100.0; }
bool TFieldDlgModel::ConePlacementOk(double top, double len) { return top >= 57.0 && top + len <= 79.9; }
bool TFieldDlgModel::ApertureOk(double cm) { return cm > 0.0 && cm <= 5.0; }

TFieldDlgModel::TFieldDlgModel(TMachine& orgLinac, int32_t eFn, bool ctModel) : orgLinac_(orgLinac), ct_(ctModel) {
    eLinac_ = CloneLinac(orgLinac);
    if (!eLinac_) { // a model code outside the catalogue: a plain machine of the same values
        eLinac_ = std::make_unique<TMachine>(nullptr, orgLinac.Id, orgLinac.OpMode);
        eLinac_->Assign(orgLinac);
    }
    eFn_ = (eFn >= 0 && eFn < eLinac_->nFields()) ? eFn : 0;
    IsValid_ = true;
    ShowField();
}

TFieldDlgModel::~TFieldDlgModel() = default;

void TFieldDlgModel::Put(Edit e, double v, const char* fmt) {
    view_.Text[static_cast<size_t>(e)] = Format(fmt, {v});
}

void TFieldDlgModel::ShowAngles() {
    const TField* f = eLinac_->FieldAt(eFn_);
    if (ct_ && f) {
        Put(leGantry, f->Direction.G, "%3.1f");
        Put(leColl, f->Direction.C, "%3.1f");
        Put(leCouch, f->Direction.T, "%3.1f");
        Put(leIsoX, f->IsoPos.X, "%3.2f");
        Put(leIsoY, f->IsoPos.Y, "%3.2f");
        Put(leIsoZ, f->IsoPos.Z, "%3.2f");
    } else {
        for (Edit e : {leGantry, leColl, leCouch, leIsoX, leIsoY, leIsoZ}) view_.Text[e] = "0.0";
    }
}

void TFieldDlgModel::ShowJaws() {
    const TField* f = eLinac_->FieldAt(eFn_);
    if (!f) return;
    Put(lex1, f->Jaws.x1, "%3.2f");
    Put(leX2, f->Jaws.x2, "%3.2f");
    Put(leX, f->Jaws.x1 + f->Jaws.x2, "%3.2f");
    Put(leY1, f->Jaws.y1, "%3.2f");
    Put(leY2, f->Jaws.y2, "%3.2f");
    Put(leY, f->Jaws.y1 + f->Jaws.y2, "%3.2f");
}

void TFieldDlgModel::ShowField() {
    TMachine& m = *eLinac_;
    view_.Title = Format("Field: %d", {eFn_ + 1});
    ShowAngles();
    ShowJaws();
    view_.MLCItems.clear();
    for (const auto& it : m.mlcList.Items()) view_.MLCItems.push_back(it.Name);
    view_.MLCIndex = m.mlcList.GetSelection();
    view_.ApplItems.clear();
    for (const auto& it : m.eAppList.Items()) view_.ApplItems.push_back(it.Name);
    view_.ApplIndex = m.eAppList.GetSelection();
    if (const TField* f0 = m.FieldAt(0)) {
        view_.ConeChecked = f0->RSCone.Code != 0;
        Put(lezpos, f0->RSCone.Top, "%3.2f");
        Put(leLen, f0->RSCone.Len, "%3.2f");
        Put(leAp, f0->RSCone.NomAp, "%3.2f");
    }
    view_.Ok.fill(true);
    Put(leSID, m.exSID, "%3.2f");
    view_.ApplEnabled = m.OpMode == 1;
    view_.ConePanelEnabled = m.OpMode == 2;
    view_.MLCEnabled = m.OpMode == 2;
    view_.Enabled.fill(true);
    for (Edit e : {leGantry, leColl, leCouch, leIsoX, leIsoY, leIsoZ}) view_.Enabled[e] = ct_;
    view_.Enabled[leSID] = false;
    for (Edit e : {lezpos, leLen, leAp}) view_.Enabled[e] = view_.ConePanelEnabled && view_.ConeChecked;
    view_.GroupEnabled = m.nFields() > 1 && ct_;
    view_.GroupChecked = m.AreFieldsGrouped();
    view_.OkEnabled = false;
    UpdateLoadEnabled();
}

void TFieldDlgModel::UpdateLoadEnabled() {
    const TMLCItem* sel = eLinac_->mlcList.Selected();
    view_.LoadEnabled = view_.MLCEnabled && sel && sel->Name != "None";
}

bool TFieldDlgModel::ValidateAndConvert() {
    // The fourteen values in their reading order.
    static constexpr std::array<Edit, 14> order{lex1, leX2, leY1, leY2, leIsoX, leIsoY, leIsoZ,
                                               leSID, leColl, leGantry, leCouch, lezpos, leLen, leAp};
    std::array<double, EditCount> v{};
    bool all = true;
    for (Edit e : order) {
        if (!ParseDouble(view_.Text[e], v[e])) {
            view_.Ok[e] = false;
            all = false;
        }
    }
    if (!all) {
        IsValid_ = false;
        view_.OkEnabled = false;
        return false;
    }
    auto mark = [&](Edit e, bool ok) {
        view_.Ok[e] = ok;
        return ok;
    };
    bool r = true;
    r = mark(leSID, SidOk(v[leSID])) && r;
    r = mark(leIsoZ, IsoZOk(v[leIsoZ])) && r;
    view_.Ok[leIsoX] = view_.Ok[leIsoY] = true;
    if (r) {
        r = mark(lex1, JawOk(v[lex1])) && r;
        r = mark(leX2, JawOk(v[leX2])) && r;
        r = mark(leY1, JawOk(v[leY1])) && r;
        r = mark(leY2, JawOk(v[leY2])) && r;
        r = mark(leX, FieldSizeOk(v[lex1] + v[leX2])) && r;
        r = mark(leY, FieldSizeOk(v[leY1] + v[leY2])) && r;
    }
    r = mark(leColl, AngleOk(v[leColl])) && r;
    r = mark(leGantry, AngleOk(v[leGantry])) && r;
    r = mark(leCouch, AngleOk(v[leCouch])) && r;
    const bool cone = ConePlacementOk(v[lezpos], v[leLen]);
    mark(lezpos, cone);
    mark(leLen, cone);
    r = cone && r;
    r = mark(leAp, ApertureOk(v[leAp])) && r;

    if (r) {
        TMachine& m = *eLinac_;
        for (int32_t i = 0; i < m.nFields(); ++i) {
            TField& f = m.Field(i);
            if (view_.GroupChecked || i == eFn_) f.SetIsocenter(v[leIsoX], v[leIsoY], v[leIsoZ]);
            // The cone goes into every field, as its label says.
            f.RSCone.Code = view_.ConeChecked ? 1 : 0;
            f.RSCone.Top = v[lezpos];
            f.RSCone.Len = v[leLen];
            f.RSCone.NomAp = v[leAp];
        }
        m.exSID = v[leSID];
        if (TField* f = m.FieldAt(eFn_)) {
            f->Direction.C = v[leColl];
            f->Direction.G = v[leGantry];
            f->Direction.T = v[leCouch];
            f->Jaws.Move(v[lex1], v[leX2], v[leY1], v[leY2]);
        }
    }
    view_.OkEnabled = r;
    IsValid_ = r;
    return r;
}

EditCheck TFieldDlgModel::SetText(Edit e, std::string_view text) {
    view_.Text[e] = std::string(text);
    double d = 0.0;
    switch (e) {
    case lex1:
    case leX2:
        if (ValidateAndConvert()) {
            ParseDouble(view_.Text[lex1], d);
            double d2 = 0.0;
            ParseDouble(view_.Text[leX2], d2);
            Put(leX, d + d2, "%3.2f");
        }
        break;
    case leY1:
    case leY2:
        if (ValidateAndConvert()) {
            ParseDouble(view_.Text[leY1], d);
            double d2 = 0.0;
            ParseDouble(view_.Text[leY2], d2);
            Put(leY, d + d2, "%3.2f");
        }
        break;
    case leX:
    case leY:
        if (ParseDouble(view_.Text[e], d)) {
            const Edit a = e == leX ? lex1 : leY1;
            const Edit b = e == leX ? leX2 : leY2;
            Put(a, d / 2.0, "%3.2f");
            Put(b, d / 2.0, "%3.2f");
            ValidateAndConvert();
        } else {
            view_.Ok[e] = false;
            view_.OkEnabled = false;
            IsValid_ = false;
        }
        break;
    default:
        ValidateAndConvert();
        break;
    }
    if (view_.Ok[e]) return EditCheck::Accept();
    return EditCheck::Reject(EditHint(e));
}

void TFieldDlgModel::SetMLC(int32_t item) {
    TMachine& m = *eLinac_;
    if (!m.mlcList.IsValidIndex(item)) return;
    if (m.Id == 2) {
        for (int32_t i = 0; i < m.nFields(); ++i) m.Field(i).ChangeMLC(1);
    } else {
        const int32_t code = m.mlcList[item].Code;
        for (int32_t i = 0; i < m.nFields(); ++i) {
            m.Field(i).ChangeMLC(code);
            m.Field(i).MLC.Park();
        }
    }
    view_.MLCIndex = m.mlcList.GetSelection();
    view_.OkEnabled = IsValid_;
    UpdateLoadEnabled();
}

void TFieldDlgModel::SetAppl(int32_t item) {
    TMachine& m = *eLinac_;
    TField* f = m.FieldAt(eFn_);
    if (!f || !m.eAppList.IsValidIndex(item)) return;
    f->ChangeApplicator(m.eAppList[item].Code);
    m.OutputPlane = m.ScreenPlane + f->eAppl.Height;
    if (item > 0) {
        double x1 = f->Jaws.x1, x2 = f->Jaws.x2, y1 = f->Jaws.y1, y2 = f->Jaws.y2;
        m.CalcFieldForAppl(x1, x2, y1, y2);
        f->Jaws.Move(x1, x2, y1, y2);
        ShowJaws();
    }
    view_.ApplIndex = m.eAppList.GetSelection();
    view_.OkEnabled = IsValid_;
}

void TFieldDlgModel::SetCone(bool checked) {
    view_.ConeChecked = checked;
    for (Edit e : {lezpos, leLen, leAp}) view_.Enabled[e] = view_.ConePanelEnabled && checked;
    ValidateAndConvert();
}

void TFieldDlgModel::SetGroup(bool checked) {
    view_.GroupChecked = checked;
    if (ValidateAndConvert() && checked) {
        TMachine& m = *eLinac_;
        const T3DFPoint iso = m.Field(eFn_).IsoPos;
        for (int32_t i = 0; i < m.nFields(); ++i) m.Field(i).IsoPos = iso;
    }
}

void TFieldDlgModel::OppositeField() {
    TField* f = eLinac_->FieldAt(eFn_);
    if (!f) return;
    double g = f->Direction.G + 180.0;
    if (g >= 360.0) g -= 360.0;
    f->Direction.G = g;
    f->Direction.C = 360.0 - f->Direction.C;
    f->Direction.T = std::fmod(360.0 - f->Direction.T, 360.0);
    f->Jaws.Move(f->Jaws.x2, f->Jaws.x1, f->Jaws.y1, f->Jaws.y2);
    ShowAngles();
    ShowJaws();
    ValidateAndConvert();
}

TFieldDlgModel::LeafLoad TFieldDlgModel::LoadLeafPositions(const std::filesystem::path& file) {
    TField* f = eLinac_->FieldAt(eFn_);
    if (!f) {
        ReportToUser(koError, std::string(MsgLeafCount));
        return LeafLoad::CountMismatch;
    }
    const LeafLoad r = LoadLeafPositionsInto(*f, file);
    if (r == LeafLoad::Loaded) view_.OkEnabled = IsValid_;
    return r;
}

TFieldDlgModel::LeafLoad TFieldDlgModel::LoadLeafPositionsInto(TField& field, const std::filesystem::path& file) {
    std::vector<std::string> lines;
    if (!ReadTextLines(file, lines)) {
        ReportToUser(koError, std::string(MsgCannotOpen) + file.string());
        return LeafLoad::CannotOpen;
    }
    TField* f = &field;
    const int32_t n = f->MLC.NLeaves;
    mlcBank a{}, b{};
    std::vector<bool> seen(static_cast<size_t>(n > 0 ? n : 0), false);
    CommentedLineReader reader(std::move(lines));
    int32_t count = 0;
    bool bad = false;
    while (count < n) {
        const std::optional<std::string> line = reader.NextDataLine();
        if (!line) break;
        ++count;
        const sList w = SplitWords(*line);
        int32_t idx = -1;
        double pa = 0.0, pb = 0.0;
        if (w.size() < 3 || !ParseInt(w[0], idx) || !ParseDouble(w[1], pa) || !ParseDouble(w[2], pb) || idx < 0 ||
            idx >= n || seen[static_cast<size_t>(idx)] || std::fabs(pa) > TMLC::ParkPosition ||
            std::fabs(pb) > TMLC::ParkPosition) {
            bad = true;
            break;
        }
        seen[static_cast<size_t>(idx)] = true;
        a[static_cast<size_t>(idx)] = pa;
        b[static_cast<size_t>(idx)] = pb;
    }
    if (!bad && count == n && n > 0) {
        for (int32_t i = 0; i < n; ++i)
            if (a[static_cast<size_t>(i)] + b[static_cast<size_t>(i)] < 0.0) bad = true; // an overlapping pair
    }
    if (bad) {
        ReportToUser(koError, std::string(MsgBadFormat));
        return LeafLoad::BadFormat;
    }
    if (count != n || n <= 0) {
        ReportToUser(koError, std::string(MsgLeafCount));
        return LeafLoad::CountMismatch;
    }
    for (int32_t i = 0; i < n; ++i) {
        f->MLC.bA[static_cast<size_t>(i)] = a[static_cast<size_t>(i)];
        f->MLC.bB[static_cast<size_t>(i)] = b[static_cast<size_t>(i)];
    }
    ReportToUser(koText, std::string(MsgLeavesRead));
    return LeafLoad::Loaded;
}

void TFieldDlgModel::FieldChanged() {
    view_.MLCIndex = eLinac_->mlcList.GetSelection();
    view_.OkEnabled = IsValid_;
    UpdateLoadEnabled();
}

bool TFieldDlgModel::BoardEnabled() const {
    const TField* f = eLinac_->FieldAt(eFn_);
    return view_.MLCEnabled && f && f->MLC.NLeaves > 0;
}

void TFieldDlgModel::Ok() {
    orgLinac_.Assign(*eLinac_);
}

} // namespace voren
