// The verification result tree: one node per container that a verification examined (a
// signature check, a decrypted file, an unpacked archive), arranged as a forest in which a
// node's children are the containers found inside it. Sign-file nodes carry the per-signer
// results of the crypto library.
//
// Ids are given out as 1, 2, 3, ... and never reused within one tree; 0 is never an id, and as
// a parentId it means "no parent". A node's id is in its parent's childIds exactly when its
// parentId names that parent.
#pragma once

#include <kestrum/signresult.h>

#include <QString>

#include <list>
#include <map>
#include <set>
#include <vector>

namespace ostrel {
namespace tasks {

// What a node stands for (VerifyResultNode::kind).
enum VerifyNodeKind {
    SignFile = 1,        // an attached signature, or a data file with its detached signature
    EncryptedFile = 2,   // an encrypted file that the run decrypted
    ZipFile = 3,         // a ZIP archive that the run unpacked
};

// How the examination of a node went (VerifyResultNode::status).
enum VerifyNodeStatus {
    Succeeded = 1,   // the check ran, the file was decrypted, the archive was unpacked
    Failed = 2,
};

struct VerifyResultNode {
    VerifyResultNode();

    int parentId;                                       // 0 for a top-level node
    std::set<int> childIds;
    QString signFile;                                   // the signature file (kind 1)
    QString dataFile;                                   // the data file, or the container (kinds 2, 3)
    int kind;                                           // a VerifyNodeKind; 0 until set
    int status;                                         // a VerifyNodeStatus; 0 until set
    std::list<Kestrum::SignCheckingResult> signatures;  // one per signer, in the library's order
};

class VerifyResultTree {
public:
    VerifyResultTree();

    // Stores the node under a new id and returns it. parentId is 0 or an id this tree holds.
    int AddNode(int parentId, VerifyResultNode node);
    // The node with this id; null when there is none (always for 0).
    const VerifyResultNode* GetNode(int id) const;
    // The ids of the nodes whose parentId is the argument, ascending; 0 gives the roots.
    std::vector<int> GetChildren(int parentId) const;
    std::vector<int> GetRoots() const;
    // The number of sign-file nodes among the ids and all their descendants.
    int CountSignFiles(const std::vector<int>& ids) const;
    int GetSignFilesCount() const;
    // The node with this id, inserted as a default node when absent.
    VerifyResultNode& GetOrCreateNode(int id);

    // Removes, children first, the branches below and including the ids that hold no
    // sign-file node. A sign-file node is never removed.
    void PruneNodes(const std::vector<int>& ids);
    void Prune();

    // Copies the subtrees of src rooted at srcIds under parentId, with new ids given out in
    // depth-first pre-order.
    void CopySubtrees(const VerifyResultTree& src, const std::vector<int>& srcIds, int parentId);
    void Append(const VerifyResultTree& other);

    std::map<int, VerifyResultNode> nodes;
    int nextId;
};

}  // namespace tasks
}  // namespace ostrel
