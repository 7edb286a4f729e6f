/*
 * Reads a player's appearance from a byte buffer: the slot values, then customisations for the
 * slots that may have them, then two colour rows and the animation set id. No part carries a
 * length, so the slot kinds and object definitions decide which bytes are present, and a value
 * that cannot be used is still read before it is dropped or zeroed. All of it goes into a separate
 * record, which replaces this one after the last read has succeeded.
 */
#include "scene/AppearanceBody.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"

#include <optional>
#include <utility>

namespace hvn {

namespace {

constexpr uint32_t kSlotKindFixed = 1;
constexpr int32_t kTransformSlotValue = 0xffff;
constexpr uint8_t kNoIndex = 15;

} // namespace

AppearanceBody::Status AppearanceBody::Decode(const uint8_t* bytes, size_t size,
                                              const AppearanceDefinitions& definitions)
{
    PacketBuffer in = PacketBuffer::View(bytes, size);
    const std::vector<int32_t>& kinds = definitions.BodySlotKinds();
    const size_t n = kinds.size();
    // Decoded into a record of its own, which takes this one's place only when whole.
    AppearanceBody next;
    // The variant is not among the bytes read here; it is carried over so that the final move does
    // not reset it.
    next.variant = variant;
    next.slots.assign(n, SlotValue {});
    next.customisations.assign(n, SharedPtr<SlotCustomisation>());
    // Copies: a lookup's answer may last only until the next lookup.
    std::vector<std::optional<BodyObjectDefinition>> objects(n);
    bool transform = false;
    for (size_t i = 0; i < n && !in.HasError(); ++i) {
        if (uint32_t(kinds[i]) == kSlotKindFixed)
            continue;
        // A zero first byte is an empty slot and has no second byte. Otherwise the two form one
        // value, high byte first: 1 and 5 give 261, which is kit 5; 8 and 3 give 2051, which is
        // object 3. As the first byte is at least 1, a kit id cannot come out negative.
        const int32_t h = in.ReadU8();
        if (h == 0)
            continue;
        const int32_t value = h * 256 + in.ReadU8();
        if (i == 0 && value == kTransformSlotValue) {
            // This value ends the slot list. An id of -1 names no transform, so the customisation
            // mask is still read below.
            next.transformId = in.ReadSmartLarge();
            next.bodyByte = in.ReadU8();
            transform = next.transformId != -1;
            break;
        }
        if (value < kObjectBase) {
            next.slots[i].kitId = value - kKitBase;
        } else {
            next.slots[i].objectId = value - kObjectBase;
            if (const BodyObjectDefinition* found = definitions.FindBodyObject(next.slots[i].objectId)) {
                objects[i] = *found;
                // The last slot whose object has a nonzero body byte decides.
                if (found->bodyByte != 0)
                    next.bodyByte = found->bodyByte;
            }
        }
    }
    if (!transform) {
        // Mask bits count kind 0 slots, not slot numbers: with kinds 0, 1, 0, bit 1 belongs to
        // slot 2. Kind 0 slots past the sixteenth have no bit and stay without customisation.
        const uint16_t mask = in.ReadU16();
        size_t bit = 0;
        for (size_t i = 0; i < n && !in.HasError(); ++i) {
            if (kinds[i] != 0)
                continue;
            const bool set = bit < 16 && ((mask >> bit) & 1) != 0;
            ++bit;
            if (!set)
                continue;
            // A marked slot without a found object starts from models of -1 and empty lists, so
            // its optional models are not read and its colour and texture entries are read but
            // dropped.
            static const BodyObjectDefinition kEmpty;
            const BodyObjectDefinition& d = objects[i] ? *objects[i] : kEmpty;
            SharedPtr<SlotCustomisation> c = MakeHeapShared<SlotCustomisation>();
            for (size_t g = 0; g < 2; ++g) {
                c->halves[g].modelIds = d.groups[g].models;
                c->halves[g].translation = d.groups[g].values;
            }
            for (uint16_t colour : d.recolours)
                c->recolours.PushBack(colour);
            for (uint16_t texture : d.retextures)
                c->retextures.PushBack(texture);
            const uint8_t flags = in.ReadU8();
            auto both = [&](size_t model) {
                c->halves[0].modelIds[model] = in.ReadSmartLarge();
                c->halves[1].modelIds[model] = in.ReadSmartLarge();
            };
            // Asks the definition, not the copy being overwritten: models 1, 2 and 4 have bytes
            // only if one of the object's two groups has that model.
            auto either = [&d](size_t model) { return d.groups[0].models[model] != -1 || d.groups[1].models[model] != -1; };
            if (flags & 1) {
                both(0);
                if (either(1))
                    both(1);
                if (either(2))
                    both(2);
            }
            if (flags & 2) {
                both(3);
                if (either(4))
                    both(4);
            }
            if (flags & 4) {
                // Four list indices, lowest four bits first, with 15 marking an unused place that
                // has no colour after it. For example 0xff20 is followed by two colours, for
                // entries 0 and 2.
                const uint16_t x = in.ReadU16();
                for (int shift = 0; shift < 16; shift += 4) {
                    const uint8_t index = uint8_t((x >> shift) & 0xf);
                    if (index == kNoIndex)
                        continue;
                    const uint16_t colour = in.ReadU16();
                    // An index past the copied list would write outside it: that entry alone is
                    // dropped, its value read so that the rest of the body stays in step.
                    if (index >= c->recolours.Size())
                        continue;
                    c->recolours[index] = colour;
                }
            }
            if (flags & 8) {
                const uint8_t y = in.ReadU8();
                for (int shift = 0; shift < 8; shift += 4) {
                    const uint8_t index = uint8_t((y >> shift) & 0xf);
                    if (index == kNoIndex)
                        continue;
                    const uint16_t texture = in.ReadU16();
                    if (index >= c->retextures.Size())
                        continue;
                    c->retextures[index] = texture;
                }
            }
            next.customisations[i] = std::move(c);
        }
    }
    const std::vector<int32_t>* palettes[2] = {definitions.PaletteCounts(1), definitions.PaletteCounts(2)};
    std::array<uint8_t, kColourRow>* rows[2] = {&next.colourRow1, &next.colourRow2};
    for (size_t r = 0; r < 2; ++r) {
        for (size_t i = 0; i < kColourRow; ++i) {
            const uint8_t b = in.ReadU8();
            const std::vector<int32_t>* counts = palettes[r];
            // Entry i must be below count i of its list: with a count of 8, choice 7 stays and 8
            // becomes 0. Without the list the whole row is 0.
            const bool valid = counts != nullptr && i < counts->size() && int32_t(b) < (*counts)[i];
            (*rows[r])[i] = valid ? b : 0;
        }
    }
    next.animationSetId = in.ReadS16();
    // Tested after the last read and before the move, so a short body leaves this record as it
    // was.
    if (in.HasError())
        return Status::Truncated;
    next.noTransform = next.transformId == -1 || !definitions.HasTransform(next.transformId);
    next.consumed = in.Position();
    *this = std::move(next);
    return Status::Ok;
}

} // namespace hvn
