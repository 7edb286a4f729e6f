/*
 * Decodes map element records field by field, then answers whether an element shows and which
 * element stands in for it. Decode fills the fields, and PostDecode must follow it because the
 * polygon's bounds need the finished vertices. IsVisible and ResolveTransform only read those
 * fields: both index transformTable with the variable named in firstCondition, but they treat a -1
 * entry differently.
 */
#include "definitions/MapElementDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"
#include "definitions/TypedDefinitionManager.h"
#include "definitions/VariableReader.h"

namespace hvn {

namespace {

// Three bytes R, G, B as RGBA, opaque.
uint32_t ReadRgb(PacketBuffer& in)
{
    return (in.ReadU24() << 8) | 0xFF;
}

// ARGB on the wire, RGBA in memory.
uint32_t ReadArgb(PacketBuffer& in)
{
    // The top byte, alpha, wraps round to the bottom: 0x80112233 becomes 0x11223380.
    uint32_t v = in.ReadU32();
    return (v << 8) | (v >> 24);
}

void ReadCondition(PacketBuffer& in, MapElementDefinition::Condition& condition)
{
    condition.variableBitId = record::ReadId16(in);
    condition.variableId = record::ReadId16(in);
    condition.minimum = in.ReadInt32BE();
    condition.maximum = in.ReadInt32BE();
}

} // namespace

// Opcodes 15 and 23 both fill the polygon and may come in either order, so the first one creates
// it and the other adds to it.
MapElementPolygon& MapElementDefinition::EnsurePolygon()
{
    if (!polygon)
        polygon = MapElementPolygon::Create();
    return *polygon;
}

ArchiveStatus MapElementDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: firstSpriteId = in.ReadSmartLarge(); break;
    case 2: secondSpriteId = in.ReadSmartLarge(); break;
    case 3: (void)in.ReadString(labelText); break;
    case 4: labelColour = ReadRgb(in); break;
    case 5: secondColour = ReadRgb(in); break;
    case 6: labelSizeCode = in.ReadU8(); break;
    case 7: {
        // Each bit only moves a field away from its default: flags 0 leaves the element on neither
        // map, 1 on the world map alone, 2 on the minimap alone, 3 on both.
        uint8_t flags = in.ReadU8();
        if ((flags & 1) == 0)
            onWorldMap = 0;
        if ((flags & 2) != 0)
            onMinimap = 1;
        break;
    }
    case 8: flagC = in.ReadU8() == 1 ? 1 : 0; break;
    case 9: ReadCondition(in, firstCondition); break;
    case 10: case 11: case 12: case 13: case 14:
        // The first option text sizes the list to all five slots, so the index is valid whichever
        // opcode comes first; opcode 12 fills slot 2 and unsent slots stay empty.
        if (optionTexts.IsEmpty())
            optionTexts.Resize(kOptionCount);
        (void)in.ReadString(optionTexts[size_t(opcode - 10)]);
        break;
    case 15: EnsurePolygon().DecodeOutline(in); break;
    case 16: active = 0; break;
    case 17: (void)in.ReadString(secondText); break;
    case 18: thirdSpriteId = in.ReadSmartLarge(); break;
    case 19: numberD = in.ReadU16(); break;
    case 20: ReadCondition(in, secondCondition); break;
    case 21: fourthColour = ReadArgb(in); break;
    case 22: thirdColour = ReadArgb(in); break;
    case 23: {
        MapElementPolygon& shape = EnsurePolygon();
        for (int32_t& value : shape.byteValues)
            value = in.ReadU8();
        break;
    }
    case 24:
        // Scaled by the same 512 as the polygon's vertices: a wire value of 3 becomes 1536.
        offsetX = in.ReadS16() * 512;
        offsetY = in.ReadS16() * 512;
        break;
    case 25: fourthSpriteId = in.ReadSmartLarge(); break;
    case 26:
    case 27:
        record::ReadVariantBlock(in, opcode == 27 ? record::VariantForm::Long : record::VariantForm::Short,
                                 record::VariantCount::Byte, firstCondition.variableBitId,
                                 firstCondition.variableId, transformTable);
        break;
    case 28: scalePercent = in.ReadU8(); break;
    case 29: horizontalAnchor = in.ReadU8(); break;
    case 30: verticalAnchor = in.ReadU8(); break;
    case 249: DecodeParams(in); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

void MapElementDefinition::PostDecode()
{
    // Elements without an outline have no polygon to measure.
    if (polygon)
        polygon->ComputeBounds();
}

ArchiveStatus MapElementDefinition::IsVisible(VariableReader* variables, bool& visible) const
{
    visible = false;
    if (variables == nullptr) {
        // Without variables, only the first condition decides; the second is not looked at.
        if (firstCondition.variableId != -1 || firstCondition.variableBitId != -1)
            return ArchiveStatus::NotFound;
        visible = true;
        return ArchiveStatus::Ready;
    }
    int32_t value;
    if (firstCondition.variableId != -1) {
        value = variables->VariableValue(firstCondition.variableId);
    } else if (firstCondition.variableBitId != -1) {
        value = variables->VariableBitValue(firstCondition.variableBitId);
    } else {
        visible = true;
        return ArchiveStatus::Ready;
    }
    const int64_t count = int64_t(transformTable.Size());
    if (count > 0) {
        int32_t entry;
        // The last entry is kept out of direct indexing because it is the default. With four
        // entries, values 0 to 2 pick their own entry, while 3, 9 or -1 fall through to the last
        // one.
        if (value >= 0 && value < count - 1) {
            entry = transformTable[size_t(value)];
        } else {
            if (transformTable[size_t(count - 1)] == -1)
                return ArchiveStatus::Ready;
            // The range guards the default entry only, and only when both bounds are set; a value
            // that indexes the table directly is never compared with it.
            if (firstCondition.minimum != -1 && firstCondition.maximum != -1
                && (value < firstCondition.minimum || value > firstCondition.maximum))
                return ArchiveStatus::Ready;
            entry = transformTable[size_t(count - 1)];
        }
        if (entry == -1)
            return ArchiveStatus::Ready;
    } else if (value < firstCondition.minimum || value > firstCondition.maximum) {
        // Without a table the bounds apply as they stand, both ends inclusive, with no exemption
        // for -1.
        return ArchiveStatus::Ready;
    }
    int32_t second;
    if (secondCondition.variableId != -1) {
        second = variables->VariableValue(secondCondition.variableId);
    } else if (secondCondition.variableBitId != -1) {
        second = variables->VariableBitValue(secondCondition.variableBitId);
    } else {
        visible = true;
        return ArchiveStatus::Ready;
    }
    // The second condition can only hide what the first let through; its bounds are inclusive too.
    if (second < secondCondition.minimum || second > secondCondition.maximum)
        return ArchiveStatus::Ready;
    visible = true;
    return ArchiveStatus::Ready;
}

SharedRef<MapElementDefinition> MapElementDefinition::ResolveTransform(VariableReader* variables,
                                                                       ArchiveStatus* status) const
{
    if (status != nullptr)
        *status = ArchiveStatus::Ready;
    if (transformTable.IsEmpty()) {
        SharedRef<Definition> self = Self();
        if (!self)
            return {};
        // Adopt takes over a reference without counting it, and self gives up its own on return,
        // so one more has to be added for the retyped result.
        self.Block()->AddRef();
        return SharedRef<MapElementDefinition>::Adopt(self.Block(), static_cast<MapElementDefinition*>(self.Get()));
    }
    const int64_t count = int64_t(transformTable.Size());
    int32_t chosen = -1;
    if (variables != nullptr) {
        bool read = true;
        int32_t value = 0;
        if (firstCondition.variableBitId != -1)
            value = variables->VariableBitValue(firstCondition.variableBitId);
        else if (firstCondition.variableId != -1)
            value = variables->VariableValue(firstCondition.variableId);
        else
            read = false;
        // A -1 entry, an out-of-range value or an unset variable leaves chosen at -1 for the
        // fallback below.
        if (read && value >= 0 && value < count - 1 && transformTable[size_t(value)] != -1)
            chosen = transformTable[size_t(value)];
    }
    if (chosen == -1) {
        // Searches from the back, so the default entry wins if it names an element. With {5, -1,
        // 7, -1} and value 1 this settles on 7, although IsVisible hides the element for that same
        // value.
        for (int64_t i = count - 1; i >= 0 && chosen == -1; --i)
            chosen = transformTable[size_t(i)];
    }
    if (chosen == -1) {
        if (status != nullptr)
            *status = ArchiveStatus::NotFound;
        return {};
    }
    // The cast gives null when there is no manager or it manages another type, and that is
    // answered as NotFound.
    const auto* manager = dynamic_cast<const TypedDefinitionManager<MapElementDefinition>*>(Manager());
    if (manager == nullptr) {
        if (status != nullptr)
            *status = ArchiveStatus::NotFound;
        return {};
    }
    // Returns a copy of the reference, so the caller's element outlives its entry in the cache.
    return *manager->Get(chosen, status);
}

} // namespace hvn
