/*
 * Turns a scenery record into fields one opcode at a time, settles the values that depend on
 * several opcodes, and finds the definition that stands in for this one under the current
 * variables. Decode leaves defaults such as -1 where an opcode was absent, and PostDecode reads
 * them, so it must run after the last opcode. ResolveTransform picks from the table that opcodes
 * 77 and 92 fill and fetches the choice through the manager. The manager's KeepOptions setting is
 * consulted both while decoding and afterwards, and decides whether some option texts survive.
 */
#include "definitions/SceneryDefinition.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"
#include "definitions/VariableReader.h"

namespace hvn {

namespace {

// By language id 0 to 6.
constexpr const char* kExamine[7] = { "Examine", "Untersuchen", "Examiner", "Examinar", "", "", "Examinar" };

// Entries and default of a transform table whose entries are large smart values.
void ReadTransformTable(PacketBuffer& in, bool withDefault, int32_t& variableBitId, int32_t& variableId,
                        Vector<int32_t>& table)
{
    // Everything is read into locals first, so a table that does not fit leaves the earlier ids
    // and table in place.
    int32_t bit = record::ReadId16(in);
    int32_t variable = record::ReadId16(in);
    int32_t fallback = withDefault ? in.ReadSmartLarge() : -1;
    uint32_t count = in.ReadSmart();
    // The stored count is one less than the number of entries, and the sum is widened so that it
    // cannot wrap.
    if (!record::CountFits(in, uint64_t(count) + 1, 2))
        return;
    variableBitId = bit;
    variableId = variable;
    table.Clear();
    // The extra last slot holds the fallback, or -1 for opcode 77. A count of 2 gives entries at 0
    // to 2 and the fallback at 3, size 4; ResolveTransform relies on that position.
    table.Resize(size_t(count) + 2);
    for (uint32_t i = 0; i <= count; ++i)
        table[i] = in.ReadSmartLarge();
    table[count + 1] = fallback;
}

void ReadU16List(PacketBuffer& in, uint32_t count, Vector<int32_t>& list)
{
    if (!record::CountFits(in, count, 2))
        return;
    list.Clear();
    list.Resize(count);
    for (int32_t& v : list)
        v = in.ReadU16();
}

} // namespace

SceneryDefinition::SceneryDefinition(DefinitionTypeManager* manager, int32_t id)
    : Definition(manager, id)
{
    // Without a manager language 0 is used; the range check keeps an unknown language from
    // indexing past the table.
    const uint32_t language = manager != nullptr ? manager->Language() : 0;
    optionTexts[5] = language < 7 ? kExamine[language] : "";
}

bool SceneryDefinition::KeepOptions() const
{
    // A missing manager, or one of another type, counts as not keeping the texts.
    const auto* manager = dynamic_cast<const SceneryDefinitionManager*>(Manager());
    return manager != nullptr && manager->KeepOptions();
}

SceneryDefinition::SoundRecord& SceneryDefinition::GetSoundRecord()
{
    if (!sound)
        sound = MakeHeapShared<SoundRecord>();
    return *sound;
}

ArchiveStatus SceneryDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 2))
            break;
        shapeCodes.Clear();
        modelIdLists.Clear();
        // The two lists run in parallel: modelIdLists[i] belongs to shapeCodes[i]. Both get their
        // full size up front, so they stay equally long even when the loop stops early.
        shapeCodes.Resize(count);
        modelIdLists.Resize(count);
        for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
            shapeCodes[i] = in.ReadU8();
            uint8_t models = in.ReadU8();
            if (!record::CountFits(in, models, 2))
                break;
            modelIdLists[i].Resize(models);
            for (int32_t& model : modelIdLists[i])
                model = in.ReadSmartLarge();
        }
        break;
    }
    case 2: (void)in.ReadString(name); break;
    case 14: sizeX = in.ReadU8(); break;
    case 15: sizeY = in.ReadU8(); break;
    case 17:
        // modeP starts at 2; opcode 17 lowers it to 0 and opcode 27 sets it to 1. Opcode 18 clears
        // flag17 alone.
        modeP = 0;
        flag17 = 0;
        break;
    case 18: flag17 = 0; break;
    case 19: interactionMode = in.ReadU8(); break;
    case 21: modeK = 1; break;
    case 22: flag22 = 1; break;
    case 24: {
        int32_t id = in.ReadSmartLarge();
        // A single id is stored as a one-entry list so that readers handle opcodes 24 and 106
        // alike. Its weight stays 100, whereas a lone nonzero weight under 106 becomes 65535.
        if (!in.HasError() && id != -1) {
            weightedIds.Clear();
            weightedIds.PushBack(WeightedId { id, 100 });
        }
        break;
    }
    case 27: modeP = 1; break;
    // Stored in units of four: byte 16 gives 64, the default.
    case 28: decorationOffset = int16_t(in.ReadU8() * 4); break;
    case 29: value29 = int16_t(in.ReadS8() + 64); break;
    // Opcodes 30 to 34 fill options 0 to 4, the same slots as 150 to 154, but without the
    // KeepOptions check.
    case 30: case 31: case 32: case 33: case 34: (void)in.ReadString(optionTexts[size_t(opcode - 30)]); break;
    case 39: value39 = int16_t(in.ReadS8() * 5); break;
    case 40: record::ReadRecolourPairs(in, replaceFromA, replaceToA); break;
    case 41: record::ReadRecolourPairs(in, replaceFromB, replaceToB); break;
    case 42: {
        uint8_t count = in.ReadU8();
        if (!record::CountFits(in, count, 1))
            break;
        bytes42.Clear();
        bytes42.Resize(count);
        (void)in.ReadBytes(bytes42.Data(), count);
        break;
    }
    case 44: record::ReadIndexMap(in, bitRankMap44); break;
    case 45: record::ReadIndexMap(in, bitRankMap45); break;
    case 62: flag62 = 1; break;
    // Fixed point with 128 as 1.0, so 192 gives 1.5.
    case 65: case 66: case 67: scale[size_t(opcode - 65)] = float(in.ReadU16()) / 128.0f; break;
    case 69: flag69 = in.ReadU8() == 1 ? 1 : 0; break;
    case 70: offset[0] = float(in.ReadS16() * 4); break;
    // The y axis is flipped relative to the record, as it is for the bounding box: 10 becomes -40.
    case 71: offset[1] = float(-(in.ReadS16() * 4)); break;
    case 72: offset[2] = float(in.ReadS16() * 4); break;
    case 73: flag73 = 1; break;
    case 74: flag74 = 1; break;
    case 75: value75 = in.ReadU8(); break;
    case 77:
    case 92: ReadTransformTable(in, opcode == 92, transformVariableBitId, transformVariableId, transformTable); break;
    case 78: {
        SoundRecord& s = GetSoundRecord();
        s.soundId = in.ReadU16();
        s.valueS1 = in.ReadU8();
        break;
    }
    case 79: {
        SoundRecord& s = GetSoundRecord();
        s.valueS12 = in.ReadU16();
        s.valueS13 = in.ReadU16();
        s.valueS1 = in.ReadU8();
        ReadU16List(in, in.ReadU8(), s.listS14);
        break;
    }
    case 81:
        // Several opcodes write modeK and the last one read wins. Those without a payload, 21 and
        // 94, leave modeKParameter as it was.
        modeK = 2;
        modeKParameter = in.ReadU8() * 256;
        break;
    case 82: flag82 = 1; break;
    case 88: flag88 = 0; break;
    case 89: flag89 = 0; break;
    case 91: flag91 = 1; break;
    case 93:
        modeK = 3;
        modeKParameter = in.ReadU16();
        break;
    case 94: modeK = 4; break;
    case 95:
        modeK = 5;
        modeKParameter = in.ReadS16();
        break;
    case 97: flag97 = 1; break;
    case 98: flag98 = 1; break;
    case 101: value101 = in.ReadU8(); break;
    case 102: value102 = in.ReadU16(); break;
    case 104: GetSoundRecord().valueS3 = in.ReadU8(); break;
    case 105: flag105 = 1; break;
    case 106: {
        uint8_t count = in.ReadU8();
        // An entry takes at least three bytes: two for the id and one for the weight.
        if (!record::CountFits(in, count, 3))
            break;
        weightedIds.Clear();
        weightedIds.Resize(count);
        uint32_t sum = 0;
        for (WeightedId& entry : weightedIds) {
            entry.id = in.ReadSmartLarge();
            entry.weight = in.ReadU8();
            sum += uint32_t(entry.weight);
        }
        // Weights that sum to 0 cannot be scaled to the 16-bit range: they stay as read (all 0).
        if (sum != 0) {
            // Scales the weights to shares of 65535, rounding down: 1 and 3 become 16383 and
            // 49151, so the total may fall slightly short. The product is at most 255 * 65535,
            // which fits in 32 bits.
            for (WeightedId& entry : weightedIds)
                entry.weight = int32_t(uint32_t(entry.weight) * 65535u / sum);
        }
        break;
    }
    case 107: value107 = in.ReadU16(); break;
    case 150: case 151: case 152: case 153: case 154: {
        String& option = optionTexts[size_t(opcode - 150)];
        (void)in.ReadString(option);
        // The text is read even when it is dropped, because the buffer has to move past it.
        // Dropping it also clears a text that opcodes 30 to 34 put in this slot.
        if (!KeepOptions())
            option = String();
        break;
    }
    case 160: ReadU16List(in, in.ReadU8(), list160); break;
    case 162:
        // The same mode as opcode 93, with a 32-bit parameter instead of a 16-bit one.
        modeK = 3;
        modeKParameter = in.ReadInt32BE();
        break;
    case 163:
        for (uint8_t& b : bytes163)
            b = in.ReadU8();
        break;
    case 164: case 165: case 166: values164[size_t(opcode - 164)] = float(in.ReadS16()); break;
    case 167: value167 = in.ReadU16(); break;
    // The value is discarded, but must be consumed so that the next opcode is read from the right
    // place.
    case 170: case 171: (void)in.ReadSmartSigned(); break;
    case 173: {
        SoundRecord& s = GetSoundRecord();
        s.valueS5 = in.ReadU16();
        s.valueS6 = in.ReadU16();
        break;
    }
    case 178: GetSoundRecord().valueS2 = in.ReadU8(); break;
    case 179: GetSoundRecord().flagS4 = 1; break;
    case 186: value186 = in.ReadU8(); break;
    case 188: flag188 = 1; break;
    case 189: flag189 = 1; break;
    case 190: case 191: case 192: case 193: case 194: case 195:
        // The first of these six opcodes creates all six slots, so a slot whose opcode never comes
        // reads -1, while a list with none of them stays empty.
        if (list190.IsEmpty()) {
            list190.Resize(6);
            for (int32_t& v : list190)
                v = -1;
        }
        list190[size_t(opcode - 190)] = in.ReadU16();
        break;
    case 196: value196 = in.ReadU8(); break;
    case 197: value197 = in.ReadU8(); break;
    case 198: flag198 = 1; break;
    case 199: flag199 = 0; break;
    case 200: flag200 = 1; break;
    case 201: {
        int16_t s[6];
        for (int16_t& v : s)
            v = in.ReadSmartSigned();
        // The six values are read in full before the box is built, so a short record leaves the
        // earlier box alone.
        if (in.HasError())
            break;
        // Flipping y also swaps its bounds: y from 0 to 100 in the record becomes -100 to 0, which
        // keeps the minimum first.
        boundingBox = std::make_unique<Box>(
            Box { float(s[0]), float(-s[4]), float(s[2]), float(s[3]), float(-s[1]), float(s[5]) });
        break;
    }
    case 202: value202 = in.ReadU8(); break;
    case 249: DecodeParams(in); break;
    case 250: GetSoundRecord().valueS7 = in.ReadU8(); break;
    case 251: GetSoundRecord().flagS8 = in.ReadU8() == 1 ? 1 : 0; break;
    case 252:
    case 255: {
        SoundRecord& s = GetSoundRecord();
        float a = float(in.ReadU16());
        float b = float(in.ReadU16());
        float c = float(in.ReadU16()) * 0.001f;
        // Both opcodes share one layout and differ only in the fields they fill. The third value
        // is in thousandths: 1000 gives 1.0.
        if (opcode == 252) {
            s.floatS9 = a;
            s.floatS10 = b;
            s.floatS11 = c;
        } else {
            s.floatS17 = a;
            s.floatS18 = b;
            s.floatS19 = c;
        }
        break;
    }
    case 253: GetSoundRecord().valueS15 = in.ReadU8(); break;
    case 254: GetSoundRecord().flagS16 = in.ReadU8() == 1 ? 1 : 0; break;
    // An opcode without a case reads nothing and still returns Ready; unlike
    // ScalarSettingsDefinition, this class does not reject the record.
    default: break;
    }
    return ArchiveStatus::Ready;
}

