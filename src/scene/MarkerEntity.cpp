#include "scene/MarkerEntity.h"

#include "core/BoundingBox.h"
#include "core/InlineNodeArena.h"
#include "core/Vector4f.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/MapSquare.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TileFlagGrid.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <xmmintrin.h>

namespace hvn {

namespace {

constexpr float kMarkerTileUnits = 512.0f;
constexpr int32_t kMarkerSquareShift = 15;
// Height of the icon over its anchor: above the marker itself, above a low target (plus its
// height), or below the model's box when the target is tall.
constexpr float kSelfOffset = 300.0f;
constexpr float kTargetOffset = 150.0f;
constexpr float kTallTargetOffset = -400.0f;
constexpr float kTallTarget = 1024.0f;
// Icons hung under a model's box sit this many pixels lower.
constexpr float kBoxScreenOffset = 15.0f;
// The bob of the pulse in pixels and the share of the size it takes away.
constexpr float kPulseRise = 8.0f;
constexpr float kPulseShrink = 0.1f;

bool Project(const WorldViewInfo& view, const Vector3f& point, float& sx, float& sy)
{
    const Vector4f c = Matrix44::Transform({point.x, point.y, point.z, 1.0f}, view.viewProjection);
    // A point behind the eye would land mirrored on the screen.
    if (!(c.w > 0.0f))
        return false;
    sx = c.x / c.w;
    sy = -(c.y / c.w);
    return true;
}

// The channels of a 0xRRGGBBAA tint as fractions of 255.
constexpr std::array<float, 4> TintChannels(uint32_t tint)
{
    std::array<float, 4> channels {};
    for (size_t i = 0; i < 4; ++i)
        channels[i] = float((tint >> (24 - 8 * i)) & 0xFF) / 255.0f;
    return channels;
}

// The tints over kinds 0 and 12, 1 and 3 (0xRRGGBBAA).
constexpr uint32_t kCyanTint = 0x13E8DCFF;
constexpr uint32_t kYellowTint = 0xF0C800FF;
constexpr uint32_t kOrangeTint = 0xE0A65AFF;

// Every tint a marker takes, converted once: a mark sets its tint up to three times.
constexpr std::array<float, 4> kDefaultTintChannels = TintChannels(MarkerEntity::kDefaultTint);
constexpr std::array<float, 4> kCyanTintChannels = TintChannels(kCyanTint);
constexpr std::array<float, 4> kYellowTintChannels = TintChannels(kYellowTint);
constexpr std::array<float, 4> kOrangeTintChannels = TintChannels(kOrangeTint);

// The converted tints by kind, 0 to 12, as TintForKind gives them: a mark looks its target's up
// with one bounds check instead of two switches.
constexpr std::array<const std::array<float, 4>*, 13> kTintChannelsByKind = {
    &kCyanTintChannels,    &kYellowTintChannels,  &kDefaultTintChannels, &kOrangeTintChannels, &kDefaultTintChannels,
    &kDefaultTintChannels, &kDefaultTintChannels, &kDefaultTintChannels, &kDefaultTintChannels, &kDefaultTintChannels,
    &kDefaultTintChannels, &kDefaultTintChannels, &kCyanTintChannels};

const std::array<float, 4>& TintChannelsForKind(int32_t kind)
{
    if (uint32_t(kind) >= kTintChannelsByKind.size())
        return kDefaultTintChannels;
    return *kTintChannelsByKind[size_t(kind)];
}

// The appear value at `now` for a marker placed then: at the moment its move starts it is the start
// value, which the blend gives there too (its fraction is 0), without the division.
float AppearAt(const SmoothedFloat& appear, uint64_t now)
{
    if (now == appear.startTime && now < appear.endTime)
        return appear.startValue;
    return appear.ValueAt(now);
}

void StoreMatrix(Model& model, const Matrix44& matrix)
{
    RenderInstance::SetWorldMatrix(model, matrix);
}

// The four channels into the model's draw parameters. A copy of known size, which the compiler
// makes one move: std::copy over float arrays that might overlap calls memmove.
void StoreTint(Model& model, const std::array<float, 4>& tint)
{
    static_assert(sizeof model.drawParams.tint == sizeof tint);
    std::memcpy(model.drawParams.tint, tint.data(), sizeof tint);
}

// The scale over the target's local box: 1 without a target in the world or a box. Inline in
// the marker's own steps, which measure on every refresh.
inline float ScaleOver(const SceneEntity* target)
{
    if (target == nullptr || target->Node() == nullptr)
        return 1.0f;
    const BoundingBox& box = target->Node()->localBox;
    if (box.IsEmpty())
        return 1.0f;
    return MarkerEntity::ScaleForFootprint((box.max.x - box.min.x) / kMarkerTileUnits,
                                           (box.max.z - box.min.z) / kMarkerTileUnits);
}

} // namespace

MarkerEntity::MarkerEntity(SceneNode* node, SceneRef scene, MarkerServices* services, int32_t level, uint64_t now)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::Marker), level)
    , m_services(services)
    // The appear value rises from 0 to 1 from now; the pulse starts its first leg down to 0 at its
    // first value. Made whole: both moves start at once, so no value reached so far is carried.
    , m_appear {now, 0.0f, now + kAppearMs, 1.0f}
    , m_pulse {SmoothedFloat {now, kFirstPulseValue, now + kFirstPulseMs, 0.0f}}
    , m_tint(kDefaultTintChannels)
    , m_lastNow(now)
{
    node->owner = this;
}

