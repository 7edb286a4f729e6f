#include "models/Model.h"
#include "textures/TextureAtlas.h"

#include <atomic>

namespace hvn {

namespace {

// Decoders on several threads take serials at once; relaxed is enough for distinct numbers.
std::atomic<int32_t> g_nextModelSerial { 0 };

} // namespace

int32_t NextModelSerial()
{
    return g_nextModelSerial.fetch_add(1, std::memory_order_relaxed);
}

Model::Model() = default;

Model::~Model()
{
    ReleaseContents();
}

void Model::ReleaseContents()
{
    materialBindings.ClearAndFree();
    pointAttachments.ClearAndFree();
    triangleAttachments.ClearAndFree();
    quadParts.ClearAndFree();
    meshParts.ClearAndFree();
    sourceIds.ClearAndFree();
}

void Model::InitEmpty()
{
    ReleaseContents();
    bounds = BoundingBox::Empty();
    serial = -1;
    modelId = -1;
    placementId = -1;
    templateKey = -1;
    placementIds.Clear();
    state = ModelState::Empty;
    ++generation;
    SphericalHarmonicsLighting::InitDefault(lighting);
    drawParams = ModelDrawParams {};
    fade = kModelNoFade;
}

void Model::SetSourceIds(uint32_t sourceId)
{
    sourceIds.Clear();
    sourceIds.PushBack(sourceId);
}

void Model::SetSourceIds(std::span<const int32_t> ids)
{
    sourceIds.Clear();
    sourceIds.Reserve(ids.size());
    for (int32_t id : ids)
        sourceIds.PushBack(uint32_t(id));
}

} // namespace hvn
