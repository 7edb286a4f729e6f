#include "models/ModelAttributeTables.h"

#include "gl/VertexLayoutRegistry.h"

#include <array>
#include <atomic>

namespace hvn {

namespace {

// Rows of the vertex attribute format table and usage codes used here.
constexpr uint32_t kFloat1 = 0;
constexpr uint32_t kFloat2 = 1;
constexpr uint32_t kFloat3 = 2;
constexpr uint32_t kByte4 = 8;
constexpr uint32_t kUnsignedByte2 = 10;
constexpr uint32_t kUnsignedByte4 = 12;
constexpr uint32_t kShort3 = 15;
constexpr uint32_t kShort4 = 16;
constexpr uint32_t kUnsignedShort1 = 17;
constexpr uint32_t kUnsignedShort2 = 18;
constexpr uint32_t kPosition = 0;
constexpr uint32_t kTexCoord = 5;
constexpr uint32_t kColour = 10;
constexpr uint32_t kOther = 14;

VertexAttributeDesc Attribute(uint32_t stream, const char* name, uint32_t format, uint8_t normalised, uint32_t usage)
{
    VertexAttributeDesc desc;
    desc.Init(stream, name, format, normalised, usage, 0);
    return desc;
}

const std::array<VertexAttributeDesc, 8> kMesh {
    Attribute(0, "aVertexPosition", kShort3, 0, kPosition),
    Attribute(0, "aVertexSlots", kUnsignedByte2, 0, kOther),
    Attribute(1, "aTextureUV", kUnsignedShort2, 1, kTexCoord),
    Attribute(1, "aVertexNormal", kByte4, 0, kOther), // the fourth byte carries the batch flags
    Attribute(1, "aVertexTangent", kByte4, 1, kOther),
    Attribute(1, "aVertexColour", kUnsignedByte4, 1, kColour),
    Attribute(1, "aVertexColourUntinted", kUnsignedByte4, 1, kOther), // the fourth byte is the tile tag
    Attribute(1, "aTileData", kUnsignedByte4, 0, kOther),
};

const std::array<VertexAttributeDesc, 6> kShortQuads {
    Attribute(0, "aVertexPositionDepthOffset", kShort4, 0, kPosition),
    Attribute(0, "aVertexColour", kUnsignedByte4, 1, kColour),
    Attribute(0, "aBillboardSize", kFloat2, 0, kOther),
    Attribute(0, "aDummy0", kUnsignedShort1, 0, VertexAttributeDesc::kUsageNotFed),
    Attribute(0, "aTextureUV", kUnsignedByte2, 0, kTexCoord),
    Attribute(0, "aVertexSlots", kUnsignedByte4, 0, kOther),
};

const std::array<VertexAttributeDesc, 7> kFloatQuads {
    Attribute(0, "aVertexPosition", kFloat3, 0, kPosition),
    Attribute(0, "aVertexDepthOffset", kFloat1, 0, kOther),
    Attribute(0, "aVertexColour", kUnsignedByte4, 1, kColour),
    Attribute(0, "aBillboardSize", kFloat2, 0, kOther),
    Attribute(0, "aDummy0", kUnsignedShort1, 0, VertexAttributeDesc::kUsageNotFed),
    Attribute(0, "aTextureUV", kUnsignedByte2, 0, kTexCoord),
    Attribute(0, "aVertexSlots", kUnsignedByte4, 0, kOther),
};

} // namespace

ModelAttributeTables& ModelAttributeTables::Instance()
{
    static ModelAttributeTables* tables = [] {
        // Never destroyed: parts of cached models may keep layouts pointing at the formats until
        // the process ends.
        auto* made = new ModelAttributeTables;
        made->mesh.Assign(kMesh.data(), int32_t(kMesh.size()));
        made->shortQuads.Assign(kShortQuads.data(), int32_t(kShortQuads.size()));
        made->floatQuads.Assign(kFloatQuads.data(), int32_t(kFloatQuads.size()));
        return made;
    }();
    static std::atomic<bool> registered {false};
    if (!registered.load(std::memory_order_acquire)) {
        if (VertexLayoutRegistry* registry = VertexLayoutRegistry::Instance()) {
            if (!registered.exchange(true, std::memory_order_acq_rel)) {
                registry->Register(tables->mesh);
                registry->Register(tables->shortQuads);
                registry->Register(tables->floatQuads);
            }
        }
    }
    return *tables;
}

} // namespace hvn
