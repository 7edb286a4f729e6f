#include "models/ModelAttributeTables.h"

#include "gl/VertexLayoutRegistry.h"

#include <array>
#include <atomic>

namespace hvn {

namespace {

// Rows of the vertex attribute format table and usage codes used here.
constexpr uint32_t kFloat2 = 1;
constexpr uint32_t kFloat4 = 3;
constexpr uint32_t kByte4 = 8;
constexpr uint32_t kUnsignedByte1 = 9;
constexpr uint32_t kUnsignedByte3 = 11;
constexpr uint32_t kUnsignedByte4 = 12;
constexpr uint32_t kShort4 = 16;
constexpr uint32_t kHalf2 = 26;
constexpr uint32_t kPosition = 0;
constexpr uint32_t kNormal = 3;
constexpr uint32_t kTexCoord = 5;
constexpr uint32_t kTangent = 6;
constexpr uint32_t kTableColour = 10;
constexpr uint32_t kOther = 14;

VertexAttributeDesc TableAttribute(uint32_t stream, const char* name, uint32_t format, uint8_t normalised, uint32_t usage)
{
    VertexAttributeDesc desc;
    desc.Init(stream, name, format, normalised, usage, 0);
    return desc;
}

// The names are those the model programs declare; a program binds each to its index here, so the
// order is the attribute locations the vertex arrays feed.
std::array<VertexAttributeDesc, 7> MeshRows()
{
    return {
        // x, y, z and the bone and label slot bytes read as one short: label × 256 + bone.
        TableAttribute(0, "aVertexPosition_BoneLabel", kShort4, 0, kPosition),
        TableAttribute(1, "aTextureUV", kHalf2, 0, kTexCoord),
        TableAttribute(1, "aVertexNormal_BatchFlags", kByte4, 1, kNormal),
        TableAttribute(1, "aVertexTangent", kByte4, 1, kTangent),
        TableAttribute(1, "aVertexColour", kUnsignedByte4, 1, kTableColour),
        TableAttribute(1, "aVertexColourUnwhitenedRGB_TilePositionLevel", kUnsignedByte4, 1, kTableColour),
        TableAttribute(1, "aMaterialSettingsSlotXY_TilePositionXZ", kUnsignedByte4, 0, kOther),
    };
}

std::array<VertexAttributeDesc, 6> QuadRows(bool shortPosition)
{
    return {
        TableAttribute(0, "aVertexPositionDepthOffset", shortPosition ? kShort4 : kFloat4, 0, kPosition),
        TableAttribute(0, "aVertexColour", kUnsignedByte4, 1, kTableColour),
        TableAttribute(0, "aBillboardSize", kFloat2, 0, kOther),
        // The material slot's two bytes, then the corner's u and v.
        TableAttribute(0, "aMaterialSettingsSlotXY_UV", kUnsignedByte4, 0, kOther),
        TableAttribute(0, "aBone_Label_BillboardLabel", kUnsignedByte3, 0, kOther),
        TableAttribute(0, "aDummy0", kUnsignedByte1, 0, VertexAttributeDesc::kUsageNotFed),
    };
}

} // namespace

void FillModelMeshFormat(VertexAttributeSet& format)
{
    const std::array<VertexAttributeDesc, 7> rows = MeshRows();
    format.Assign(rows.data(), int32_t(rows.size()));
}

void FillModelQuadFormat(VertexAttributeSet& format, bool shortPosition)
{
    const std::array<VertexAttributeDesc, 6> rows = QuadRows(shortPosition);
    format.Assign(rows.data(), int32_t(rows.size()));
}

ModelAttributeTables& ModelAttributeTables::Instance()
{
    static ModelAttributeTables* tables = [] {
        // Never destroyed: parts of cached models may keep layouts pointing at the formats until
        // the process ends.
        auto* made = new ModelAttributeTables;
        FillModelMeshFormat(made->mesh);
        FillModelQuadFormat(made->shortQuads, true);
        FillModelQuadFormat(made->floatQuads, false);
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
