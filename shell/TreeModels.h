#pragma once
// The two trees of the main window's left panel without their widgets: the
// project tree (linac, mode, segments and their results, each node knowing
// its segment and field) and the structures tree with its check boxes, which
// writes the process-wide structure visibility and announces it with 1052.
#include "model/Project.h"
#include "model/UiServices.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace voren::shell {

enum class NodeKind : int32_t { Placeholder, Project, Linac, Mode, Segment, PhaseSpace, Dose };

struct TreeNode {
    NodeKind Kind = NodeKind::Placeholder;
    std::string Caption;
    int32_t Image = 0;
    bool Cut = false;
    bool Enabled = true;
    int32_t Parent = -1;  // index of the parent node; -1 for a root
    int32_t Segment = -1; // 0 s1, 1 s2, 2 s2e, 3 s3 for segment, phase-space and dose nodes
    int32_t Field = 0;
};

// A result a node stands for.
struct NodeResult {
    int32_t Segment = 0;
    int32_t Field = 0;
};

class ProjectTreeModel {
public:
    ProjectTreeModel(); // the single node "Project ID"

    // Rebuilds the nodes from the project (the s2 and s2e phase-space nodes
    // look for their header files in the project folder).
    void Build(const TProject& p);
    void Reset();

    const std::vector<TreeNode>& Nodes() const { return nodes_; }
    const TreeNode* Node(int32_t i) const;
    // The first node of a kind and segment (-1 when absent).
    int32_t Find(NodeKind kind, int32_t segment = -1) const;

    // The phase space of an enabled phase-space node.
    std::optional<NodeResult> PhaseSpaceOf(int32_t node) const;
    // The dose of an enabled dose node.
    std::optional<NodeResult> DoseOf(int32_t node) const;
    // A drag may start from the node on this page (0 Setup never).
    bool CanStartDrag(int32_t node, int32_t page) const;

private:
    int32_t Add(TreeNode n);
    std::vector<TreeNode> nodes_;
};

struct StructNode {
    std::string Caption;
    uint8_t R = 0, G = 0, B = 0;
    bool Checked = false;
};

class StructTreeModel {
public:
    // Rebuilds from the project's CT header and structure descriptor (the
    // contours and masks are not read: their files' sizes are checked against
    // the descriptor and the CT grid); a set the structure volume's load
    // would refuse lists no structure.
    // Without a CT header the tree is empty and nothing is sent; otherwise the
    // root exists (enabled when the structures are usable), AllVisible makes
    // every structure visible, and 1052 (-2, AllVisible, mask) is sent.
    void Build(const TProject& p, StructureVisibility& vis);
    void Clear();

    bool HasRoot() const { return hasRoot_; }
    bool RootEnabled() const { return rootEnabled_; }
    bool RootChecked() const { return rootChecked_; }
    const std::vector<StructNode>& Items() const { return items_; }

    // A click on the root's check box: AllVisible inverted and given to every
    // structure; 1052 (-2, AllVisible, 0).
    void ClickRoot(StructureVisibility& vis);
    // A click on structure i's check box: its visibility inverted; 1052 (-1, visible, i).
    void ClickItem(int32_t i, StructureVisibility& vis);

private:
    bool hasRoot_ = false;
    bool rootEnabled_ = false;
    bool rootChecked_ = false;
    std::vector<StructNode> items_;
};

// Captions of the project tree.
inline constexpr const char* PlaceholderCaption = "Project ID";
inline constexpr const char* StructuresRootCaption = "Structures";

} // namespace voren::shell
