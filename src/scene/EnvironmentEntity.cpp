/*
 * Builds the environment of one map square from an asynchronous request and keeps the resulting
 * overlay pieces and water surfaces. Build is meant to be called repeatedly: it issues the
 * request, waits for it, turns its items into child nodes, then waits for the overlays to be
 * uploaded. The built flag ends the request phase and piecesReady the upload phase, so later calls
 * return at once. Request and upload flags are read with acquire ordering before the data they
 * announce is used.
 */
#include "scene/EnvironmentEntity.h"

#include "core/PooledShared.h"
#include "scene/MapSquare.h"
#include "scene/SceneNode.h"
#include "scene/TerrainEntity.h"

#include <cstring>

namespace hvn {

namespace {

// Overlay pieces (the square lights of the squares' environments) come from a pool of 128.
constexpr int32_t kPiecePoolSize = EnvironmentPiece::kPoolCapacity;
struct PiecePoolTag;
constexpr int32_t kEntityPoolSize = 32;
struct EntityPoolTag;

constexpr int32_t kVisiblePriority = 32780;
constexpr int32_t kHiddenPriority = 32772;

// The terrain an environment is laid on: the current one once settled, else a settled previous
// one; it must have a ground height grid.
bool HasSettledGround(const MapSquare* square)
{
    if (square == nullptr)
        return false;
    const TerrainEntity* terrain = nullptr;
    if (square->terrain && square->terrain->detailBand == square->terrain->targetDetailBand)
        terrain = square->terrain.Get();
    else if (square->previousTerrain &&
             square->previousTerrain->detailBand == square->previousTerrain->targetDetailBand)
        terrain = square->previousTerrain.Get();
    return terrain != nullptr && !terrain->heightGrids.empty() && terrain->heightGrids[0];
}

} // namespace

EnvironmentPiece::EnvironmentPiece(SceneNode* node, SceneRef scene)
    : AdoptedNodeHolder(node)
    , SceneEntity(node, std::move(scene), int32_t(EntityKind::EnvironmentPiece), -1)
{
}

EnvironmentPiece::~EnvironmentPiece() = default;

int32_t EnvironmentPiece::PooledCount()
{
    // The template arguments must match those in MakeEnvironmentPiece, since a different set would
    // name a different pool and count that one.
    return PoolControlBlock<EnvironmentPiece, kPiecePoolSize, PiecePoolTag>::Pool::Count();
}

void EnvironmentPiece::UpdateOverlay(double seconds, const Matrix44& parentMatrix)
{
    // The matrix is taken over even without an overlay, and memmove allows the parent matrix to be
    // this piece's own.
    std::memmove(&matrix, &parentMatrix, sizeof matrix);
    if (!overlay)
        return;
    overlay->time = float(seconds);
    overlay->phase = TerrainEntity::OverlayPhase(seconds, overlay->period, overlay->textured);
}

void EnvironmentPiece::Update(Renderer*, int32_t tick, const Matrix44& worldMatrix)
{
    UpdateOverlay(double(float(tick)), worldMatrix);
}

EnvironmentEntity::EnvironmentEntity(SceneNode* node, SceneRef scene, int32_t x, int32_t z)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::Environment), -1)
    , squareX(x)
    , squareZ(z)
{
    if (node != nullptr) {
        BoundingBox box;
        box.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
        box.max = Vector4f {32768.0f, 32768.0f, 32768.0f, BoundingBox::NoRadius};
        node->SetLocalBounds(box);
    }
}

// Pieces are let go before the request, whatever order the members are declared in.
EnvironmentEntity::~EnvironmentEntity()
{
    pieces.clear();
    buildRequest = SharedPtr<EnvironmentBuildRequest>();
}

// If a node or a piece cannot be had, the item is skipped and the others are still added. The
// pieces list holds the reference that keeps the node's raw owner pointer valid.
void EnvironmentEntity::AddPiece(const EnvironmentResultItem& item)
{
    SceneNode* node = AllocateSceneNode(0);
    if (node == nullptr)
        return;
    SharedPtr<EnvironmentPiece> piece = MakeEnvironmentPiece(node, GetScene());
    if (!piece) {
        // No piece has adopted the node yet, so it has to be given back by hand.
        SceneNode::Release(node);
        return;
    }
    node->SetLocalBounds(item.bounds);
    piece->overlay = item.overlay;
    const Vector3f base = Node() != nullptr ? Node()->GetWorldPosition() : Vector3f {};
    // The height comes from the entity alone. With a base of (1024, 50, 2048), an item at x 100, z
    // 200 is set to (1124, 50, 2248).
    node->SetLocalPosition(Vector3f {item.x + base.x, base.y, item.z + base.z});
    node->owner = piece.Get();
    if (Node() != nullptr)
        Node()->AddChild(*node);
    pieces.push_back(piece);
}

