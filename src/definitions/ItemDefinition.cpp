/*
 * Builds one item from a record of opcode-tagged fields and answers which item stands for a given
 * stack size. The constructor seeds the option texts, DecodeRecord sets a default the record may
 * clear, and the record loop passes opcodes to Decode, which writes straight into the fields.
 * CopyFromTemplate and StripWorldOnly then overwrite parts of the decoded result, so they belong
 * after decoding. The stack lookup only reads the decoded lists and goes through the item's
 * manager.
 */
#include "definitions/ItemDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/ItemDefinitionManager.h"
#include "definitions/RecordFields.h"

#include <algorithm>

namespace hvn {

// The defaults go in before any record is read, so opcodes 30 to 39 replace just the slots they
// name and the other slots keep the default text. With a null manager or one of another type the
// cast gives null and the options stay empty.
ItemDefinition::ItemDefinition(DefinitionTypeManager* manager, int32_t id) : Definition(manager, id)
{
    if (const auto* items = dynamic_cast<const ItemDefinitionManager*>(manager)) {
        groundOptions = items->DefaultGroundOptions();
        inventoryOptions = items->DefaultInventoryOptions();
    }
}

ArchiveStatus ItemDefinition::DecodeRecord(PacketBuffer& record)
{
    // Has to precede the loop: opcode 15 clears the flag, and setting it afterwards would undo
    // that. An item whose record is never decoded keeps the member default, false.
    flagS = true;
    return Definition::DecodeRecord(record);
}

// The last matching entry wins, not the highest threshold. With thresholds 2, 3, 4, 5 an amount of
// 4 ends on the third id; with thresholds 5, 2 an amount of 6 ends on the second.
int32_t ItemDefinition::StackVariantId(int32_t amount) const
{
    int32_t chosen = Id();
    if (amount <= 1)
        return chosen;
    // The two lists are parallel but separately sized, so the walk stops at the shorter one.
    const size_t count = std::min(stackVariantIds.Size(), stackVariantAmounts.Size());
    for (size_t i = 0; i < count; ++i) {
        const int32_t threshold = stackVariantAmounts.Data()[i];
        // A threshold of 0 marks an unused slot. Without the test it would match every amount that
        // gets here and choose that slot's id.
        if (threshold != 0 && amount >= threshold)
            chosen = stackVariantIds.Data()[i];
    }
    return chosen;
}

SharedRef<ItemDefinition> ItemDefinition::GetStackVariant(const SharedRef<ItemDefinition>& item, int32_t amount,
                                                          ArchiveStatus* status)
{
    if (status != nullptr)
        *status = ArchiveStatus::Ready;
    // A null item comes back as null with status Ready, so Ready alone does not promise a usable
    // reference.
    if (!item)
        return item;
    const int32_t variant = item->StackVariantId(amount);
    if (variant == item->Id())
        return item;
    const auto* items = dynamic_cast<const TypedDefinitionManager<ItemDefinition>*>(item->Manager());
    if (items == nullptr) {
        if (status != nullptr)
            *status = ArchiveStatus::NotFound;
        return SharedRef<ItemDefinition>();
    }
    ArchiveStatus found = ArchiveStatus::NotFound;
    SharedRef<ItemDefinition> result = *items->Get(variant, &found);
    // An empty reference reported as Ready becomes NotFound, so for a non-null item Ready always
    // comes with a definition.
    if (found == ArchiveStatus::Ready && !result)
        found = ArchiveStatus::NotFound;
    if (status != nullptr)
        *status = found;
    return found == ArchiveStatus::Ready ? result : SharedRef<ItemDefinition>();
}

void ItemDefinition::PostDecode()
{
    // Any non-zero value from opcode 96 clears the flag, even when opcode 15 was absent. This must
    // follow DecodeRecord, which sets it.
    if (byteI != 0)
        flagS = false;
}

namespace {

// Fills only an empty list, so later opcodes of a group keep what earlier ones wrote. If opcode
// 143 brings 7 first, listA becomes -1, 7, -1, -1, -1, -1; opcode 142 with 3 then changes only the
// first entry.
void EnsureFilled(Vector<int32_t>& list, size_t n, int32_t fill)
{
    if (!list.IsEmpty())
        return;
    list.Resize(n);
    for (int32_t& v : list)
        v = fill;
}

} // namespace

// Each case has to consume exactly its opcode's payload, because the next opcode is read from
// where it stops. When an opcode repeats, the later plain value replaces the earlier one.
ArchiveStatus ItemDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: modelId = in.ReadSmartLarge(); break;
    case 2: in.ReadString(name); break;
    case 3: in.ReadString(secondText); break;
    case 4: spriteZoom = in.ReadU16(); break;
    case 5: spriteRotationX = in.ReadU16(); break;
    case 6: spriteRotationY = in.ReadU16(); break;
    // The cast restores the sign before widening: 0xFFFF becomes -1, not 65535.
    case 7: spriteOffsetX = int16_t(in.ReadU16()); break;
    case 8: spriteOffsetY = int16_t(in.ReadU16()); break;
    case 11: stackMode = 1; break;
    case 12: value = int32_t(in.ReadU32()); break;
    case 13: byteP = in.ReadU8(); break;
    case 14: byteQ = in.ReadU8(); break;
    case 15: flagS = false; break;
    case 16: worldOnly = true; break;
    case 23: case 24: firstModelSet[opcode - 23] = in.ReadSmartLarge(); break;
    case 25: case 26: secondModelSet[opcode - 25] = in.ReadSmartLarge(); break;
    case 27: byteR = in.ReadU8(); break;
    case 30: case 31: case 32: case 33: case 34: in.ReadString(groundOptions[opcode - 30]); break;
    case 35: case 36: case 37: case 38: case 39: in.ReadString(inventoryOptions[opcode - 35]); break;
    case 40: record::ReadRecolourPairs(in, recolourSources, recolourReplacements); break;
    case 41: record::ReadRecolourPairs(in, retextureSources, retextureReplacements); break;
    case 42: {
        uint8_t count = in.ReadU8();
        // The count is checked before the list is touched, so a count that does not fit leaves the
        // old contents in place.
        if (!record::CountFits(in, count, 1))
            break;
        bytesN.Clear();
        bytesN.Resize(count);
        (void)in.ReadBytes(bytesN.Data(), count);
        break;
    }
    case 43:
        numberK = int32_t(in.ReadU32());
        // Tells a stored 0 from an absent number, since numberK also defaults to 0.
        hasNumberK = true;
        break;
    case 44: record::ReadIndexMap(in, indexMapA); break;
    case 45: record::ReadIndexMap(in, indexMapB); break;
    case 65: flagG = true; break;
    case 69: numberH = int32_t(in.ReadU32()); break;
    case 78: firstModelSet[2] = in.ReadSmartLarge(); break;
    case 79: secondModelSet[2] = in.ReadSmartLarge(); break;
    case 90: firstModelSet[3] = in.ReadSmartLarge(); break;
    case 91: secondModelSet[3] = in.ReadSmartLarge(); break;
    case 92: firstModelSet[4] = in.ReadSmartLarge(); break;
    case 93: secondModelSet[4] = in.ReadSmartLarge(); break;
    case 94: numberL = in.ReadU16(); break;
    case 95: spriteRotationZ = in.ReadU16(); break;
    case 96: byteI = in.ReadU8(); break;
    // The first index is the mode CopyFromTemplate takes; opcodes 97, 121, 139 and 161 give the
    // base id of modes 0 to 3, and the opcode after each gives the template id.
    case 97: templatePairs[0][0] = in.ReadU16(); break;
    case 98: templatePairs[0][1] = in.ReadU16(); break;
    case 100: case 101: case 102: case 103: case 104: case 105: case 106: case 107: case 108: case 109: {
        // Whichever opcode of the group comes first sizes both lists to ten, so the rest can
        // arrive in any order. Opcode 103 writes slot 3, id first and then amount.
        if (stackVariantIds.IsEmpty()) {
            stackVariantIds.Resize(10);
            stackVariantAmounts.Clear();
            stackVariantAmounts.Resize(10);
        }
        stackVariantIds.Data()[opcode - 100] = in.ReadU16();
        stackVariantAmounts.Data()[opcode - 100] = in.ReadU16();
        break;
    }
    case 110: case 111: case 112:
        // The first scale opcode moves all axes from 0 to 1, so an axis the record omits stays
        // unscaled. A stored 128 gives 1.0 and 192 gives 1.5.
        if (!scaleSet) {
            scale = { 1.0f, 1.0f, 1.0f };
            scaleSet = true;
        }
        scale[opcode - 110] = float(in.ReadU16()) / 128.0f;
        break;
    case 113: adjustA = in.ReadS8(); break;
    // The product lies between -640 and 635, so it fits 16 bits.
    case 114: adjustB = int16_t(in.ReadS8() * 5); break;
    case 115: byteF = in.ReadU8(); break;
    case 121: templatePairs[1][0] = in.ReadU16(); break;
    case 122: templatePairs[1][1] = in.ReadU16(); break;
    case 125: case 126: {
        std::array<float, 3>& offset = opcode == 125 ? firstSetOffset : secondSetOffset;
        // Three signed bytes in steps of 4: -3 gives -12, and the range is -512 to 508.
        for (float& axis : offset)
            axis = float(in.ReadS8() * 4);
        break;
    }
    case 131: in.ReadString(thirdText); break;
    case 132: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 2))
            break;
        listC.Clear();
        listC.Resize(count);
        for (int32_t& v : listC)
            v = in.ReadU16();
        break;
    }
    case 134: byteO = in.ReadU8(); break;
    case 139: templatePairs[2][0] = in.ReadU16(); break;
    case 140: templatePairs[2][1] = in.ReadU16(); break;
    case 142: case 143: case 144: case 145: case 146:
        EnsureFilled(listA, 6, -1);
        listA.Data()[opcode - 142] = in.ReadU16();
        break;
    case 150: case 151: case 152: case 153: case 154:
        EnsureFilled(listB, 5, -1);
        listB.Data()[opcode - 150] = in.ReadU16();
        break;
    case 156: flagD = false; break;
    case 157: flagE = true; break;
    case 161: templatePairs[3][0] = in.ReadU16(); break;
    case 162: templatePairs[3][1] = in.ReadU16(); break;
    case 163: divisor = in.ReadU16(); break;
    case 164: in.ReadString(ownName); break;
    case 165: stackMode = 2; break;
    case 167: flagJ = true; break;
    case 168: flagM = false; break;
    case 249: DecodeParams(in); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

