// The face captures of the squares' light probes: the walk over the queued faces that draws a
// bounded number of them per call and starts each probe's read-back after its last face.
#include "gl/TextureReadback.h"
#include "scene/MapSquare.h"
#include "scene/MapSquareRequestQueue.h"
#include "scene/SceneNode.h"
#include "scene/TerrainEntity.h"

#include <algorithm>

namespace hvn {

namespace {

// How far above what it lights a square's probe is placed.
constexpr float kCaptureHeight = 5000.0f;

bool CaptureBoundsValid(const TerrainEntity& terrain)
{
    const SceneNode* node = terrain.Node();
    return node != nullptr && node->HasFlag(SceneNode::kHasBounds) && !node->localBox.IsEmpty();
}

} // namespace

uint32_t ProbeViewFlags(bool reduced, int32_t deviceKind)
{
    constexpr uint32_t kFullFlags = 57;
    constexpr uint32_t kReducedFlags = 49;
    if (!reduced)
        return kFullFlags;
    return deviceKind == 4 ? kFullFlags : kReducedFlags;
}

Vector3f MapSquareRequestQueue::CapturePosition(SceneNode& terrainNode, SceneNode* squareNode)
{
    const BoundingBox& box = terrainNode.localBox;
    const Vector3f above = Vector3f {(box.min.x + box.max.x) * 0.5f, box.max.y + kCaptureHeight,
                                     (box.min.z + box.max.z) * 0.5f}
        + terrainNode.GetWorldPosition();
    if (squareNode == nullptr)
        return above;
    BoundingBox point;
    point.min = {above.x, above.y, above.z, 0.0f};
    point.max = {above.x, above.y, above.z, BoundingBox::NoRadius};
    if (!squareNode->AnyIntersects(point))
        return above;
    // Something of the square reaches the point: the probe goes above the square's whole tree.
    const BoundingBox& squareBox = squareNode->localBox;
    const BoundingBox& world = squareNode->GetWorldBounds();
    const float middle = (squareBox.min.y + squareBox.max.y) * 0.5f;
    return Vector3f {(squareBox.min.x + squareBox.max.x) * 0.5f,
                     middle + (world.max.y - world.min.y) * 0.5f + kCaptureHeight,
                     (squareBox.min.z + squareBox.max.z) * 0.5f}
        + squareNode->GetWorldPosition();
}

int32_t MapSquareRequestQueue::RenderCaptures(int32_t limit, bool reduced, int32_t deviceKind, ProbeCaptureHost& host)
{
    host.BeginCaptures();
    capturing = 1;
    int32_t drawn = 0;
    size_t at = 0;
    while (at < faces.size() && drawn < limit) {
        const ProbeFaceRequest request = faces[at];
        MapSquare* square = MapSquare::FromCell(*m_scene, request.squareX, request.squareZ);
        if (square == nullptr || !square->terrain || !CaptureBoundsValid(*square->terrain)) {
            // The square went while queued: its faces drop one by one as the walk meets them.
            (void)ErasePending(request.squareX, request.squareZ);
            faces.erase(faces.begin() + std::ptrdiff_t(at));
            continue;
        }
        TerrainEntity& terrain = *square->terrain;
        if (!terrain.probe || !host.IsProbeUsable(*terrain.probe)) {
            std::shared_ptr<TextureReadback> probe = host.TakeProbe();
            if (!probe) {
                ++at;
                continue;
            }
            terrain.probe = std::move(probe);
        }
        ProbeFaceCapture capture;
        capture.squareX = request.squareX;
        capture.squareZ = request.squareZ;
        capture.face = request.face;
        capture.faceIndex = request.face - ProbeFaceRequest::kFirstFace;
        capture.probe = terrain.probe.get();
        capture.position = CapturePosition(*terrain.Node(), square->Node());
        capture.viewFlags = ProbeViewFlags(reduced, deviceKind);
        if (!host.RenderFace(capture)) {
            ReturnProbe(*square);
            ++at;
            continue;
        }
        const bool lastFace = std::none_of(faces.begin(), faces.end(), [&request](const ProbeFaceRequest& other) {
            return other.squareX == request.squareX && other.squareZ == request.squareZ && other.face != request.face;
        });
        if (lastFace) {
            host.StartReadback(*terrain.probe);
            AppendCaptured(request.squareX, request.squareZ);
        }
        faces.erase(faces.begin() + std::ptrdiff_t(at));
        ++drawn;
    }
    capturing = 0;
    host.EndCaptures();
    return drawn;
}

} // namespace hvn
