#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "handlers/CharacterUpdateMessage.h"
#include "net/MessageTables.h"
#include "scene/NonPlayerCharacterServerState.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class AppearanceDefinitions;
class BitReader;
class Character;
class KeyedCharacterList;
class EffectSlotHost;
class EntityTable;
class PacketBuffer;
struct LocalPlayerInfo;
struct PlayerServerState;

// What the player list update reaches besides the player table. Every member may be empty; a
// missing service skips what needs it.
struct PlayerTableServices {
    // Makes the character of a player entering the local area, on a node of its own hung in the
    // scene; empty when no character can be made (the pool is exhausted).
    std::function<SharedPtr<Character>(int32_t index, int32_t level)> makeCharacter;
    // Makes a preview character under its (negative) key: a player's character on a node of its
    // own that no scene holds, since interfaces show it and the world must not; empty when none
    // can be made. Unset, previews are made with makeCharacter.
    std::function<SharedPtr<Character>(int32_t key)> makePreviewCharacter;
    // Checks an appearance block before anything of the message is applied: false refuses it.
    std::function<bool(const uint8_t* bytes, size_t size)> checkAppearance;
    // Gives a character an appearance block (decoded again from its bytes); `scheduled` when it
    // came with the message rather than from the slot's store.
    std::function<void(Character& character, const std::vector<uint8_t>& block, bool scheduled)> applyAppearance;
    // The chat log's simple entry: type, chat flags, the speaker and the text.
    std::function<void(int32_t type, int32_t flags, Character& speaker, const String& text)> addChat;
    // What appearance bodies are read against; null: preview appearances wait.
    const AppearanceDefinitions* appearanceDefinitions = nullptr;
    EffectSlotHost* effects = nullptr;
    CharacterMarkSink* marks = nullptr;
    // The client clock in milliseconds, and how long overhead text stays (seconds).
    std::function<uint64_t()> nowMilliseconds;
    int32_t overheadTextSeconds = 5;
    int32_t ticketGroup = 0;
};

// One player update block, decoded and checked before anything is applied.
struct PlayerBlockPlan {
    struct Effect {
        int32_t effectId = -1;
        uint32_t v = 0;
        uint8_t e = 0;
    };

    int32_t index = 0;
    uint32_t flags = 0;
    // Slots 0-4.
    std::array<Effect, 5> effects {};
    std::vector<uint8_t> appearance;
    uint8_t value = 0;
    // x1 z1 x2 z2 level1 level2; start end direction.
    std::array<int8_t, 6> forced {};
    std::array<uint16_t, 3> forcedTimes {};
    String spoken;
    uint8_t chatFlags = 0;
    std::vector<uint8_t> pair;
    uint8_t flagByte = 0;
    std::array<int32_t, 4> sequences {};
    uint8_t sequenceByte = 0;
    std::vector<CharacterBlockPlan::Mark> marks;
    std::vector<CharacterBlockPlan::Bar> bars;
    std::vector<CharacterVariable> mergeVariables;
    std::vector<CharacterVariable> replaceVariables;
    String localText;
    uint32_t animation = 0;
    std::array<int8_t, 3> tintHsl {};
    uint8_t tintAlpha = 0;
    uint16_t tintStart = 0;
    uint16_t tintEnd = 0;
    uint16_t facing = 0;
};

// Message 36 decoded and checked: the entries of the four passes in wire order, the slots each
// marks skipped, the queued players and their blocks.
struct PlayerListPlan {
    enum class Op : uint8_t {
        Queue,        // a local player carries a block and does not move
        Step,         // a = direction, b = run, c = first waypoint's direction
        TwoTileStep,  // a = direction
        NearJump,     // a = 15 bits
        FarJump,      // a = movement kind, b = 30 bits
        Remove,       // a local player leaves the local area
        Level,        // a = level delta
        Square,       // a = 5 bits
        Region,       // a = 20 bits
        Enter,        // a = tile x, b = tile z; c = 1 when the slot gets a character
    };
    struct Entry {
        Op op = Op::Queue;
        int32_t index = 0;
        uint32_t a = 0;
        uint32_t b = 0;
        uint32_t c = 0;
    };

    std::vector<Entry> entries;
    std::vector<int32_t> skipped;
    std::vector<int32_t> pending;
    // All four passes ran to their end: the lists are rebuilt.
    bool rebuild = false;
    // Blocks in the order of pending; only the first blockCount are this message's.
    std::vector<PlayerBlockPlan> blocks;
    size_t blockCount = 0;

    void Clear();
};

// Message 36 over the player table: the players the client knows move, leave, enter and take
// their update blocks. The whole body is decoded and checked first against the table as it
// stands; a body cut short, a jump with a movement kind of 5..7, a variable type above 3, an
// entry nested deeper than kMaxNestedEntries or a refused appearance block is refused (Error)
// with nothing changed. Main thread only.
[[nodiscard]] HandlerStatus HandlePlayerListUpdate(EntityTable& table, PlayerTableServices& services,
                                                   const LocalPlayerInfo* local, int32_t tick, PacketBuffer& body,
                                                   int size);

// A player's name as the chat log shows it as sender: within the player's title where the title
// places it. A title without a place for the name would hide who spoke, so the plain name stands
// then, as it does without a title.
[[nodiscard]] String PlayerTitledName(const PlayerServerState& server);

// The preview character of a key (keys -2 and below) in the sorted preview list: with create, one is
// made (level 0, the key as its index) when the key has none. The static empty reference when
// there is none and none could or should be made. Main thread only.
[[nodiscard]] const SharedPtr<Character>& GetPreview(KeyedCharacterList& previews, int32_t key, bool create,
                                                     const PlayerTableServices& services);

// Message 146: a preview character's appearance body (index u8: key -2 - index; variant s8; the
// body). Waits (NotReady) while no character can be made or no definitions exist; a body that does
// not decode whole is refused (Error) and the character keeps its appearance.
[[nodiscard]] HandlerStatus HandlePreviewAppearance(KeyedCharacterList& previews, const PlayerTableServices& services,
                                                    PacketBuffer& body, int size);

// The bit section's skip count: a 2-bit width selector, then 0, 5, 8 or 11 bits.
[[nodiscard]] uint32_t ReadSkipCount(BitReader& bits);

// An entry of the external list may first move the player it brings in; the server sends one such
// move, never a chain.
inline constexpr int32_t kMaxNestedEntries = 4;

} // namespace hvn