// Model and sprite placement come from the template, name and worldOnly from the base. Modes 0 and
// 3 return early; modes 1 and 2 share the tail. Fields are copied as they stand, so both items
// must be complete before the call.
void ItemDefinition::CopyFromTemplate(int mode, const ItemDefinition& source, const ItemDefinition& base,
                                      const String& text)
{
    modelId = source.modelId;
    spriteZoom = source.spriteZoom;
    spriteRotationX = source.spriteRotationX;
    spriteRotationY = source.spriteRotationY;
    spriteRotationZ = source.spriteRotationZ;
    spriteOffsetX = source.spriteOffsetX;
    spriteOffsetY = source.spriteOffsetY;
    spriteOffsetZ = source.spriteOffsetZ;
    name = base.name;
    worldOnly = base.worldOnly;
    // Recolours, retextures and bytesN follow the template in mode 0 and the base in the other
    // modes.
    const ItemDefinition& looks = mode == 0 ? source : base;
    recolourSources = looks.recolourSources;
    recolourReplacements = looks.recolourReplacements;
    bytesN = looks.bytesN;
    retextureSources = looks.retextureSources;
    retextureReplacements = looks.retextureReplacements;
    const uint32_t language = Manager() != nullptr ? Manager()->Language() : 0;

    if (mode == 0) {
        stackMode = 1;
        value = base.value;
        flagS = base.flagJ ? false : base.flagS;
        return;
    }
    if (mode == 3) {
        // Replaces the base name assigned above, even when the record gave no ownName and it is
        // empty.
        name = ownName;
        stackMode = 1;
        flagG = base.flagG;
        flagS = base.flagS;
        // A divisor of 0xFFFF reads as -1; a divisor of 0 cannot divide, so the value is kept.
        const int32_t by = base.divisor == 0xFFFF ? -1 : int32_t(base.divisor);
        // Integer division drops the remainder: 1005 with divisor 20 gives 50. A divisor of 0xFFFF
        // turns 1000 into -1000.
        value = by != 0 ? base.value / by : base.value;
        numberL = source.numberL;
        listA = source.listA;
        listB = source.listB;
        // Clears the defaults and the record's own options, leaving text in slots 0 and 4 only.
        for (String& option : inventoryOptions)
            option = String();
        inventoryOptions[0] = ItemDefinitionManager::Text(ItemText::Combine, language);
        inventoryOptions[4] = text;
        return;
    }
    value = 0;
    flagS = false;
    stackMode = base.stackMode;
    byteP = base.byteP;
    byteQ = base.byteQ;
    byteR = base.byteR;
    firstModelSet = base.firstModelSet;
    firstSetOffset = base.firstSetOffset;
    secondModelSet = base.secondModelSet;
    secondSetOffset = base.secondSetOffset;
    numberL = base.numberL;
    byteF = base.byteF;
    groundOptions = base.groundOptions;
    inventoryOptions = base.inventoryOptions;
    // Must follow the array copy, which would otherwise put the base's text back into slot 4.
    inventoryOptions[4] = text;
    ShareParameters(base.Parameters());
    flagM = false;
}

// Name, model and value survive. The options are reset whole, so calling this before
// CopyFromTemplate would let the template step put other option texts back.
void ItemDefinition::StripWorldOnly(const ItemDefinitionManager& manager)
{
    byteF = 0;
    groundOptions = manager.DefaultGroundOptions();
    inventoryOptions = manager.DefaultInventoryOptions();
    flagG = false;
    listC.Clear();
    flagS = false;
}

} // namespace hvn
