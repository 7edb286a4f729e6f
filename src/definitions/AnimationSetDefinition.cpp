/*
 * Decodes an animation set record one opcode per call, each call reading that opcode's payload
 * from the buffer and storing it in the definition's fields. Payloads with no field here are still
 * stepped over, so the buffer stands at the next opcode afterwards. Opcode 52 is the one
 * variable-length table that is kept, filling three parallel arrays and a weight sum.
 */
#include "definitions/AnimationSetDefinition.h"

#include "core/PacketBuffer.h"
#include "definitions/RecordFields.h"

namespace hvn {

namespace {

// Each byte is widened to a multiple of 4 from 0 to 1020, so a stored 50 becomes 200. Separate
// statements fix the read order.
void ReadScaledPair(PacketBuffer& in, std::array<int32_t, 2>& pair)
{
    pair[0] = in.ReadU8() * 4;
    pair[1] = in.ReadU8() * 4;
}

} // namespace

ArchiveStatus AnimationSetDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 1:
        standAnimation = in.ReadSmartLarge();
        baseMove.forward = in.ReadSmartLarge();
        break;
    case 2: modeBMove.forward = in.ReadSmartLarge(); break;
    case 3: modeBMove.backward = in.ReadSmartLarge(); break;
    // The sideB opcode comes before the sideA one in all three move groups.
    case 4: modeBMove.sideB = in.ReadSmartLarge(); break;
    case 5: modeBMove.sideA = in.ReadSmartLarge(); break;
    case 6: modeAMove.forward = in.ReadSmartLarge(); break;
    case 7: modeAMove.backward = in.ReadSmartLarge(); break;
    case 8: modeAMove.sideB = in.ReadSmartLarge(); break;
    case 9: modeAMove.sideA = in.ReadSmartLarge(); break;
    case 26: ReadScaledPair(in, scaledPairA); break;
    // The count byte gives two-byte units: a count of 3 skips 6 more bytes, where opcode 28 would
    // skip 3.
    case 27: in.Skip(size_t(in.ReadU8()) * 2); break;
    case 28: in.Skip(in.ReadU8()); break;
    case 29: case 31: case 34: case 37: in.Skip(1); break;
    case 30: case 32: case 33: case 35: case 36: in.Skip(2); break;
    case 38: turnInPlace[0] = in.ReadSmartLarge(); break;
    case 39: turnInPlace[1] = in.ReadSmartLarge(); break;
    case 40: baseMove.backward = in.ReadSmartLarge(); break;
    case 41: baseMove.sideB = in.ReadSmartLarge(); break;
    case 42: baseMove.sideA = in.ReadSmartLarge(); break;
    case 43: extraIdA = in.ReadSmartLarge(); break;
    case 44: extraIdB = in.ReadSmartLarge(); break;
    case 45: extraValue = in.ReadU16(); break;
    case 46: modeBMoveTurn[0] = in.ReadSmartLarge(); break;
    case 47: modeBMoveTurn[1] = in.ReadSmartLarge(); break;
    case 48: modeAMoveTurn[0] = in.ReadSmartLarge(); break;
    case 49: modeAMoveTurn[1] = in.ReadSmartLarge(); break;
    case 50: baseMoveTurn[0] = in.ReadSmartLarge(); break;
    case 51: baseMoveTurn[1] = in.ReadSmartLarge(); break;
    case 52: {
        uint8_t count = in.ReadU8();
        // Each entry is at least an id, a weight and a follower count.
        if (!record::CountFits(in, count, 4))
            break;
        randomStandAnimations.Clear();
        randomStandWeights.Clear();
        randomStandFollowers.Clear();
        randomStandAnimations.Resize(count);
        randomStandWeights.Resize(count);
        randomStandFollowers.Resize(count);
        for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
            randomStandAnimations[i] = in.ReadSmartLarge();
            uint8_t weight = in.ReadU8();
            randomStandWeights[i] = weight;
            randomStandWeightTotal += weight;
            uint8_t followers = in.ReadU8();
            // This break leaves only the loop: entry i already has its id and weight, and later
            // entries stay as Resize made them.
            if (!record::CountFits(in, followers, 1))
                break;
            randomStandFollowers[i].Resize(followers);
            for (int32_t& index : randomStandFollowers[i])
                index = in.ReadU8();
        }
        break;
    }
    case 53: switchFlag = false; break;
    case 54: ReadScaledPair(in, scaledPairB); break;
    case 55: in.Skip(3); break;
    case 56: in.Skip(7); break;
    default: break;
    }
    // Returned on every path, including unknown opcodes and counts that did not fit, so the result
    // carries no read error.
    return ArchiveStatus::Ready;
}

} // namespace hvn