void EnvironmentEntity::PlaceWaterSurfaces(std::vector<SquareWaterSurface>& surfaces)
{
    // The request's surfaces lie relative to the square's corner, where the entity's node is.
    const Vector3f base = Node() != nullptr ? Node()->GetWorldPosition() : Vector3f {};
    waterSurfaces.surfaces.clear();
    waterSurfaces.surfaces.reserve(surfaces.size());
    for (SquareWaterSurface& surface : surfaces) {
        SquareWaterSurface& placed = waterSurfaces.surfaces.emplace_back(std::move(surface));
        placed.position = Vector3f {placed.position.x + base.x, placed.position.y + base.y,
                                    placed.position.z + base.z};
        // Elements 12 to 14 hold the translation, which must shift by the same base as the
        // position or the two would disagree.
        placed.worldTransform.m[12] += base.x;
        placed.worldTransform.m[13] += base.y;
        placed.worldTransform.m[14] += base.z;
    }
    surfaces.clear();
    // Set even when the request brought no surfaces, so it marks that the step ran, not that there
    // is water.
    waterSurfaces.present = 1;
}

// Pieces without an overlay do not hold this up, and an empty list is ready at once. Success is
// remembered in piecesReady, so Build stops scanning.
bool EnvironmentEntity::CheckPiecesReady()
{
    for (const SharedPtr<EnvironmentPiece>& piece : pieces)
        if (piece->overlay && !piece->overlay->uploadReady.load(std::memory_order_acquire))
            return false;
    piecesReady = 1;
    return true;
}

// Returns true only once the pieces are ready; false means call again. A null square is allowed,
// as it counts as having no settled ground.
bool EnvironmentEntity::Build(EnvironmentRequester* requester, const MapSquare* square, bool visible)
{
    if (built != 0)
        return piecesReady != 0 || CheckPiecesReady();
    if (!HasSettledGround(square)) {
        // Without settled ground the square is finished with no request made, and later calls do
        // not try again.
        built = 1;
        return CheckPiecesReady();
    }
    if (!buildRequest) {
        if (requester == nullptr)
            return false;
        buildRequest = requester->Issue(visible ? kVisiblePriority : kHiddenPriority, squareX, squareZ,
                                        targetDetailBand, square->featureRecords);
        // A request that comes back already cancelled is dropped, so the next call issues a new
        // one instead of polling it.
        if (buildRequest && buildRequest->cancelled.load(std::memory_order_acquire))
            buildRequest = SharedPtr<EnvironmentBuildRequest>();
        return false;
    }
    if (buildRequest->cancelled.load(std::memory_order_acquire)) {
        buildRequest = SharedPtr<EnvironmentBuildRequest>();
        return false;
    }
    // The finished state must be seen before result, items and water surfaces are read, since they
    // belong to the request until then.
    if (buildRequest->state.load(std::memory_order_acquire) != EnvironmentBuildRequest::kFinished)
        return false;
    const int32_t result = buildRequest->result;
    // Result 2 finishes the square without pieces or water. Any other non-zero result drops the
    // request, and the next call issues a new one.
    if (result == 2) {
        buildRequest = SharedPtr<EnvironmentBuildRequest>();
        built = 1;
        return CheckPiecesReady();
    }
    if (result != 0) {
        buildRequest = SharedPtr<EnvironmentBuildRequest>();
        return false;
    }
    for (const EnvironmentResultItem& item : buildRequest->items)
        AddPiece(item);
    PlaceWaterSurfaces(buildRequest->waterSurfaces);
    // Released only after the items and surfaces have been taken out of it.
    buildRequest = SharedPtr<EnvironmentBuildRequest>();
    // Bounds are merged once, after all pieces have been attached, rather than for each piece.
    if (Node() != nullptr && !pieces.empty())
        Node()->MergeChildBounds(false);
    built = 1;
    return CheckPiecesReady();
}

// Entities come from a pool of 32 with its own tag, separate from the pool of the pieces.
SharedPtr<EnvironmentEntity> MakeEnvironmentEntity(SceneNode* node, SceneRef scene, int32_t squareX, int32_t squareZ)
{
    return MakePooledShared<EnvironmentEntity, kEntityPoolSize, EntityPoolTag>(node, std::move(scene), squareX,
                                                                                squareZ);
}

SharedPtr<EnvironmentPiece> MakeEnvironmentPiece(SceneNode* node, SceneRef scene)
{
    return MakePooledShared<EnvironmentPiece, kPiecePoolSize, PiecePoolTag>(node, std::move(scene));
}

} // namespace hvn
