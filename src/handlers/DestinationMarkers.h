#pragma once

#include "core/SharedPtr.h"
#include "core/SmoothedFloat.h"
#include "core/TypePool.h"
#include "core/Vector3f.h"
#include "scene/SceneEntity.h"
#include "textures/sprites/SpriteRef.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

class Model;

// The marker of one destination the player sent an action at: a scene entity of kind Marker
// that stands at the tile, or follows the target entity, and appears, pulses and fades. It holds
// the followed entity, the ground sprite (tile markers) and one copy of the manager's model that
// shares its geometry.
//
// Main thread only.
class DestinationMarker final : public SceneEntity {
public:
    static constexpr uint64_t kAppearMs = 100;
    static constexpr uint64_t kFadeMs = 200;
    static constexpr uint64_t kPulseMs = 375;
    static constexpr uint32_t kDefaultColour = 0xF0E085FF;

    // A marker appearing from `now` at its node, which the caller has hung under the scene's
    // root; the node's owner becomes the marker.
    DestinationMarker(SceneNode* node, SceneRef scene, int32_t level, uint64_t now);
    // Lets the followed entity, the sprite and the model copy go, then the entity base.
    ~DestinationMarker() override;

    // Markers come from a small pool of their own (a click makes one and the one before fades
    // out within a fifth of a second, so a few slots serve steady clicking), the heap beyond it.
    static constexpr int32_t kPoolCapacity = 8;
    static void* operator new(size_t size);
    static void operator delete(void* pointer);
    [[nodiscard]] bool IsFromPool() const { return Pool::Owns(this); }

    // The colour (RGBA) of a marker following an entity of that kind; kDefaultColour for kinds
    // past 12 and for tile markers.
    [[nodiscard]] static uint32_t ColourForKind(int32_t kind);
    // The footprint scale of a followed entity from its node's local box, in tiles:
    // max(1, min(a, b)), and x 1.25 when one side is more than 1.5 times the other.
    [[nodiscard]] static float ScaleForFootprint(float tilesX, float tilesZ);

    // Starts the fade (appear to 0 over kFadeMs from now) unless it is already fading.
    void StartFade(uint64_t now);
    // Fading and faded out: what the manager removes.
    [[nodiscard]] bool IsFadedOut(uint64_t now) const;

    // Follows `entity` (the marker's colour and scale come from it); nothing when it is the one
    // followed already.
    void Follow(SharedPtr<SceneEntity> entity);
    void SetSprite(SpriteRefPtr sprite) { m_sprite = std::move(sprite); }
    // Holds the model copy with the marker's colour and places it on the ground at the marker.
    void SetModelCopy(SharedPtr<Model> copy);

    // The frame's step: a following marker moves to its entity; the copy takes the ground fit
    // at the marker scaled by the footprint, the colour and alpha = appear.
    void Refresh(uint64_t now);

    // SceneEntity.
    // True while the marker's node hangs in the scene and carries the model copy to draw.
    [[nodiscard]] bool IsVisibleOnLevel() const override;

    [[nodiscard]] const SmoothedFloat& Appear() const { return m_appear; }
    [[nodiscard]] const SmoothedFloat& Pulse() const { return m_pulse; }
    [[nodiscard]] bool IsFading() const { return m_fading != 0; }
    [[nodiscard]] const SharedPtr<SceneEntity>& Followed() const { return m_followed; }
    [[nodiscard]] const SpriteRefPtr& Sprite() const { return m_sprite; }
    [[nodiscard]] bool GroundFlag() const { return m_groundFlag != 0; }
    [[nodiscard]] float Scale() const { return m_scale; }
    [[nodiscard]] const std::array<float, 4>& Colour() const { return m_colour; }
    [[nodiscard]] Model* ModelCopy() const { return m_modelCopy.Get(); }

private:
    using Pool = TypePool<DestinationMarker, kPoolCapacity, void, OwnerThreadOnly>;

    void SetColour(uint32_t rgba);
    void RecomputeScale();
    // The copy's world matrix: the node's transform tilted to the ground under the copy's box,
    // its axes scaled by the marker's scale. While the ground under it is loading the copy stands
    // upright at the node, and the fit is tried again on the next refresh.
    void PlaceModel();

    SmoothedFloat m_appear;
    uint8_t m_fading { 0 };
    SmoothedFloat m_pulse;
    SharedPtr<SceneEntity> m_followed;
    SpriteRefPtr m_sprite;
    uint8_t m_groundFlag { 1 };
    SharedPtr<Model> m_modelCopy;
    uint8_t m_following { 0 };
    float m_scale { 1.0f };
    std::array<float, 4> m_colour {};
    bool m_groundFitted { false };
};

// The application's destination markers: the markers placed so far (older ones fading), the
// sprite and model a script chose for them, and the ground sprite and model those ids stand for.
// A marker is made under the current scene's root; it leaves the list once faded out, and every
// marker goes when the scenes are reset.
//
// Main thread only.
class DestinationMarkers {
public:
    struct Services {
        // The current scene, or an empty reference.
        std::function<SceneRef()> currentScene;
        // The sprite atlas's entry of a sprite id; empty when there is none.
        std::function<SpriteRefPtr(int32_t spriteId)> findSprite;
        // Milliseconds of the clock the markers' values move by.
        std::function<uint64_t()> clock;
    };

    explicit DestinationMarkers(Services services);
    virtual ~DestinationMarkers();
    DestinationMarkers(const DestinationMarkers&) = delete;
    DestinationMarkers& operator=(const DestinationMarkers&) = delete;

    // Destroys every marker and the owned model.
    virtual void Clear();
    // Destroys every marker (their nodes go back to the pool); the sprite and model stay.
    void ClearMarkers();

    // Starts the fade of every marker not fading yet; nothing while disabled.
    void StartFade();
    // Places a marker at `position` on `level`, following `entity` when one is given; with a
    // marker value of -1 it shows the ground sprite. Nothing without a current scene, without
    // both a sprite and a model, or while disabled. Answers the marker made, or null.
    DestinationMarker* Add(int32_t level, const Vector3f& position, const SharedPtr<SceneEntity>& entity,
                           int32_t markerValue);
    // The frame's step: faded markers leave (their nodes back to the pool), the others refresh.
    void Update();

    // The script's choice: a sprite id (negative: none) looked up in the atlas, and a model id
    // (negative: none) for which a new empty model is made. An id equal to the one held changes
    // nothing.
    void SetSpriteAndModel(int32_t spriteId, int32_t modelId);

    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled != 0; }
    [[nodiscard]] size_t Count() const { return m_markers.size(); }
    [[nodiscard]] DestinationMarker& At(size_t index) const { return *m_markers[index]; }
    [[nodiscard]] int32_t SpriteId() const { return m_spriteId; }
    [[nodiscard]] int32_t ModelId() const { return m_modelId; }
    [[nodiscard]] const SpriteRefPtr& GroundSprite() const { return m_groundSprite; }
    // The model the markers copy; drawable copies are made only once it is finalised.
    [[nodiscard]] Model* OwnedModel() const { return m_model.Get(); }

private:
    // Destroys the marker, then gives its node back to the pool.
    struct MarkerRelease {
        void operator()(DestinationMarker* marker) const;
    };
    using OwnedMarker = std::unique_ptr<DestinationMarker, MarkerRelease>;

    Services m_services;
    uint8_t m_enabled { 1 };
    std::vector<OwnedMarker> m_markers;
    int32_t m_spriteId { -1 };
    int32_t m_modelId { -1 };
    SpriteRefPtr m_groundSprite;
    SharedPtr<Model> m_model;
};

} // namespace hvn
