/*
 * Fills a transformable from its record one opcode at a time, then settles what depends on the
 * whole record. The constructor puts the localized examine text in option 5, Decode overwrites
 * fields as opcodes arrive, and PostDecode has to follow the last opcode because it compares the
 * finished option texts with the localized words. A repeated opcode replaces what the earlier one
 * stored. Where a list's count is checked with CountFits first, a refused count leaves the list as
 * it was.
 */
#include "definitions/TransformableDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"

#include <cfloat>
#include <cstring>

namespace hvn {

namespace {

// By language id 0 to 6.
constexpr const char* kExamine[7] = { "Examine", "Untersuchen", "Examiner", "Examinar", "", "", "Examinar" };
constexpr const char* kAttack[7] = { "Attack", "Angreifen", "Attaquer", "Atacar", "", "", "Atacar" };

// Language 1 gives the second text; ids of 7 and above give the empty text instead of reading past
// the table. The reference to an array of seven makes a table of another size fail to compile.
const char* ForLanguage(const char* const (&texts)[7], uint32_t language)
{
    return language < 7 ? texts[language] : "";
}

// The count is checked at two bytes an entry before the list is cleared, so a refused count keeps
// the earlier models.
void ReadModelList(PacketBuffer& in, Vector<int32_t>& list)
{
    uint8_t count = in.ReadU8();
    if (!record::CountFits(in, count, 2))
        return;
    list.Clear();
    list.Resize(count);
    for (int32_t& model : list)
        model = in.ReadSmartLarge();
}

// Makes six slots of -1 the first time opcode 137 or 170 to 175 needs one. A list that has entries
// is kept, so these opcodes can come in any order without erasing each other's slots.
void EnsureListA(Vector<int32_t>& list)
{
    if (!list.IsEmpty())
        return;
    list.Resize(6);
    for (int32_t& v : list)
        v = -1;
}

} // namespace

TransformableDefinition::TransformableDefinition(DefinitionTypeManager* manager, int32_t id)
    : Definition(manager, id)
{
    // No opcode writes option 5, since 30 to 34 and 150 to 154 reach slots 0 to 4 only. A null
    // manager counts as language 0.
    options[5] = ForLanguage(kExamine, manager != nullptr ? manager->Language() : 0);
}

// Answers Ready for every opcode; a bad record shows in the buffer's error flag. Values that are
// skipped or dropped, as in 113, 114, 128 and 150 to 154, are still read past, so that the next
// opcode is taken from the right place.
ArchiveStatus TransformableDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: ReadModelList(in, modelList1); break;
    case 2: in.ReadString(name); break;
    case 12: size = in.ReadU8(); break;
    case 30: case 31: case 32: case 33: case 34: in.ReadString(options[opcode - 30]); break;
    case 39: adjustB = int16_t(in.ReadS8() * 5); break;
    case 40: record::ReadRecolourPairs(in, recolourSources, recolourReplacements); break;
    case 41: record::ReadRecolourPairs(in, retextureSources, retextureReplacements); break;
    case 42: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 1))
            break;
        bytes42.Clear();
        bytes42.Resize(count);
        (void)in.ReadBytes(bytes42.Data(), count);
        break;
    }
    case 44: record::ReadIndexMap(in, indexMapA); break;
    case 45: record::ReadIndexMap(in, indexMapB); break;
    case 60: ReadModelList(in, modelList2); break;
    case 93: flag93 = false; break;
    case 95: number95 = in.ReadU16(); break;
    // One value scales both horizontal axes in 128ths: 128 gives 1.0 and 192 gives 1.5.
    case 97: scaleX = scaleZ = float(in.ReadU16()) / 128.0f; break;
    case 98: scaleY = float(in.ReadU16()) / 128.0f; break;
    case 99: flag99 = true; break;
    // The signed byte is an offset from 64, so the result runs from -64 to 191 and a 0 gives the
    // default.
    case 100: adjustA = int16_t(in.ReadS8() + 64); break;
    // Same field and scaling as opcode 39, so the later of the two wins; the range is -640 to 635.
    case 101: adjustB = int16_t(in.ReadS8() * 5); break;
    case 102: {
        uint8_t mask = in.ReadU8();
        if (in.HasError())
            break;
        markerIds.Clear();
        markerIndices.Clear();
        if (mask == 0)
            break;
        // Finds the highest set bit, which gives the list length; the zero test above guarantees
        // that the loop ends. Mask 5 (bits 0 and 2) gives length 3: slots 0 and 2 are read from
        // the record and slot 1 becomes -1 in both lists.
        int length = 8;
        while ((mask & (1u << (length - 1))) == 0)
            --length;
        markerIds.Resize(size_t(length));
        markerIndices.Resize(size_t(length));
        for (int bit = 0; bit < length; ++bit) {
            if ((mask & (1u << bit)) == 0) {
                markerIds.Data()[bit] = -1;
                markerIndices.Data()[bit] = -1;
                continue;
            }
            markerIds.Data()[bit] = in.ReadSmartLarge();
            // Stored one higher than used, so a 0 in the record becomes -1.
            markerIndices.Data()[bit] = int16_t(in.ReadSmart() - 1);
        }
        break;
    }
    case 103: number103 = in.ReadU16(); break;
    case 106:
    case 118:
        record::ReadVariantBlock(in, opcode == 118 ? record::VariantForm::Long : record::VariantForm::Short,
                                 record::VariantCount::Smart, variableBitId, variableId, variantTable);
        break;
    case 107: flag107 = false; break;
    case 109: flag109 = false; break;
    case 111: flag111 = false; break;
    case 113: in.Skip(4); break;
    case 114: in.Skip(2); break;
    case 119: byte119 = in.ReadU8(); break;
    case 121: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 4))
            break;
        // Offsets are matched to list 1 by index, so opcode 1 has to come before this one: with
        // both lists still empty, any index sets the error flag.
        if (modelOffsets.Size() < modelList1.Size())
            modelOffsets.Resize(modelList1.Size());
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t index = in.ReadU8();
            // Braces evaluate their initializers left to right, which fixes the read order as x,
            // y, z; a constructor call in parentheses would not.
            Offset offset { float(in.ReadS8()), float(in.ReadS8()), float(in.ReadS8()) };
            if (index >= modelOffsets.Size()) {
                in.SetError();
                break;
            }
            modelOffsets.Data()[index] = offset;
        }
        break;
    }
    case 123: number123 = in.ReadU16(); break;
    case 125: value125 = float(in.ReadS8()); break;
    case 127: number127 = in.ReadU16(); break;
    case 128: {
        uint8_t value = in.ReadU8();
        if (value <= 3)
            setting128 = value;
        break;
    }
    case 134:
        for (int32_t& v : values134)
            v = record::ReadId16(in);
        byte134 = in.ReadU8();
        has134Values = values134[0] != -1 || values134[1] != -1 || values134[2] != -1 || values134[3] != -1;
        break;
    case 137:
        number137 = in.ReadU16();
        // Slot 1 is also the slot of opcode 171, which replaces it there but leaves number137
        // alone.
        EnsureListA(listA);
        listA.Data()[1] = number137;
        break;
    case 138: id138 = in.ReadSmartLarge(); break;
    case 139: id139 = in.ReadSmartLarge(); break;
    case 140: byte140 = in.ReadU8(); break;
    case 141: flag141 = true; break;
    case 142: number142 = in.ReadU16(); break;
    case 143: flag143 = true; break;
    case 150: case 151: case 152: case 153: case 154: {
        String& option = options[opcode - 150];
        in.ReadString(option);
        // The text is dropped unless the manager is a transformable manager with its world flag
        // on. Dropping empties the slot, so a text that opcodes 30 to 34 put there earlier is lost
        // too.
        const auto* manager = dynamic_cast<const TransformableDefinitionManager*>(Manager());
        if (manager == nullptr || !manager->WorldFlag())
            option = String();
        break;
    }
    case 155:
        for (uint8_t& b : bytes155)
            b = in.ReadU8();
        break;
    case 158: triState = 1; break;
    case 159: triState = 0; break;
    case 160: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 2))
            break;
        listB.Clear();
        listB.Resize(count);
        for (int32_t& v : listB)
            v = in.ReadU16();
        break;
    }
    case 163: byte163 = in.ReadU8(); break;
    case 164:
        values164[0] = in.ReadU16();
        values164[1] = in.ReadU16();
        break;
    case 165: byte165 = in.ReadU8(); break;
    case 168: byte168 = in.ReadU8(); break;
    case 169: flag169 = false; break;
    case 170: case 171: case 172: case 173: case 174: case 175:
        EnsureListA(listA);
        listA.Data()[opcode - 170] = in.ReadU16();
        break;
    case 178: flag178 = false; break;
    case 179: {
        // All six values are read before the error check, so bounds is replaced whole or not at
        // all.
        int16_t s[6];
        for (int16_t& v : s)
            v = in.ReadSmartSigned();
        if (in.HasError())
            break;
        // Negating y swaps its ends, so the minimum comes from s[4] and the maximum from s[1]: 0
        // and 200 in the record become -200 and 0.
        bounds = std::make_unique<std::array<float, 8>>(std::array<float, 8> {
            float(s[0]), float(-s[4]), float(s[2]), 0.0f, float(s[3]), float(-s[1]), float(s[5]), -1.0f });
        break;
    }
    case 180: number180 = int32_t(float(in.ReadU8()) * 20.0f); break;
    case 181:
        number181 = in.ReadU16();
        byte181 = in.ReadU8();
        break;
    case 182: flag182 = true; break;
    case 184: byte184 = in.ReadU8(); break;
    case 249: DecodeParams(in); break;
    default: break;
    }
    return ArchiveStatus::Ready;
}