// The members' own ends let go of the references in the order the header gives.
MarkerEntity::~MarkerEntity() = default;

namespace {

// The markers' slots and the free list over them; main thread only, as the markers are.
static_assert(alignof(MarkerEntity) <= 16, "a slot is aligned as the block is");
alignas(16) unsigned char g_markerSlots[MarkerEntity::kPoolCapacity * sizeof(MarkerEntity)];
constinit NodeArena g_markerArena {g_markerSlots, sizeof(MarkerEntity), MarkerEntity::kPoolCapacity};

} // namespace

void* MarkerEntity::operator new(size_t size)
{
    // The class is final, so a slot always fits.
    return g_markerArena.Allocate(size);
}

void MarkerEntity::operator delete(void* pointer)
{
    if (pointer != nullptr)
        g_markerArena.Release(pointer);
}

bool MarkerEntity::IsFromPool() const
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(this);
    return bytes >= g_markerSlots && bytes < g_markerSlots + sizeof g_markerSlots;
}

uint32_t MarkerEntity::TintForKind(int32_t kind)
{
    switch (kind) {
    case 0:
    case 12:
        return kCyanTint;
    case 1:
        return kYellowTint;
    case 3:
        return kOrangeTint;
    default:
        return kDefaultTint;
    }
}

float MarkerEntity::ScaleForFootprint(float tilesX, float tilesZ)
{
    float scale = std::max(std::min(tilesX, tilesZ), 1.0f);
    if (tilesX > 0.0f && tilesZ > 0.0f && (tilesX / tilesZ > 1.5f || tilesZ / tilesX > 1.5f))
        scale *= 1.25f;
    return scale;
}

void MarkerEntity::UpdateScale()
{
    m_scale = ScaleOver(m_target.Get());
}

void MarkerEntity::UpdateTint()
{
    m_tint = m_target ? TintChannelsForKind(m_target->Kind()) : kDefaultTintChannels;
    if (m_model)
        StoreTint(*m_model, m_tint);
}

void MarkerEntity::SetTarget(const SharedPtr<SceneEntity>& target)
{
    if (!target || target.Get() == m_target.Get())
        return;
    m_target = target;
    FollowTarget();
}

void MarkerEntity::SetTarget(SharedPtr<SceneEntity>&& target)
{
    if (!target || target.Get() == m_target.Get())
        return;
    m_target = std::move(target);
    FollowTarget();
}

void MarkerEntity::FollowTarget()
{
    m_followsNode = 0;
    UpdateTint();
    m_scale = ScaleOver(m_target.Get());
}

void MarkerEntity::SetModel(SharedPtr<Model> model)
{
    AttachModel(std::move(model));
    if (m_model && m_followsNode == 0)
        UpdateScale();
    PlaceModel();
}

void MarkerEntity::AttachModel(SharedPtr<Model> model)
{
    m_model = std::move(model);
    // The tint is kept up to date with the target (SetTarget sets both), so it is only handed on.
    if (m_model)
        StoreTint(*m_model, m_tint);
}

