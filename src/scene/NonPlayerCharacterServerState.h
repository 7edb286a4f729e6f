#pragma once

#include "core/String.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace hvn {

// A typed value the server stores on a character under a 16-bit key: 0 a 32-bit integer, 1 a
// 64-bit integer, 2 a string, 3 a coordinate (level and x, y, z).
struct CharacterVariable {
    enum class Type : uint8_t { Int = 0, Long = 1, Text = 2, Coordinate = 3 };

    uint16_t key = 0;
    Type type = Type::Int;
    int64_t integer = 0;
    String text;
    uint8_t level = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// How the server changes the look of one of a character's two model lists: model ids, per-part
// values, colour and texture replacements. Each record made takes the next serial of its kind.
struct ServerModelCustomisation {
    enum class Kind : uint8_t { Primary, Secondary };

    Kind kind = Kind::Primary;
    // Set when the ten extra bytes came with the record.
    uint8_t hasExtra = 0;
    // (counter << 32) | 0xffffffff, the counter rising by one per record of the kind.
    uint64_t serial = 0;
    std::vector<int32_t> modelIds;
    std::vector<float> partValues;
    std::vector<std::array<float, 3>> partFirst;
    std::vector<std::array<float, 3>> partSecond;
    std::vector<std::vector<int32_t>> partColours;
    std::vector<std::vector<int32_t>> partTextures;
    std::vector<uint16_t> colours;
    std::vector<uint16_t> textures;
    std::array<uint8_t, 10> extra {};

    // The next serial of a kind (process-wide; main thread only).
    [[nodiscard]] static uint64_t NextSerial(Kind kind);
};

// A timed colour over the character: colour and alpha, between two ticks (-1: none).
struct CharacterTint {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;
    int32_t startTick = -1;
    int32_t endTick = -1;
};

// What the character update message keeps on a non-player character besides its definition,
// movement and looks: the list's bookkeeping and the block values other parts read. Main thread
// only.
struct NonPlayerCharacterServerState {
    static constexpr size_t kParameterSlots = 6;

    // The update counter of the last message that listed the character.
    int64_t seenInUpdate = -1;
    int32_t value = 0;
    uint8_t flagByte = 0;
    std::array<int32_t, kParameterSlots> parameters {};
    std::array<int32_t, kParameterSlots> secondParameters {};
    std::unique_ptr<ServerModelCustomisation> primaryCustomisation;
    std::unique_ptr<ServerModelCustomisation> secondaryCustomisation;
    // Preferred to the definitions' set ids; -1 none.
    int32_t setOverrideId = -1;
    int32_t secondOverride = -1;
    CharacterTint tint;
    // The last animation the server asked for and its mode (-1 and 0: none yet).
    int32_t animationId = -1;
    int32_t animationMode = 0;
    // In key order, one value per key.
    std::vector<CharacterVariable> variables;

    // The variable of a key; null without one.
    [[nodiscard]] const CharacterVariable* FindVariable(uint16_t key) const;
    // Stores a value under its key, replacing the one there (whose text buffer is reused).
    void StoreVariable(const CharacterVariable& variable);
    // The list as clearing the variables and storing each in turn leaves it, written over the
    // entries already held so that their text buffers are reused.
    void ReplaceVariables(const std::vector<CharacterVariable>& list);
};

} // namespace hvn
