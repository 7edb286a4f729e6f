#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "core/SmoothedFloat.h"
#include "core/Vector3f.h"
#include "scene/SceneEntity.h"
#include "scene/WorldEntityServices.h"
#include "textures/sprites/SpriteRef.h"

#include <array>
#include <cstdint>

namespace hvn {

class Model;

// What markers need beyond the common world-entity services: the current scene (a marker whose
// node lost its parent hangs itself under the new one) and the loading of an empty model.
class MarkerServices : public WorldEntityServices {
public:
    [[nodiscard]] virtual SceneRef CurrentScene() = 0;
    // Fetches the file of model->modelId from the models archive and builds the empty model
    // from it when Ready; Pending and NotFound leave it empty. NotFound as well while the
    // renderer has no model data or the archive is not open.
    [[nodiscard]] virtual ArchiveStatus LoadModelData(Model& model) = 0;
};

// A marker over a point of the world or over another entity (entity kind 13): an interface
// graphic drawn on screen above the marked place, bobbing and pulsing, and an optional model
// hung at the place that fades in. The player's destination markers are markers too: they stand
// at the tile or follow the target, carry a copy of the destination model tinted by the target's
// kind, and keep the ground sprite the script chose. Made and owned by a marker list; the entity
// updates and draws itself. Main thread only.
class MarkerEntity final : public SceneEntity {
public:
    static constexpr uint64_t kAppearMs = 100;
    static constexpr uint64_t kFadeOutMs = 200;
    static constexpr uint64_t kFirstPulseMs = 375;
    static constexpr uint64_t kPulseMs = 750;
    // Where the pulse starts before its first leg down to 0.
    static constexpr float kFirstPulseValue = 0.5f;
    // The tint of markers without a target or over entities of kinds past 12 (0xRRGGBBAA).
    static constexpr uint32_t kDefaultTint = 0xF0E085FF;

    // A marker on `level` appearing from `now`; its node hangs under the scene root already.
    // `services` may be null: such a marker neither loads nor draws on its own.
    MarkerEntity(SceneNode* node, SceneRef scene, MarkerServices* services, int32_t level, uint64_t now);
    // Lets the model, the icon, the ground sprite and the target go, then the entity base.
    ~MarkerEntity() override;

    // Markers come from a small pool of their own (a click makes one and the one before fades
    // out within a fifth of a second, so a few slots serve steady clicking), the heap beyond it.
    // The pool is a free list over a block of slots: a slot is taken and given back in a few
    // instructions, which a mark on every click pays.
    static constexpr int32_t kPoolCapacity = 8;
    static void* operator new(size_t size);
    static void operator delete(void* pointer);
    [[nodiscard]] bool IsFromPool() const;

    // The tint (0xRRGGBBAA) over an entity of that kind.
    [[nodiscard]] static uint32_t TintForKind(int32_t kind);
    // The scale over a footprint of tilesX x tilesZ tiles: max(1, min(x, z)), times 1.25 when
    // both are positive and one side is more than 1.5 times the other.
    [[nodiscard]] static float ScaleForFootprint(float tilesX, float tilesZ);

    // The scale from the target's local box (1 without a target).
    void UpdateScale();
    // The model's tint from the target's kind.
    void UpdateTint();
    // Places the node at the point, on the ground when the map square there is loaded, and
    // the model at the node: unchanged when it follows the node, else scaled and fitted to the
    // ground.
    void SetAnchorPosition(const Vector3f& point);

    // Marks another entity (a different one only): the model no longer follows the node, and
    // tint and scale come from the target.
    void SetTarget(const SharedPtr<SceneEntity>& target);
    // As above, taking over the caller's reference (a different entity's; else it is let go).
    void SetTarget(SharedPtr<SceneEntity>&& target);
    void SetIcon(const WorldIcon& icon) { m_icon = icon; }
    // The ground sprite of a tile destination; it is kept for the marker but not drawn.
    void SetSprite(SpriteRefPtr sprite) { m_sprite = std::move(sprite); }
    void SetModel(SharedPtr<Model> model);
    // SetModel without the placement: the model takes the tint; the scale stays as the target
    // last gave it, and the next Refresh (which measures the target again) or SetAnchorPosition
    // places the model.
    void AttachModel(SharedPtr<Model> model);
    // Hands the model over to a caller that recycles it; the marker is left without one.
    [[nodiscard]] SharedPtr<Model> TakeModel() { return std::move(m_model); }
    void SetAnchorOnSelf(bool onSelf) { m_anchorOnSelf = onSelf ? 1 : 0; }
    void SetFollowsNode(bool follows) { m_followsNode = follows ? 1 : 0; }
    // The marker list sends the marker away: the appear fade runs to 0 over 200 ms. Inline, as
    // the next query: the list asks them of every marker on every click and every frame.
    void StartFadeOut(uint64_t now)
    {
        if (m_fadingOut != 0)
            return;
        m_fadingOut = 1;
        m_appear.SetTarget(0.0f, kFadeOutMs, now);
    }
    // Fading and faded out (the fade has run its course): what the marker list removes. A marker
    // told to fade at the moment it appeared is already at 0: it still has its 200 ms.
    [[nodiscard]] bool IsFadedOut(uint64_t now) const
    {
        return m_fadingOut != 0 && now >= m_appear.endTime && m_appear.ValueAt(now) <= 0.0f;
    }

