#pragma once
// An object-sprite host that records what the icon slot asks: items by id, models that are ready
// once `modelsBuilt` is set, an atlas map, the draws with the light and switches they saw, and a
// real effect registry whose sunlight and switches the slot changes.

#include "core/HeapShared.h"
#include "definitions/ItemDefinition.h"
#include "models/Model.h"
#include "models/build/ModelBuildInput.h"
#include "renderer/icons/ObjectSpriteSlot.h"
#include "shaders/RecordingEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "textures/sprites/SpriteRef.h"

#include <map>
#include <set>
#include <vector>

namespace hvn::test {

struct IconDraw {
    int32_t itemId;
    uint8_t mode;
    uint32_t colour;
    bool linkedZoom;
    ObjectSpriteHost::Target target;
    bool outlinePass;
    // What the draw saw of the world's switches and light.
    bool directLight;
    bool fog;
    std::array<float, 3> ambient;
    // Every switch as the draw saw it.
    ShaderEffectSet requested;
};

class RecordingSpriteHost final : public ObjectSpriteHost {
public:
    RecordingSpriteHost()
    {
        effects.Enable(kEffectFogDistance);
        effects.Enable(kEffectSsao);
        SunlightState state;
        state.SetDefaults();
        Sun().SetState(state);
    }

    SunlightEffect& Sun() { return effects.EffectAs<SunlightEffect>(kEffectSunlightDirectLighting); }

    // Items by id; a missing id is NotFound, one in `pendingItems` Pending.
    void AddItem(int32_t id, std::array<std::array<uint16_t, 2>, 4> pairs = {{{0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF},
                                                                            {0xFFFF, 0xFFFF}, {0xFFFF, 0xFFFF}}})
    {
        auto item = MakeHeapShared<ItemDefinition>(nullptr, id);
        item->templatePairs = pairs;
        items[id] = item;
    }

    SharedRef<ItemDefinition> FindItem(int32_t id, ArchiveStatus& status) override
    {
        auto it = items.find(id);
        status = it == items.end() ? ArchiveStatus::NotFound : ArchiveStatus::Ready;
        return it == items.end() ? SharedRef<ItemDefinition>() : it->second;
    }
    ArchiveStatus RequestModel(const ItemDefinition& item, AssetHandle& handle, bool) override
    {
        ++modelRequests;
        if (missingModels.count(item.Id()) != 0)
            return ArchiveStatus::NotFound;
        if (!handle.HoldsAnything())
            handle.Assign(MakePooledModel());
        return ArchiveStatus::Ready;
    }
    bool IsUsable(AssetHandle& handle) override { return modelsBuilt && handle.GetModel(); }
    SharedPtr<SpriteRef> FindSprite(uint64_t key) override
    {
        auto it = atlas.find(key);
        return it == atlas.end() ? SharedPtr<SpriteRef>() : it->second;
    }
    bool PrepareTargets() override { return true; }
    void SaveCanvas() override { ++canvasDepth; }
    void SetIconCanvas() override { iconCanvas = true; }
    void RestoreCanvas() override
    {
        --canvasDepth;
        iconCanvas = false;
    }
    void ClearTarget(Target target) override { clears.push_back(target); }
    bool RenderModel(const ItemDefinition& item, Model&, uint8_t mode, uint32_t colour, bool linkedZoom, Target target,
                     bool outlinePass) override
    {
        draws.push_back({item.Id(), mode, colour, linkedZoom, target, outlinePass,
                         effects.Requested().Has(kEffectSunlightDirectLighting), effects.Requested().Has(kEffectFogDistance),
                         Sun().BlockData().ambientColour, effects.Requested()});
        return buffersReady && unreadyBuffers.count(item.Id()) == 0;
    }
    void DrawOverlay() override { ++overlays; }
    SharedPtr<SpriteRef> PlaceSprite(uint64_t key) override
    {
        SharedPtr<SpriteRef> sprite = SpriteRef::MakeShared(int64_t(key), SharedPtr<SpriteAtlasPage>(), 0);
        atlas[key] = sprite;
        return sprite;
    }
    SunlightEffect* Sunlight() override { return &Sun(); }
    ShaderEffectRegistry* Effects() override { return &effects; }

    RecordingEffectHost effectHost;
    ShaderEffectRegistry effects {effectHost};
    std::map<int32_t, SharedRef<ItemDefinition>> items;
    std::set<int32_t> missingModels;
    std::map<uint64_t, SharedPtr<SpriteRef>> atlas;
    bool modelsBuilt = false;
    bool buffersReady = true;
    // Items whose model's GPU buffers are held back (all of them while buffersReady is clear).
    std::set<int32_t> unreadyBuffers;
    int modelRequests = 0;
    int canvasDepth = 0;
    bool iconCanvas = false;
    int overlays = 0;
    std::vector<Target> clears;
    std::vector<IconDraw> draws;
};

} // namespace hvn::test
