/*
 * Keeps two records of the squares being lit: a sorted array of pending ones, which refuses
 * duplicates, and a linked first-in, first-out list of captured ones. A square's coordinates are
 * copied into a list node on append and copied out on pop, after which the node is recycled or
 * deleted. Clearing the list goes through the same pop, so the node counts stay right.
 */
#include "scene/MapSquareRequestQueue.h"

#include <algorithm>

namespace hvn {

namespace {

bool SquareBefore(const MapSquareRequestQueue::Square& a, const MapSquareRequestQueue::Square& b)
{
    return a.x != b.x ? a.x < b.x : a.z < b.z;
}

} // namespace

MapSquareRequestQueue::MapSquareRequestQueue(Renderer* renderer, Scene* scene)
    : m_renderer(renderer)
    , m_scene(scene)
{
    faces.reserve(kFaceReserve);
    m_pending.reserve(kPendingReserve);
    tasks.reserve(kTaskReserve);
}

MapSquareRequestQueue::~MapSquareRequestQueue()
{
    // A task still running holds the square and the environment it was given: the queue goes only
    // once every one of them is done.
    for (LightingTask& task : tasks) {
        // A handle without a result must not be waited on. Waiting, unlike getting, does not
        // rethrow a task's exception, which must not leave a destructor.
        if (task.result.valid())
            task.result.wait();
    }
    tasks.clear();
    ClearCaptured();
}

void MapSquareRequestQueue::Empty()
{
    faces.clear();
    ClearCaptured();
    m_pending.clear();
}

bool MapSquareRequestQueue::IsPending(uint8_t squareX, uint8_t squareZ) const
{
    return std::binary_search(m_pending.begin(), m_pending.end(), Square {squareX, squareZ}, SquareBefore);
}

bool MapSquareRequestQueue::InsertPending(uint8_t squareX, uint8_t squareZ)
{
    const Square square {squareX, squareZ};
    // One search finds both a duplicate and the insertion point: with (2,5) and (4,1) pending,
    // (3,7) goes between them and the order holds without a sort.
    auto at = std::lower_bound(m_pending.begin(), m_pending.end(), square, SquareBefore);
    if (at != m_pending.end() && *at == square)
        return false;
    m_pending.insert(at, square);
    return true;
}

bool MapSquareRequestQueue::ErasePending(uint8_t squareX, uint8_t squareZ)
{
    const Square square {squareX, squareZ};
    auto at = std::lower_bound(m_pending.begin(), m_pending.end(), square, SquareBefore);
    // The search stops at the next larger square when this one is absent, so equality has to be
    // checked before erasing.
    if (at == m_pending.end() || !(*at == square))
        return false;
    m_pending.erase(at);
    return true;
}

bool MapSquareRequestQueue::IsInline(const CapturedNode* node) const
{
    return node >= m_inlineNodes.data() && node < m_inlineNodes.data() + m_inlineNodes.size();
}

MapSquareRequestQueue::CapturedNode* MapSquareRequestQueue::TakeNode()
{
    // The bump index never goes back, so freed inline nodes are reused only after all 32 have been
    // handed out once. A 33rd square listed at the same time takes a heap node.
    if (m_bumpUsed < m_inlineNodes.size())
        return &m_inlineNodes[m_bumpUsed++];
    if (CapturedNode* node = m_freeNodes) {
        m_freeNodes = node->next;
        return node;
    }
    ++m_heapNodes;
    return new CapturedNode();
}

void MapSquareRequestQueue::FreeNode(CapturedNode* node)
{
    // Inline nodes are part of the queue's own array and must not be deleted; they go to the front
    // of the free list.
    if (IsInline(node)) {
        node->previous = nullptr;
        node->next = m_freeNodes;
        m_freeNodes = node;
        return;
    }
    --m_heapNodes;
    delete node;
}

void MapSquareRequestQueue::AppendCaptured(uint8_t squareX, uint8_t squareZ)
{
    CapturedNode* node = TakeNode();
    node->square = Square {squareX, squareZ};
    node->next = nullptr;
    node->previous = m_tail;
    if (m_tail != nullptr)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
    ++m_capturedCount;
}

bool MapSquareRequestQueue::PopCaptured(Square& out)
{
    CapturedNode* node = m_head;
    if (node == nullptr)
        return false;
    out = node->square;
    m_head = node->next;
    // When the last node leaves, the tail is cleared too, or the next append would link onto a
    // freed node.
    if (m_head != nullptr)
        m_head->previous = nullptr;
    else
        m_tail = nullptr;
    --m_capturedCount;
    FreeNode(node);
    return true;
}

std::vector<MapSquareRequestQueue::Square> MapSquareRequestQueue::CapturedSquares() const
{
    std::vector<Square> squares;
    squares.reserve(m_capturedCount);
    for (const CapturedNode* node = m_head; node != nullptr; node = node->next)
        squares.push_back(node->square);
    return squares;
}

void MapSquareRequestQueue::ClearCaptured()
{
    Square ignored;
    while (PopCaptured(ignored)) {
    }
}

} // namespace hvn
