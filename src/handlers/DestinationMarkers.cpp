#include "handlers/DestinationMarkers.h"

#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace hvn {

void DestinationMarkers::MarkerRelease::operator()(MarkerEntity* marker) const
{
    SceneNode* node = marker->Node();
    delete marker;
    SceneNode::Release(node);
}

DestinationMarkers::DestinationMarkers(Services services)
    : m_services(std::move(services))
{
    m_markers.reserve(4);
}

DestinationMarkers::~DestinationMarkers()
{
    DestinationMarkers::Clear();
}

void DestinationMarkers::Clear()
{
    ClearMarkers();
    m_spareCopy.Reset();
    m_model.Reset();
}

void DestinationMarkers::ClearMarkers()
{
    // The list keeps its storage for the markers to come.
    m_markers.clear();
}

void DestinationMarkers::StartFade()
{
    if (m_enabled == 0)
        return;
    const uint64_t now = m_services.clock();
    for (const OwnedMarker& marker : m_markers)
        marker->StartFadeOut(now);
}

MarkerEntity* DestinationMarkers::Add(int32_t level, const Vector3f& position, const SharedPtr<SceneEntity>& entity,
                                      int32_t markerValue)
{
    if (m_enabled == 0)
        return nullptr;
    SceneRef scene = m_services.currentScene ? m_services.currentScene() : SceneRef();
    if (!scene || scene->Root() == nullptr || (!m_groundSprite && !m_model))
        return nullptr;
    const uint64_t now = m_services.clock();
    // The marker's reference to its target is counted before the node and the marker are
    // written: a count is a locked operation, which waits for every store before it to land.
    SharedPtr<SceneEntity> target = entity;

    SceneNode* node = AllocateSceneNode();
    scene->Root()->AddChild(*node);
    OwnedMarker marker(new MarkerEntity(node, std::move(scene), m_services.markerServices, level, now));
    if (markerValue == -1 && m_groundSprite)
        marker->SetSprite(m_groundSprite);
    // The target first: its kind and footprint give the copy its colour and scale before the one
    // placement below.
    marker->SetTarget(std::move(target));
    LoadOwnedModel();
    // The copy: made in the spare block, else in a new pool slot; none before the model is drawable.
    SharedPtr<Model> made;
    SharedPtr<Model>* copy = &made;
    if (m_model && m_model->state == ModelState::Finalised) {
        if (m_spareCopy.IsHeld()) {
            copy = &m_spareCopy.MakeCopyOf(*m_model);
        } else {
            made = MakePooledModel();
            if (made && !made->InitCopy(*m_model, ModelCopyMode::ShareGeometry))
                made.Reset();
        }
    }
    marker->PlaceAsDestination(std::move(*copy), position, now);

    m_markers.push_back(std::move(marker));
    return m_markers.back().get();
}

void DestinationMarkers::LoadOwnedModel()
{
    // Pending leaves the model empty for a later frame to ask again; a model the archive does not
    // have is not asked for again until the script chooses another.
    if (!m_model || m_model->state != ModelState::Empty || m_modelMissing || m_services.markerServices == nullptr)
        return;
    if (m_services.markerServices->LoadModelData(*m_model) == ArchiveStatus::NotFound)
        m_modelMissing = true;
}

void DestinationMarkers::Update()
{
    LoadOwnedModel();
    if (m_markers.empty())
        return;
    const uint64_t now = m_services.clock();
    // Faded markers leave; the others keep their order. Retiring leaves the list as it is (only
    // the marker goes), so its ends are read once.
    OwnedMarker* const end = m_markers.data() + m_markers.size();
    OwnedMarker* kept = m_markers.data();
    for (OwnedMarker* marker = kept; marker != end; ++marker) {
        if ((*marker)->IsFadedOut(now))
            Retire(*marker);
        else if (kept++ != marker)
            kept[-1] = std::move(*marker);
    }
    // What is left past the kept markers is empty.
    m_markers.erase(m_markers.begin() + (kept - m_markers.data()), m_markers.end());
    for (const OwnedMarker& marker : m_markers)
        marker->Refresh(now);
}

void DestinationMarkers::Retire(OwnedMarker& marker)
{
    // The copy is let go first, as the marker's destructor does.
    SharedPtr<Model> copy = marker->TakeModel();
    // Only a copy no one else holds, not even weakly (an overlay list of the frame), is kept; a
    // spare already kept lets this one go as before.
    if (copy && !m_spareCopy.IsHeld() && copy.UseCount() == 1 && copy.Block()->WeakCount() == 1)
        m_spareCopy.Keep(std::move(copy));
    copy.Reset();
    marker.reset();
}

void DestinationMarkers::SpareCopyBlock::Keep(SharedPtr<Model> copy)
{
    // What the copy's life left in it goes now, as when the copy itself is let go.
    std::destroy_at(copy.Get());
    m_block = std::move(copy);
}

SharedPtr<Model>& DestinationMarkers::SpareCopyBlock::MakeCopyOf(const Model& source)
{
    std::construct_at(m_block.Get(), source, Model::kSharedGeometryCopy);
    return m_block;
}

void DestinationMarkers::SpareCopyBlock::Reset()
{
    if (!m_block)
        return;
    std::construct_at(m_block.Get());
    m_block.Reset();
}

void DestinationMarkers::SetSpriteAndModel(int32_t spriteId, int32_t modelId)
{
    if (spriteId != m_spriteId) {
        m_spriteId = spriteId;
        m_groundSprite.Reset();
        if (spriteId >= 0 && m_services.findSprite)
            m_groundSprite = m_services.findSprite(spriteId);
    }
    if (modelId != m_modelId) {
        m_modelId = modelId;
        m_modelMissing = false;
        m_model.Reset();
        if (modelId >= 0) {
            m_model = MakePooledModel();
            if (m_model) {
                m_model->InitEmpty();
                // The empty model names the file it is to be built from.
                m_model->modelId = modelId;
            }
        }
    }
}

} // namespace hvn
