// The verification result tree: ids, children, counting, pruning and the merge of several
// trees into one.
#include "report/verifyresulttree.h"

#include <gtest/gtest.h>

#include <vector>

using ostrel::tasks::VerifyResultNode;
using ostrel::tasks::VerifyResultTree;

namespace {

VerifyResultNode Node(int kind, int status, const QString& dataFile = QString(), const QString& signFile = QString())
{
    VerifyResultNode node;
    node.kind = kind;
    node.status = status;
    node.dataFile = dataFile;
    node.signFile = signFile;
    return node;
}

// Every node's id is in its parent's childIds exactly when its parentId names that parent.
void ExpectLinksConsistent(const VerifyResultTree& tree)
{
    for (const auto& entry : tree.nodes) {
        const int id = entry.first;
        const VerifyResultNode& node = entry.second;
        if (node.parentId != 0) {
            const VerifyResultNode* parent = tree.GetNode(node.parentId);
            ASSERT_NE(parent, nullptr) << "node " << id;
            EXPECT_EQ(parent->childIds.count(id), 1u) << "node " << id;
        }
        for (int child : node.childIds) {
            const VerifyResultNode* c = tree.GetNode(child);
            ASSERT_NE(c, nullptr) << "child " << child << " of " << id;
            EXPECT_EQ(c->parentId, id);
        }
    }
}

}  // namespace

TEST(VerifyResultTree, NewTreeAndIds)
{
    VerifyResultTree tree;
    EXPECT_EQ(tree.nextId, 1);
    EXPECT_TRUE(tree.nodes.empty());
    EXPECT_EQ(tree.GetNode(0), nullptr);
    EXPECT_TRUE(tree.GetRoots().empty());
    EXPECT_EQ(tree.GetSignFilesCount(), 0);

    VerifyResultNode defaults;
    EXPECT_EQ(defaults.parentId, 0);
    EXPECT_EQ(defaults.kind, 0);
    EXPECT_EQ(defaults.status, 0);
    EXPECT_TRUE(defaults.childIds.empty() && defaults.signatures.empty());
    EXPECT_TRUE(defaults.signFile.isEmpty() && defaults.dataFile.isEmpty());

    // The parentId of the node handed in is replaced by the argument.
    VerifyResultNode zip = Node(ostrel::tasks::ZipFile, ostrel::tasks::Succeeded, "/d/b.zip");
    zip.parentId = 42;
    const int a = tree.AddNode(0, zip);
    const int b = tree.AddNode(a, Node(ostrel::tasks::SignFile, ostrel::tasks::Succeeded, "", "x.sig"));
    const int c = tree.AddNode(a, Node(ostrel::tasks::SignFile, ostrel::tasks::Failed, "y.txt", "y.txt.sig"));
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
    EXPECT_EQ(tree.nextId, 4);
    EXPECT_EQ(tree.GetNode(a)->parentId, 0);
    EXPECT_EQ(tree.GetNode(b)->parentId, a);
    EXPECT_EQ(tree.GetChildren(a), std::vector<int>({2, 3}));
    EXPECT_TRUE(tree.GetChildren(b).empty());
    EXPECT_EQ(tree.GetRoots(), std::vector<int>({1}));
    EXPECT_EQ(tree.GetNode(99), nullptr);
    ExpectLinksConsistent(tree);

    // Removal leaves nextId alone: ids are never reused.
    tree.nodes.erase(c);
    tree.GetOrCreateNode(a).childIds.erase(c);
    EXPECT_EQ(tree.GetNode(c), nullptr);
    EXPECT_EQ(tree.AddNode(0, Node(ostrel::tasks::SignFile, ostrel::tasks::Succeeded)), 4);

    // GetOrCreateNode inserts a default node.
    VerifyResultNode& created = tree.GetOrCreateNode(50);
    EXPECT_EQ(created.kind, 0);
    EXPECT_NE(tree.GetNode(50), nullptr);

    // Copies carry every field, the signature list included.
    VerifyResultNode withSignatures = Node(ostrel::tasks::SignFile, ostrel::tasks::Succeeded, "d", "s");
    withSignatures.signatures.resize(2);
    withSignatures.signatures.back().signatureStatus = 7;
    const VerifyResultNode copy = withSignatures;
    ASSERT_EQ(copy.signatures.size(), 2u);
    EXPECT_EQ(copy.signatures.back().signatureStatus, 7u);
    EXPECT_EQ(copy.signFile, "s");
}

TEST(VerifyResultTree, CountsSignFilesAtEveryDepth)
{
    using namespace ostrel::tasks;
    VerifyResultTree tree;
    const int sig = tree.AddNode(0, Node(SignFile, Failed, "", "a.sig"));
    const int enc = tree.AddNode(0, Node(EncryptedFile, Succeeded, "c.enc"));
    const int zip = tree.AddNode(enc, Node(ZipFile, Succeeded, "c.zip"));
    tree.AddNode(zip, Node(SignFile, Succeeded, "", "m1.sig"));
    tree.AddNode(zip, Node(SignFile, Succeeded, "m2", "m2.sig"));
    tree.AddNode(0, Node(ZipFile, Failed, "e.zip"));
    EXPECT_EQ(tree.GetSignFilesCount(), 3);
    EXPECT_EQ(tree.CountSignFiles({zip}), 2);
    EXPECT_EQ(tree.CountSignFiles({sig, 77}), 1);
    EXPECT_EQ(tree.CountSignFiles({}), 0);
}

