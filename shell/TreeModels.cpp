#include "shell/TreeModels.h"

#include "dose/CTVolume.h"
#include "dose/StrucVolume.h"
#include "model/ClaimedResults.h"
#include "model/FileUtils.h"
#include "model/Messages.h"
#include "model/ResultFiles.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace voren::shell {

namespace fs = std::filesystem;

namespace {

// The phase space of beam 0 of the segment is there to read as the project's
// (its header found, no file of it a link or anything but a regular file).
bool HeaderExists(const TProject& p, Segments seg) {
    return ProjectPhaseSpaceOf(p, seg, 0).Readable();
}

} // namespace

ProjectTreeModel::ProjectTreeModel() {
    Reset();
}

void ProjectTreeModel::Reset() {
    nodes_.clear();
    TreeNode n;
    n.Kind = NodeKind::Placeholder;
    n.Caption = PlaceholderCaption;
    n.Image = 0;
    nodes_.push_back(n);
}

int32_t ProjectTreeModel::Add(TreeNode n) {
    nodes_.push_back(std::move(n));
    return static_cast<int32_t>(nodes_.size()) - 1;
}

const TreeNode* ProjectTreeModel::Node(int32_t i) const {
    if (i < 0 || i >= static_cast<int32_t>(nodes_.size())) return nullptr;
    return &nodes_[static_cast<size_t>(i)];
}

int32_t ProjectTreeModel::Find(NodeKind kind, int32_t segment) const {
    for (size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].Kind == kind && (segment < 0 || nodes_[i].Segment == segment))
            return static_cast<int32_t>(i);
    return -1;
}

void ProjectTreeModel::Build(const TProject& p) {
    nodes_.clear();
    auto C = [&](Segments s) { return p.QueryStatus(s, StatusCalculated); };
    const std::array<bool, SegmentCount> changed = p.ChangedSegments();
    auto Ch = [&](Segments s) { return changed[SegIndex(s)]; };
    const bool ch1 = Ch(Segments::s1);
    const bool ch12 = ch1 || Ch(Segments::s2);
    const bool ch122e = ch12 || Ch(Segments::s2e);
    const bool chAll = ch122e || Ch(Segments::s3);

    const int32_t root = Add({NodeKind::Project, p.Id, 0, false, true, -1, -1, 0});
    const int32_t linac = Add({NodeKind::Linac, p.Linac().Name, 2, false, true, root, -1, 0});
    const bool electrons = p.Linac().OpMode == 1;
    Add({NodeKind::Mode, std::string(electrons ? "Electron" : "Photon") + " mode", electrons ? 3 : 4, false,
         true, linac, -1, 0});

    // s1
    {
        const bool ok = C(Segments::s1) && !ch1;
        const int32_t s = Add({NodeKind::Segment, "S1(upper linac)", 5, !ok, ok, linac, 0, 0});
        Add({NodeKind::PhaseSpace, "Phase space", 6, !ok, ok, s, 0, 0});
    }
    // s2
    {
        const bool ok = C(Segments::s2) && !ch12;
        const int32_t s = Add({NodeKind::Segment, "S2 (" + p.Linac().PlanName + ")", 5, !ok, ok, linac, 1, 0});
        Add({NodeKind::PhaseSpace, "Phase space", 6, !ok, ok && HeaderExists(p, Segments::s2), s, 1, 0});
    }
    // s2e
    {
        const bool ok = C(Segments::s2e) && !ch122e;
        const int32_t s = Add({NodeKind::Segment, "S2e(block)", 5, !ok, ok, linac, 2, 0});
        if (electrons)
            Add({NodeKind::PhaseSpace, "Phase space", 6, !ok, ok && HeaderExists(p, Segments::s2e), s, 2, 0});
    }
    // s3
    {
        const bool ok = C(Segments::s3) && !chAll;
        const int32_t s = Add({NodeKind::Segment, "S3(patient)", 5, !ok, ok, linac, 3, 0});
        // A dose file that is a link or no regular file is not the project's to open.
        Add({NodeKind::Dose, "Dose", 7, !ok, ok && ProjectDoseOf(p).Claim != ResultClaim::Refused, s, 3, 0});
    }
}

std::optional<NodeResult> ProjectTreeModel::PhaseSpaceOf(int32_t node) const {
    const TreeNode* n = Node(node);
    if (!n || n->Kind != NodeKind::PhaseSpace || !n->Enabled || n->Segment < 0 || n->Segment > 2)
        return std::nullopt;
    return NodeResult{n->Segment, n->Field};
}

