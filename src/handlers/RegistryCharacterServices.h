#pragma once

#include "models/requests/DefinitionModels.h"
#include "models/requests/ModelResourceSet.h"
#include "scene/CharacterServices.h"
#include "scene/NonPlayerCharacter.h"

#include <cstdint>
#include <functional>

namespace hvn {

class ConfigDefinitions;
class SpriteCache;

// The icon sprites of characters from the client's sprite cache, kept in its map under their ids
// (so that a frame stays valid while the cache keeps the sprite). Main thread only.
class SpriteCacheIcons final : public IconSpriteSource {
public:
    // Borrowed; must outlive the source.
    explicit SpriteCacheIcons(SpriteCache& sprites) : m_sprites(sprites) {}
    // The sprite's frames; null while it is not loaded or does not exist.
    [[nodiscard]] const SharedSprite* Sprite(int32_t spriteId) override;

private:
    SpriteCache& m_sprites;
    // The last sprite answered, held so that the pointer stays valid until the next question.
    SharedPtr<SharedSprite> m_held;
};

// The character services of the running client: character definitions' models built on the
// asset queue from the models archive and cached with the character type (the primary list in
// the type's first resource set, the animated model's list in its second), movement sets (type
// 32) from the definition registry, the frame's counter and time step, the renderer's particle
// batches, the world render's overlay list and the screen-bounds pass under way.
//
// The registry is looked up at every question, since the application may rebuild it.
//
// Main thread only.
class RegistryCharacterServices final : public CharacterServices, public AppearancePartDefinitions {
public:
    static constexpr uint32_t kCharacterType = 9;
    static constexpr uint32_t kMovementSetType = 32;
    static constexpr uint32_t kBodyPartType = 3;
    static constexpr uint32_t kItemType = 10;

    using Lookup = std::function<ConfigDefinitions*()>;

    // `particleBatches` may be null. Everything given is borrowed and must outlive the services.
    RegistryCharacterServices(Lookup registry, const ModelRequestContext& models, ParticleBatchFinder* particleBatches);

    // The frame the next updates belong to: the application's frame counter and the frame's
    // time step in seconds.
    void BeginFrame(int32_t frame, float seconds)
    {
        m_frame = frame;
        m_seconds = seconds;
    }
    // The screen-bounds pass under way; null when none is (characters then list nothing).
    void SetScreenPass(const CharacterScreenView* pass) { m_screen = pass; }
    // The overlay list the characters' shown models join at each update; null: none (borrowed).
    void SetOverlays(OverlayInstanceList* overlays) { m_overlays = overlays; }

    // Pending while the registry or the character type is not there; the definition's own list
    // otherwise (a definition with a variant table stands for itself here: the character has
    // already resolved its variant).
    [[nodiscard]] ArchiveStatus RequestDefinitionModel(const TransformableDefinition& definition, bool alternative,
                                                       AssetHandle& handle) override;
    [[nodiscard]] int32_t FrameCounter() const override { return m_frame; }
    [[nodiscard]] float FrameSeconds() const override { return m_seconds; }
    [[nodiscard]] ParticleBatchFinder* ParticleBatches() override { return m_particleBatches; }
    [[nodiscard]] OverlayInstanceList* Overlays() override { return m_overlays; }
    [[nodiscard]] bool ResolveScreen(SceneView* view, CharacterScreenView& out) override;
    [[nodiscard]] SharedPtr<AnimationSetDefinition> FindMovementSet(int32_t id) override;
    // Player appearances: built with the same model requests; body parts (type 3) and items
    // (type 10) from the registry once it is ready, coloured from its palettes; a transform is a
    // character definition's primary model.
    [[nodiscard]] const ModelRequestContext* AppearanceModels() override { return &m_models; }
    [[nodiscard]] AppearancePartDefinitions* AppearanceParts() override { return this; }
    [[nodiscard]] SharedPtr<ModelSetDefinition> FindBodyPart(int32_t id) override;
    [[nodiscard]] SharedPtr<ItemDefinition> FindItem(int32_t id) override;
    [[nodiscard]] ArchiveStatus RequestOverrideModel(int32_t id, AssetHandle& out) override;
    // The two list tables of the registry's global record 3, once the registry is ready.
    [[nodiscard]] const GlobalRecord3::ListTable* Palette(int32_t list) override;
    // One cache for every player; emptied when the application has rebuilt the registry, whose
    // definitions the kept parts were made from.
    [[nodiscard]] AppearancePartCache* SharedParts() override;

private:
    // The registry while it is ready and has the type's manager; null otherwise.
    [[nodiscard]] ConfigDefinitions* ReadyRegistry(uint32_t type) const;

    Lookup m_registry;
    ModelRequestContext m_models;
    ParticleBatchFinder* m_particleBatches;
    const CharacterScreenView* m_screen = nullptr;
    OverlayInstanceList* m_overlays = nullptr;
    int32_t m_frame = 0;
    float m_seconds = 0.0f;
    AppearancePartCache m_parts;
    const ConfigDefinitions* m_partsRegistry = nullptr;
};

} // namespace hvn
