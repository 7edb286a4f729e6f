#pragma once

#include "core/Vector3f.h"
#include "scene/SquareLightingCache.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

namespace hvn {

class MapSquare;
class Renderer;
class Scene;
class SceneNode;
class TextureReadback;
class ThreadPool;

// Where a square's light probe goes back once its lighting is harvested or its request dropped:
// the renderer's probe pool. Main thread.
class LightProbePool {
public:
    virtual ~LightProbePool() = default;
    // Takes the probe back (or destroys one that is not the pool's); the slot ends empty.
    virtual void Remove(std::shared_ptr<TextureReadback>& slot) = 0;
};

// One cube face still to be captured for a square's light probe. Faces are the GL cube-map face
// enumerants, +X, -X, +Y, -Y, +Z, -Z in that order.
struct ProbeFaceRequest {
    static constexpr int32_t kFirstFace = 34069;
    static constexpr int32_t kFaceCount = 6;

    uint8_t squareX { 0 };
    uint8_t squareZ { 0 };
    int32_t face { kFirstFace };
};

// One face a capture call draws: the square, its probe (the face goes into the probe's columns
// faceIndex x N to (faceIndex + 1) x N - 1, N = width / 6), the cube face (GL enumerant), the
// world point the six faces are seen from and the scene view's flags.
struct ProbeFaceCapture {
    uint8_t squareX { 0 };
    uint8_t squareZ { 0 };
    int32_t face { ProbeFaceRequest::kFirstFace };
    int32_t faceIndex { 0 };
    TextureReadback* probe { nullptr };
    Vector3f position;
    uint32_t viewFlags { 0 };
};

// The drawing side of the face captures: probes from the renderer's pool, one face drawn into a
// probe through the scene view, the read-back started. The world view's renderer side; tests
// record. Main thread.
class ProbeCaptureHost {
public:
    virtual ~ProbeCaptureHost() = default;
    // Before the first face and after the last of one capture call (pending 2D drawing recorded
    // first, the sky brightened for the captures and back, the renderer's per-frame counts reset).
    virtual void BeginCaptures() = 0;
    virtual void EndCaptures() = 0;
    // Whether a probe's GL objects are still usable (a device loss drops them).
    [[nodiscard]] virtual bool IsProbeUsable(const TextureReadback& probe) const = 0;
    // A probe of the pool, remade when its GL objects are gone; empty when the pool has none or
    // remaking fails.
    [[nodiscard]] virtual std::shared_ptr<TextureReadback> TakeProbe() = 0;
    // Draws one face. False when the scene is not ready for it (no current scene, which clears
    // the probe to transparent black, no renderer or focused square, no environment, the sky not
    // loaded): the face stays queued and its probe goes back to the pool.
    [[nodiscard]] virtual bool RenderFace(const ProbeFaceCapture& capture) = 0;
    // Starts the read-back of a probe whose six faces are drawn.
    virtual void StartReadback(TextureReadback& probe) = 0;
};

// The scene view's flags of a capture view: 57, or in a reduced view 49 (without the point-light
// shadow bit) unless the render device is of kind 4.
[[nodiscard]] uint32_t ProbeViewFlags(bool reduced, int32_t deviceKind);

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
    // One lighting task on the pool: the square it lights and its result handle. The task holds
    // the square's coordinates, never the square, so a square emptied from its cell meanwhile
    // still dies on the main thread.
    struct LightingTask {
        uint8_t x { 0 };
        uint8_t z { 0 };
        std::future<SquareLightingResult> result;
    };
    // How long a harvested lighting blends in.
    static constexpr uint64_t kBlendMilliseconds = 750;

    MapSquareRequestQueue(Renderer* renderer, Scene* scene);
    // Waits for each outstanding task in submission order (a task the pool dropped unrun counts as
    // finished), then lets the handles and the lists go.
    ~MapSquareRequestQueue();
    MapSquareRequestQueue(const MapSquareRequestQueue&) = delete;
    MapSquareRequestQueue& operator=(const MapSquareRequestQueue&) = delete;

    // Forgets every queued, capturing and captured request; outstanding tasks stay and are still
    // harvested later.
    void Empty();

    // Asks for a square's lighting: when the scene has a current environment and the active cache
    // holds a result for the square under it, the square blends to it at once; otherwise, when the square
    // has terrain with bounds and no request in flight, its six faces are queued, nearest square
    // first. Nothing for a square without a map square.
    void Request(uint8_t squareX, uint8_t squareZ);
    // Forgets the queued, capturing and captured requests and, unless faces are being captured,
    // requests every square of the scene's grid that has a map square. Outstanding tasks stay.
    void Reset();
    // Whether face a is captured before face b: by the priority of its square in the scene's
    // window list, squares absent from it last.
    [[nodiscard]] bool CompareFaces(const ProbeFaceRequest& a, const ProbeFaceRequest& b) const;

    // Draws up to `limit` queued faces, nearest square first, through `host` (a limit of 0 draws
    // nothing): a face whose square is gone (no map square, terrain or terrain bounds) drops with
    // the square's request and is not counted; one without a probe to draw into, or whose scene is
    // not ready, stays queued. A square's probe is kept in its terrain from the first face; once
    // no other face of the square is queued its read-back starts and the square is listed as
    // captured. No requests are added or reset meanwhile. Answers how many faces were drawn.
    int32_t RenderCaptures(int32_t limit, bool reduced, int32_t deviceKind, ProbeCaptureHost& host);
    // Where a square's faces are seen from, in world space: above the middle of its terrain
    // node's box, 5000 over its top. When that point lies inside the square's own node tree
    // (something of the square reaches that high), above the middle of the square node's box
    // instead, 5000 over half the height of its world bounds above the box's middle.
    [[nodiscard]] static Vector3f CapturePosition(SceneNode& terrainNode, SceneNode* squareNode);

    // The frame's step: every square captured before this call whose read-back is ready is
    // copied out and handed to the pool as a lighting task (a square gone from its cell, or whose
    // read-back maps no usable pixels, is dropped; one whose probe is missing or not ready is
    // kept, ahead of squares captured later); then every finished task is harvested. Never waits.
    void Process();
    // Applies a finished task: the square (when it still exists) blends to the result over 750 ms
    // of the frame clock from what it shows now and gives its probe back, the result is cached,
    // and the square's request ends. False while the task runs. A task the pool dropped unrun
    // ends the request without a result.
    [[nodiscard]] bool HarvestResult(LightingTask& task);

    // Where probes go back; without one a probe is simply let go.
    void SetProbePool(LightProbePool* pool) { m_probePool = pool; }
    // The pool the lighting tasks run on; the process-wide pool unless set.
    void SetThreadPool(ThreadPool* pool) { m_threadPool = pool; }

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
    std::vector<LightingTask> tasks;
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
    void ReturnProbe(MapSquare& square);
    // One captured square's step of Process; false keeps it for the next call.
    [[nodiscard]] bool ProcessCaptured(const Square& square);

    Renderer* m_renderer;
    Scene* m_scene;
    LightProbePool* m_probePool { nullptr };
    ThreadPool* m_threadPool { nullptr };
    std::vector<Square> m_pending;
    // The squares Process keeps for its next call; made on the first one that keeps any (a new
    // scene allocates nothing more), its room kept between calls.
    std::vector<Square> m_retry;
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
