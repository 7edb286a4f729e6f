/*
 * Maintains red-black trees through their links alone; callers compare keys, choose where a node
 * goes, and allocate and free it. The anchor closes the tree into a loop: its parent is the root
 * and the root's parent is the anchor, while its left and right hold the smallest and largest
 * nodes. Insertion and removal bind references to those anchor fields, so rotations and relinking
 * update them in place. Stepping uses the same loop to reach the anchor past the largest node.
 */
#include "core/RBTree.h"

#include <utility>

namespace hvn {

namespace {

bool IsRed(const RBNode* node)
{
    return node != nullptr && node->colour == RBNode::Red;
}

// x must have a right child. The left subtree of y holds keys between x and y, so it can move
// under x without breaking the order.
void RotateLeft(RBNode* x, RBNode*& root)
{
    RBNode* y = x->right;
    x->right = y->left;
    if (y->left != nullptr)
        y->left->parent = x;
    y->parent = x->parent;
    // The root is tested first because its parent is the anchor, whose left and right are the
    // extreme nodes, not child links.
    if (x == root)
        root = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void RotateRight(RBNode* x, RBNode*& root)
{
    RBNode* y = x->left;
    x->left = y->right;
    if (y->right != nullptr)
        y->right->parent = x;
    y->parent = x->parent;
    if (x == root)
        root = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

RBNode* Minimum(RBNode* node)
{
    while (node->left != nullptr)
        node = node->left;
    return node;
}

RBNode* Maximum(RBNode* node)
{
    while (node->right != nullptr)
        node = node->right;
    return node;
}

} // namespace

void RBTree::InitAnchor(RBNode* anchor)
{
    anchor->parent = nullptr;
    anchor->left = anchor;
    anchor->right = anchor;
    anchor->colour = RBNode::Red;
}

void RBTree::InsertRebalance(RBNode* node, RBNode* parent, RBNode* anchor, int side)
{
    RBNode*& root = anchor->parent;
    node->parent = parent;
    node->left = nullptr;
    node->right = nullptr;
    node->colour = RBNode::Red;

    if (side == 0) {
        parent->left = node;  // for the anchor this also makes node the leftmost
        // The first node of an empty tree must come with side 0, as only this branch sets the
        // root.
        if (parent == anchor) {
            root = node;
            anchor->right = node;
        } else if (parent == anchor->left) {
            anchor->left = node;
        }
    } else {
        parent->right = node;
        if (parent == anchor->right)
            anchor->right = node;
    }

    RBNode* x = node;
    // Two reds in a row are what a new red node can cause. The root is black here, so a red parent
    // is not the root and grand is a real node.
    while (x != root && x->parent->colour == RBNode::Red) {
        RBNode* grand = x->parent->parent;
        if (x->parent == grand->left) {
            RBNode* uncle = grand->right;
            // With a red uncle, recolouring keeps the black counts and moves the possible conflict
            // up to grand.
            if (IsRed(uncle)) {
                x->parent->colour = RBNode::Black;
                uncle->colour = RBNode::Black;
                grand->colour = RBNode::Red;
                x = grand;
            } else {
                // An inner grandchild is first turned outward. Inserting 10, 5, 7: rotating 5 left
                // puts 7 above it, then rotating 10 right makes 7 the black root over red 5 and
                // 10.
                if (x == x->parent->right) {
                    x = x->parent;
                    RotateLeft(x, root);
                }
                x->parent->colour = RBNode::Black;
                grand->colour = RBNode::Red;
                RotateRight(grand, root);
            }
        } else {
            RBNode* uncle = grand->left;
            if (IsRed(uncle)) {
                x->parent->colour = RBNode::Black;
                uncle->colour = RBNode::Black;
                grand->colour = RBNode::Red;
                x = grand;
            } else {
                if (x == x->parent->left) {
                    x = x->parent;
                    RotateRight(x, root);
                }
                x->parent->colour = RBNode::Black;
                grand->colour = RBNode::Red;
                RotateLeft(grand, root);
            }
        }
    }
    // Recolouring may have reddened the root. Prev also relies on a black root to tell it from the
    // anchor.
    root->colour = RBNode::Black;
}

RBNode* RBTree::EraseRebalance(RBNode* z, RBNode* anchor)
{
    RBNode*& root = anchor->parent;
    RBNode*& leftmost = anchor->left;
    RBNode*& rightmost = anchor->right;
    // y is the node whose removal leaves a gap, x the child that fills it. x may be null, so
    // xParent records where the gap is.
    RBNode* y = z;
    RBNode* x = nullptr;
    RBNode* xParent = nullptr;

    if (y->left == nullptr) {
        x = y->right;
    } else if (y->right == nullptr) {
        x = y->left;
    } else {
        y = Minimum(y->right);  // the in-order successor takes z's place
        x = y->right;
    }

    // The successor is relinked into z's position instead of having its payload copied, so
    // pointers to the remaining nodes stay valid.
    if (y != z) {
        z->left->parent = y;
        y->left = z->left;
        if (y != z->right) {
            xParent = y->parent;
            if (x != nullptr)
                x->parent = y->parent;
            y->parent->left = x;
            y->right = z->right;
            z->right->parent = y;
        } else {
            xParent = y;
        }
        if (root == z)
            root = y;
        else if (z->parent->left == z)
            z->parent->left = y;
        else
            z->parent->right = y;
        y->parent = z->parent;
        std::swap(y->colour, z->colour);
        y = z;  // y is now the node that leaves the tree, with the colour that was removed
    } else {
        xParent = y->parent;
        if (x != nullptr)
            x->parent = y->parent;
        if (root == z)
            root = x;
        else if (z->parent->left == z)
            z->parent->left = x;
        else
            z->parent->right = x;
        // A node with two children is never an extreme, so only this branch updates them. Removing
        // the last node stores the anchor in both fields and null in root, the same links
        // InitAnchor sets.
        if (leftmost == z)
            leftmost = z->right == nullptr ? z->parent : Minimum(x);
        if (rightmost == z)
            rightmost = z->left == nullptr ? z->parent : Maximum(x);
    }

    // Taking out a red node changes no black count; taking out a black one leaves the paths
    // through x one short.
    if (y->colour != RBNode::Red) {
        while (x != root && !IsRed(x)) {
            if (x == xParent->left) {
                RBNode* w = xParent->right;
                // A red sibling is rotated above xParent, giving x a black sibling for the cases
                // below.
                if (IsRed(w)) {
                    w->colour = RBNode::Black;
                    xParent->colour = RBNode::Red;
                    RotateLeft(xParent, root);
                    w = xParent->right;
                }
                // Reddening w evens the two sides and passes the shortage up to xParent.
                if (!IsRed(w->left) && !IsRed(w->right)) {
                    w->colour = RBNode::Red;
                    x = xParent;
                    xParent = xParent->parent;
                } else {
                    // When only the near nephew is red, rotating w moves the red to the far side.
                    if (!IsRed(w->right)) {
                        w->left->colour = RBNode::Black;
                        w->colour = RBNode::Red;
                        RotateRight(w, root);
                        w = xParent->right;
                    }
                    // The rotation below adds a black node on x's side and keeps the count on w's,
                    // so the repair ends.
                    w->colour = xParent->colour;
                    xParent->colour = RBNode::Black;
                    if (w->right != nullptr)
                        w->right->colour = RBNode::Black;
                    RotateLeft(xParent, root);
                    break;
                }
            } else {
                RBNode* w = xParent->left;
                if (IsRed(w)) {
                    w->colour = RBNode::Black;
                    xParent->colour = RBNode::Red;
                    RotateRight(xParent, root);
                    w = xParent->left;
                }
                if (!IsRed(w->right) && !IsRed(w->left)) {
                    w->colour = RBNode::Red;
                    x = xParent;
                    xParent = xParent->parent;
                } else {
                    if (!IsRed(w->left)) {
                        w->right->colour = RBNode::Black;
                        w->colour = RBNode::Red;
                        RotateLeft(w, root);
                        w = xParent->left;
                    }
                    w->colour = xParent->colour;
                    xParent->colour = RBNode::Black;
                    if (w->left != nullptr)
                        w->left->colour = RBNode::Black;
                    RotateRight(xParent, root);
                    break;
                }
            }
        }
        if (x != nullptr)
            x->colour = RBNode::Black;
    }
    return y;
}

RBNode* RBTree::Next(RBNode* node)
{
    if (node->right != nullptr)
        return Minimum(node->right);
    RBNode* parent = node->parent;
    // When the root has no right child it is itself the anchor's right, so the climb steps once
    // more and node is already the anchor.
    while (node == parent->right) {
        node = parent;
        parent = parent->parent;
    }
    // Climbing from the largest node ends at the root with the anchor as "parent": the anchor's
    // right is then not the anchor's parent, and the answer is the anchor itself.
    if (node->right != parent)
        node = parent;
    return node;
}

RBNode* RBTree::Prev(RBNode* node)
{
    // The root is also its own grandparent; the red colour is what marks the anchor.
    bool isAnchor = node->colour == RBNode::Red && node->parent != nullptr && node->parent->parent == node;
    if (isAnchor)
        return node->right;
    if (node->parent == nullptr)  // the anchor of an empty tree
        return node;
    if (node->left != nullptr)
        return Maximum(node->left);
    RBNode* parent = node->parent;
    while (node == parent->left) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

} // namespace hvn
