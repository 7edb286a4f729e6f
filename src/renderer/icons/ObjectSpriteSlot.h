#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "models/requests/ModelRequest.h"
#include "shaders/BlockEffects.h"
#include "shaders/EffectOverrideScope.h"

#include <cstdint>

namespace hvn {

class ItemDefinition;
class Model;
class ShaderEffectRegistry;
struct SpriteRef;

// What an item icon is drawn with: the definitions, the model requester, the interface atlas,
// the canvas, the two object-sprite targets with the icon camera and outline, and the renderer's
// sunlight and effect switches. The renderer's implementation draws with GL; tests record.
//
// Main thread only.
class ObjectSpriteHost {
public:
    // Which of the two object-sprite targets ("ObjectSprite0", "ObjectSprite1").
    enum class Target : uint8_t { Main = 0, Overlay = 1 };

    // The item definition of `id`: Pending while the registry or the definition loads, NotFound
    // when it does not exist.
    [[nodiscard]] virtual SharedRef<ItemDefinition> FindItem(int32_t id, ArchiveStatus& status) = 0;
    // The item's model into `handle` (with the caller's model resource set when `resourceSet`).
    [[nodiscard]] virtual ArchiveStatus RequestModel(const ItemDefinition& item, AssetHandle& handle,
                                                     bool resourceSet) = 0;
    // The handle holds a finished model whose GPU resources are ready.
    [[nodiscard]] virtual bool IsUsable(AssetHandle& handle) = 0;
    // The placed atlas entry of an icon key; empty when the atlas does not hold it.
    [[nodiscard]] virtual SharedPtr<SpriteRef> FindSprite(uint64_t key) = 0;
    // Flushes the canvas's pending quads and makes both targets when missing; false while one
    // cannot be made.
    [[nodiscard]] virtual bool PrepareTargets() = 0;
    // The canvas clip rectangle and target size: saved, set to the icon's (1, 1, 36, 32) and
    // 36 x 32, and put back.
    virtual void SaveCanvas() = 0;
    virtual void SetIconCanvas() = 0;
    virtual void RestoreCanvas() = 0;
    // Depth test less on the main context; the target cleared to (0, 0, 0, 0) and depth 1.
    virtual void ClearTarget(Target target) = 0;
    // Draws the model with the item's icon camera into the target (outlined by the
    // post-processing chain with `outlinePass`); false when some part's GPU buffers were not ready.
    [[nodiscard]] virtual bool RenderModel(const ItemDefinition& item, Model& model, uint8_t outlineMode,
                                           uint32_t outlineColour, bool linkedZoom, Target target,
                                           bool outlinePass) = 0;
    // Alpha-blends the overlay target over the main one, depth off.
    virtual void DrawOverlay() = 0;
    // Makes the key's 36 x 32 atlas cell and copies the main target's icon pixels into it; empty
    // when the atlas cannot take it.
    [[nodiscard]] virtual SharedPtr<SpriteRef> PlaceSprite(uint64_t key) = 0;
    // Null when the renderer has none.
    [[nodiscard]] virtual SunlightEffect* Sunlight() = 0;
    [[nodiscard]] virtual ShaderEffectRegistry* Effects() = 0;

protected:
    ~ObjectSpriteHost() = default;
};

// Sets the icon light (white ambient, sun 1.25 from (50, -10, 50)) on the sunlight without
// transitions and puts the saved sunlight back when it goes, whichever way the icon draw ends.
class IconLightScope {
public:
    static constexpr std::array<float, 3> kAmbient {1.0f, 1.0f, 1.0f};
    static constexpr std::array<float, 3> kSunColour {1.25f, 1.25f, 1.25f};
    static constexpr std::array<float, 3> kSunDirection {50.0f, -10.0f, 50.0f};

    explicit IconLightScope(SunlightEffect* sunlight);
    ~IconLightScope();
    IconLightScope(const IconLightScope&) = delete;
    IconLightScope& operator=(const IconLightScope&) = delete;

private:
    SunlightEffect* m_sunlight;
    SunlightState m_saved;
};

// Switches the icon's effects over the requested set and back when it goes.
class IconEffectScope {
public:
    explicit IconEffectScope(ShaderEffectRegistry* effects);
    ~IconEffectScope() { m_scope.Restore(); }
    IconEffectScope(const IconEffectScope&) = delete;
    IconEffectScope& operator=(const IconEffectScope&) = delete;

    // Environment, scattering, fog, ambient occlusion, shadows, irradiance, reflection,
    // refraction, specular light, texture atlas and global albedo, caustics, transitions, the
    // sky box and the two stipple fades off; direct sunlight, gamma-correct inputs and Gouraud
    // shading on.
    [[nodiscard]] static EffectOverrideMap Switches();

private:
    EffectOverrideScope m_scope;
};

// One interface component's item icon: its outline, its model handles while the models load,
// and the atlas entry of the icon it shows. GetSprite answers from the atlas by the icon's key,
// and on a miss loads the models, draws them into the object-sprite targets and copies the icon
// into the atlas. Whatever it answers, the canvas, the sunlight and the effect switches are as
// they were before the call.
//
// Main thread only.
class ObjectSpriteSlot {
public:
    // The outline colour is 0xRRGGBB; modes 1 and 2 are outlined, 2 and above also zoom 1.08.
    void SetOutline(uint8_t mode, int32_t colour)
    {
        m_outlineMode = mode;
        m_outlineColour = colour;
    }
    // Builds the models with the caller's model resource set (the player's appearance).
    void SetUseResourceSet(bool use) { m_useResourceSet = use; }

    // The icon of `amount` of item `itemId`: Ready with Sprite() holding it, Pending while
    // something loads (ask again on a later frame), NotFound when the item or its model cannot
    // exist. `changed` is set when the icon's key differs from the one this slot showed.
    [[nodiscard]] ArchiveStatus GetSprite(ObjectSpriteHost& host, int32_t itemId, int32_t amount, bool& changed);

    [[nodiscard]] const SharedPtr<SpriteRef>& Sprite() const { return m_sprite; }
    [[nodiscard]] uint64_t Key() const { return m_key; }
    // Whether the last Ready answer drew a new icon (not found in the atlas).
    [[nodiscard]] bool RenderedNew() const { return m_renderedNew; }
    [[nodiscard]] bool HoldsModels() const { return m_model.HoldsAnything() || m_linkedModel.HoldsAnything(); }

private:
    [[nodiscard]] ArchiveStatus Resolve(ObjectSpriteHost& host, int32_t itemId, int32_t amount,
                                        SharedRef<ItemDefinition>& item);
    void Take(uint64_t key, SharedPtr<SpriteRef> sprite, bool& changed);

    int32_t m_outlineColour = 0;
    uint8_t m_outlineMode = 0;
    bool m_useResourceSet = false;
    bool m_renderedNew = false;
    uint64_t m_key = ~uint64_t(0);
    SharedPtr<SpriteRef> m_sprite;
    AssetHandle m_model;
    AssetHandle m_linkedModel;
};

} // namespace hvn