std::optional<NodeResult> ProjectTreeModel::DoseOf(int32_t node) const {
    const TreeNode* n = Node(node);
    if (!n || n->Kind != NodeKind::Dose || !n->Enabled) return std::nullopt;
    return NodeResult{n->Segment, n->Field};
}

bool ProjectTreeModel::CanStartDrag(int32_t node, int32_t page) const {
    const TreeNode* n = Node(node);
    if (!n || !n->Enabled || page == 0) return false;
    if (page == 3) return n->Kind == NodeKind::PhaseSpace;
    if (page == 2) return n->Kind == NodeKind::Dose;
    return true;
}

// ---- structures

void StructTreeModel::Clear() {
    hasRoot_ = false;
    rootEnabled_ = false;
    rootChecked_ = false;
    items_.clear();
}

void StructTreeModel::Build(const TProject& p, StructureVisibility& vis) {
    Clear();
    // The CT header gives the grid; without it there is no structures tree.
    TCTVolume ct(p.Path, p.Id);
    std::error_code ec;
    if (!fs::is_regular_file(ct.GetFullFileName().concat(".ctvh"), ec)) return;
    ct.LoadHeaderFromFile();
    if (ct.Error != 0 || ct.SizeX <= 0 || ct.SizeY <= 0 || ct.SizeZ <= 0) return;

    hasRoot_ = true;
    vis.Count = 0;
    // The descriptor, the contour and masks files' sizes, as the structure
    // volume's load checks them (a set it refuses shows no structure here);
    // only the descriptor, which lists the names, is read.
    TStrucVolume st(p.Path, p.Id);
    bool usable = false;
    if (fs::is_regular_file(st.GetFullFileName().concat(".sth"), ec)) {
        st.LoadDescriptor();
        if (st.Error == 0 && st.SizeX == ct.SizeX && st.SizeY == ct.SizeY && st.SizeZ == ct.SizeZ) {
            const uint64_t need = uint64_t(ct.SizeX) * uint64_t(ct.SizeY) * uint64_t(ct.SizeZ) * 8u;
            const auto size = fs::file_size(st.GetFullFileName().concat(".stb"), ec);
            const int32_t contours = st.CheckContours(); // -1: none stored (they are traced from the masks)
            usable = !ec && size >= need && (contours == 0 || contours == -1);
        }
    }
    rootEnabled_ = usable;
    if (usable) {
        const int32_t n = std::clamp<int32_t>(st.StrCount, 0, limits::MaxStructures);
        for (int32_t i = 0; i < n; ++i) {
            const StructureItem& it = st.StrList[static_cast<size_t>(i)];
            if (vis.AllVisible) vis.Visible[static_cast<size_t>(i)] = true;
            items_.push_back({it.Name, it.ColorR, it.ColorG, it.ColorB, false});
            ++vis.Count;
        }
        bool all = true;
        for (int32_t i = 0; i < vis.Count; ++i) all = all && vis.Visible[static_cast<size_t>(i)];
        vis.AllVisible = all;
    }
    rootChecked_ = vis.AllVisible;
    for (size_t i = 0; i < items_.size(); ++i) items_[i].Checked = vis.Visible[i];
    uint64_t mask = 0;
    for (int32_t i = 0; i < vis.Count; ++i)
        if (vis.Visible[static_cast<size_t>(i)]) mask |= uint64_t(1) << i;
    SendVorenMessage(this, msg::StructureVisibilityChanged, -2, vis.AllVisible ? 1 : 0, 0, 0, 0, 0,
                     static_cast<int64_t>(mask));
}

void StructTreeModel::ClickRoot(StructureVisibility& vis) {
    if (!hasRoot_) return;
    vis.AllVisible = !vis.AllVisible;
    rootChecked_ = vis.AllVisible;
    for (int32_t i = 0; i < vis.Count && i < limits::MaxStructures; ++i)
        vis.Visible[static_cast<size_t>(i)] = vis.AllVisible;
    for (auto& it : items_) it.Checked = vis.AllVisible;
    SendVorenMessage(this, msg::StructureVisibilityChanged, -2, vis.AllVisible ? 1 : 0);
}

void StructTreeModel::ClickItem(int32_t i, StructureVisibility& vis) {
    if (i < 0 || i >= static_cast<int32_t>(items_.size()) || i >= limits::MaxStructures) return;
    bool& v = vis.Visible[static_cast<size_t>(i)];
    v = !v;
    items_[static_cast<size_t>(i)].Checked = v;
    SendVorenMessage(this, msg::StructureVisibilityChanged, -1, v ? 1 : 0, static_cast<double>(i));
}

} // namespace voren::shell