void MarkerEntity::PlaceModel()
{
    if (!m_model)
        return;
    m_placedScale = m_scale;
    m_placedLevel = Level();
    Matrix44 transform = Node()->UpdateWorldMatrix();
    if (m_followsNode != 0) {
        m_groundFitted = true;
        StoreMatrix(*m_model, transform);
        return;
    }
    m_groundFitted = GetScene() && GetScene()->FitBoxToGround(Level(), m_model->bounds, transform, 0);
    // A scale of 1 (a target of a tile or less: nearly every mark) leaves every value as it is.
    if (m_scale != 1.0f) {
        // The three axis rows scaled whole, their fourth value times 1: one product per row.
        const __m128 rowScale = _mm_setr_ps(m_scale, m_scale, m_scale, 1.0f);
        for (size_t axis = 0; axis < 3; ++axis)
            _mm_store_ps(transform.m + 4 * axis, _mm_mul_ps(_mm_load_ps(transform.m + 4 * axis), rowScale));
    }
    StoreMatrix(*m_model, transform);
}

void MarkerEntity::SetAnchorPosition(const Vector3f& point)
{
    Vector3f at = point;
    const SceneRef& scene = GetScene();
    const auto x = int32_t(point.x);
    const auto z = int32_t(point.z);
    if (scene && MapSquare::FromCell(*scene, x >> kMarkerSquareShift, z >> kMarkerSquareShift)) {
        // The ground's height on the marker's level (one up on a raised tile); a height the
        // square cannot answer yet (-1, "unknown") leaves the point's own.
        const auto tile = int32_t(kMarkerTileUnits);
        const int32_t level = Level() + (TileFlagGrid(*scene).IsRaisedTile(x / tile, z / tile) ? 1 : 0);
        int32_t height = 0;
        if (scene->GetGroundHeight(height, level, x, z, 1, 0) == ArchiveStatus::Ready)
            at.y = float(height);
    }
    // The node's own move, as SetPosition makes it (markers do not override it).
    Node()->SetLocalPosition(at);
    m_placedAnchor = point;
    PlaceModel();
}

bool MarkerEntity::IsVisibleOnLevel() const
{
    return Node()->parent != nullptr;
}

void MarkerEntity::Update(Renderer*, int32_t, const Matrix44&)
{
    Refresh(m_services != nullptr ? m_services->NowMilliseconds() : m_lastNow);
}

void MarkerEntity::Refresh(uint64_t now)
{
    m_lastNow = now;
    SceneNode* node = Node();
    if (node->parent == nullptr && m_services != nullptr) {
        SceneRef current = m_services->CurrentScene();
        if (current && current.Get() != GetScene().Get()) {
            ReplaceScene(current);
            current->Root()->AddChild(*node);
        }
    }
    if (!m_model)
        return;
    m_scale = ScaleOver(m_target.Get());
    RefreshModel(m_appear.ValueAt(now), true);
}

void MarkerEntity::PlaceAsDestination(SharedPtr<Model>&& copy, const Vector3f& position, uint64_t now)
{
    m_followsNode = 0;
    AttachModel(std::move(copy));
    // A marker with a copy over an entity in the world is placed over it by the refresh. Any
    // other stands at the position, whose height is 0: the node goes onto the ground there when
    // the square is loaded, so that a marker on a hill does not stand buried under it.
    if (!m_model || !m_target || m_target->Node() == nullptr)
        SetAnchorPosition(position);
    // Refresh without looking for a scene (the node was just hung), measuring the target again
    // (SetTarget has, or there is none) or storing the tint (the model took it as it was attached).
    m_lastNow = now;
    if (m_model)
        RefreshModel(AppearAt(m_appear, now), false);
}

void MarkerEntity::RefreshModel(float appear, bool storeTint)
{
    if (m_model->state == ModelState::Empty && m_services != nullptr) {
        // A build may start the model's draw parameters afresh.
        (void)m_services->LoadModelData(*m_model);
        storeTint = true;
    }
    SceneNode* const targetNode = m_target ? m_target->Node() : nullptr;
    if (targetNode != nullptr) {
        // The target's node's world position, which is what an entity answers for its own.
        Vector3f anchor = targetNode->GetWorldPosition();
        if (m_target->Kind() == int32_t(EntityKind::ItemStack)) {
            anchor.x += 256.0f;
            anchor.z += 256.0f;
        }
        // A target standing still keeps its placement: the fit is made again once the target
        // moves, its footprint or the level changes, or while the ground there was loading.
        if (!m_groundFitted || anchor != m_placedAnchor || m_scale != m_placedScale || Level() != m_placedLevel)
            SetAnchorPosition(anchor);
    } else if (!m_groundFitted) {
        PlaceModel();
    }
    if (storeTint)
        StoreTint(*m_model, m_tint);
    m_model->drawParams.tint[3] = m_tint[3] * std::clamp(appear, 0.0f, 1.0f);
    m_model->drawParams.level = Level();
    if (m_services == nullptr)
        return;
    if (OverlayInstanceList* overlays = m_services->Overlays())
        overlays->Add(m_model);
}