    // The step of a tick at `now`: re-hangs a marker whose scene was rebuilt, loads an empty
    // model, follows the target, fits a model whose ground was still loading, and gives the model
    // its alpha (the appear value) and level. Update runs it at the services' time.
    void Refresh(uint64_t now);
    // Makes a marker just made at `now` (hung under its scene's root, and given its target when it
    // has one) a destination marker: its model, when `copy` is one, is fitted to the ground rather
    // than hung at the node; a marker with a copy over an entity in the world stands over it, any
    // other at `position`. Then the first refresh, at `now`.
    void PlaceAsDestination(SharedPtr<Model>&& copy, const Vector3f& position, uint64_t now);

    // SceneEntity.
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    void SubmitForRender(RenderSubmission& submission) override;
    // Visible while the node has a parent.
    [[nodiscard]] bool IsVisibleOnLevel() const override;

    [[nodiscard]] const SmoothedFloat& Appear() const { return m_appear; }
    [[nodiscard]] const SmoothstepFloat& Pulse() const { return m_pulse; }
    [[nodiscard]] float Scale() const { return m_scale; }
    [[nodiscard]] const std::array<float, 4>& Tint() const { return m_tint; }
    [[nodiscard]] const SharedPtr<Model>& GetModel() const { return m_model; }
    [[nodiscard]] bool IsFadingOut() const { return m_fadingOut != 0; }
    [[nodiscard]] const SharedPtr<SceneEntity>& Target() const { return m_target; }
    [[nodiscard]] const SpriteRefPtr& Sprite() const { return m_sprite; }
    [[nodiscard]] bool GroundFlag() const { return m_groundFlag != 0; }
    [[nodiscard]] bool FollowsNode() const { return m_followsNode != 0; }

private:
    // The icon's screen point (pixels) for this view; false when it lies outside.
    [[nodiscard]] bool IconPoint(const WorldViewInfo& view, float& px, float& py);
    void DrawIcon(const WorldViewInfo& view, uint64_t now);
    // Refresh from the model on: the model loaded, placed over the target and given its alpha
    // (the tint's times `appear`, the appear value now) and level. Requires a model. With
    // `storeTint` false the model's tint is taken to hold the marker's already.
    inline void RefreshModel(float appear, bool storeTint);
    // The model's world matrix: the node's when it follows the node, else the node's transform
    // tilted to the ground under the model's box and scaled. While the ground there is loading
    // the model stands upright at the node, and the fit is tried again on the next refresh.
    void PlaceModel();
    // SetTarget's steps once the new target is held: tint and scale from it, the model no longer
    // following the node.
    void FollowTarget();

    MarkerServices* m_services;
    SmoothedFloat m_appear;
    uint8_t m_fadingOut { 0 };
    SmoothstepFloat m_pulse;
    // The references are declared so that they go in the order the destructor names: the model,
    // the icon, the ground sprite, then the target (members end in reverse order).
    SharedPtr<SceneEntity> m_target;
    SpriteRefPtr m_sprite;
    WorldIcon m_icon;
    uint8_t m_anchorOnSelf { 1 };
    SharedPtr<Model> m_model;
    float m_scale { 1.0f };
    uint8_t m_followsNode { 1 };
    std::array<float, 4> m_tint {};
    uint8_t m_groundFlag { 1 };
    bool m_groundFitted { false };
    // What the model was last placed for: the anchor point asked for, the scale and the level. A
    // target standing still is not fitted to the ground again each refresh.
    Vector3f m_placedAnchor {};
    float m_placedScale { 0.0f };
    int32_t m_placedLevel { 0 };
    uint64_t m_lastNow { 0 };
};

} // namespace hvn
