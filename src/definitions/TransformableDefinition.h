#pragma once

#include "core/String.h"
#include "core/Vector.h"
#include "definitions/Definition.h"
#include "definitions/TypedDefinitionManager.h"

#include <array>
#include <cstdint>
#include <memory>

namespace hvn {

// A record that may stand for another record of its type depending on a client variable (type
// 9): two model lists with recolours and retextures, six option texts, a variant table and many
// scalar settings. PostDecode locates the "Attack" and "Examine" options and settles a tri-state
// from the game the client runs.
class TransformableDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    static constexpr size_t kOptions = 6;
    static constexpr int32_t kNoOption = 6;

    struct Offset {
        float x = 0.0f;
        float y = 0.0f;
        float z = 0.0f;
    };

    // Option 5 starts as "Examine" in the manager's language.
    TransformableDefinition(DefinitionTypeManager* manager, int32_t id);

    // An offset index outside model list 1 rejects the record.
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
    void PostDecode() override;

    std::array<String, kOptions> options;
    String name;
    Vector<int32_t> listA;
    int32_t number137 = -1;
    Vector<int32_t> listB;
    Vector<int32_t> markerIds;
    Vector<int32_t> markerIndices;
    int32_t id139 = -1;
    int32_t id138 = -1;
    int32_t number123 = -1;
    int32_t triState = -1;
    int32_t number95 = -1;
    bool flag178 = true;
    int32_t number181 = -1;
    int32_t byte181 = 0;
    int32_t firstOtherOption = kNoOption;
    int32_t attackOption = kNoOption;
    int32_t examineOption = kNoOption;
    Vector<int32_t> modelList1;
    Vector<int32_t> modelList2;
    Vector<Offset> modelOffsets;
    Vector<uint16_t> recolourSources;
    Vector<uint16_t> recolourReplacements;
    Vector<uint8_t> bytes42;
    Vector<int32_t> indexMapA;
    Vector<uint16_t> retextureSources;
    Vector<uint16_t> retextureReplacements;
    Vector<int32_t> indexMapB;
    std::array<uint8_t, 4> bytes155 { 0, 0, 0, 0 };
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float scaleZ = 1.0f;
    int16_t adjustA = 64;
    int16_t adjustB = 0;
    bool flag169 = true;
    int32_t number180 = 0;
    int32_t byte165 = 0;
    // {min x, min y, min z, 0, max x, max y, max z, -1}; none until opcode 179.
    std::unique_ptr<std::array<float, 8>> bounds;
    int32_t byte163 = -1;
    bool flag182 = false;
    int32_t byte184 = 9;
    int32_t number127 = -1;
    int32_t size = 1;
    bool flag99 = false;
    bool flag143 = false;
    bool flag141 = false;
    int32_t number103 = 32;
    bool flag107 = true;
    bool flag109 = true;
    bool flag111 = true;
    int32_t byte119 = 0;
    float value125 = 3.1415927f;
    // 0 to 3; a record value above 3 leaves it as it was.
    uint8_t setting128 = 1;
    bool flag93 = true;
    int32_t number142 = -1;
    Vector<int32_t> variantTable;
    int32_t variableId = -1;
    int32_t variableBitId = -1;
    bool has134Values = false;
    std::array<int32_t, 4> values134 { -1, -1, -1, -1 };
    int32_t byte134 = 0;
    int32_t byte168 = 0;
    int32_t byte140 = 255;
    std::array<int32_t, 2> values164 { 256, 256 };
};

// The manager of transformables: the world flag (options 150-154 are kept only in the world)
// and the game the client runs (game 0 turns the tri-state on).
class TransformableDefinitionManager final : public TypedDefinitionManager<TransformableDefinition> {
public:
    TransformableDefinitionManager(DefinitionCacheKind kind, RecordSource* source, ArchiveHandle* archive,
                                   const DefinitionTypeDescriptor* descriptor, uint32_t capacity,
                                   const uint32_t* language, int32_t gameId)
        : TypedDefinitionManager(kind, source, archive, descriptor, capacity, language)
        , m_gameId(gameId)
    {
    }
    [[nodiscard]] bool WorldFlag() const { return m_worldFlag; }
    void SetWorldFlag(bool on)
    {
        if (on != m_worldFlag) {
            m_worldFlag = on;
            Clear();
        }
    }
    [[nodiscard]] int32_t GameId() const { return m_gameId; }

private:
    int32_t m_gameId;
    bool m_worldFlag = false;
};

} // namespace hvn