void SceneryDefinition::PostDecode()
{
    bool optionDecided = false;
    // With no explicit mode, a lone shape of code 10 or a text in any of the first five options
    // gives 1, otherwise 0. This has to come before the texts may be dropped below, since it looks
    // at them.
    if (interactionMode == -1) {
        interactionMode = shapeCodes.Size() == 1 && shapeCodes[0] == 10 ? 1 : 0;
        for (size_t i = 0; i < 5; ++i) {
            if (!optionTexts[i].IsEmpty()) {
                interactionMode = 1;
                flag188 = 1;
                optionDecided = true;
                break;
            }
        }
    }
    // An explicit mode of 0 with value186 not 0 leaves flag188 as decoded.
    if (!optionDecided && (interactionMode > 0 || value186 == 0))
        flag188 = 1;
    // Must precede the flag74 step, which zeroes modeP: with modeP at 2 and flag74 set, value75
    // becomes 1 here but would become 0 afterwards.
    if (value75 == -1)
        value75 = modeP != 0 ? 1 : 0;
    // This clears the sixth option too, so onlySixthOption then stays 0.
    if (!KeepOptions() && flag91 != 0) {
        list160.ClearAndFree();
        for (String& option : optionTexts)
            option = String();
    }
    if (!optionTexts[5].IsEmpty()) {
        bool othersEmpty = true;
        for (size_t i = 0; i < 5; ++i)
            othersEmpty = othersEmpty && optionTexts[i].IsEmpty();
        onlySixthOption = othersEmpty ? 1 : 0;
    }
    if (flag74 != 0) {
        modeP = 0;
        flag17 = 1;
    }
}

