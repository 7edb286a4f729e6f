#include "handlers/DestinationMarkers.h"

#include "core/Matrix44.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "scene/MarkerEntity.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace hvn {

namespace {

// A footprint is measured in tiles of 512 world units.
constexpr float kTileUnits = 512.0f;

} // namespace

DestinationMarker::DestinationMarker(SceneNode* node, SceneRef scene, int32_t level, uint64_t now)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::Marker), level)
{
    node->owner = this;
    m_appear.SetTarget(0.0f, 0, now);
    m_appear.SetTarget(1.0f, kAppearMs, now);
    m_pulse.SetTarget(0.5f, 0, now);
    m_pulse.SetTarget(0.0f, kPulseMs, now);
    SetColour(kDefaultColour);
}

DestinationMarker::~DestinationMarker()
{
    m_followed.Reset();
    m_sprite.Reset();
    m_modelCopy.Reset();
}

uint32_t DestinationMarker::ColourForKind(int32_t kind)
{
    return MarkerEntity::TintForKind(kind);
}

float DestinationMarker::ScaleForFootprint(float tilesX, float tilesZ)
{
    return MarkerEntity::ScaleForFootprint(tilesX, tilesZ);
}

void DestinationMarker::StartFade(uint64_t now)
{
    if (m_fading != 0)
        return;
    m_fading = 1;
    m_appear.SetTarget(0.0f, kFadeMs, now);
}

bool DestinationMarker::IsFadedOut(uint64_t now) const
{
    return m_fading != 0 && now >= m_appear.endTime && m_appear.ValueAt(now) <= 0.0f;
}

void DestinationMarker::Follow(SharedPtr<SceneEntity> entity)
{
    if (!entity || entity == m_followed)
        return;
    m_following = 0;
    m_followed = std::move(entity);
    SetColour(ColourForKind(m_followed->Kind()));
    RecomputeScale();
}

void DestinationMarker::SetModelCopy(SharedPtr<Model> copy)
{
    m_modelCopy = std::move(copy);
    if (!m_modelCopy)
        return;
    SetColour(m_followed ? ColourForKind(m_followed->Kind()) : kDefaultColour);
    if (m_following != 0) {
        const Matrix44& world = Node()->UpdateWorldMatrix();
        std::memcpy(m_modelCopy->drawParams.modelMatrix, world.m, sizeof world.m);
        return;
    }
    RecomputeScale();
    PlaceModel();
}

void DestinationMarker::Refresh(uint64_t now)
{
    if (m_followed && m_followed->Node() != nullptr) {
        const Vector3f at = m_followed->GetWorldPosition();
        SetPosition(Vector3f {at.x, 0.0f, at.z});
        PlaceModel();
    } else if (!m_groundFitted) {
        PlaceModel();
    }
    if (m_modelCopy) {
        float* tint = m_modelCopy->drawParams.tint;
        std::copy(m_colour.begin(), m_colour.end(), tint);
        tint[3] = m_colour[3] * m_appear.ValueAt(now);
        m_modelCopy->drawParams.level = Level();
    }
}

bool DestinationMarker::IsVisibleOnLevel() const
{
    return Node() != nullptr && Node()->parent != nullptr && m_modelCopy;
}

void DestinationMarker::SetColour(uint32_t rgba)
{
    for (size_t i = 0; i < 4; ++i)
        m_colour[i] = float((rgba >> (24 - 8 * i)) & 0xFF) / 255.0f;
}

void DestinationMarker::RecomputeScale()
{
    m_scale = 1.0f;
    if (!m_followed || m_followed->Node() == nullptr)
        return;
    const SceneNode& node = *m_followed->Node();
    if (!node.HasFlag(SceneNode::kHasBounds))
        return;
    const BoundingBox& box = node.localBox;
    m_scale = ScaleForFootprint((box.max.x - box.min.x) / kTileUnits, (box.max.z - box.min.z) / kTileUnits);
}

void DestinationMarker::PlaceModel()
{
    if (!m_modelCopy || !GetScene())
        return;
    Matrix44 transform = Node()->UpdateWorldMatrix();
    m_groundFitted = GetScene()->FitBoxToGround(Level(), m_modelCopy->bounds, transform, 0);
    for (size_t axis = 0; axis < 3; ++axis)
        for (size_t i = 0; i < 3; ++i)
            transform.m[axis * 4 + i] *= m_scale;
    std::memcpy(m_modelCopy->drawParams.modelMatrix, transform.m, sizeof transform.m);
}

void* DestinationMarker::operator new(size_t)
{
    // The class is final, so a pool slot always fits.
    return Pool::AcquireOrAllocate("DestinationMarker: out of memory");
}

void DestinationMarker::operator delete(void* pointer)
{
    Pool::ReleaseOrFree(pointer);
}

void DestinationMarkers::MarkerRelease::operator()(DestinationMarker* marker) const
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
        marker->StartFade(now);
}

DestinationMarker* DestinationMarkers::Add(int32_t level, const Vector3f& position,
                                           const SharedPtr<SceneEntity>& entity, int32_t markerValue)
{
    if (m_enabled == 0)
        return nullptr;
    SceneRef scene = m_services.currentScene ? m_services.currentScene() : SceneRef();
    if (!scene || scene->Root() == nullptr || (!m_groundSprite && !m_model))
        return nullptr;
    const uint64_t now = m_services.clock();

    SceneNode* node = AllocateSceneNode();
    scene->Root()->AddChild(*node);
    OwnedMarker marker(new DestinationMarker(node, std::move(scene), level, now));
    marker->SetPosition(position);

    if (markerValue == -1 && m_groundSprite)
        marker->SetSprite(m_groundSprite);
    if (m_model && m_model->state == ModelState::Finalised) {
        SharedPtr<Model> copy = MakePooledModel();
        if (copy && copy->InitCopy(*m_model, ModelCopyMode::ShareGeometry))
            marker->SetModelCopy(std::move(copy));
    }
    if (entity)
        marker->Follow(entity);
    marker->Refresh(now);

    m_markers.push_back(std::move(marker));
    return m_markers.back().get();
}

void DestinationMarkers::Update()
{
    if (m_markers.empty())
        return;
    const uint64_t now = m_services.clock();
    // Faded markers leave; the others keep their order.
    std::erase_if(m_markers, [now](const OwnedMarker& marker) { return marker->IsFadedOut(now); });
    for (const OwnedMarker& marker : m_markers)
        marker->Refresh(now);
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
        m_model.Reset();
        if (modelId >= 0) {
            m_model = MakePooledModel();
            if (m_model)
                m_model->InitEmpty();
        }
    }
}

} // namespace hvn
