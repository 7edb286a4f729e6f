#pragma once

#include "core/BoundingBox.h"
#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "scene/SceneEntity.h"
#include "scene/SquareWaterSurfaces.h"

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class MapSquare;
struct SquareFeatureRecord;

// An animated overlay surface of a square's environment (a piece of water or the like): the
// renderable a piece carries. Its drawing belongs to the renderer; the scene sets its time and
// phase each frame and asks whether its upload is done.
struct EnvironmentOverlay {
    // Animation period in 20 ms ticks; 0 for none.
    int32_t period { 0 };
    // Whether either of its two animation textures is set.
    bool textured { false };
    float time { 0.0f };
    float phase { 0.0f };
    std::atomic<bool> uploadReady { false };
    // Marked pieces count as lights near the objects around them (Scene::IsNearMarkedLight).
    uint8_t marked { 0 };
};

// One item of the environment job's result: where a piece lies and what it shows.
struct EnvironmentResultItem {
    BoundingBox bounds;
    float x { 0.0f };
    float z { 0.0f };
    SharedPtr<EnvironmentOverlay> overlay;
};

// The environment content request of a square (asset job kind 40): its priority and payload as
// issued, and once finished its result code (0 success, 2 nothing to build), its items and the
// water surfaces it made (positions relative to the square's corner).
struct EnvironmentBuildRequest {
    static constexpr int32_t kFinished = 6;

    int32_t priority { 0 };
    int32_t squareX { 0 };
    int32_t squareZ { 0 };
    uint8_t targetBand { 0 };
    int32_t size { 64 };
    std::atomic<bool> cancelled { false };
    std::atomic<int32_t> state { 0 };
    int32_t result { -1 };
    std::vector<EnvironmentResultItem> items;
    std::vector<SquareWaterSurface> waterSurfaces;
};

// Who makes and queues the environment requests of squares (the kind-40 requester). Until one
// is installed no request is made and environments stay pending.
class EnvironmentRequester {
public:
    virtual ~EnvironmentRequester() = default;
    // Queues a request for the square's feature records (copied before the answer); the answer is
    // null or cancelled when the queue refused it.
    [[nodiscard]] virtual SharedPtr<EnvironmentBuildRequest> Issue(int32_t priority, int32_t squareX, int32_t squareZ,
                                                                   uint8_t targetBand,
                                                                   std::span<const SquareFeatureRecord> records) = 0;
};

// One overlay piece of a square's environment (kind 7), a child of the environment entity. It owns
// its node.
class EnvironmentPiece : private AdoptedNodeHolder, public SceneEntity {
public:
    static constexpr int32_t kPoolCapacity = 128;

    EnvironmentPiece(SceneNode* node, SceneRef scene);
    ~EnvironmentPiece() override;

    // How many pieces live in the pool's slots now (those beyond live on the heap).
    [[nodiscard]] static int32_t PooledCount();

    // Takes the parent's matrix, and sets the overlay's time and phase.
    void UpdateOverlay(double seconds, const Matrix44& parentMatrix);
    // The tick's update: the node's world matrix, and the overlay's time and pulse phase at the
    // tick (its period counts ticks of 1/50).
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    [[nodiscard]] bool IsVisibleOnLevel() const override { return bool(overlay); }

    Matrix44 matrix;
    SharedPtr<EnvironmentOverlay> overlay;
};

// The environment of one map square (kind 15): a container whose node covers the square and
// whose children are the overlay pieces the kind-40 job made for it.
//
// Main thread only.
class EnvironmentEntity : private AdoptedNodeHolder, public SceneEntity {
public:
    // The entity frees its node when it ends (the square that made the node for it calls this).
    void AdoptNode() { m_adoptedNode = Node(); }
    EnvironmentEntity(SceneNode* node, SceneRef scene, int32_t squareX, int32_t squareZ);
    ~EnvironmentEntity() override;

    [[nodiscard]] bool IsSingleObject() const override { return false; }
    // One build step; true once the pieces exist and are uploaded (or there is nothing to show).
    // `square` is the square whose settled terrain the environment needs; `visible` whether the
    // entity's box meets the view. A request finished with another failure is dropped and a new
    // one goes out on a later call.
    [[nodiscard]] bool Build(EnvironmentRequester* requester, const MapSquare* square, bool visible);

    int32_t squareX;
    int32_t squareZ;
    SharedPtr<EnvironmentBuildRequest> buildRequest;
    uint8_t built { 0 };
    uint8_t piecesReady { 0 };
    std::vector<SharedPtr<EnvironmentPiece>> pieces;
    // The water surfaces of the finished request, placed in the world; the square reads them.
    SquareWaterSurfaceList waterSurfaces;

private:
    void AddPiece(const EnvironmentResultItem& item);
    void PlaceWaterSurfaces(std::vector<SquareWaterSurface>& surfaces);
    [[nodiscard]] bool CheckPiecesReady();
};

// A new environment entity from the pool of 32 (the heap when all are in use).
[[nodiscard]] SharedPtr<EnvironmentEntity> MakeEnvironmentEntity(SceneNode* node, SceneRef scene, int32_t squareX,
                                                                 int32_t squareZ);
// A new overlay piece from the pool of 128 (the heap when all are in use).
[[nodiscard]] SharedPtr<EnvironmentPiece> MakeEnvironmentPiece(SceneNode* node, SceneRef scene);

} // namespace hvn