TEST(VerifyResultTree, PruneRemovesBranchesWithoutSignFiles)
{
    using namespace ostrel::tasks;
    VerifyResultTree tree;
    // 1 failed sign-file check: stays, even without signatures.
    tree.AddNode(0, Node(SignFile, Failed, "", "bad.sig"));
    // 2 archive whose members held nothing signed: gone.
    tree.AddNode(0, Node(ZipFile, Succeeded, "plain.zip"));
    // 3 decrypted file holding an archive with nothing signed: the chain goes bottom-up.
    const int enc = tree.AddNode(0, Node(EncryptedFile, Succeeded, "c.enc"));
    tree.AddNode(enc, Node(ZipFile, Succeeded, "c.zip"));
    // 5 failed decryption and 6 failed unpacking: gone.
    tree.AddNode(0, Node(EncryptedFile, Failed, "d.enc"));
    tree.AddNode(0, Node(ZipFile, Failed, "f.zip"));
    // 7 archive with one signed member below an empty archive member: 7 and 9 stay, 8 goes.
    const int zip = tree.AddNode(0, Node(ZipFile, Succeeded, "g.zip"));
    tree.AddNode(zip, Node(ZipFile, Succeeded, "inner.zip"));
    tree.AddNode(zip, Node(SignFile, Succeeded, "", "m.sig"));
    // 10 node of kind 0 is no sign-file node.
    tree.AddNode(0, VerifyResultNode());

    tree.Prune();
    std::vector<int> left;
    for (const auto& entry : tree.nodes)
        left.push_back(entry.first);
    EXPECT_EQ(left, std::vector<int>({1, 7, 9}));
    EXPECT_EQ(tree.GetNode(7)->childIds, std::set<int>({9}));
    EXPECT_EQ(tree.nextId, 11);
    ExpectLinksConsistent(tree);

    // Pruning only a given list leaves the other branches alone.
    VerifyResultTree partial;
    const int a = partial.AddNode(0, Node(ZipFile, Succeeded, "a.zip"));
    const int b = partial.AddNode(0, Node(ZipFile, Succeeded, "b.zip"));
    partial.PruneNodes({a});
    EXPECT_EQ(partial.GetNode(a), nullptr);
    EXPECT_NE(partial.GetNode(b), nullptr);
}

TEST(VerifyResultTree, MergeNumbersDepthFirstFromOne)
{
    using namespace ostrel::tasks;
    // The three sub-task trees of a run: a pair a.doc + a.doc.sig; an archive b.zip with two
    // signed members; a failed decryption of c.enc.
    VerifyResultTree first;
    first.AddNode(0, Node(SignFile, Succeeded, "/d/a.doc", "/d/a.doc.sig"));
    VerifyResultTree second;
    const int zip = second.AddNode(0, Node(ZipFile, Succeeded, "/d/b.zip"));
    second.AddNode(zip, Node(SignFile, Succeeded, "", "/t/x.pdf.sig"));
    second.AddNode(zip, Node(SignFile, Succeeded, "/t/y.txt", "/t/y.txt.sig"));
    VerifyResultTree third;
    third.AddNode(0, Node(EncryptedFile, Failed, "/d/c.enc"));

    VerifyResultTree merged;
    for (const VerifyResultTree* sub : {&first, &second, &third}) {
        VerifyResultTree copy = *sub;
        copy.Prune();
        merged.Append(copy);
    }
    ASSERT_EQ(merged.nodes.size(), 4u);
    EXPECT_EQ(merged.GetRoots(), std::vector<int>({1, 2}));
    EXPECT_EQ(merged.GetNode(1)->dataFile, "/d/a.doc");
    EXPECT_EQ(merged.GetNode(2)->dataFile, "/d/b.zip");
    EXPECT_EQ(merged.GetChildren(2), std::vector<int>({3, 4}));
    EXPECT_EQ(merged.GetNode(3)->signFile, "/t/x.pdf.sig");
    EXPECT_EQ(merged.GetNode(4)->dataFile, "/t/y.txt");
    EXPECT_EQ(merged.GetSignFilesCount(), 3);
    EXPECT_EQ(merged.nextId, 5);
    ExpectLinksConsistent(merged);
    // The sub-trees themselves are untouched.
    EXPECT_EQ(third.nodes.size(), 1u);

    // Pre-order by ascending old ids, whatever ids the source used.
    VerifyResultTree sparse;
    sparse.nextId = 10;
    const int r1 = sparse.AddNode(0, Node(ZipFile, Succeeded, "r1"));
    const int r2 = sparse.AddNode(0, Node(SignFile, Succeeded, "", "r2"));
    sparse.AddNode(r1, Node(SignFile, Succeeded, "", "r1c"));
    EXPECT_EQ(std::vector<int>({r1, r2}), std::vector<int>({10, 11}));
    VerifyResultTree renumbered;
    renumbered.Append(sparse);
    EXPECT_EQ(renumbered.GetNode(1)->dataFile, "r1");
    EXPECT_EQ(renumbered.GetNode(2)->signFile, "r1c");
    EXPECT_EQ(renumbered.GetNode(2)->parentId, 1);
    EXPECT_EQ(renumbered.GetNode(3)->signFile, "r2");

    // A run without any signature node merges into an empty tree.
    VerifyResultTree none;
    VerifyResultTree only = third;
    only.Prune();
    none.Append(only);
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_EQ(none.GetSignFilesCount(), 0);
}