bool MarkerEntity::IconPoint(const WorldViewInfo& view, float& px, float& py)
{
    SceneNode* node = Node();
    const auto anchorPoint = [&]() {
        if (m_model)
            return Vector3f {m_model->drawParams.modelMatrix[12], m_model->drawParams.modelMatrix[13],
                             m_model->drawParams.modelMatrix[14]};
        return node->GetWorldPosition();
    };
    float sx = 0.0f, sy = 0.0f, extra = 0.0f;
    float offset = kTallTargetOffset;
    bool tall = true;
    if (m_anchorOnSelf != 0) {
        offset = kSelfOffset;
        tall = false;
    } else if (m_target && m_target->Node() != nullptr) {
        const BoundingBox& box = m_target->Node()->GetWorldBounds();
        const float h = box.max.y - box.min.y;
        if (!box.IsEmpty() && h < kTallTarget) {
            offset = kTargetOffset + h;
            tall = false;
        }
    }
    const bool usePoint = !tall || !m_model;
    if (usePoint) {
        Vector3f point = anchorPoint();
        point.y += offset;
        if (!Project(view, point, sx, sy))
            return false;
    } else {
        BoundingBox box = m_model->bounds;
        Matrix44 combined;
        std::memcpy(combined.m, m_model->drawParams.modelMatrix, sizeof combined.m);
        BoundingBox::Transform(box, combined);
        float sumX = 0.0f;
        bool first = true;
        for (unsigned corner : {2u, 3u, 6u, 7u}) {
            float cx = 0.0f, cy = 0.0f;
            if (!Project(view, BoundingBox::Corner(box, corner), cx, cy))
                return false;
            sumX += cx;
            sy = first ? cy : std::max(sy, cy);
            first = false;
        }
        sx = sumX * 0.25f;
        extra = kBoxScreenOffset;
    }
    if (sx < -1.0f || sx > 1.0f || sy < -1.0f || sy > 1.0f)
        return false;
    px = (sx + 1.0f) * (float(view.viewportWidth) * 0.5f) + float(view.viewportX);
    py = (sy + 1.0f) * (float(view.viewportHeight) * 0.5f) + float(view.viewportY) + extra;
    return true;
}

void MarkerEntity::DrawIcon(const WorldViewInfo& view, uint64_t now)
{
    WorldIconCanvas* canvas = m_services->IconCanvas();
    float px = 0.0f, py = 0.0f;
    if (canvas == nullptr || !IconPoint(view, px, py))
        return;
    float w = m_pulse.ValueAt(now);
    if (w >= 1.0f)
        m_pulse.SetTarget(0.0f, kPulseMs, now);
    else if (w <= 0.0f)
        m_pulse.SetTarget(1.0f, kPulseMs, now);
    w = std::clamp(w, 0.0f, 1.0f);
    const float s = kPulseShrink * w + (1.0f - kPulseShrink);
    const float gw = float(m_icon.width), gh = float(m_icon.height);
    const float x1 = px - 0.5f * gw * s;
    const float y1 = py - kPulseRise * w - 0.5f * gh * s;
    const float alpha = std::clamp(m_appear.ValueAt(now), 0.0f, 1.0f) * 255.0f;
    const uint32_t colour = 0xFFFFFF00u | (uint32_t(alpha) & 0xFFu);
    DrawIconInWindow(*canvas, m_icon, x1, y1, x1 + gw * s, y1 + gh * s, colour);
}

void MarkerEntity::SubmitForRender(RenderSubmission& submission)
{
    WorldViewInfo view;
    if (!IsVisibleOnLevel() || m_services == nullptr || !m_services->ResolveView(submission, view))
        return;
    if ((view.flags & WorldViewInfo::kFlagOverlay) == 0 || (view.secondFlags & WorldViewInfo::kSecondNoIcons) != 0)
        return;
    const uint64_t now = m_services->NowMilliseconds();
    if (m_icon.IsValid())
        DrawIcon(view, now);
    if (m_model && m_model->state == ModelState::Finalised) {
        const float fade = m_appear.ValueAt(now);
        Matrix44 local;
        local.m[0] = local.m[5] = local.m[10] = fade;
        RenderInstance::SetLocalMatrix(*m_model, local);
        m_services->SubmitModel(*m_model, submission);
    }
}

} // namespace hvn
