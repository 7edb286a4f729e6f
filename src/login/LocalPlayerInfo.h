#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"

#include <cstdint>
#include <functional>

namespace hvn {

class Character;
class PacketBuffer;

// The player characters by player index, as the player table holds them. Main thread only.
class PlayerEntitySlots {
public:
    virtual ~PlayerEntitySlots() = default;
    // The character of a player index; an empty reference for an empty slot.
    [[nodiscard]] virtual const SharedPtr<Character>& PlayerSlot(int32_t index) const = 0;
};

// The one empty character reference the lookups answer when they find nothing.
[[nodiscard]] const SharedPtr<Character>& EmptyEntitySlot();

// The logged-in player's record, replaced at each successful login. The values the success
// payloads carry keep their payload order; a field not filled by a payload keeps its default.
// Main thread only.
struct LocalPlayerInfo {
    int32_t rights = -1;
    int32_t secondValue = -1;
    bool flag1 = false;
    int32_t value24 = -1;
    bool flag2 = false;
    bool flag3 = false;
    bool flag4 = false;
    int32_t value5 = -1;
    int32_t value6 = -1;
    int32_t value7 = -1;
    bool flag5 = false;
    bool flag6 = false;
    uint64_t time = 0;
    int32_t value8 = -1;
    int32_t value9 = -1;
    int32_t value10 = -1;
    int32_t value11 = -1;
    int32_t playerIndex = -1;
    int32_t value12 = -1;
    int32_t value13 = -1;
    String displayName;
    int32_t value14 = -1;
    int32_t value15 = 0;
    int32_t value16 = -1;
    // Server time minus the local steady clock, in milliseconds.
    int64_t timeOffset = -1;
    uint32_t creationCycle = 0;
    bool reconnected = false;
    // The option modes of targets whose names the option menu draws in white and in yellow.
    int32_t optionMode = 1;
    int32_t optionSecond = 1;
    // An IPv4 address, least significant byte first when shown; -1: none.
    int32_t address = -1;
    // A kind in bits 16-23 and an index in bits 0-15; kind 255 names nobody.
    int32_t packedId = 0xFF0000;
    // Two values the server sets for the client scripts, which a trigger tells of each change.
    int32_t valueA = 0;
    int32_t valueB = 0;
    // A countdown of 20 ms ticks the server starts, read by the client scripts; the application
    // tick counts it down to 0.
    int32_t countdown = 0;
    // The local player's character while it is held outside the player table.
    SharedPtr<Character> entity;
    // The camera goes to the local player's character when it next joins a scene; a new login's
    // record asks for it, and the reset clears it.
    bool cameraResetPending = true;

    // The local player's character: the one held here, else the player table's slot at the
    // player index (none for -1 or without a table); never null, possibly empty.
    [[nodiscard]] const SharedPtr<Character>& PlayerEntity(const PlayerEntitySlots* players) const;
};

// The per-session flags a success payload carries besides the player record.
struct SessionFlags {
    bool flagA = false;
    bool registryFlag = false;
};

// The name of the player in a player-table slot; null for -1, an unused slot, or a slot without
// a player record.
using PlayerNameLookup = std::function<const String*(int32_t index)>;

// The local player's display name: the record's own when it has one, else the name of the
// player-table slot at the record's index, else the record's own (empty) name.
[[nodiscard]] const String& GetDisplayName(const LocalPlayerInfo& info, const PlayerNameLookup& playerName);

// Where a lobby login tells the client to play.
struct AssignedWorld {
    int32_t worldId = -1;
    String host;
    uint16_t port = 0;
    uint16_t alternatePort = 0;
};

// What a success payload holds besides the record.
struct SuccessExtras {
    bool rememberedPresent = false;
    uint32_t rememberedValue = 0;
    SessionFlags flags;
    String parameter22; // game login: the text stored as client parameter 22
    AssignedWorld world; // lobby login
};

// Decode a success payload into the record; nowMs is the steady clock the time offset is taken
// against. False when the payload is shorter than its fields (nothing is then to be used).
// Main thread only.
[[nodiscard]] bool DecodeGameSuccess(PacketBuffer& payload, uint64_t nowMs, LocalPlayerInfo& info,
                                     SuccessExtras& extras);
[[nodiscard]] bool DecodeLobbySuccess(PacketBuffer& payload, uint64_t nowMs, LocalPlayerInfo& info,
                                      SuccessExtras& extras);

} // namespace hvn
