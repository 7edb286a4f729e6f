#pragma once

#include "core/String.h"
#include "core/Vector.h"
#include "definitions/Definition.h"

#include <array>
#include <cstdint>

namespace hvn {

class ItemDefinitionManager;

// One item (definition type 10). Besides its own record an item may be built from two other
// items: a template pair names a template and a base, and the manager's finish step copies
// parts of both into it (ApplyTemplates). Its option texts start as the manager's per-language
// defaults.
class ItemDefinition final : public Definition {
public:
    // Items take their blocks from the calling thread's bucket pools.
    static constexpr int32_t kPoolCapacity = 0;
    static constexpr size_t kGroundOptions = 6;
    static constexpr size_t kInventoryOptions = 5;
    static constexpr size_t kModelSet = 5;
    static constexpr int32_t kNoTemplate = 0xFFFF;

    // Copies the option texts of the manager when it is an item manager.
    ItemDefinition(DefinitionTypeManager* manager, int32_t id);

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
    void PostDecode() override;
    // Sets flag S, then runs the record loop.
    [[nodiscard]] ArchiveStatus DecodeRecord(PacketBuffer& record) override;

    // Fills this item from a template and a base: mode 0 to 3 as the template pairs say.
    void CopyFromTemplate(int mode, const ItemDefinition& source, const ItemDefinition& base, const String& text);
    // Strips what only the world may show: the manager's default options, flag G, list C, flag S.
    void StripWorldOnly(const ItemDefinitionManager& manager);
    // The definition drawn and named for `amount`: `item` itself for amounts up to 1, without
    // stack variants, or when no threshold is reached; else the variant of the last non-zero
    // threshold (in list order) that the amount reaches, looked up in the item's manager. A
    // variant still loading answers Pending (and an empty reference), one that cannot be had
    // NotFound; `status` (optional) is Ready otherwise.
    [[nodiscard]] static SharedRef<ItemDefinition> GetStackVariant(const SharedRef<ItemDefinition>& item,
                                                                   int32_t amount, ArchiveStatus* status = nullptr);
    // The id GetStackVariant looks up for `amount`: this item's own id when it would answer itself.
    [[nodiscard]] int32_t StackVariantId(int32_t amount) const;
    // Replaces the parameter list (a list without the world-only parameters).
    void ReplaceParameters(const SharedRef<KeyedValueList>& params) { ShareParameters(params); }

    std::array<String, kGroundOptions> groundOptions;
    std::array<String, kInventoryOptions> inventoryOptions;
    String name;
    String secondText;
    String thirdText;
    bool worldOnly = false;
    Vector<int32_t> listA;
    Vector<int32_t> listB;
    Vector<int32_t> listC;
    uint8_t stackMode = 0;
    bool flagD = true;
    bool flagE = false;
    int32_t value = 1;
    Vector<int32_t> stackVariantIds;
    Vector<int32_t> stackVariantAmounts;
    uint8_t byteF = 0;
    bool flagG = false;
    int32_t numberH = 100;
    bool flagS = false;
    uint8_t byteI = 0;
    bool flagJ = false;
    bool hasNumberK = false;
    int32_t numberK = 0;
    uint16_t numberL = 0xFFFF;
    bool flagM = true;
    int32_t modelId = -1;
    Vector<uint16_t> recolourSources;
    Vector<uint16_t> recolourReplacements;
    Vector<uint8_t> bytesN;
    Vector<uint8_t> indexMapA;
    Vector<uint16_t> retextureSources;
    Vector<uint16_t> retextureReplacements;
    Vector<uint8_t> indexMapB;
    int16_t adjustA = 0;
    int16_t adjustB = 0;
    uint8_t byteO = 0;
    std::array<float, 3> scale { 0.0f, 0.0f, 0.0f };
    bool scaleSet = false;
    uint16_t spriteZoom = 2000;
    uint16_t spriteRotationX = 0;
    uint16_t spriteRotationY = 0;
    uint16_t spriteRotationZ = 0;
    int32_t spriteOffsetX = 0;
    int32_t spriteOffsetY = 0;
    int32_t spriteOffsetZ = 0;
    uint8_t byteP = 255;
    uint8_t byteQ = 255;
    uint8_t byteR = 255;
    std::array<int32_t, kModelSet> firstModelSet { -1, -1, -1, -1, -1 };
    std::array<float, 3> firstSetOffset { 0.0f, 0.0f, 0.0f };
    std::array<int32_t, kModelSet> secondModelSet { -1, -1, -1, -1, -1 };
    std::array<float, 3> secondSetOffset { 0.0f, 0.0f, 0.0f };
    // Template pairs 0 to 3: {base id, template id}; 0xFFFF for none.
    std::array<std::array<uint16_t, 2>, 4> templatePairs { { { 0xFFFF, 0xFFFF }, { 0xFFFF, 0xFFFF },
                                                             { 0xFFFF, 0xFFFF }, { 0xFFFF, 0xFFFF } } };
    uint16_t divisor = 0;
    String ownName;
};

} // namespace hvn
