#pragma once

#include "core/SharedPtr.h"
#include "core/String.h"
#include "net/MessageTables.h"
#include "scene/NonPlayerCharacterServerState.h"
#include "scene/SceneEntity.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace hvn {

class Character;
class CharacterDefinitionLookup;
class CodedFieldReader;
class EffectSlotHost;
class EntityHashTable;
class EntityTable;
class FieldCodeTable;
class NonPlayerCharacter;
class PacketBuffer;
class VariantSelector;
struct LocalPlayerInfo;

// Where the marks and bars of the update blocks go: the character's marks container, made on
// first use by its owner. Main thread only.
class CharacterMarkSink {
public:
    virtual ~CharacterMarkSink() = default;
    virtual void AddMark(Character& character, int32_t type, int32_t value, int32_t value2, int32_t value3,
                         int32_t tick, int32_t delay) = 0;
    virtual void SetBar(Character& character, int32_t id, int32_t startTick, int32_t byte1, int32_t byte2,
                        int32_t kind) = 0;
    // Removes the first bar with the id; nothing without a container.
    virtual void RemoveBar(Character& character, int32_t id) = 0;
};

// What the character update message reaches besides the two character tables. Every member may
// be empty; a missing service skips what needs it (no local player record: no new character can
// be placed, and the message waits).
struct CharacterUpdateServices {
    EntityHashTable* npcs = nullptr;
    EntityTable* players = nullptr;
    const CharacterDefinitionLookup* definitions = nullptr;
    VariantSelector* variables = nullptr;
    EffectSlotHost* effects = nullptr;
    CharacterMarkSink* marks = nullptr;
    // Sets up a new character (its services, clock and animation) before it is placed.
    std::function<void(NonPlayerCharacter& character)> prepareCharacter;
    // Asks the camera to find the characters it follows again.
    std::function<void()> refreshCamera;
    // Fades out the character's voices of a kind (13: its movement sounds).
    std::function<void(Character& character, int32_t kind)> fadeOutVoices;
    // The client clock in milliseconds, and how long overhead text stays (seconds).
    std::function<uint64_t()> nowMilliseconds;
    int32_t overheadTextSeconds = 5;
    int32_t ticketGroup = 0;
};

// One update block of the message, decoded and checked before anything is applied. Strings are
// kept as text; every list keeps its capacity from one message to the next.
struct CharacterBlockPlan {
    struct Mark {
        int32_t type = 0;
        int32_t value = 0;
        int32_t value2 = -1;
        int32_t value3 = -1;
        int32_t delay = 0;
    };
    struct Bar {
        int32_t id = 0;
        int32_t kind = 0;
        int32_t start = 0;
        int32_t byte1 = 0;
        int32_t byte2 = 0;
    };
    struct Parameter {
        uint8_t slot = 0;
        int32_t value = 0;
        int32_t value2 = 0;
    };
    struct Effect {
        bool present = false;
        int32_t effectId = -1;
        uint32_t v = 0;
        uint8_t e = 0;
    };
    struct Customisation {
        bool present = false;
        uint8_t flags = 0;
        ServerModelCustomisation record;
    };

    int32_t index = 0;
    uint32_t flags = 0;
    uint8_t value = 0;
    std::array<int8_t, 6> forced {};
    std::array<uint16_t, 3> forcedTimes {};
    String overheadText;
    uint16_t faceA = 0;
    uint16_t faceB = 0;
    std::vector<Mark> marks;
    std::vector<Bar> bars;
    std::vector<CharacterVariable> replaceVariables;
    std::vector<CharacterVariable> mergeVariables;
    int32_t definitionId = -1;
    std::vector<Parameter> parameters;
    Customisation primary;
    Customisation secondary;
    // Slots 0-4.
    std::array<Effect, 5> effects {};
    uint8_t flagByte = 0;
    int32_t setOverride = -1;
    String name;
    uint32_t animation = 0;
    std::array<int32_t, 4> sequences {};
    uint8_t sequenceByte = 0;
    uint16_t secondOverride = 0;
    std::array<int8_t, 3> tintHsl {};
    uint8_t tintAlpha = 0;
    uint16_t tintStart = 0;
    uint16_t tintEnd = 0;
    uint8_t iconFlags = 0;
    std::array<int32_t, 8> iconSprites {};
    std::array<int32_t, 8> iconFrames {};
};

// The update blocks of characters and of players share two of their field layouts. Both read from
// the reader's body and report false when it ran out (or, for variables, on a type with no wire
// form); what they filled is then incomplete and the caller refuses the message.
//
// The marks and bars of a block, from the start of its code run (the caller starts the run of
// its own block kind first).
[[nodiscard]] bool DecodeMarksAndBars(CodedFieldReader& in, std::vector<CharacterBlockPlan::Mark>& marks,
                                      std::vector<CharacterBlockPlan::Bar>& bars);
// A count-prefixed list of variables; each value restarts the code run of `flag`, from the player
// runs when `playerRuns` is set.
[[nodiscard]] bool DecodeVariableBlock(CodedFieldReader& in, uint32_t flag, bool playerRuns,
                                       std::vector<CharacterVariable>& out);

// The whole message 31, decoded and checked: what the known characters do, the new characters,
// and the blocks in list order.
struct CharacterUpdatePlan {
    enum class Move : uint8_t { Stay, Update, Step, Remove };
    struct Known {
        int32_t index = 0;
        Move move = Move::Stay;
        // Directions 0..7, -1 none; the step speed (0 slow, 1 walk, 2 run).
        std::array<int8_t, 2> directions {-1, -1};
        int8_t speed = 0;
    };
    struct Arrival {
        int32_t index = 0;
        int32_t dx = 0;
        int32_t dz = 0;
        int32_t definitionId = -1;
        bool discard = false;
        int32_t facing = 0;
        int32_t level = 0;
    };

    // The server listed at most as many characters as are known: the known list is rebuilt.
    bool rebuild = false;
    size_t count = 0;
    std::vector<Known> known;
    std::vector<Arrival> arrivals;
    std::vector<int32_t> removals;
    std::vector<int32_t> updates;
    // (index, definition id) as the message sets them, newest last: the definition a block's
    // look is read against.
    std::vector<std::pair<int32_t, int32_t>> definitions;
    // Blocks in the order of updates; only the first blockCount are this message's.
    std::vector<CharacterBlockPlan> blocks;
    size_t blockCount = 0;
    // The body was consumed to its last byte.
    bool consumed = false;

    void Clear();
};

// The yaw of a new character's facing 0..7 (facing 4 looks along the reference direction: 0).
[[nodiscard]] float YawOfFacing(int32_t facing);

// The local player's character: `LocalPlayerInfo::PlayerEntity` through the player table (empty
// without a record).
[[nodiscard]] const SharedPtr<Character>& LocalPlayerEntity(const LocalPlayerInfo* local, const EntityTable* players);

} // namespace hvn
