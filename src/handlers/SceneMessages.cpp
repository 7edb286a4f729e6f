/*
 * Decodes the server messages that lay out the scene around the player and steer the world camera,
 * and applies them to the handler context. Both scene handlers take one path: a position block on
 * a fresh game entry, a header, the checks, the character coordinate width, a new or kept scene,
 * then PlaceScene. The camera handlers decode a few bytes and pass them to the WorldState with the
 * local player's entity. Tiles in those messages are relative to the scene base that PlaceScene
 * stored, so a scene message has to come first. Apart from the world state, the context's parts
 * are optional and are tested before use.
 */
#include "handlers/SceneMessages.h"

#include "core/BitReader.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "login/PlayerRecords.h"
#include "net/ServerConnectionManager.h"
#include "scene/Character.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/TileEntityRegistry.h"
#include "scene/ZoneSourceMap.h"
#include "vars/ComponentIndex.h"

#include <algorithm>
#include <cstdio>

namespace hvn {

namespace {

// The byte that marks a scene header: 128 - byte == 5.
constexpr uint8_t kSceneMarker = 5;
// Lies outside the kinds 4 to 7 that ZoneSceneKind returns, so the stored kind tells which message
// placed the scene.
constexpr int32_t kAreaSceneKind = 3;
constexpr uint32_t kZoneEntryBits = 26;
constexpr uint32_t kLocalPositionBits = 30;
constexpr uint32_t kOtherPositionBits = 20;
constexpr int32_t kSceneTileUnits = 512;
// Turns zones into tiles and also zones into map squares, since a square is 64 tiles, or 8 zones,
// wide.
constexpr int32_t kZoneTiles = 8;
constexpr int32_t kLowestWidth = 1;
constexpr int32_t kHighestWidth = 32;

// Both byte transforms wrap modulo 256. Sub128 is its own inverse: 123 gives 5 and 5 gives 123.
// Minus128 flips the top bit: 130 gives 2 and 2 gives 130.
uint8_t Sub128(uint8_t b) { return uint8_t(128 - b); }
uint8_t Minus128(uint8_t b) { return uint8_t(b - 128); }

// The body's bytes from the read position, bounded by the body size.
struct BodyBytes {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// A negative size means the length is unknown and takes all that is left. Otherwise the smaller
// bound wins: size 100 with 60 bytes left gives 60. A position at or past the end gives length 0,
// not a wrapped subtraction.
BodyBytes BodyFrom(const PacketBuffer& body, int size)
{
    const size_t start = size_t(body.Position());
    const size_t available = body.Length() > start ? body.Length() - start : 0;
    return { body.Data() != nullptr ? body.Data() + start : nullptr,
             size < 0 ? available : std::min(available, size_t(size)) };
}

// Without a connection manager an entry is not fresh, so no position block is expected in the
// body. A true result therefore also proves that context.connections is set, which PlaceScene
// relies on.
bool FreshGameEntry(const HandlerContext& context)
{
    return context.connections != nullptr && context.connections->FreshGameEntry();
}

// Reads the first scene's position block; false when the body is cut inside it.
bool ReadInitialPositions(const HandlerContext& context, PacketBuffer& body, const BodyBytes& bytes,
                          InitialPlayerPositions& out)
{
    // With no player record the index is -1, which matches no slot, so the loop below reads an
    // entry for every index from 1.
    out.localIndex = context.players != nullptr && context.players->player ? context.players->player->playerIndex : -1;
    out.others.assign(InitialPlayerPositions::kPlayers, 0);
    BitReader bits(bytes.data, bytes.length);
    out.local = bits.ReadBits(kLocalPositionBits);
    // The local player's own index takes no bits in the stream, so a wrong localIndex would shift
    // every entry after it. Slot 0 and the local slot keep the 0 assigned above.
    for (int32_t index = 1; index < InitialPlayerPositions::kPlayers; ++index) {
        if (index != out.localIndex)
            out.others[size_t(index)] = bits.ReadBits(kOtherPositionBits);
    }
    // One check after the loop covers all the reads; until it passes, the values in out may come
    // from a body that was cut.
    if (bits.Overrun())
        return false;
    // The bit reader works on its own view of the bytes, so the body has to be moved past the
    // block before the header can be read from it.
    body.Skip(bits.BytePosition());
    return !body.HasError();
}

// Empty when there is no player record. The record looks its entity up in the character table, and
// gets null slots when the context has no characters.
SharedPtr<SceneEntity> LocalPlayerEntity(const HandlerContext& context)
{
    if (context.players == nullptr || !context.players->player)
        return {};
    const PlayerEntitySlots* slots = context.characters != nullptr ? context.characters->players : nullptr;
    return SharedPtr<SceneEntity>(context.players->player->PlayerEntity(slots));
}

bool DefaultAlternateCamera(const HandlerContext& context)
{
    return context.sceneHooks.defaultAlternateCamera && context.sceneHooks.defaultAlternateCamera();
}

uint64_t ClockMs(const HandlerContext& context)
{
    return context.sceneHooks.clockMs ? context.sceneHooks.clockMs() : 0;
}

// Hooks are optional, and calling an empty std::function throws, so the test comes first.
void Call(const std::function<void()>& hook)
{
    if (hook)
        hook();
}

void LogRefused(const char* what, int32_t value)
{
    std::fprintf(stderr, "scene message refused: %s %d\n", what, int(value));
}

// What both scene messages do once their scene exists: the world state takes the origin and
// kind, the tile stacks and placement changes follow the new area, pending ground moves end, the
// first-scene flag is consumed and the camera goes back to the player unless the alternate
// camera is in use.
void PlaceScene(HandlerContext& context, int32_t kind, int32_t originX, int32_t originZ,
                const InitialPlayerPositions* positions)
{
    WorldState& world = context.world;
    world.regionKind = kind;
    world.sceneBaseX = originX;
    world.sceneBaseZ = originZ;
    world.originSet = 1;
    world.originTimeMs = ClockMs(context);
    // The kind is stored before UpdateRegion, here and for the placements, so the update runs with
    // the new kind already in place.
    if (context.tileStacks != nullptr) {
        context.tileStacks->regionKind = kind;
        context.tileStacks->UpdateRegion(originX, originZ, world.regionSize);
    }
    if (context.placements != nullptr) {
        context.placements->areaMode = kind;
        context.placements->UpdateRegion(originX, originZ, world.regionSize);
    }
    world.pendingGroundTarget = {};
    // Positions are passed only on a fresh entry. The hook gets them before the flag is cleared;
    // once it is cleared, later scene messages are read without a position block.
    if (positions != nullptr) {
        if (context.sceneHooks.initialPositions)
            context.sceneHooks.initialPositions(*positions);
        context.connections->ClearFreshGameEntry();
    }
    if (world.CameraMode() != WorldState::kCameraAlternate)
        world.ResetCamera(DefaultAlternateCamera(context), LocalPlayerEntity(context));
}

void ForgetWorldObjects(HandlerContext& context)
{
    Call(context.sceneHooks.clearWorldObjects);
    // The NPCs are only marked here; this code does not remove them itself.
    if (context.characters != nullptr && context.characters->npcs != nullptr)
        context.characters->npcs->resetPending = true;
}

// Callers check the width against 1 to 32 first, because it is stored here unchecked.
void SetCoordinateWidth(HandlerContext& context, int32_t width)
{
    if (context.characters != nullptr && context.characters->npcs != nullptr)
        context.characters->npcs->coordinateWidth = width;
}

// A packed tile of message 64 as its map square: -1 is square (0, 0).
void CornerSquare(int32_t packed, int32_t& squareX, int32_t& squareZ)
{
    // All bits of -1 are set, so without this case it would decode as square (255, 255).
    if (packed == -1) {
        squareX = 0;
        squareZ = 0;
        return;
    }
    // x sits in bits 14 to 27 and z in bits 0 to 13, both in tiles, and 64 tiles make a square.
    // Tile (3200, 3264) is packed as 52432064 and gives square (50, 51). Higher bits are ignored.
    squareX = ((packed >> 14) & 0x3FFF) >> 6;
    squareZ = (packed & 0x3FFF) >> 6;
}

void NoteInterfaceMessage(HandlerContext& context)
{
    if (context.componentIndex != nullptr)
        context.componentIndex->NoteInterfaceMessage();
}

// World x or z of the centre of a tile given relative to the scene base.
int32_t TileCentre(int32_t localTile, int32_t base)
{
    // The product is worked out in 64 bits and then narrowed. Local tile 10 on base 3200 gives
    // 3210 * 512 + 256 = 1643776.
    return int32_t(int64_t(localTile + base) * kSceneTileUnits + kSceneTileUnits / 2);
}

// The pointer returned owns nothing; use it within the current call and do not store it.
const Scene* CurrentScene(const HandlerContext& context)
{
    return context.scenes != nullptr ? context.scenes->GetCurrentScene().Get() : nullptr;
}

} // namespace

int32_t ZoneSceneKind(uint8_t code)
{
    switch (code) {
    case 255:
        return 4;
    case 254:
        return 5;
    case 253:
        return 6;
    case 252:
        return 7;
    default:
        return -1;
    }
}

HandlerStatus HandleNewZoneScene(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    // Kept so that the bytes taken by the position block can be subtracted from size below.
    const size_t start = size_t(body.Position());
    InitialPlayerPositions positions;
    const bool fresh = FreshGameEntry(context);
    if (fresh && !ReadInitialPositions(context, body, BodyFrom(body, size), positions))
        return HandlerStatus::Error;
    // With size 1000 and a position block of 600 bytes, 400 are left. An unknown size stays -1.
    const int bodyLeft = size < 0 ? -1 : size - int(size_t(body.Position()) - start);

    // Each read follows the order of the bytes in the message. Two reads never share one
    // expression, since C++ does not fix the order in which the operands of | are evaluated.
    const uint8_t marker = Sub128(body.ReadU8());
    const int32_t zoneZLow = Minus128(body.ReadU8());
    const int32_t zoneZ = body.ReadU8() << 8 | zoneZLow;
    const int32_t zoneXHigh = body.ReadU8();
    const int32_t zoneX = zoneXHigh << 8 | Minus128(body.ReadU8());
    const int32_t width = body.ReadU8();
    body.Skip(1); // not used
    const uint8_t code = body.ReadU8();
    const int32_t originZoneX = body.ReadU16();
    const int32_t originZoneZ = body.ReadU16();
    const int32_t columns = body.ReadU8();
    const int32_t rows = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    const int32_t kind = ZoneSceneKind(code);
    if (kind < 0) {
        LogRefused("scene code", code);
        return HandlerStatus::Error;
    }
    if (marker != kSceneMarker) {
        LogRefused("marker", marker);
        return HandlerStatus::Error;
    }

    // The grid: presence bits and 26-bit entries, level by level, without padding between them.
    SharedPtr<RegionZoneGrid> grid = MakeHeapShared<RegionZoneGrid>();
    // The 14 bytes are the header just read: ten single bytes, the unused one included, and two
    // 16-bit values.
    const BodyBytes bytes = BodyFrom(body, bodyLeft < 0 ? -1 : bodyLeft - 14);
    BitReader bits(bytes.data, bytes.length);
    for (std::vector<std::vector<int32_t>>& level : grid->levels) {
        // Entries start as kNone and keep it when their presence bit is 0. An absent zone costs 1
        // bit and a present one 27, in the order level, column, row, so changing the loop order
        // would misread the grid.
        level.assign(size_t(columns), std::vector<int32_t>(size_t(rows), PackedZoneRef::kNone));
        for (std::vector<int32_t>& column : level)
            for (int32_t& entry : column)
                if (bits.ReadBits(1) != 0)
                    entry = int32_t(bits.ReadBits(kZoneEntryBits));
    }
    // The grid is still local here, so returning drops it and leaves the current scene untouched.
    if (bits.Overrun()) {
        LogRefused("grid cut at bit", int32_t(bits.BitPosition()));
        return HandlerStatus::Error;
    }
    // The width becomes the bit count of every new character's coordinates.
    if (width < kLowestWidth || width > kHighestWidth) {
        LogRefused("coordinate width", width);
        return HandlerStatus::Error;
    }
    body.Skip(bits.BytePosition());

    // The first change to the context; every refusal has to stay above this line.
    SetCoordinateWidth(context, width);
    const int32_t sceneTiles = context.world.regionSize;
    if (context.scenes != nullptr) {
        // Codes 255 and 253 always make a new scene. Codes 254 and 252 give the grid to the
        // current scene, and make a new one only when there is none.
        const bool makeScene = code == 255 || code == 253 || !context.scenes->GetCurrentScene();
        if (makeScene) {
            ForgetWorldObjects(context);
            // The origin counts zones: zone 400 gives square 50, and 13 columns add 13 / 8 = 1, so
            // the squares passed are 50 and 51.
            const int32_t squareX = originZoneX / kZoneTiles;
            const int32_t squareZ = originZoneZ / kZoneTiles;
            // Empties the scenes first and applies the brightness setting to the new one.
            (void)context.scenes->AddScene(kind, {}, squareX, squareZ, squareX + columns / kZoneTiles,
                                           squareZ + rows / kZoneTiles, grid);
            Call(context.sceneHooks.rebuildMapView);
        } else if (context.scenes->GetCurrentScene()->ApplyRegion(grid, kind, false)) {
            Call(context.sceneHooks.rebuildMapView);
        }
    }
    Call(context.sceneHooks.extendResourceDeadline);
    // Half the scene's width in zones. The message names the centre zone, so the base lies this
    // far before it: with 104 tiles half is 6, and zone 402 gives (402 - 6) * 8 = 3168.
    const int32_t half = sceneTiles / 16;
    PlaceScene(context, kind, (zoneX - half) * kZoneTiles, (zoneZ - half) * kZoneTiles, fresh ? &positions : nullptr);
    return HandlerStatus::Handled;
}

HandlerStatus HandleNewAreaScene(HandlerContext& context, PacketBuffer& body, int size, IsaacCipher*)
{
    InitialPlayerPositions positions;
    const bool fresh = FreshGameEntry(context);
    if (fresh && !ReadInitialPositions(context, body, BodyFrom(body, size), positions))
        return HandlerStatus::Error;

    // The same kinds of field as in message 84, but in another order and partly in another
    // encoding, so the two headers cannot share a reader.
    const int32_t zoneZLow = Minus128(body.ReadU8());
    const int32_t zoneZ = body.ReadU8() << 8 | zoneZLow;
    body.Skip(1); // not used
    const int32_t zoneXHigh = body.ReadU8();
    const int32_t zoneX = zoneXHigh << 8 | Minus128(body.ReadU8());
    const int32_t width = Minus128(body.ReadU8());
    body.Skip(1); // not used
    const uint8_t marker = Sub128(body.ReadU8());
    const int32_t definitionId = body.ReadU16();
    const int32_t firstCorner = body.ReadInt32BE();
    const int32_t secondCorner = body.ReadInt32BE();
    if (body.HasError())
        return HandlerStatus::Error;
    if (marker != kSceneMarker) {
        LogRefused("marker", marker);
        return HandlerStatus::Error;
    }
    if (width < kLowestWidth || width > kHighestWidth) {
        LogRefused("coordinate width", width);
        return HandlerStatus::Error;
    }

    SetCoordinateWidth(context, width);
    const int32_t half = context.world.regionSize >> 4;
    const int32_t originX = (zoneX - half) * kZoneTiles;
    const int32_t originZ = (zoneZ - half) * kZoneTiles;
    SharedPtr<SceneMapSource> definition;
    // Without the hook the definition stays empty; it then never counts as the same map, and the
    // scene is made from an empty source.
    if (context.sceneHooks.areaDefinition)
        definition = context.sceneHooks.areaDefinition(definitionId);
    if (context.scenes != nullptr) {
        const SceneRef& current = context.scenes->GetCurrentScene();
        // The same definition is the same map, whichever source object carries it.
        const bool same = current && current->MapSource() && definition
                          && current->MapSource()->MapRef().Get() == definition->MapRef().Get();
        // For the same map the scene, its objects and its stacks are kept, and only the origin
        // moves, through PlaceScene below.
        if (!same) {
            // The old scene's contents are dropped before CreateScene and before PlaceScene gives
            // the stacks and placements their new region. The reference current is not read after
            // CreateScene, which may replace what it refers to.
            if (current) {
                ForgetWorldObjects(context);
                if (context.tileStacks != nullptr)
                    context.tileStacks->Clear();
                if (context.placements != nullptr)
                    context.placements->Clear();
            }
            int32_t firstX = 0, firstZ = 0, secondX = 0, secondZ = 0;
            CornerSquare(firstCorner, firstX, firstZ);
            CornerSquare(secondCorner, secondX, secondZ);
            (void)context.scenes->CreateScene(definition, firstX, firstZ, secondX, secondZ);
            Call(context.sceneHooks.extendResourceDeadline);
            Call(context.sceneHooks.rebuildMapView);
        }
    }
    PlaceScene(context, kAreaSceneKind, originX, originZ, fresh ? &positions : nullptr);
    return HandlerStatus::Handled;
}

HandlerStatus HandleRestoreCamera(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    // Tested apart from the entity, because a player record can exist while its entity is still
    // empty.
    const bool hasPlayerInfo = context.players != nullptr && context.players->player != nullptr;
    // On NotReady the interface message is not noted, so that count moves only for messages that
    // took effect.
    if (!context.world.RestoreCamera(DefaultAlternateCamera(context), hasPlayerInfo, LocalPlayerEntity(context)))
        return HandlerStatus::NotReady;
    NoteInterfaceMessage(context);
    return HandlerStatus::Handled;
}

HandlerStatus HandleResetCamera(HandlerContext& context, PacketBuffer&, int, IsaacCipher*)
{
    context.world.ResetCamera(DefaultAlternateCamera(context), LocalPlayerEntity(context));
    NoteInterfaceMessage(context);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSelectCamera(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const uint8_t choice = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    // Only 1 selects the alternate camera. The choice comes from the message, where
    // HandleResetCamera asks the default hook.
    context.world.ResetCamera(choice == 1, LocalPlayerEntity(context));
    return HandlerStatus::Handled;
}

HandlerStatus HandleMoveCameraToGround(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t rate = Sub128(body.ReadU8());
    const int32_t high = body.ReadU8();
    const int32_t low = Minus128(body.ReadU8());
    const int32_t tileX = Sub128(body.ReadU8());
    const int32_t step = Sub128(body.ReadU8());
    const int32_t tileZ = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    WorldState& world = context.world;
    // Holds a reference for the whole call, since MoveToGround is given only the raw pointer.
    const SharedPtr<SceneEntity> player = LocalPlayerEntity(context);
    // The 16-bit value is scaled by 4: high 1 and low 44 give 300, passed on as 1200.
    if (!world.MoveToGround(CurrentScene(context), player.Get(), TileCentre(tileX, world.sceneBaseX),
                            TileCentre(tileZ, world.sceneBaseZ), (high << 8 | low) * 4, step, rate))
        return HandlerStatus::NotReady;
    NoteInterfaceMessage(context);
    return HandlerStatus::Handled;
}

HandlerStatus HandleLookAtGround(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t tileZ = body.ReadU8();
    const int32_t step = Sub128(body.ReadU8());
    // The byte is negated modulo 256: 251 gives 5, and 0 stays 0.
    const int32_t rate = uint8_t(-body.ReadU8());
    const int32_t tileX = Minus128(body.ReadU8());
    const int32_t low = Minus128(body.ReadU8());
    const int32_t high = body.ReadU8();
    if (body.HasError())
        return HandlerStatus::Error;
    WorldState& world = context.world;
    const SharedPtr<SceneEntity> player = LocalPlayerEntity(context);
    if (!world.LookAtGround(CurrentScene(context), player.Get(), TileCentre(tileX, world.sceneBaseX),
                            TileCentre(tileZ, world.sceneBaseZ), (high << 8 | low) * 4, step, rate, true))
        return HandlerStatus::NotReady;
    NoteInterfaceMessage(context);
    return HandlerStatus::Handled;
}

HandlerStatus HandleSetCameraAngles(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    const int32_t pitch = body.ReadU16();
    // The yaw arrives low byte first, unlike the pitch: bytes 0 and 4 give 1024.
    const int32_t yawLow = body.ReadU8();
    const int32_t yaw = body.ReadU8() << 8 | yawLow;
    if (body.HasError())
        return HandlerStatus::Error;
    context.world.SetAngles(pitch, yaw);
    NoteInterfaceMessage(context);
    return HandlerStatus::Handled;
}

} // namespace hvn
