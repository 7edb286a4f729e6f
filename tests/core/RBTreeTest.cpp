/*
 * Runs RBTreeMap<int, int> through a long random mix of inserts and erases beside a std::map that
 * serves as the model, and checks the node links directly through a recursive walk. The walk
 * starts at the root and carries the open key range and expected parent down, while black heights
 * come back up. The anchor stands for the end position: it holds the leftmost and rightmost links,
 * so stepping back from it reaches the largest key.
 */
#include "core/RBTreeMap.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace hvn {
namespace {

// Checks the red-black rules and the anchor; answers the black height of the subtree.
int CheckSubtree(const RBNode* node, const RBNode* parent, int64_t low, int64_t high, size_t& count, bool& ok)
{
    if (node == nullptr)
        return 1;
    using Node = RBTreeMap<int, int>::Node;
    int key = static_cast<const Node*>(node)->key;
    ++count;
    // Both bounds are exclusive, so an equal key anywhere in the subtree fails too. They are
    // 64-bit so that even the smallest and largest int keys lie strictly inside the starting
    // range.
    if (node->parent != parent || key <= low || key >= high)
        ok = false;
    if (node->colour == RBNode::Red &&
        ((node->left && node->left->colour == RBNode::Red) || (node->right && node->right->colour == RBNode::Red)))
        ok = false;
    int left = CheckSubtree(node->left, node, low, key, count, ok);
    int right = CheckSubtree(node->right, node, key, high, count, ok);
    // After a mismatch the left height is still passed up; the failure is remembered only in ok,
    // which is never set back to true.
    if (left != right)
        ok = false;
    return left + (node->colour == RBNode::Black ? 1 : 0);
}

bool CheckTree(RBTreeMap<int, int>& tree)
{
    bool ok = true;
    const RBNode* anchor = tree.Anchor();
    const RBNode* root = tree.Root();
    if (anchor->colour != RBNode::Red)
        return false;
    // In an empty tree the anchor's left and right links point back at the anchor itself, not at
    // null.
    if (root == nullptr)
        return anchor->left == anchor && anchor->right == anchor && tree.Size() == 0;
    if (root->colour != RBNode::Black)
        return false;
    size_t count = 0;
    CheckSubtree(root, anchor, INT64_MIN, INT64_MAX, count, ok);
    const RBNode* leftmost = root;
    while (leftmost->left)
        leftmost = leftmost->left;
    const RBNode* rightmost = root;
    while (rightmost->right)
        rightmost = rightmost->right;
    return ok && count == tree.Size() && anchor->left == leftmost && anchor->right == rightmost;
}

TEST(RBTreeTest, RandomisedInsertEraseAgainstStdMap)
{
    // The fixed seed makes a failing step repeat on the next run.
    std::mt19937 random(77);
    RBTreeMap<int, int> tree;
    std::map<int, int> reference;
    for (int step = 0; step < 30000; ++step) {
        int key = int(random() % 2000);
        if (random() % 5 < 3) {
            auto result = tree.Insert(key, step);
            auto expected = reference.emplace(key, step);
            ASSERT_EQ(result.inserted, expected.second);
            // For a key already present emplace keeps the first value, so this also checks that
            // Insert leaves the stored value alone and answers the existing node.
            ASSERT_EQ(result.node->value, expected.first->second);
        } else {
            ASSERT_EQ(tree.Erase(key), reference.erase(key));
        }
        if (step % 997 == 0) {
            ASSERT_TRUE(CheckTree(tree)) << "step " << step;
        }
    }
    ASSERT_TRUE(CheckTree(tree));
    auto expected = reference.begin();
    for (auto it = tree.begin(); it != tree.end(); ++it, ++expected) {
        ASSERT_NE(expected, reference.end());
        EXPECT_EQ(it->key, expected->first);
        EXPECT_EQ(it->value, expected->second);
    }
    EXPECT_EQ(expected, reference.end());
    // Backwards from the anchor.
    auto back = reference.rbegin();
    auto it = tree.end();
    // Counting by Size() avoids stepping back past the smallest key; after the last step the
    // iterator must equal begin().
    for (size_t i = 0; i < tree.Size(); ++i, ++back) {
        --it;
        EXPECT_EQ(it->key, back->first);
    }
    EXPECT_EQ(it, tree.begin());
    // Erase everything in key order: the tree ends empty with a clean anchor.
    while (!tree.IsEmpty())
        tree.Erase(tree.begin());
    EXPECT_TRUE(CheckTree(tree));
}

TEST(RBTreeTest, StepsAroundTheAnchor)
{
    RBTreeMap<int, int> tree;
    for (int key : {5, 1, 9, 3})
        tree.Insert(key);
    RBNode* anchor = const_cast<RBNode*>(tree.Anchor());
    RBNode* largest = RBTree::Prev(anchor);
    using Node = RBTreeMap<int, int>::Node;
    EXPECT_EQ(static_cast<Node*>(largest)->key, 9);
    EXPECT_EQ(RBTree::Next(largest), anchor);
    EXPECT_EQ(tree.Find(4), tree.end());
    EXPECT_EQ(tree.LowerBound(4)->key, 5);
    EXPECT_FALSE(tree.Insert(3).inserted);

    RBTreeMap<int, int> single;
    single.Insert(1);
    RBNode* only = single.Root();
    RBNode* singleAnchor = const_cast<RBNode*>(single.Anchor());
    // With one node the anchor's left and right links both lead to the root, so each direction has
    // to cross between the same two nodes.
    EXPECT_EQ(RBTree::Next(only), singleAnchor);
    EXPECT_EQ(RBTree::Prev(singleAnchor), only);
}

} // namespace
} // namespace hvn
