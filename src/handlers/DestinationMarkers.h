#pragma once

#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "scene/MarkerEntity.h"
#include "scene/SceneEntity.h"
#include "textures/sprites/SpriteRef.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace hvn {

class MarkerServices;
class Model;

// The application's destination markers: the markers placed so far (older ones fading), the
// sprite and model a script chose for them, and the ground sprite and model those ids stand for.
// A marker is a MarkerEntity made under the current scene's root; it leaves the list once faded
// out, and every marker goes when the scenes are reset.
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
        // What the markers load and draw with; null leaves drawing to the list's own refresh.
        MarkerServices* markerServices = nullptr;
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
    MarkerEntity* Add(int32_t level, const Vector3f& position, const SharedPtr<SceneEntity>& entity,
                           int32_t markerValue);
    // The frame's step: the script's model is built once its file is there, faded markers leave
    // (their nodes back to the pool), the others refresh.
    void Update();

    // The script's choice: a sprite id (negative: none) looked up in the atlas, and a model id
    // (negative: none) for which a new empty model is made. An id equal to the one held changes
    // nothing.
    void SetSpriteAndModel(int32_t spriteId, int32_t modelId);

    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled != 0; }
    [[nodiscard]] size_t Count() const { return m_markers.size(); }
    [[nodiscard]] MarkerEntity& At(size_t index) const { return *m_markers[index]; }
    [[nodiscard]] int32_t SpriteId() const { return m_spriteId; }
    [[nodiscard]] int32_t ModelId() const { return m_modelId; }
    [[nodiscard]] const SpriteRefPtr& GroundSprite() const { return m_groundSprite; }
    // The model the markers copy; drawable copies are made only once it is finalised.
    [[nodiscard]] Model* OwnedModel() const { return m_model.Get(); }

private:
    // Destroys the marker, then gives its node back to the pool.
    struct MarkerRelease {
        void operator()(MarkerEntity* marker) const;
    };
    using OwnedMarker = std::unique_ptr<MarkerEntity, MarkerRelease>;

    // Builds the script's model from its file while it is still empty.
    void LoadOwnedModel();
    // Destroys a marker that leaves; its copy, when nothing else holds it, becomes the spare.
    void Retire(OwnedMarker& marker);

    Services m_services;
    uint8_t m_enabled { 1 };
    std::vector<OwnedMarker> m_markers;
    int32_t m_spriteId { -1 };
    int32_t m_modelId { -1 };
    SpriteRefPtr m_groundSprite;
    SharedPtr<Model> m_model;
    // The pooled block of the copy of the marker that left last, its model destroyed when the
    // marker left (everything the copy held let go then) and made again, as the next mark's copy,
    // in the same storage: a click and the fade of the marker before it follow each other, so a
    // mark takes neither a pool slot nor a new block, nor builds an empty model only to copy into
    // it. Nothing but this holds the block, and no one reads the storage while it holds no model.
    class SpareCopyBlock {
    public:
        SpareCopyBlock() = default;
        SpareCopyBlock(const SpareCopyBlock&) = delete;
        SpareCopyBlock& operator=(const SpareCopyBlock&) = delete;
        ~SpareCopyBlock() { Reset(); }
        [[nodiscard]] bool IsHeld() const { return bool(m_block); }
        // Destroys the model of `copy`, which nothing else holds, even weakly, and keeps its block.
        void Keep(SharedPtr<Model> copy);
        // Makes a copy of source sharing its geometry in the block and answers the reference that
        // holds it, for the caller to move out at once (nothing is held after). The reference is
        // handed over where it has lain since the block was kept: a copy of it made just before
        // would be read back whole while its halves are still being stored.
        [[nodiscard]] SharedPtr<Model>& MakeCopyOf(const Model& source);
        // A new empty model made in the block, then the block let go (its release destroys it).
        void Reset();

    private:
        SharedPtr<Model> m_block;
    };
    SpareCopyBlock m_spareCopy;
    // The models archive answered NotFound for the script's model.
    bool m_modelMissing { false };
};

} // namespace hvn
