/*
 * Answers an interface component's request for an item icon, from the atlas when the key is there
 * and otherwise by drawing it through the host. GetSprite is a sequence of steps that each return
 * early while something is not ready, so the caller repeats the call until it answers Ready. The
 * model handles are members and carry the loading over from one call to the next. Scope objects
 * hold the canvas, sunlight and effect changes, so each return path undoes them.
 */
#include "renderer/icons/ObjectSpriteSlot.h"

#include "definitions/ItemDefinition.h"
#include "renderer/icons/ObjectSprite.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "textures/sprites/SpriteRef.h"

#include <cmath>

namespace hvn {

namespace {

// A transition that shows `value` at once.
Vec3Ramp Settled(const std::array<float, 3>& value)
{
    return Vec3Ramp {0, value, 0, value};
}

std::array<float, 3> Normalised(const std::array<float, 3>& v)
{
    // The vector must not have zero length, since it is divided by it. (50, -10, 50) has length
    // 71.41 and becomes about (0.700, -0.140, 0.700).
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Puts the canvas's clip rectangle and target size back on every exit.
class CanvasScope {
public:
    explicit CanvasScope(ObjectSpriteHost& host) : m_host(host) { m_host.SaveCanvas(); }
    ~CanvasScope() { m_host.RestoreCanvas(); }
    CanvasScope(const CanvasScope&) = delete;
    CanvasScope& operator=(const CanvasScope&) = delete;

private:
    ObjectSpriteHost& m_host;
};

} // namespace

// Copies the whole sunlight state before the first write, then edits the live state through a
// reference and calls Update after each of the three values. With a null sunlight neither this nor
// the destructor does anything.
IconLightScope::IconLightScope(SunlightEffect* sunlight) : m_sunlight(sunlight)
{
    if (m_sunlight == nullptr)
        return;
    m_saved = m_sunlight->State();
    SunlightState& state = m_sunlight->State();
    state.ambientColour = Settled(kAmbient);
    m_sunlight->Update();
    state.sunColour = Settled(kSunColour);
    m_sunlight->Update();
    state.sunDirection = Settled(Normalised(kSunDirection));
    m_sunlight->Update();
}

IconLightScope::~IconLightScope()
{
    if (m_sunlight != nullptr)
        m_sunlight->SetState(m_saved);
}

IconEffectScope::IconEffectScope(ShaderEffectRegistry* effects)
{
    if (effects != nullptr)
        m_scope.Apply(*effects, Switches());
}

EffectOverrideMap IconEffectScope::Switches()
{
    static constexpr uint8_t kOff[] = {
        kEffectGlobalEnvironmentmapping, kEffectLightScattering, kEffectVolumetricScattering,
        kEffectFogDistance,              kEffectSsao,            kEffectSunlightShadows,
        kEffectPointLightShadows,        kEffectIrradianceLighting, kEffectReflection,
        kEffectRefraction,               kEffectSpecularLighting, kEffectTextureAtlas,
        kEffectTextureAlbedoGlobal,      kEffectCaustics,        kEffectTransitions,
        kEffectSkyboxTextureVisible,
        // The stipple fades thin a surface out near the far plane and cut it open around the
        // player; the icon camera's far plane lies one unit behind the model and there is no
        // player in an icon, so with the options on the icon came out half its pixels missing.
        kEffectStippleClipPlaneFade,     kEffectStippleTransparencyCutout,
    };
    static constexpr uint8_t kOn[] = {kEffectSunlightDirectLighting, kEffectGammaCorrectInputs,
                                      kEffectGouraudShading};
    // Effects named in neither list get no entry in the map.
    EffectOverrideMap map;
    for (uint8_t id : kOff)
        map.Set(id, false);
    for (uint8_t id : kOn)
        map.Set(id, true);
    return map;
}

// Looks up the base definition, then swaps it for the variant that matches the amount. `item` may
// be written even when the returned status is not Ready, so callers check the status first.
ArchiveStatus ObjectSpriteSlot::Resolve(ObjectSpriteHost& host, int32_t itemId, int32_t amount,
                                        SharedRef<ItemDefinition>& item)
{
    ArchiveStatus status = ArchiveStatus::NotFound;
    SharedRef<ItemDefinition> base = host.FindItem(itemId, status);
    if (status != ArchiveStatus::Ready)
        return status;
    // Ready with an empty definition is answered as NotFound, which keeps the null away from
    // GetStackVariant.
    if (!base)
        return ArchiveStatus::NotFound;
    item = ItemDefinition::GetStackVariant(base, amount, &status);
    return status;
}

void ObjectSpriteSlot::Take(uint64_t key, SharedPtr<SpriteRef> sprite, bool& changed)
{
    // `changed` is only ever set here, never cleared, so the caller initialises it. For an
    // unchanged key the sprite reference is still replaced.
    if (key != m_key) {
        m_sprite = SharedPtr<SpriteRef>();
        m_key = key;
        changed = true;
    }
    m_sprite = std::move(sprite);
}

ArchiveStatus ObjectSpriteSlot::GetSprite(ObjectSpriteHost& host, int32_t itemId, int32_t amount, bool& changed)
{
    CanvasScope canvas(host);
    m_renderedNew = false;

    SharedRef<ItemDefinition> item;
    ArchiveStatus status = Resolve(host, itemId, amount, item);
    if (status != ArchiveStatus::Ready)
        return status;
    // Uses the id of the stack variant, not the one asked for, so amounts that resolve to the same
    // variant share one icon.
    const uint64_t key = ObjectSpriteKey::Encode(item->Id(), m_outlineMode, m_useResourceSet, m_outlineColour);
    if (SharedPtr<SpriteRef> placed = host.FindSprite(key)) {
        Take(key, std::move(placed), changed);
        return ArchiveStatus::Ready;
    }

    // On a return of Pending the handle stays in the slot, and the next call goes on with it.
    status = host.RequestModel(*item, m_model, m_useResourceSet);
    if (status != ArchiveStatus::Ready)
        return status;
    const LinkedItem linked = ObjectSprite::ChooseLinkedItem(*item);
    SharedRef<ItemDefinition> linkedItem;
    if (linked.itemId != -1) {
        status = Resolve(host, linked.itemId, amount, linkedItem);
        if (status != ArchiveStatus::Ready)
            return status;
        status = host.RequestModel(*linkedItem, m_linkedModel, m_useResourceSet);
        if (status != ArchiveStatus::Ready)
            return status;
    }
    // Both models must be usable before anything is drawn; the second test is skipped when there
    // is no linked item.
    if (!host.IsUsable(m_model) || (linkedItem && !host.IsUsable(m_linkedModel)))
        return ArchiveStatus::Pending;
    // Must precede SetIconCanvas: it flushes the pending quads while the old clip and target size
    // still apply.
    if (!host.PrepareTargets())
        return ArchiveStatus::Pending;

    host.SetIconCanvas();
    host.ClearTarget(ObjectSpriteHost::Target::Main);
    bool buffersReady = true;
    {
        // Both are put back however the draw ends, so the world never keeps the icon's light.
        IconLightScope light(host.Sunlight());
        IconEffectScope effects(host.Effects());
        // Forces alpha to 255 and the lowest blue bit on, so the colour is never zero: 0 becomes
        // 0xFF000001 and 0x102030 becomes 0xFF102031.
        const uint32_t outline = uint32_t(m_outlineColour) | 0xFF000001u;
        using Target = ObjectSpriteHost::Target;
        // Drawn without an outline pass; the item's own pass below then works on the picture of
        // both models.
        if (linkedItem && linked.layout == LinkedLayout::Behind) {
            if (!host.RenderModel(*linkedItem, *m_linkedModel.GetModel(), m_outlineMode, outline, false, Target::Main,
                                  false))
                return ArchiveStatus::Pending;
        }
        buffersReady = host.RenderModel(*item, *m_model.GetModel(), m_outlineMode, outline, false, Target::Main, true);
        if (linkedItem && linked.layout == LinkedLayout::OnTop) {
            // The overlay call below stands left of the &&, so it runs even if the item's draw was
            // not ready.
            host.ClearTarget(Target::Overlay);
            // A linked item on top is always outlined in black.
            // Either model's buffers held back leaves a part of the picture out: nothing that
            // incomplete may be kept in the atlas.
            buffersReady = host.RenderModel(*linkedItem, *m_linkedModel.GetModel(), 1, 0, true, Target::Overlay,
                                            true)
                           && buffersReady;
            host.DrawOverlay();
        }
    }
    if (!buffersReady)
        return ArchiveStatus::Pending;

    SharedPtr<SpriteRef> placed = host.PlaceSprite(key);
    if (!placed)
        return ArchiveStatus::Pending;
    // The slot's key and sprite change only once the atlas holds the new icon; until then it goes
    // on showing the previous one.
    Take(key, std::move(placed), changed);
    m_renderedNew = true;
    // The handles are released only after success, so that a Pending answer does not make the next
    // call load the models again.
    m_model.Reset();
    m_linkedModel.Reset();
    return ArchiveStatus::Ready;
}

} // namespace hvn