ArchiveStatus SceneryDefinition::ResolveTransform(SharedRef<SceneryDefinition>& out, VariableReader* variables) const
{
    out.Reset();
    if (transformTable.IsEmpty()) {
        SharedRef<Definition> self = Self();
        if (self) {
            // Adopt takes over the reference added here, while self gives up its own when it goes
            // out of scope.
            self.Block()->AddRef();
            out = SharedRef<SceneryDefinition>::Adopt(self.Block(), static_cast<SceneryDefinition*>(self.Get()));
        }
        return ArchiveStatus::Ready;
    }
    const int64_t last = int64_t(transformTable.Size()) - 1;
    bool haveValue = false;
    int32_t value = 0;
    if (variables != nullptr) {
        // The variable bit takes precedence; the plain variable is read only when no bit id is
        // set.
        if (transformVariableBitId != -1) {
            value = variables->VariableBitValue(transformVariableBitId);
            haveValue = true;
        } else if (transformVariableId != -1) {
            value = variables->VariableValue(transformVariableId);
            haveValue = true;
        }
    }
    int32_t chosen;
    // In a table of size 4, values 0 to 2 pick their entries and 3 lands on the fallback slot
    // itself. Any other value, such as 7 or a negative one, goes to the fallback branch. An
    // in-range entry of -1 means no object and does not try the fallback.
    if (haveValue && value >= 0 && value <= last) {
        chosen = transformTable[size_t(value)];
        if (chosen == -1)
            return ArchiveStatus::NotFound;
    } else if (transformTable[size_t(last)] != -1) {
        chosen = transformTable[size_t(last)];
    } else if (variables != nullptr) {
        return ArchiveStatus::NotFound;
    } else {
        // With no variables to consult and no fallback, the last real entry stands in: { 5, 9, -1,
        // -1 } gives 9.
        chosen = -1;
        for (int64_t i = last - 1; i >= 0 && chosen == -1; --i)
            chosen = transformTable[size_t(i)];
        if (chosen == -1)
            return ArchiveStatus::NotFound;
    }
    const auto* manager = dynamic_cast<const TypedDefinitionManager<SceneryDefinition>*>(Manager());
    if (manager == nullptr)
        return ArchiveStatus::NotFound;
    ArchiveStatus status = ArchiveStatus::NotFound;
    // Only one step is taken: a transform table on the fetched definition is not followed.
    out = *manager->Get(chosen, &status);
    // An empty result counts as still loading unless the manager said NotFound, so a caller never
    // gets Ready from this path without a definition.
    if (status == ArchiveStatus::Pending || (!out && status != ArchiveStatus::NotFound))
        return ArchiveStatus::Pending;
    return out ? ArchiveStatus::Ready : status;
}

} // namespace hvn
