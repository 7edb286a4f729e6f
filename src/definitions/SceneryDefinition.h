#pragma once

#include "core/String.h"
#include "core/Vector.h"
#include "definitions/Definition.h"
#include "definitions/TypedDefinitionManager.h"

#include <array>
#include <cstdint>
#include <memory>

namespace hvn {

class VariableReader;

// One kind of object placed on the map squares (type 6): its models per shape, footprint, option
// texts, model adjustments, placement and interaction modes, an optional sound sub-record, an
// optional explicit bounding box, and a transform table that swaps it for another scenery
// definition by a client variable. Fields without a known meaning are named by their opcode.
//
// Decoded on the main thread; read-only afterwards.
class SceneryDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    static constexpr size_t kOptionCount = 6;

    // The sound the object makes, created by the first opcode that names one of its fields.
    struct SoundRecord {
        int32_t soundId = -1;
        int32_t valueS1 = 0;
        int32_t valueS2 = 0;
        int32_t valueS3 = 255;
        uint8_t flagS4 = 0;
        int32_t valueS5 = 256;
        int32_t valueS6 = 1;
        int32_t valueS7 = 0;
        uint8_t flagS8 = 0;
        float floatS9 = 3000.0f;
        float floatS10 = 0.0f;
        float floatS11 = 1.0f;
        int32_t valueS12 = 0;
        int32_t valueS13 = 0;
        Vector<int32_t> listS14;
        int32_t valueS15 = 0;
        uint8_t flagS16 = 0;
        float floatS17 = 3000.0f;
        float floatS18 = 0.0f;
        float floatS19 = 1.0f;
    };

    struct WeightedId {
        int32_t id = -1;
        int32_t weight = 100;
    };

    // Minimum x, y, z, then maximum x, y, z.
    using Box = std::array<float, 6>;

    // The sixth option starts as the owner's language's word for examining.
    SceneryDefinition(DefinitionTypeManager* manager, int32_t id);

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
    void PostDecode() override;

    // The definition this one stands for now. Ready with `out` set (itself without a table);
    // NotFound with `out` empty when the chosen entry is -1 (no object); Pending while the chosen
    // definition is still loading.
    [[nodiscard]] ArchiveStatus ResolveTransform(SharedRef<SceneryDefinition>& out, VariableReader* variables) const;

    // The sound sub-record, made on first use.
    SoundRecord& GetSoundRecord();

    std::array<String, kOptionCount> optionTexts;
    String name;
    uint8_t flag91 = 0;
    uint8_t flag198 = 0;
    Vector<int32_t> list190;
    Vector<int32_t> list160;
    Vector<uint8_t> shapeCodes;
    Vector<Vector<int32_t>> modelIdLists;
    std::array<float, 3> scale { 1.0f, 1.0f, 1.0f };
    std::array<float, 3> offset { 0.0f, 0.0f, 0.0f };
    std::array<float, 3> values164 { 0.0f, 0.0f, 0.0f };
    uint8_t flag62 = 0;
    Vector<uint16_t> replaceFromA;
    Vector<uint16_t> replaceToA;
    Vector<uint8_t> bytes42;
    Vector<int32_t> bitRankMap44;
    Vector<uint16_t> replaceFromB;
    Vector<uint16_t> replaceToB;
    Vector<int32_t> bitRankMap45;
    // The first three have no default of their own in the record format: 0 like the fourth.
    std::array<uint8_t, 4> bytes163 { 0, 0, 0, 0 };
    uint8_t flag189 = 0;
    uint8_t flag98 = 0;
    int32_t modeK = 0;
    int32_t modeKParameter = 0;
    int16_t value29 = 64;
    int16_t value39 = 0;
    uint8_t flag82 = 0;
    uint8_t flag88 = 1;
    uint8_t flag199 = 1;
    uint8_t flag22 = 0;
    uint8_t value196 = 5;
    uint8_t value197 = 0;
    std::unique_ptr<Box> boundingBox;
    int32_t value202 = 9;
    Vector<WeightedId> weightedIds;
    uint8_t flag89 = 1;
    uint8_t flag200 = 0;
    int32_t sizeX = 1;
    int32_t sizeY = 1;
    int32_t modeP = 2;
    uint8_t flag17 = 1;
    uint8_t flag73 = 0;
    // -1 until PostDecode derives it.
    int32_t interactionMode = -1;
    int16_t decorationOffset = 64;
    uint8_t flag69 = 0;
    uint8_t flag74 = 0;
    int32_t value75 = -1;
    int32_t value167 = 0;
    uint8_t flag188 = 0;
    uint8_t onlySixthOption = 0;
    int32_t value186 = 1;
    // What the world map shows of the object: its map element (value 107) and map scene
    // (value 102), -1 none; whether the scene turns with the object (flag 97), the quarter turns
    // added to the object's own (value 101), and whether it is mirrored (flag 105).
    int32_t value107 = -1;
    int32_t value102 = -1;
    uint8_t flag97 = 0;
    uint8_t value101 = 0;
    uint8_t flag105 = 0;
    Vector<int32_t> transformTable;
    int32_t transformVariableId = -1;
    int32_t transformVariableBitId = -1;
    SharedRef<SoundRecord> sound;

    // Read by placed objects; the record format has no opcode for them, so they keep these
    // neutral values: shown, pickable, animated only when a list says so, highlight style 9
    // (automatic) with no colours, and not a screen target.
    uint8_t hiddenFlag = 0;
    uint8_t pickingFlag = 0;
    uint8_t alwaysAnimated = 0;
    int32_t highlightStyle = 9;
    uint8_t noHighlight = 0;
    Vector<int32_t> highlightColours;
    uint8_t screenTarget = 0;
    // How placed objects raise what stands on their tiles: stand mode 1 raises shape 10 and 11
    // objects by their model's height, a stand height not 0 is the raise of shape 22 objects.
    int32_t standMode = 0;
    int32_t standHeight = 0;

private:
    [[nodiscard]] bool KeepOptions() const;
};

// The manager of scenery: whether option texts that only the world shows are kept.
class SceneryDefinitionManager final : public TypedDefinitionManager<SceneryDefinition> {
public:
    using TypedDefinitionManager::TypedDefinitionManager;
    [[nodiscard]] bool KeepOptions() const { return m_keepOptions; }
    // A change drops the cached definitions, which were decoded under the old setting.
    void SetKeepOptions(bool keep)
    {
        if (keep != m_keepOptions) {
            m_keepOptions = keep;
            Clear();
        }
    }

private:
    bool m_keepOptions = false;
};

} // namespace hvn
