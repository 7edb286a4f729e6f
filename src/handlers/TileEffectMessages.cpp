/*
 * Applies server messages that place or remove effects on zone tiles and fade point lights in the
 * current scene. Each handler reads its whole body first, so a cut body is an Error even when
 * there is no scene, while a complete one without a scene is Handled and dropped. The tile handler
 * turns a zone offset into world units and passes a request to the effect controller. The two
 * light handlers only write start value, target and tick range into every light with a matching
 * id.
 */
#include "handlers/TileEffectMessages.h"

#include "core/PacketBuffer.h"
#include "handlers/EffectController.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/TileFlagGrid.h"

#include <cmath>
#include <vector>

namespace hvn {

namespace {

constexpr int32_t kTileNoEffect = 0xFFFF;
constexpr uint32_t kBaseColour = 0xFFFFFFFFu;
constexpr float kTickMilliseconds = 20.0f;
constexpr float kDirectionStep = 0.7853982f;

Scene* CurrentEffectScene(const HandlerContext& context)
{
    return context.scenes != nullptr ? context.scenes->GetCurrentScene().Get() : nullptr;
}

int32_t Now(const HandlerContext& context)
{
    return context.tickCount ? context.tickCount() : 0;
}

// The current scene's point lights carrying `lightId` (16 bits, sign-extended).
std::vector<PointLightEntity*> LightsWithId(Scene& scene, uint16_t lightId)
{
    std::vector<PointLightEntity*> lights;
    lights.reserve(4);
    // The message's id is unsigned but is compared as a signed value: 0xFFFF looks for lights
    // carrying -1.
    const int32_t id = int16_t(lightId);
    for (auto& node : scene.pointLights) {
        // Nodes that hold no PointLightEntity give null here and are passed over.
        auto* light = dynamic_cast<PointLightEntity*>(node.value.Get());
        if (light != nullptr && light->signedValue == id)
            lights.push_back(light);
    }
    return lights;
}

} // namespace

int32_t FadeTicks(int32_t milliseconds)
{
    // Rounding up keeps a short fade from vanishing: 1 ms is 1 tick and 50 ms (2.5 ticks) is 3.
    // Only 0 ms gives 0 ticks, a fade whose end equals its start.
    return int32_t(std::ceil(float(milliseconds) / kTickMilliseconds));
}

HandlerStatus HandleTileEffect(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t position = body.ReadU8();
    const int32_t effectId = body.ReadU16();
    const int32_t height = body.ReadU16();
    const int32_t delay = body.ReadU16();
    const int32_t direction = body.ReadU8();
    // These bytes are unused, but skipping them before the error check still requires them to be
    // present.
    body.Skip(3);
    if (body.HasError())
        return HandlerStatus::Error;
    Scene* scene = CurrentEffectScene(context);
    if (scene == nullptr || context.effects == nullptr)
        return HandlerStatus::Handled;
    const int32_t level = context.zoneBase.level;
    const int32_t tileX = context.zoneBase.x + ((position >> 4) & 7);
    const int32_t tileZ = context.zoneBase.z + (position & 7);
    // A tile is 512 units wide, so its centre is 256 further: tile 3 gives 1792. Removal below
    // uses the same centre as spawning, which is how it finds the effects.
    const int32_t centreX = int32_t(float(tileX) * 512.0f + 256.0f);
    const int32_t centreZ = int32_t(float(tileZ) * 512.0f + 256.0f);
    if (effectId == kTileNoEffect) {
        (void)context.effects->RemoveAt(centreX, centreZ);
        return HandlerStatus::Handled;
    }
    int32_t heightLevel = level;
    const int32_t flags = TileFlagGrid(*scene).GetFlags(1, tileX, tileZ);
    // Bit 2 on the tile's level 1 flags takes the ground height from one level up, while the
    // effect itself keeps the zone's level. The -1 test must come first, because -1 has every bit
    // set and would pass as flagged. Level 3 is never raised.
    if (flags != -1 && level <= 2 && (flags & 2) != 0)
        heightLevel = level + 1;
    int32_t ground = 0;
    // Ground that is not ready counts as height 0, so the effect still appears, at the message's
    // height alone.
    if (scene->GetGroundHeight(ground, heightLevel, tileX * 512, tileZ * 512, 0, 0) != ArchiveStatus::Ready)
        ground = 0;
    PositionedEffectRequest request;
    request.effectId = effectId;
    request.startDelay = delay;
    request.tickStamp = Now(context);
    request.ticketGroup = context.tickets != nullptr ? int32_t(context.tickets->CurrentCycle()) : 0;
    // Direction counts eighths of a turn in radians: 2 gives about 1.571, a quarter turn.
    const EffectPosition at {centreX, height + ground, centreZ, float(direction) * kDirectionStep, level};
    context.effects->SpawnAtPosition(context.scenes->GetCurrentScene(), at, request);
    return HandlerStatus::Handled;
}

HandlerStatus HandleFadeLightIntensity(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t intensity = body.ReadU8();
    const uint16_t lightId = body.ReadU16();
    const int32_t milliseconds = body.ReadU16();
    if (body.HasError())
        return HandlerStatus::Error;
    Scene* scene = CurrentEffectScene(context);
    if (scene == nullptr)
        return HandlerStatus::Handled;
    // The byte is a percentage, so 50 gives 0.5 and 200 gives 2.0; only 255 is special and gives
    // 1.0 instead of 2.55.
    const float factor = intensity == 255 ? 1.0f : float(intensity) * 0.01f;
    const int32_t ticks = FadeTicks(milliseconds);
    const auto now = uint32_t(Now(context));
    for (PointLightEntity* light : LightsWithId(*scene, lightId)) {
        // Starting from the present intensity lets a new fade take over from an unfinished one
        // without a jump.
        light->startIntensity = light->intensity;
        light->targetIntensity = factor;
        light->intensityStartTick = now;
        light->intensityEndTick = now + uint32_t(ticks);
        light->intensityTick = now;
    }
    return HandlerStatus::Handled;
}

HandlerStatus HandleFadeLightColour(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    // The id comes low byte first and the time high byte first, with 128 added to both low bytes.
    // Id bytes 0x85, 0x01 give 0x0105.
    const uint32_t idLow = uint8_t(body.ReadU8() - 128);
    const uint32_t idHigh = body.ReadU8();
    const uint32_t msHigh = body.ReadU8();
    const uint32_t msLow = uint8_t(body.ReadU8() - 128);
    const uint32_t colour = body.ReadU32();
    if (body.HasError())
        return HandlerStatus::Error;
    Scene* scene = CurrentEffectScene(context);
    if (scene == nullptr)
        return HandlerStatus::Handled;
    const int32_t ticks = FadeTicks(int32_t(msHigh << 8 | msLow));
    const auto now = uint32_t(Now(context));
    for (PointLightEntity* light : LightsWithId(*scene, uint16_t(idHigh << 8 | idLow))) {
        light->startColour = light->colour;
        // The all-ones colour asks for the light's own colour, taken from its shared light record
        // when it has one and otherwise from the record held in the entity.
        if (colour != kBaseColour)
            light->targetColour = colour;
        else
            light->targetColour = light->lightRecord ? light->lightRecord->colour : light->record.colour;
        light->colourStartTick = now;
        light->colourEndTick = now + uint32_t(ticks);
        light->colourTick = now;
    }
    return HandlerStatus::Handled;
}

} // namespace hvn
