/*
 * Keeps verification results as a forest in a map from id to node, each node holding both its
 * parentId and its children's ids. AddNode alone gives out ids and links a child into its parent;
 * child lookups go by parentId, pruning drops childless non-sign-file branches bottom-up, and
 * Append renumbers another tree's nodes into this one.
 */
#include "report/verifyresulttree.h"

namespace ostrel {
namespace tasks {

VerifyResultNode::VerifyResultNode() : parentId(0), kind(0), status(0) {}

VerifyResultTree::VerifyResultTree() : nextId(1) {}

int VerifyResultTree::AddNode(int parentId, VerifyResultNode node)
{
    node.parentId = parentId;
    const int id = nextId;
    GetOrCreateNode(id) = node;
    // GetOrCreateNode makes an unknown parentId a default node (kind 0, parentId 0, so a root)
    // instead of failing.
    if (parentId != 0)
        GetOrCreateNode(parentId).childIds.insert(id);
    ++nextId;
    return id;
}

const VerifyResultNode* VerifyResultTree::GetNode(int id) const
{
    const auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
}

std::vector<int> VerifyResultTree::GetChildren(int parentId) const
{
    std::vector<int> ids;
    // Each call scans every node; ids come out ascending, in the map's order.
    for (const auto& entry : nodes) {
        if (entry.second.parentId == parentId)
            ids.push_back(entry.first);
    }
    return ids;
}

std::vector<int> VerifyResultTree::GetRoots() const
{
    return GetChildren(0);
}

int VerifyResultTree::CountSignFiles(const std::vector<int>& ids) const
{
    int count = 0;
    for (int id : ids) {
        const VerifyResultNode* node = GetNode(id);
        if (node != nullptr && node->kind == SignFile)
            ++count;
        count += CountSignFiles(GetChildren(id));
    }
    return count;
}

int VerifyResultTree::GetSignFilesCount() const
{
    return CountSignFiles(GetRoots());
}

VerifyResultNode& VerifyResultTree::GetOrCreateNode(int id)
{
    return nodes[id];
}

void VerifyResultTree::PruneNodes(const std::vector<int>& ids)
{
    for (int id : ids) {
        PruneNodes(GetChildren(id));
        const auto it = nodes.find(id);
        // Children were pruned first, so a container whose children all went now has empty
        // childIds and goes too: a ZIP holding only an emptied encrypted file loses both, one
        // holding a sign file keeps it and itself.
        if (it == nodes.end() || !it->second.childIds.empty() || it->second.kind == SignFile)
            continue;
        const int parentId = it->second.parentId;
        if (parentId != 0) {
            const auto parent = nodes.find(parentId);
            if (parent != nodes.end())
                parent->second.childIds.erase(id);
        }
        nodes.erase(it);
    }
}

void VerifyResultTree::Prune()
{
    PruneNodes(GetRoots());
}

void VerifyResultTree::CopySubtrees(const VerifyResultTree& src, const std::vector<int>& srcIds, int parentId)
{
    for (int id : srcIds) {
        const VerifyResultNode* node = src.GetNode(id);
        if (node == nullptr)
            continue;
        VerifyResultNode copy = *node;
        // The copied childIds name src's ids; AddNode rebuilds them with this tree's new ids.
        copy.childIds.clear();
        const int newId = AddNode(parentId, copy);
        CopySubtrees(src, src.GetChildren(id), newId);
    }
}

void VerifyResultTree::Append(const VerifyResultTree& other)
{
    CopySubtrees(other, other.GetRoots(), 0);
}

}  // namespace tasks
}  // namespace ostrel
