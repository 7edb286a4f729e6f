/*
 * Keeps path entities in fixed slots and answers their host calls through the installed hooks.
 * Set, Clear and the destructor all drop a held path through PathRelease, so the steps run in the
 * same order whichever way it goes. RequestModels skips empty slots and paths that already have a
 * model.
 */
#include "scene/TilePathSlots.h"

#include "scene/SceneNode.h"

namespace hvn {

void TilePathSlots::PathRelease::operator()(ModelEntity* entity) const
{
    // Read first, because the entity is already deleted when the node is released.
    SceneNode* node = entity->Node();
    entity->SetModel({});
    if (node != nullptr)
        node->Detach();
    delete entity;
    SceneNode::Release(node);
}

bool TilePathSlots::Set(int32_t slot, std::unique_ptr<ModelEntity> entity)
{
    // Switches the deleter before the range check, so a rejected entity also goes through
    // PathRelease.
    OwnedPath made(entity.release());
    if (slot < 0 || slot >= kSlots)
        return false;
    // The old path goes before the new one takes its place.
    m_slots[size_t(slot)].reset();
    m_slots[size_t(slot)] = std::move(made);
    return true;
}

ModelEntity* TilePathSlots::Slot(int32_t slot) const
{
    return slot >= 0 && slot < kSlots ? m_slots[size_t(slot)].get() : nullptr;
}

void TilePathSlots::RequestModels()
{
    if (!ModelRenderingEnabled())
        return;
    for (OwnedPath& path : m_slots)
        if (path && !path->GetModel())
            (void)path->RequestModel();
}

SceneRef TilePathSlots::CurrentScene()
{
    return m_hooks.currentScene ? m_hooks.currentScene() : SceneRef();
}

bool TilePathSlots::ModelRenderingEnabled()
{
    return m_hooks.modelRenderingEnabled && m_hooks.modelRenderingEnabled();
}

ArchiveStatus TilePathSlots::LoadPathModel(int32_t modelId, SharedPtr<Model>& out)
{
    if (!m_hooks.loadModel || modelId < 0)
        return ArchiveStatus::NotFound;
    return m_hooks.loadModel(modelId, out);
}

void TilePathSlots::Clear()
{
    for (OwnedPath& path : m_slots)
        path.reset();
}

} // namespace hvn
