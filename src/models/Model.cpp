#include "models/Model.h"
#include "textures/TextureAtlas.h"

#include <atomic>

namespace hvn {

namespace {

// Decoders on several threads take serials at once; relaxed is enough for distinct numbers.
std::atomic<int32_t> g_nextModelSerial { 0 };

// What ReleaseContents gives back, in its order: the atlas bindings, the attachments (point,
// then triangle), the quad batches, the mesh parts, then the source ids.
[[gnu::noinline]] void ReleaseHeldContents(Model& model)
{
    model.materialBindings.ClearAndFree();
    model.pointAttachments.ClearAndFree();
    model.triangleAttachments.ClearAndFree();
    model.quadParts.ClearAndFree();
    model.meshParts.ClearAndFree();
    model.sourceIds.ClearAndFree();
}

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
    // A model that holds none of these has no storage to give back (they start without any):
    // the copy of a model without parts, or InitCopy into a model made new, ends here instead of
    // emptying six empty lists. The emptying is a call of its own, so that this test does not
    // pay for the registers it needs.
    if (materialBindings.Data() == nullptr && pointAttachments.Data() == nullptr &&
        triangleAttachments.Data() == nullptr && quadParts.Data() == nullptr && meshParts.Data() == nullptr &&
        sourceIds.Data() == nullptr)
        return;
    ReleaseHeldContents(*this);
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