void TransformableDefinition::PostDecode()
{
    // Still -1 means that neither opcode 158 nor 159 set it.
    if (triState == -1) {
        const auto* manager = dynamic_cast<const TransformableDefinitionManager*>(Manager());
        triState = manager != nullptr && manager->GameId() == 0 ? 1 : 0;
    }
    const uint32_t language = Manager() != nullptr ? Manager()->Language() : 0;
    const char* attack = ForLanguage(kAttack, language);
    const char* examine = ForLanguage(kExamine, language);
    // Each slot takes the first branch that fits, and each result keeps its first match. "Talk",
    // "Attack" and "Examine" in slots 0, 2 and 5 give 0, 2 and 5 in English. A second "Attack"
    // counts as another option, because attackOption is already taken.
    for (int32_t i = 0; i < int32_t(kOptions); ++i) {
        const String& option = options[size_t(i)];
        // A language without these texts (empty) finds neither.
        if (attackOption == kNoOption && attack[0] != 0 && std::strcmp(option.CStr(), attack) == 0)
            attackOption = i;
        else if (examineOption == kNoOption && examine[0] != 0 && std::strcmp(option.CStr(), examine) == 0)
            examineOption = i;
        else if (firstOtherOption == kNoOption && !option.IsEmpty())
            firstOtherOption = i;
    }
}

} // namespace hvn
