#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// The links of a red-black tree node, in order: right child, left child, parent, colour. The
// anchor is a node without payload whose right is the rightmost node, left the leftmost and
// parent the root; it is red while the root is black, which is how in-order stepping recognises
// it. An empty tree's anchor has a null root and left = right = the anchor.
struct RBNode {
    enum Colour : uint8_t { Red = 0, Black = 1 };

    RBNode* right = nullptr;
    RBNode* left = nullptr;
    RBNode* parent = nullptr;
    uint8_t colour = Red;
};

// The rebalancing and stepping operations shared by every ordered map and set. Not synchronised.
struct RBTree {
    // Makes an anchor empty.
    static void InitAnchor(RBNode* anchor);
    // Links node as the left (side 0) or right child of parent and restores the colour rules.
    static void InsertRebalance(RBNode* node, RBNode* parent, RBNode* anchor, int side);
    // Unlinks node, keeping the anchor's leftmost, rightmost and root current; answers the node
    // for the caller to free.
    static RBNode* EraseRebalance(RBNode* node, RBNode* anchor);
    // In-order successor; the last node's successor is the anchor.
    static RBNode* Next(RBNode* node);
    // In-order predecessor; the anchor's predecessor is the largest node.
    static RBNode* Prev(RBNode* node);
};

} // namespace hvn
