#pragma once

#include "scene/SquareLightingCache.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <vector>

namespace hvn {

class Renderer;
class Scene;

// One cube face still to be captured for a square's light probe. Faces are the GL cube-map face
// enumerants, +X, -X, +Y, -Y, +Z, -Z in that order.
struct ProbeFaceRequest {
    static constexpr int32_t kFirstFace = 34069;
    static constexpr int32_t kFaceCount = 6;

    uint8_t squareX { 0 };
    uint8_t squareZ { 0 };
    int32_t face { kFirstFace };
};

// The lighting requests of one scene's map squares: the probe faces still to capture, the
// squares whose faces are captured and whose read-back runs, the squares with a request in
// flight, and the handles of the lighting tasks computing on the pool. Each scene owns one;
// destroying it waits for every task still running, so no task outlives what it was given.
//
// Square coordinates are absolute map-square indices, one byte each.
//
// Main thread only; the tasks run on pool workers and touch only what they hold.
class MapSquareRequestQueue {
public:
    // Room reserved when the queue is made, so that a usual frame never grows an array.
    static constexpr size_t kFaceReserve = 192;
    static constexpr size_t kPendingReserve = 32;
    static constexpr size_t kTaskReserve = 192;
    // Nodes of the captured list inside the queue; more come from the heap.
    static constexpr size_t kCapturedInlineNodes = 32;

    struct Square {
        uint8_t x { 0 };
        uint8_t z { 0 };
        friend bool operator==(const Square&, const Square&) = default;
    };

    MapSquareRequestQueue(Renderer* renderer, Scene* scene);
    // Waits for each outstanding task in submission order (a task the pool dropped unrun counts as
    // finished), then lets the handles and the lists go.
    ~MapSquareRequestQueue();
    MapSquareRequestQueue(const MapSquareRequestQueue&) = delete;
    MapSquareRequestQueue& operator=(const MapSquareRequestQueue&) = delete;

    // Forgets every queued, capturing and captured request; outstanding tasks stay and are still
    // harvested later.
    void Empty();

    // The squares with a request in flight, kept sorted by x, then z.
    [[nodiscard]] bool IsPending(uint8_t squareX, uint8_t squareZ) const;
    // False when the square is pending already.
    bool InsertPending(uint8_t squareX, uint8_t squareZ);
    // False when the square was not pending.
    bool ErasePending(uint8_t squareX, uint8_t squareZ);
    [[nodiscard]] const std::vector<Square>& Pending() const { return m_pending; }

    // The captured squares, oldest first.
    void AppendCaptured(uint8_t squareX, uint8_t squareZ);
    // Takes the oldest captured square; false when there is none.
    bool PopCaptured(Square& out);
    [[nodiscard]] size_t CapturedCount() const { return m_capturedCount; }
    [[nodiscard]] std::vector<Square> CapturedSquares() const;
    // How many captured nodes came from the heap and are still in use.
    [[nodiscard]] size_t CapturedHeapNodes() const { return m_heapNodes; }

    [[nodiscard]] Renderer* GetRenderer() const { return m_renderer; }
    [[nodiscard]] Scene* GetScene() const { return m_scene; }

    // The faces still to capture.
    std::vector<ProbeFaceRequest> faces;
    // The lighting tasks' result handles, in submission order.
    std::vector<std::future<SquareLightingResult>> tasks;
    // Set while faces are captured; a reset requests nothing then.
    uint8_t capturing { 0 };

private:
    struct CapturedNode {
        CapturedNode* previous { nullptr };
        CapturedNode* next { nullptr };
        Square square;
    };

    CapturedNode* TakeNode();
    void FreeNode(CapturedNode* node);
    [[nodiscard]] bool IsInline(const CapturedNode* node) const;
    void ClearCaptured();

    Renderer* m_renderer;
    Scene* m_scene;
    std::vector<Square> m_pending;
    CapturedNode* m_head { nullptr };
    CapturedNode* m_tail { nullptr };
    size_t m_capturedCount { 0 };
    size_t m_heapNodes { 0 };
    // Inline nodes are handed out from the bump range first, then from the free list.
    CapturedNode* m_freeNodes { nullptr };
    size_t m_bumpUsed { 0 };
    std::array<CapturedNode, kCapturedInlineNodes> m_inlineNodes;
};

} // namespace hvn
