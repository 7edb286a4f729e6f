#pragma once
// Small definition classes for the manager and cache tests. Opcodes of ProbeDefinition:
//   1  u16 value          2  text name          3  "names a definition not available": Pending
//   4  u8 n, then n bytes (a count the decoder bounds)             249  parameter block
// Any other opcode is skipped without operands.

#include "core/PacketBuffer.h"
#include "core/String.h"
#include "definitions/Definition.h"

#include <atomic>
#include <cstdint>

namespace hvn::test {

// Counts live probe objects, so tests see destructors run (or not run twice).
inline std::atomic<int> g_liveProbes { 0 };

template <int32_t PoolCapacity>
class BasicProbeDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = PoolCapacity;

    BasicProbeDefinition(DefinitionTypeManager* manager, int32_t id) : Definition(manager, id)
    {
        g_liveProbes.fetch_add(1, std::memory_order_relaxed);
    }
    ~BasicProbeDefinition() override { g_liveProbes.fetch_sub(1, std::memory_order_relaxed); }

    ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override
    {
        switch (opcode) {
        case 1:
            value = record.ReadU16();
            break;
        case 2:
            record.ReadString(name);
            break;
        case 3:
            return ArchiveStatus::Pending;
        case 4: {
            uint8_t n = record.ReadU8();
            if (n > record.Remaining()) {
                record.SetError();
                break;
            }
            record.Skip(n);
            bytes = n;
            break;
        }
        case 249:
            DecodeParams(record);
            break;
        default:
            break;
        }
        return ArchiveStatus::Ready;
    }
    void PostDecode() override { ++postDecodes; }

    int32_t value = -1;
    String name;
    int32_t bytes = 0;
    int postDecodes = 0;
};

// A pooled class with 4 slots and a bucket-kind class.
using ProbeDefinition = BasicProbeDefinition<4>;
using BucketProbeDefinition = BasicProbeDefinition<0>;

} // namespace hvn::test
