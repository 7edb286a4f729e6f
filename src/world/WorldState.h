#pragma once

#include "core/SharedPtr.h"
#include "core/Vector3f.h"
#include "scene/SceneMapSource.h"
#include "world/HysteresisFlag.h"

#include <array>
#include <cstdint>

namespace hvn {

class LoadAcknowledgementLink;
class SceneManager;
class WorldResetHost;
class WorldTickHost;

// The world camera's request to load the map area around a tile before the world is entered:
// active while x and y are not -1 and `enable` is set, idle while the level is -1. The tick
// resolves the tile's area into `reference`, makes the scene for it and stores each update's
// loading answer (0..100) in `progress` until the area is loaded.
struct WorldAreaRequest {
    int32_t level = -1;
    int32_t x = 0;
    int32_t y = 0;
    bool enable = false;
    SharedPtr<SceneMapSource> reference;
    int32_t progress = 0;

    [[nodiscard]] bool IsActive() const { return x != -1 && y != -1 && enable && level != -1; }
    // Back to idle: level -1, x and y 0, the reference released.
    void Clear()
    {
        level = -1;
        x = 0;
        y = 0;
        reference.Reset();
    }
};

// Where the load acknowledgement goes: the game connection and the application's picking record.
class LoadAcknowledgementLink {
public:
    virtual ~LoadAcknowledgementLink() = default;
    [[nodiscard]] virtual bool IsConnected() = 0;
    // Queues client message 59 with its four-byte body.
    virtual void SendLoadAcknowledgement(const std::array<uint8_t, 4>& body) = 0;
    virtual void ResetPicking() = 0;
};

// The point around which the map squares are streamed: a level and a tile corner in world units
// (y is always 0). Level -1 at the origin means not set.
struct WorldFocus {
    int32_t level = -1;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    [[nodiscard]] bool IsSet() const { return !(level == -1 && x == 0.0f && y == 0.0f && z == 0.0f); }
    [[nodiscard]] Vector3f Position() const { return { x, y, z }; }
};

// The world as the server places the client in it and as the world view keeps it between ticks and
// frames: the origin of the loaded map area (the scene base, set by the scene messages), the
// value every character's per-tick state update is handed, the focus the map squares stream
// around, the loading hold and the load acknowledgement. The world cameras join it once they
// exist. Main thread only.
struct WorldState {
    // The map-square update flags that are always on, and those asked only in the first ticks of
    // a loading hold.
    static constexpr uint64_t kSteadySquareFlags = 0x64;
    static constexpr uint64_t kLoadingSquareFlags = 0x0b;
    static constexpr int32_t kLoadingFlagTicks = 200;
    // Character state updates are handed the load acknowledgement only below this load percentage.
    static constexpr int32_t kAckLoadLimit = 95;
    static constexpr int32_t kInGameMode = 30;

    // One 20 ms tick of the world: the overlay list is emptied; the players, the NPCs (up to the
    // first id without a character), the projectiles, item stacks, spot effects, placement
    // changes, hints, kind-14 models and markers are advanced in that order; in game the scene
    // ticks and the transition radius moves; the changed areas are cleared, the focus follows the
    // local character, and the map squares stream around it, driving the loading hold.
    // `tick` counts the ticks run before this one, `frame` the frames drawn. Main thread only.
    void Tick(int32_t tick, int32_t frame, WorldTickHost& host);

    // The scene manager's transition radius after `seconds`: growing (state 1) at 30,000 units a
    // second up to 5,000, shrinking (state 2) at 10,000 down to 0, where the state ends.
    static void AdvanceTransitionRadius(SceneManager& scenes, double seconds);

    // Empties every world collection the server messages fill, in a fixed order: spot effects,
    // projectiles, the players' attachments, item stacks, the NPCs' attachments, kind-14 models,
    // hints and markers. Main thread only.
    static void ClearWorldEntities(WorldResetHost& host);
    // A complete rebuild of the world while connected: the entities go (the spot-effect log is
    // kept), the definition caches are emptied, and the current scene is made again from its map
    // source over the same squares (the loading hold goes on) or, without one, reloaded in place.
    // In game the world connection's pair is retired and the connections pumped. Main thread only.
    void RebuildWorld(WorldResetHost& host);

    // The frame's load acknowledgement: once a load is pending and the loading hold is off, the
    // picking record is reset and, while connected, the milliseconds since the load started go to
    // the server. The request is dropped either way (with a line on stderr when it could not be
    // sent). True when a message went out. Main thread only.
    bool AcknowledgeLoad(uint64_t nowMs, LoadAcknowledgementLink& link);

    int32_t sceneBaseX = 0;
    int32_t sceneBaseZ = 0;
    // Set by a server message; handed unchanged to every character's per-tick state update.
    int32_t worldUpdateValue = 0;
    // The world view's region kind, set by the scene messages (6 and 7 keep what lies outside
    // the map region).
    int32_t regionKind = 0;
    // The map region's size in tiles from the scene base (0 until the region is known).
    int32_t regionSize = 0;
    // The camera's pending world-area load.
    WorldAreaRequest areaRequest;

    // Set by the load-start message: the first frame after the loading hold sends the load
    // acknowledgement, timed from ackStartMs.
    uint8_t ackPending = 0;
    uint64_t ackStartMs = 0;
    WorldFocus focus;
    // The world is loading after a jump: on when the load percentage falls below 20 in a tick in
    // which the focus jumped, off at 90.
    HysteresisFlag loadingHold { 20, 90, 0, 0, 0, false };
    uint64_t squareUpdateFlags = kSteadySquareFlags | kLoadingSquareFlags;
};

} // namespace hvn
